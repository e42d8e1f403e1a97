// The window: size from the stored ratio, one uniform scale per child, size limits, which child
// takes a click where rectangles overlap, and where the settings file lives.

#include "EditorTestSupport.h"
#include "editor/EditorLayout.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavo::testing;
namespace layout = tavo::editor;

namespace
{
// Where a child really lands in the window: its bounds through its transform.
juce::Rectangle<float> placementOf (juce::Component& child)
{
    return child.getBounds().toFloat().transformedBy (child.getTransform());
}

double storedRatio (const juce::File& file)
{
    juce::PropertiesFile props (file, RuzirirarAudioProcessorEditor::sizeSettingsOptions());
    return props.getDoubleValue ("sizeRatio", -1.0);
}
} // namespace

TEST (EditorLayout, EveryChildSitsAtItsDesignRectangleScaledByOneFactor)
{
    for (double ratio : {1.0, 0.5, 0.4})
    {
        SCOPED_TRACE (ratio);
        EditorFixture f;
        f.folders.storeRatio (ratio);
        auto& editor = f.open();

        const int expectedWidth = (int) (2822 * ratio), expectedHeight = (int) (1103 * ratio);
        ASSERT_EQ (editor.getWidth(), expectedWidth);
        ASSERT_EQ (editor.getHeight(), expectedHeight);

        const float r = (float) expectedWidth / 2822.0f;
        // Every child the table names is one of the editor's children, laid out exactly once.
        std::set<juce::Component*> placed;
        for (auto& entry : layout::layout)
        {
            juce::Component* child = nullptr;
            for (auto* c : editor.getChildren())
                if (c->getBounds() == entry.bounds.toRectangle() && placed.count (c) == 0)
                {
                    child = c;
                    break;
                }
            ASSERT_NE (child, nullptr) << "no child at design rectangle " << entry.bounds.toRectangle().toString();
            placed.insert (child);
            const auto expected = entry.bounds.toRectangle().toFloat() * r;
            const auto actual = placementOf (*child);
            EXPECT_NEAR (actual.getX(), expected.getX(), 1e-3);
            EXPECT_NEAR (actual.getY(), expected.getY(), 1e-3);
            EXPECT_NEAR (actual.getWidth(), expected.getWidth(), 1e-3);
            EXPECT_NEAR (actual.getHeight(), expected.getHeight(), 1e-3);
        }
    }

    // The worked example at half size.
    EditorFixture f;
    f.folders.storeRatio (0.5);
    auto& editor = f.open();
    EXPECT_EQ (editor.getWidth(), 1411);
    EXPECT_EQ (editor.getHeight(), 551);
    const auto drive = placementOf (*editor.driveKnob);
    EXPECT_FLOAT_EQ (drive.getX(), 325.0f);
    EXPECT_FLOAT_EQ (drive.getY(), 160.0f);
    EXPECT_NEAR (drive.getWidth(), 139.5f, 0.01f);
    EXPECT_NEAR (drive.getHeight(), 132.0f, 0.01f);
}

TEST (EditorLayout, ChildrenAreNamedAndStackedInTheirOrder)
{
    EditorFixture f;
    auto& editor = f.open();

    // Stacking order: later children lie above earlier ones.
    const juce::Component* expectedOrder[] = {editor.driveKnob.get(), editor.outPKnob.get(), editor.intrimKnob.get(),
        editor.outtrimKnob.get(), editor.drymixKnob.get(), editor.lpKnob.get(), editor.hpKnob.get(), &editor.indicatorStrip,
        &editor.presetBox, &editor.leftMeter, &editor.rightMeter, &editor.saveButton, &editor.deleteButton,
        &editor.previousPresetButton, &editor.nextPresetButton, &editor.agButton, &editor.clButton, &editor.ovdButton,
        &editor.hpsButton, &editor.ultraButton, &editor.powerButton};
    int previous = -1;
    for (auto* c : expectedOrder)
    {
        const int index = editor.getIndexOfChildComponent (c);
        EXPECT_GT (index, previous);
        EXPECT_TRUE (c->isVisible());
        previous = index;
    }

    EXPECT_EQ (editor.driveKnob->getName(), "driveKnob");
    EXPECT_EQ (editor.outPKnob->getName(), "outpKnob");
    EXPECT_EQ (editor.saveButton.getName(), "Save Button");
    EXPECT_EQ (editor.ultraButton.getName(), "ultraButton");
    for (auto* b : {&editor.saveButton, &editor.deleteButton, &editor.previousPresetButton, &editor.nextPresetButton})
        EXPECT_EQ (b->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ (editor.driveKnob->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

TEST (EditorLayout, OverlappingSaveAndDeleteGiveTheClickToDelete)
{
    EditorFixture f;
    f.folders.storeRatio (1.0);
    auto& editor = f.open();
    editor.setVisible (true); // hit tests only find visible components

    for (int x : {1756, 1763, 1770})
        EXPECT_EQ (editor.getComponentAt (x, 60), &editor.deleteButton) << x;
    EXPECT_EQ (editor.getComponentAt (1700, 60), &editor.saveButton);
    // The empty lower half of a preset button still takes clicks.
    EXPECT_EQ (editor.getComponentAt (1700, 200), &editor.saveButton);

    // The same at 0.4: the point scales with the window.
    f.folders.storeRatio (0.4);
    auto& small = f.open();
    small.setVisible (true);
    const float r = (float) small.getWidth() / 2822.0f;
    EXPECT_EQ (small.getComponentAt (juce::Point<float> (1760.0f * r, 60.0f * r).roundToInt()), &small.deleteButton);
}

TEST (EditorLayout, ResizingKeepsTheAspectRatioWithinTheLimits)
{
    EditorFixture f;
    auto& editor = f.open();
    ASSERT_TRUE (editor.isResizable());
    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 2822.0 / 1103.0);

    struct Case
    {
        int width, height, expectedWidth;
    };
    for (auto c : {Case{100, 40, 470}, Case{5000, 2000, 2822}, Case{1411, 300, 1411}})
    {
        SCOPED_TRACE (c.width);
        // What the resize corner does with a drag to that size.
        editor.setBoundsConstrained ({0, 0, c.width, c.height});
        const auto w = editor.getWidth(), h = editor.getHeight();
        EXPECT_GE (w, 470);
        EXPECT_LE (w, 2822);
        EXPECT_GE (h, 183);
        EXPECT_LE (h, 1103);
        EXPECT_NEAR ((double) w / h, 2822.0 / 1103.0, 0.01) << w << " x " << h;
        if (c.expectedWidth != c.width)
            EXPECT_EQ (w, c.expectedWidth);
        // Every layout stores the new ratio.
        EXPECT_FLOAT_EQ ((float) editor.sizeSettings.getCommonSettings (true)->getDoubleValue ("sizeRatio"), (float) w / 2822.0f);
    }

    // The corner grip sits in the bottom-right corner, above every other child.
    juce::Component* corner = nullptr;
    for (auto* c : editor.getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*> (c) != nullptr)
            corner = c;
    ASSERT_NE (corner, nullptr);
    EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (editor.getWidth() - 18, editor.getHeight() - 18, 18, 18));
    EXPECT_TRUE (corner->isAlwaysOnTop());
}

TEST (EditorSettings, ReopenedWindowKeepsItsWidthThroughTheStoredRatio)
{
    EditorFixture f;
    // First open with no file at all: 0.4 of the design size; the layout stores 1128 / 2822 in
    // single precision.
    ASSERT_FALSE (f.folders.commonFile().exists());
    auto& first = f.open();
    EXPECT_EQ (first.getWidth(), 1128);
    EXPECT_EQ (first.getHeight(), 441);
    EXPECT_NEAR (first.driveKnob->getTransform().mat00, 1128.0f / 2822.0f, 1e-7);
    f.close(); // closing writes the pending change

    ASSERT_TRUE (f.folders.commonFile().existsAsFile());
    EXPECT_DOUBLE_EQ (storedRatio (f.folders.commonFile()), (double) (1128.0f / 2822.0f));
    EXPECT_FALSE (f.folders.userFile().exists()) << "root can write the common file; the user file stays unused";

    struct Case
    {
        int width, reopenedWidth, reopenedHeight;
    };
    for (auto c : {Case{1128, 1128, 440}, Case{1411, 1411, 551}, Case{471, 470, 184}, Case{472, 471, 184}})
    {
        SCOPED_TRACE (c.width);
        auto& editor = f.open();
        editor.setSize (c.width, (int) (c.width / layout::aspectRatio));
        f.close();
        auto& reopened = f.open();
        EXPECT_EQ (reopened.getWidth(), c.reopenedWidth);
        EXPECT_EQ (reopened.getHeight(), c.reopenedHeight);
    }
}

TEST (EditorSettings, ChangeReachesTheFileWithinThreeSecondsWithoutClosing)
{
    EditorFixture f;
    auto& editor = f.open();
    editor.setSize (1411, 551);
    auto* settings = editor.sizeSettings.getCommonSettings (true);
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->getFile(), f.folders.commonFile());
    EXPECT_TRUE (settings->needsToBeSaved()) << "saved on a timer, not at once";
    EXPECT_EQ (editor.sizeSettings.getStorageParameters().millisecondsBeforeSaving, 3000);
    EXPECT_EQ (editor.sizeSettings.getStorageParameters().storageFormat, juce::PropertiesFile::storeAsXML);
}

TEST (EditorSettings, UnusableStoredRatiosOpenAtTheDefaultSize)
{
    // A hand-edited file: out-of-range but usable ratios apply as they stand.
    struct Case
    {
        const char* text;
        int width;
    };
    for (auto c : {Case{"0.1", 282}, Case{"nan", 1128}, Case{"-1", 1128}, Case{"0", 1128}, Case{"1e300", 1128}, Case{"abc", 1128}})
    {
        SCOPED_TRACE (c.text);
        EditorFixture f;
        {
            juce::PropertiesFile file (f.folders.commonFile(), RuzirirarAudioProcessorEditor::sizeSettingsOptions());
            file.setValue ("sizeRatio", c.text);
            ASSERT_TRUE (file.save());
        }
        EXPECT_EQ (f.open().getWidth(), c.width);
    }
}

// Something else in the place of the settings file counts as no file: the window opens at its
// first size at once. A named pipe would block a reader in open() until a writer comes: the
// watcher opens the pipe for writing whenever a reader waits in it (which only succeeds then),
// records that, and so lets the reader go on. A file of more than 64 KB is not ours either,
// even when it holds a valid ratio (the framework's reading is quadratic in its keys).
TEST (EditorSettings, APipeOrAnOversizedFileInPlaceOfTheFileCountsAsNone)
{
    for (const bool common : {true, false})
    {
        SCOPED_TRACE (common ? "common file" : "user file");
        EditorFixture f;
        const auto file = common ? f.folders.commonFile() : f.folders.userFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0644), 0);

        std::atomic<bool> opened{false}, readerWaited{false};
        std::thread watcher ([&]
            {
                while (!opened)
                {
                    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                    {
                        readerWaited = true;
                        ::close (fd);
                    }
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                } });
        const auto width = f.open().getWidth();
        opened = true;
        watcher.join();
        EXPECT_FALSE (readerWaited) << "the editor opened the pipe";
        EXPECT_EQ (width, 1128);
        f.close();
        struct stat info;
        EXPECT_TRUE (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode)) << "the pipe is left in place";
    }

    EditorFixture f;
    f.folders.storeRatio (0.5);
    juce::String padding;
    padding << "<!--" << juce::String::repeatedString ("x", 64 * 1024) << "-->";
    const auto text = f.folders.commonFile().loadFileAsString().replace ("<PROPERTIES>", "<PROPERTIES>" + padding);
    ASSERT_GT (text.length(), 64 * 1024);
    ASSERT_TRUE (f.folders.commonFile().replaceWithText (text));
    ASSERT_DOUBLE_EQ (storedRatio (f.folders.commonFile()), 0.5) << "the framework itself reads it";
    EXPECT_EQ (f.open().getWidth(), 1128);
}

// Run only as the child of the test below, under an unprivileged uid.
TEST (EditorSettings, OpenAndCloseAsUnprivilegedChild)
{
    if (std::getenv ("TAVO_EDITOR_SETTINGS_CHILD") == nullptr)
        GTEST_SKIP() << "only runs as a child of CommonFileNotWritableFallsBackToTheUserFile";
    ASSERT_NE (::geteuid(), 0u);

    ProcessorFixture p;
    {
        RuzirirarAudioProcessorEditor editor (*p.processor);
        EXPECT_EQ (editor.getWidth(), 1128);
        editor.setSize (1411, 551);
    }
    RuzirirarAudioProcessorEditor reopened (*p.processor);
    EXPECT_EQ (reopened.getWidth(), 1411);
}

TEST (EditorSettings, CommonFileNotWritableFallsBackToTheUserFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start the unprivileged child";
    if (!juce::File ("/usr/bin/setpriv").existsAsFile())
        GTEST_SKIP() << "setpriv is missing";

    SettingsFolders folders;
    // The child (uid 65534) owns its home and user config; the common folder stays root's.
    const auto home = folders.root.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    ASSERT_TRUE (folders.commonConfig.getChildFile ("TAVO").createDirectory());
    ASSERT_EQ (std::system (("chmod 755 '" + folders.root.getFullPathName() + "' && chown -R 65534:65534 '" + home.getFullPathName() + "' '" + folders.userConfig.getFullPathName() + "'")
                                .toRawUTF8()),
        0);

    // The child runs a copy of this program in the test's own folder: the build folder may lie
    // in a directory the unprivileged user cannot enter (a clone in a mktemp folder, say).
    const auto self = folders.root.getChildFile ("tavo_editor_tests");
    ASSERT_TRUE (juce::File::getSpecialLocation (juce::File::currentExecutableFile).copyFileTo (self));
    ASSERT_TRUE (self.setExecutePermission (true));
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
        // The sanitizers' suppression files lie in the source tree, which the child may not
        // read either: it runs with their default options.
        "/usr/bin/env", "-u", "UBSAN_OPTIONS", "-u", "LSAN_OPTIONS", "-u", "TSAN_OPTIONS", "TAVO_EDITOR_SETTINGS_CHILD=1", "HOME=" + home.getFullPathName(),
        "XDG_CONFIG_HOME=" + folders.userConfig.getFullPathName(), "XDG_CONFIG_DIRS=" + folders.commonConfig.getFullPathName(),
        "XDG_DATA_HOME=" + home.getChildFile (".local/share").getFullPathName(), self.getFullPathName(),
        "--gtest_filter=EditorSettings.OpenAndCloseAsUnprivilegedChild"}));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    ASSERT_EQ (child.getExitCode(), 0u) << output;
    ASSERT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;

    EXPECT_FALSE (folders.commonFile().exists());
    ASSERT_TRUE (folders.userFile().existsAsFile());
    EXPECT_DOUBLE_EQ (storedRatio (folders.userFile()), (double) (1411.0f / 2822.0f));
}

TEST (EditorSettings, FilesFollowTheXdgFoldersAndTheirDefaults)
{
    auto options = RuzirirarAudioProcessorEditor::sizeSettingsOptions();
    {
        ScopedEnvironment home ("HOME", "/home/someone");
        ScopedEnvironment configHome ("XDG_CONFIG_HOME", "");
        ScopedEnvironment configDirs ("XDG_CONFIG_DIRS", "");
        options.commonToAllUsers = false;
        EXPECT_EQ (tavo::SettingsStore::fileFor (options).getFullPathName(), "/home/someone/.config/TAVO/TAVO.settings");
        options.commonToAllUsers = true;
        EXPECT_EQ (tavo::SettingsStore::fileFor (options).getFullPathName(), "/etc/xdg/TAVO/TAVO.settings");
    }
    {
        // Relative entries are ignored, as the XDG rules say.
        ScopedEnvironment configHome ("XDG_CONFIG_HOME", "relative/config");
        ScopedEnvironment configDirs ("XDG_CONFIG_DIRS", "relative:/opt/xdg:/etc/xdg");
        options.commonToAllUsers = true;
        EXPECT_EQ (tavo::SettingsStore::fileFor (options).getFullPathName(), "/opt/xdg/TAVO/TAVO.settings");
    }
}
