// The Standalone application as a user starts it: on an X display with no audio device, its
// window appears and shows the panel; it quits through its own shutdown on Ctrl-C (SIGINT) and
// ends without crashing on SIGTERM. It runs with a HOME and XDG folders of its own, where it
// writes its settings and the default preset.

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
        {"XDG_CONFIG_HOME", home.getChildFile (".config")},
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
    std::string whyNot;
    bool notInstalled = false;
    auto* display = VirtualDisplay::get (whyNot, notInstalled);
    if (display == nullptr && notInstalled)
        GTEST_SKIP() << whyNot;
    ASSERT_NE (display, nullptr) << whyNot;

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
