#pragma once

// Measures how closely a trained voicing network follows its reference, at 96 kHz, on material
// neither was tuned on: error-to-signal ratios on a held-out stream and clips, the static
// curve with a steady 1 kHz sine, attack and release times on the gain envelope of tone
// bursts, and the 2nd and 3rd harmonics at 0 dBFS. Everything here allocates; tools only.

#include "ReferenceVoicings.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tavo::voicings
{
//==============================================================================
// Metric functions.

// Error-to-signal ratio sum (y - t)^2 / sum t^2, both first filtered by x[n] - p x[n-1] when
// preEmphasis p is not 0. Sequences are compared over the shorter length; 0 when the target
// is silent and the output equals it.
double errorToSignal (const std::vector<float>& target, const std::vector<float>& output, double preEmphasis = 0.0);

// Accumulates the two sums of errorToSignal over several sequences (each pre-emphasised on
// its own), so one ratio can be given for a set of clips.
struct ErrorToSignalSum
{
    double preEmphasis = 0.0;
    double error = 0.0, signal = 0.0;

    void add (const std::vector<float>& target, const std::vector<float>& output);
    double ratio() const;
};

std::vector<float> makeSine (double hz, double peak, double seconds, double sampleRate);

// RMS level in dBFS of x[start .. start + length), floored at -200.
double rmsDb (const std::vector<float>& x, size_t start, size_t length);

// Level of the harmonics of a steady tone relative to its fundamental (dB), by correlation over
// x[start .. start + length); length should hold a whole number of periods.
struct Harmonics
{
    double h2Db = 0.0, h3Db = 0.0;
};
Harmonics measureHarmonics (const std::vector<float>& x, size_t start, size_t length, double fundamentalHz, double sampleRate);

// The largest |level of output - level of target| in dB, levels as RMS in dBFS over windows
// of `window` samples, one every `hop`. Windows where the target is below floorDb are left out:
// there the error is inaudible and the ratio of two near-silences means little. Compared over
// the shorter length; db is 0 and start 0 when no window is left.
struct LevelError
{
    double db = 0.0;
    size_t start = 0;         // first sample of the worst window
    double targetDb = -200.0; // the target's level there
};
LevelError worstLevelError (const std::vector<float>& target, const std::vector<float>& output, int window, int hop, double floorDb);

// Gain envelope in dB: RMS of output over RMS of input in sliding windows of `window` samples,
// each with its mean removed, one value every `hop` samples, each value belonging to the
// centre of its window.
std::vector<double> gainEnvelopeDb (const std::vector<float>& input, const std::vector<float>& output, int window, int hop);

// The fractional index, searching envelope[from .. to), at which the envelope has first
// covered 63 % of the way from startValue to finalValue (linear interpolation between steps;
// from itself when it is already there); negative when it never gets there.
double crossing63 (const std::vector<double>& envelope, size_t from, size_t to, double startValue, double finalValue);

//==============================================================================
// A voicing network as a processor, so the same measurements run on both sides.

// Loads a model file's text into a tavo::RT_LSTM; throws what its loader throws.
std::unique_ptr<ReferenceVoicing> makeNetworkVoicing (const std::string& modelText);

struct TimeConstants
{
    // t63 in ms; negative: never reached; NaN: the gain does not change.
    double attackMs = 0.0;       // t63 after a step from -40 to -6 dBFS
    double releaseLongMs = 0.0;  // t63 after a 1 s burst at -6 dBFS, back to -40
    double releaseShortMs = 0.0; // t63 after a 50 ms burst
};

struct EvaluationOptions
{
    std::uint64_t streamSeed = 3;
    double streamSeconds = 18.0;
    std::uint64_t clipSeed = 4;
    int clipCount = 8;
    double staticLowDb = -60.0, staticHighDb = 0.0, staticStepDb = 2.0;
    double levelWindowSeconds = 0.05, levelHopSeconds = 0.0125, levelFloorDb = -60.0;
};

//==============================================================================
// What a network has to reach against its reference. Every limit lives here.
namespace goalLimits
{
    constexpr double esrPercent = 1.0;                  // stream and clips, plain and pre-emphasised
    constexpr double levelErrorDb = 1.0;                // worst 50 ms level error over the stream and clips
    constexpr double staticErrorDb = 0.5;               // max |network - reference| over the static curve
    constexpr double timePercent = 10.0;                // attack and both release t63 against the reference's
    constexpr double programmeDependencePercent = 25.0; // (release after 1 s - after 50 ms) against the reference's
    constexpr double compressorHarmonicMarginDb = 3.0;  // H2, H3 at most this far above the reference ...
    constexpr double compressorHarmonicFloorDb = -55.0; // ... or no higher than this
    constexpr double overdriveHarmonicDb = 2.0;         // H2, H3 within this of the reference
} // namespace goalLimits

enum class GoalGroup
{
    esr,
    level,
    staticCurve,
    times,
    harmonics
};

// One goal, checked. The numbers are in the units they are read in (ESR in %, times in ms,
// levels in dB). With a deviation the limit bounds |deviation|, otherwise it bounds value.
struct GoalResult
{
    GoalGroup group = GoalGroup::esr;
    std::string name; // "ESR stream, pre-emphasised", "release after 50 ms burst", "H2" ...
    bool met = false;
    double value = 0.0;                                          // the network's figure; NaN: none
    double reference = std::numeric_limits<double>::quiet_NaN(); // NaN: the goal has no reference figure
    double deviation = std::numeric_limits<double>::quiet_NaN(); // value against reference, in limitUnit
    double limit = 0.0;
    std::string unit, limitUnit;
};

// Release t63 after the 1 s burst minus after the 50 ms burst, in ms: how much longer the
// release gets after sustained compression. NaN when either time is missing.
double programmeDependenceMs (const TimeConstants&);

// Whether every goal of the group is met.
bool groupMet (const std::vector<GoalResult>&, GoalGroup);

struct VoicingEvaluation
{
    int slot = 0;

    double esrStream = 0.0, esrStreamPreEmphasis = 0.0; // pre-emphasis 0.85
    double esrClips = 0.0, esrClipsPreEmphasis = 0.0;

    // Worst 50 ms level error over the stream and every clip (the goal), the stream's alone, and
    // where the worst is: clip -1 is the stream, otherwise the clip's index; seconds from the
    // start of that sequence, and the reference's level in that window.
    double worstLevelErrorDb = 0.0, streamLevelErrorDb = 0.0;
    int worstLevelClip = -1;
    double worstLevelSeconds = 0.0, worstLevelReferenceDb = -200.0;

    // Output level as the peak of an equivalent sine (RMS + 3.01 dB) against the input sine's
    // peak level, both in dBFS.
    std::vector<double> staticInputDb, staticReferenceDb, staticNetworkDb;
    double staticMeanErrorDb = 0.0, staticMaxErrorDb = 0.0;

    TimeConstants referenceTimes, networkTimes;
    Harmonics referenceHarmonics, networkHarmonics; // 1 kHz at 0 dBFS

    // For the plots: gain envelopes of the two bursts (one value per envelopeHopSeconds) and
    // the stream excerpt where the network is furthest off.
    double envelopeHopSeconds = 0.0, burstStartSeconds = 0.0;
    std::vector<double> longBurstReferenceDb, longBurstNetworkDb;
    std::vector<double> shortBurstReferenceDb, shortBurstNetworkDb;
    double excerptStartSeconds = 0.0;
    std::vector<float> excerptInput, excerptReference, excerptNetwork;

    // The goals for this slot (its harmonics goal depends on whether it is an overdrive
    // voicing), in a fixed order: ESR, level, static curve, times, harmonics.
    std::vector<GoalResult> goals() const;
    bool passes() const; // every goal met
};

// Runs both processors over the material and the test signals, each sequence from rest.
VoicingEvaluation evaluate (int slot, ReferenceVoicing& reference, ReferenceVoicing& candidate, const EvaluationOptions& = {});

// The gain-envelope measurements alone, for one processor.
TimeConstants measureTimeConstants (ReferenceVoicing&);

} // namespace tavo::voicings
