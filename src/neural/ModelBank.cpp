#include "ModelBank.h"

#include "TavoModelData.h"

#include <juce_core/juce_core.h>

namespace tavo
{
EmbeddedModelFile getEmbeddedModelFile (int slot) noexcept
{
    switch (slot)
    {
        case 1: return { "modelBase.json", TavoModelData::modelBase_json, TavoModelData::modelBase_jsonSize };
        case 2: return { "modelHPS.json", TavoModelData::modelHPS_json, TavoModelData::modelHPS_jsonSize };
        case 3: return { "modelCL.json", TavoModelData::modelCL_json, TavoModelData::modelCL_jsonSize };
        case 4: return { "modelCLHPS.json", TavoModelData::modelCLHPS_json, TavoModelData::modelCLHPS_jsonSize };
        case 5: return { "modelOVD.json", TavoModelData::modelOVD_json, TavoModelData::modelOVD_jsonSize };
        case 6: return { "modelOVDHPS.json", TavoModelData::modelOVDHPS_json, TavoModelData::modelOVDHPS_jsonSize };
        case 7: return { "modelOVDCL.json", TavoModelData::modelOVDCL_json, TavoModelData::modelOVDCL_jsonSize };
        case 8: return { "modelOVDCLHPS.json", TavoModelData::modelOVDCLHPS_json, TavoModelData::modelOVDCLHPS_jsonSize };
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
        right[(size_t) slot].load_json (blocks[(size_t) slot]);
    }
}

} // namespace tavo
