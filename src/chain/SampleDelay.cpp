/*
 * Keeps one ring per channel, laid end to end in a single vector, with one write position shared
 * by them all. prepare() sizes the rings, and until then write() and process() do nothing.
 */
#include "SampleDelay.h"

#include <algorithm>

namespace tavo
{
void SampleDelay::prepare (int channels, int maximumDelay)
{
    numChannels = std::max (channels, 0);
    capacity = 1;
    // A longest delay of 511 gives 512, but 512 gives 1024: the slot being written needs room
    // besides the delayed ones.
    while (capacity <= std::max (maximumDelay, 0))
        capacity *= 2;
    ring.assign ((size_t) numChannels * (size_t) capacity, 0.0f);
    writeIndex = 0;
}

void SampleDelay::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
}

void SampleDelay::write (const float* const* data, int channels, int numSamples) noexcept
{
    if (capacity == 0)
        return;

    const auto mask = capacity - 1;
    for (int ch = 0; ch < std::min (channels, numChannels); ++ch)
    {
        auto* line = ring.data() + (size_t) ch * (size_t) capacity;
        for (int n = 0; n < numSamples; ++n)
            line[(writeIndex + n) & mask] = data[ch][n];
    }
    writeIndex = (writeIndex + numSamples) & mask;
}

void SampleDelay::process (float* const* data, int channels, int numSamples, int delay) noexcept
{
    if (capacity == 0)
        return;

    const auto mask = capacity - 1;
    for (int ch = 0; ch < std::min (channels, numChannels); ++ch)
    {
        auto* line = ring.data() + (size_t) ch * (size_t) capacity;
        auto* x = data[ch];
        // Written before it is read, so a delay of 0 hands back the sample itself.
        for (int n = 0; n < numSamples; ++n)
        {
            const auto index = (writeIndex + n) & mask;
            line[index] = x[n];
            // The mask also wraps a negative difference: with capacity 8, index 2 and delay 5, -3
            // & 7 is 5.
            x[n] = line[(index - delay) & mask];
        }
    }
    writeIndex = (writeIndex + numSamples) & mask;
}

} // namespace tavo
