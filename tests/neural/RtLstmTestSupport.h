#pragma once

// Small helpers shared by the RT_LSTM suites of this folder.

#include "neural/RT_LSTM.h"
#include "support/ModelText.h"

#include <memory>
#include <random>
#include <vector>

namespace tavo::testing
{
// The kernel paths this CPU can run; the baseline is always among them.
inline std::vector<LstmInstructionSet> availableInstructionSets()
{
    std::vector<LstmInstructionSet> sets;
    for (auto set : {LstmInstructionSet::baseline, LstmInstructionSet::avx2, LstmInstructionSet::avx512})
        if (getLstmKernels (set) != nullptr)
            sets.push_back (set);
    return sets;
}

inline const char* nameOf (LstmInstructionSet set)
{
    const auto* table = getLstmKernels (set);
    return table != nullptr ? table->name : "unavailable";
}

// An instance with random weights for inputSize 1 or 2, running on the given kernels.
inline std::unique_ptr<RT_LSTM> makeLoadedLstm (int inputSize, std::uint32_t seed, LstmInstructionSet set)
{
    auto lstm = std::make_unique<RT_LSTM>();
    lstm->load_json (toBlock (makeRandomModelJson (inputSize, seed)));
    lstm->useInstructionSet (set);
    return lstm;
}

inline std::vector<float> noise (size_t count, std::uint32_t seed, float amplitude = 0.8f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-amplitude, amplitude);
    std::vector<float> samples (count);
    for (auto& s : samples)
        s = distribution (generator);
    return samples;
}

} // namespace tavo::testing
