// Time alignment as a host sees it: the hosted VST3 and LV2 bundles report the latency the
// renderer prints on every path, also after an "Ultra Mode" toggle while audio runs; their
// bypass ("Power Switch" off, or the host's own) is the input delayed by that latency, bit for
// bit; and tavo-render's --compensate-latency removes exactly that latency.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

using namespace tavo::hosts;

namespace
{
constexpr int blockSize = 512;

// The latency tavo-render prints for these settings (-1 when it printed none).
int renderedLatency (double sampleRate, bool ultra, const juce::String& folderName)
{
    const auto folder = scratchFolder (folderName);
    const auto input = folder.getChildFile ("in.wav");
    EXPECT_TRUE (writeFloatWav (input, makeTestSignal (2, sampleRate, 0.05), sampleRate));

    juce::String log;
    const auto exitCode = runRenderer ({input.getFullPathName(), folder.getChildFile ("out.wav").getFullPathName(),
                                           "--set", juce::String ("ultraButton=") + (ultra ? "1" : "0")},
        log);
    EXPECT_EQ (exitCode, 0) << log;
    const auto line = log.fromFirstOccurrenceOf ("latency:", false, false).trimStart();
    return line.containsAnyOf ("0123456789") ? line.getIntValue() : -1;
}

struct NoiseSource
{
    juce::Random random{17};

    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int n = 0; n < buffer.getNumSamples(); ++n)
                buffer.setSample (ch, n, 0.6f * random.nextFloat() - 0.3f);
    }
};

// Keeps audio running (noise blocks, the message loop pumped between them) until the host
// shows this latency, for at most about two seconds; returns what it shows then.
int runUntilLatency (juce::AudioPluginInstance& plugin, NoiseSource& noise, int expected)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < 200 && plugin.getLatencySamples() != expected; ++i)
    {
        noise.fill (buffer);
        plugin.processBlock (buffer, midi);
        pumpMessages (10);
    }
    return plugin.getLatencySamples();
}

class HostLatency : public testing::TestWithParam<Format>
{
};

TEST_P (HostLatency, IsTheRenderersOnEveryPathAlsoAfterAnUltraToggle)
{
    const auto format = GetParam();
    for (const auto sampleRate : {32000.0, 44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE (sampleRate);
        const auto name = toString (format) + "-" + std::to_string ((int) sampleRate);
        const auto normal = renderedLatency (sampleRate, false, "latency-normal-" + name);
        const auto ultra = renderedLatency (sampleRate, true, "latency-ultra-" + name);
        ASSERT_GE (normal, 0);
        ASSERT_GE (ultra, 0);

        auto plugin = loadPlugin (format, sampleRate, blockSize);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (sampleRate, blockSize);
        NoiseSource noise;
        EXPECT_EQ (runUntilLatency (*plugin, noise, normal), normal);

        setParameter (*plugin, "ultraButton", 1.0f);
        EXPECT_EQ (runUntilLatency (*plugin, noise, ultra), ultra) << "after switching Ultra Mode on";
        setParameter (*plugin, "ultraButton", 0.0f);
        EXPECT_EQ (runUntilLatency (*plugin, noise, normal), normal) << "after switching it off again";
        plugin->releaseResources();

        std::cout << toString (format) << " at " << sampleRate << " Hz: latency " << normal << ", with Ultra Mode " << ultra << "\n";
        RecordProperty ("latency_" + std::to_string ((int) sampleRate), std::to_string (normal) + "/" + std::to_string (ultra));
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostLatency, testing::Values (Format::vst3, Format::lv2),
    [] (const testing::TestParamInfo<Format>& info)
    { return toString (info.param); });

// Power off and the host's bypass, through the hosted bundle: once the switch has reached the
// plug-in (the block it is sent with may still be processed), every bypassed block is the
// input of `latency` samples earlier, bit for bit, and the reported latency stays.
using BypassCase = std::tuple<Format, bool, double, bool>; // format, host bypass (else power off), rate, ultra

class HostBypass : public testing::TestWithParam<BypassCase>
{
};

TEST_P (HostBypass, IsTheInputDelayedByTheLatencyBitForBit)
{
    const auto [format, hostBypass, sampleRate, ultra] = GetParam();
    auto plugin = loadPlugin (format, sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, blockSize);
    if (hostBypass)
    {
        ASSERT_NE (plugin->getBypassParameter(), nullptr);
    }

    NoiseSource noise;
    setParameter (*plugin, "ultraButton", ultra ? 1.0f : 0.0f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < 30; ++i) // past the switch sequence of the ultra setting
    {
        noise.fill (buffer);
        plugin->processBlock (buffer, midi);
        pumpMessages (5);
    }
    // The host hears of the new latency at the plug-in's next look, which a loaded machine
    // may hold up.
    const auto latency = renderedLatency (sampleRate, ultra, juce::String ("bypass-") + toString (format) + (hostBypass ? "-host-" : "-power-") + juce::String ((int) sampleRate) + (ultra ? "-ultra" : ""));
    ASSERT_EQ (runUntilLatency (*plugin, noise, latency), latency);

    std::vector<float> in[2];
    int checkedBlocks = 0;
    constexpr int processedBefore = 4, bypassedBlocks = 10, settling = 2;
    for (int block = 0; block < processedBefore + bypassedBlocks; ++block)
    {
        const auto bypassed = block >= processedBefore;
        if (block == processedBefore)
        {
            if (hostBypass)
                plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
            else
                setParameter (*plugin, "powerButton", 0.0f);
        }

        noise.fill (buffer);
        for (int ch = 0; ch < 2; ++ch)
            in[ch].insert (in[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
        if (bypassed && hostBypass)
            plugin->processBlockBypassed (buffer, midi);
        else
            plugin->processBlock (buffer, midi);
        pumpMessages (5);

        if (!bypassed || block < processedBefore + settling)
            continue;
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* expected = in[ch].data() + (size_t) (block * blockSize - latency);
            ASSERT_EQ (std::memcmp (buffer.getReadPointer (ch), expected, sizeof (float) * blockSize), 0)
                << "block " << block << ", channel " << ch << " is not the input delayed by " << latency << " samples";
        }
        ++checkedBlocks;
        EXPECT_EQ (plugin->getLatencySamples(), latency);
    }
    EXPECT_EQ (checkedBlocks, bypassedBlocks - settling);

    // Back on: the latency is still the same.
    if (hostBypass)
        plugin->getBypassParameter()->setValueNotifyingHost (0.0f);
    else
        setParameter (*plugin, "powerButton", 1.0f);
    for (int i = 0; i < 4; ++i)
    {
        noise.fill (buffer);
        plugin->processBlock (buffer, midi);
        pumpMessages (5);
    }
    EXPECT_EQ (plugin->getLatencySamples(), latency);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (FormatsKindsAndPaths, HostBypass,
    testing::Combine (testing::Values (Format::vst3, Format::lv2), testing::Bool(),
        testing::Values (44100.0, 96000.0), testing::Bool()),
    [] (const testing::TestParamInfo<BypassCase>& info)
    {
        return toString (std::get<0> (info.param)) + (std::get<1> (info.param) ? "_HostBypass_" : "_PowerOff_") + std::to_string ((int) std::get<2> (info.param)) + (std::get<3> (info.param) ? "Ultra" : "Normal");
    });

// --compensate-latency drops exactly the true latency: with the dry share alone (a pure delay)
// the compensated output lines up with the input sample for sample, once the gains have ramped
// in from the start.
TEST (RendererLatency, CompensationRemovesTheTrueLatency)
{
    for (const auto& [sampleRate, ultra] : {std::pair{44100.0, true}, std::pair{32000.0, true}, std::pair{48000.0, false}})
    {
        SCOPED_TRACE (std::to_string ((int) sampleRate) + (ultra ? " ultra" : ""));
        const auto folder = scratchFolder ("compensate-" + juce::String ((int) sampleRate));
        const auto inputFile = folder.getChildFile ("in.wav"), outputFile = folder.getChildFile ("out.wav");
        const auto input = makeTestSignal (2, sampleRate, 1.0, 3);
        ASSERT_TRUE (writeFloatWav (inputFile, input, sampleRate));

        juce::String log;
        ASSERT_EQ (runRenderer ({inputFile.getFullPathName(), outputFile.getFullPathName(), "--compensate-latency",
                                    "--set", "drymixKnob=0", "--set", juce::String ("ultraButton=") + (ultra ? "1" : "0")},
                       log),
            0)
            << log;
        const auto latency = log.fromFirstOccurrenceOf ("latency:", false, false).trimStart().getIntValue();
        EXPECT_GT (latency, 0);

        juce::AudioBuffer<float> output;
        double rate = 0.0;
        ASSERT_TRUE (readWav (outputFile, output, rate));
        ASSERT_EQ (output.getNumSamples(), input.getNumSamples());

        const auto first = (int) (0.2 * sampleRate);
        juce::AudioBuffer<float> a (2, input.getNumSamples() - first), b (2, input.getNumSamples() - first);
        for (int ch = 0; ch < 2; ++ch)
        {
            a.copyFrom (ch, 0, input, ch, first, a.getNumSamples());
            b.copyFrom (ch, 0, output, ch, first, b.getNumSamples());
        }
        EXPECT_LT (maxAbsDifference (a, b), 1.0e-6) << "compensated by " << latency << " samples";
        EXPECT_GT (rms (b, 0, b.getNumSamples()), 0.01);
    }
}
} // namespace
