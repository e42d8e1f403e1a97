#include "voicings/Evaluation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tavo::voicings
{
namespace
{
    constexpr double fs = referenceSampleRate;

    // A reference voicing followed by a fixed gain: every error the evaluation reports is known.
    class ScaledVoicing final : public ReferenceVoicing
    {
    public:
        // The wrapped voicing is created for the same slot as the reference but is a separate
        // instance, so running one does not disturb the other's state.
        ScaledVoicing (int slot, float g)
            : inner (makeReferenceVoicing (slot))
            , gain (g)
        {
        }
        void reset() override { inner->reset(); }
        void process (const float* in, float* out, int n) override
        {
            // The inner voicing writes to out first and the gain is then applied there in place,
            // leaving the input block untouched.
            inner->process (in, out, n);
            for (int i = 0; i < n; ++i)
                out[i] *= gain;
        }

    private:
        std::unique_ptr<ReferenceVoicing> inner;
        float gain;
    };

    // Unity gain with no state, the case where there is no gain movement to time.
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
        // Starting the counter at 1000, far beyond the 96 samples that count as loud, makes a
        // fresh voicing begin at rest at 0 dB.
        void reset() override { gainDb = 0.0, quietFor = 1000; }
        void process (const float* in, float* out, int n) override
        {
            for (int i = 0; i < n; ++i)
            {
                // A sine dips below 0.1 around each zero crossing, so a single quiet sample must
                // not end the loud phase. The counter restarts at each sample above 0.1, and the
                // input counts as quiet only after 96 samples in a row without one.
                quietFor = std::abs (in[i]) > 0.1f ? 0 : quietFor + 1;
                const bool loud = quietFor < 96;
                const double target = loud ? -10.0 : 0.0, tau = loud ? 0.010 : 0.100;
                // Exact step of a one-pole curve: the distance to the target shrinks by exp (-1 /
                // (tau * fs)) per sample. After one tau of 10 ms in the loud phase, 1/e of the way
                // is left and the gain stands at about -6.3 dB.
                gainDb = target + std::exp (-1.0 / (tau * fs)) * (gainDb - target);
                out[i] = in[i] * (float) std::pow (10.0, gainDb / 20.0);
            }
        }

    private:
        double gainDb = 0.0;
        int quietFor = 1000;
    };

    // Figures comfortably inside every goal, as a well-trained network of the slot would give.
    VoicingEvaluation meetingEveryGoal (int slot)
    {
        // The goal test changes single fields of this, so every figure needs enough room that one
        // change does not tip a second goal by accident.
        VoicingEvaluation e;
        e.slot = slot;
        e.esrStream = e.esrStreamPreEmphasis = e.esrClips = e.esrClipsPreEmphasis = 0.005;
        e.staticMaxErrorDb = 0.3;
        e.worstLevelErrorDb = 0.6;
        // Order is attack, long release, short release. The network is off by 2 %, 1 % and -1.25
        // %, and the difference between its releases is 145 ms against 140 ms.
        e.referenceTimes = {10.0, 300.0, 160.0};
        e.networkTimes = {10.2, 303.0, 158.0};
        const bool overdrive = voicingForSlot (slot).overdrive;
        e.referenceHarmonics = overdrive ? Harmonics{-20.0, -26.0} : Harmonics{-54.0, -110.0};
        // The compressor's H3 of -60 dB lies 50 dB above the reference yet still meets its goal,
        // because it stays below the -55 dB floor. The overdrive figures are 0.5 dB off either
        // way.
        e.networkHarmonics = overdrive ? Harmonics{-20.5, -25.5} : Harmonics{-53.0, -60.0};
        return e;
    }

    // Returning the names, not a count, lets a test demand that one particular goal misses and no
    // other does.
    std::vector<std::string> missedGoals (const VoicingEvaluation& e)
    {
        std::vector<std::string> missed;
        for (const auto& g : e.goals())
            if (!g.met)
                missed.push_back (g.name);
        return missed;
    }
} // namespace

TEST (Evaluation, ErrorToSignalOnKnownSignals)
{
    // 0.1 s at 1 kHz is 100 whole cycles, so the mean power is 0.5 and the DC added below does not
    // correlate with the sine.
    const auto x = makeSine (1000.0, 1.0, 0.1, fs);
    std::vector<float> scaled (x.size()), offset (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        scaled[i] = 1.1f * x[i];
        offset[i] = x[i] + 0.1f;
    }
    // The error is 0.1 times the signal, so the ratio is 0.1 squared.
    EXPECT_NEAR (errorToSignal (x, scaled), 0.01, 1.0e-5);
    EXPECT_NEAR (errorToSignal (x, scaled, 0.85), 0.01, 1.0e-4); // a gain error survives pre-emphasis
    EXPECT_EQ (errorToSignal (x, x), 0.0);

    // A DC error: plain 0.01 / 0.5; pre-emphasised the error shrinks to (0.015)^2 and a 1 kHz
    // sine keeps |1 - 0.85 e^-jw|^2 of its power.
    EXPECT_NEAR (errorToSignal (x, offset), 0.02, 1.0e-4);
    const double w = 2.0 * 3.14159265358979323846 * 1000.0 / fs;
    // The offset passes pre-emphasis as 0.1 * (1 - 0.85) = 0.015. At 96 kHz the sine keeps about
    // 0.026 of its power, which makes the ratio about 0.0172, not far below the plain 0.02 because
    // the filter weakens the 1 kHz tone as well.
    const double expected = 0.015 * 0.015 / (0.5 * (1.0 + 0.85 * 0.85 - 1.7 * std::cos (w)));
    EXPECT_NEAR (errorToSignal (x, offset, 0.85), expected, 0.01 * expected);

    const std::vector<float> silence (100, 0.0f), click (100, 0.5f);
    // Zero error over zero signal counts as 0, while any error against a silent target is
    // infinite.
    EXPECT_EQ (errorToSignal (silence, silence), 0.0);
    EXPECT_TRUE (std::isinf (errorToSignal (silence, click)));

    // Summed over sequences: the ratio of the total sums, not a mean of ratios.
    ErrorToSignalSum sum;
    // With 9600 samples the signal energy is 4800 and the error energy 48. The click adds 100 *
    // 0.25 = 25 of error and no signal, giving 73 / 4800, about 0.0152. A mean of ratios would be
    // infinite here.
    sum.add (x, scaled);
    sum.add (silence, click);
    EXPECT_NEAR (sum.ratio(), (0.01 * 0.5 * (double) x.size() + 25.0) / (0.5 * (double) x.size()), 1.0e-3);
}

TEST (Evaluation, CrossingOfKnownExponentials)
{
    // 400 steps are ten time constants of the slower curve, so both have practically settled by
    // the end.
    std::vector<double> falling (400), rising (400);
    for (size_t k = 0; k < falling.size(); ++k)
    {
        falling[k] = -10.0 * (1.0 - std::exp (-(double) k / 40.0));
        rising[k] = -10.0 + 10.0 * (1.0 - std::exp (-(double) k / 25.0));
    }
    // 63 % of the way is reached at tau * ln (1 / 0.37).
    EXPECT_NEAR (crossing63 (falling, 0, 400, 0.0, -10.0), 40.0 * std::log (1.0 / 0.37), 0.02);
    EXPECT_NEAR (crossing63 (rising, 0, 400, -10.0, 0.0), 25.0 * std::log (1.0 / 0.37), 0.02);
    // After 20 steps the curve has covered 1 - exp (-0.5), about 39 % of the way. A negative
    // result is the signal for not reached, so callers must test for it before using the value as
    // a time.
    EXPECT_LT (crossing63 (falling, 0, 20, 0.0, -10.0), 0.0);      // not there within 20 steps
    // At step 100 some 92 % is already covered. The answer is then the start index itself, counted
    // from the beginning of the curve and not from the start of the search.
    EXPECT_EQ (crossing63 (falling, 100, 400, 0.0, -10.0), 100.0); // already past it
}

TEST (Evaluation, GainEnvelopeAndHarmonicsOnKnownSignals)
{
    const auto x = makeSine (1000.0, 0.5, 0.05, fs);
    std::vector<float> y (x.size()), tone (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        y[i] = 0.5f * x[i] + 0.2f; // the DC is not gain
        // The harmonics get phases of their own, so a measurement that caught only the sine or
        // only the cosine part would come out too low.
        const double p = 2.0 * 3.14159265358979323846 * 1000.0 * (double) i / fs;
        tone[i] = (float) (std::sin (p) + 0.1 * std::sin (2.0 * p + 1.0) + 0.01 * std::cos (3.0 * p));
    }
    // The window of 96 samples is one period of the tone at 96 kHz. Over a whole period the DC and
    // the sine separate cleanly; a window of another length would let the offset leak into the
    // gain.
    const auto envelope = gainEnvelopeDb (x, y, 96, 24);
    ASSERT_EQ (envelope.size(), (x.size() - 96) / 24 + 1);
    for (double g : envelope)
        ASSERT_NEAR (g, -6.0206, 1.0e-3);

    // 4800 samples hold 50 whole periods, so the harmonics do not leak into one another.
    // Amplitudes of 0.1 and 0.01 against a fundamental of 1 are -20 and -40 dB.
    const auto h = measureHarmonics (tone, 0, 4800, 1000.0, fs);
    EXPECT_NEAR (h.h2Db, -20.0, 0.01);
    EXPECT_NEAR (h.h3Db, -40.0, 0.01);
}

TEST (Evaluation, WorstLevelErrorOverWindowsAboveTheFloor)
{
    // 1 s at -20 dBFS with 0.5 s of near-silence (-80 dBFS) in the middle. The output is 2 dB
    // loud for 30 ms at 0.2 s, and 20 dB off throughout the near-silence, which the floor ignores.
    auto target = makeSine (1000.0, 0.1, 1.0, fs);
    // The output is copied before the target is quietened, so outside the two stretches edited
    // below the signals are identical.
    auto output = target;
    for (size_t i = 0; i < target.size(); ++i)
    {
        const double t = (double) i / fs;
        if (t >= 0.4 && t < 0.9)
        {
            target[i] *= 1.0e-3f;
            output[i] = target[i] * 10.0f;
        }
        // 1.2589254 is 10^(2/20), a rise of 2 dB. The target stays as it was.
        if (t >= 0.2 && t < 0.23)
            output[i] *= 1.2589254f;
    }
    const int window = (int) (0.05 * fs), hop = window / 4;
    const auto worst = worstLevelError (target, output, window, hop, -60.0);
    // The whole 30 ms inside one 50 ms window (hops of 12.5 ms): 10 log10 (0.4 + 0.6 * 1.585) dB.
    EXPECT_NEAR (worst.db, 10.0 * std::log10 (0.4 + 0.6 * 1.2589254 * 1.2589254), 0.01);
    // A 50 ms window holds the whole burst from 0.2 to 0.23 s only if it starts between 0.18 and
    // 0.2 s.
    EXPECT_GE (worst.start, (size_t) (0.18 * fs));
    EXPECT_LE (worst.start, (size_t) (0.2 * fs));

    // Without the floor the near-silence decides; equal signals, or nothing above it, give 0.
    EXPECT_NEAR (worstLevelError (target, output, window, hop, -200.0).db, 20.0, 0.01);
    EXPECT_EQ (worstLevelError (target, target, window, hop, -60.0).db, 0.0);
    // The sine sits at -20 dBFS, so with a floor at 0 dBFS no window qualifies and the result
    // stays 0.
    EXPECT_EQ (worstLevelError (target, output, window, hop, 0.0).db, 0.0);
}

TEST (Evaluation, TimeConstantsOfAKnownEnvelope)
{
    KnownEnvelope known;
    const auto t = measureTimeConstants (known);
    // The 63 % point lies at 0.994 tau, 9.94 ms here, well inside the tolerance.
    EXPECT_NEAR (t.attackMs, 10.0, 0.5);
    // Release starts after the one period it takes to notice the quiet.
    EXPECT_NEAR (t.releaseLongMs, 101.0, 1.5);
    // This envelope has no memory of how long the burst was, so the short and long releases must
    // agree. A 50 ms burst is five attack time constants, enough to bring the gain within 0.1 dB
    // of its -10 dB target.
    EXPECT_NEAR (t.releaseShortMs, 101.0, 1.5);

    // A gain that never moves has no time constant: NaN, which the report prints as words.
    PassThrough unity;
    const auto none = measureTimeConstants (unity);
    // NaN means the gain did not move, which is distinct from the negative value of a crossing
    // that was not reached.
    EXPECT_TRUE (std::isnan (none.attackMs));
    EXPECT_TRUE (std::isnan (none.releaseLongMs));
}

TEST (Evaluation, WholeEvaluationAgainstAScaledReference)
{
    EvaluationOptions options;
    options.streamSeconds = 3.0;
    options.clipCount = 2;
    // Steps of 6 dB give the 11 points checked below, a span of 60 dB.
    options.staticStepDb = 6.0;

    // A gain of 1.05 means an ESR of 0.0025 and 0.42 dB; 1.07 means 0.0049 and 0.59 dB. The pair
    // straddles the limit of the static curve, which the goal test below places between 0.49 and
    // 0.51 dB.
    for (const auto& [gain, passes] : {std::pair{1.05f, true}, std::pair{1.07f, false}})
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
        EXPECT_NEAR (e.worstLevelErrorDb, errorDb, 1.0e-3);
        EXPECT_EQ (e.staticInputDb.size(), 11u);
        // A fixed gain moves the whole gain curve up in dB and scales all harmonics alike, so
        // times and harmonic ratios must match the reference.
        EXPECT_NEAR (e.networkTimes.attackMs, e.referenceTimes.attackMs, 0.05);
        EXPECT_NEAR (e.networkTimes.releaseLongMs, e.referenceTimes.releaseLongMs, 0.05);
        EXPECT_NEAR (e.networkHarmonics.h2Db, e.referenceHarmonics.h2Db, 0.01);
        EXPECT_EQ (e.excerptNetwork.size(), (size_t) (0.02 * fs));
        EXPECT_EQ (e.passes(), passes);
        // 1.07 keeps the ESR under 0.5 % but is 0.59 dB off: only the static curve misses.
        EXPECT_EQ (missedGoals (e), passes ? std::vector<std::string>{} : std::vector<std::string>{"static curve"});
    }
}

TEST (Evaluation, GoalsJustInsideAndJustOutsideTheirLimits)
{
    // Slot 1 is a compressor and slot 5 an overdrive, so both sets of harmonic rules are
    // exercised.
    for (int slot : {1, 5})
    {
        const auto e = meetingEveryGoal (slot);
        const auto goals = e.goals();
        // Four ESR figures, the level error, the static curve, attack, two releases, programme
        // dependence, H2 and H3.
        EXPECT_EQ (goals.size(), 12u);
        EXPECT_TRUE (e.passes()) << "slot " << slot;
        for (auto group : {GoalGroup::esr, GoalGroup::level, GoalGroup::staticCurve, GoalGroup::times, GoalGroup::harmonics})
            EXPECT_TRUE (groupMet (goals, group));
    }

    // Being constexpr, this can be read inside the lambdas without a capture. That matters because
    // only captureless lambdas convert to the plain function pointer in Case.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // One change to a passing evaluation and the verdict expected from it. When met is true the
    // goal name merely labels the row, since no goal at all may miss.
    struct Case
    {
        const char* what;
        int slot;
        void (*change) (VoicingEvaluation&);
        const char* goal;
        bool met;
    };
    // Changing one release also moves programme dependence, the difference between the two. A long
    // release of 267 ms leaves 267 - 158 = 109 ms, 22 % under the reference's 140, and that goal
    // must still be met; a new release case has to be checked against both limits. NaN and
    // negative times have to come out as misses.
    const Case cases[] = {
        {"ESR 0.99 %", 1, [] (VoicingEvaluation& e)
            { e.esrStream = 0.0099; },
            "ESR stream", true},
        {"ESR 1.01 %", 1, [] (VoicingEvaluation& e)
            { e.esrStream = 0.0101; },
            "ESR stream", false},
        {"pre-emphasised ESR 1.01 %", 1, [] (VoicingEvaluation& e)
            { e.esrStreamPreEmphasis = 0.0101; },
            "ESR stream, pre-emphasised", false},
        {"clips ESR 1.01 %", 5, [] (VoicingEvaluation& e)
            { e.esrClips = 0.0101; },
            "ESR clips", false},
        {"pre-emphasised clips ESR 1.01 %", 1, [] (VoicingEvaluation& e)
            { e.esrClipsPreEmphasis = 0.0101; },
            "ESR clips, pre-emphasised", false},
        {"clips ESR NaN", 1, [] (VoicingEvaluation& e)
            { e.esrClips = nan; },
            "ESR clips", false},
        {"level error 0.99 dB", 1, [] (VoicingEvaluation& e)
            { e.worstLevelErrorDb = 0.99; },
            "worst 50 ms level error", true},
        {"level error 1.01 dB", 5, [] (VoicingEvaluation& e)
            { e.worstLevelErrorDb = 1.01; },
            "worst 50 ms level error", false},
        {"static 0.49 dB", 1, [] (VoicingEvaluation& e)
            { e.staticMaxErrorDb = 0.49; },
            "static curve", true},
        {"static 0.51 dB", 5, [] (VoicingEvaluation& e)
            { e.staticMaxErrorDb = 0.51; },
            "static curve", false},
        {"attack -9 %", 1, [] (VoicingEvaluation& e)
            { e.networkTimes.attackMs = 9.1; },
            "attack", true},
        {"attack +11 %", 1, [] (VoicingEvaluation& e)
            { e.networkTimes.attackMs = 11.1; },
            "attack", false},
        {"attack never reached", 1, [] (VoicingEvaluation& e)
            { e.networkTimes.attackMs = -1.0; },
            "attack", false},
        {"attack without gain change", 5, [] (VoicingEvaluation& e)
            { e.networkTimes.attackMs = nan; },
            "attack", false},
        {"release after 1 s +9 %", 1, [] (VoicingEvaluation& e)
            { e.networkTimes.releaseLongMs = 327.0; },
            "release after 1 s burst", true},
        {"release after 1 s -11 %", 1, [] (VoicingEvaluation& e)
            { e.networkTimes.releaseLongMs = 267.0; },
            "release after 1 s burst", false},
        {"release after 50 ms +9 %", 1, [] (VoicingEvaluation& e)
            { e.networkTimes.releaseShortMs = 174.4; },
            "release after 50 ms burst", true},
        {"release after 50 ms +11 %", 5, [] (VoicingEvaluation& e)
            { e.networkTimes.releaseShortMs = 177.6; },
            "release after 50 ms burst", false},
        // Both releases inside 10 %, their difference 170 or 180 ms against the reference's 140.
        {"programme dependence +21 %", 1, [] (VoicingEvaluation& e)
            { e.networkTimes.releaseLongMs = 320.0, e.networkTimes.releaseShortMs = 150.0; },
            "programme dependence", true},
        {"programme dependence +29 %", 1, [] (VoicingEvaluation& e)
            { e.networkTimes.releaseLongMs = 328.0, e.networkTimes.releaseShortMs = 148.0; },
            "programme dependence", false},
        // Compressors: at most 3 dB above the reference, or below -55 dB.
        {"compressor H3 -56 dB, reference -110", 1, [] (VoicingEvaluation& e)
            { e.networkHarmonics.h3Db = -56.0; },
            "H3", true},
        {"compressor H3 -54 dB, reference -110", 1, [] (VoicingEvaluation& e)
            { e.networkHarmonics.h3Db = -54.0; },
            "H3", false},
        {"compressor H2 2.5 dB above", 1, [] (VoicingEvaluation& e)
            { e.networkHarmonics.h2Db = -51.5; },
            "H2", true},
        {"compressor H2 3.5 dB above", 1, [] (VoicingEvaluation& e)
            { e.networkHarmonics.h2Db = -50.5; },
            "H2", false},
        {"compressor H2 far below", 1, [] (VoicingEvaluation& e)
            { e.networkHarmonics.h2Db = -90.0; },
            "H2", true},
        // Overdrives: within 2 dB either way.
        {"overdrive H2 1.5 dB above", 5, [] (VoicingEvaluation& e)
            { e.networkHarmonics.h2Db = -18.5; },
            "H2", true},
        {"overdrive H2 2.5 dB below", 5, [] (VoicingEvaluation& e)
            { e.networkHarmonics.h2Db = -22.5; },
            "H2", false},
        {"overdrive H3 2.5 dB above", 5, [] (VoicingEvaluation& e)
            { e.networkHarmonics.h3Db = -23.5; },
            "H3", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh set of figures for each case keeps one change from carrying over into the next.
        auto e = meetingEveryGoal (c.slot);
        c.change (e);
        EXPECT_EQ (missedGoals (e), c.met ? std::vector<std::string>{} : std::vector<std::string>{c.goal});
        EXPECT_EQ (e.passes(), c.met);
    }

    // The figures behind a miss, ready to print.
    auto e = meetingEveryGoal (1);
    // Two goals miss at once here, the short release by (177.6 - 160) / 160 = 11 % and H2 by
    // standing 3.5 dB above its reference.
    e.networkTimes.releaseShortMs = 177.6;
    e.networkHarmonics.h2Db = -50.5;
    for (const auto& g : e.goals())
    {
        SCOPED_TRACE (g.name);
        if (g.name == "release after 50 ms burst")
        {
            EXPECT_EQ (g.group, GoalGroup::times);
            EXPECT_DOUBLE_EQ (g.value, 177.6);
            EXPECT_DOUBLE_EQ (g.reference, 160.0);
            // Value and reference are in ms, but deviation and limit are percentages, hence the
            // separate limitUnit.
            EXPECT_NEAR (g.deviation, 11.0, 1.0e-9);
            EXPECT_EQ (g.limit, 10.0);
            EXPECT_EQ (g.unit, "ms");
            EXPECT_EQ (g.limitUnit, "%");
        }
        if (g.name == "H2")
        {
            EXPECT_EQ (g.group, GoalGroup::harmonics);
            EXPECT_DOUBLE_EQ (g.value, -50.5);
            EXPECT_DOUBLE_EQ (g.reference, -54.0);
            // The limit is the higher of reference plus 3 dB and -55 dB. Here -54 + 3 = -51 wins;
            // for a reference of -110 dB it would be -55.
            EXPECT_DOUBLE_EQ (g.limit, -51.0);
            // One missed member fails the whole group, even though H3 still meets its goal.
            EXPECT_FALSE (groupMet (e.goals(), GoalGroup::harmonics));
        }
    }
}

} // namespace tavo::voicings
