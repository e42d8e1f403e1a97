#pragma once

// Signals, measurements and references shared by the chain tests. The processor itself comes
// from support/ProcessorFixture.h.

#include "support/BufferChecks.h"
#include "support/ProcessorFixture.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace tavo::testing::chain
{
constexpr double pi = 3.14159265358979323846;

inline double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}
inline double fromDb (double db)
{
    return std::pow (10.0, db / 20.0);
}

// A continuous test signal: a sine per channel (the right one a little lower and shifted) plus
// some noise, so that every block differs and both channels carry sound.
struct TestSignal
{
    double sampleRate = 44100.0;
    double frequency = 441.0;
    float amplitude = 0.25f;
    float noiseLevel = 0.02f;
    long long position = 0;
    std::mt19937 rng{7};

    void fill (juce::AudioBuffer<float>& buffer)
    {
        std::uniform_real_distribution<float> noise (-noiseLevel, noiseLevel);
        for (int n = 0; n < buffer.getNumSamples(); ++n, ++position)
        {
            const auto phase = 2.0 * pi * frequency * (double) position / sampleRate;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, n, amplitude * (float) std::sin (phase * (1.0 - 0.1 * ch) + 0.3 * ch) + noise (rng));
        }
    }
};

// Runs `blocks` blocks of the test signal through the processor.
inline void processSignal (ProcessorFixture& f, TestSignal& signal, juce::AudioBuffer<float>& buffer, int blocks)
{
    for (int b = 0; b < blocks; ++b)
    {
        signal.fill (buffer);
        f.process (buffer);
    }
}

// Amplitude of the component at `frequency` in data[0 .. n), by a least-squares fit of a sine
// and a cosine (no need for a whole number of periods).
inline double toneAmplitude (const float* data, int n, double frequency, double sampleRate)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto phase = 2.0 * pi * frequency * i / sampleRate;
        const auto s = std::sin (phase), c = std::cos (phase);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += data[i] * s;
        yc += data[i] * c;
    }
    const auto det = ss * cc - sc * sc;
    const auto a = (ys * cc - yc * sc) / det;
    const auto b = (yc * ss - ys * sc) / det;
    return std::sqrt (a * a + b * b);
}

// Integer latencies of freshly made oversamplers with the chain's settings.
struct OversamplerLatencies
{
    int twoTimes = 0;
    int fourTimes = 0;
};

inline OversamplerLatencies referenceLatencies (int numChannels, int blockSize)
{
    using Oversampling = juce::dsp::Oversampling<float>;
    Oversampling twoTimes ((size_t) numChannels, 1, Oversampling::filterHalfBandPolyphaseIIR, false, true);
    Oversampling fourTimes ((size_t) numChannels, 2, Oversampling::filterHalfBandFIREquiripple, false, true);
    twoTimes.initProcessing ((size_t) blockSize);
    fourTimes.initProcessing ((size_t) blockSize);
    return {(int) twoTimes.getLatencyInSamples(), (int) fourTimes.getLatencyInSamples()};
}

// The whole latency of a path as the chain should report it: the oversampler in use (at 44.1
// and 48 kHz only; 4x on the ultra path) plus the 37-sample output delay of the ultra path
// (ultra on, rate below 88.2 kHz).
inline int pathLatency (double sampleRate, bool ultra, const OversamplerLatencies& reference)
{
    const auto oversampled = sampleRate == 44100.0 || sampleRate == 48000.0;
    const auto ultraPath = ultra && sampleRate < 88200.0;
    return (oversampled ? (ultraPath ? reference.fourTimes : reference.twoTimes) : 0) + (ultraPath ? 37 : 0);
}

using tavo::testing::allFinite;
using tavo::testing::bitIdentical;

inline double peakOf (const juce::AudioBuffer<float>& buffer)
{
    double peak = 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = std::max (peak, (double) buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
    return peak;
}

// Sets the voicing switches for slot 1 .. 8 (slot = 1 + 4 OVD + 2 CL + HPS).
inline void setSlot (ProcessorFixture& f, int slot)
{
    const auto bits = slot - 1;
    f.set ("OVDButton", (bits & 4) != 0 ? 1.0f : 0.0f);
    f.set ("CLButton", (bits & 2) != 0 ? 1.0f : 0.0f);
    f.set ("HPSButton", (bits & 1) != 0 ? 1.0f : 0.0f);
}

// Voicing rows as the sound designer gave them: shelf frequency, Q, gain, the gain on the
// ultra path, and the makeup level in dB. Index = slot - 1.
struct VoicingExpectation
{
    double frequency, q, gain, ultraGain, makeupDb;
};

inline const VoicingExpectation voicingRows[8] = {
    {7805.56, 0.446452, 1.29922, 1.29922, 4.24065},
    {6000.0, 0.323058, 1.289, 1.289, 3.61383},
    {7229.52, 0.458864, 1.71394, 1.71394, 1.61215},
    {8000.0, 0.467261, 2.62516, 1.66502, 0.547967},
    {7986.83, 0.1, 1.1919, 1.1919, -3.19509},
    {7986.83, 0.229965, 1.25469, 1.25469, -3.11907},
    {7986.83, 0.229965, 1.78368, 1.78368, -2.32005},
    {7986.83, 0.381469, 2.54959, 1.66502, -3.40677},
};

// Gain of the chain at `frequency` with the networks switched off, so that what remains (trims,
// drive, tone filters, fixed row, compensation, output level) is linear: a sine runs through a
// prepared processor long enough for the start-up sequence and every gain ramp to finish.
inline double linearChainGain (ProcessorFixture& f, double sampleRate, double frequency)
{
    constexpr int blockSize = 1024;
    constexpr float amplitude = 0.1f;
    const int blocks = (int) std::ceil (0.8 * sampleRate / blockSize);
    const int measured = (int) std::ceil (0.1 * sampleRate / blockSize);

    juce::AudioBuffer<float> buffer (f.processor->getTotalNumOutputChannels(), blockSize);
    std::vector<float> out;
    long long position = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int n = 0; n < blockSize; ++n, ++position)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, n, amplitude * (float) std::sin (2.0 * pi * frequency * (double) position / sampleRate));
        f.process (buffer);
        f.processor->modelSelected = false; // set again by the mode change of the first block
        if (b >= blocks - measured)
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    return toneAmplitude (out.data(), (int) out.size(), frequency, sampleRate) / amplitude;
}

} // namespace tavo::testing::chain
