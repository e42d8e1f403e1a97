#pragma once

// Model files for tests, built as JSON values so a test can remove a key, reshape an array or
// change a type before turning the value into text.
//
// Two kinds of weights:
// - random: uniform in (-scale, scale), reproducible from a seed; networks that make sound.
// - positional: every number tells where in the file it sits, so a test can see which file
//   entry landed in which matrix cell (all values are integers below 2^24, exact as floats).

#include "neural/LstmNetwork.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <string>

namespace tavo::testing
{
// The six "state_dict" keys, in the order the loader reads them.
inline constexpr const char* stateDictKeys[] = {"rec.weight_ih_l0", "rec.weight_hh_l0", "rec.bias_ih_l0",
    "rec.bias_hh_l0", "lin.weight", "lin.bias"};

template <typename ValueAt>
nlohmann::json makeModelJson (int inputSize, ValueAt valueAt)
{
    using Json = nlohmann::json;

    // valueAt (array index 0..5 in stateDictKeys order, row, column)
    auto matrix = [&] (int which, int rows, int columns)
    {
        auto m = Json::array();
        for (int r = 0; r < rows; ++r)
        {
            auto row = Json::array();
            for (int j = 0; j < columns; ++j)
                row.push_back (valueAt (which, r, j));
            m.push_back (std::move (row));
        }
        return m;
    };

    auto vector = [&] (int which, int count)
    {
        auto v = Json::array();
        for (int r = 0; r < count; ++r)
            v.push_back (valueAt (which, r, 0));
        return v;
    };

    Json model;
    model["model_data"] = {{"model", "SimpleRNN"}, {"input_size", inputSize}, {"skip", 1}, {"output_size", 1}, {"unit_type", "LSTM"}, {"num_layers", 1}, {"hidden_size", lstmHiddenSize}, {"bias_fl", true}};

    const int fileInputs = inputSize > 0 ? inputSize : 1;
    auto& stateDict = model["state_dict"];
    stateDict["rec.weight_ih_l0"] = matrix (0, lstmGateRows, fileInputs);
    stateDict["rec.weight_hh_l0"] = matrix (1, lstmGateRows, lstmHiddenSize);
    stateDict["rec.bias_ih_l0"] = vector (2, lstmGateRows);
    stateDict["rec.bias_hh_l0"] = vector (3, lstmGateRows);
    stateDict["lin.weight"] = matrix (4, 1, lstmHiddenSize);
    stateDict["lin.bias"] = vector (5, 1);
    return model;
}

inline nlohmann::json makeRandomModelJson (int inputSize, std::uint32_t seed, float scale = 0.4f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-scale, scale);
    return makeModelJson (inputSize, [&] (int, int, int)
        { return distribution (generator); });
}

// Value = 100000 * (key index + 1) + 100 * row + column: distinct across every cell and key.
inline float positionalValue (int which, int row, int column)
{
    return static_cast<float> (100000 * (which + 1) + 100 * row + column);
}

inline nlohmann::json makePositionalModelJson (int inputSize)
{
    return makeModelJson (inputSize, positionalValue);
}

inline juce::MemoryBlock toBlock (const std::string& text)
{
    return juce::MemoryBlock (text.data(), text.size());
}

inline juce::MemoryBlock toBlock (const nlohmann::json& model)
{
    return toBlock (model.dump());
}

} // namespace tavo::testing
