/*
 * Builds the data sets a network is trained on, by one of two routes that both end in
 * TrainingSets. The first synthesises clips and renders each through the reference voicing of a
 * slot to get its target. The second starts from a user's dry and wet recordings: readRecording
 * loads each one as mono, estimateAlignment finds the delay between them, shiftTarget removes it,
 * checkPair looks for pairs with nothing to teach, and splitRecordings cuts the result into clips.
 * Alignment has to come before checkPair and splitRecordings, since both pair sample n with sample
 * n. Errors leave as exceptions, while softer findings are returned as text.
 */
#include "TrainingData.h"

#include "voicings/ProgrammeMaterial.h"
#include "voicings/ReferenceVoicings.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <stdexcept>

namespace tavo::training
{
// Fills both sets in a fixed order: programme, focus, bass, entry and release clips. Training and
// validation draw on different seeds for each kind, so changing a seed here can make held-out
// material repeat material that was trained on.
TrainingSets makeVoicingSets (int slot, const VoicingDataOptions& options)
{
    if (slot < 1 || slot > 8)
        throw std::runtime_error ("voicing slot must be 1 to 8, not " + std::to_string (slot));
    if (options.trainingClips < 1 || options.validationClips < 0)
        throw std::runtime_error ("need at least one training clip");
    // Written as a negated comparison so that a NaN length is refused too. The validation counts
    // are not checked, because a negative one is a request for the automatic count.
    if (options.focusClips < 0 || options.bassClips < 0 || options.entryClips < 0 || options.releaseClips < 0
        || ! (options.focusSeconds > 0.0))
        throw std::runtime_error ("focus clips need a positive length");

    voicings::MaterialOptions material;
    // Input clips must be made at the rate the references run at, since renderReference is given
    // only the samples and no rate.
    material.sampleRate = voicings::referenceSampleRate;
    material.clipSeconds = options.clipSeconds;

    TrainingSets sets;
    sets.training.sampleRate = sets.validation.sampleRate = material.sampleRate;

    const auto add = [slot] (Dataset& set, std::vector<std::vector<float>> clips) {
        for (auto& clip : clips)
        {
            Sequence sequence;
            // The target is rendered first because the next line moves the clip away; in the other
            // order the reference would be given an empty clip. The sequence keeps its default
            // warmUp, as both signals start from rest.
            sequence.target = voicings::renderReference (slot, clip);
            sequence.input = std::move (clip);
            set.sequences.push_back (std::move (sequence));
        }
    };

    const auto fill = [&] (Dataset& set, std::uint64_t seed, int count) {
        if (count == 0)
            return;
        // The lambda reads material by reference, so it must keep the ordinary clip length;
        // fillLong changes a copy for that reason.
        add (set, voicings::makeClips (seed, count, material));
    };
    // Focus and bass clips: focusSeconds long, made by make (seed, count, material).
    const auto fillLong = [&] (Dataset& set, std::uint64_t seed, int count, auto make) {
        if (count <= 0)
            return;
        // A copy, so that focusSeconds does not leak into clips made later with the shared
        // material.
        auto longMaterial = material;
        longMaterial.clipSeconds = options.focusSeconds;
        add (set, make (seed, count, longMaterial));
    };
    const auto fillFocus = [&] (Dataset& set, std::uint64_t seed, int count) { fillLong (set, seed, count, voicings::makeFocusClips); };
    const auto fillBass = [&] (Dataset& set, std::uint64_t seed, int count) { fillLong (set, seed, count, voicings::makeBassClips); };
    fill (sets.training, 1, options.trainingClips);
    fill (sets.validation, 2, options.validationClips);
    fillFocus (sets.training, 5, options.focusClips);
    // A count of zero or more is taken as given, so 0 switches these validation clips off. A
    // negative one gives an eighth of the training count, rounded up: 0 gives 0, 1 to 8 give 1,
    // and 9 gives 2.
    fillFocus (sets.validation, 6, options.focusValidationClips >= 0 ? options.focusValidationClips : (options.focusClips + 7) / 8);
    fillBass (sets.training, 7, options.bassClips);
    fillBass (sets.validation, 8, options.bassValidationClips >= 0 ? options.bassValidationClips : (options.bassClips + 7) / 8);
    fillLong (sets.training, 9, options.entryClips, voicings::makeEntryClips);
    fillLong (sets.validation, 10, options.entryValidationClips >= 0 ? options.entryValidationClips : (options.entryClips + 7) / 8,
        voicings::makeEntryClips);
    fillLong (sets.training, 11, options.releaseClips, voicings::makeReleaseClips);
    fillLong (sets.validation, 12, options.releaseValidationClips >= 0 ? options.releaseValidationClips : (options.releaseClips + 7) / 8,
        voicings::makeReleaseClips);
    return sets;
}

// Decodes the whole file into memory, checks the channels that will be used, then copies one
// channel or averages them all. The channel index counts from 0, and any negative value selects
// the average.
Recording readRecording (const std::string& path, int channel)
{
    // A relative path is resolved against the working directory; getChildFile takes an absolute
    // path as it is.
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
    // Messages count channels from 1, so asking for index 2 of a stereo file reports that channel
    // 3 does not exist.
    if (channel >= channels)
        throw std::runtime_error (path + " has " + std::to_string (channels) + " channel(s); channel " + std::to_string (channel + 1) + " does not exist");
    // The limit of 2^30 samples keeps the length within an int, which the cast below and the JUCE
    // buffer rely on.
    if (reader->lengthInSamples > (1LL << 30))
        throw std::runtime_error (path + " is too long to train on");

    const auto length = static_cast<int> (reader->lengthInSamples);
    juce::AudioBuffer<float> buffer (channels, length);
    if (! reader->read (&buffer, 0, length, 0, true, true))
        throw std::runtime_error ("reading the audio of " + path + " failed");

    // A float file can hold NaN or infinity; either would turn every loss and gradient into NaN.
    for (int ch = std::max (0, channel); ch < (channel >= 0 ? channel + 1 : channels); ++ch)
    {
        // Only the channels that end up in the result are searched, so a bad sample in an unused
        // channel does not reject the file.
        const float* samples = buffer.getReadPointer (ch);
        const auto bad = std::find_if (samples, samples + length, [] (float x) { return ! std::isfinite (x); });
        if (bad != samples + length)
        {
            char where[96];
            std::snprintf (where, sizeof where, "%.3f s (sample %ld, channel %d)", static_cast<double> (bad - samples) / reader->sampleRate,
                static_cast<long> (bad - samples), ch + 1);
            throw std::runtime_error (path + " holds a NaN or infinite sample at " + where + "; it cannot be trained on");
        }
    }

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
            // Summed in double and divided by the channel count, so the mix cannot exceed the
            // loudest channel: 0.5 and 0.3 give 0.4. Channels of opposite polarity cancel.
            double sum = 0.0;
            for (int ch = 0; ch < channels; ++ch)
                sum += buffer.getSample (ch, n);
            recording.samples[static_cast<size_t> (n)] = static_cast<float> (sum / channels);
        }
    }
    return recording;
}

namespace
{
    // In-place radix-2 FFT of a power-of-two size; the inverse comes without the 1/N.
    class Transform
    {
    public:
        // The table holds half a turn of the forward transform, enough for all the stages. The
        // size must equal that of the vectors later passed to perform, which indexes the table by
        // their length.
        explicit Transform (size_t size)
            : twiddles (size / 2)
        {
            // Each twiddle from its own angle, so round-off does not build up along the table.
            for (size_t k = 0; k < twiddles.size(); ++k)
                twiddles[k] = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * static_cast<double> (k) / static_cast<double> (size));
        }

        void perform (std::vector<std::complex<double>>& data, bool inverse) const
        {
            const size_t n = data.size();
            // Puts the data into bit-reversed order. The variable j counts up with its carry
            // running from the top bit down, so for eight points i = 1 pairs with j = 4 and i = 3
            // with j = 6. Swapping only when i < j keeps a pair from being swapped back.
            for (size_t i = 1, j = 0; i < n; ++i)
            {
                size_t bit = n >> 1;
                for (; (j & bit) != 0; bit >>= 1)
                    j ^= bit;
                j ^= bit;
                if (i < j)
                    std::swap (data[i], data[j]);
            }
            for (size_t length = 2; length <= n; length <<= 1)
            {
                // A stage of this length needs only every stride-th twiddle: with eight points,
                // length 2 uses entry 0 and length 4 uses entries 0 and 2.
                const size_t stride = n / length;
                for (size_t start = 0; start < n; start += length)
                    for (size_t k = 0; k < length / 2; ++k)
                    {
                        const auto w = inverse ? std::conj (twiddles[k * stride]) : twiddles[k * stride];
                        // Both values are read before either is written, since the butterfly
                        // overwrites its own inputs.
                        const auto even = data[start + k];
                        const auto odd = data[start + k + length / 2] * w;
                        data[start + k] = even + odd;
                        data[start + k + length / 2] = even - odd;
                    }
            }
        }

    private:
        std::vector<std::complex<double>> twiddles;
    };

    // The caller must keep length within samples.size(); nothing is checked here.
    double energy (const std::vector<float>& samples, size_t length)
    {
        double sum = 0.0;
        for (size_t n = 0; n < length; ++n)
            sum += static_cast<double> (samples[n]) * samples[n];
        return sum;
    }

    // An empty vector gives 0, which checkPair then counts as silent.
    double peak (const std::vector<float>& samples)
    {
        float largest = 0.0f;
        for (const float x : samples)
            largest = std::max (largest, std::abs (x));
        return largest;
    }

    constexpr double silencePeak = 1.0e-5; // -100 dBFS
} // namespace

Alignment estimateAlignment (const std::vector<float>& input, const std::vector<float>& target)
{
    // r[L] = sum_n x[n] y[n + L], from blocks of x against windows of y reaching maxLag
    // beyond the block on either side, so every lag in range sees whole blocks.
    constexpr size_t blockLength = 1 << 16, transformLength = 2 * blockLength;
    constexpr long maxLag = static_cast<long> (blockLength / 2);
    // Only the stretch that both recordings cover is used.
    const size_t length = std::min (input.size(), target.size());

    Alignment alignment;
    alignment.searched = static_cast<int> (maxLag);

    // At most maxBlocks blocks, spread evenly through a long recording: enough for a clear
    // peak, and a lag that drifts shows as its mean.
    constexpr size_t maxBlocks = 128;
    const size_t blocks = (length + blockLength - 1) / blockLength;
    // Rounded up so that no more than maxBlocks are visited: 300 blocks give a step of 3 and 100
    // blocks used. Empty input gives a step of 0, but then the loop below does not run.
    const size_t step = (blocks + maxBlocks - 1) / maxBlocks;
    double inputEnergy = 0.0, targetEnergy = 0.0;

    // Both real signals in one complex transform: x in the real part, y in the imaginary.
    const Transform transform (transformLength);
    std::vector<std::complex<double>> block (transformLength), crossSpectrum (transformLength);
    for (size_t start = 0; start < length; start += step * blockLength)
    {
        for (size_t n = start; n < std::min (length, start + blockLength); ++n)
        {
            // Energies cover just the blocks visited, to match the correlation they normalise.
            inputEnergy += static_cast<double> (input[n]) * input[n];
            targetEnergy += static_cast<double> (target[n]) * target[n];
        }
        for (size_t j = 0; j < transformLength; ++j)
        {
            // Here x fills the first half and zeros the second, while y starts maxLag samples
            // early. The largest index needed is 65535 + 65536 = 131071, the last one in the
            // transform, so the circular correlation does not wrap for the lags searched.
            const double x = j < blockLength && start + j < length ? input[start + j] : 0.0;
            const long at = static_cast<long> (start + j) - maxLag;
            const double y = at >= 0 && at < static_cast<long> (length) ? target[static_cast<size_t> (at)] : 0.0;
            block[j] = { x, y };
        }
        transform.perform (block, false);
        for (size_t k = 0; k < transformLength; ++k)
        {
            // The spectrum of a real signal is conjugate-symmetric, so adding and subtracting the
            // mirrored bin separates x from y. The modulo pairs bin 0 with itself.
            const auto z = block[k], mirrored = std::conj (block[(transformLength - k) % transformLength]);
            const auto x = 0.5 * (z + mirrored);
            const auto y = std::complex<double> (0.0, -0.5) * (z - mirrored);
            // Summing the spectra lets one inverse transform serve all the blocks.
            crossSpectrum[k] += std::conj (x) * y;
        }
    }
    const double norm = std::sqrt (inputEnergy * targetEnergy);
    // Silence or empty input leaves lag and correlation at 0 and avoids a division by zero.
    if (! (norm > 0.0))
        return alignment;
    transform.perform (crossSpectrum, true);

    // Index i holds lag i - maxLag. The first of equal peaks wins, so the answer is repeatable.
    double best = 0.0;
    for (long i = 0; i <= 2 * maxLag; ++i)
    {
        // Divides by the size because the inverse transform leaves that factor in. Magnitudes are
        // compared, so a target with inverted polarity is found as well and keeps its negative
        // sign.
        const double r = crossSpectrum[static_cast<size_t> (i)].real() / static_cast<double> (transformLength);
        if (std::abs (r) > std::abs (best))
        {
            best = r;
            alignment.lag = static_cast<int> (i - maxLag);
        }
    }
    alignment.correlation = best / norm;
    return alignment;
}

void shiftTarget (Recording& input, Recording& target, int lag)
{
    // Picks the recording whose matching sound comes later. With a lag of 3 the target loses three
    // samples, so its old sample 3 answers input sample 0. A lag of 0 drops nothing.
    auto& later = lag > 0 ? target.samples : input.samples;
    // Bounded by the size, so a lag longer than the recording empties it instead of erasing past
    // the end.
    const auto drop = std::min (later.size(), static_cast<size_t> (std::abs (lag)));
    later.erase (later.begin(), later.begin() + static_cast<std::ptrdiff_t> (drop));
    const size_t length = std::min (input.samples.size(), target.samples.size());
    input.samples.resize (length);
    target.samples.resize (length);
}

std::vector<std::string> checkPair (const Recording& input, const Recording& target)
{
    std::vector<std::string> warnings;
    const bool inputSilent = peak (input.samples) < silencePeak, targetSilent = peak (target.samples) < silencePeak;
    if (inputSilent)
        warnings.push_back ("warning: the input is silent (peak below -100 dBFS): there is nothing to learn from");
    if (targetSilent)
        warnings.push_back ("warning: the target is silent (peak below -100 dBFS): the network would learn to mute everything");
    // The comparison below is skipped for silence, where it would only add a second, misleading
    // warning.
    if (inputSilent || targetSilent)
        return warnings;

    const size_t length = std::min (input.samples.size(), target.samples.size());
    double difference = 0.0;
    for (size_t n = 0; n < length; ++n)
    {
        const double d = static_cast<double> (target.samples[n]) - input.samples[n];
        difference += d * d;
    }
    // The limit is relative to the input's energy: 1e-10 in energy is -100 dB, whatever the level
    // of the recording. A copy that is still delayed does not count as the same.
    if (difference <= 1.0e-10 * energy (input.samples, length))
        warnings.push_back ("warning: the target is the same as the input (they differ by less than -100 dB): "
                            "the network would learn to leave the sound unchanged; was the effect bypassed?");
    return warnings;
}

// Validates the pair, decides how many clips fit, marks the held-out ones and then copies each
// clip with its warm-up. Problems that still allow training go into notes; the others throw.
TrainingSets splitRecordings (const Recording& dry, const Recording& wet, const SplitOptions& options)
{
    if (dry.sampleRate <= 0.0 || wet.sampleRate <= 0.0)
        throw std::runtime_error ("the recordings have no sample rate");
    if (dry.sampleRate != wet.sampleRate)
        throw std::runtime_error ("input and target have different sample rates (" + std::to_string (dry.sampleRate) + " and "
                                  + std::to_string (wet.sampleRate) + " Hz); resample one of them first");
    // The lower bound of 2 on validationEvery guarantees at least one training clip: three clips
    // at most give lround (1.5) = 2 held out.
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
    // At 96 kHz a 1.5 s clip has 144000 samples, so a remainder counts from 36000. Ten seconds
    // give six whole clips and a seventh of 1 s. The minimum of 1 stops an empty remainder from
    // counting when a clip is shorter than four samples.
    if (length % clipLength >= std::max<size_t> (1, clipLength / 4))
        ++clipCount;
    if (clipCount < 2)
        throw std::runtime_error ("the recordings are too short: " + std::to_string (length / rate) + " s give fewer than two clips of "
                                  + std::to_string (options.clipSeconds) + " s (one is needed for validation)");

    // Validation clips spread evenly through the recording.
    const size_t validationCount = std::max<size_t> (1, static_cast<size_t> (std::lround (static_cast<double> (clipCount) / options.validationEvery)));
    std::vector<bool> heldOut (clipCount, false);
    // Each held-out clip sits in the middle of its equal share of the recording. For 20 clips and
    // validationEvery 8, lround (2.5) gives 3, and the positions 3.33, 10 and 16.67 become clips
    // 3, 10 and 16.
    for (size_t j = 0; j < validationCount; ++j)
        heldOut[std::min (clipCount - 1, static_cast<size_t> ((static_cast<double> (j) + 0.5) * static_cast<double> (clipCount) / static_cast<double> (validationCount)))] = true;

    for (size_t k = 0; k < clipCount; ++k)
    {
        const size_t clipStart = k * clipLength;
        const size_t clipEnd = std::min (length, clipStart + clipLength);
        // Compared before subtracting, because the sizes are unsigned and would wrap near the
        // start.
        const size_t start = clipStart > warmUp ? clipStart - warmUp : 0;

        Sequence sequence;
        sequence.input.assign (dry.samples.begin() + static_cast<std::ptrdiff_t> (start), dry.samples.begin() + static_cast<std::ptrdiff_t> (clipEnd));
        sequence.target.assign (wet.samples.begin() + static_cast<std::ptrdiff_t> (start), wet.samples.begin() + static_cast<std::ptrdiff_t> (clipEnd));
        // The warm-up actually available, which can be shorter than requested: 0 for the first
        // clip, and 48000 samples for the second with the default lengths at 96 kHz.
        sequence.warmUp = static_cast<int> (clipStart - start);
        (heldOut[k] ? sets.validation : sets.training).sequences.push_back (std::move (sequence));
    }
    return sets;
}

} // namespace tavo::training
