#pragma once

// Model files for the user-voicing tests, written into a folder of the test's own (a fresh
// name per fixture, so test programs that ctest runs side by side never share one) that is
// removed with the fixture.

#include "neural/ModelBank.h"
#include "support/ModelText.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

namespace tavo::testing
{
struct VoicingFiles
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavo-voicings-" + juce::Uuid().toString(), "");

    VoicingFiles() { folder.createDirectory(); }
    ~VoicingFiles() { folder.deleteRecursively(); }

    juce::File write (const juce::String& name, const std::string& text) const
    {
        auto file = folder.getChildFile (name);
        file.replaceWithData (text.data(), text.size());
        return file;
    }

    // The embedded model file of a slot, under its own name.
    juce::File embedded (int slot) const
    {
        const auto model = tavo::getEmbeddedModelFile (slot);
        return write (model.name, std::string (model.data, model.size));
    }

    // A network of random weights; a capture when `sampleRate` is above 0.
    juce::File random (const juce::String& name, std::uint32_t seed, double sampleRate, int inputs = 1) const
    {
        auto model = makeRandomModelJson (inputs, seed);
        if (sampleRate > 0.0)
            model["model_data"]["sample_rate"] = sampleRate;
        return write (name, model.dump());
    }

    // A network whose weights are all zero: with the input added back it passes audio as it is.
    juce::File identity (const juce::String& name, double sampleRate) const
    {
        auto model = makeModelJson (1, [] (int, int, int)
            { return 0.0f; });
        if (sampleRate > 0.0)
            model["model_data"]["sample_rate"] = sampleRate;
        return write (name, model.dump());
    }
};

inline void loadVoicing (ProcessorFixture& f, const juce::File& file, int slot)
{
    const auto outcome = f.processor->loadUserVoicing (file, slot);
    ASSERT_TRUE (outcome.loaded) << outcome.message;
}
} // namespace tavo::testing
