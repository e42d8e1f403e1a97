#pragma once

// Trains the voicing network (1 input, 40 LSTM units, dense 40 -> 1, output = dense + input)
// on pairs of input and target sequences: batched forward pass, truncated back-propagation
// through time, Adam, gradient-norm clipping.
//
// Deterministic for a seed: every sequence of a batch is one work unit whose gradient is
// computed the same way on whichever thread runs it, and the units' gradients are summed in a
// fixed order, so the weights do not depend on the thread count either (with one exception: a
// wall-clock limit, maxSeconds, makes the schedule depend on the machine's speed).
//
// Everything here allocates and may take minutes; it is offline tooling, never audio-path code.

#include "ModelFile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tavo::training
{
struct Sequence
{
    std::vector<float> input;
    std::vector<float> target; // same length as input
    int warmUp = 0; // leading samples that only settle the state: they carry no loss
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

struct EpochReport
{
    int epoch = 0;
    int chunkLength = 0;
    float learningRate = 0.0f;
    double trainLoss = 0.0;       // training objective, mean over sequences
    double validationLoss = 0.0;  // the same objective on the validation set, each run from rest
    double validationEsr = 0.0;   // plain ESR of the validation set, no weighting or pre-emphasis
    double seconds = 0.0;         // wall clock since training began
    int skippedUpdates = 0;       // updates dropped for a non-finite gradient, this epoch
    bool best = false;            // this epoch's weights are the checkpoint kept so far
    int plannedEpochs = 0;        // epochs of the schedule (a time budget or a stall may end it sooner)
    bool stalled = false;         // patience epochs without beating the stage's best: the rest of the stage is skipped
    double secondsLeft = 0.0;     // estimate, from the mean epoch so far and the time budget
};

// The validation measures of train() for one set: the training objective and plain ESR.
struct Evaluation
{
    double loss = 0.0;
    double esr = 0.0;
};

// The validation figure that picks the kept checkpoint and that patience counts.
enum class CheckpointMeasure
{
    loss, // the training objective
    // Plain ESR. Steadier from epoch to epoch where the objective's level weighting and envelope
    // term swing tenfold with the network's faint output in the near-silent passages of a few
    // clips: on a capture's few validation clips the objective then picks a lucky epoch, and
    // stalls a stage that is still improving.
    esr
};

struct TrainerConfig
{
    std::uint64_t seed = 1;
    int threads = 0; // 0: all cores
    int batchSize = 8;
    int columnsPerGroup = 1; // 1 .. 4 sequences of a batch share one pass; each group is one unit of parallel work
    std::vector<TrainingStage> stages { { 100, 2048 }, { 60, 16384 } };
    float learningRateStart = 3.0e-3f;
    float learningRateEnd = 1.0e-4f; // exponential decay over all epochs
    float clipFactor = 5.0f; // gradient norm clipped at this times its running mean
    float preEmphasis = 0.85f; // loss on y[n] - preEmphasis * y[n-1]
    float dcWeight = 0.01f; // weight of the squared mean error term
    float levelWindowSeconds = 0.005f; // per-sample weights 1 / (local target power + floor)
    float levelFloorDb = -50.0f;
    bool levelWeighting = true; // false: plain pre-emphasised ESR
    float envelopeWeight = 0.0f; // weight of the gain-envelope error in dB (0: off)
    float envelopeWindowSeconds = 0.002f; // its windows
    float envelopeFloorDb = -60.0f; // levels below this count as this, so silence has no envelope to match
    float spectralWeight = 0.0f; // weight of the log-spectral distance (0: off)
    int spectralFrame = 2048;    // its frames, samples (a hop of half that)
    float spectralFloorDb = -90.0f; // per-bin floor, dB re a full-scale sine's bin
    double maxSeconds = 0.0; // wall-clock limit, 0: none. The schedule then also runs on time
    // A stage ends early once this many epochs in a row did not beat the best validation figure
    // (checkpointMeasure) of that stage; the next stage starts where the schedule has it (its chunks, its learning
    // rate), and the last one ending so ends training. 0: every stage runs all its epochs.
    int patience = 0;
    CheckpointMeasure checkpointMeasure = CheckpointMeasure::loss; // esr needs a validation set; without one the loss counts
    std::optional<ModelWeights> initialWeights; // start from these instead of the seed's initialisation
    std::function<void (const Evaluation& untrained)> onStart; // the starting weights' validation measures
    std::function<void (int epoch, double trainLoss, double validationLoss, double seconds)> onEpoch;
    std::function<void (const EpochReport&)> onEpochReport; // the same moment, more detail
    std::function<void (const ModelWeights&, const EpochReport&)> onBestCheckpoint; // each new best, before onEpoch
};

struct TrainingResult
{
    ModelWeights weights; // the best validation checkpoint
    double bestValidationLoss = 0.0;    // validation loss of the kept checkpoint
    double bestValidationEsr = 0.0;     // its validation ESR
    double initialValidationLoss = 0.0; // the starting weights, before any update
    double initialValidationEsr = 0.0;
    int epochsRun = 0;
    int bestEpoch = -1;
    int firstNonFiniteEpoch = -1; // first epoch with a NaN or infinite loss or gradient, -1: none
    bool diverged = false;        // stopped early: the validation loss was no longer finite
    std::vector<double> trainLoss, validationLoss; // per epoch
    std::vector<EpochReport> epochs;
};

// Trains from the initialisation the seed gives. Uses config.threads threads. Updates with a
// non-finite gradient are skipped; a non-finite validation loss ends training at that epoch.
// Throws std::invalid_argument for an empty training set, sequences whose input and target
// differ in length, or a configuration without epochs.
TrainingResult train (const Dataset& training, const Dataset& validation, const TrainerConfig& config);
// The same, giving up the sets' samples as they are prepared (half the memory for long sets).
TrainingResult train (Dataset&& training, Dataset&& validation, const TrainerConfig& config);

// Runs a trained network over a whole sequence from rest (float, as the plug-in would).
std::vector<float> run (const ModelWeights&, const std::vector<float>& input);

Evaluation evaluate (const ModelWeights&, const Dataset&, const TrainerConfig&);

} // namespace tavo::training
