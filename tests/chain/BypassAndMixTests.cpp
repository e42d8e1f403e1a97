// Power bypass, the unprepared chain, the dry/wet mix and the latency alignment of the dry path.

#include "ChainTestSupport.h"

#include <gtest/gtest.h>

#include <random>

#include <limits>

namespace
{
using namespace tavo::testing;
using namespace tavo::testing::chain;

// Input a host might hand over on a bad day: NaN, infinities, huge and denormal values, -0.
void fillHostile (juce::AudioBuffer<float>& buffer, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), 1.0e30f, 1.0e-40f, -0.0f};
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
            buffer.setSample (ch, n, n % 17 == 0 ? specials[(n / 17 + ch) % 6] : noise (rng));
}

void expectMetersAtRest (const RuzirirarAudioProcessor& p)
{
    EXPECT_EQ (p.levelLeft.value.load(), 0.0f);
    EXPECT_EQ (p.levelLeft.base.load(), 0.0f);
    EXPECT_EQ (p.levelRight.value.load(), 0.0f);
    EXPECT_EQ (p.levelRight.base.load(), 0.0f);
    EXPECT_EQ (p.driveIndicator.load(), 1.0f);
}

// Power off: the output is the input delayed by the reported latency (3 samples at 44.1 kHz),
// the samples themselves untouched; before the first input the delay holds silence.
TEST (PowerBypass, OutputIsTheInputDelayedByTheLatencyBitForBit)
{
    for (const int blocksBeforeSwitchingOff : {0, 20})
    {
        SCOPED_TRACE (blocksBeforeSwitchingOff);
        ProcessorFixture f;
        f.set ("driveKnob", 1.2f);
        ASSERT_TRUE (f.prepare (44100.0, 512));

        const auto latency = f.processor->getLatencySamples();
        ASSERT_EQ (latency, referenceLatencies (2, 512).twoTimes);

        TestSignal signal;
        juce::AudioBuffer<float> buffer (2, 512);
        std::vector<float> in[2];
        for (int b = 0; b < blocksBeforeSwitchingOff; ++b)
        {
            signal.fill (buffer);
            for (int ch = 0; ch < 2; ++ch)
                in[ch].insert (in[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + 512);
            f.process (buffer);
        }
        if (blocksBeforeSwitchingOff > 0)
            ASSERT_GT (f.processor->levelLeft.value.load(), 0.0f);

        f.set ("powerButton", 0.0f);
        for (int b = 0; b < 8; ++b)
        {
            fillHostile (buffer, (unsigned) b);
            juce::AudioBuffer<float> expected (2, 512);
            for (int ch = 0; ch < 2; ++ch)
            {
                in[ch].insert (in[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + 512);
                for (int n = 0; n < 512; ++n)
                {
                    const auto t = (long long) in[ch].size() - 512 + n - latency;
                    expected.setSample (ch, n, t >= 0 ? in[ch][(size_t) t] : 0.0f);
                }
            }
            f.process (buffer);
            ASSERT_TRUE (bitIdentical (buffer, expected)) << "block " << b;
            expectMetersAtRest (*f.processor);
        }
        EXPECT_EQ (f.processor->getLatencySamples(), latency);
    }
}

// Blocks with power off leave every part of the chain where it was: a run with an off stretch
// in the middle of the start-up switch sequence continues exactly like a run without it.
TEST (PowerBypass, OffBlocksFreezeTheChain)
{
    ProcessorFixture a, b;
    for (auto* f : {&a, &b})
    {
        f->set ("driveKnob", 0.8f);
        ASSERT_TRUE (f->prepare (48000.0, 256));
    }

    TestSignal signalA{48000.0}, signalB{48000.0};
    juce::AudioBuffer<float> bufferA (2, 256), bufferB (2, 256);
    for (int block = 0; block < 40; ++block)
    {
        if (block == 10)
        {
            b.set ("powerButton", 0.0f);
            for (int off = 0; off < 6; ++off)
            {
                fillHostile (bufferB, (unsigned) off);
                b.process (bufferB);
            }
            b.set ("powerButton", 1.0f);
        }

        signalA.fill (bufferA);
        signalB.fill (bufferB);
        a.process (bufferA);
        b.process (bufferB);
        ASSERT_TRUE (bitIdentical (bufferA, bufferB)) << "block " << block;
        EXPECT_EQ (a.processor->modelSwitchCountdown.load(), b.processor->modelSwitchCountdown.load());
        EXPECT_EQ (a.processor->levelLeft.value.load(), b.processor->levelLeft.value.load());
        EXPECT_EQ (a.processor->driveIndicator.load(), b.processor->driveIndicator.load());
    }
}

TEST (UnpreparedChain, PassesTheBufferUntouchedUntilPrepared)
{
    ProcessorFixture f;
    juce::AudioBuffer<float> buffer (2, 512);

    fillHostile (buffer, 1);
    juce::AudioBuffer<float> input (buffer);
    f.process (buffer); // never prepared
    EXPECT_TRUE (bitIdentical (buffer, input));

    ASSERT_TRUE (f.prepare (44100.0, 512));
    TestSignal signal;
    processSignal (f, signal, buffer, 30);
    f.processor->releaseResources();
    EXPECT_EQ (f.processor->driveIndicator.load(), 1.0f);

    for (int b = 0; b < 4; ++b)
    {
        fillHostile (buffer, (unsigned) b + 10);
        juce::AudioBuffer<float> before (buffer);
        f.process (buffer);
        ASSERT_TRUE (bitIdentical (buffer, before)) << "block " << b << " after releaseResources";
    }

    // Preparing again brings the chain back.
    f.processor->prepareToPlay (44100.0, 512);
    signal.fill (buffer);
    juce::AudioBuffer<float> before (buffer);
    f.process (buffer);
    EXPECT_FALSE (bitIdentical (buffer, before));
    EXPECT_TRUE (allFinite (buffer));
}

// With the dry share alone, the output is the input delayed by the dry delay (plus the extra
// output delay on the ultra path) and scaled by the output trim; that whole delay is the
// latency the host is told.
struct DryDelayCase
{
    double sampleRate;
    bool ultra;
    bool ultraPath; // ultra on and the rate below 88.2 kHz
    float outputTrimDb;
};

class DryDelay : public ::testing::TestWithParam<DryDelayCase>
{
};

TEST_P (DryDelay, MatchesTheOversamplerLatencyOfThePath)
{
    const auto c = GetParam();
    constexpr int blockSize = 512;
    const auto reference = referenceLatencies (2, blockSize);
    const auto expectedDelay = pathLatency (c.sampleRate, c.ultra, reference);

    ProcessorFixture f;
    f.set ("drymixKnob", 0.0f);
    f.set ("ultraButton", c.ultra ? 1.0f : 0.0f);
    f.set ("outtrimKnob", c.outputTrimDb);
    f.set ("driveKnob", 1.0f);
    ASSERT_TRUE (f.prepare (c.sampleRate, blockSize));
    EXPECT_EQ (f.processor->getLatencySamples(), expectedDelay);

    // Long enough for the dry share and the output trim to finish their 0.1 s ramps from 0.
    const int warmUpBlocks = (int) std::ceil (0.25 * c.sampleRate / blockSize);
    const int measuredBlocks = 6;
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> in[2], out[2];
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int b = 0; b < warmUpBlocks + measuredBlocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < blockSize; ++n)
            {
                buffer.setSample (ch, n, noise (rng));
                in[ch].push_back (buffer.getSample (ch, n));
            }
        f.process (buffer);
        for (int ch = 0; ch < 2; ++ch)
            out[ch].insert (out[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
    }

    const auto trim = (float) fromDb (c.outputTrimDb);
    const auto first = (size_t) (warmUpBlocks * blockSize);
    auto errorAtLag = [&] (int lag)
    {
        double worst = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (auto t = first; t < out[ch].size(); ++t)
                worst = std::max (worst, (double) std::abs (out[ch][t] - trim * in[ch][t - (size_t) lag]));
        return worst;
    };

    const auto error = errorAtLag (expectedDelay);
    if (error > 1.0e-6)
    {
        int bestLag = 0;
        for (int lag = 1; lag < 2000; ++lag)
            if (errorAtLag (lag) < errorAtLag (bestLag))
                bestLag = lag;
        FAIL() << "expected a pure delay of " << expectedDelay << " samples (error " << error
               << "); the closest match is a delay of " << bestLag << " (error " << errorAtLag (bestLag) << ")";
    }
    ::testing::Test::RecordProperty ("dryDelaySamples", expectedDelay);
}

INSTANTIATE_TEST_SUITE_P (RatesAndPaths, DryDelay,
    ::testing::Values (DryDelayCase{44100.0, false, false, 0.0f},
        DryDelayCase{44100.0, true, true, 0.0f},
        DryDelayCase{48000.0, false, false, -6.0f},
        DryDelayCase{48000.0, true, true, 0.0f},
        DryDelayCase{88200.0, true, false, 0.0f},
        DryDelayCase{96000.0, false, false, 0.0f},
        DryDelayCase{96000.0, true, false, 3.0f},
        DryDelayCase{192000.0, true, false, 0.0f},
        DryDelayCase{32000.0, false, false, 0.0f},
        DryDelayCase{32000.0, true, true, 0.0f}));

// Moving the mix knob: the wet share jumps at the block boundary, the dry share ramps over
// 0.1 s. Two equal processors, one of which moves the knob; the difference of the outputs
// is the ramped dry signal alone.
TEST (DryWetMix, WetShareJumpsAndDryShareRamps)
{
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 512;
    const auto dryDelay = referenceLatencies (2, blockSize).twoTimes;

    ProcessorFixture steady, moved;
    for (auto* f : {&steady, &moved})
    {
        f->set ("driveKnob", 0.7f);
        ASSERT_TRUE (f->prepare (sampleRate, blockSize));
    }

    TestSignal signal;
    std::vector<float> in[2];
    juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
    const int changeBlock = 40;
    const auto rampLength = (int) (0.1 * sampleRate);
    double worst = 0;
    for (int block = 0; block < changeBlock + 12; ++block)
    {
        if (block == changeBlock)
            moved.set ("drymixKnob", 50.0f);

        signal.fill (a);
        b.makeCopyOf (a);
        for (int ch = 0; ch < 2; ++ch)
            in[ch].insert (in[ch].end(), a.getReadPointer (ch), a.getReadPointer (ch) + blockSize);
        steady.process (a);
        moved.process (b);

        if (block < changeBlock)
        {
            ASSERT_TRUE (bitIdentical (a, b));
            continue;
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < blockSize; ++n)
            {
                const auto sinceChange = (block - changeBlock) * blockSize + n;
                const auto dryShare = 0.5 * std::min (1.0, (sinceChange + 1) / (double) rampLength);
                const auto t = (size_t) (block * blockSize + n);
                const auto expected = dryShare * in[ch][t - (size_t) dryDelay];
                worst = std::max (worst, std::abs (b.getSample (ch, n) - 0.5 * a.getSample (ch, n) - expected));
            }
    }
    EXPECT_LT (worst, 2.0e-5); // the ramp is summed in float, one step per sample
}

// The meters and the auto gain read block RMS values through one multi-channel pass; it must
// give exactly what the framework's buffer RMS gives, channel by channel.
TEST (BlockRms, EqualsTheFrameworksBufferRmsBitForBit)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> sample (-2.0f, 2.0f);
    for (const int channels : {1, 2, 3, 4})
        for (const int length : {0, 1, 7, 512, 4099})
        {
            SCOPED_TRACE (std::to_string (channels) + " channels, " + std::to_string (length) + " samples");
            juce::AudioBuffer<float> buffer (channels, juce::jmax (1, length));
            for (int ch = 0; ch < channels; ++ch)
                for (int n = 0; n < buffer.getNumSamples(); ++n)
                    buffer.setSample (ch, n, sample (rng) * (float) (ch + 1));

            float levels[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
            tavo::blockRmsLevels (buffer.getArrayOfReadPointers(), channels, length, levels);
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ (levels[ch], buffer.getRMSLevel (ch, 0, length)) << "channel " << ch;
        }
}

} // namespace
