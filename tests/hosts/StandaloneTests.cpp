// The Standalone application as a user starts it: on an X display with no audio device, its
// window appears and shows the panel; it quits through its own shutdown on Ctrl-C (SIGINT) and
// ends without crashing on SIGTERM. It runs with a HOME and XDG folders of its own, where it
// writes its settings (in $XDG_CONFIG_HOME) and the default preset.

#include "ChildProcess.h"
#include "HostedPlugin.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

extern char** environ;

using namespace tavo::hosts;

namespace
{
// The built application: passed in by the build, or found beside the VST3 bundle in the same
// artefacts folder (<artefacts>/<config>/VST3/TAVO.vst3 and <artefacts>/<config>/Standalone/TAVO).
juce::File standaloneBinary()
{
#ifdef TAVO_STANDALONE
    return juce::File (TAVO_STANDALONE);
#else
    return juce::File (TAVO_VST3_BUNDLE).getParentDirectory().getParentDirectory().getChildFile ("Standalone").getChildFile ("TAVO");
#endif
}

// The process environment with HOME, the XDG folders and DISPLAY replaced.
std::vector<std::string> environmentFor (const juce::File& home, const std::string& display)
{
    const std::vector<std::pair<std::string, juce::File>> folders = {
        {"HOME", home},
        // Not the default (~/.config), so that a file written there shows the folder is followed.
        {"XDG_CONFIG_HOME", home.getChildFile ("config-home")},
        {"XDG_CONFIG_DIRS", home.getChildFile ("xdg")},
        {"XDG_DATA_HOME", home.getChildFile (".local/share")},
        {"XDG_CACHE_HOME", home.getChildFile (".cache")},
    };

    std::vector<std::string> result;
    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string variable (*entry);
        const auto name = variable.substr (0, variable.find ('='));
        bool replaced = name == "DISPLAY";
        for (const auto& folder : folders)
            replaced = replaced || name == folder.first;
        if (!replaced)
            result.push_back (variable);
    }
    for (const auto& [name, folder] : folders)
    {
        folder.createDirectory();
        result.push_back (name + "=" + folder.getFullPathName().toStdString());
    }
    result.push_back ("DISPLAY=" + display);
    return result;
}

// Waits up to `timeout` for the child to end; its wait status, or nothing if it still runs.
std::optional<int> waitForExit (pid_t pid, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    do
    {
        int status = 0;
        const auto result = waitpid (pid, &status, WNOHANG);
        if (result == pid)
            return status;
        if (result < 0)
            return std::nullopt;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

std::string describe (int status)
{
    if (WIFEXITED (status))
        return "exit code " + std::to_string (WEXITSTATUS (status));
    if (WIFSIGNALED (status))
        return std::string ("signal ") + strsignal (WTERMSIG (status));
    return "status " + std::to_string (status);
}

struct Ending
{
    const char* name;
    int signal;
    bool quitsItself; // runs its shutdown and exits with code 0, or else dies of the signal
};

class StandaloneApplication : public testing::TestWithParam<Ending>
{
};

TEST_P (StandaloneApplication, ShowsItsWindowWithoutAnAudioDeviceAndEndsOnASignal)
{
    auto* display = VirtualDisplay::getOrSkip();
    if (display == nullptr)
        return;

    const auto binary = standaloneBinary();
    ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName() << " is missing: build the target tavo_core_Standalone";
    ASSERT_FALSE (display->findViewableWindow ("TAVO").has_value()) << "a TAVO window is already shown on " << display->getName();

    const auto home = scratchFolder (juce::String ("standalone-") + GetParam().name);
    const auto log = home.getChildFile ("output.txt");
    const auto path = binary.getFullPathName().toStdString();
    const auto started = std::chrono::steady_clock::now();
    const auto pid = spawnWithLog ({path}, environmentFor (home, display->getName()), log);
    ASSERT_NE (pid, 0) << "cannot start " << path;

    // Its main window, named after the plug-in, shown and painted.
    std::optional<XWindowInfo> window;
    std::optional<int> earlyExit;
    while (!window.has_value() && !earlyExit.has_value() && std::chrono::steady_clock::now() - started < std::chrono::seconds (20))
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        window = display->findViewableWindow ("TAVO");
        earlyExit = waitForExit (pid, std::chrono::milliseconds (0));
    }
    const auto shownAfter = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    if (window.has_value() && !earlyExit.has_value())
    {
        auto picture = display->capture (window->bounds);
        for (int i = 0; i < 50 && countColours (picture).distinctColours < 16; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            picture = display->capture (window->bounds);
        }
        const auto colours = countColours (picture);
        EXPECT_GE (colours.distinctColours, 16) << "the window shows " << colours.distinctColours << " colours";
        EXPECT_LT (colours.dominantShare, 0.98);
        if (picture.isValid())
        {
            juce::PNGImageFormat png;
            juce::FileOutputStream out (home.getChildFile ("window.png"));
            png.writeImageToStream (picture, out);
        }
        std::cout << "Standalone window " << window->bounds.toString() << " shown after " << shownAfter << " s\n";
    }

    // However it went, the process is ended and reaped.
    if (!earlyExit.has_value())
        kill (pid, GetParam().signal);
    const auto status = earlyExit.has_value() ? earlyExit : waitForExit (pid, std::chrono::seconds (10));
    if (!status.has_value())
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }
    const auto output = log.loadFileAsString();

    ASSERT_FALSE (earlyExit.has_value()) << "the application ended by itself (" << describe (*earlyExit) << ") before showing its window:\n"
                                         << output;
    ASSERT_TRUE (window.has_value()) << "no window named TAVO within 20 s; output:\n"
                                     << output;
    ASSERT_TRUE (status.has_value()) << "still running 10 s after " << strsignal (GetParam().signal) << "; output:\n"
                                     << output;
    if (GetParam().quitsItself)
    {
        EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << describe (*status) << "; output:\n"
                                                                        << output;
        // Its own settings (window position, audio device, plug-in state), written as it quits,
        // lie in $XDG_CONFIG_HOME like the editor's, under the name they always had.
        EXPECT_TRUE (home.getChildFile ("config-home/TAVO.settings").existsAsFile());
        EXPECT_FALSE (home.getChildFile (".config/TAVO.settings").exists()) << "written to ~/.config despite XDG_CONFIG_HOME";
    }
    else
    {
        EXPECT_TRUE (WIFSIGNALED (*status) && WTERMSIG (*status) == GetParam().signal) << describe (*status) << "; output:\n"
                                                                                       << output;
    }
    // JUCE's leak detector (Debug builds) reports at exit.
    EXPECT_FALSE (output.contains ("Leaked objects detected")) << output;
    EXPECT_FALSE (display->findViewableWindow ("TAVO").has_value()) << "the window outlived the application";
}

INSTANTIATE_TEST_SUITE_P (Endings, StandaloneApplication,
    testing::Values (Ending{"Interrupt", SIGINT, true}, Ending{"Terminate", SIGTERM, false}),
    [] (const testing::TestParamInfo<Ending>& info)
    { return std::string (info.param.name); });

} // namespace

namespace
{
// The application's main window on the display once it shows, waiting up to 20 s.
std::optional<XWindowInfo> waitForWindow (const VirtualDisplay& display)
{
    std::optional<XWindowInfo> window;
    const auto started = std::chrono::steady_clock::now();
    while (!window.has_value() && std::chrono::steady_clock::now() - started < std::chrono::seconds (20))
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        window = display.findViewableWindow ("TAVO");
    }
    return window;
}

// Ctrl-C, and a kill if the application has not ended 10 s later.
void interruptAndReap (pid_t pid)
{
    kill (pid, SIGINT);
    if (!waitForExit (pid, std::chrono::seconds (10)).has_value())
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }
}

TEST (StandaloneWindow, ARememberedSizeLargerThanTheScreenOpensWithinIt)
{
    // A 1920 x 1080 desktop, on an X server of the test's own; the remembered size is 100 %
    // (2822 x 1103 and the window's frame: more than the screen).
    std::string whyNot;
    bool notInstalled = false;
    if (VirtualDisplay::get (whyNot, notInstalled) == nullptr && notInstalled)
        GTEST_SKIP() << whyNot;
    auto display = VirtualDisplay::startSeparate ("1920x1080", whyNot);
    ASSERT_NE (display, nullptr) << whyNot;
    const auto screen = display->screenBounds();
    ASSERT_EQ (screen, juce::Rectangle<int> (0, 0, 1920, 1080));

    const auto home = scratchFolder ("standalone-large");
    const auto settings = home.getChildFile ("xdg/TAVO/TAVO.settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    ASSERT_TRUE (settings.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"sizeRatio\" val=\"1.0\"/>\n</PROPERTIES>\n"));

    const auto path = standaloneBinary().getFullPathName().toStdString();
    const auto pid = spawnWithLog ({path}, environmentFor (home, display->getName()), home.getChildFile ("output.txt"));
    ASSERT_NE (pid, 0) << "cannot start " << path;
    auto window = waitForWindow (*display);
    // Given time to settle, as a user would look at it.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    window = display->findViewableWindow ("TAVO");
    interruptAndReap (pid);

    ASSERT_TRUE (window.has_value()) << home.getChildFile ("output.txt").loadFileAsString();
    // The whole window, title bar, buttons and resize corner, is on the screen, and it is as
    // large as the screen allows.
    std::cout << "Standalone window " << window->bounds.toString() << " on a " << screen.toString() << " screen\n";
    EXPECT_TRUE (screen.contains (window->bounds)) << window->bounds.toString();
    EXPECT_GT (window->bounds.getWidth(), 1800);
    // The remembered size stays what it was.
    juce::PropertiesFile file (settings, juce::PropertiesFile::Options());
    EXPECT_DOUBLE_EQ (file.getDoubleValue ("sizeRatio"), 1.0);
}

// Wake-ups of all the program's threads (voluntary context switches: each sleep after a wake).
long wakeUps (pid_t pid)
{
    long total = 0;
    for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
    {
        juce::StringArray lines;
        lines.addLines (task.getChildFile ("status").loadFileAsString());
        for (const auto& line : lines)
            if (line.startsWith ("voluntary_ctxt_switches:"))
                total += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }
    return total;
}

TEST (StandaloneWindow, AnIdleWindowLetsTheProgramSleep)
{
    // Nothing changes: no audio device, the panel painted, the pointer elsewhere. A window's
    // refresh tick alone (the display's rate, 100 Hz under Xvfb) wakes the timer and the
    // message threads 200 times a second or more; at rest only slow looks remain (the strips'
    // values ten times a second, the latency report without audio).
    auto* display = VirtualDisplay::getOrSkip();
    if (display == nullptr)
        return;

    // A window opens centred: the pointer in a corner is not over it (over it, the tooltip
    // window would look at the pointer eight times a second).
    const auto screen = display->screenBounds();
    display->movePointer ({screen.getRight() - 2, screen.getBottom() - 2});

    const auto home = scratchFolder ("standalone-idle");
    const auto path = standaloneBinary().getFullPathName().toStdString();
    const auto pid = spawnWithLog ({path}, environmentFor (home, display->getName()), home.getChildFile ("output.txt"));
    ASSERT_NE (pid, 0) << "cannot start " << path;
    const auto window = waitForWindow (*display);
    // Past the first paints and the 3 s after the last one in which the window keeps its
    // paint image (and its tick) before releasing it.
    std::this_thread::sleep_for (std::chrono::seconds (4));
    const auto before = wakeUps (pid);
    std::this_thread::sleep_for (std::chrono::seconds (2));
    const auto perSecond = (wakeUps (pid) - before) / 2;
    interruptAndReap (pid);

    ASSERT_TRUE (window.has_value()) << home.getChildFile ("output.txt").loadFileAsString();
    std::cout << "idle Standalone: " << perSecond << " wake-ups a second\n";
    EXPECT_LT (perSecond, 150);
}
} // namespace
