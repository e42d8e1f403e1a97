// The fifteen-block switch sequence that hides a change of voicing or of the ultra switch.
//
// Each case runs two equal processors on the same input with the same parameter changes. In
// the reference processor the countdown is held at 0 except for the swap block, so it swaps
// models (and resets its subsonic filter) at the same moment but never fades; the processor
// under test must then differ from it by exactly the fade of the sequence.

#include "ChainTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace
{
using namespace tavo::testing;
using namespace tavo::testing::chain;

struct Ramp
{
    float from, to;
};

// What the sequence does to the wet signal in a block whose countdown reads c.
std::optional<Ramp> actionForCountdown (int c)
{
    switch (c)
    {
        case 12:
            return Ramp{1.0f, 0.75f};
        case 11:
            return Ramp{0.75f, 0.5f};
        case 10:
            return Ramp{0.5f, 0.25f};
        case 9:
            return Ramp{0.25f, 0.0f};
        case 8:
        case 7:
        case 6:
        case 5:
            return Ramp{0.0f, 0.0f};
        case 4:
            return Ramp{0.0f, 0.25f};
        case 3:
            return Ramp{0.25f, 0.5f};
        case 2:
            return Ramp{0.5f, 0.75f};
        case 1:
            return Ramp{0.75f, 1.0f};
        default:
            return std::nullopt;
    }
}

struct SequenceCase
{
    const char* name;
    double sampleRate;
    std::function<void (ProcessorFixture&)> setUp;
    // Parameter changes (or a new preparation) made before the given block, in both processors.
    std::vector<std::pair<int, std::function<void (ProcessorFixture&)>>> events;
    // Countdown at the switch step of each block, from `firstBlock` on; 0 after the list.
    int firstBlock;
    std::vector<int> countdowns;
    int swapBlock;                           // -1 when the change swaps nothing
    int outputDelayBefore, outputDelayAfter; // extra output delay of the ultra path, before and from the swap on
    int slotBefore, slotAfter;
};

std::vector<int> fullSequence()
{
    std::vector<int> c;
    for (int i = 15; i >= 1; --i)
        c.push_back (i);
    return c;
}

std::vector<int> restartedSequence()
{
    std::vector<int> c{15, 14, 13, 12, 11};
    for (int i = 15; i >= 1; --i)
        c.push_back (i);
    return c;
}

const auto setOn = [] (const char* id)
{ return [id] (ProcessorFixture& f)
  { f.set (id, 1.0f); }; };
const auto setOff = [] (const char* id)
{ return [id] (ProcessorFixture& f)
  { f.set (id, 0.0f); }; };

class SwitchSequence : public ::testing::TestWithParam<SequenceCase>
{
};

TEST_P (SwitchSequence, FadesSwapsAndSilencesBlockByBlock)
{
    const auto& c = GetParam();
    constexpr int blockSize = 512;
    constexpr int numBlocks = 45; // well below the 200 blocks after which the auto gain moves

    ProcessorFixture tested, reference;
    for (auto* f : {&tested, &reference})
    {
        f->set ("driveKnob", 0.6f);
        if (c.setUp)
            c.setUp (*f);
        ASSERT_TRUE (f->prepare (c.sampleRate, blockSize));
    }

    // Every run starts with the sequence that follows construction (blocks 0 to 14, swap in 7).
    auto countdownAt = [&] (int block)
    {
        const auto i = block - c.firstBlock;
        if (i >= 0 && i < (int) c.countdowns.size())
            return c.countdowns[(size_t) i];
        return block < 15 ? 15 - block : 0;
    };
    auto isSwapBlock = [&] (int block)
    { return block == 7 || block == c.swapBlock; };

    // Gain the sequence applies at global sample t (before the extra output delay).
    auto fadeAt = [&] (long long t) -> double
    {
        if (t < 0)
            return 1.0;
        const auto block = (int) (t / blockSize);
        const auto n = (int) (t % blockSize);
        if (auto ramp = actionForCountdown (countdownAt (block)))
            return ramp->from + n * (ramp->to - ramp->from) / (double) blockSize;
        return 1.0;
    };

    TestSignal signal{c.sampleRate};
    juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
    double loudestReference = 0;
    for (int block = 0; block < numBlocks; ++block)
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        for (auto& e : c.events)
            if (e.first == block)
            {
                e.second (tested);
                e.second (reference);
            }

        reference.processor->modelSwitchCountdown.store (isSwapBlock (block) ? 8 : 0);

        signal.fill (a);
        b.makeCopyOf (a);
        tested.process (a);
        reference.process (b);

        const auto expectedCountdown = std::max (0, countdownAt (block) - 1);
        EXPECT_EQ (tested.processor->modelSwitchCountdown.load(), expectedCountdown);

        const auto expectedSlot = block >= std::max (7, c.swapBlock) ? c.slotAfter : c.slotBefore;
        EXPECT_EQ (tested.processor->currentModelLeft, &tested.processor->modelBankLeft[(size_t) expectedSlot]);
        EXPECT_EQ (tested.processor->currentModelRight, &tested.processor->modelBankRight[(size_t) expectedSlot]);

        // An ultra toggle changes the path (and its output delay) at the swap step, in silence.
        const auto lag = c.swapBlock >= 0 && block >= c.swapBlock ? c.outputDelayAfter : c.outputDelayBefore;
        const auto scale = std::max (1.0e-3, peakOf (b));
        double worst = 0;
        bool silent = true, expectedSilent = true;
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < blockSize; ++n)
            {
                const auto t = (long long) block * blockSize + n;
                const auto fade = fadeAt (t - lag);
                worst = std::max (worst, std::abs (a.getSample (ch, n) - fade * b.getSample (ch, n)) / scale);
                silent = silent && a.getSample (ch, n) == 0.0f;
                expectedSilent = expectedSilent && fade == 0.0;
            }
        EXPECT_LT (worst, 1.0e-5);
        if (expectedSilent)
            EXPECT_TRUE (silent);
        loudestReference = std::max (loudestReference, peakOf (b));
    }
    EXPECT_GT (loudestReference, 0.05); // the comparisons were not between two silences
}

const auto slot4 = [] (ProcessorFixture& f)
{ setSlot (f, 4); };

INSTANTIATE_TEST_SUITE_P (
    Changes, SwitchSequence,
    ::testing::Values (
        // Straight after construction and preparation the sequence runs to the selected
        // voicing (overriding the three fade-in blocks of the preparation).
        SequenceCase{"AfterConstruction", 44100.0, slot4, {}, 0, fullSequence(), 7, 0, 0, 4, 4},
        SequenceCase{"OverdriveOn", 44100.0, nullptr, {{20, setOn ("OVDButton")}}, 20, fullSequence(), 27, 0, 0, 1, 5},
        SequenceCase{"CompLimitOn", 48000.0, nullptr, {{20, setOn ("CLButton")}}, 20, fullSequence(), 27, 0, 0, 1, 3},
        SequenceCase{"SideChainOffAt96k", 96000.0, slot4, {{20, setOff ("HPSButton")}}, 20, fullSequence(), 27, 0, 0, 4, 3},
        // A second change five blocks later restarts the count; the swap brings back the voicing
        // that was active before the first change.
        SequenceCase{"OnAndOffAgain", 44100.0, nullptr, {{20, setOn ("OVDButton")}, {25, setOff ("OVDButton")}}, 20, restartedSequence(), 32, 0, 0, 1, 1},
        // The ultra switch keeps the voicing but changes the oversampler: the same sequence hides it.
        SequenceCase{"UltraOnAt44k", 44100.0, nullptr, {{20, setOn ("ultraButton")}}, 20, fullSequence(), 27, 0, 37, 1, 1},
        SequenceCase{"UltraOffAt48k", 48000.0, setOn ("ultraButton"), {{20, setOff ("ultraButton")}}, 20, fullSequence(), 27, 37, 0, 1, 1},
        SequenceCase{"UltraOnAt96k", 96000.0, slot4, {{20, setOn ("ultraButton")}}, 20, fullSequence(), 27, 0, 0, 4, 4},
        // A new preparation of a running chain fades in over three blocks from a quarter.
        SequenceCase{"PreparedAgain", 44100.0, nullptr,
            {{25, [] (ProcessorFixture& f)
                { f.processor->prepareToPlay (44100.0, 512); }}},
            25, {3, 2, 1}, -1, 0, 0, 1, 1}),
    [] (const ::testing::TestParamInfo<SequenceCase>& info)
    { return std::string (info.param.name); });

// While a change waits (power off), nothing advances; the first block with power on starts it.
TEST (SwitchSequenceWithPowerOff, ChangeMadeWhileOffStartsWhenPowerReturns)
{
    ProcessorFixture f;
    ASSERT_TRUE (f.prepare (44100.0, 512));
    TestSignal signal;
    juce::AudioBuffer<float> buffer (2, 512);
    processSignal (f, signal, buffer, 20);
    ASSERT_EQ (f.processor->modelSwitchCountdown.load(), 0);

    f.set ("powerButton", 0.0f);
    f.set ("OVDButton", 1.0f);
    processSignal (f, signal, buffer, 5);
    EXPECT_EQ (f.processor->modelSwitchCountdown.load(), 0);
    EXPECT_EQ (f.processor->currentModelLeft, &f.processor->modelBankLeft[1]);

    f.set ("powerButton", 1.0f);
    signal.fill (buffer);
    f.process (buffer);
    EXPECT_EQ (f.processor->modelSwitchCountdown.load(), 14);
    EXPECT_EQ (f.processor->pendingModelLeft, &f.processor->modelBankLeft[5]);
}

// Each oversampler keeps its memory while the other path runs. Coming back after an ultra
// toggle must not replay the audio held from back then: with
// silence at the input the blocks after the toggle stay below -50 dBFS (what is left is the
// networks' own small offset settling through the new path; replayed audio reached +5 dBFS).
TEST (UltraToggle, OversamplerThatTakesOverStartsFromSilence)
{
    for (const bool backToUltra : {true, false})
    {
        SCOPED_TRACE (backToUltra ? "2x -> 4x again" : "4x -> 2x again");
        ProcessorFixture f;
        f.set ("driveKnob", 1.0f);
        f.set ("ultraButton", backToUltra ? 1.0f : 0.0f);
        ASSERT_TRUE (f.prepare (48000.0, 64));

        TestSignal signal{48000.0};
        signal.amplitude = 0.8f;
        juce::AudioBuffer<float> buffer (2, 64);
        processSignal (f, signal, buffer, 100); // loud audio through the oversampler of the start

        f.set ("ultraButton", backToUltra ? 0.0f : 1.0f);
        for (int b = 0; b < 400; ++b) // the other oversampler, and silence long enough to empty
        {                             // every filter and the dry delay
            buffer.clear();
            f.process (buffer);
        }

        f.set ("ultraButton", backToUltra ? 1.0f : 0.0f);
        for (int b = 0; b < 3; ++b) // the full-level blocks before the fade
        {
            buffer.clear();
            f.process (buffer);
            EXPECT_LT (buffer.getMagnitude (0, buffer.getNumSamples()), 3.0e-3f) << "block " << b;
        }
    }
}

} // namespace
