#pragma once

// A user voicing: a network trained with tavo-train (or any model file of the embedded
// format), loaded in place of the built-in network of one voicing-switch setting.
//
// A file that records the rate of its recordings ("model_data"/"sample_rate") is a capture of a
// device: it runs at that rate where the chain's oversampling reaches it, and the chain leaves
// out what the built-in voicings add around their networks (the fixed row: 20 Hz and 20 kHz
// band edges, low peak, 2 kHz dip, high shelf; the make-up and the +0.5 dB of the output stage
// without AUTOGAIN), and its tone filters open at their end stops. So at drive 1, trims 0,
// output 0, mix 100, AUTOGAIN off and the tone knobs at their ends it sounds like the device. A
// file without the key is a network made for this chain, like the embedded ones, and plays
// exactly as they do.
//
// Everything here runs on the message thread (or any thread but the audio thread): parsing and
// checking allocate. Only UserVoicing's two networks are touched by the audio thread, once the
// voicing has been handed over (see UserVoicingSlots).

#include "neural/ModelBank.h"
#include "neural/RT_LSTM.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <memory>

namespace tavo
{
struct UserVoicing
{
    juce::String fileName;     // as the user knows it, e.g. "myVoicing.json"
    double sampleRate = 0.0;   // rate of the recordings; 0 when the file does not say
    juce::MemoryBlock weights; // the networks' weights as the state stores them
    RT_LSTM left, right;       // one per channel; equal weights, their own recurrent state

    bool isCapture() const noexcept { return sampleRate > 0.0; }
    bool sameAs (const UserVoicing& other) const noexcept;
};

struct UserVoicingResult
{
    std::unique_ptr<UserVoicing> voicing; // null when refused
    juce::String error;                   // why it was refused, for the user
};

// Model files larger than this are no voicing (the embedded ones are about 160 KB).
constexpr std::size_t maximumVoicingFileSize = 4 << 20;
// Rates a capture may record.
constexpr double minimumCaptureRate = 8000.0, maximumCaptureRate = 768000.0;

// Reads and checks a model file: a regular file of at most maximumVoicingFileSize bytes
// holding one LSTM layer of 40 units with 1 or 2 inputs and one output, finite weights of a
// sane size and, when present, a usable sample rate.
UserVoicingResult readUserVoicingFile (const juce::File& file);

// The same checks on the text of a model file.
UserVoicingResult parseUserVoicing (const void* text, std::size_t size, const juce::String& fileName);

// The state's form of a voicing: a child of type "UserVoicing" with "slot" (1 .. 8), "file",
// "sampleRate" (only for a capture) and "weights" (binary).
extern const juce::Identifier userVoicingType;
juce::ValueTree toStateChild (const UserVoicing& voicing, int slot);

// A child read from a state: checked as strictly as a file. `slot` receives its slot.
UserVoicingResult fromStateChild (const juce::ValueTree& child, int& slot);

// How a capture recorded at `captureRate` runs in a session at `hostRate`: oversampled by 1, 2
// or 4, the factor whose rate is nearest the capture's (exactly it when `exact`).
struct CapturePlayback
{
    int factor = 1;
    double rate = 0.0;
    bool exact = true;
};
CapturePlayback chooseCapturePlayback (double captureRate, double hostRate) noexcept;

// What the user needs to know about playing `voicing` at `hostRate`: empty when it runs at
// its own rate (or the file names none), else what TAVO does instead.
juce::String describeCapturePlayback (const UserVoicing& voicing, double hostRate);

} // namespace tavo
