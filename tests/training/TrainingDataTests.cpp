// Turning a user's pair of recordings into training and validation clips.

#include "trainer/TrainingData.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace
{
using namespace tavo::training;

// Sample n holds the value n, so every clip shows where it was cut from.
Recording ramp (size_t length, double rate)
{
    // Floats hold whole numbers exactly up to 2^24, so even the longest ramp used here, 293000
    // samples, gives each sample its own exact value and the tests can compare positions with
    // plain equality.
    Recording recording;
    recording.sampleRate = rate;
    recording.channels = 1;
    for (size_t n = 0; n < length; ++n)
        recording.samples.push_back (static_cast<float> (n));
    return recording;
}

// One note containing the word is enough. The search is a case-sensitive substring match, so
// rewording a note in the splitting code can break the tests that look for it.
bool mentions (const TrainingSets& sets, const char* word)
{
    return std::any_of (sets.notes.begin(), sets.notes.end(), [word] (const std::string& note) { return note.find (word) != std::string::npos; });
}

TEST (TrainingData, RecordingsAreCutIntoClipsWithWarmUpAndAHeldOutPart)
{
    // At 1 kHz these options mean clips of 1000 samples, each preceded by up to 500 samples of
    // warm-up.
    SplitOptions options;
    options.clipSeconds = 1.0;
    options.warmUpSeconds = 0.5;
    options.validationEvery = 4;
    const double rate = 1000.0;

    // 8 whole clips and a remainder of 0.3 clip, which is long enough to be a ninth.
    const auto sets = splitRecordings (ramp (8300, rate), ramp (8300, rate), options);
    ASSERT_EQ (sets.training.sequences.size() + sets.validation.sequences.size(), 9u);
    // Nine clips with one in four held out leave two for validation and seven for training.
    EXPECT_EQ (sets.validation.sequences.size(), 2u);
    EXPECT_DOUBLE_EQ (sets.training.sampleRate, rate);
    EXPECT_TRUE (mentions (sets, "warning")); // 1 kHz is not a rate the plug-in runs its networks at

    std::vector<float> clipStarts;
    for (const auto* set : { &sets.training, &sets.validation })
        for (const auto& clip : set->sequences)
        {
            ASSERT_EQ (clip.input.size(), clip.target.size());
            // The sample at index warmUp is the first that belongs to the clip proper, and on a
            // ramp its value is its position in the recording. The clip covering 2000 to 2999
            // therefore has 2000 here and 1500 at its front.
            const float clipStart = clip.input[static_cast<size_t> (clip.warmUp)];
            EXPECT_EQ (clip.warmUp, clipStart == 0.0f ? 0 : 500); // the first clip starts from rest
            EXPECT_EQ (clip.input.front(), clipStart - static_cast<float> (clip.warmUp));
            // The ninth clip starts at 8000 and would run to 8999, but the recording ends at 8299,
            // so its end is capped there.
            EXPECT_EQ (clip.input.back(), std::min (clipStart + 999.0f, 8299.0f));
            clipStarts.push_back (clipStart);
        }
    // The clips are spread over two sets, so their starts are sorted before checking. Starts at
    // exactly 0, 1000, 2000 and so on show that no stretch was lost, doubled or put in both sets.
    std::sort (clipStarts.begin(), clipStarts.end());
    for (size_t k = 0; k < clipStarts.size(); ++k)
        EXPECT_EQ (clipStarts[k], 1000.0f * static_cast<float> (k));
}

TEST (TrainingData, UnequalLengthsAreTrimmedAndUnusablePairsRejected)
{
    SplitOptions options;
    options.clipSeconds = 1.0;
    // Without warm-up no sample is carried by two clips, so the target lengths below add up to the
    // trimmed recording exactly.
    options.warmUpSeconds = 0.0;
    const auto sets = splitRecordings (ramp (96000 * 3, 96000.0), ramp (96000 * 3 + 5000, 96000.0), options);
    EXPECT_TRUE (mentions (sets, "trimmed"));
    EXPECT_FALSE (mentions (sets, "warning"));
    size_t total = 0;
    for (const auto* set : { &sets.training, &sets.validation })
        for (const auto& clip : set->sequences)
            total += clip.target.size();
    EXPECT_EQ (total, 96000u * 3);

    // 1200 samples leave a remainder of 0.2 clip, where the 0.3 in the test above was enough for a
    // clip of its own.
    EXPECT_THROW (splitRecordings (ramp (1200, 1000.0), ramp (1200, 1000.0), options), std::runtime_error); // one clip and a sliver
    EXPECT_THROW (splitRecordings (ramp (9000, 1000.0), ramp (9000, 2000.0), options), std::runtime_error); // rates differ
}

TEST (TrainingData, ReadsAChannelOrTheMonoMixOfAWaveFile)
{
    // The temporary file is deleted when this object goes out of scope, so it has to outlive every
    // read below.
    const juce::TemporaryFile temporary (".wav");
    {
        // The inner scope destroys the writer before the file is read. Its destructor flushes the
        // data and completes the header, and without that the reader could meet an unfinished
        // file.
        juce::AudioBuffer<float> buffer (2, 64);
        for (int n = 0; n < 64; ++n)
        {
            buffer.setSample (0, n, 0.5f);
            buffer.setSample (1, n, -0.25f);
        }
        juce::WavAudioFormat wav;
        // The writer takes over the output stream once it is created and deletes it with itself,
        // which is why the bare new has no matching delete.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (temporary.getFile()), 88200.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, 64));
    }
    const auto path = temporary.getFile().getFullPathName().toStdString();

    // Channel indices count from zero, and -1 asks for the mean of all channels: (0.5 - 0.25) / 2
    // = 0.125.
    const auto second = readRecording (path, 1);
    EXPECT_DOUBLE_EQ (second.sampleRate, 88200.0);
    EXPECT_EQ (second.channels, 2);
    ASSERT_EQ (second.samples.size(), 64u);
    EXPECT_FLOAT_EQ (second.samples[10], -0.25f);
    EXPECT_FLOAT_EQ (readRecording (path, 0).samples[10], 0.5f);
    EXPECT_FLOAT_EQ (readRecording (path, -1).samples[10], 0.125f);

    EXPECT_THROW (readRecording (path, 2), std::runtime_error);
    EXPECT_THROW (readRecording (path + ".missing", 0), std::runtime_error);
}

// Programme-like noise: bursts of filtered noise at changing levels, so the cross-correlation
// has one clear peak.
std::vector<float> bursts (size_t length, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    std::vector<float> samples (length);
    float level = 0.0f, smoothed = 0.0f;
    for (size_t n = 0; n < length; ++n)
    {
        // A new level between 0.05 and 0.95 is drawn every 5000 samples. Sample 0 meets the
        // condition too, so the initial level of zero is never used.
        if (n % 5000 == 0)
            level = 0.05f + 0.45f * (unit (random) + 1.0f);
        smoothed += 0.3f * (unit (random) - smoothed);
        samples[n] = level * smoothed;
    }
    return samples;
}

// A positive lag makes the target late: with lag 480, target[480] comes from input[0] and the
// first 480 samples stay zero. A negative lag leaves the zeros at the end instead.
std::vector<float> processed (const std::vector<float>& input, int lag, float gain)
{
    std::vector<float> target (input.size(), 0.0f);
    for (size_t n = 0; n < input.size(); ++n)
    {
        // The index is made signed before the lag is subtracted, since an unsigned difference
        // would wrap round for the first samples of a delayed target.
        const long source = static_cast<long> (n) - lag;
        // 0.5 * tanh (2x) has slope 1 at zero and levels off at 0.5, so with a gain of 1 quiet
        // samples pass nearly unchanged and loud ones are squashed.
        if (source >= 0 && source < static_cast<long> (input.size()))
            target[n] = gain * 0.5f * std::tanh (2.0f * input[static_cast<size_t> (source)]);
    }
    return target;
}

// Lags across block boundaries and up to the edge of the search, either way, through a
// saturation; an inverted target is found at its lag with a negative correlation.
TEST (TrainingData, AlignmentFindsTheLagOfAProcessedRecording)
{
    const auto input = bursts (200000, 3);
    for (const int lag : { 0, 1, -1, 3, 480, -4410, 32000, -32768 })
    {
        const auto alignment = estimateAlignment (input, processed (input, lag, 1.0f));
        EXPECT_EQ (alignment.lag, lag);
        EXPECT_GT (alignment.correlation, 0.8) << "lag " << lag;
        // The search reaches 32768 samples either way, and the last lag in the list sits right on
        // that edge, so the bound has to be inclusive.
        EXPECT_EQ (alignment.searched, 32768);
    }
    const auto inverted = estimateAlignment (input, processed (input, 25, -1.0f));
    EXPECT_EQ (inverted.lag, 25);
    EXPECT_LT (inverted.correlation, -0.8);

    // Unrelated recordings: no peak worth the name.
    EXPECT_LT (std::abs (estimateAlignment (input, bursts (200000, 4)).correlation), 0.2);
    // A silent target has no energy to normalise by. The result must be exactly 0, not the NaN of
    // a zero by zero division.
    EXPECT_EQ (estimateAlignment (input, std::vector<float> (1000, 0.0f)).correlation, 0.0);
}

TEST (TrainingData, ShiftingTheTargetLinesItUpWithTheInput)
{
    for (const int lag : { 3, -2 })
    {
        // Both ramps start out identical, so after the shift the difference between paired values
        // tells how far the target was moved. Lag 3 pairs input 0 with target 3 and leaves 97
        // samples; lag -2 pairs input 2 with target 0 and leaves 98.
        auto input = ramp (100, 1000.0), target = ramp (100, 1000.0);
        shiftTarget (input, target, lag);
        ASSERT_EQ (input.samples.size(), 100u - static_cast<size_t> (std::abs (lag)));
        ASSERT_EQ (target.samples.size(), input.samples.size());
        EXPECT_EQ (target.samples.front() - input.samples.front(), static_cast<float> (lag));
        EXPECT_EQ (target.samples.back() - input.samples.back(), static_cast<float> (lag));
    }
}

TEST (TrainingData, WarnsAboutAPairThatCannotTeachAnything)
{
    Recording input, target;
    input.sampleRate = target.sampleRate = 96000.0;
    input.samples = bursts (20000, 5);

    // The recordings are captured by reference, so each call checks them as they stand at that
    // moment and the steps below can edit them in place.
    const auto warns = [&] (const char* word) {
        const auto warnings = checkPair (input, target);
        return std::any_of (warnings.begin(), warnings.end(), [word] (const std::string& w) { return w.find (word) != std::string::npos; });
    };

    target.samples = processed (input.samples, 0, 1.0f);
    EXPECT_TRUE (checkPair (input, target).empty());

    target.samples = input.samples;
    EXPECT_TRUE (warns ("the same as the input"));
    // One step of a 24-bit file is 2^-23, about 1.2e-7, so this offset is just under one step.
    for (auto& x : target.samples)
        x += 1.0e-7f; // a copy through a 24-bit file is still a copy
    EXPECT_TRUE (warns ("the same as the input"));

    target.samples.assign (20000, 0.0f);
    // A lone sample at 5e-6 is about -106 dBFS. Silence is thus judged against a threshold, not by
    // looking for exact zeros.
    target.samples[100] = 5.0e-6f;
    EXPECT_TRUE (warns ("target is silent"));
    EXPECT_FALSE (warns ("the same as the input"));

    // After the swap the input is the silent one and the target holds the noise.
    std::swap (input.samples, target.samples);
    EXPECT_TRUE (warns ("input is silent"));
}

TEST (TrainingData, RefusesARecordingWithANonFiniteSample)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        const juce::TemporaryFile temporary (".wav");
        {
            juce::AudioBuffer<float> buffer (2, 1000);
            // A new buffer's contents are undefined until cleared, and stray values could add a
            // second bad sample.
            buffer.clear();
            buffer.setSample (1, 960, bad);
            // 32 bits per sample makes this writer store floats; an integer format could not hold
            // NaN or infinity.
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (temporary.getFile()), 96000.0, 2, 32, {}, 0));
            ASSERT_NE (writer, nullptr);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, 1000));
        }
        const auto path = temporary.getFile().getFullPathName().toStdString();
        EXPECT_EQ (readRecording (path, 0).samples.size(), 1000u); // the channel trained on is clean
        try
        {
            // The mono mix takes in the second channel, so the bad sample now matters. Catching by
            // hand instead of with EXPECT_THROW gives access to the message, which must name the
            // place: 960 / 96000 = 0.010 s, with channels counted from 1 for the reader although
            // the index passed in counts from 0.
            readRecording (path, -1);
            FAIL() << "accepted a file holding " << bad;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_NE (std::string (error.what()).find ("NaN or infinite sample at 0.010 s (sample 960, channel 2)"), std::string::npos) << error.what();
        }
    }
}

} // namespace
