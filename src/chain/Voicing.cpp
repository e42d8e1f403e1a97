/*
 * Each design runs its frequency through one shared clamp before the framework's biquad formula,
 * and the two with a gain keep it positive.
 */
#include "Voicing.h"

#include <juce_dsp/juce_dsp.h>

namespace tavo
{
using Designs = juce::dsp::IIR::ArrayCoefficients<float>;

float limitBelowNyquist (float frequency, double sampleRate) noexcept
{
    const auto highest = (float) (0.49 * sampleRate);
    // At 32 kHz, 20000 Hz becomes 15680 Hz; NaN fails the comparison and yields the limit too.
    return frequency < highest ? frequency : highest;
}

std::array<float, 6> highPassDesign (double sampleRate, float frequency, float q) noexcept
{
    return Designs::makeHighPass (sampleRate, limitBelowNyquist (frequency, sampleRate), q);
}

std::array<float, 6> lowPassDesign (double sampleRate, float frequency, float q) noexcept
{
    return Designs::makeLowPass (sampleRate, limitBelowNyquist (frequency, sampleRate), q);
}

std::array<float, 6> peakDesign (double sampleRate, float frequency, float q, float gain) noexcept
{
    // The peak design divides by the gain's square root, so zero must not reach it.
    return Designs::makePeakFilter (sampleRate, limitBelowNyquist (frequency, sampleRate), q, std::max (gain, 1.0e-15f));
}

std::array<float, 6> highShelfDesign (double sampleRate, float frequency, float q, float gain) noexcept
{
    // The shelf takes the same root, which needs a non-negative gain.
    return Designs::makeHighShelf (sampleRate, limitBelowNyquist (frequency, sampleRate), q, std::max (gain, 1.0e-15f));
}

} // namespace tavo
