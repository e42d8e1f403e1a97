// Drive indicator, auto-gain estimate and the compensation it drives.

#include "ChainTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace tavo::testing;
using namespace tavo::testing::chain;

struct IndicatorCase
{
    float inputTrimDb, drive;
    double expected; // (72 dB / 81)^exponent: rms floors of 0.001 in and 0.000001 out
};

class SilentInputIndicator : public ::testing::TestWithParam<IndicatorCase>
{
};

TEST_P (SilentInputIndicator, SettlesWhereTheLevelFloorsPutIt)
{
    const auto c = GetParam();
    ProcessorFixture f;
    f.set ("intrimKnob", c.inputTrimDb);
    f.set ("driveKnob", c.drive);
    ASSERT_TRUE (f.prepare (44100.0, 512));
    EXPECT_EQ (f.processor->driveIndicator.load(), 1.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    for (int b = 0; b < 120; ++b)
    {
        buffer.clear();
        f.process (buffer);
    }
    EXPECT_NEAR (f.processor->driveIndicator.load(), c.expected, 0.002);
}

INSTANTIATE_TEST_SUITE_P (TrimAndDrive, SilentInputIndicator,
    ::testing::Values (IndicatorCase{0.0f, 1.0f, 0.9037}, IndicatorCase{0.0f, 1.5f, 0.8692},
        IndicatorCase{6.0f, 1.0f, 0.8827}));

// When the output is quiet against the steep power of the input level (its dB value below 0),
// the indicator rests at 1.0; a moderate level moves it into (0, 1). Never anything else.
TEST (DriveIndicator, RestsAtOneWhenTheLevelRatioFallsBelowZeroDecibels)
{
    for (const float amplitude : {0.05f, 2.0f})
    {
        SCOPED_TRACE (amplitude);
        ProcessorFixture f;
        f.set ("driveKnob", 1.5f);
        f.set ("intrimKnob", amplitude > 1.0f ? 12.0f : 0.0f);
        ASSERT_TRUE (f.prepare (44100.0, 512));

        TestSignal signal;
        signal.amplitude = amplitude;
        juce::AudioBuffer<float> buffer (2, 512);
        for (int b = 0; b < 80; ++b)
        {
            signal.fill (buffer);
            f.process (buffer);
            const auto v = f.processor->driveIndicator.load();
            ASSERT_TRUE (std::isfinite (v));
            ASSERT_GE (v, 0.0f);
            ASSERT_LE (v, 1.0f);
            if (b >= 40 && amplitude > 1.0f)
                EXPECT_EQ (v, 1.0f) << "block " << b;
            if (b >= 40 && amplitude < 1.0f)
                EXPECT_LT (v, 0.99f) << "block " << b;
        }
    }
}

// The compensation and the output level, heard through the chain with the networks off,
// against a reference whose compensation and output level are both unity (auto gain off,
// drive 1, output level -0.5 dB).
struct CompensationCase
{
    const char* name;
    bool autoGain;
    float drive, outputLevelDb, inputTrimDb, outputTrimDb;
    int slot;
    double expectedDb;
};

class Compensation : public ::testing::TestWithParam<CompensationCase>
{
};

TEST_P (Compensation, ScalesTheWetSignalAsTheSwitchesSay)
{
    const auto c = GetParam();
    constexpr double sampleRate = 96000.0, frequency = 1000.0;
    double gain[2];
    for (int i = 0; i < 2; ++i)
    {
        const bool reference = i == 0;
        ProcessorFixture f;
        setSlot (f, c.slot);
        f.set ("AGButton", !reference && c.autoGain ? 1.0f : 0.0f);
        f.set ("driveKnob", reference ? 1.0f : c.drive);
        f.set ("outPKnob", reference ? -0.5f : c.outputLevelDb);
        f.set ("intrimKnob", reference ? 0.0f : c.inputTrimDb);
        f.set ("outtrimKnob", reference ? 0.0f : c.outputTrimDb);
        ASSERT_TRUE (f.prepare (sampleRate, 1024));
        gain[i] = linearChainGain (f, sampleRate, frequency);
        EXPECT_EQ (f.processor->autoGainDb, 0.0f); // fewer than 200 blocks: no estimate yet
    }
    EXPECT_NEAR (toDb (gain[1] / gain[0]), c.expectedDb, 0.005);
}

const double db1p5 = 20.0 * std::log10 (1.5);

INSTANTIATE_TEST_SUITE_P (
    Switches, Compensation,
    ::testing::Values (
        // Auto gain off: the output level gets +0.5 dB, the compensation is the drive itself,
        // so the drive acts twice (before the network and after it).
        CompensationCase{"OffUnityDrive", false, 1.0f, 0.0f, 0.0f, 0.0f, 1, 0.5},
        CompensationCase{"OffFullDrive", false, 1.5f, 0.0f, 0.0f, 0.0f, 1, 2.0 * db1p5 + 0.5},
        CompensationCase{"OffHalfDrive", false, 0.5f, 0.0f, 0.0f, 0.0f, 1, 2.0 * 20.0 * std::log10 (0.5) + 0.5},
        CompensationCase{"OffTrims", false, 1.0f, 2.0f, 6.0f, -3.0f, 1, 2.0 + 0.5 + 6.0 - 3.0},
        // Auto gain on, before its first estimate: the makeup of the voicing, less drive^0.9.
        CompensationCase{"OnSlot1", true, 1.0f, 0.0f, 0.0f, 0.0f, 1, 4.24065},
        CompensationCase{"OnSlot4", true, 1.0f, 0.0f, 0.0f, 0.0f, 4, 0.547967},
        CompensationCase{"OnSlot8", true, 1.0f, 0.0f, 0.0f, 0.0f, 8, -3.40677},
        CompensationCase{"OnFullDrive", true, 1.5f, 0.0f, 0.0f, 0.0f, 1, db1p5 - 0.9 * db1p5 + 4.24065},
        CompensationCase{"OnOutputLevel", true, 1.0f, -4.0f, 0.0f, 0.0f, 1, 4.24065 - 4.0}),
    [] (const ::testing::TestParamInfo<CompensationCase>& info)
    { return std::string (info.param.name); });

// The estimate moves once per 200 processed blocks. Blocks with power off do not count; blocks
// with auto gain off do; a new preparation keeps both the estimate and the count.
TEST (AutoGainEstimate, ChangesOnlyEveryTwoHundredthProcessedBlock)
{
    constexpr int blockSize = 64;
    ProcessorFixture f;
    f.set ("driveKnob", 1.0f);
    ASSERT_TRUE (f.prepare (44100.0, blockSize));
    auto& p = *f.processor;

    TestSignal signal;
    juce::AudioBuffer<float> buffer (2, blockSize);
    int processed = 0, changes = 0;
    for (int i = 0; processed < 620; ++i)
    {
        const bool powerOff = i >= 250 && i < 270;
        f.set ("powerButton", powerOff ? 0.0f : 1.0f);
        f.set ("AGButton", i >= 300 && i < 350 ? 0.0f : 1.0f);
        if (i == 450)
        {
            const auto before = p.autoGainDb;
            p.prepareToPlay (48000.0, blockSize);
            EXPECT_EQ (p.autoGainDb, before);
        }

        const auto before = p.autoGainDb;
        signal.fill (buffer);
        f.process (buffer);
        if (!powerOff)
            ++processed;

        const bool changed = p.autoGainDb != before;
        EXPECT_EQ (changed, !powerOff && processed % 200 == 0) << "iteration " << i << ", processed block " << processed;
        EXPECT_TRUE (std::isfinite (p.autoGainDb));
        if (changed)
        {
            ++changes;
            // With auto gain on, the compensation follows the new estimate in the same block.
            const auto drive = f.get ("driveKnob");
            const auto expectedDb = 1.2 * p.autoGainDb + 4.24065 - 20.0 * std::log10 (std::pow (drive, 0.9));
            EXPECT_NEAR (p.compensationGain.getGainDecibels(), expectedDb, 1.0e-3);
        }
    }
    EXPECT_EQ (changes, 3);
}

// The estimate compares the wet signal with the input as the drive gain leaves it, because the
// compensation has its own drive term. At any drive the output then settles near the input
// level instead of climbing by the drive's own level change (at the default drive of 0.01 it
// used to settle about 48 dB above the input).
TEST (AutoGainEstimate, SettlesNearTheInputLevelAtEveryDrive)
{
    constexpr int blockSize = 64, updates = 25;
    for (const float drive : {0.01f, 0.3f, 1.0f, 1.5f})
    {
        SCOPED_TRACE (drive);
        ProcessorFixture f;
        f.set ("driveKnob", drive);
        ASSERT_TRUE (f.prepare (44100.0, blockSize));

        TestSignal signal;
        signal.amplitude = 0.1f;
        juce::AudioBuffer<float> buffer (2, blockSize);
        double inSquares = 0.0, outSquares = 0.0;
        for (int b = 0; b < 200 * updates; ++b)
        {
            signal.fill (buffer);
            const auto last = b >= 200 * (updates - 1);
            if (last)
                inSquares += juce::square ((double) buffer.getRMSLevel (0, 0, blockSize));
            f.process (buffer);
            if (last)
                outSquares += juce::square ((double) buffer.getRMSLevel (0, 0, blockSize));
        }
        EXPECT_LT (std::abs (f.processor->autoGainDb), 6.0f);
        EXPECT_NEAR (10.0 * std::log10 (outSquares / inSquares), 0.0, 6.0);
    }
}

} // namespace
