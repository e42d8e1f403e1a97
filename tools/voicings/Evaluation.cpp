/*
 * Measures how closely a candidate voicing follows a reference one and turns the figures into
 * goals that are met or missed. Both sides sit behind ReferenceVoicing, so evaluate can send
 * identical signals through each: a held-out stream, separate clips, steady sines and tone bursts.
 * Each render starts with a reset, which keeps one measurement from colouring the next. The
 * low-level functions reduce pairs of signals to error ratios, levels, harmonics and times;
 * evaluate collects these in a VoicingEvaluation, and goals compares them with the limits. NaN and
 * -1 carry meaning as times, so they must survive until the goals are judged.
 */
#include "Evaluation.h"

#include "ProgrammeMaterial.h"
#include "neural/RT_LSTM.h"

#include <algorithm>
#include <cmath>

namespace tavo::voicings
{
namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double fs = referenceSampleRate;
    constexpr double burstLowDb = -40.0, burstHighDb = -6.0;
    constexpr double burstLeadSeconds = 0.3, burstTailSeconds = 2.0;
    constexpr int envelopeWindow = 96; // one period of the 1 kHz test tone
    // A quarter of the window, so neighbouring envelope values share three quarters of their
    // samples; crossing63 interpolates between them for finer times.
    constexpr int envelopeHop = 24;

    // Amplitude, not power: -6 dB gives about 0.501 and -40 dB gives 0.01.
    double dbToGain (double db)
    {
        return std::pow (10.0, db / 20.0);
    }

    // Runs a whole signal from rest. The voicing keeps the state it ends in, so code that
    // processes without calling reset would carry on from there.
    std::vector<float> render (ReferenceVoicing& voicing, const std::vector<float>& input)
    {
        std::vector<float> output (input.size());
        voicing.reset();
        constexpr int block = 512; // as a host would call it; the result does not depend on it
        for (size_t i = 0; i < input.size(); i += block)
            voicing.process (input.data() + i, output.data() + i, (int) std::min<size_t> (block, input.size() - i));
        return output;
    }

    // 1 kHz at -40 dBFS, a burst at -6 dBFS, then -40 dBFS again; continuous phase.
    std::vector<float> makeBurst (double burstSeconds)
    {
        // Truncated in the same way as in burstResponse, so that the edges made here fall on the
        // samples where the steps are timed.
        const auto lead = (size_t) (burstLeadSeconds * fs), burst = (size_t) (burstSeconds * fs);
        auto x = makeSine (1000.0, 1.0, burstLeadSeconds + burstSeconds + burstTailSeconds, fs);
        const double low = dbToGain (burstLowDb), high = dbToGain (burstHighDb);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] *= (float) (i >= lead && i < lead + burst ? high : low);
        return x;
    }

    size_t envelopeIndexAfter (size_t sample) // first window whose centre is at or after sample
    {
        // Window i is centred on 24 i + 48. Sample 28800 gives (28752 + 23) / 24 = 1198, whose
        // centre is exactly 28800. Samples within the first half window give index 0.
        const auto half = (size_t) envelopeWindow / 2;
        return sample <= half ? 0 : (sample - half + envelopeHop - 1) / envelopeHop;
    }

    size_t envelopeIndexBefore (size_t sample) // last window that ends at or before sample
    {
        // Sample 28800 gives 1196, a window ending exactly there. The sample must be at least
        // envelopeWindow, or the unsigned subtraction wraps.
        return (sample - envelopeWindow) / envelopeHop;
    }

    // Averages the half-open range from..to and gives 0 for an empty one. The caller keeps the
    // range inside the vector.
    double meanOf (const std::vector<double>& v, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += v[i];
        return to > from ? sum / (double) (to - from) : 0.0;
    }

    // t63 in ms of the gain envelope after the step at `stepSample`, towards the mean of the
    // envelope over the 50 ms before `endSample`; -1 when it never gets there, NaN when the
    // gain moves by less than 0.5 dB.
    double stepTime (const std::vector<double>& envelope, size_t stepSample, size_t endSample)
    {
        const size_t from = envelopeIndexAfter (stepSample);
        const size_t to = std::min (envelope.size(), envelopeIndexBefore (endSample) + 1);
        // At 96 kHz, 50 ms is 200 windows, and at least that many must lie before the end. For the
        // 50 ms burst this average spans the whole burst, so callers take the attack from the 1 s
        // burst and use the short one for its release only.
        const size_t settled = to - (size_t) (0.05 * fs / envelopeHop);
        // The starting gain comes from the last window that lies wholly before the step, so no
        // sample after the step affects it.
        const double startValue = envelope[envelopeIndexBefore (stepSample)], finalValue = meanOf (envelope, settled, to);
        if (std::abs (finalValue - startValue) < 0.5)
            return std::nan ("");
        const double index = crossing63 (envelope, from, to, startValue, finalValue);
        if (index < 0.0)
            return -1.0;
        // Times the centre of the window against the step. With the step at sample 28800, index
        // 1238 has its centre at 1238 * 24 + 48 = 29760, which is 960 samples or 10 ms later at 96
        // kHz.
        return (index * envelopeHop + envelopeWindow / 2.0 - (double) stepSample) / fs * 1000.0;
    }

    struct BurstResponse
    {
        std::vector<double> envelope;
        double attackMs, releaseMs;
    };

    // Renders one burst and times both of its edges: the attack settles before the burst ends, the
    // release before the signal ends.
    BurstResponse burstResponse (ReferenceVoicing& voicing, double burstSeconds)
    {
        const auto input = makeBurst (burstSeconds);
        BurstResponse r;
        // The envelope is output over input, so the jump in the test tone itself cancels and only
        // the change in gain remains.
        r.envelope = gainEnvelopeDb (input, render (voicing, input), envelopeWindow, envelopeHop);
        const auto start = (size_t) (burstLeadSeconds * fs), end = start + (size_t) (burstSeconds * fs);
        r.attackMs = stepTime (r.envelope, start, end);
        r.releaseMs = stepTime (r.envelope, end, input.size());
        return r;
    }

    // The figure of a goal that bounds a measurement of the network alone.
    GoalResult atMostGoal (GoalGroup group, std::string name, double value, double limit, const char* unit)
    {
        GoalResult g;
        g.group = group;
        g.name = std::move (name);
        g.value = value;
        g.limit = limit;
        g.unit = g.limitUnit = unit;
        g.met = value <= limit; // NaN meets nothing
        return g;
    }

    // A figure within limitPercent of the reference's; NaN (no figure) on either side misses.
    GoalResult relativeGoal (GoalGroup group, std::string name, double network, double reference, double limitPercent, const char* unit)
    {
        GoalResult g;
        g.group = group;
        g.name = std::move (name);
        g.value = network;
        g.reference = reference;
        g.limit = limitPercent;
        g.unit = unit;
        g.limitUnit = "%";
        // Signed percentage of the reference's size: 11 ms against 10 ms is +10. A NaN reference
        // also takes this branch, since NaN != 0.0 is true, and leaves a NaN deviation. With a
        // reference of 0 only an exact 0 matches.
        if (reference != 0.0)
            g.deviation = (network - reference) / std::abs (reference) * 100.0;
        else if (!std::isnan (network))
            g.deviation = network == 0.0 ? 0.0 : HUGE_VAL;
        // Comparing with NaN is false, so a missing figure on either side misses the goal.
        g.met = std::abs (g.deviation) <= limitPercent;
        return g;
    }

    // Rejects both markers of stepTime: -1 for never reached and NaN for no change in gain.
    bool hasTime (double ms)
    {
        return std::isfinite (ms) && ms >= 0.0;
    }

    // A t63 goal. When the reference has no time (never reached, or no gain change), the
    // network meets it only by having none in the same way.
    GoalResult timeGoal (std::string name, double network, double reference)
    {
        if (!hasTime (reference))
        {
            auto g = relativeGoal (GoalGroup::times, std::move (name), hasTime (network) ? network : std::nan (""), std::nan (""), goalLimits::timePercent, "ms");
            // Overrides the miss that the NaN reference produced. The two markers must agree: -1
            // against -1 is met, while -1 against NaN is not.
            g.met = !hasTime (network) && std::isnan (network) == std::isnan (reference);
            return g;
        }
        return relativeGoal (GoalGroup::times, std::move (name), hasTime (network) ? network : std::nan (""), reference, goalLimits::timePercent, "ms");
    }

    GoalResult harmonicGoal (std::string name, double network, double reference, bool overdrive)
    {
        // For an overdrive the harmonics are part of the sound, so too little counts as much as
        // too much, and the difference is bounded in dB both ways.
        if (overdrive)
        {
            GoalResult g;
            g.group = GoalGroup::harmonics;
            g.name = std::move (name);
            g.value = network;
            g.reference = reference;
            g.deviation = network - reference;
            g.limit = goalLimits::overdriveHarmonicDb;
            g.unit = g.limitUnit = "dB";
            g.met = std::abs (g.deviation) <= g.limit;
            return g;
        }
        // A compressor may add a little distortion, and any amount too quiet to hear.
        const double limit = std::max (reference + goalLimits::compressorHarmonicMarginDb, goalLimits::compressorHarmonicFloorDb);
        auto g = atMostGoal (GoalGroup::harmonics, std::move (name), network, limit, "dB");
        // Kept for the report only; the verdict was already made against the limit.
        g.reference = reference;
        return g;
    }

    // Adapts the network to the interface of the references, so render and the measurements treat
    // both alike.
    class NetworkVoicing final : public ReferenceVoicing
    {
    public:
        // The member initialiser runs before this body, so the network already exists although it
        // is declared further down.
        explicit NetworkVoicing (const std::string& text) { network->load_json (text.data(), text.size()); }
        void reset() override { network->reset(); }
        void process (const float* in, float* out, int n) override { network->process (in, out, n); }

    private:
        std::unique_ptr<RT_LSTM> network = std::make_unique<RT_LSTM>(); // 56 KB: not on the stack
    };
} // namespace

//==============================================================================
double errorToSignal (const std::vector<float>& target, const std::vector<float>& output, double preEmphasis)
{
    // The braces set the pre-emphasis, the first member; the sums then cover just one pair of
    // signals.
    ErrorToSignalSum sum{preEmphasis};
    sum.add (target, output);
    return sum.ratio();
}

// Adds one pair to the running sums, over the length both share. The filter history starts at zero
// on each call, so the end of one clip does not reach into the next.
void ErrorToSignalSum::add (const std::vector<float>& target, const std::vector<float>& output)
{
    const size_t n = std::min (target.size(), output.size());
    double previousTarget = 0.0, previousOutput = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        // First-order pre-emphasis, which makes errors at high frequencies weigh more. With 0.85 a
        // steady signal of 1 shrinks to 0.15, while one alternating between 1 and -1 grows to
        // 1.85. A value of 0 leaves the signals unchanged.
        const double t = target[i] - preEmphasis * previousTarget;
        const double y = output[i] - preEmphasis * previousOutput;
        previousTarget = target[i];
        previousOutput = output[i];
        error += (y - t) * (y - t);
        signal += t * t;
    }
}

// A ratio of summed energies, not a mean of ratios, so a quiet clip cannot dominate the result.
// When the target has no energy, any error gives infinity and a perfect match gives 0.
double ErrorToSignalSum::ratio() const
{
    if (signal > 0.0)
        return error / signal;
    return error > 0.0 ? HUGE_VAL : 0.0;
}

std::vector<float> makeSine (double hz, double peak, double seconds, double sampleRate)
{
    std::vector<float> x ((size_t) std::lround (seconds * sampleRate));
    // The phase is computed from the index each time, so rounding does not build up along the
    // signal.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (peak * std::sin (2.0 * pi * hz * (double) i / sampleRate));
    return x;
}

// A full-scale sine reads -3.01 dB here. Silence, an empty range and a start beyond the end give
// the floor of -200 dB, so callers never see minus infinity.
double rmsDb (const std::vector<float>& x, size_t start, size_t length)
{
    double sum = 0.0;
    const size_t end = std::min (x.size(), start + length);
    for (size_t i = start; i < end; ++i)
        sum += (double) x[i] * x[i];
    const double meanSquare = end > start ? sum / (double) (end - start) : 0.0;
    return meanSquare > 1.0e-20 ? 10.0 * std::log10 (meanSquare) : -200.0;
}

// Correlates the range with a cosine and a sine at one, two and three times the fundamental. The
// range should hold whole periods, as 0.1 s of 1 kHz does with 100; otherwise the strong
// fundamental leaks into the other two.
Harmonics measureHarmonics (const std::vector<float>& x, size_t start, size_t length, double fundamentalHz, double sampleRate)
{
    double amplitude[4]{};
    const size_t end = std::min (x.size(), start + length);
    for (int k = 1; k <= 3; ++k)
    {
        double re = 0.0, im = 0.0;
        const double w = 2.0 * pi * fundamentalHz * k / sampleRate;
        for (size_t i = start; i < end; ++i)
        {
            re += x[i] * std::cos (w * (double) (i - start));
            im += x[i] * std::sin (w * (double) (i - start));
        }
        // The usual scaling by the length is left out because it cancels in the ratio to the
        // fundamental.
        amplitude[k] = std::hypot (re, im);
    }
    // -200 stands for an absent harmonic and also for an absent fundamental, where no ratio
    // exists.
    auto relative = [&] (double a)
    { return a > 0.0 && amplitude[1] > 0.0 ? 20.0 * std::log10 (a / amplitude[1]) : -200.0; };
    return {relative (amplitude[2]), relative (amplitude[3])};
}

// Finds the window with the largest level difference in either direction, the earliest one if
// several are equal. A tail shorter than a window is not judged, and with no window to judge the
// default result comes back.
LevelError worstLevelError (const std::vector<float>& target, const std::vector<float>& output, int window, int hop, double floorDb)
{
    LevelError worst;
    const size_t n = std::min (target.size(), output.size());
    if (window <= 0 || hop <= 0)
        return worst;
    for (size_t start = 0; start + (size_t) window <= n; start += (size_t) hop)
    {
        const double targetDb = rmsDb (target, start, (size_t) window);
        // Only the target is tested against the floor. An output that falls silent under an
        // audible target is still counted, and heavily, since its level reads as -200 dB.
        if (targetDb < floorDb)
            continue;
        const double error = std::abs (rmsDb (output, start, (size_t) window) - targetDb);
        if (error > worst.db)
            worst = {error, start, targetDb};
    }
    return worst;
}

std::vector<double> gainEnvelopeDb (const std::vector<float>& input, const std::vector<float>& output, int window, int hop)
{
    std::vector<double> envelope;
    const size_t n = std::min (input.size(), output.size());
    // Also protects the caller from a hop of zero, with which the loop below would not end.
    if (window <= 0 || hop <= 0 || n < (size_t) window)
        return envelope;

    for (size_t start = 0; start + (size_t) window <= n; start += (size_t) hop)
    {
        // Window means removed: DC and subsonic movement (a coupling capacitor settling after
        // a loud passage) are not gain.
        double inMean = 0.0, outMean = 0.0;
        for (size_t i = start; i < start + (size_t) window; ++i)
        {
            inMean += input[i];
            outMean += output[i];
        }
        inMean /= window;
        outMean /= window;

        double in = 0.0, out = 0.0;
        for (size_t i = start; i < start + (size_t) window; ++i)
        {
            in += (input[i] - inMean) * (input[i] - inMean);
            out += (output[i] - outMean) * (output[i] - outMean);
        }
        // Both sums cover the same number of samples, so their ratio needs no division by the
        // window. Halving the amplitude gives -6.02 dB. A window without movement on either side
        // gives -200.
        envelope.push_back (in > 0.0 && out > 0.0 ? 10.0 * std::log10 (out / in) : -200.0);
    }
    return envelope;
}

// Returns a fractional index, or -1 when the target is not reached inside from..to. The first
// crossing counts, even if the envelope swings back later. Going from 0 to -10 dB the target is
// -6.3; values of -6.0 at index 41 and -6.6 at index 42 give 41.5.
double crossing63 (const std::vector<double>& envelope, size_t from, size_t to, double startValue, double finalValue)
{
    const double target = startValue + 0.63 * (finalValue - startValue);
    const bool rising = finalValue > startValue;
    to = std::min (to, envelope.size());
    for (size_t i = from; i < to; ++i)
    {
        if (rising ? envelope[i] >= target : envelope[i] <= target)
        {
            // No interpolation at the first index: the value before it lies outside the range, and
            // for from = 0 it does not exist.
            if (i == from)
                return (double) i;
            const double a = envelope[i - 1], b = envelope[i];
            return (double) (i - 1) + (b != a ? (target - a) / (b - a) : 1.0);
        }
    }
    return -1.0;
}

//==============================================================================
std::unique_ptr<ReferenceVoicing> makeNetworkVoicing (const std::string& modelText)
{
    return std::make_unique<NetworkVoicing> (modelText);
}

// Attack and long release come from a 1 s burst, the short release from a 50 ms one. The order of
// the results must match the fields of TimeConstants.
TimeConstants measureTimeConstants (ReferenceVoicing& voicing)
{
    const auto longBurst = burstResponse (voicing, 1.0);
    const auto shortBurst = burstResponse (voicing, 0.05);
    return {longBurst.attackMs, longBurst.releaseMs, shortBurst.releaseMs};
}

// Releases of 300 ms and 120 ms give 180. If either release was not measured there is no
// difference to speak of, and the NaN says so.
double programmeDependenceMs (const TimeConstants& t)
{
    return hasTime (t.releaseLongMs) && hasTime (t.releaseShortMs) ? t.releaseLongMs - t.releaseShortMs : std::nan ("");
}

// A group without any goals counts as met.
bool groupMet (const std::vector<GoalResult>& goals, GoalGroup group)
{
    return std::all_of (goals.begin(), goals.end(), [group] (const GoalResult& g)
        { return g.group != group || g.met; });
}

// Judges the stored figures anew on each call and measures nothing itself, so evaluate must have
// filled them in first.
std::vector<GoalResult> VoicingEvaluation::goals() const
{
    using namespace goalLimits;
    std::vector<GoalResult> g;
    // The ratios are stored as fractions and the limits are in percent: 0.01 becomes 1 %.
    g.push_back (atMostGoal (GoalGroup::esr, "ESR stream", esrStream * 100.0, esrPercent, "%"));
    g.push_back (atMostGoal (GoalGroup::esr, "ESR stream, pre-emphasised", esrStreamPreEmphasis * 100.0, esrPercent, "%"));
    g.push_back (atMostGoal (GoalGroup::esr, "ESR clips", esrClips * 100.0, esrPercent, "%"));
    g.push_back (atMostGoal (GoalGroup::esr, "ESR clips, pre-emphasised", esrClipsPreEmphasis * 100.0, esrPercent, "%"));
    g.push_back (atMostGoal (GoalGroup::level, "worst 50 ms level error", worstLevelErrorDb, levelErrorDb, "dB"));
    g.push_back (atMostGoal (GoalGroup::staticCurve, "static curve", staticMaxErrorDb, staticErrorDb, "dB"));

    g.push_back (timeGoal ("attack", networkTimes.attackMs, referenceTimes.attackMs));
    g.push_back (timeGoal ("release after 1 s burst", networkTimes.releaseLongMs, referenceTimes.releaseLongMs));
    g.push_back (timeGoal ("release after 50 ms burst", networkTimes.releaseShortMs, referenceTimes.releaseShortMs));
    const double networkProgramme = programmeDependenceMs (networkTimes), referenceProgramme = programmeDependenceMs (referenceTimes);
    auto programme = relativeGoal (GoalGroup::times, "programme dependence", networkProgramme, referenceProgramme, programmeDependencePercent, "ms");
    // relativeGoal misses whenever the reference is NaN, so this case is decided separately:
    // without a figure for the reference, the network must have none either.
    if (std::isnan (referenceProgramme))
        programme.met = std::isnan (networkProgramme);
    g.push_back (programme);

    const bool overdrive = voicingForSlot (slot).overdrive;
    g.push_back (harmonicGoal ("H2", networkHarmonics.h2Db, referenceHarmonics.h2Db, overdrive));
    g.push_back (harmonicGoal ("H3", networkHarmonics.h3Db, referenceHarmonics.h3Db, overdrive));
    return g;
}

bool VoicingEvaluation::passes() const
{
    const auto all = goals();
    return std::all_of (all.begin(), all.end(), [] (const GoalResult& g)
        { return g.met; });
}

// Fills one evaluation from four kinds of test signal. The reference and the candidate must be
// separate objects or at least hold no state that matters between renders, as they are run in turn
// and reset each time.
VoicingEvaluation evaluate (int slot, ReferenceVoicing& reference, ReferenceVoicing& candidate, const EvaluationOptions& options)
{
    VoicingEvaluation e;
    e.slot = slot;

    // Held-out stream, run from rest as one piece.
    const auto stream = makeStream (options.streamSeed, options.streamSeconds);
    const auto streamReference = render (reference, stream);
    const auto streamCandidate = render (candidate, stream);
    e.esrStream = errorToSignal (streamReference, streamCandidate);
    e.esrStreamPreEmphasis = errorToSignal (streamReference, streamCandidate, 0.85);

    const auto levelWindow = (int) std::lround (options.levelWindowSeconds * fs);
    const auto levelHop = (int) std::lround (options.levelHopSeconds * fs);
    // Keeps the worst window over the stream and all the clips, and returns the worst of this pair
    // alone. A clip number of -1 marks the stream.
    auto noteLevelError = [&] (const std::vector<float>& r, const std::vector<float>& c, int clip)
    {
        const auto worst = worstLevelError (r, c, levelWindow, levelHop, options.levelFloorDb);
        if (worst.db > e.worstLevelErrorDb)
        {
            e.worstLevelErrorDb = worst.db;
            e.worstLevelClip = clip;
            e.worstLevelSeconds = (double) worst.start / fs;
            e.worstLevelReferenceDb = worst.targetDb;
        }
        return worst.db;
    };
    e.streamLevelErrorDb = noteLevelError (streamReference, streamCandidate, -1);

    // The 20 ms of the stream where the candidate is furthest off, for the waveform plot; the
    // loudest 20 ms of the reference when the two agree everywhere.
    const auto excerpt = (size_t) (0.02 * fs);
    // Slides an excerpt along the stream in quarter steps and sums the score in it. The first of
    // equal sums wins, and if no sum is above zero the answer is the start of the stream.
    auto loudestWindow = [&] (auto&& score)
    {
        size_t best = 0;
        double bestScore = 0.0;
        for (size_t start = 0; start + excerpt <= stream.size(); start += excerpt / 4)
        {
            double sum = 0.0;
            for (size_t i = start; i < start + excerpt; ++i)
                sum += score (i);
            if (sum > bestScore)
            {
                bestScore = sum;
                best = start;
            }
        }
        return std::pair{best, bestScore};
    };
    auto [worst, worstError] = loudestWindow ([&] (size_t i)
        { const double d = streamCandidate[i] - streamReference[i]; return d * d; });
    if (worstError <= 0.0)
        worst = loudestWindow ([&] (size_t i)
            { return (double) streamReference[i] * streamReference[i]; })
                    .first;
    // For a stream shorter than the excerpt the copies below would read past its end, so the
    // excerpt then stays empty.
    if (stream.size() >= excerpt)
    {
        e.excerptStartSeconds = (double) worst / fs;
        e.excerptInput.assign (stream.begin() + (long) worst, stream.begin() + (long) (worst + excerpt));
        e.excerptReference.assign (streamReference.begin() + (long) worst, streamReference.begin() + (long) (worst + excerpt));
        e.excerptNetwork.assign (streamCandidate.begin() + (long) worst, streamCandidate.begin() + (long) (worst + excerpt));
    }

    // Held-out clips, each from rest.
    ErrorToSignalSum clipsPlain{0.0}, clipsEmphasised{0.85};
    const auto clips = makeClips (options.clipSeed, options.clipCount);
    for (size_t k = 0; k < clips.size(); ++k)
    {
        const auto r = render (reference, clips[k]), c = render (candidate, clips[k]);
        clipsPlain.add (r, c);
        clipsEmphasised.add (r, c);
        noteLevelError (r, c, (int) k);
    }
    e.esrClips = clipsPlain.ratio();
    e.esrClipsPreEmphasis = clipsEmphasised.ratio();

    // Static curve: each level from rest, 0.3 s to settle, then 0.1 s (100 periods) measured.
    const int levels = (int) std::lround ((options.staticHighDb - options.staticLowDb) / options.staticStepDb) + 1;
    const auto measureStart = (size_t) (0.3 * fs), measureLength = (size_t) (0.1 * fs);
    double errorSum = 0.0;
    for (int k = 0; k < levels; ++k)
    {
        const double levelDb = options.staticLowDb + k * options.staticStepDb;
        const auto sine = makeSine (1000.0, dbToGain (levelDb), 0.4, fs);
        const auto r = render (reference, sine), c = render (candidate, sine);
        // Adding 3.0103 dB turns the RMS level of a sine into its peak level, so a voicing with
        // unity gain gives an output figure equal to the input level.
        const double refDb = rmsDb (r, measureStart, measureLength) + 3.0103;
        const double netDb = rmsDb (c, measureStart, measureLength) + 3.0103;
        e.staticInputDb.push_back (levelDb);
        e.staticReferenceDb.push_back (refDb);
        e.staticNetworkDb.push_back (netDb);
        errorSum += std::abs (netDb - refDb);
        e.staticMaxErrorDb = std::max (e.staticMaxErrorDb, std::abs (netDb - refDb));

        // Harmonics are taken at the last level, the loudest when the range rises, and reuse the
        // renders made for the curve.
        if (k == levels - 1)
        {
            e.referenceHarmonics = measureHarmonics (r, measureStart, measureLength, 1000.0, fs);
            e.networkHarmonics = measureHarmonics (c, measureStart, measureLength, 1000.0, fs);
        }
    }
    e.staticMeanErrorDb = levels > 0 ? errorSum / levels : 0.0;

    // Tone bursts.
    const auto longReference = burstResponse (reference, 1.0), longCandidate = burstResponse (candidate, 1.0);
    const auto shortReference = burstResponse (reference, 0.05), shortCandidate = burstResponse (candidate, 0.05);
    // The attack of the short bursts is left out, as in measureTimeConstants, so both ways of
    // measuring give comparable figures.
    e.referenceTimes = {longReference.attackMs, longReference.releaseMs, shortReference.releaseMs};
    e.networkTimes = {longCandidate.attackMs, longCandidate.releaseMs, shortCandidate.releaseMs};
    // fs is a double, so this is not an integer division; at 96 kHz it gives 0.25 ms between
    // envelope values.
    e.envelopeHopSeconds = envelopeHop / fs;
    e.burstStartSeconds = burstLeadSeconds;
    e.longBurstReferenceDb = longReference.envelope;
    e.longBurstNetworkDb = longCandidate.envelope;
    e.shortBurstReferenceDb = shortReference.envelope;
    e.shortBurstNetworkDb = shortCandidate.envelope;
    return e;
}

} // namespace tavo::voicings
