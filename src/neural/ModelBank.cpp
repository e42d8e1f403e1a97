#include "ModelBank.h"

#include "BinaryData.h"

#include <juce_core/juce_core.h>

namespace tavo
{
EmbeddedModelFile getEmbeddedModelFile (int slot) noexcept
{
    switch (slot)
    {
        case 1: return { "modelBase.json", BinaryData::modelBase_json, BinaryData::modelBase_jsonSize };
        case 2: return { "modelHPS.json", BinaryData::modelHPS_json, BinaryData::modelHPS_jsonSize };
        case 3: return { "modelCL.json", BinaryData::modelCL_json, BinaryData::modelCL_jsonSize };
        case 4: return { "modelCLHPS.json", BinaryData::modelCLHPS_json, BinaryData::modelCLHPS_jsonSize };
        case 5: return { "modelOVD.json", BinaryData::modelOVD_json, BinaryData::modelOVD_jsonSize };
        case 6: return { "modelOVDHPS.json", BinaryData::modelOVDHPS_json, BinaryData::modelOVDHPS_jsonSize };
        case 7: return { "modelOVDCL.json", BinaryData::modelOVDCL_json, BinaryData::modelOVDCL_jsonSize };
        case 8: return { "modelOVDCLHPS.json", BinaryData::modelOVDCLHPS_json, BinaryData::modelOVDCLHPS_jsonSize };
        default: return { "", nullptr, 0 };
    }
}

void loadModelBanks (ModelBank& left, ModelBank& right)
{
    std::array<juce::MemoryBlock, numVoicingSlots + 1> blocks;

    for (int slot = 1; slot <= numVoicingSlots; ++slot)
    {
        const auto file = getEmbeddedModelFile (slot);
        blocks[(size_t) slot].append (file.data, file.size);
    }

    for (int slot = 1; slot <= numVoicingSlots; ++slot)
    {
        left[(size_t) slot].load_json (blocks[(size_t) slot]);
        // Loading the same text into a fresh instance gives exactly this copy (the loader
        // touches only inputSize and the weights, and both instances start zeroed); copying
        // halves the processor's construction time, which parsing dominates.
        right[(size_t) slot] = left[(size_t) slot];
    }
}

} // namespace tavo
