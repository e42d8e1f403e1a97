#include "TrainingData.h"

#include "voicings/ProgrammeMaterial.h"
#include "voicings/ReferenceVoicings.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <stdexcept>

namespace tavo::training
{
TrainingSets makeVoicingSets (int slot, const VoicingDataOptions& options)
{
    if (slot < 1 || slot > 8)
        throw std::runtime_error ("voicing slot must be 1 to 8, not " + std::to_string (slot));
    if (options.trainingClips < 1 || options.validationClips < 0)
        throw std::runtime_error ("need at least one training clip");

    voicings::MaterialOptions material;
    material.sampleRate = voicings::referenceSampleRate;
    material.clipSeconds = options.clipSeconds;

    TrainingSets sets;
    sets.training.sampleRate = sets.validation.sampleRate = material.sampleRate;

    const auto fill = [&] (Dataset& set, std::uint64_t seed, int count) {
        if (count == 0)
            return;
        for (auto& clip : voicings::makeClips (seed, count, material))
        {
            Sequence sequence;
            sequence.target = voicings::renderReference (slot, clip);
            sequence.input = std::move (clip);
            set.sequences.push_back (std::move (sequence));
        }
    };
    fill (sets.training, 1, options.trainingClips);
    fill (sets.validation, 2, options.validationClips);
    return sets;
}

Recording readRecording (const std::string& path, int channel)
{
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path)));
    if (! file.existsAsFile())
        throw std::runtime_error ("cannot find the audio file " + path);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        throw std::runtime_error ("cannot read " + path + " as audio (WAV or AIFF expected)");

    const auto channels = static_cast<int> (reader->numChannels);
    if (channels < 1 || reader->lengthInSamples < 1)
        throw std::runtime_error (path + " holds no audio");
    if (channel >= channels)
        throw std::runtime_error (path + " has " + std::to_string (channels) + " channel(s); channel " + std::to_string (channel + 1) + " does not exist");
    if (reader->lengthInSamples > (1LL << 30))
        throw std::runtime_error (path + " is too long to train on");

    const auto length = static_cast<int> (reader->lengthInSamples);
    juce::AudioBuffer<float> buffer (channels, length);
    if (! reader->read (&buffer, 0, length, 0, true, true))
        throw std::runtime_error ("reading the audio of " + path + " failed");

    Recording recording;
    recording.sampleRate = reader->sampleRate;
    recording.channels = channels;
    recording.samples.resize (static_cast<size_t> (length));

    if (channel >= 0)
    {
        const float* source = buffer.getReadPointer (channel);
        std::copy (source, source + length, recording.samples.begin());
    }
    else
    {
        for (int n = 0; n < length; ++n)
        {
            double sum = 0.0;
            for (int ch = 0; ch < channels; ++ch)
                sum += buffer.getSample (ch, n);
            recording.samples[static_cast<size_t> (n)] = static_cast<float> (sum / channels);
        }
    }
    return recording;
}

TrainingSets splitRecordings (const Recording& dry, const Recording& wet, const SplitOptions& options)
{
    if (dry.sampleRate <= 0.0 || wet.sampleRate <= 0.0)
        throw std::runtime_error ("the recordings have no sample rate");
    if (dry.sampleRate != wet.sampleRate)
        throw std::runtime_error ("input and target have different sample rates (" + std::to_string (dry.sampleRate) + " and "
                                  + std::to_string (wet.sampleRate) + " Hz); resample one of them first");
    if (! (options.clipSeconds > 0.0) || options.warmUpSeconds < 0.0 || options.validationEvery < 2)
        throw std::runtime_error ("clip length must be positive, warm-up not negative, and at least every 2nd clip kept for training");

    TrainingSets sets;
    const double rate = dry.sampleRate;
    sets.training.sampleRate = sets.validation.sampleRate = rate;

    if (rate != 88200.0 && rate != 96000.0)
        sets.notes.push_back ("warning: the recordings run at " + std::to_string (static_cast<long> (rate))
                              + " Hz, but the plug-in runs its networks at 88.2 or 96 kHz (44.1 and 48 kHz oversampled); "
                                "a network learnt at another rate will sound different there");

    size_t length = dry.samples.size();
    if (dry.samples.size() != wet.samples.size())
    {
        length = std::min (dry.samples.size(), wet.samples.size());
        sets.notes.push_back ("input and target differ in length (" + std::to_string (dry.samples.size()) + " and "
                              + std::to_string (wet.samples.size()) + " samples); both trimmed to " + std::to_string (length));
    }

    const auto clipLength = static_cast<size_t> (std::lround (options.clipSeconds * rate));
    const auto warmUp = static_cast<size_t> (std::lround (options.warmUpSeconds * rate));
    if (clipLength < 1)
        throw std::runtime_error ("clip length is shorter than one sample");

    // Whole clips, and a remainder of at least a quarter clip as one more.
    size_t clipCount = length / clipLength;
    if (length % clipLength >= std::max<size_t> (1, clipLength / 4))
        ++clipCount;
    if (clipCount < 2)
        throw std::runtime_error ("the recordings are too short: " + std::to_string (length / rate) + " s give fewer than two clips of "
                                  + std::to_string (options.clipSeconds) + " s (one is needed for validation)");

    // Validation clips spread evenly through the recording.
    const size_t validationCount = std::max<size_t> (1, static_cast<size_t> (std::lround (static_cast<double> (clipCount) / options.validationEvery)));
    std::vector<bool> heldOut (clipCount, false);
    for (size_t j = 0; j < validationCount; ++j)
        heldOut[std::min (clipCount - 1, static_cast<size_t> ((static_cast<double> (j) + 0.5) * static_cast<double> (clipCount) / static_cast<double> (validationCount)))] = true;

    for (size_t k = 0; k < clipCount; ++k)
    {
        const size_t clipStart = k * clipLength;
        const size_t clipEnd = std::min (length, clipStart + clipLength);
        const size_t start = clipStart > warmUp ? clipStart - warmUp : 0;

        Sequence sequence;
        sequence.input.assign (dry.samples.begin() + static_cast<std::ptrdiff_t> (start), dry.samples.begin() + static_cast<std::ptrdiff_t> (clipEnd));
        sequence.target.assign (wet.samples.begin() + static_cast<std::ptrdiff_t> (start), wet.samples.begin() + static_cast<std::ptrdiff_t> (clipEnd));
        sequence.warmUp = static_cast<int> (clipStart - start);
        (heldOut[k] ? sets.validation : sets.training).sequences.push_back (std::move (sequence));
    }
    return sets;
}

} // namespace tavo::training
