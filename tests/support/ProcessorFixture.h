#pragma once

// A processor on the heap, driven the way a host drives it: parameters set through the host
// side in their own units, a bus layout negotiated before preparation, blocks processed with an
// empty MIDI buffer. Needs the JUCE GUI environment of JuceEnvironment.cpp (linked into every
// test program) because parameters and the state tree use the message thread's machinery.
//
// Constructing the processor writes the default preset under $HOME (ctest's test home).

#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tavo::testing
{
struct ProcessorFixture
{
    // The processor holds both model banks by value (about 1 MB): never on the stack.
    std::unique_ptr<RuzirirarAudioProcessor> processor = std::make_unique<RuzirirarAudioProcessor>();
    juce::MidiBuffer midi; // stays empty, so process() allocates nothing of its own

    juce::RangedAudioParameter& parameter (const juce::String& id) const
    {
        auto* p = processor->treeState->getParameter (id);
        if (p == nullptr)
            throw std::invalid_argument ("no parameter " + id.toStdString());
        return *p;
    }

    // Sets a parameter as a host would, from a value in the parameter's own units (dB, Hz, 0/1).
    void set (const juce::String& id, float value) const
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    // The live value the chain reads, in the parameter's own units.
    float get (const juce::String& id) const
    {
        return processor->treeState->getRawParameterValue (id)->load();
    }

    // Negotiates mono (1) or stereo (2) in and out, then prepares. Returns false when the
    // processor refused the layout (nothing is prepared then).
    bool prepare (double sampleRate, int blockSize, int numChannels = 2) const
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        if (!processor->setBusesLayout (layout))
            return false;

        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        return true;
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        processor->processBlock (buffer, midi);
    }
};

// The two preset properties on the root of the state tree.
inline const juce::Identifier presetNameId{"Current_Selected_Preset"};
inline const juce::Identifier presetModifiedId{"Preset_Has_Been_Modified"};

// The state blob a host would store.
inline juce::MemoryBlock saveState (RuzirirarAudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

} // namespace tavo::testing
