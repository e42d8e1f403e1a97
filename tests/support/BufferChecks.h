#pragma once

// Checks on processed audio shared by the suites.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstring>

namespace tavo::testing
{
inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
            if (!std::isfinite (buffer.getSample (ch, n)))
                return false;
    return true;
}

// Same shape and the same bits in every sample (so NaN patterns and -0 count too).
inline bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace tavo::testing
