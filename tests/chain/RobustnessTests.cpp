// Rates, layouts, block sizes and hostile input: the chain keeps producing finite sound, meters
// and indicator, and comes back to normal afterwards.

#include "ChainTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using namespace tavo::testing;
using namespace tavo::testing::chain;

// Block sizes of about 11 ms at every rate, so that runs of a given length have similar counts.
int blockSizeFor (double sampleRate)
{
    return 512 * std::max (1, (int) std::lround (sampleRate / 48000.0));
}

double rmsOf (const std::vector<float>& v, size_t first)
{
    double sum = 0;
    for (auto i = first; i < v.size(); ++i)
        sum += (double) v[i] * v[i];
    return std::sqrt (sum / (double) (v.size() - first));
}

enum class Stress
{
    zeros,
    fullScaleNoise,
    huge,
    nanBurst,
    infinityBurst,
    mixedNonFinite
};

const char* stressName (Stress s)
{
    switch (s)
    {
        case Stress::zeros:
            return "Zeros";
        case Stress::fullScaleNoise:
            return "FullScaleNoise";
        case Stress::huge:
            return "Huge";
        case Stress::nanBurst:
            return "NaN";
        case Stress::infinityBurst:
            return "Infinity";
        case Stress::mixedNonFinite:
            return "Mixed";
    }
    return "";
}

void applyStress (juce::AudioBuffer<float>& buffer, Stress s, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
        {
            auto& x = buffer.getWritePointer (ch)[n];
            switch (s)
            {
                case Stress::zeros:
                    x = 0.0f;
                    break;
                case Stress::fullScaleNoise:
                    x = unit (rng);
                    break;
                case Stress::huge:
                    x = 1.0e6f * (unit (rng) > 0.0f ? 1.0f : -1.0f);
                    break;
                case Stress::nanBurst:
                    if (n % 3 == 0)
                        x = nan;
                    break;
                case Stress::infinityBurst:
                    if (n % 5 < 2)
                        x = n % 2 == 0 ? inf : -inf;
                    break;
                case Stress::mixedNonFinite:
                {
                    const float values[] = {nan, inf, -inf, 3.0e38f, -3.0e38f, 1.0e-42f};
                    x = values[(n + ch) % 6];
                    break;
                }
            }
        }
}

using RobustnessCase = std::tuple<double, bool, Stress>;

class HostileInput : public ::testing::TestWithParam<RobustnessCase>
{
};

TEST_P (HostileInput, OutputStaysFiniteAndRecovers)
{
    // Plain locals: a lambda may not capture a structured binding before C++20.
    const double sampleRate = std::get<0> (GetParam());
    const bool ultra = std::get<1> (GetParam());
    const Stress stress = std::get<2> (GetParam());
    const auto blockSize = blockSizeFor (sampleRate);
    const auto blocksFor = [&] (double seconds)
    { return (int) std::ceil (seconds * sampleRate / blockSize); };
    // The networks forget +120 dBFS of input as the opto release lets go of the gain reduction it
    // caused: within about 1.5 s (a release from 100 dB of reduction takes the reference voicing
    // itself some 2 s).
    const int stressFrom = blocksFor (0.15), stressTo = stressFrom + 10, total = stressTo + blocksFor (1.5);
    ASSERT_LT (total, 200); // the auto-gain estimate stays put, so the reference stays comparable

    ProcessorFixture tested, reference;
    for (auto* f : {&tested, &reference})
    {
        f->set ("ultraButton", ultra ? 1.0f : 0.0f);
        f->set ("driveKnob", 1.5f);
        f->set ("intrimKnob", 6.0f);
        ASSERT_TRUE (f->prepare (sampleRate, blockSize));
    }

    TestSignal signal{sampleRate};
    std::mt19937 rng (11);
    juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
    std::vector<float> outA, outB;
    for (int block = 0; block < total; ++block)
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        signal.fill (a);
        b.makeCopyOf (a);
        if (block >= stressFrom && block < stressTo)
            applyStress (a, stress, rng);
        tested.process (a);
        reference.process (b);

        ASSERT_TRUE (allFinite (a));
        const auto& p = *tested.processor;
        const auto indicator = p.driveIndicator.load();
        ASSERT_TRUE (std::isfinite (indicator));
        ASSERT_GE (indicator, 0.0f);
        ASSERT_LE (indicator, 1.0f);
        for (auto* level : {&p.levelLeft, &p.levelRight})
        {
            ASSERT_TRUE (std::isfinite (level->value.load()));
            ASSERT_GE (level->value.load(), 0.0f);
        }
        outA.insert (outA.end(), a.getReadPointer (0), a.getReadPointer (0) + blockSize);
        outB.insert (outB.end(), b.getReadPointer (0), b.getReadPointer (0) + blockSize);
    }

    const auto lastTenth = outA.size() - (size_t) (0.1 * sampleRate);
    EXPECT_NEAR (toDb (rmsOf (outA, lastTenth) / rmsOf (outB, lastTenth)), 0.0, 0.5);
    EXPECT_NEAR (tested.processor->levelLeft.value.load(), reference.processor->levelLeft.value.load(),
        0.06 * reference.processor->levelLeft.value.load());
}

INSTANTIATE_TEST_SUITE_P (
    RatesPathsAndInputs, HostileInput,
    ::testing::Combine (::testing::Values (32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0), ::testing::Bool(),
        ::testing::Values (Stress::zeros, Stress::fullScaleNoise, Stress::huge, Stress::nanBurst,
            Stress::infinityBurst, Stress::mixedNonFinite)),
    [] (const ::testing::TestParamInfo<RobustnessCase>& info)
    {
        return std::to_string ((int) std::get<0> (info.param)) + (std::get<1> (info.param) ? "Ultra" : "Normal") + stressName (std::get<2> (info.param));
    });

// A block of 0 samples is still a block: zeros enter the meter rings, so the meters fall.
TEST (EmptyBlocks, LetTheMetersFallToZero)
{
    ProcessorFixture f;
    ASSERT_TRUE (f.prepare (44100.0, 512));
    TestSignal signal;
    juce::AudioBuffer<float> buffer (2, 512);
    processSignal (f, signal, buffer, 40);

    const auto ringSize = f.processor->meterRingLeft.squares.size();
    ASSERT_EQ (ringSize, 25u);
    auto previous = f.processor->levelLeft.value.load();
    ASSERT_GT (previous, 0.0f);
    juce::AudioBuffer<float> empty (2, 0);
    for (size_t b = 0; b < ringSize; ++b)
    {
        f.process (empty);
        const auto now = f.processor->levelLeft.value.load();
        EXPECT_LT (now, previous) << "empty block " << b;
        EXPECT_EQ (f.processor->levelRight.value.load() == 0.0f, now == 0.0f);
        previous = now;
        EXPECT_TRUE (std::isfinite (f.processor->driveIndicator.load()));
    }
    EXPECT_EQ (previous, 0.0f);
}

// A host rate of 0 or below prepares as 44.1 kHz, a block size of 0 as 512.
TEST (Preparation, UnusableHostValuesGiveAWorkingChain)
{
    for (const auto [rate, size] : {std::pair{0.0, 0}, std::pair{-48000.0, -1}, std::pair{0.0, 256}})
    {
        SCOPED_TRACE (std::to_string (rate) + " / " + std::to_string (size));
        ProcessorFixture f;
        f.processor->prepareToPlay (rate, size);
        const auto& p = *f.processor;
        EXPECT_EQ (p.modelInputWindow.length, 13230);
        EXPECT_EQ (p.meterRingLeft.squares.size(), size > 0 ? 51u : 25u);
        EXPECT_EQ (p.getLatencySamples(), referenceLatencies (2, 512).twoTimes);

        TestSignal signal;
        juce::AudioBuffer<float> buffer (2, 1000);
        for (int b = 0; b < 20; ++b)
        {
            signal.fill (buffer);
            f.process (buffer);
            ASSERT_TRUE (allFinite (buffer));
        }
        EXPECT_GT (p.levelLeft.value.load(), 0.0f);
    }
}

// Mono: both meters read channel 0, only the left network runs, and channel 0 sounds as the
// left channel of a stereo instance fed the same signal on both sides.
struct MonoCase
{
    double sampleRate;
    bool ultra;
};

class MonoLayout : public ::testing::TestWithParam<MonoCase>
{
};

TEST_P (MonoLayout, SoundsLikeTheLeftChannelOfStereo)
{
    const auto c = GetParam();
    constexpr int blockSize = 512;
    ProcessorFixture mono, stereo;
    for (auto* f : {&mono, &stereo})
    {
        f->set ("ultraButton", c.ultra ? 1.0f : 0.0f);
        f->set ("driveKnob", 1.2f);
        ASSERT_TRUE (f->prepare (c.sampleRate, blockSize, f == &mono ? 1 : 2));
    }
    ASSERT_EQ (mono.processor->getTotalNumOutputChannels(), 1);

    TestSignal signal{c.sampleRate};
    juce::AudioBuffer<float> m (1, blockSize), s (2, blockSize);
    double worst = 0, peak = 0;
    for (int block = 0; block < 60; ++block)
    {
        signal.fill (m);
        s.copyFrom (0, 0, m, 0, 0, blockSize);
        s.copyFrom (1, 0, m, 0, 0, blockSize);
        mono.process (m);
        stereo.process (s);
        for (int n = 0; n < blockSize; ++n)
            worst = std::max (worst, (double) std::abs (m.getSample (0, n) - s.getSample (0, n)));
        peak = std::max (peak, (double) s.getMagnitude (0, 0, blockSize));
        EXPECT_EQ (mono.processor->levelLeft.value.load(), mono.processor->levelRight.value.load());
    }
    EXPECT_GT (peak, 0.05);
    EXPECT_LT (worst, 1.0e-5 * peak);
    EXPECT_NEAR (mono.processor->levelLeft.value.load(), stereo.processor->levelLeft.value.load(),
        1.0e-4 * stereo.processor->levelLeft.value.load());

    // The right network never ran: its recurrent state is still the cleared one.
    const auto& right = mono.processor->currentModelRight->plainNetwork;
    const auto& left = mono.processor->currentModelLeft->plainNetwork;
    EXPECT_TRUE (std::all_of (std::begin (right.h), std::end (right.h), [] (float v)
        { return v == 0.0f; }));
    EXPECT_FALSE (std::all_of (std::begin (left.h), std::end (left.h), [] (float v)
        { return v == 0.0f; }));
}

INSTANTIATE_TEST_SUITE_P (RatesAndPaths, MonoLayout,
    ::testing::Values (MonoCase{44100.0, false}, MonoCase{48000.0, true}, MonoCase{96000.0, false},
        MonoCase{32000.0, true}));

// A block longer than prepared runs as pieces of the prepared size, each a block of its own:
// the same as a host that had sent those pieces, parameter changes between blocks included.
TEST (OversizedBlocks, RunAsPiecesOfThePreparedSize)
{
    constexpr int prepared = 256, hostBlock = 1000;
    ProcessorFixture whole, pieces;
    for (auto* f : {&whole, &pieces})
        ASSERT_TRUE (f->prepare (44100.0, prepared));

    TestSignal signal;
    juce::AudioBuffer<float> buffer (2, hostBlock);
    for (int block = 0; block < 30; ++block)
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        for (auto* f : {&whole, &pieces})
        {
            if (block == 8)
                f->set ("OVDButton", 1.0f);
            if (block == 12)
                f->set ("driveKnob", 1.4f);
            if (block == 16)
                f->set ("ultraButton", 1.0f);
        }

        signal.fill (buffer);
        juce::AudioBuffer<float> expected (buffer);
        whole.process (buffer);
        for (int start = 0; start < hostBlock; start += prepared)
        {
            const auto length = std::min (prepared, hostBlock - start);
            juce::AudioBuffer<float> piece (expected.getArrayOfWritePointers(), 2, start, length);
            pieces.process (piece);
        }

        ASSERT_TRUE (allFinite (buffer));
        ASSERT_TRUE (bitIdentical (buffer, expected));
        EXPECT_EQ (whole.processor->modelSwitchCountdown.load(), pieces.processor->modelSwitchCountdown.load());
        EXPECT_EQ (whole.processor->levelLeft.value.load(), pieces.processor->levelLeft.value.load());
        if (block == 0)
            EXPECT_EQ (whole.processor->modelSwitchCountdown.load(), 15 - 4); // four blocks in one
    }
}

// Any block size works, from 1 sample up; once every sequence and ramp has finished the sound
// does not depend on it. Parameters move between blocks along the way.
class BlockSizes : public ::testing::TestWithParam<int>
{
};

std::vector<float> renderWithChanges (int blockSize, double seconds)
{
    constexpr double sampleRate = 44100.0;
    ProcessorFixture f;
    f.set ("AGButton", 0.0f); // the estimate's pace depends on the block count
    EXPECT_TRUE (f.prepare (sampleRate, blockSize));

    struct Change
    {
        double time;
        const char* id;
        float value;
    };
    const Change changes[] = {{0.05, "driveKnob", 1.3f}, {0.1, "lpKnob", 12000.0f}, {0.15, "CLButton", 1.0f},
        {0.2, "ultraButton", 1.0f}, {0.25, "hpKnob", 80.0f}, {0.3, "drymixKnob", 70.0f}};

    TestSignal signal;
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::vector<float> out;
    const auto total = (long long) (seconds * sampleRate);
    for (long long position = 0; position < total; position += blockSize)
    {
        for (auto& c : changes)
            if (position >= (long long) (c.time * sampleRate) && position - blockSize < (long long) (c.time * sampleRate))
                f.set (c.id, c.value);
        signal.fill (buffer);
        f.process (buffer);
        EXPECT_TRUE (allFinite (buffer));
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    return out;
}

TEST_P (BlockSizes, GiveTheSameSteadySound)
{
    constexpr double seconds = 2.2; // 15 blocks of 4096 samples hide a change for 1.4 s
    const auto out = renderWithChanges (GetParam(), seconds);
    const auto reference = renderWithChanges (512, seconds);
    const auto length = std::min (out.size(), reference.size());
    const auto first = length - 8820;

    double worst = 0, peak = 0;
    for (auto i = first; i < length; ++i)
    {
        worst = std::max (worst, (double) std::abs (out[i] - reference[i]));
        peak = std::max (peak, (double) std::abs (reference[i]));
    }
    EXPECT_GT (peak, 0.05);
    EXPECT_LT (worst, 1.0e-3 * peak);
}

INSTANTIATE_TEST_SUITE_P (Sizes, BlockSizes, ::testing::Values (1, 7, 64, 333, 4096));

// A second preparation, at another rate or size, starts from a clean slate: two instances with
// different histories sound the same afterwards, and everything is sized for the new rate.
struct RepreparationCase
{
    double firstRate;
    int firstSize;
    double secondRate;
    int secondSize;
};

class Repreparation : public ::testing::TestWithParam<RepreparationCase>
{
};

TEST_P (Repreparation, ClearsTheHistoryAndResizes)
{
    const auto c = GetParam();
    ProcessorFixture loud, quiet;
    for (auto* f : {&loud, &quiet})
    {
        f->set ("AGButton", 0.0f);
        f->set ("ultraButton", 1.0f);
        f->set ("driveKnob", 1.1f);
        ASSERT_TRUE (f->prepare (c.firstRate, c.firstSize));
    }

    TestSignal loudSignal{c.firstRate, 300.0, 0.9f, 0.3f}, quietSignal{c.firstRate, 900.0, 0.05f, 0.0f};
    juce::AudioBuffer<float> a (2, c.firstSize), b (2, c.firstSize);
    for (int block = 0; block < 40; ++block)
    {
        loudSignal.fill (a);
        quietSignal.fill (b);
        loud.process (a);
        quiet.process (b);
    }

    for (auto* f : {&loud, &quiet})
        f->processor->prepareToPlay (c.secondRate, c.secondSize);

    const auto& p = *loud.processor;
    EXPECT_EQ (p.modelInputWindow.length, (int) (0.3f * (float) c.secondRate));
    EXPECT_EQ (p.chainOutputWindow.length, p.modelInputWindow.length);
    EXPECT_EQ (p.meterRingLeft.squares.size(), (size_t) ((300.0f * (float) c.secondRate) / ((float) c.secondSize * 1000.0f)));
    EXPECT_EQ (p.dryDelay.getMaximumDelayInSamples(), (int) (0.1 * c.secondRate));
    EXPECT_EQ (p.getLatencySamples(), pathLatency (c.secondRate, true, referenceLatencies (2, c.secondSize)));
    EXPECT_EQ (p.modelSwitchCountdown.load(), 3);
    EXPECT_EQ (p.driveIndicator.load(), 1.0f);

    TestSignal signal{c.secondRate};
    a.setSize (2, c.secondSize);
    for (int block = 0; block < 30; ++block)
    {
        signal.fill (a);
        b.makeCopyOf (a);
        loud.process (a);
        quiet.process (b);
        ASSERT_TRUE (bitIdentical (a, b)) << "block " << block;
        ASSERT_EQ (loud.processor->levelRight.value.load(), quiet.processor->levelRight.value.load());
        ASSERT_EQ (loud.processor->driveIndicator.load(), quiet.processor->driveIndicator.load());
    }
    EXPECT_GT (peakOf (a), 0.01);
}

INSTANTIATE_TEST_SUITE_P (RatesAndSizes, Repreparation,
    ::testing::Values (RepreparationCase{44100.0, 512, 96000.0, 512},
        RepreparationCase{96000.0, 1024, 44100.0, 256},
        RepreparationCase{48000.0, 512, 48000.0, 128},
        RepreparationCase{32000.0, 512, 192000.0, 2048}));

} // namespace

namespace
{
using namespace tavo::testing;
using namespace tavo::testing::chain;

// Finite input near the float maximum must not overflow inside the chain (trim and drive above
// unity): a NaN made there would stay in the recurrent and filter state, and every later block
// and the meters would be NaN until the next preparation.
TEST (ExtremeInput, NearMaximumFiniteValuesDoNotPoisonTheChain)
{
    ProcessorFixture f;
    f.set ("driveKnob", 1.5f);
    f.set ("intrimKnob", 6.0f);
    ASSERT_TRUE (f.prepare (44100.0, 512));
    TestSignal signal;
    juce::AudioBuffer<float> buffer (2, 512);
    for (int block = 0; block < 100; ++block)
    {
        signal.fill (buffer);
        if (block == 20)
            for (int n = 0; n < 512; n += 7)
                buffer.setSample (0, n, 3.0e38f);
        f.process (buffer);
        if (block > 60)
        {
            ASSERT_TRUE (allFinite (buffer)) << "block " << block;
            ASSERT_TRUE (std::isfinite (f.processor->levelLeft.value.load())) << "block " << block;
        }
    }
}

// A burst of very large samples must not leave the level windows' running sums far from the sum
// of what the windows hold (a float running total can go negative after it), or the drive
// indicator would read as if the input were silent until the next preparation.
TEST (ExtremeInput, DriveIndicatorRecoversAfterHugeValues)
{
    float indicator[2] = {};
    for (int pass = 0; pass < 2; ++pass)
    {
        ProcessorFixture f;
        f.set ("driveKnob", 1.0f);
        ASSERT_TRUE (f.prepare (44100.0, 512));
        TestSignal signal;
        juce::AudioBuffer<float> buffer (2, 512);
        for (int block = 0; block < 150; ++block)
        {
            signal.fill (buffer);
            if (pass == 1 && block >= 20 && block < 30)
                for (int n = 0; n < 512; ++n)
                    buffer.setSample (0, n, n % 2 == 0 ? 1.0e6f : -1.0e6f);
            f.process (buffer);
        }
        indicator[pass] = f.processor->driveIndicator.load();
        EXPECT_GE (f.processor->modelInputWindow.sum, 0.0f);
        EXPECT_GE (f.processor->chainOutputWindow.sum, 0.0f);
    }
    EXPECT_NEAR (indicator[1], indicator[0], 0.02);
}
} // namespace
