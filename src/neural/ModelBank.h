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

// Loads every embedded model into both banks: each file is copied into its own memory block,
// then for slot 1 to 8 the left instance is loaded and the right one receives the same networks.
// Parses JSON: allocates and throws; message thread only, at construction.
void loadModelBanks (ModelBank& left, ModelBank& right);

} // namespace tavo
