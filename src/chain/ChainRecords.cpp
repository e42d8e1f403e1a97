/*
 * Filters audio in place and measures its level, with state that carries over from one block to
 * the next. prepare() comes first on each record, as it sizes the storage and sets what the later
 * arithmetic divides by. The sample loops then work on local copies of the state and store them
 * back once the block is done.
 */
#include "ChainRecords.h"

#include <algorithm>
#include <cmath>

namespace tavo
{
void OnePoleFilter::prepare (double sampleRate, int numChannels)
{
    inverseSampleRate = (float) (1.0 / sampleRate);
    // Channels that already had a state keep it through a new prepare(); only added ones start at
    // zero. reset() is what clears them all.
    state.resize ((size_t) std::max (numChannels, 0), 0.0f);
}

void OnePoleFilter::reset() noexcept
{
    std::fill (state.begin(), state.end(), 0.0f);
}

void OnePoleFilter::setCutoff (float cutoffHz) noexcept
{
    // 0.49 of the rate: every knob position at 44.1 kHz and above is below it, so the limit
    // only acts at low rates.
    const auto highest = 0.49f / inverseSampleRate;
    const auto cutoff = std::min (cutoffHz, highest);
    // For example, 1000 Hz at 48 kHz gives tan (0.0654) = 0.0655 and a normaliser of about 0.938.
    coefficient = std::tan (inverseSampleRate * (cutoff * 3.14159265358979323846f));
    normaliser = 1.0f / (1.0f + coefficient);
}

void OnePoleFilter::processHighThenLow (OnePoleFilter& hp, OnePoleFilter& lp, float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto hpNormaliser = hp.normaliser;
    const auto lpCoefficient = lp.coefficient, lpNormaliser = lp.normaliser;

    auto step = [&] (float x, float& hpState, float& lpState) noexcept
    { return lowPassStep (highPassStep (x, hpNormaliser, hpState), lpCoefficient, lpNormaliser, lpState); };

    // Only the first two channels are filtered, and both filters need a state for each of them.
    // The high-pass step uses no coefficient, only the normaliser.
    if (numChannels >= 2)
    {
        auto hp0 = hp.state[0], lp0 = lp.state[0], hp1 = hp.state[1], lp1 = lp.state[1];
        auto* left = channels[0];
        auto* right = channels[1];
        for (int n = 0; n < numSamples; ++n)
        {
            left[n] = step (left[n], hp0, lp0);
            right[n] = step (right[n], hp1, lp1);
        }
        hp.state[0] = hp0;
        lp.state[0] = lp0;
        hp.state[1] = hp1;
        lp.state[1] = lp1;
    }
    else if (numChannels == 1)
    {
        auto hp0 = hp.state[0], lp0 = lp.state[0];
        auto* data = channels[0];
        for (int n = 0; n < numSamples; ++n)
            data[n] = step (data[n], hp0, lp0);
        hp.state[0] = hp0;
        lp.state[0] = lp0;
    }
}

void RmsWindow::prepare (double newSampleRate)
{
    sampleRate = (float) newSampleRate;
    // At 48 kHz, 300 ms makes 14400 samples. The minimum of one keeps rms() from dividing by zero.
    length = std::max (1, (int) (windowMs / 1000.0f * sampleRate));
    samples.assign ((size_t) length, 0.0f);
    sum = 0.0f;
    writeIndex = 0;
}

void RmsWindow::write (const float* data, int numSamples) noexcept
{
    Cursor cursor (*this);
    for (int i = 0; i < numSamples; ++i)
        cursor.push (data[i]);
    cursor.storeInto (*this);
}

void RmsWindow::writeBoth (RmsWindow& a, const float* dataA, RmsWindow& b, const float* dataB, int numSamples) noexcept
{
    Cursor first (a), second (b);
    for (int i = 0; i < numSamples; ++i)
    {
        first.push (dataA[i]);
        second.push (dataB[i]);
    }
    first.storeInto (a);
    second.storeInto (b);
}

float RmsWindow::exactSum (const float* samples, int length) noexcept
{
    double exact = 0.0;
    for (int i = 0; i < length; ++i)
        exact += (double) samples[i] * (double) samples[i];
    return (float) exact;
}

float RmsWindow::rms() const noexcept
{
    // Divides by the whole window even before it has filled, so the zeros from prepare() count as
    // silence and the reading climbs from 0.
    return std::sqrt (sum / (float) length);
}

void MeterRing::prepare (double sampleRate, int blockSize)
{
    const auto blocks = (300.0f * (float) sampleRate) / ((float) blockSize * 1000.0f);
    // 48 kHz with blocks of 512 gives 28.125, so 28 slots. A result below one, too large, infinite
    // or NaN fails the test and leaves the ring empty, which also keeps the cast within range.
    const auto size = blocks >= 1.0f && blocks < 1.0e7f ? (unsigned int) blocks : 0u;
    squares.assign (size, 0.0f);
    writeIndex = 0;
}

float MeterRing::push (float blockRms) noexcept
{
    if (squares.empty())
        return 0.0f;

    squares[writeIndex] = blockRms * blockRms;
    writeIndex = (writeIndex + 1) % (unsigned int) squares.size();

    float total = 0.0f;
    for (auto s : squares)
        total += s;

    // Slots not yet written count as zero, so the value climbs until the ring is full; a steady
    // block RMS of 0.1 then reads 0.6.
    return 6.0f * std::sqrt (total / (float) squares.size());
}

namespace
{
    template <int count>
    void sumSquares (const float* const* channels, int numSamples, float* levels) noexcept
    {
        double sums[count] = {};
        for (int i = 0; i < numSamples; ++i)
            for (int k = 0; k < count; ++k)
            {
                const auto sample = channels[k][i];
                sums[k] += sample * sample;
            }

        for (int k = 0; k < count; ++k)
            levels[k] = (float) std::sqrt (sums[k] / numSamples);
    }
} // namespace

void blockRmsLevels (const float* const* channels, int numChannels, int numSamples, float* levels) noexcept
{
    if (numSamples <= 0)
    {
        std::fill (levels, levels + numChannels, 0.0f);
        return;
    }

    // The channel count becomes a template argument, so the inner loop has a fixed length. Only
    // counts of one to four write levels here.
    switch (numChannels)
    {
        case 1:
            sumSquares<1> (channels, numSamples, levels);
            break;
        case 2:
            sumSquares<2> (channels, numSamples, levels);
            break;
        case 3:
            sumSquares<3> (channels, numSamples, levels);
            break;
        case 4:
            sumSquares<4> (channels, numSamples, levels);
            break;
        default:
            break;
    }
}

} // namespace tavo
