#pragma once

// Reference models of the analogue behaviour the eight voicing switches stand for, at 96 kHz.
// These are the targets the networks are trained on; they never ship in the plug-in.

#include <memory>
#include <string>
#include <vector>

namespace tavo::voicings
{
constexpr double referenceSampleRate = 96000.0;

struct VoicingInfo
{
    int slot;                  // 1 .. 8 = 1 + 4 * overdrive + 2 * compLimit + sideChain
    bool overdrive, compLimit, sideChain;
    const char* fileName;      // "modelBase.json" ...
    const char* description;   // one line for the report
};

const std::vector<VoicingInfo>& allVoicings();
const VoicingInfo& voicingForSlot (int slot);

class ReferenceVoicing
{
public:
    virtual ~ReferenceVoicing() = default;
    virtual void reset() = 0;                                   // to rest
    virtual void process (const float* in, float* out, int n) = 0; // in may equal out
};

std::unique_ptr<ReferenceVoicing> makeReferenceVoicing (int slot);

// Convenience: the whole sequence from rest.
std::vector<float> renderReference (int slot, const std::vector<float>& input);

} // namespace tavo::voicings
