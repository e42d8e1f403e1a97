// The processor driven from three threads at once, as a host does: the audio thread processes
// blocks, another thread automates all thirteen parameters, and the message thread (this one)
// restores states and saves presets. The output stays finite; under ThreadSanitizer this is
// the test that shows what the threads share.

#include "core/StateBlob.h"
#include "presets/ProcessorPresetManager.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
using tavo::testing::ProcessorFixture;
using tavo::testing::saveState;

TEST (Threads, AudioAutomationStateAndPresetsAtOnce)
{
    ProcessorFixture f;
    auto& processor = *f.processor;

    // A few states to restore, made before the threads start.
    std::vector<juce::MemoryBlock> states;
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (int s = 0; s < 4; ++s)
    {
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (unit (rng));
        f.set ("powerButton", 1.0f);
        states.push_back (saveState (processor));
    }
    ASSERT_TRUE (f.prepare (48000.0, 64));

    std::vector<juce::AudioProcessorParameter*> parameters;
    for (auto* parameter : processor.getParameters())
        parameters.push_back (parameter);
    ASSERT_EQ (parameters.size(), 13u);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, changes{0}, nonFinite{0};

    std::thread audio ([&]
        {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        long long position = 0;
        while (!stop.load())
        {
            for (int n = 0; n < 64; ++n, ++position)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, n, 0.4f * (float) std::sin (0.03 * (double) position + ch));
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < 64; ++n)
                    if (!std::isfinite (buffer.getSample (ch, n)))
                        nonFinite.fetch_add (1);
            blocks.fetch_add (1);
        } });

    std::thread automation ([&]
        {
        std::mt19937 random (9);
        std::uniform_real_distribution<float> value (0.0f, 1.0f);
        while (!stop.load())
        {
            for (auto* parameter : parameters)
                parameter->setValueNotifyingHost (value (random));
            changes.fetch_add (1);
            std::this_thread::yield();
        } });

    const auto presetFile = processor.presetManager->presetFolder.getChildFile ("Threaded.rcp");
    int saves = 0;
    for (int round = 0; round < 60 || blocks.load() < 300 || changes.load() < 100; ++round)
    {
        const auto& state = states[(size_t) round % states.size()];
        processor.setStateInformation (state.getData(), (int) state.getSize());
        processor.presetManager->savePresetInternal (nullptr, presetFile);
        ++saves;

        juce::MemoryBlock written;
        ASSERT_TRUE (presetFile.loadFileAsData (written));
        EXPECT_TRUE (tavo::isReadableStateBlob (written.getData(), written.getSize())) << "round " << round;
        if (round > 5000)
            break; // a starved audio thread is reported below, not waited for forever
    }

    stop.store (true);
    audio.join();
    automation.join();

    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_GE (blocks.load(), 300);
    EXPECT_GE (changes.load(), 100);
    EXPECT_GE (saves, 60);
    presetFile.deleteFile();
}

} // namespace
