#pragma once

// Weights of one voicing network in the model file's own layout (PyTorch state dictionary of
// an LSTM layer "rec" and a linear layer "lin"), and the writer and reader of that file.

#include <string>
#include <vector>

namespace tavo::training
{
constexpr int hiddenSize = 40;
constexpr int gateRows = 4 * hiddenSize;

// File layout: the 160 gate rows are four blocks of 40 in the order input gate, forget gate,
// cell candidate, output gate. All matrices row-major.
struct ModelWeights
{
    int inputSize = 1;
    std::vector<float> weightIh = std::vector<float> (gateRows * 1); // [160][inputSize]
    std::vector<float> weightHh = std::vector<float> (gateRows * hiddenSize); // [160][40]
    std::vector<float> biasIh = std::vector<float> (gateRows);
    std::vector<float> biasHh = std::vector<float> (gateRows);
    std::vector<float> linWeight = std::vector<float> (hiddenSize); // the one row of [1][40]
    float linBias = 0.0f;
    // Rate of the recordings the network was trained on, written as "model_data"/"sample_rate";
    // 0 (networks trained for the chain's own voicings) leaves the key out.
    double sampleRate = 0.0;
};

// The complete text of a model file: "model_data" with every field (and "sample_rate" when known) and "state_dict" with the
// six arrays. Numbers are written so that they read back as the same floats.
std::string toModelJson (const ModelWeights&);

// Reads the weights back from model file text; throws on malformed text.
ModelWeights fromModelJson (const std::string& text);

} // namespace tavo::training
