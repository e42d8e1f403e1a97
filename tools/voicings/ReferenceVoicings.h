#pragma once

// Reference models of the analogue behaviour the eight voicing switches stand for, at 96 kHz.
// These are the targets the networks are trained on; they never ship in the plug-in.
// Construction allocates; process() does not.

#include <memory>
#include <string>
#include <vector>

namespace tavo::voicings
{
constexpr double referenceSampleRate = 96000.0;

struct VoicingInfo
{
    int slot; // 1 .. 8 = 1 + 4 * overdrive + 2 * compLimit + sideChain
    bool overdrive, compLimit, sideChain;
    const char* fileName;    // "modelBase.json" ...
    const char* description; // one line for the report
};

const std::vector<VoicingInfo>& allVoicings();
const VoicingInfo& voicingForSlot (int slot); // throws std::out_of_range outside 1 .. 8

// Every parameter of one reference voicing; levels in dB (detector levels are RMS dBFS).
struct VoicingSettings
{
    // Tube stage ahead of the compressor (overdrive voicings only):
    // y = (tanh (k (x + b)) - tanh (k b)) / (k sech^2 (k b)), unity gain for small signals;
    // its DC is taken out by the output coupling high-pass.
    bool tubeStage = false;
    double tubeDrive = 0.0; // k
    double tubeBias = 0.0;  // b

    // Detector: optional second-order high-pass, then a one-pole mean-square average.
    double sideChainHz = 0.0; // 0: no high-pass in the detector
    double rmsMs = 5.0;

    // Gain computer with a quadratic soft knee.
    double thresholdDb = -24.0;
    double ratio = 3.0;
    double kneeDb = 6.0;

    // Gain-reduction smoothing: attack, and a release that lengthens from releaseFastMs to
    // releaseSlowMs the longer the compressor has been working (a slow average of the gain
    // reduction compared with the present one), like the photocell of an opto compressor.
    double attackMs = 10.0;
    double releaseFastMs = 100.0;
    double releaseSlowMs = 300.0;
    double programmeAverageMs = 500.0;

    // After the gain cell: a faint second harmonic x + colour * x^2, a coupling high-pass that
    // removes the DC of both nonlinearities, the make-up gain, and a ceiling that leaves everything below 0 dBFS
    // untouched and bends smoothly towards +6 dBFS above it.
    double colour = 0.02;
    double couplingHz = 5.0;
    double makeUpDb = 6.0;
    double ceiling = 2.0;
};

VoicingSettings referenceSettings (int slot);

class ReferenceVoicing
{
public:
    virtual ~ReferenceVoicing() = default;
    virtual void reset() = 0;                                      // to rest
    virtual void process (const float* in, float* out, int n) = 0; // in may equal out
};

std::unique_ptr<ReferenceVoicing> makeReferenceVoicing (int slot);

// The same model at another sample rate (for rendering files; training uses 96 kHz).
std::unique_ptr<ReferenceVoicing> makeReferenceVoicing (const VoicingSettings&, double sampleRate);

// Convenience: the whole sequence from rest.
std::vector<float> renderReference (int slot, const std::vector<float>& input);

} // namespace tavo::voicings
