// User voicings loaded, replaced and cleared, and states with and without them restored, on
// the message thread while the audio thread plays: nothing on the audio thread allocates,
// frees or locks, and what is replaced is released once the audio thread has let go of it.

#include "chain/ChainTestSupport.h"

#include "support/AllocationTracker.h"
#include "support/VoicingFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using namespace tavo::testing;
using namespace tavo::testing::chain;

// The audio thread plays on while the message side loads, replaces and clears voicings of every
// slot and restores states with and without them, many times: it allocates, frees and locks
// nothing, and every block stays finite.
TEST (UserVoicingThreads, LoadingDuringPlaybackAllocatesAndLocksNothingOnTheAudioThread)
{
    VoicingFiles files;
    ProcessorFixture f;
    f.set ("driveKnob", 1.0f);
    const juce::File voicings[] = {files.random ("a.json", 1, 96000.0), files.random ("b.json", 2, 48000.0), files.embedded (1)};
    ASSERT_TRUE (f.prepare (48000.0, 128));

    loadVoicing (f, voicings[0], 3);
    const auto withVoicing = saveState (*f.processor);
    f.processor->clearUserVoicing (3);
    const auto without = saveState (*f.processor);

    std::atomic<bool> done{false};
    std::atomic<long> allocations{0}, deallocations{0}, locks{0}, blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio ([&]
        {
            TestSignal signal{48000.0};
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            while (!done.load() || blocks.load() < 400)
            {
                signal.fill (buffer);
                AllocationTracker tracker;
                f.processor->processBlock (buffer, midi);
                allocations += tracker.allocations();
                deallocations += tracker.deallocations();
                locks += tracker.locks();
                if (!allFinite (buffer))
                    finite = false;
                ++blocks;
            } });

    for (int i = 0; i < 120; ++i)
    {
        const auto slot = 1 + i % 2; // the playing slot and another one
        switch (i % 6)
        {
            case 0:
            case 1:
            case 2:
                loadVoicing (f, voicings[i % 3], slot);
                break;
            case 3:
                f.processor->clearUserVoicing (slot);
                break;
            case 4:
                f.processor->setStateInformation (withVoicing.getData(), (int) withVoicing.getSize());
                break;
            default:
                f.processor->setStateInformation (without.getData(), (int) without.getSize());
                break;
        }
        f.processor->userVoicings.releaseRetired();
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
    done = true;
    audio.join();

    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (deallocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
    EXPECT_TRUE (finite.load());
    f.processor->userVoicings.releaseRetired();
    EXPECT_LE (f.processor->userVoicings.numRetired(), 2); // at most what plays and what is about to
}
} // namespace
