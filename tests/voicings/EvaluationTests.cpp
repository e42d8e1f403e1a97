#include "voicings/Evaluation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tavo::voicings
{
namespace
{
    constexpr double fs = referenceSampleRate;

    // A reference voicing followed by a fixed gain: every error the evaluation reports is known.
    class ScaledVoicing final : public ReferenceVoicing
    {
    public:
        ScaledVoicing (int slot, float g)
            : inner (makeReferenceVoicing (slot))
            , gain (g)
        {
        }
        void reset() override { inner->reset(); }
        void process (const float* in, float* out, int n) override
        {
            inner->process (in, out, n);
            for (int i = 0; i < n; ++i)
                out[i] *= gain;
        }

    private:
        std::unique_ptr<ReferenceVoicing> inner;
        float gain;
    };

    class PassThrough final : public ReferenceVoicing
    {
    public:
        void reset() override {}
        void process (const float* in, float* out, int n) override { std::copy (in, in + n, out); }
    };

    // Gain follows exact one-pole curves in dB: towards -10 dB with tau 10 ms while the input is
    // loud, back to 0 dB with tau 100 ms once it has been quiet for a period (1 ms).
    class KnownEnvelope final : public ReferenceVoicing
    {
    public:
        void reset() override { gainDb = 0.0, quietFor = 1000; }
        void process (const float* in, float* out, int n) override
        {
            for (int i = 0; i < n; ++i)
            {
                quietFor = std::abs (in[i]) > 0.1f ? 0 : quietFor + 1;
                const bool loud = quietFor < 96;
                const double target = loud ? -10.0 : 0.0, tau = loud ? 0.010 : 0.100;
                gainDb = target + std::exp (-1.0 / (tau * fs)) * (gainDb - target);
                out[i] = in[i] * (float) std::pow (10.0, gainDb / 20.0);
            }
        }

    private:
        double gainDb = 0.0;
        int quietFor = 1000;
    };
} // namespace

TEST (Evaluation, ErrorToSignalOnKnownSignals)
{
    const auto x = makeSine (1000.0, 1.0, 0.1, fs);
    std::vector<float> scaled (x.size()), offset (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        scaled[i] = 1.1f * x[i];
        offset[i] = x[i] + 0.1f;
    }
    EXPECT_NEAR (errorToSignal (x, scaled), 0.01, 1.0e-5);
    EXPECT_NEAR (errorToSignal (x, scaled, 0.85), 0.01, 1.0e-4); // a gain error survives pre-emphasis
    EXPECT_EQ (errorToSignal (x, x), 0.0);

    // A DC error: plain 0.01 / 0.5; pre-emphasised the error shrinks to (0.015)^2 and a 1 kHz
    // sine keeps |1 - 0.85 e^-jw|^2 of its power.
    EXPECT_NEAR (errorToSignal (x, offset), 0.02, 1.0e-4);
    const double w = 2.0 * 3.14159265358979323846 * 1000.0 / fs;
    const double expected = 0.015 * 0.015 / (0.5 * (1.0 + 0.85 * 0.85 - 1.7 * std::cos (w)));
    EXPECT_NEAR (errorToSignal (x, offset, 0.85), expected, 0.01 * expected);

    const std::vector<float> silence (100, 0.0f), click (100, 0.5f);
    EXPECT_EQ (errorToSignal (silence, silence), 0.0);
    EXPECT_TRUE (std::isinf (errorToSignal (silence, click)));

    // Summed over sequences: the ratio of the total sums, not a mean of ratios.
    ErrorToSignalSum sum;
    sum.add (x, scaled);
    sum.add (silence, click);
    EXPECT_NEAR (sum.ratio(), (0.01 * 0.5 * (double) x.size() + 25.0) / (0.5 * (double) x.size()), 1.0e-3);
}

TEST (Evaluation, CrossingOfKnownExponentials)
{
    std::vector<double> falling (400), rising (400);
    for (size_t k = 0; k < falling.size(); ++k)
    {
        falling[k] = -10.0 * (1.0 - std::exp (-(double) k / 40.0));
        rising[k] = -10.0 + 10.0 * (1.0 - std::exp (-(double) k / 25.0));
    }
    // 63 % of the way is reached at tau * ln (1 / 0.37).
    EXPECT_NEAR (crossing63 (falling, 0, 400, 0.0, -10.0), 40.0 * std::log (1.0 / 0.37), 0.02);
    EXPECT_NEAR (crossing63 (rising, 0, 400, -10.0, 0.0), 25.0 * std::log (1.0 / 0.37), 0.02);
    EXPECT_LT (crossing63 (falling, 0, 20, 0.0, -10.0), 0.0);      // not there within 20 steps
    EXPECT_EQ (crossing63 (falling, 100, 400, 0.0, -10.0), 100.0); // already past it
}

TEST (Evaluation, GainEnvelopeAndHarmonicsOnKnownSignals)
{
    const auto x = makeSine (1000.0, 0.5, 0.05, fs);
    std::vector<float> y (x.size()), tone (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        y[i] = 0.5f * x[i] + 0.2f; // the DC is not gain
        const double p = 2.0 * 3.14159265358979323846 * 1000.0 * (double) i / fs;
        tone[i] = (float) (std::sin (p) + 0.1 * std::sin (2.0 * p + 1.0) + 0.01 * std::cos (3.0 * p));
    }
    const auto envelope = gainEnvelopeDb (x, y, 96, 24);
    ASSERT_EQ (envelope.size(), (x.size() - 96) / 24 + 1);
    for (double g : envelope)
        ASSERT_NEAR (g, -6.0206, 1.0e-3);

    const auto h = measureHarmonics (tone, 0, 4800, 1000.0, fs);
    EXPECT_NEAR (h.h2Db, -20.0, 0.01);
    EXPECT_NEAR (h.h3Db, -40.0, 0.01);
}

TEST (Evaluation, TimeConstantsOfAKnownEnvelope)
{
    KnownEnvelope known;
    const auto t = measureTimeConstants (known);
    EXPECT_NEAR (t.attackMs, 10.0, 0.5);
    // Release starts after the one period it takes to notice the quiet.
    EXPECT_NEAR (t.releaseLongMs, 101.0, 1.5);
    EXPECT_NEAR (t.releaseShortMs, 101.0, 1.5);

    // A gain that never moves has no time constant: NaN, which the report prints as words.
    PassThrough unity;
    const auto none = measureTimeConstants (unity);
    EXPECT_TRUE (std::isnan (none.attackMs));
    EXPECT_TRUE (std::isnan (none.releaseLongMs));
}

TEST (Evaluation, WholeEvaluationAgainstAScaledReference)
{
    EvaluationOptions options;
    options.streamSeconds = 3.0;
    options.clipCount = 2;
    options.staticStepDb = 6.0;

    for (const auto& [gain, passes] : {std::pair{1.1f, true}, std::pair{1.15f, false}})
    {
        SCOPED_TRACE (gain);
        auto reference = makeReferenceVoicing (5);
        ScaledVoicing candidate (5, gain);
        const auto e = evaluate (5, *reference, candidate, options);
        const double esr = (gain - 1.0) * (gain - 1.0), errorDb = 20.0 * std::log10 (gain);
        EXPECT_NEAR (e.esrStream, esr, 1.0e-4);
        EXPECT_NEAR (e.esrStreamPreEmphasis, esr, 1.0e-4);
        EXPECT_NEAR (e.esrClips, esr, 1.0e-4);
        EXPECT_NEAR (e.staticMeanErrorDb, errorDb, 1.0e-3);
        EXPECT_NEAR (e.staticMaxErrorDb, errorDb, 1.0e-3);
        EXPECT_EQ (e.staticInputDb.size(), 11u);
        EXPECT_NEAR (e.networkTimes.attackMs, e.referenceTimes.attackMs, 0.05);
        EXPECT_NEAR (e.networkTimes.releaseLongMs, e.referenceTimes.releaseLongMs, 0.05);
        EXPECT_NEAR (e.networkHarmonics.h2Db, e.referenceHarmonics.h2Db, 0.01);
        EXPECT_EQ (e.excerptNetwork.size(), (size_t) (0.02 * fs));
        EXPECT_EQ (e.passes(), passes);
    }
}

} // namespace tavo::voicings
