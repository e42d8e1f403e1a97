// The two knob-controlled tone filters before the networks and the fixed row of second-order
// sections after them, measured through the processor's own filter objects.

#include "ChainTestSupport.h"

#include "chain/ChainRecords.h"

#include <gtest/gtest.h>

namespace
{
using namespace tavo::testing;
using namespace tavo::testing::chain;
using Coefficients = juce::dsp::IIR::Coefficients<float>;

// Steady-state gain of one one-pole section (high-pass or low-pass) at `frequency`.
double onePoleGain (tavo::OnePoleFilter filter, bool highPass, double frequency, double sampleRate)
{
    const auto total = (int) sampleRate; // one second: the 20 Hz section settles in a few ms
    const auto measured = total / 2;
    std::vector<float> out;
    for (int n = 0; n < total; ++n)
    {
        const auto x = (float) std::sin (2.0 * pi * frequency * n / sampleRate);
        const auto y = highPass ? filter.processHighPass (x, 0) : filter.processLowPass (x, 0);
        if (n >= total - measured)
            out.push_back (y);
    }
    return toneAmplitude (out.data(), measured, frequency, sampleRate);
}

TEST (ToneFilters, DefaultKnobsPassOneKilohertzAtUnity)
{
    constexpr double sampleRate = 48000.0;
    ProcessorFixture f;
    ASSERT_TRUE (f.prepare (sampleRate, 512));

    // The processor's own sections as prepared, set from the knobs' defaults.
    auto highPass = f.processor->toneHighPass;
    auto lowPass = f.processor->toneLowPass;
    highPass.setCutoff (f.get ("hpKnob"));
    lowPass.setCutoff (f.get ("lpKnob"));

    const auto total = (int) sampleRate;
    std::vector<float> out;
    for (int n = 0; n < total; ++n)
    {
        const auto x = (float) std::sin (2.0 * pi * 1000.0 * n / sampleRate);
        const auto y = lowPass.processLowPass (highPass.processHighPass (x, 0), 0);
        if (n >= total / 2)
            out.push_back (y);
    }
    EXPECT_NEAR (toDb (toneAmplitude (out.data(), (int) out.size(), 1000.0, sampleRate)), 0.0, 0.01);
}

// Each section is 3 dB down at its cutoff; a cutoff at or above 0.49 of the rate is held there.
struct CutoffCase
{
    double sampleRate;
    bool highPass;
    float knob;
    double expectedCutoff;
};

class ToneFilterCutoff : public ::testing::TestWithParam<CutoffCase>
{
};

TEST_P (ToneFilterCutoff, IsThreeDecibelsDownAtTheCutoff)
{
    const auto c = GetParam();
    tavo::OnePoleFilter filter;
    filter.prepare (c.sampleRate, 2);
    filter.setCutoff (c.knob);
    EXPECT_NEAR (toDb (onePoleGain (filter, c.highPass, c.expectedCutoff, c.sampleRate)), -3.0103, 0.01);
}

INSTANTIATE_TEST_SUITE_P (KnobsAndRates, ToneFilterCutoff,
    ::testing::Values (CutoffCase{44100.0, true, 20.0f, 20.0},
        CutoffCase{96000.0, true, 110.0f, 110.0},
        CutoffCase{48000.0, false, 8000.0f, 8000.0},
        CutoffCase{44100.0, false, 20000.0f, 20000.0},
        CutoffCase{192000.0, false, 14000.0f, 14000.0},
        CutoffCase{32000.0, false, 20000.0f, 0.49 * 32000.0},
        CutoffCase{22050.0, false, 12000.0f, 0.49 * 22050.0}));

// A processor whose per-block coefficients have been set once. Power is off: the coefficients
// are set before the power switch is read, and nothing else runs.
std::unique_ptr<ProcessorFixture> afterOneBlock (double sampleRate, int slot, bool ultra)
{
    auto f = std::make_unique<ProcessorFixture>();
    setSlot (*f, slot);
    f->set ("ultraButton", ultra ? 1.0f : 0.0f);
    f->set ("powerButton", 0.0f);
    if (!f->prepare (sampleRate, 256))
        return nullptr;
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    f->process (buffer);
    return f;
}

void expectSameResponse (const Coefficients& actual, const Coefficients& expected, double sampleRate, const char* what)
{
    for (const double frequency : {10.0, 20.0, 62.8, 200.0, 1000.0, 2000.0, 5000.0, 8000.0, 12000.0, 16000.0, 0.45 * sampleRate})
        if (frequency < 0.5 * sampleRate)
            EXPECT_NEAR (toDb (actual.getMagnitudeForFrequency (frequency, sampleRate)),
                toDb (expected.getMagnitudeForFrequency (frequency, sampleRate)), 0.001)
                << what << " at " << frequency << " Hz";
}

// A biquad is stable when both poles lie inside the unit circle.
void expectStable (const Coefficients& c, const char* what)
{
    const auto a1 = c.coefficients[3], a2 = c.coefficients[4];
    EXPECT_LT (std::abs (a2), 1.0f) << what;
    EXPECT_LT (std::abs (a1), 1.0f + a2) << what;
}

struct ShelfCase
{
    double sampleRate;
    int slot;
    bool ultra;
    double expectedGain;
};

class VoicingShelf : public ::testing::TestWithParam<ShelfCase>
{
};

TEST_P (VoicingShelf, HasTheVoicingsFrequencyQAndGain)
{
    const auto c = GetParam();
    const auto f = afterOneBlock (c.sampleRate, c.slot, c.ultra);
    ASSERT_NE (f, nullptr);
    const auto& row = voicingRows[c.slot - 1];
    const auto expected = Coefficients::makeHighShelf (c.sampleRate, row.frequency, row.q, (float) c.expectedGain);
    expectSameResponse (*f->processor->voicingShelf.state, *expected, c.sampleRate, "shelf");
    expectStable (*f->processor->voicingShelf.state, "shelf");
}

INSTANTIATE_TEST_SUITE_P (
    SlotsAndPaths, VoicingShelf,
    ::testing::Values (ShelfCase{48000.0, 1, false, 1.29922}, ShelfCase{48000.0, 2, false, 1.289},
        ShelfCase{48000.0, 3, false, 1.71394}, ShelfCase{48000.0, 4, false, 2.62516},
        ShelfCase{48000.0, 5, false, 1.1919}, ShelfCase{48000.0, 6, false, 1.25469},
        ShelfCase{48000.0, 7, false, 1.78368}, ShelfCase{48000.0, 8, false, 2.54959},
        // The ultra path softens the shelf of slots 4 and 8 only, and only below 88.2 kHz.
        ShelfCase{44100.0, 4, true, 1.66502}, ShelfCase{44100.0, 8, true, 1.66502},
        ShelfCase{32000.0, 4, true, 1.66502}, ShelfCase{44100.0, 1, true, 1.29922},
        ShelfCase{44100.0, 7, true, 1.78368}, ShelfCase{96000.0, 4, true, 2.62516},
        ShelfCase{96000.0, 8, true, 2.54959}, ShelfCase{44100.0, 4, false, 2.62516}));

TEST (VoicingShelf, SlotOneLiftsTheTopOctaveByAboutTwoPointTwoSevenDecibels)
{
    constexpr double sampleRate = 96000.0;
    const auto f = afterOneBlock (sampleRate, 1, false);
    ASSERT_NE (f, nullptr);
    const auto& shelf = *f->processor->voicingShelf.state;
    EXPECT_NEAR (toDb (shelf.getMagnitudeForFrequency (40000.0, sampleRate)), 2.274, 0.02);
    EXPECT_NEAR (toDb (shelf.getMagnitudeForFrequency (100.0, sampleRate)), 0.0, 0.01);
}

// The sections whose design does not depend on the voicing, at rates where a cutoff must be
// held below half the rate and where it need not.
class FixedSections : public ::testing::TestWithParam<double>
{
};

TEST_P (FixedSections, MatchTheirDesignsAndStayStable)
{
    const auto sampleRate = GetParam();
    const auto f = afterOneBlock (sampleRate, 4, false);
    ASSERT_NE (f, nullptr);
    auto& p = *f->processor;
    const auto butterworthQ = (float) (1.0 / std::sqrt (2.0));
    const auto ultrasonicCutoff = std::min (20000.0, 0.49 * sampleRate);

    expectSameResponse (*p.subsonicFilter.state, *Coefficients::makeHighPass (sampleRate, 20.0f, butterworthQ), sampleRate, "subsonic");
    expectSameResponse (*p.ultrasonicFilter.state, *Coefficients::makeLowPass (sampleRate, (float) ultrasonicCutoff, butterworthQ), sampleRate, "ultrasonic");
    expectSameResponse (*p.lowPeakFilter.state, *Coefficients::makePeakFilter (sampleRate, 62.8151f, 0.488f, 1.09345f), sampleRate, "low peak");
    expectSameResponse (*p.midDipFilter.state, *Coefficients::makePeakFilter (sampleRate, 2000.0f, 0.615044f, 0.835344f), sampleRate, "mid dip");

    EXPECT_NEAR (toDb (p.ultrasonicFilter.state->getMagnitudeForFrequency (ultrasonicCutoff, sampleRate)), -3.0103, 0.01);
    EXPECT_NEAR (toDb (p.midDipFilter.state->getMagnitudeForFrequency (2000.0, sampleRate)), -1.563, 0.005);
    for (auto* set : {&p.subsonicFilter, &p.ultrasonicFilter, &p.lowPeakFilter, &p.midDipFilter})
        expectStable (*set->state, "fixed section");
}

INSTANTIATE_TEST_SUITE_P (Rates, FixedSections, ::testing::Values (22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0));

// The mid dip is heard in slot 4 only. Through the processor with the networks off, the level
// difference between two slots at 2 kHz is their shelves' difference plus the dip, if any.
struct DipCase
{
    int slotA, slotB;
    double dipDb; // expected extra level of slot B at 2 kHz beyond the shelves
};

class MidDip : public ::testing::TestWithParam<DipCase>
{
};

TEST_P (MidDip, IsHeardOnlyWithCompLimitAndSideChainWithoutOverdrive)
{
    const auto c = GetParam();
    constexpr double sampleRate = 96000.0, frequency = 2000.0;
    double levelDb[2];
    for (int i = 0; i < 2; ++i)
    {
        ProcessorFixture f;
        setSlot (f, i == 0 ? c.slotA : c.slotB);
        f.set ("AGButton", 0.0f); // the compensation is then the drive alone, equal for both
        f.set ("driveKnob", 1.0f);
        ASSERT_TRUE (f.prepare (sampleRate, 1024));
        levelDb[i] = toDb (linearChainGain (f, sampleRate, frequency));
    }

    auto shelfDb = [&] (int slot)
    {
        const auto& row = voicingRows[slot - 1];
        return toDb (Coefficients::makeHighShelf (sampleRate, row.frequency, row.q, (float) row.gain)->getMagnitudeForFrequency (frequency, sampleRate));
    };
    EXPECT_NEAR (levelDb[1] - levelDb[0], shelfDb (c.slotB) - shelfDb (c.slotA) + c.dipDb, 0.01);
}

INSTANTIATE_TEST_SUITE_P (SlotPairs, MidDip,
    ::testing::Values (DipCase{3, 4, -1.563}, DipCase{1, 2, 0.0}, DipCase{7, 8, 0.0},
        DipCase{4, 8, 1.563}));

} // namespace
