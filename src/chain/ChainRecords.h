#pragma once

#include <cstddef>
#include <vector>

namespace tavo
{
/**
    A first-order section in the trapezoidal-integrator (topology-preserving) form, one state
    per channel. The same coefficients serve the high-pass and the low-pass; the block sets
    them from the knob once and runs one sample at a time.
    prepare() allocates; everything else is real-time safe.
*/
struct OnePoleFilter
{
    float inverseSampleRate = 0.0f;
    float coefficient = 0.0f; // g = tan (pi * cutoff / rate)
    float normaliser = 0.0f;  // 1 / (1 + g)
    std::vector<float> state;

    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;
    // Cutoffs at or above half the rate would turn tan() negative or infinite: they are held
    // just below it, so the filter stays stable at any rate.
    void setCutoff (float cutoffHz) noexcept;

    // One sample of each section with state s: the high-pass y = h (x - s), s <- 2 (x - y) - s;
    // the low-pass y = (g x + s) h, s <- 2 y - s.
    static float highPassStep (float x, float h, float& s) noexcept
    {
        const auto y = h * (x - s);
        s = 2.0f * (x - y) - s;
        return y;
    }

    static float lowPassStep (float x, float g, float h, float& s) noexcept
    {
        const auto y = (g * x + s) * h;
        s = 2.0f * y - s;
        return y;
    }

    float processHighPass (float x, int channel) noexcept { return highPassStep (x, normaliser, state[(size_t) channel]); }
    float processLowPass (float x, int channel) noexcept { return lowPassStep (x, coefficient, normaliser, state[(size_t) channel]); }

    // The high-pass `hp` and then the low-pass `lp` over one or two channels, sample by sample
    // with both channels in one loop (their recursions overlap in the CPU) and the states in
    // registers. Same results as the two calls above per sample and channel.
    static void processHighThenLow (OnePoleFilter& hp, OnePoleFilter& lp, float* const* channels, int numChannels, int numSamples) noexcept;
};

/**
    The last `length` samples of a signal and the running float sum of their squares; fed
    channel after channel, so with two channels it spans half its time of stereo audio. The
    sum is renewed from the samples each time the write index wraps, so rounding cannot pile up.
    prepare() allocates; write() is real-time safe.
*/
struct RmsWindow
{
    float sampleRate = 44100.0f;
    float windowMs = 300.0f;
    int length = 13230;
    std::vector<float> samples = std::vector<float> (13230, 0.0f);
    float sum = 0.0f;
    int writeIndex = 0;

    void prepare (double newSampleRate);
    void write (const float* data, int numSamples) noexcept;
    // a.write (dataA, n) and b.write (dataB, n) in one loop: each sum is a serial chain of
    // float additions, so two at once run in about the time of one. Same results.
    static void writeBoth (RmsWindow& a, const float* dataA, RmsWindow& b, const float* dataB, int numSamples) noexcept;
    float rms() const noexcept;

private:
    // The running state of one window while a block is written, kept in registers: as members,
    // sum and writeIndex would go through memory on every sample, since the float stores into
    // samples might alias them.
    struct Cursor
    {
        float* samples;
        int length, index;
        float sum;

        explicit Cursor (RmsWindow& w) noexcept
            : samples (w.samples.data())
            , length (w.length)
            , index (w.writeIndex)
            , sum (w.sum)
        {
        }

        void push (float x) noexcept
        {
            const auto old = samples[index];
            sum = sum - old * old;
            samples[index] = x;
            sum = x * x + sum;
            if (++index >= length) // the modulo, without a division per sample
            {
                index = 0;
                sum = exactSum (samples, length);
            }
        }

        void storeInto (RmsWindow& w) const noexcept
        {
            w.writeIndex = index;
            w.sum = sum;
        }
    };

    // A float running sum keeps the rounding of every sample that ever passed, and after a very
    // loud passage that residue outweighs the quiet signal after it (even below zero): once per
    // pass over the window the sum is taken afresh.
    static float exactSum (const float* samples, int length) noexcept;
};

/**
    A ring of squared block RMS values for one output meter (about 300 ms of blocks).
    prepare() allocates; push() is real-time safe.
*/
struct MeterRing
{
    unsigned int writeIndex = 0;
    std::vector<float> squares;

    void prepare (double sampleRate, int blockSize);
    // Stores r^2 and returns the meter value 6 * sqrt (mean of the ring), or 0 for an empty ring.
    float push (float blockRms) noexcept;
};

/**
    Block RMS of up to four channels exactly as juce::AudioBuffer::getRMSLevel computes it (each
    sample squared in float, the squares summed in double in order, sqrt (sum / n)), with the
    channels' sums in one loop so that their serial additions overlap. 0 for an empty block.
*/
void blockRmsLevels (const float* const* channels, int numChannels, int numSamples, float* levels) noexcept;

} // namespace tavo
