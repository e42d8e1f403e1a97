#include "voicings/ProgrammeMaterial.h"

#include <gtest/gtest.h>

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
