#include "voicings/ProgrammeMaterial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tavo::voicings
{
namespace
{
    double peakDb (const std::vector<float>& x)
    {
        float p = 0.0f;
        for (auto v : x)
            p = std::max (p, std::abs (v));
        return p > 0.0f ? 20.0 * std::log10 (p) : -300.0;
    }

    // Runs of 2 ms windows whose peak is above -13 dBFS: start and length in seconds.
    struct Hold
    {
        double start, seconds;
    };
    std::vector<Hold> loudHolds (const std::vector<float>& clip)
    {
        const auto window = (size_t) (0.002 * MaterialOptions{}.sampleRate);
        std::vector<Hold> holds;
        double run = 0.0;
        for (size_t at = 0; at + window <= clip.size(); at += window)
        {
            float peak = 0.0f;
            for (size_t i = at; i < at + window; ++i)
                peak = std::max (peak, std::abs (clip[i]));
            if (peak > 0.2239f)
                run += 0.002;
            else if (run > 0.0)
            {
                holds.push_back ({(double) at / MaterialOptions{}.sampleRate - run, run});
                run = 0.0;
            }
        }
        return holds;
    }

    // count clips of 3 s from make (seed), the same when made again and others for seed + 1.
    template <typename Make>
    std::vector<std::vector<float>> threeSecondClips (Make make, std::uint64_t seed, int count)
    {
        MaterialOptions options;
        options.clipSeconds = 3.0;
        auto clips = make (seed, count, options);
        EXPECT_EQ (clips, make (seed, count, options));
        EXPECT_NE (clips, make (seed + 1, count, options));
        return clips;
    }

    // The share of x[from, to)'s energy that a first difference (a gentle high-pass) keeps.
    double differenceShare (const std::vector<float>& x, size_t from, size_t to)
    {
        double energy = 0.0, differenceEnergy = 0.0;
        for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        {
            energy += (double) x[i] * x[i];
            differenceEnergy += (double) (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
        }
        return differenceEnergy / energy;
    }
} // namespace

TEST (ProgrammeMaterial, ClipsAreDeterministicAndDifferBySeed)
{
    const auto a = makeClips (7, 6), b = makeClips (7, 6), c = makeClips (8, 6);
    EXPECT_EQ (a, b);
    EXPECT_NE (a, c);
    // A longer request starts with the same clips.
    const auto longer = makeClips (7, 8);
    EXPECT_TRUE (std::equal (a.begin(), a.end(), longer.begin()));
    EXPECT_EQ (makeStream (3, 2.0), makeStream (3, 2.0));
    EXPECT_NE (makeStream (3, 2.0), makeStream (4, 2.0));
}

TEST (ProgrammeMaterial, ClipsStartFromSilenceAndCoverTheLevelRange)
{
    const auto clips = makeClips (1, 64);
    ASSERT_EQ (clips.size(), 64u);
    int quiet = 0, loud = 0;
    for (const auto& clip : clips)
    {
        ASSERT_EQ (clip.size(), 144000u); // 1.5 s at 96 kHz
        for (size_t i = 0; i < 480; ++i)  // the first 5 ms
            ASSERT_EQ (clip[i], 0.0f);
        for (auto v : clip)
            ASSERT_TRUE (std::isfinite (v));
        const double p = peakDb (clip);
        EXPECT_LE (p, 4.0 + 1.0e-4);
        EXPECT_GE (p, -61.0);
        quiet += p < -24.0 ? 1 : 0;
        loud += p > -6.0 ? 1 : 0;
    }
    // About a quarter rescaled to quiet peaks, and plenty driven hard.
    EXPECT_GE (quiet, 8);
    EXPECT_GE (loud, 16);
}

TEST (ProgrammeMaterial, FocusClipsHoldBurstsLoudTonesAndBassPastFullScale)
{
    const auto clips = threeSecondClips (makeFocusClips, 5, 16);
    ASSERT_EQ (clips.size(), 16u);

    const auto windowPeaksDb = [] (const std::vector<float>& clip) {
        std::vector<double> peaks;
        for (size_t start = 0; start + 960 <= clip.size(); start += 960) // 10 ms
            peaks.push_back (peakDb ({clip.begin() + (long) start, clip.begin() + (long) start + 960}));
        return peaks;
    };

    int bassPastFullScale = 0;
    for (size_t c = 0; c < clips.size(); ++c)
    {
        const auto& clip = clips[c];
        ASSERT_EQ (clip.size(), 288000u);
        EXPECT_EQ (clip[0], 0.0f);
        for (auto v : clip)
            ASSERT_TRUE (std::isfinite (v));

        const auto peaks = windowPeaksDb (clip);
        const double loudest = *std::max_element (peaks.begin(), peaks.end());
        const double quietest = *std::min_element (peaks.begin() + 20, peaks.end() - 20);
        switch (c % 4)
        {
            case 0:
            case 1: // bursts stand well out of their bed or of silence
                EXPECT_GT (loudest - quietest, 15.0) << "clip " << c;
                EXPECT_LE (loudest, 7.0) << "clip " << c;
                break;
            case 2: // a steady tone: no gaps, and it ends or starts above -30 dBFS
                EXPECT_GT (quietest, -31.0) << "clip " << c;
                EXPECT_LE (loudest, 3.0 + 1.0e-3) << "clip " << c;
                break;
            default:
                EXPECT_GE (loudest, -3.0 - 1.0e-3) << "clip " << c;
                EXPECT_LE (loudest, 6.0 + 1.0e-3) << "clip " << c;
                bassPastFullScale += loudest > 0.0 ? 1 : 0;
                break;
        }
    }
    EXPECT_GE (bassPastFullScale, 2);
}

TEST (ProgrammeMaterial, BassClipsAreLowAndPastFullScaleOften)
{
    const auto clips = threeSecondClips (makeBassClips, 7, 16);
    int pastFullScale = 0;
    for (const auto& clip : clips)
    {
        ASSERT_EQ (clip.size(), 288000u);
        EXPECT_EQ (clip[0], 0.0f);
        const double peak = peakDb (clip);
        EXPECT_GE (peak, -6.0 - 1.0e-3);
        EXPECT_LE (peak, 6.0 + 1.0e-3);
        pastFullScale += peak > 0.0 ? 1 : 0;

        // Low programme: a first difference (a gentle high-pass) leaves little of it.
        EXPECT_LT (differenceShare (clip, 0, clip.size()), 0.01);
    }
    EXPECT_GE (pastFullScale, 5);
}

// Even clips: loud entries from silence, their first milliseconds low (a first difference keeps
// little of them); odd clips: a short and a long hold of a loud tone, each over a quiet bed.
TEST (ProgrammeMaterial, EntryClipsEnterLoudLowEndFirstAndHoldShortAndLong)
{
    const auto clips = threeSecondClips (makeEntryClips, 9, 8);
    const double fs = MaterialOptions {}.sampleRate;
    for (size_t c = 0; c < clips.size(); ++c)
    {
        const auto& clip = clips[c];
        ASSERT_EQ (clip.size(), 288000u);
        EXPECT_EQ (clip[0], 0.0f);
        if (c % 2 == 0)
        {
            EXPECT_GE (peakDb (clip), -3.0 - 1.0e-3) << "clip " << c;
            EXPECT_LE (peakDb (clip), 6.0 + 1.0e-3) << "clip " << c;
            const auto onset = (size_t) (std::find_if (clip.begin(), clip.end(), [] (float v) { return std::abs (v) > 1.0e-3f; }) - clip.begin());
            ASSERT_LT (onset, clip.size() / 2);
            EXPECT_LT (differenceShare (clip, onset + 1, onset + (size_t) (0.004 * fs)), 0.05)
                << "clip " << c << ": the entry's first 4 ms are not low";
            continue;
        }

        double shortest = 1.0e9, longest = 0.0;
        for (const auto& hold : loudHolds (clip))
        {
            shortest = std::min (shortest, hold.seconds);
            longest = std::max (longest, hold.seconds);
        }
        EXPECT_LT (shortest, 0.1) << "clip " << c;
        EXPECT_GT (longest, 0.5) << "clip " << c;
    }
}

// Only short holds, each after more than a second of quiet bed (or silence, the first).
TEST (ProgrammeMaterial, ReleaseClipsHoldShortlyFromRest)
{
    const auto clips = threeSecondClips (makeReleaseClips, 11, 8);
    EXPECT_NE (clips, threeSecondClips (makeEntryClips, 11, 8));
    for (size_t c = 0; c < clips.size(); ++c)
    {
        const auto& clip = clips[c];
        ASSERT_EQ (clip.size(), 288000u);
        EXPECT_EQ (clip[0], 0.0f);
        const auto holds = loudHolds (clip);
        ASSERT_GE (holds.size(), 2u) << "clip " << c;
        for (size_t h = 0; h < holds.size(); ++h)
        {
            EXPECT_GT (holds[h].seconds, 0.01) << "clip " << c;
            EXPECT_LT (holds[h].seconds, 0.09) << "clip " << c;
            if (h > 0)
                EXPECT_GT (holds[h].start - holds[h - 1].start - holds[h - 1].seconds, 1.25) << "clip " << c;
        }
        // The bed between the holds: -40 .. -30 dBFS peak.
        const double bed = peakDb ({clip.begin() + (long) ((holds[0].start + 0.5) * 96000.0), clip.begin() + (long) ((holds[0].start + 1.0) * 96000.0)});
        EXPECT_GT (bed, -40.5) << "clip " << c;
        EXPECT_LT (bed, -29.5) << "clip " << c;
    }
}

TEST (ProgrammeMaterial, StreamAndDemoHaveTheRequestedShape)
{
    const auto stream = makeStream (3, 10.0);
    ASSERT_EQ (stream.size(), 960000u);
    EXPECT_EQ (stream[0], 0.0f);
    EXPECT_LE (peakDb (stream), 4.0 + 1.0e-4);
    // The level moves: 0.5 s windows span more than 30 dB.
    double lowest = 0.0, highest = -300.0;
    for (size_t start = 0; start + 48000 <= stream.size(); start += 48000)
    {
        const double p = peakDb ({stream.begin() + (long) start, stream.begin() + (long) start + 48000});
        lowest = std::min (lowest, p);
        highest = std::max (highest, p);
    }
    EXPECT_GT (highest - lowest, 30.0);

    for (double rate : {44100.0, 96000.0})
    {
        const auto demo = makeDemoSignal (rate, 3.0);
        EXPECT_EQ (demo.size(), (size_t) (3.0 * rate));
        EXPECT_LT (peakDb (demo), 0.0);
        EXPECT_GT (peakDb (demo), -20.0);
    }
}

} // namespace tavo::voicings
