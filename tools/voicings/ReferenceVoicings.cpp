#include "ReferenceVoicings.h"

#include "neural/ModelBank.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tavo::voicings
{
/*
    The eight reference voicings share one signal path:

        [tube stage]  (Overdrive)
        -> gain cell, controlled by:
               detector: [2nd-order HP, 120 Hz] (SideChain) -> mean square over 5 ms (2 ms)
               -> level in dB -> soft-knee gain computer (threshold -24 dB RMS, 6 dB knee,
               ratio 3:1, or 12:1 for Comp / Limit)
               -> gain reduction smoothed in dB: attack 10 ms (1 ms); release 100 -> 300 ms,
                  lengthening with a 0.5 s average of the gain reduction
        -> colour x + 0.02 x^2 -> coupling HP (5 Hz) -> make-up gain -> soft ceiling (+6 dBFS)

    Everything is continuous in the signal and its first derivative, so that a 40-unit LSTM
    can follow it; the only switches are attack/release (a kink in the gain trajectory, as in
    the analogue circuit) and the ceiling, which only acts above 0 dBFS.

    The DC that the tube's even harmonics bring is removed once, at the output. A coupling
    high-pass between tube and detector would hand the detector a decaying DC step after every
    loud passage, and the gain would dip a second time during the release.

    Base (slot 1): opto-style levelling, 3:1, 10 ms attack, programme-dependent release,
                   +6 dB make-up, a faint second harmonic (about -50 dB at 0 dBFS input).
    Comp / Limit: 12:1, 2 ms detector, 1 ms attack, +10 dB make-up; same release.
    Overdrive:    a biased, normalised tanh (k = 0.95, b = 0.31) in front of the compressor:
                  H2 about -20 dB and H3 about -26 dB of the fundamental at 0 dBFS,
                  mostly clean below -20 dBFS.
    SideChain:    the detector is high-passed at 120 Hz (Butterworth), so bass below it
                  barely drives the gain reduction.
*/

namespace
{
    const std::vector<VoicingInfo> voicingTable{
        {1, false, false, false, tavo::getEmbeddedModelFile (1).name, "opto-style compressor, 3:1, soft knee, programme-dependent release"},
        {2, false, false, true, tavo::getEmbeddedModelFile (2).name, "compressor with a 120 Hz high-passed side-chain"},
        {3, false, true, false, tavo::getEmbeddedModelFile (3).name, "limiter, 12:1, 1 ms attack"},
        {4, false, true, true, tavo::getEmbeddedModelFile (4).name, "limiter with a 120 Hz high-passed side-chain"},
        {5, true, false, false, tavo::getEmbeddedModelFile (5).name, "asymmetric tube overdrive into the compressor"},
        {6, true, false, true, tavo::getEmbeddedModelFile (6).name, "tube overdrive into the side-chain-filtered compressor"},
        {7, true, true, false, tavo::getEmbeddedModelFile (7).name, "tube overdrive into the limiter"},
        {8, true, true, true, tavo::getEmbeddedModelFile (8).name, "tube overdrive into the side-chain-filtered limiter"},
    };

    double onePoleCoefficient (double ms, double sampleRate)
    {
        return std::exp (-1000.0 / (ms * sampleRate));
    }

    // Second-order Butterworth high-pass (bilinear transform, RBJ cookbook form), direct form II
    // transposed in double.
    struct HighPass2
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;

        void setup (double hz, double sampleRate)
        {
            const double w = 2.0 * 3.14159265358979323846 * hz / sampleRate;
            const double alpha = std::sin (w) / (2.0 * std::sqrt (0.5));
            const double cw = std::cos (w);
            const double a0 = 1.0 + alpha;
            b0 = (1.0 + cw) / 2.0 / a0;
            b1 = -(1.0 + cw) / a0;
            b2 = b0;
            a1 = -2.0 * cw / a0;
            a2 = (1.0 - alpha) / a0;
        }

        double process (double x) noexcept
        {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }

        void reset() noexcept { s1 = s2 = 0.0; }
    };

    // First-order high-pass, y[n] = p (y[n-1] + x[n] - x[n-1]): the coupling capacitor.
    struct CouplingHighPass
    {
        double pole = 1.0, x1 = 0.0, y1 = 0.0;

        void setup (double hz, double sampleRate) { pole = std::exp (-2.0 * 3.14159265358979323846 * hz / sampleRate); }

        double process (double x) noexcept
        {
            y1 = pole * (y1 + x - x1);
            x1 = x;
            return y1;
        }

        void reset() noexcept { x1 = y1 = 0.0; }
    };

    // Soft-knee static curve (Giannoulis, Massberg and Reiss 2012): gain reduction in dB.
    double gainReductionDb (double levelDb, double threshold, double ratio, double knee) noexcept
    {
        const double over = levelDb - threshold;
        const double slope = 1.0 - 1.0 / ratio;

        if (2.0 * over < -knee)
            return 0.0;

        if (2.0 * over <= knee)
        {
            const double t = over + knee / 2.0;
            return slope * t * t / (2.0 * knee);
        }

        return slope * over;
    }

    class Voicing final : public ReferenceVoicing
    {
    public:
        Voicing (const VoicingSettings& s, double sampleRate)
            : settings (s)
        {
            if (settings.tubeStage)
            {
                tubeOffset = std::tanh (settings.tubeDrive * settings.tubeBias);
                tubeScale = 1.0 / (settings.tubeDrive * (1.0 - tubeOffset * tubeOffset));
            }

            if (settings.sideChainHz > 0.0)
                sideChain.setup (settings.sideChainHz, sampleRate);

            outputCoupling.setup (settings.couplingHz, sampleRate);
            rmsCoefficient = onePoleCoefficient (settings.rmsMs, sampleRate);
            attackCoefficient = onePoleCoefficient (settings.attackMs, sampleRate);
            averageCoefficient = onePoleCoefficient (settings.programmeAverageMs, sampleRate);
            releaseScale = -1000.0 / sampleRate;
            makeUp = std::pow (10.0, settings.makeUpDb / 20.0);
            reset();
        }

        void reset() override
        {
            sideChain.reset();
            outputCoupling.reset();
            meanSquare = 0.0;
            reductionDb = 0.0;
            averageReductionDb = 0.0;
        }

        void process (const float* in, float* out, int n) override
        {
            for (int i = 0; i < n; ++i)
                out[i] = (float) step ((double) in[i]);
        }

    private:
        double step (double x) noexcept
        {
            if (settings.tubeStage)
                x = (std::tanh (settings.tubeDrive * (x + settings.tubeBias)) - tubeOffset) * tubeScale;

            const double detector = settings.sideChainHz > 0.0 ? sideChain.process (x) : x;
            meanSquare = detector * detector + rmsCoefficient * (meanSquare - detector * detector);
            const double levelDb = 10.0 * std::log10 (meanSquare + 1.0e-12);
            const double targetDb = gainReductionDb (levelDb, settings.thresholdDb, settings.ratio, settings.kneeDb);

            if (targetDb > reductionDb)
            {
                reductionDb = targetDb + attackCoefficient * (reductionDb - targetDb);
            }
            else
            {
                // How long the cell has been working: near 0 after a short burst, near 1 after
                // sustained compression. 0.5 dB keeps the ratio smooth as both go to zero.
                const double history = std::clamp (averageReductionDb / (reductionDb + 0.5), 0.0, 1.0);
                const double releaseMs = settings.releaseFastMs + (settings.releaseSlowMs - settings.releaseFastMs) * history;
                reductionDb = targetDb + std::exp (releaseScale / releaseMs) * (reductionDb - targetDb);
            }

            averageReductionDb = reductionDb + averageCoefficient * (averageReductionDb - reductionDb);

            double y = x * std::pow (10.0, -reductionDb / 20.0);
            y = outputCoupling.process (y + settings.colour * y * y) * makeUp;
            return softCeiling (y);
        }

        // Identity up to 1, then 1 + (c - 1) tanh ((|y| - 1) / (c - 1)): continuous slope at 1.
        double softCeiling (double y) const noexcept
        {
            const double a = std::abs (y);

            if (a <= 1.0)
                return y;

            const double room = settings.ceiling - 1.0;
            return std::copysign (1.0 + room * std::tanh ((a - 1.0) / room), y);
        }

        VoicingSettings settings;
        HighPass2 sideChain;
        CouplingHighPass outputCoupling;
        double tubeOffset = 0.0, tubeScale = 1.0;
        double rmsCoefficient = 0.0, attackCoefficient = 0.0, averageCoefficient = 0.0;
        double releaseScale = 0.0, makeUp = 1.0;
        double meanSquare = 0.0, reductionDb = 0.0, averageReductionDb = 0.0;
    };
} // namespace

const std::vector<VoicingInfo>& allVoicings()
{
    return voicingTable;
}

const VoicingInfo& voicingForSlot (int slot)
{
    if (slot < 1 || slot > 8)
        throw std::out_of_range ("voicing slot must be 1 .. 8, got " + std::to_string (slot));

    return voicingTable[(size_t) slot - 1];
}

VoicingSettings referenceSettings (int slot)
{
    const auto& info = voicingForSlot (slot);
    VoicingSettings s;

    if (info.compLimit)
    {
        s.ratio = 12.0;
        s.rmsMs = 2.0;
        s.attackMs = 1.0;
        s.makeUpDb = 10.0;
    }

    if (info.sideChain)
        s.sideChainHz = 120.0;

    if (info.overdrive)
    {
        s.tubeStage = true;
        s.tubeDrive = 0.95;
        s.tubeBias = 0.31;
    }

    return s;
}

std::unique_ptr<ReferenceVoicing> makeReferenceVoicing (const VoicingSettings& settings, double sampleRate)
{
    return std::make_unique<Voicing> (settings, sampleRate);
}

std::unique_ptr<ReferenceVoicing> makeReferenceVoicing (int slot)
{
    return makeReferenceVoicing (referenceSettings (slot), referenceSampleRate);
}

std::vector<float> renderReference (int slot, const std::vector<float>& input)
{
    std::vector<float> output (input.size());
    auto voicing = makeReferenceVoicing (slot);
    voicing->process (input.data(), output.data(), (int) input.size());
    return output;
}

} // namespace tavo::voicings
