#pragma once

// One processor shared by every input of a fuzzer run, inside a JUCE GUI environment, with HOME
// and the XDG folders in a temporary directory (the constructor writes the default preset).
// Every input starts from the same state and a fresh preparation, so a finding replays alone.
// The fuzzers keep their instance until the process ends (libFuzzer exits without running
// destructors); the temporary folder goes at exit.

#include "core/PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace tavo::fuzzing
{
class FuzzProcessor
{
public:
    FuzzProcessor()
    {
        char home[] = "/tmp/tavo-fuzz-XXXXXX";
        if (mkdtemp (home) == nullptr)
            std::abort();
        homeFolder = home;
        temporaryHome() = homeFolder;
        std::atexit ([]
            { juce::File (temporaryHome()).deleteRecursively(); });
        setenv ("HOME", home, 1);
        for (const auto* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            setenv (variable, (homeFolder + "/.config").c_str(), 1);

        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        processor = std::make_unique<RuzirirarAudioProcessor>();
        processor->getStateInformation (initialState);
        buffer.setSize (2, blockSize);
    }

    ~FuzzProcessor()
    {
        processor.reset();
        juce.reset();
        juce::File (homeFolder).deleteRecursively();
    }

    // Back to the state after construction, freshly prepared.
    void restart()
    {
        processor->setStateInformation (initialState.getData(), (int) initialState.getSize());
        processor->prepareToPlay (sampleRate, blockSize);
    }

    // One block of a sine through the chain; aborts (a finding) on any non-finite output.
    void processOneBlock()
    {
        for (int n = 0; n < blockSize; ++n)
        {
            const auto x = 0.5f * (float) std::sin (0.06 * n);
            buffer.setSample (0, n, x);
            buffer.setSample (1, n, -x);
        }
        processor->processBlock (buffer, midi);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int n = 0; n < blockSize; ++n)
                if (!std::isfinite (buffer.getSample (ch, n)))
                {
                    std::fprintf (stderr, "non-finite output at channel %d, sample %d\n", ch, n);
                    std::abort();
                }
    }

    static std::string& temporaryHome()
    {
        static std::string folder;
        return folder;
    }

    std::string homeFolder;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    std::unique_ptr<RuzirirarAudioProcessor> processor;

private:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 64;
    juce::MemoryBlock initialState;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace tavo::fuzzing
