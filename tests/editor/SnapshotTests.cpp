// The whole window drawn off-screen, compared with committed reference images, so a broken
// layout, a missing child or a wrong frame anywhere shows.
//
// To regenerate the references after an intended change of the artwork or layout, run
//   TAVO_UPDATE_REFERENCE=1 ./tavo_editor_tests --gtest_filter='EditorSnapshot.*'
// which rewrites tests/editor/reference/*.png and docs/editor.png (the 0.4 snapshot) in the
// source tree; look at them before committing.

#include "EditorTestSupport.h"

#include <cstdlib>
#include <functional>

using namespace tavo::testing;

namespace
{
const juce::File sourceDir (TAVO_SOURCE_DIR);

struct Difference
{
    double differingShare; // pixels with any channel off by more than the tolerance
    int worst;
};

Difference compare (const juce::Image& actual, const juce::Image& reference, int tolerance)
{
    if (actual.getWidth() != reference.getWidth() || actual.getHeight() != reference.getHeight())
        return {1.0, 256};
    const juce::Image::BitmapData a (actual, juce::Image::BitmapData::readOnly), r (reference, juce::Image::BitmapData::readOnly);
    long differing = 0;
    int worst = 0;
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
        {
            const auto ca = a.getPixelColour (x, y), cr = r.getPixelColour (x, y);
            const int d = std::max ({std::abs (ca.getRed() - cr.getRed()), std::abs (ca.getGreen() - cr.getGreen()),
                std::abs (ca.getBlue() - cr.getBlue())});
            worst = std::max (worst, d);
            differing += d > tolerance ? 1 : 0;
        }
    return {(double) differing / ((double) actual.getWidth() * actual.getHeight()), worst};
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

// A window in a fixed, varied state: values that light frames on every strip.
// The same window at a size of any shape (the host's), when width and height are given.
juce::Image snapshotAt (double ratio, int width, int height, std::function<void (RuzirirarAudioProcessorEditor&)> change = {})
{
    EditorFixture f;
    f.folders.storeRatio (ratio);
    f.set ("driveKnob", 0.9f);
    f.set ("outPKnob", 3.0f);
    f.set ("intrimKnob", -4.0f);
    f.set ("outtrimKnob", 6.0f);
    f.set ("drymixKnob", 70.0f);
    f.set ("lpKnob", 16000.0f);
    f.set ("hpKnob", 40.0f);
    f.set ("AGButton", 1.0f);
    f.set ("CLButton", 1.0f);
    f.set ("OVDButton", 0.0f);
    f.set ("HPSButton", 1.0f);
    f.set ("ultraButton", 0.0f);
    f.set ("powerButton", 1.0f);
    f.processor->driveIndicator.store (0.55f);
    f.processor->levelLeft.value.store (0.7f);
    f.processor->levelRight.value.store (0.6f);

    auto& editor = f.open();
    // The box's own text depends on the preset folder; the snapshot shows its drawing.
    editor.presetBox.setText ("Default", juce::dontSendNotification);
    if (width > 0)
        editor.setSize (width, height);
    if (change)
        change (editor);
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
}

juce::Image snapshotAt (double ratio, std::function<void (RuzirirarAudioProcessorEditor&)> change = {})
{
    return snapshotAt (ratio, 0, 0, std::move (change));
}

void checkAgainstReference (double ratio, const juce::String& name, int width, int height)
{
    const auto actual = snapshotAt (ratio);
    ASSERT_EQ (actual.getWidth(), width);
    ASSERT_EQ (actual.getHeight(), height);

    const auto referenceFile = sourceDir.getChildFile ("tests/editor/reference").getChildFile (name);
    if (std::getenv ("TAVO_UPDATE_REFERENCE") != nullptr)
    {
        ASSERT_TRUE (writePng (actual, referenceFile));
        if (ratio == 0.4)
            ASSERT_TRUE (writePng (actual, sourceDir.getChildFile ("docs/editor.png")));
        GTEST_SKIP() << "reference rewritten: " << referenceFile.getFullPathName();
    }

    const auto reference = juce::ImageFileFormat::loadFrom (referenceFile);
    ASSERT_TRUE (reference.isValid()) << "missing " << referenceFile.getFullPathName();
    // Text and resampling may differ by a few levels between library builds; a child that is
    // missing, misplaced or on the wrong frame changes far more than this share of the pixels.
    const auto d = compare (actual, reference, 40);
    if (d.differingShare > 0.0002)
    {
        const auto saved = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tavo-" + name);
        writePng (actual, saved);
        FAIL() << name << ": " << d.differingShare * 100.0 << " % of the pixels differ (worst " << d.worst
               << "); this run's snapshot: " << saved.getFullPathName();
    }
}
} // namespace

TEST (EditorSnapshot, DesignSizeMatchesTheReference)
{
    checkAgainstReference (1.0, "editor-design-size.png", 2822, 1103);
}

TEST (EditorSnapshot, DefaultSizeMatchesTheReference)
{
    checkAgainstReference (0.4, "editor-0.4.png", 1128, 441);
}

TEST (EditorSnapshot, AMissingChildIsCaught)
{
    // The comparison must see one small knob going missing at the default size.
    const auto reference = snapshotAt (0.4);
    const auto broken = snapshotAt (0.4, [] (auto& editor)
        { editor.hpKnob->setVisible (false); });
    EXPECT_EQ (compare (snapshotAt (0.4), reference, 40).differingShare, 0.0);
    EXPECT_GT (compare (broken, reference, 40).differingShare, 0.0002);
}

TEST (EditorSnapshot, AWindowOfAnotherShapeShowsThePanelAtItsScaleWithPlainMargins)
{
    // A window wider than the panel (height-limited) and one taller (width-limited): inside the
    // panel's rectangle the picture is the one a window of the panel's shape at that scale
    // shows; the margins are each one plain colour, close to the panel's edge beside them.
    struct Case
    {
        int width, height;
        juce::Rectangle<int> panel; // where the panel lands, whole pixels
        int panelShapedWidth, panelShapedHeight;
    };
    for (auto c : {Case{1300, 419, {114, 0, 1072, 419}, 1072, 419}, Case{1800, 900, {0, 98, 1800, 703}, 1800, 704}})
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        const auto actual = snapshotAt (0.4, c.width, c.height);
        const auto reference = snapshotAt (0.4, c.panelShapedWidth, c.panelShapedHeight);
        const auto inside = actual.getClippedImage (c.panel);
        const auto expected = reference.getClippedImage (c.panel.withZeroOrigin());
        const auto d = compare (inside, expected, 40);
        EXPECT_LT (d.differingShare, 0.0002) << "worst " << d.worst;

        // The margins: the columns left and right of the panel or the rows above and below it.
        const bool sideMargins = c.panel.getX() > 0;
        for (const auto& margin : sideMargins ? std::vector<juce::Rectangle<int>>{{0, 0, c.panel.getX() - 1, c.height}, {c.panel.getRight() + 1, 0, c.width - c.panel.getRight() - 1, c.height}}
                                              : std::vector<juce::Rectangle<int>>{{0, 0, c.width, c.panel.getY() - 1}, {0, c.panel.getBottom() + 1, c.width, c.height - c.panel.getBottom() - 1}})
        {
            SCOPED_TRACE (margin.toString());
            const juce::Image::BitmapData pixels (actual, juce::Image::BitmapData::readOnly);
            const auto first = pixels.getPixelColour (margin.getX(), margin.getY());
            EXPECT_EQ (first.getAlpha(), 0xff);
            // The resize grip in the window's corner draws over the margin.
            const juce::Rectangle<int> grip (c.width - 18, c.height - 18, 18, 18);
            long otherColours = 0;
            for (int y = margin.getY(); y < margin.getBottom(); ++y)
                for (int x = margin.getX(); x < margin.getRight(); ++x)
                    otherColours += pixels.getPixelColour (x, y) != first && !grip.contains (x, y) ? 1 : 0;
            EXPECT_EQ (otherColours, 0) << "the margin is not one colour";

            // Beside the panel's edge the picture goes on in about the same colour.
            const bool before = sideMargins ? margin.getX() == 0 : margin.getY() == 0;
            const auto edge = sideMargins ? pixels.getPixelColour (before ? c.panel.getX() + 2 : c.panel.getRight() - 3, c.height / 2)
                                          : pixels.getPixelColour (c.width / 2, before ? c.panel.getY() + 2 : c.panel.getBottom() - 3);
            EXPECT_LT (std::abs (first.getBrightness() - edge.getBrightness()), 0.2f) << first.toDisplayString (false) << " beside " << edge.toDisplayString (false);
        }
    }
}

TEST (EditorSnapshot, InsideTheLv2WindowTheMarginsAreThePanelsNotBlack)
{
    // JUCE's LV2 UI as it holds the editor: a black window the host sizes, which brings the
    // editor to its size rules inside it. jalv.qt5 opens it at 1280 x 561.
    struct Lv2Window : juce::Component
    {
        juce::Component* editor = nullptr;
        void resized() override
        {
            if (auto* e = dynamic_cast<juce::AudioProcessorEditor*> (editor))
                e->setBoundsConstrained (getLocalBounds());
        }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    };

    // The processor as the LV2 wrapper makes it.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    EditorFixture f;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ (f.processor->wrapperType, juce::AudioProcessor::wrapperType_LV2);
    f.folders.storeRatio (0.5085);

    auto& editor = f.open();
    Lv2Window window;
    window.editor = &editor;
    window.setSize (editor.getWidth(), editor.getHeight());
    window.addAndMakeVisible (editor);
    window.setSize (1280, 561);

    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 1280, 561));
    // Not the user's choice, nor the sizes the framework passed the editor through on the way:
    // the remembered size stays.
    EXPECT_DOUBLE_EQ (editor.sizeSettings.getCommonSettings (true)->getDoubleValue ("sizeRatio"), 0.5085);
    const auto picture = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
    // The panel: 1280 x 500.3 at 1280 / 2822, 30 pixels down; above and below it no black.
    for (int y : {0, 15, 29, 532, 545, 560})
    {
        const auto c = picture.getPixelAt (640, y);
        EXPECT_GT (c.getBrightness(), 0.1f) << "row " << y << ": " << c.toDisplayString (false);
    }
    // What the panel shows there is the editor's panel at that scale, as in a window of the
    // panel's shape.
    window.setSize (1280, 500);
    ASSERT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 1280, 500));
    const auto reference = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
    const auto d = compare (picture.getClippedImage ({0, 30, 1280, 500}), reference, 40);
    EXPECT_LT (d.differingShare, 0.0002) << "worst " << d.worst;
    window.removeChildComponent (&editor);
}
