#pragma once

#include "RT_LSTM.h"

#include <array>
#include <cstddef>

namespace tavo
{
// Eight voicing networks, one per combination of the voicing switches; index = slot (1 .. 8),
// index 0 unused so the slot number indexes directly.
constexpr int numVoicingSlots = 8;
using ModelBank = std::array<RT_LSTM, numVoicingSlots + 1>;

struct EmbeddedModelFile
{
    const char* name; // "modelBase.json" ...
    const char* data;
    std::size_t size;
};

// The model file embedded for slot 1 .. 8.
EmbeddedModelFile getEmbeddedModelFile (int slot) noexcept;

// The eight embedded networks, parsed once per process on first use (thread-safe) and never
// changed afterwards; slot 0 stays a fresh, unloaded instance. Their recurrent state is zero:
// copy an instance out before processing with it. Parses JSON the first time: allocates and
// throws (a failed parse is tried again on the next call); message thread, at construction.
const ModelBank& embeddedNetworks();

// Gives both banks the embedded networks of slots 1 to 8, each instance with its own state:
// the copies equal instances loaded from the files, bit for bit. Copies about 900 KB.
void loadModelBanks (ModelBank& left, ModelBank& right);

} // namespace tavo
