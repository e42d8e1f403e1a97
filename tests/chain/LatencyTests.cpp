// Time alignment: the latency the host is told is the one the audio has on every rate and path,
// dry and wet arrive together, an ultra toggle changes the path only in the silent part of its
// switch sequence, and the bypass (power off or the host's own) keeps the reported latency.

#include "ChainTestSupport.h"

#include "chain/Voicing.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using namespace tavo::testing;
using namespace tavo::testing::chain;

double correlation (const std::vector<float>& in, const std::vector<float>& out, size_t first, int lag)
{
    if (lag < 0)
        return 0.0;
    double sum = 0.0;
    for (auto t = first; t < out.size(); ++t)
        sum += (double) out[t] * in[t - (size_t) lag];
    return sum;
}

// Lag (0 .. maxLag) at which out[first ..] correlates most strongly with in.
int correlationPeak (const std::vector<float>& in, const std::vector<float>& out, size_t first, int maxLag)
{
    int best = 0;
    for (int lag = 1; lag <= maxLag; ++lag)
        if (std::abs (correlation (in, out, first, lag)) > std::abs (correlation (in, out, first, best)))
            best = lag;
    return best;
}

// The same peak between the samples (a parabola through it and its neighbours).
double fractionalCorrelationPeak (const std::vector<float>& in, const std::vector<float>& out, size_t first, int maxLag)
{
    const auto peak = correlationPeak (in, out, first, maxLag);
    const auto before = correlation (in, out, first, peak - 1), at = correlation (in, out, first, peak),
               after = correlation (in, out, first, peak + 1);
    const auto curvature = before - 2.0 * at + after;
    return curvature != 0.0 ? peak + 0.5 * (before - after) / curvature : (double) peak;
}

std::vector<float> noise (size_t length, unsigned seed, float level)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> sample (-level, level);
    std::vector<float> x (length);
    for (auto& v : x)
        v = sample (rng);
    return x;
}

// Delay of the linear filters around the networks at this rate (tone filters at their rest
// positions, the fixed row of the first voicing): where noise through them correlates most
// with itself, between the samples.
double filterRowDelay (double sampleRate, const std::vector<float>& in, size_t first)
{
    tavo::OnePoleFilter highPass, lowPass;
    highPass.prepare (sampleRate, 1);
    lowPass.prepare (sampleRate, 1);
    highPass.setCutoff (20.0f);
    lowPass.setCutoff (20000.0f);

    const auto q = (float) (1.0 / std::sqrt (2.0));
    const auto& row = tavo::voicingTable[0];
    const std::array<float, 6> designs[] = {
        tavo::highPassDesign (sampleRate, tavo::subsonicFrequency, q),
        tavo::lowPassDesign (sampleRate, tavo::ultrasonicFrequency, q),
        tavo::peakDesign (sampleRate, tavo::lowPeakFrequency, tavo::lowPeakQ, tavo::lowPeakGain),
        tavo::highShelfDesign (sampleRate, row.shelfFrequency, row.shelfQ, row.shelfGain),
    };
    std::vector<juce::dsp::IIR::Filter<float>> filters;
    for (const auto& d : designs)
    {
        auto coefficients = juce::dsp::IIR::Coefficients<float>::Ptr (new juce::dsp::IIR::Coefficients<float> (d[0], d[1], d[2], d[3], d[4], d[5]));
        filters.emplace_back (coefficients);
    }

    std::vector<float> out (in.size());
    for (size_t t = 0; t < in.size(); ++t)
    {
        auto x = lowPass.processLowPass (highPass.processHighPass (in[t], 0), 0);
        for (auto& filter : filters)
            x = filter.processSample (x);
        out[t] = x;
    }
    return fractionalCorrelationPeak (in, out, first, 50);
}

struct Measured
{
    std::vector<float> in, out;
    size_t first = 0;
    int reported = 0;
};

// Mono noise through a processor with this Dry Mix, long past the start-up sequence and the
// gain ramps.
Measured runNoise (double sampleRate, bool ultra, float dryMix)
{
    constexpr int blockSize = 512;
    ProcessorFixture f;
    f.set ("drymixKnob", dryMix);
    f.set ("ultraButton", ultra ? 1.0f : 0.0f);
    f.set ("driveKnob", 0.5f);
    EXPECT_TRUE (f.prepare (sampleRate, blockSize, 1));

    const auto warmUp = (int) std::ceil (0.5 * sampleRate / blockSize) + 16;
    const auto blocks = warmUp + 16;
    Measured m;
    m.in = noise ((size_t) (blocks * blockSize), 3, 0.3f);
    m.first = (size_t) (warmUp * blockSize);
    juce::AudioBuffer<float> buffer (1, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        buffer.copyFrom (0, 0, m.in.data() + b * blockSize, blockSize);
        f.process (buffer);
        m.out.insert (m.out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    m.reported = f.processor->getLatencySamples();
    return m;
}

using LatencyCase = std::tuple<double, bool>; // rate, ultra

class PathLatency : public ::testing::TestWithParam<LatencyCase>
{
};

TEST_P (PathLatency, DryAndWetArriveWhereTheReportSays)
{
    const auto [sampleRate, ultra] = GetParam();
    const auto expected = pathLatency (sampleRate, ultra, referenceLatencies (1, 512));

    const auto dry = runNoise (sampleRate, ultra, 0.0f);
    EXPECT_EQ (dry.reported, expected);
    EXPECT_EQ (correlationPeak (dry.in, dry.out, dry.first, 200), expected) << "dry signal";

    const auto wet = runNoise (sampleRate, ultra, 100.0f);
    EXPECT_EQ (wet.reported, expected);
    const auto rowDelay = filterRowDelay (sampleRate, wet.in, wet.first);
    const auto wetPeak = correlationPeak (wet.in, wet.out, wet.first, 200);
    EXPECT_GE (wetPeak, expected) << "wet signal";
    // On the sample grid the wet peak may lie up to the row's delay, rounded up, behind.
    EXPECT_LE (wetPeak, expected + (int) std::ceil (rowDelay)) << "wet signal (filter row delay " << rowDelay << ")";
    ::testing::Test::RecordProperty ("latency", expected);
    ::testing::Test::RecordProperty ("wetPeak", wetPeak);
}

INSTANTIATE_TEST_SUITE_P (RatesAndPaths, PathLatency,
    ::testing::Combine (::testing::Values (32000.0, 44100.0, 48000.0, 64000.0, 88200.0, 96000.0, 192000.0), ::testing::Bool()),
    [] (const ::testing::TestParamInfo<LatencyCase>& info)
    { return std::to_string ((int) std::get<0> (info.param)) + (std::get<1> (info.param) ? "Ultra" : "Normal"); });

// An ultra toggle with a steady sine: until the fade has taken the level down nothing moves
// (oversampler, shelf, output and dry delay switch at the silent swap step), and the host is
// told the new latency from the swap block on, not before.
// The toggle comes after 1.2 - 2.4 s of the sine, once the voicing's slow release has settled, so
// the blocks before and after it are at one level.
TEST (UltraToggle, ChangesThePathOnlyInTheSilentPart)
{
    for (const double sampleRate : {44100.0, 48000.0, 32000.0, 64000.0})
        for (const bool toUltra : {true, false})
        {
            SCOPED_TRACE (std::to_string ((int) sampleRate) + (toUltra ? " on" : " off"));
            constexpr int blockSize = 512, changeBlock = 150, swapBlock = changeBlock + 7;
            ProcessorFixture f;
            f.set ("driveKnob", 0.5f);
            f.set ("ultraButton", toUltra ? 0.0f : 1.0f);
            ASSERT_TRUE (f.prepare (sampleRate, blockSize));
            const auto reference = referenceLatencies (2, blockSize);
            const auto before = pathLatency (sampleRate, !toUltra, reference);
            const auto after = pathLatency (sampleRate, toUltra, reference);
            ASSERT_NE (before, after);

            TestSignal signal{sampleRate};
            signal.noiseLevel = 0.0f;
            juce::AudioBuffer<float> buffer (2, blockSize);
            std::vector<float> out;
            for (int block = 0; block < changeBlock + 40; ++block)
            {
                if (block == changeBlock)
                    f.set ("ultraButton", toUltra ? 1.0f : 0.0f);
                signal.fill (buffer);
                f.process (buffer);
                f.processor->reportLatency(); // what the message thread's timer does
                EXPECT_EQ (f.processor->getLatencySamples(), block >= swapBlock ? after : before) << "block " << block;
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            }

            auto largestStep = [&] (int fromBlock, int toBlock)
            {
                double largest = 0.0;
                for (auto t = (size_t) (fromBlock * blockSize); t < (size_t) (toBlock * blockSize); ++t)
                    largest = std::max (largest, (double) std::abs (out[t] - out[t - 1]));
                return largest;
            };
            const auto ownStep = std::max (largestStep (changeBlock - 20, changeBlock), largestStep (changeBlock + 20, changeBlock + 40));
            ASSERT_GT (ownStep, 0.005);
            // From the last full-level blocks through the fade-out, the silence and the fade-in.
            EXPECT_LE (largestStep (changeBlock, changeBlock + 15), ownStep);
        }
}

// "Ultra Mode" left at NaN by a host reads as off in every block; a preparation after that must
// choose the same path (the normal one) and report its latency, and sound like a chain whose
// switch is simply off.
TEST (UltraToggle, ANonFiniteValueIsOffAtPreparationToo)
{
    for (const double sampleRate : {48000.0, 64000.0})
    {
        SCOPED_TRACE ((int) sampleRate);
        constexpr int blockSize = 512;
        ProcessorFixture tested, reference;
        for (auto* f : {&tested, &reference})
        {
            f->set ("driveKnob", 0.6f);
            f->set ("ultraButton", 1.0f);
            ASSERT_TRUE (f->prepare (sampleRate, blockSize));
        }
        tested.parameter ("ultraButton").setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        ASSERT_TRUE (std::isnan (tested.get ("ultraButton")));
        reference.set ("ultraButton", 0.0f);
        for (auto* f : {&tested, &reference})
            ASSERT_TRUE (f->prepare (sampleRate, blockSize)); // a device change, an offline bounce

        EXPECT_EQ (tested.processor->getLatencySamples(), pathLatency (sampleRate, false, referenceLatencies (2, blockSize)));
        EXPECT_EQ (tested.processor->getLatencySamples(), reference.processor->getLatencySamples());

        TestSignal signal{sampleRate};
        juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
        for (int block = 0; block < 40; ++block)
        {
            signal.fill (a);
            b.makeCopyOf (a);
            tested.process (a);
            reference.process (b);
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < blockSize; ++n)
                    ASSERT_EQ (a.getSample (ch, n), b.getSample (ch, n)) << "block " << block << ", channel " << ch << ", sample " << n;
        }
    }
}

// Bypassed, by "Power Switch" or by the host, the output is the input delayed by the reported
// latency, bit for bit; at the switch into the bypass nothing shifts, and the latency stays.
using BypassCase = std::tuple<double, bool, bool>; // rate, ultra, host bypass (else power off)

class Bypass : public ::testing::TestWithParam<BypassCase>
{
};

TEST_P (Bypass, KeepsTheReportedLatency)
{
    const auto [sampleRate, ultra, hostBypass] = GetParam();
    constexpr int blockSize = 256;
    ProcessorFixture f;
    f.set ("drymixKnob", 0.0f); // the processed output is then the delayed input too
    f.set ("ultraButton", ultra ? 1.0f : 0.0f);
    ASSERT_TRUE (f.prepare (sampleRate, blockSize));
    const auto latency = f.processor->getLatencySamples();
    EXPECT_EQ (latency, pathLatency (sampleRate, ultra, referenceLatencies (2, blockSize)));

    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.0f, 1.0e-40f, 3.0e38f};
    const auto warmUp = (int) std::ceil (0.3 * sampleRate / blockSize);
    auto bypassedAt = [&] (int block)
    { return (block >= warmUp && block < warmUp + 6) || (block >= warmUp + 20 && block < warmUp + 23); };

    std::vector<float> in[2], out[2];
    std::vector<bool> bypassed;
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
    for (int block = 0; block < warmUp + 30; ++block)
    {
        const auto off = bypassedAt (block);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < blockSize; ++n)
            {
                // Values no processed block may see are fed only to bypassed ones.
                const auto x = off && n % 31 == 0 ? specials[(size_t) (n / 31 + ch) % 5] : sample (rng);
                buffer.setSample (ch, n, x);
                in[ch].push_back (x);
            }

        if (hostBypass)
        {
            if (off)
                f.processor->processBlockBypassed (buffer, f.midi);
            else
                f.process (buffer);
        }
        else
        {
            f.set ("powerButton", off ? 0.0f : 1.0f);
            f.process (buffer);
        }
        for (int ch = 0; ch < 2; ++ch)
            out[ch].insert (out[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
        bypassed.push_back (off);
        f.processor->reportLatency();
        ASSERT_EQ (f.processor->getLatencySamples(), latency) << "block " << block;
    }

    for (int ch = 0; ch < 2; ++ch)
        for (auto t = (size_t) (warmUp * blockSize); t < out[ch].size(); ++t)
        {
            const auto block = t / blockSize;
            const auto& expected = in[ch][t - (size_t) latency];
            if (bypassed[block])
            {
                ASSERT_EQ (std::memcmp (&out[ch][t], &expected, sizeof (float)), 0) << "bypassed, channel " << ch << ", sample " << t;
            }
            else
            {
                // Back from the bypass the chain carries on from where it stopped: the first
                // `latency` samples are what its delays held then.
                const auto resumed = block > 0 && bypassed[block - 1] && t % blockSize < (size_t) latency;
                if (!resumed)
                    ASSERT_NEAR (out[ch][t], expected, 1.0e-6) << "processed, channel " << ch << ", sample " << t;
            }
        }
}

INSTANTIATE_TEST_SUITE_P (RatesPathsAndKinds, Bypass,
    ::testing::Combine (::testing::Values (32000.0, 44100.0, 48000.0, 96000.0), ::testing::Bool(), ::testing::Bool()),
    [] (const ::testing::TestParamInfo<BypassCase>& info)
    {
        return std::to_string ((int) std::get<0> (info.param)) + (std::get<1> (info.param) ? "Ultra" : "Normal") + (std::get<2> (info.param) ? "HostBypass" : "PowerOff");
    });

} // namespace
