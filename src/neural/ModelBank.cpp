#include "ModelBank.h"

#include "BinaryData.h"

#include <juce_core/juce_core.h>

#include <memory>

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

const ModelBank& embeddedNetworks()
{
    // Parsed on first use, then shared by every processor of the process: the weights never
    // change after loading, and a fresh instance loaded from the same text is exactly this
    // copy (the loader touches only inputSize and the weights; instances start zeroed).
    static const std::unique_ptr<const ModelBank> parsed = []
    {
        auto bank = std::make_unique<ModelBank>();
        for (int slot = 1; slot <= numVoicingSlots; ++slot)
        {
            const auto file = getEmbeddedModelFile (slot);
            (*bank)[(size_t) slot].load_json (file.data, file.size);
        }
        return std::unique_ptr<const ModelBank> (std::move (bank));
    }();
    return *parsed;
}

void loadModelBanks (ModelBank& left, ModelBank& right)
{
    const auto& networks = embeddedNetworks();
    for (int slot = 1; slot <= numVoicingSlots; ++slot)
    {
        left[(size_t) slot] = networks[(size_t) slot];
        right[(size_t) slot] = networks[(size_t) slot];
    }
}

} // namespace tavo
