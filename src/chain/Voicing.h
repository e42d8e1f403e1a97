#pragma once

#include <array>

namespace tavo
{
/** The per-voicing high shelf after the networks, and the makeup level the auto gain adds. */
struct VoicingRow
{
    float shelfFrequency; // Hz
    float shelfGain;      // linear
    float shelfQ;
    float ultraShelfGain; // linear, on the ultra path (oversampled 4x below 88.2 kHz)
    float makeupDb;
};

// Index = slot - 1 (slot = 1 + 4 * Overdrive + 2 * Comp/Limit + SideChain). Only the two
// limiter-with-side-chain voicings soften their shelf on the ultra path, where the 4x network
// is brighter.
inline constexpr std::array<VoicingRow, 8> voicingTable{{
    {7805.56f, 1.29922f, 0.446452f, 1.29922f, 4.24065f},
    {6000.0f, 1.289f, 0.323058f, 1.289f, 3.61383f},
    {7229.52f, 1.71394f, 0.458864f, 1.71394f, 1.61215f},
    {8000.0f, 2.62516f, 0.467261f, 1.66502f, 0.547967f},
    {7986.83f, 1.1919f, 0.1f, 1.1919f, -3.19509f},
    {7986.83f, 1.25469f, 0.229965f, 1.25469f, -3.11907f},
    {7986.83f, 1.78368f, 0.229965f, 1.78368f, -2.32005f},
    {7986.83f, 2.54959f, 0.381469f, 1.66502f, -3.40677f},
}};

inline constexpr float lowPeakFrequency = 62.8151f, lowPeakQ = 0.488f, lowPeakGain = 1.09345f;
inline constexpr float midDipFrequency = 2000.0f, midDipQ = 0.615044f, midDipGain = 0.835344f;
inline constexpr float subsonicFrequency = 20.0f, ultrasonicFrequency = 20000.0f;

// Second-order designs of the chain (the framework's bilinear-transform biquads, normalised
// by a0 when assigned to a coefficient object). A frequency at or above 0.49 of the rate is
// held at 0.49 of the rate: above half the rate these designs turn unstable. At 44.1 kHz and
// above no frequency of the chain reaches the limit, so there the designs are unchanged.
float limitBelowNyquist (float frequency, double sampleRate) noexcept;
std::array<float, 6> highPassDesign (double sampleRate, float frequency, float q) noexcept;
std::array<float, 6> lowPassDesign (double sampleRate, float frequency, float q) noexcept;
std::array<float, 6> peakDesign (double sampleRate, float frequency, float q, float gain) noexcept;
std::array<float, 6> highShelfDesign (double sampleRate, float frequency, float q, float gain) noexcept;

} // namespace tavo
