// The audio thread is untouched by an open editor: while the editor's timers run and it is
// painted on the message thread, and parameters move there as a host's automation or a knob
// turn moves them, processBlock on its own thread still allocates, frees and locks nothing.

#include "ChainTestSupport.h"

#include "support/AllocationTracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
// JUCE's one-message dispatcher (juce_linux_Messaging.cpp). The public runDispatchLoop runs only
// once per message manager: its quit flag is never cleared, and once a quit is posted no
// message can be posted any more, which would silence every later test in this program.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace tavo::testing;
using namespace tavo::testing::chain;

// The editor keeps its size in settings files: the user file under XDG_CONFIG_HOME and the
// common one under XDG_CONFIG_DIRS, which for root would be /etc/xdg. Both go to a temporary
// folder for the test.
class ScopedSettingsFolders
{
public:
    ScopedSettingsFolders()
    {
        for (const auto* variable : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
        {
            const auto* value = std::getenv (variable);
            previous.push_back ({variable, value != nullptr ? std::optional<std::string> (value) : std::nullopt});
        }
        folder.getChildFile ("config").createDirectory();
        folder.getChildFile ("xdg").createDirectory();
        setenv ("XDG_CONFIG_HOME", folder.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_DIRS", folder.getChildFile ("xdg").getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedSettingsFolders()
    {
        for (const auto& entry : previous)
        {
            if (entry.second.has_value())
                setenv (entry.first, entry.second->c_str(), 1);
            else
                unsetenv (entry.first);
        }
        folder.deleteRecursively();
    }

private:
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavo-editor-settings", "");
    std::vector<std::pair<const char*, std::optional<std::string>>> previous;
};

// What the message thread does while the editor is open: a host paints the window at the
// editor's own frame rate (without a window on a desktop, repaint() draws nothing, so the test
// draws the editor itself), and parameters move as automation and the ultra switch move them.
class MessageThreadWork : private juce::Timer
{
public:
    MessageThreadWork (ProcessorFixture& f, juce::AudioProcessorEditor& e)
        : fixture (f)
        , editor (e)
    {
        startTimer (16);
    }

    ~MessageThreadWork() override { stopTimer(); }

    int frames = 0;
    int changes = 0;

private:
    void timerCallback() override
    {
        const auto frame = editor.createComponentSnapshot (editor.getLocalBounds());
        frames += frame.isValid() ? 1 : 0;

        // Every few frames: a knob, a voicing switch (which restarts the model sequence) and,
        // now and then, the ultra switch's click, the one write of the editor into the chain.
        const auto tick = ++ticks;
        if (tick % 3 == 0)
        {
            fixture.set ("driveKnob", 0.01f + 1.49f * (float) random.nextDouble());
            fixture.set ("lpKnob", 8000.0f + 12000.0f * (float) random.nextDouble());
            ++changes;
        }
        if (tick % 20 == 0)
        {
            fixture.set ("OVDButton", 1.0f - fixture.get ("OVDButton"));
            ++changes;
        }
        if (tick % 45 == 0)
            fixture.processor->modelSwitchCountdown.store (15);
    }

    ProcessorFixture& fixture;
    juce::AudioProcessorEditor& editor;
    juce::Random random{5};
    int ticks = 0;
};

TEST (EditorOpenRealTime, ProcessBlockAllocatesAndLocksNothingWhileTheEditorAnimates)
{
    ScopedSettingsFolders settings;
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    ProcessorFixture f;
    ASSERT_TRUE (f.prepare (sampleRate, blockSize));

    auto* editor = f.processor->createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);
    ASSERT_EQ (f.processor->getActiveEditor(), editor);

    // A few hundred blocks on a thread of their own, about twice as fast as real time, so the
    // editor's 16 ms timers run many times over them.
    constexpr int blocks = 400;
    std::atomic<bool> audioDone{false};
    long allocations = 0, deallocations = 0, locks = 0;
    std::thread audio ([&]
        {
            TestSignal signal{sampleRate};
            juce::AudioBuffer<float> buffer (2, blockSize);
            for (int block = 0; block < blocks; ++block)
            {
                signal.fill (buffer);
                {
                    AllocationTracker tracker;
                    f.process (buffer);
                    allocations += tracker.allocations();
                    deallocations += tracker.deallocations();
                    locks += tracker.locks();
                }
                std::this_thread::sleep_for (std::chrono::microseconds (2500));
            }
            audioDone = true; });

    int frames = 0, changes = 0;
    {
        MessageThreadWork work (f, *editor);
        while (!audioDone)
            if (!juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        frames = work.frames;
        changes = work.changes;
    }
    audio.join();

    f.processor->editorBeingDeleted (editor); // what every wrapper does before deleting it
    delete editor;
    EXPECT_EQ (f.processor->getActiveEditor(), nullptr);

    // The editor really ran alongside: painted and moved many times while the blocks ran.
    EXPECT_GT (frames, 20);
    EXPECT_GT (changes, 5);

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
    if (AllocationTracker::countsLocks)
    {
        EXPECT_EQ (locks, 0);
    }
    RecordProperty ("editor_frames", frames);
}

} // namespace
