#pragma once

// Synthesised programme material for training and evaluating the voicings at 96 kHz: plucked
// and bowed tones, chords, drum-like transients, bass lines, noise bursts and sweeps, with
// level changes. Deterministic for a seed (own xoshiro256** generator, no std distributions),
// on any standard library; training and held-out sets use different seeds. Everything here
// allocates; tools only. 64 clips of 1.5 s take well under a second.
//
// Each clip: 5 - 100 ms of silence, then 2 - 6 events with peaks spread over minPeakDb ..
// maxPeakDb; 40 % of clips get a level step or ramp of 6 - 24 dB, 25 % are rescaled to a quiet
// peak of -60 .. -24 dBFS, the rest are scaled down only if they would pass maxPeakDb.

#include <cstdint>
#include <vector>

namespace tavo::voicings
{
struct MaterialOptions
{
    double sampleRate = 96000.0;
    double clipSeconds = 1.5;
    float minPeakDb = -60.0f;
    float maxPeakDb = 4.0f;
};

// count clips, each starting from silence.
std::vector<std::vector<float>> makeClips (std::uint64_t seed, int count, const MaterialOptions& = {});

// count clips of the extremes that programme material holds little of, each from silence, in
// a fixed rotation: two of tone or noise bursts of 10 ms to 1.2 s with gaps of 50 ms to 1.2 s
// over a quiet bed (release after short and long holds), one steady tone slowly ramped between
// -30 and +3 dBFS (curve and harmonics at high level), one of bass and drums peaking at -3 to
// +6 dBFS (make-up gain into the ceiling). Uses sampleRate and clipSeconds of the options.
std::vector<std::vector<float>> makeFocusClips (std::uint64_t seed, int count, const MaterialOptions& = {});

// count clips of a bass line alone or under a kick, with at most faint hats, peaking at -6 to
// +6 dBFS, each from silence: what a high-passed side chain lets through to the ceiling.
std::vector<std::vector<float>> makeBassClips (std::uint64_t seed, int count, const MaterialOptions& = {});

// count clips, each from silence, alternately: loud entries (events after silence long enough
// for a full release, peaking at -3 to +6 dBFS, low end 5 - 40 ms before the highs), and a tone
// held for 20 - 80 ms or 0.6 - 1.2 s in turn, each hold followed by a quiet bed (the release
// after a short and after a long hold). Uses sampleRate and clipSeconds of the options.
std::vector<std::vector<float>> makeEntryClips (std::uint64_t seed, int count, const MaterialOptions& = {});

// count clips, each from silence, of a tone over a quiet bed (-40 .. -30 dBFS) held loud
// (-12 .. 0 dBFS) for 20 - 80 ms at a time, 1.3 - 1.7 s apart: the release after a short hold
// from a rested compressor, which the entry clips' holds (0.5 - 0.9 s after a long one) rarely
// give. Uses sampleRate and clipSeconds of the options.
std::vector<std::vector<float>> makeReleaseClips (std::uint64_t seed, int count, const MaterialOptions& = {});

// One continuous stream (held-out test material), starting from silence.
std::vector<float> makeStream (std::uint64_t seed, double seconds, const MaterialOptions& = {});

// The demo signal the renderer uses when it is given no input: a few seconds of mixed material.
std::vector<float> makeDemoSignal (double sampleRate, double seconds);

} // namespace tavo::voicings
