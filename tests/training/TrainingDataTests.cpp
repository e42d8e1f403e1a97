// Turning a user's pair of recordings into training and validation clips.

#include "trainer/TrainingData.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using namespace tavo::training;

// Sample n holds the value n, so every clip shows where it was cut from.
Recording ramp (size_t length, double rate)
{
    Recording recording;
    recording.sampleRate = rate;
    recording.channels = 1;
    for (size_t n = 0; n < length; ++n)
        recording.samples.push_back (static_cast<float> (n));
    return recording;
}

bool mentions (const TrainingSets& sets, const char* word)
{
    return std::any_of (sets.notes.begin(), sets.notes.end(), [word] (const std::string& note) { return note.find (word) != std::string::npos; });
}

TEST (TrainingData, RecordingsAreCutIntoClipsWithWarmUpAndAHeldOutPart)
{
    SplitOptions options;
    options.clipSeconds = 1.0;
    options.warmUpSeconds = 0.5;
    options.validationEvery = 4;
    const double rate = 1000.0;

    // 8 whole clips and a remainder of 0.3 clip, which is long enough to be a ninth.
    const auto sets = splitRecordings (ramp (8300, rate), ramp (8300, rate), options);
    ASSERT_EQ (sets.training.sequences.size() + sets.validation.sequences.size(), 9u);
    EXPECT_EQ (sets.validation.sequences.size(), 2u);
    EXPECT_DOUBLE_EQ (sets.training.sampleRate, rate);
    EXPECT_TRUE (mentions (sets, "warning")); // 1 kHz is not a rate the plug-in runs its networks at

    std::vector<float> clipStarts;
    for (const auto* set : { &sets.training, &sets.validation })
        for (const auto& clip : set->sequences)
        {
            ASSERT_EQ (clip.input.size(), clip.target.size());
            const float clipStart = clip.input[static_cast<size_t> (clip.warmUp)];
            EXPECT_EQ (clip.warmUp, clipStart == 0.0f ? 0 : 500); // the first clip starts from rest
            EXPECT_EQ (clip.input.front(), clipStart - static_cast<float> (clip.warmUp));
            EXPECT_EQ (clip.input.back(), std::min (clipStart + 999.0f, 8299.0f));
            clipStarts.push_back (clipStart);
        }
    std::sort (clipStarts.begin(), clipStarts.end());
    for (size_t k = 0; k < clipStarts.size(); ++k)
        EXPECT_EQ (clipStarts[k], 1000.0f * static_cast<float> (k));
}

TEST (TrainingData, UnequalLengthsAreTrimmedAndUnusablePairsRejected)
{
    SplitOptions options;
    options.clipSeconds = 1.0;
    options.warmUpSeconds = 0.0;
    const auto sets = splitRecordings (ramp (96000 * 3, 96000.0), ramp (96000 * 3 + 5000, 96000.0), options);
    EXPECT_TRUE (mentions (sets, "trimmed"));
    EXPECT_FALSE (mentions (sets, "warning"));
    size_t total = 0;
    for (const auto* set : { &sets.training, &sets.validation })
        for (const auto& clip : set->sequences)
            total += clip.target.size();
    EXPECT_EQ (total, 96000u * 3);

    EXPECT_THROW (splitRecordings (ramp (1200, 1000.0), ramp (1200, 1000.0), options), std::runtime_error); // one clip and a sliver
    EXPECT_THROW (splitRecordings (ramp (9000, 1000.0), ramp (9000, 2000.0), options), std::runtime_error); // rates differ
}

TEST (TrainingData, ReadsAChannelOrTheMonoMixOfAWaveFile)
{
    const juce::TemporaryFile temporary (".wav");
    {
        juce::AudioBuffer<float> buffer (2, 64);
        for (int n = 0; n < 64; ++n)
        {
            buffer.setSample (0, n, 0.5f);
            buffer.setSample (1, n, -0.25f);
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (temporary.getFile()), 88200.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, 64));
    }
    const auto path = temporary.getFile().getFullPathName().toStdString();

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

} // namespace
