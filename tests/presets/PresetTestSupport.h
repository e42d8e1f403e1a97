#pragma once

// Shared by the preset tests: a fresh HOME per test, file helpers, a message-loop pump for the
// preset box's queued changes, a scripted file dialog that plays the user, and a way to run a
// piece of a test as an unprivileged user (as root every access check passes).
//
// Every test gets its own empty HOME (the framework resolves the documents folder from $HOME on
// each call), so tests never see each other's files and never the real user's.

#include "presets/ProcessorPresetManager.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace juce
{
// The Linux message loop's own dispatch step (juce_linux_Messaging.cpp). Plug-in code keeps
// modal loops off, so runDispatchLoopUntil does not exist, and stopDispatchLoop ends the loop for
// good; this is the one way left to run queued messages from a test.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tavo::testing
{
inline juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock content;
    file.loadFileAsData (content);
    return content;
}

inline juce::ValueTree treeIn (const juce::File& file)
{
    const auto content = contentOf (file);
    return juce::ValueTree::readFromData (content.getData(), content.getSize());
}

inline juce::MemoryBlock junk (size_t size)
{
    juce::MemoryBlock block (size);
    block.fillWith (0x5a);
    return block;
}

// Runs every message queued so far, and whatever those queue in turn while running.
inline void dispatchPendingMessages()
{
    for (int round = 0; round < 2; ++round)
    {
        bool reached = false;
        juce::MessageManager::callAsync ([&reached]
            { reached = true; });
        while (!reached)
            juce::dispatchNextMessageOnSystemQueue (false);
    }
}

// Stands in for the native file dialog: records each request and answers when the test says so,
// later, as a user would.
struct ScriptedDialog
{
    explicit ScriptedDialog (ProcessorPresetManager& manager)
    {
        manager.fileDialog = [this] (const ProcessorPresetManager::FileRequest& request, std::function<void (const juce::File&)> onChosen)
        {
            requests.push_back (request);
            pending.push_back (std::move (onChosen));
        };
    }

    // The user picks `file`; an empty file dismisses the dialog.
    void answer (const juce::File& file)
    {
        ASSERT_FALSE (pending.empty()) << "no dialog is open";
        auto onChosen = std::move (pending.front());
        pending.pop_front();
        onChosen (file);
    }

    std::vector<ProcessorPresetManager::FileRequest> requests;
    std::deque<std::function<void (const juce::File&)>> pending;
};

class Presets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* previous = std::getenv ("HOME"))
            previousHome = previous;

        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("tavo-preset-home-" + juce::String (getpid()) + "-" + info->name());
        home.deleteRecursively();
        ASSERT_TRUE (home.createDirectory());
        ASSERT_EQ (setenv ("HOME", home.getFullPathName().toRawUTF8(), 1), 0);

        // No user-dirs file in the fresh home, so the documents folder is ~/Documents.
        ASSERT_EQ (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory), documents());
    }

    void TearDown() override
    {
        if (previousHome)
            setenv ("HOME", previousHome->c_str(), 1);
        else
            unsetenv ("HOME");
        home.deleteRecursively();
    }

    juce::File documents() const { return home.getChildFile ("Documents"); }
    juce::File presetFolder() const { return documents().getChildFile ("Velmoreth/Presets/TAVO"); }
    juce::File defaultPreset() const { return presetFolder().getChildFile ("Default.rcp"); }

    // Construction writes the factory bank into the sub-folder "Factory"; tests of what the box
    // and the manager make of a folder's own files take it away first.
    void removeFactoryBank() const
    {
        presetFolder().getChildFile ("Factory").deleteRecursively();
    }

    static void expectDefaultName (const ProcessorFixture& f)
    {
        const auto& root = f.processor->treeState->state;
        EXPECT_EQ (root[presetNameId].toString(), "Default");
        ASSERT_TRUE (root.hasProperty (presetModifiedId));
        EXPECT_FALSE ((bool) root[presetModifiedId]);
    }

    static void markModified (ProcessorFixture& f, const juce::String& name)
    {
        f.processor->treeState->state.setProperty (presetNameId, name, nullptr);
        f.processor->treeState->state.setProperty (presetModifiedId, true, nullptr);
    }

    juce::File home;
    std::optional<std::string> previousHome;
};

// The unprivileged user the permission cases run as.
inline constexpr uid_t nobody = 65534;

// Ends a piece of test run by runAsNobody: exit code 0 when `ok`, else the reason on stderr.
[[noreturn]] inline void finishChild (bool ok, const std::string& reason)
{
    if (!ok)
        std::fprintf (stderr, "%s\n", reason.c_str());
    std::fflush (stderr);
    std::_Exit (ok ? 0 : 1);
}

// Drops to `nobody` for every access check (effective, real and file-system ids). The saved
// ids stay root so that the child can tidy up what it made after its checks.
inline void becomeNobody()
{
    if (setgroups (0, nullptr) != 0 || setresgid (nobody, nobody, 0) != 0 || setresuid (nobody, nobody, 0) != 0)
        finishChild (false, "cannot drop to uid 65534");
}

inline void becomeRootAgain()
{
    if (setresuid (0, 0, 0) != 0 || setresgid (0, 0, 0) != 0)
        finishChild (false, "cannot return to root");
}

// Runs `body` (which ends with finishChild) as uid 65534 in a fresh copy of this test program:
// gtest's thread-safe death test re-executes the binary and runs this test up to here, so the
// child starts clean of the parent's threads. Whatever the test did before runs again in the
// child, as root, in the child's own HOME; the parent only learns the exit code.
inline void expectAsNobody (const std::function<void()>& body)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT ((becomeNobody(), body()), ::testing::ExitedWithCode (0), "");
}
} // namespace tavo::testing
