// What a strict validator does to a plug-in, done through the framework's hosts: many rates
// and block sizes on one instance, automation between small blocks, state restores and
// parameter changes from other threads while audio runs, blocks larger than prepared, and
// the allocations of the audio thread.

#include "AllocationCounter.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

using namespace tavo::hosts;

namespace
{
class HostedTavoUnderStress : public testing::TestWithParam<Format>
{
};

std::string formatName (const testing::TestParamInfo<Format>& info)
{
    return toString (info.param);
}

float peak (const juce::AudioBuffer<float>& buffer)
{
    float p = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        p = std::max (p, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
    return p;
}

TEST_P (HostedTavoUnderStress, ProcessesEveryRateAndBlockSizeOnOneInstance)
{
    auto plugin = loadPlugin (GetParam(), 44100.0, 512);
    ASSERT_NE (plugin, nullptr);
    double energy = 0.0;
    float loudest = 0.0f;

    for (const auto sampleRate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0})
        for (const auto blockSize : {1, 7, 64, 512, 4096})
        {
            SCOPED_TRACE (testing::Message() << sampleRate << " Hz, block " << blockSize);
            const auto seconds = std::max (0.1, 20.0 * blockSize / sampleRate);
            const auto input = makeTestSignal (2, sampleRate, seconds, (juce::uint32) blockSize);
            const auto output = processInBlocks (*plugin, input, sampleRate, blockSize);
            ASSERT_TRUE (allFinite (output));
            energy += rms (output, 0, output.getNumSamples());
            loudest = std::max (loudest, peak (output));
        }

    EXPECT_GT (energy, 0.1);
    // Not a pass mark: the auto-gain estimate carries over between preparations (LV2 makes a
    // new instance for each; VST3 keeps one) and adapts per block, so the tiny blocks early in
    // the run teach it a large gain.
    std::cout << toString (GetParam()) << ": loudest output peak over all rates and block sizes " << loudest << "\n";
}

TEST_P (HostedTavoUnderStress, FollowsAutomationBetweenSmallBlocks)
{
    constexpr double sampleRate = 48000.0;
    auto plugin = loadPlugin (GetParam(), sampleRate, 512);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, 512);

    // A host splitting its blocks at automation points: 1 to 64 samples, parameters moved
    // before each piece.
    const auto input = makeTestSignal (2, sampleRate, 1.5, 3);
    juce::Random random (11);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples();)
    {
        const auto n = juce::jmin (1 + random.nextInt (64), input.getNumSamples() - start);
        for (int k = random.nextInt (3); k >= 0; --k)
            setRandomParameter (*plugin, random);

        block.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);
        plugin->processBlock (block, midi);
        ASSERT_TRUE (allFinite (block)) << "at sample " << start;
        start += n;
    }

    // The power switch, automated between two small blocks, bypasses from the next block on:
    // the output is the input delayed by the reported latency, bit for bit. The stream fed
    // so far is the whole input; the message loop runs first, so a latency change of the last
    // pieces has reached the host.
    pumpMessages (50);
    setParameter (*plugin, "powerButton", 0.0f);
    juce::AudioBuffer<float> bypassed[3];
    for (int i = 0; i < 3; ++i)
    {
        block.setSize (2, 37, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, 1000 * i, 37);
        plugin->processBlock (block, midi);
        bypassed[i].makeCopyOf (block);
    }
    auto fed = [&] (int ch, int t)
    { return t < input.getNumSamples() ? input.getSample (ch, t) : input.getSample (ch, 1000 * ((t - input.getNumSamples()) / 37) + (t - input.getNumSamples()) % 37); };
    const auto delayedBy = [&] (int latency)
    {
        for (int i = 0; i < 3; ++i)
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < 37; ++s)
                    if (bypassed[i].getSample (ch, s) != fed (ch, input.getNumSamples() + 37 * i + s - latency))
                        return false;
        return true;
    };
    // The host hears of a latency change through the message loop, which a loaded machine
    // may hold up: up to two seconds.
    pumpMessages (20);
    auto latency = plugin->getLatencySamples();
    for (int i = 0; i < 40 && !delayedBy (latency); ++i)
    {
        pumpMessages (50);
        latency = plugin->getLatencySamples();
    }
    for (int i = 0; i < 3; ++i)
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 37; ++s)
                ASSERT_EQ (bypassed[i].getSample (ch, s), fed (ch, input.getNumSamples() + 37 * i + s - latency)) << "block " << i << ", channel " << ch << ", latency " << latency;
    plugin->releaseResources();
}

TEST_P (HostedTavoUnderStress, RestoresStateWhileAudioRuns)
{
    constexpr double sampleRate = 48000.0;
    auto plugin = loadPlugin (GetParam(), sampleRate, 256);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, 256);

    // Two saved states, far apart.
    juce::MemoryBlock states[2];
    const std::pair<const char*, float> settings[2][4] = {
        {{"driveKnob", 1.4f}, {"OVDButton", 1.0f}, {"lpKnob", 9000.0f}, {"drymixKnob", 20.0f}},
        {{"driveKnob", 0.05f}, {"OVDButton", 0.0f}, {"lpKnob", 19000.0f}, {"drymixKnob", 95.0f}},
    };
    for (int i = 0; i < 2; ++i)
    {
        for (const auto& [id, value] : settings[i])
            setParameter (*plugin, id, value);
        processSilence (*plugin, 256);
        pumpMessages (20);
        plugin->getStateInformation (states[i]);
    }

    const auto input = makeTestSignal (2, sampleRate, 1.0, 5);
    {
        AudioThread audio (*plugin, input, 256);
        for (int i = 0; i < 41; ++i)
        {
            plugin->setStateInformation (states[i % 2].getData(), (int) states[i % 2].getSize());
            pumpMessages (3);
        }
        while (audio.blocks < 50)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        audio.stop();
        EXPECT_TRUE (audio.allOutputFinite);
        std::cout << toString (GetParam()) << ": " << audio.blocks << " blocks processed during 41 state restores\n";
    }

    // The last restore (state 0) is what the plug-in holds.
    processSilence (*plugin, 256);
    pumpMessages (20);
    for (const auto& [id, value] : settings[0])
        EXPECT_NEAR (getParameter (*plugin, id), value, 1.0e-3f * (expectedParameter (id).maximum - expectedParameter (id).minimum)) << id;
    plugin->releaseResources();
}

TEST_P (HostedTavoUnderStress, TakesParameterChangesFromAnotherThreadWhileAudioRuns)
{
    constexpr double sampleRate = 44100.0;
    auto plugin = loadPlugin (GetParam(), sampleRate, 128);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, 128);

    const auto input = makeTestSignal (2, sampleRate, 1.0, 9);
    AudioThread audio (*plugin, input, 128);

    std::atomic<bool> done{false};
    std::thread automation ([&]
        {
        juce::Random random (21);
        for (int i = 0; i < 3000; ++i)
            setRandomParameter (*plugin, random);
        done = true; });

    while (!done || audio.blocks < 100)
        pumpMessages (2);
    automation.join();
    audio.stop();
    EXPECT_TRUE (audio.allOutputFinite);
    plugin->releaseResources();
}

TEST_P (HostedTavoUnderStress, RunsBlocksLargerThanPreparedAsBlocksOfThePreparedSize)
{
    // The processor runs an oversized block in pieces of the prepared size, each a block of
    // its own: the same as a host sending the small blocks itself.
    if (GetParam() == Format::vst3)
        GTEST_SKIP() << "VST3 forbids blocks above maxSamplesPerBlock, and JUCE 7.0.5's VST3 wrapper "
                        "overruns its scratch buffer (a crash inside the wrapper, before the processor runs)";

    constexpr double sampleRate = 48000.0;
    const auto input = makeTestSignal (2, sampleRate, 1.0, 13);

    auto small = loadPlugin (GetParam(), sampleRate, 64);
    ASSERT_NE (small, nullptr);
    const auto reference = processInBlocks (*small, input, sampleRate, 64);

    auto large = loadPlugin (GetParam(), sampleRate, 64);
    ASSERT_NE (large, nullptr);
    large->prepareToPlay (sampleRate, 64);
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += 4096)
    {
        const auto n = juce::jmin (4096, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, n);
        large->processBlock (block, midi);
    }
    large->releaseResources();

    ASSERT_TRUE (allFinite (output));
    EXPECT_EQ (maxAbsDifference (output, reference), 0.0);
}

TEST_P (HostedTavoUnderStress, AllocatesNothingWhileProcessing)
{
    ASSERT_TRUE (allocationCountingWorks());

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    auto plugin = loadPlugin (GetParam(), sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, blockSize);

    const auto input = makeTestSignal (2, sampleRate, 1.0, 17);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (3);

    auto processAt = [&] (int index)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, (index * blockSize) % (input.getNumSamples() - blockSize), blockSize);
        plugin->processBlock (block, midi);
    };

    // Warm up: first-block work of the hosts (latency report, parameter exchange).
    for (int i = 0; i < 20; ++i)
        processAt (i);

    constexpr int calls = 300;
    long allocations = 0;
    for (int i = 0; i < calls; ++i)
    {
        if (i % 10 == 0)
            setRandomParameter (*plugin, random); // automation, outside the counted call
        AllocationScope scope;
        processAt (i);
        allocations += scope.getCount();
    }

    // Hosts start new audio threads (a device change, an offline bounce): the first block on a
    // fresh thread, with a parameter change to deliver, allocates nothing either. (A
    // thread_local of the plug-in's library would be allocated right there, at its first use.)
    long onFreshThreads = 0;
    for (int round = 0; round < 3; ++round)
    {
        setParameter (*plugin, "driveKnob", 0.2f + 0.3f * (float) round);
        std::thread audio ([&]
            {
                AllocationScope scope;
                processAt (round);
                onFreshThreads += scope.getCount(); });
        audio.join();
    }
    plugin->releaseResources();
    EXPECT_EQ (onFreshThreads, 0) << "allocations in the first blocks of three new audio threads";

    const auto perCall = (double) allocations / calls;
    std::cout << toString (GetParam()) << ": " << perCall << " allocations per process call (host and plug-in)\n";
    RecordProperty ("allocations_per_call", std::to_string (perCall));

    // Both paths, host side included, allocate nothing. (The VST3 wrapper of JUCE 7.0.5 copied
    // its channel mapping on every call; the build carries the fix, cmake/JucePatches.cmake.)
    EXPECT_EQ (allocations, 0);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedTavoUnderStress, testing::Values (Format::vst3, Format::lv2), formatName);
} // namespace
