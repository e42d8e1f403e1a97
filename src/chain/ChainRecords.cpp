#include "ChainRecords.h"

#include <algorithm>
#include <cmath>

namespace tavo
{
void OnePoleFilter::prepare (double sampleRate, int numChannels)
{
    inverseSampleRate = (float) (1.0 / sampleRate);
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
    coefficient = std::tan (inverseSampleRate * (cutoff * 3.14159265358979323846f));
    normaliser = 1.0f / (1.0f + coefficient);
}

void RmsWindow::prepare (double newSampleRate)
{
    sampleRate = (float) newSampleRate;
    length = std::max (1, (int) (windowMs / 1000.0f * sampleRate));
    samples.assign ((size_t) length, 0.0f);
    sum = 0.0f;
    writeIndex = 0;
}

void RmsWindow::write (const float* data, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        push (data[i]);
}

void RmsWindow::writeBoth (RmsWindow& a, const float* dataA, RmsWindow& b, const float* dataB, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        a.push (dataA[i]);
        b.push (dataB[i]);
    }
}

void RmsWindow::renewSum() noexcept
{
    writeIndex = 0;
    // A float running sum keeps the rounding of every sample that ever passed, and after a very
    // loud passage that residue outweighs the quiet signal after it (even below zero). Once per
    // pass over the window the sum is taken afresh.
    double exact = 0.0;
    for (auto v : samples)
        exact += (double) v * (double) v;
    sum = (float) exact;
}

float RmsWindow::rms() const noexcept
{
    return std::sqrt (sum / (float) length);
}

void MeterRing::prepare (double sampleRate, int blockSize)
{
    const auto blocks = (300.0f * (float) sampleRate) / ((float) blockSize * 1000.0f);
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

    return 6.0f * std::sqrt (total / (float) squares.size());
}

} // namespace tavo
