#include "voicings/Evaluation.h"
#include "voicings/ProgrammeMaterial.h"
#include "voicings/ReferenceVoicings.h"

#include "neural/RT_LSTM.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavo::voicings
{
namespace
{
    constexpr double fs = referenceSampleRate;

    // Output level (sine-peak dBFS) of a steady sine after 0.3 s, measured over 0.1 s.
    double steadyOutputDb (int slot, double hz, double levelDb)
    {
        const auto y = renderReference (slot, makeSine (hz, std::pow (10.0, levelDb / 20.0), 0.4, fs));
        return rmsDb (y, (size_t) (0.3 * fs), (size_t) (0.1 * fs)) + 3.0103;
    }

    float peakOf (const std::vector<float>& x)
    {
        float p = 0.0f;
        for (auto v : x)
            p = std::max (p, std::abs (v));
        return p;
    }
} // namespace

TEST (ReferenceVoicings, SlotTableFollowsTheSwitchRule)
{
    const char* names[] = {"modelBase.json", "modelHPS.json", "modelCL.json", "modelCLHPS.json",
        "modelOVD.json", "modelOVDHPS.json", "modelOVDCL.json", "modelOVDCLHPS.json"};
    ASSERT_EQ (allVoicings().size(), 8u);
    for (int slot = 1; slot <= 8; ++slot)
    {
        const auto& v = voicingForSlot (slot);
        EXPECT_EQ (v.slot, slot);
        EXPECT_EQ (tavo::voicingSlot (v.overdrive, v.compLimit, v.sideChain), slot);
        EXPECT_STREQ (v.fileName, names[slot - 1]);
    }
    EXPECT_THROW (voicingForSlot (0), std::out_of_range);
    EXPECT_THROW (voicingForSlot (9), std::out_of_range);
}

// Slope of the static curve between two levels above the knee, and the make-up gain below it.
TEST (ReferenceVoicings, StaticCurveHasTheClaimedRatio)
{
    struct Case
    {
        int slot;
        double minRatio, maxRatio, lowLevelGainDb;
    };
    const Case cases[] = {
        {1, 2.7, 3.3, 6.0},   // base: about 3:1, +6 dB make-up
        {2, 2.7, 3.3, 6.0},   // side-chain filter does not change a 1 kHz curve
        {3, 9.0, 15.0, 10.0}, // limiter
        {5, 2.5, 3.5, 6.0},   // overdrive in front of the compressor
        {7, 8.0, 20.0, 10.0}, // the saturating tube steepens the limiting a little more
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("slot " + std::to_string (c.slot));
        const double ratio = 12.0 / (steadyOutputDb (c.slot, 1000.0, 0.0) - steadyOutputDb (c.slot, 1000.0, -12.0));
        EXPECT_GT (ratio, c.minRatio);
        EXPECT_LT (ratio, c.maxRatio);
        // Well below the knee the curve is the identity plus make-up.
        EXPECT_NEAR (steadyOutputDb (c.slot, 1000.0, -50.0), -50.0 + c.lowLevelGainDb, 0.1);
        EXPECT_NEAR (steadyOutputDb (c.slot, 1000.0, -40.0) - steadyOutputDb (c.slot, 1000.0, -50.0), 10.0, 0.1);
    }
}

TEST (ReferenceVoicings, AttackAndReleaseTimesAreInRange)
{
    struct Case
    {
        int slot;
        double attackMin, attackMax;
    };
    const Case cases[] = {{1, 8.0, 18.0}, {2, 8.0, 18.0}, {3, 0.5, 4.0}, {5, 8.0, 18.0}, {8, 0.5, 4.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("slot " + std::to_string (c.slot));
        auto voicing = makeReferenceVoicing (c.slot);
        const auto t = measureTimeConstants (*voicing);
        EXPECT_GT (t.attackMs, c.attackMin);
        EXPECT_LT (t.attackMs, c.attackMax);
        // Programme-dependent release: long after sustained compression, short after a burst.
        EXPECT_GT (t.releaseLongMs, 240.0);
        EXPECT_LT (t.releaseLongMs, 330.0);
        EXPECT_GT (t.releaseShortMs, 100.0);
        EXPECT_LT (t.releaseShortMs, 200.0);
        EXPECT_GT (t.releaseLongMs - t.releaseShortMs, 80.0);
    }
}

TEST (ReferenceVoicings, SideChainFilterKeepsBassFromPumping)
{
    // Gain reduction of a loud 50 Hz tone relative to the low-level gain of each voicing.
    auto reductionDb = [] (int slot, double hz)
    { return -6.0 + referenceSettings (slot).makeUpDb - steadyOutputDb (slot, hz, -6.0); };
    for (const auto& [base, sideChain] : {std::pair{1, 2}, std::pair{3, 4}, std::pair{5, 6}})
    {
        SCOPED_TRACE ("slots " + std::to_string (base) + " / " + std::to_string (sideChain));
        const double withoutFilter = reductionDb (base, 50.0), withFilter = reductionDb (sideChain, 50.0);
        EXPECT_GT (withoutFilter, 8.0);
        EXPECT_LT (withFilter, withoutFilter - 6.0);
        // Above the filter both compress alike.
        EXPECT_NEAR (steadyOutputDb (base, 2000.0, -6.0), steadyOutputDb (sideChain, 2000.0, -6.0), 0.3);
    }
}

TEST (ReferenceVoicings, OverdriveAddsEvenHarmonics)
{
    auto harmonicsAt = [] (int slot, double levelDb)
    {
        const auto y = renderReference (slot, makeSine (1000.0, std::pow (10.0, levelDb / 20.0), 0.4, fs));
        return measureHarmonics (y, (size_t) (0.3 * fs), (size_t) (0.1 * fs), 1000.0, fs);
    };
    const auto base = harmonicsAt (1, 0.0);
    for (int slot : {5, 6, 7, 8})
    {
        SCOPED_TRACE ("slot " + std::to_string (slot));
        const auto loud = harmonicsAt (slot, 0.0);
        EXPECT_GT (loud.h2Db, -24.0);
        EXPECT_LT (loud.h2Db, -16.0);
        EXPECT_GT (loud.h3Db, -32.0);
        EXPECT_LT (loud.h3Db, -20.0);
        EXPECT_GT (loud.h2Db, base.h2Db + 20.0);
        // A tube stage, not a fuzz: quiet signals stay nearly clean.
        EXPECT_LT (harmonicsAt (slot, -40.0).h2Db, -50.0);
    }
    // The base voicing's colour is faint but there.
    EXPECT_LT (base.h2Db, -40.0);
    EXPECT_GT (base.h2Db, -70.0);
}

TEST (ReferenceVoicings, OutputStaysBoundedAndFiniteForHotInput)
{
    // +6 dBFS sine, a +6 dBFS square (the hardest transient) and full-scale noise, from rest.
    const auto sine = makeSine (100.0, 2.0, 0.5, fs);
    std::vector<float> square (sine.size()), noise (sine.size());
    std::uint32_t state = 1;
    for (size_t i = 0; i < sine.size(); ++i)
    {
        square[i] = sine[i] >= 0.0f ? 2.0f : -2.0f;
        state = state * 1664525u + 1013904223u;
        noise[i] = 2.0f * ((float) (state >> 8) / 8388608.0f - 1.0f);
    }
    for (int slot = 1; slot <= 8; ++slot)
    {
        SCOPED_TRACE ("slot " + std::to_string (slot));
        const std::vector<float>* inputs[] = {&sine, &noise, &square};
        for (const auto* input : inputs)
        {
            const auto y = renderReference (slot, *input);
            for (auto v : y)
                ASSERT_TRUE (std::isfinite (v));
            EXPECT_LE (peakOf (y), 2.0f); // +6 dBFS ceiling
            EXPECT_GT (peakOf (y), 0.1f); // and not silenced either
        }
    }
}

TEST (ReferenceVoicings, ResetReturnsToRestAndInPlaceMatches)
{
    const auto clip = makeClips (11, 1)[0];
    for (int slot : {1, 8})
    {
        auto voicing = makeReferenceVoicing (slot);
        std::vector<float> first (clip.size()), second (clip.size());
        voicing->process (clip.data(), first.data(), (int) clip.size());
        voicing->reset();
        auto inPlace = clip;
        voicing->process (inPlace.data(), inPlace.data(), (int) inPlace.size());
        EXPECT_EQ (first, inPlace);
        voicing->reset();
        // Split into uneven blocks: the state carries across calls.
        voicing->process (clip.data(), second.data(), 1000);
        voicing->process (clip.data() + 1000, second.data() + 1000, (int) clip.size() - 1000);
        EXPECT_EQ (first, second);
    }
}

TEST (ReferenceVoicings, RenderingAtAnotherRateKeepsTheCurve)
{
    // The render tool runs the references at the file's rate; the static curve must not move.
    auto voicing = makeReferenceVoicing (referenceSettings (1), 44100.0);
    auto x = makeSine (1000.0, 1.0, 0.4, 44100.0);
    voicing->process (x.data(), x.data(), (int) x.size());
    EXPECT_NEAR (rmsDb (x, (size_t) (0.3 * 44100.0), 4410) + 3.0103, steadyOutputDb (1, 1000.0, 0.0), 0.1);
}

} // namespace tavo::voicings
