#pragma once

#include <vector>

namespace tavo
{
/**
    A delay by a whole number of samples that moves samples without arithmetic, so what comes
    out is what went in, bit for bit (NaN, infinities and -0 included). It records every block
    it is given, so a new delay, or a switch from write() to process(), carries on from the
    real history at once.
    prepare() allocates; everything else is real-time safe.
*/
struct SampleDelay
{
    int numChannels = 0;
    int capacity = 0; // per channel, a power of two above the longest delay
    int writeIndex = 0;
    std::vector<float> ring;

    void prepare (int channels, int maximumDelay);
    void reset() noexcept;

    // Records the first `channels` channels of a block.
    void write (const float* const* data, int channels, int numSamples) noexcept;
    // Records a block and replaces it with the samples of `delay` samples ago (0 leaves the
    // block as it is); delay must be below capacity.
    void process (float* const* data, int channels, int numSamples, int delay) noexcept;
};

} // namespace tavo
