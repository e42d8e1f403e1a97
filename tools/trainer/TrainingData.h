#pragma once

// Training sets for the trainer: the reference voicings run over synthesised programme
// material, or a user's pair of recordings (dry input, processed output) cut into clips.
// Offline tooling: everything here allocates, reads files and throws std::runtime_error with a
// message meant for the person running the tool.

#include "LstmTrainer.h"

#include <string>
#include <vector>

namespace tavo::training
{
struct TrainingSets
{
    Dataset training, validation;
    std::vector<std::string> notes; // things the user should hear about (trimming, sample rate)
};

struct VoicingDataOptions
{
    int trainingClips = 64;
    int validationClips = 8;
    double clipSeconds = 1.5;
    int focusClips = 0;           // extra clips of bursts, loud tones and loud bass (see makeFocusClips)
    int focusValidationClips = -1; // -1: one for every eight focus clips, rounded up
    double focusSeconds = 3.0;    // long enough for a 1 s hold and its whole release
    int bassClips = 0;            // extra clips of loud bass (see makeBassClips), focusSeconds long
    int bassValidationClips = -1; // -1: one for every eight, rounded up
    int entryClips = 0;           // extra clips of loud entries and of holds and releases (see makeEntryClips), focusSeconds long
    int entryValidationClips = -1; // -1: one for every eight, rounded up
    int releaseClips = 0;         // extra clips of short holds from rest (see makeReleaseClips), focusSeconds long
    int releaseValidationClips = -1; // -1: one for every eight, rounded up
};

// Clips of programme material (seed 1 for training, seed 2 for validation), focus clips (seeds 5
// and 6), bass clips (seeds 7 and 8), entry clips (seeds 9 and 10) and release clips (seeds 11
// and 12; the voicing report holds
// out seeds 3 and 4), each run
// through the reference of the slot from rest.
TrainingSets makeVoicingSets (int slot, const VoicingDataOptions& = {});

struct Recording
{
    std::vector<float> samples;
    double sampleRate = 0.0;
    int channels = 0;
};

// Reads an audio file (WAV, AIFF): channel >= 0 picks that channel, -1 mixes all to mono.
// Throws for a NaN or infinite sample in the channels read, naming where it is.
Recording readRecording (const std::string& path, int channel);

// Where the target sits in time against the input, from the peak of their cross-correlation.
struct Alignment
{
    int lag = 0;              // samples the target comes after the input (negative: before)
    double correlation = 0.0; // at that lag, normalised: 1 for a copy, -1 for an inverted one
    int searched = 0;         // lags up to this far either way were looked at
};

// Sums the cross-spectra of up to 128 blocks of 65536 samples spread through the recordings
// (about 15 ms a block, so two seconds at most); finds lags up to 32768 samples either way.
// Gives lag 0 and correlation 0 when either recording is silent.
Alignment estimateAlignment (const std::vector<float>& input, const std::vector<float>& target);

// Drops the first lag samples of the target (or -lag of the input, for a negative lag) and
// trims both to the same length, so that target sample n answers input sample n.
void shiftTarget (Recording& input, Recording& target, int lag);

// Warnings about a pair that cannot teach anything: a silent recording, or a target that is
// the input itself.
std::vector<std::string> checkPair (const Recording& input, const Recording& target);

struct SplitOptions
{
    double clipSeconds = 1.5;
    double warmUpSeconds = 0.5; // audio before each clip that settles the network's state
    int validationEvery = 8;    // about one clip in this many is held out for validation
};

// Cuts a dry/wet pair into training and validation clips. Recordings of unequal length are
// trimmed to the shorter, with a note; rates must match. Each clip but the first starts
// warmUpSeconds early, without loss there, since the recorded effect was not at rest when the
// clip begins. Throws when the pair is too short for two clips.
TrainingSets splitRecordings (const Recording& dry, const Recording& wet, const SplitOptions& = {});

} // namespace tavo::training
