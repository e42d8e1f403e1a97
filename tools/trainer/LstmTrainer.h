#pragma once

// Trains the voicing network (1 input, 40 LSTM units, dense 40 -> 1, output = dense + input)
// on pairs of input and target sequences: batched forward pass, truncated back-propagation
// through time, Adam, gradient-norm clipping. Deterministic for a seed and thread count.

#include "ModelFile.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace tavo::training
{
struct Sequence
{
    std::vector<float> input;
    std::vector<float> target; // same length as input
};

struct Dataset
{
    double sampleRate = 96000.0;
    std::vector<Sequence> sequences;
};

struct TrainingStage
{
    int epochs = 100;
    int chunkLength = 2048; // truncated BPTT window, samples
};

struct TrainerConfig
{
    std::uint64_t seed = 1;
    int threads = 0; // 0: all cores
    int batchSize = 8;
    std::vector<TrainingStage> stages { { 100, 2048 }, { 60, 16384 } };
    float learningRateStart = 3.0e-3f;
    float learningRateEnd = 1.0e-4f; // exponential decay over all epochs
    float clipFactor = 5.0f; // gradient norm clipped at this times its running mean
    float preEmphasis = 0.85f; // loss on y[n] - preEmphasis * y[n-1]
    float dcWeight = 0.01f; // weight of the squared mean error term
    float levelWindowSeconds = 0.005f; // per-sample weights 1 / (local target power + floor)
    float levelFloorDb = -50.0f;
    double maxSeconds = 0.0; // wall-clock limit, 0: none
    std::function<void (int epoch, double trainLoss, double validationLoss, double seconds)> onEpoch;
};

struct TrainingResult
{
    ModelWeights weights; // the best validation checkpoint
    double bestValidationLoss = 0.0;
    int epochsRun = 0;
    std::vector<double> trainLoss, validationLoss; // per epoch
};

// Trains from the initialisation the seed gives. Uses config.threads threads.
TrainingResult train (const Dataset& training, const Dataset& validation, const TrainerConfig& config);

// Runs a trained network over a whole sequence from rest (float, as the plug-in would).
std::vector<float> run (const ModelWeights&, const std::vector<float>& input);

} // namespace tavo::training
