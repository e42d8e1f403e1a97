// processBlock and processBlockBypassed allocate, free and lock nothing once prepared, whatever
// the rate, path, layout or the changes a session goes through. Parameters are set between blocks, outside the tracked
// region: the host's parameter machinery may allocate, the chain may not.

#include "ChainTestSupport.h"

#include "support/AllocationTracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <mutex>

namespace
{
using namespace tavo::testing;
using namespace tavo::testing::chain;

using SafetyCase = std::tuple<double, bool, int>; // rate, ultra at start, channels

class RealTimeSafety : public ::testing::TestWithParam<SafetyCase>
{
};

TEST_P (RealTimeSafety, ProcessBlockAllocatesNothingAfterPreparation)
{
    const auto [sampleRate, ultra, channels] = GetParam();
    constexpr int blockSize = 512;
    ProcessorFixture f;
    f.set ("ultraButton", ultra ? 1.0f : 0.0f);
    f.set ("driveKnob", 1.0f);
    ASSERT_TRUE (f.prepare (sampleRate, blockSize, channels));

    // What happens before block i (outside the tracker), and how long block i is.
    struct Step
    {
        int block;
        std::function<void (ProcessorFixture&)> change;
    };
    const Step steps[] = {
        {20, [] (ProcessorFixture& p)
            { p.set ("CLButton", 1.0f); }},
        {24, [] (ProcessorFixture& p)
            { p.set ("HPSButton", 1.0f); }}, // restarts the sequence
        {45, [] (ProcessorFixture& p)
            { p.set ("powerButton", 0.0f); }},
        {48, [] (ProcessorFixture& p)
            { p.set ("powerButton", 1.0f); }},
        {50, [] (ProcessorFixture& p)
            { p.set ("AGButton", 0.0f); }},
        {53, [] (ProcessorFixture& p)
            { p.set ("AGButton", 1.0f); }},
        {55, [] (ProcessorFixture& p)
            { p.set ("ultraButton", 1.0f - p.get ("ultraButton")); }},
        {60, [] (ProcessorFixture& p)
            { p.set ("drymixKnob", 40.0f); p.set ("outtrimKnob", -4.0f); }},
        {62, [] (ProcessorFixture& p)
            { p.set ("lpKnob", 9000.0f); p.set ("hpKnob", 100.0f); p.set ("driveKnob", 1.5f); }},
        {64, [] (ProcessorFixture& p)
            { p.processor->modelSwitchCountdown.store (15); }}, // the editor's ultra switch
        {70, [] (ProcessorFixture& p)
            { p.set ("OVDButton", 1.0f); }},
        {76, [] (ProcessorFixture& p)
            { p.set ("ultraButton", 1.0f - p.get ("ultraButton")); }},
    };
    auto lengthOf = [] (int block)
    {
        switch (block)
        {
            case 30:
                return 0; // an empty block
            case 31:
                return 1;
            case 32:
                return 7;
            case 33:
                return 2 * 512 + 100; // longer than prepared: runs in pieces
            default:
                return 512;
        }
    };

    TestSignal signal{sampleRate};
    juce::AudioBuffer<float> storage (channels, 3 * blockSize);
    long allocations = 0, deallocations = 0, locks = 0;
    for (int block = 0; block < 240; ++block) // past the first auto-gain estimate at block 200
    {
        for (auto& s : steps)
            if (s.block == block)
                s.change (f);

        juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), channels, 0, lengthOf (block));
        signal.fill (buffer);
        if (block == 40)
            buffer.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());

        AllocationTracker tracker;
        if (block >= 80 && block < 86) // the host's bypass, in the middle of an ultra toggle
            f.processor->processBlockBypassed (buffer, f.midi);
        else
            f.process (buffer);
        allocations += tracker.allocations();
        deallocations += tracker.deallocations();
        locks += tracker.locks();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
    EXPECT_EQ (locks, 0);
}

INSTANTIATE_TEST_SUITE_P (RatesPathsLayouts, RealTimeSafety,
    ::testing::Combine (::testing::Values (32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0),
        ::testing::Bool(), ::testing::Values (1, 2)),
    [] (const ::testing::TestParamInfo<SafetyCase>& info)
    {
        return std::to_string ((int) std::get<0> (info.param)) + (std::get<1> (info.param) ? "Ultra" : "Normal") + (std::get<2> (info.param) == 1 ? "Mono" : "Stereo");
    });

// The tracker itself sees an allocation and a lock made between its construction and
// destruction (a std::mutex and a juce::CriticalSection).
TEST (RealTimeSafety, TrackerSeesAnAllocationAndALock)
{
    AllocationTracker tracker;
    auto block = std::make_unique<juce::AudioBuffer<float>> (2, 64);
    EXPECT_GT (tracker.allocations(), 0);

    if (!AllocationTracker::countsLocks)
        GTEST_SKIP() << "locks are counted by the interposer, on x86-64 glibc only and not in sanitizer builds";

    std::mutex mutex;
    {
        const std::lock_guard<std::mutex> lock (mutex);
    }
    EXPECT_EQ (tracker.locks(), 1);
    juce::CriticalSection section;
    {
        const juce::ScopedLock lock (section);
    }
    EXPECT_EQ (tracker.locks(), 2);
}

} // namespace
