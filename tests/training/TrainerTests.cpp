// Training as a whole: a small target learnt quickly, the same weights for the same seed on any
// thread count, and the batched gradient equal to the sum of its sequences' gradients.

#include "trainer/LstmTrainerCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using namespace tavo::training;

// Tones and noise bursts at levels from -40 to -1 dBFS; the target is a gain change with a
// gentle saturation, which the network learns from the fixed skip connection outward.
Dataset makeToySet (std::uint32_t seed, int count, int length)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    Dataset set;
    set.sampleRate = 96000.0;
    for (int s = 0; s < count; ++s)
    {
        Sequence sequence;
        const float level = std::pow (10.0f, (-40.0f + 39.0f * unit (random)) / 20.0f);
        const float frequency = 100.0f + 1900.0f * unit (random);
        const float noise = unit (random) < 0.3f ? 0.3f : 0.0f;
        for (int n = 0; n < length; ++n)
        {
            const float envelope = std::min (1.0f, static_cast<float> (n) / 200.0f);
            const float x = level * envelope * (std::sin (6.2831853f * frequency * static_cast<float> (n) / 96000.0f) + noise * (2.0f * unit (random) - 1.0f));
            sequence.input.push_back (x);
            sequence.target.push_back (0.7f * std::tanh (0.8f * x) / 0.8f);
        }
        set.sequences.push_back (std::move (sequence));
    }
    return set;
}

TrainerConfig toyConfig()
{
    TrainerConfig config;
    config.seed = 3;
    config.threads = 2;
    config.batchSize = 4;
    config.columnsPerGroup = 2;
    config.stages = { { 60, 500 } };
    config.learningRateStart = 1.0e-2f;
    config.learningRateEnd = 1.0e-3f;
    return config;
}

TEST (Trainer, LearnsAGainChangeWithSaturation)
{
    const auto training = makeToySet (1, 8, 2000);
    const auto validation = makeToySet (2, 4, 2000);
    const auto config = toyConfig();

    const auto before = evaluate (core::weightsFromParameters (core::initialParameters (config.seed)), validation, config);
    const auto result = train (training, validation, config);

    ASSERT_EQ (result.epochsRun, 60);
    ASSERT_GE (result.bestEpoch, 0);
    EXPECT_LT (result.bestValidationLoss, before.loss / 10.0);

    // The checkpoint returned is the one that scored best, and it still scores so.
    const auto after = evaluate (result.weights, validation, config);
    EXPECT_NEAR (after.loss, result.bestValidationLoss, 1.0e-6 * result.bestValidationLoss);
    EXPECT_LT (after.esr, before.esr / 10.0) << "plain ESR " << before.esr << " -> " << after.esr;
    for (const double loss : result.validationLoss)
        EXPECT_GE (loss, result.bestValidationLoss);
}

// Recordings are cut into clips that start with a stretch of warm-up, which settles the state
// but carries no loss. Chunks that lie wholly inside it have no gradient; training must still
// learn from the rest, as it does from clips without warm-up.
TEST (Trainer, LearnsWhenTheFirstChunksAreAllWarmUp)
{
    auto training = makeToySet (1, 8, 2600);
    auto validation = makeToySet (2, 4, 2600);
    for (auto* set : { &training, &validation })
        for (auto& sequence : set->sequences)
            sequence.warmUp = 1100; // the first two chunks of 500 and part of the third
    auto config = toyConfig();
    config.stages = { { 30, 500 } };

    const auto before = evaluate (core::weightsFromParameters (core::initialParameters (config.seed)), validation, config);
    const auto result = train (training, validation, config);

    ASSERT_GE (result.bestEpoch, 1);
    EXPECT_EQ (result.initialValidationLoss, before.loss);
    EXPECT_LT (result.bestValidationLoss, before.loss / 10.0);
    EXPECT_LT (evaluate (result.weights, validation, config).esr, before.esr / 10.0);
    for (const auto& epoch : result.epochs)
        EXPECT_EQ (epoch.skippedUpdates, 0);

    // The warm-up chunks run forward only, sequence by sequence: still the same weights on any
    // thread count.
    config.stages = { { 2, 500 } };
    const auto weightsWith = [&] (int threads) {
        auto c = config;
        c.threads = threads;
        return core::parametersFromWeights (train (training, validation, c).weights);
    };
    const auto one = weightsWith (1), three = weightsWith (3);
    EXPECT_TRUE (one == three);
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

TEST (Trainer, SameSeedGivesTheSameWeightsOnAnyThreadCount)
{
    // Sequences of unequal length, so some groups run padded.
    auto training = makeToySet (5, 7, 1200);
    training.sequences[3].input.resize (700);
    training.sequences[3].target.resize (700);
    const auto validation = makeToySet (6, 2, 1200);

    auto config = toyConfig();
    config.stages = { { 2, 256 }, { 1, 1024 } };
    config.batchSize = 8;
    config.columnsPerGroup = 2;
    // Every loss term, the spectral one with its per-thread transform plans among them.
    config.envelopeWeight = 0.1f;
    config.spectralWeight = 0.01f;
    config.spectralFrame = 64;

    const auto weightsWith = [&] (int threads, std::uint64_t seed) {
        auto c = config;
        c.threads = threads;
        c.seed = seed;
        return core::parametersFromWeights (train (training, validation, c).weights);
    };

    const auto reference = weightsWith (1, 11);
    EXPECT_TRUE (sameBits (reference, weightsWith (1, 11)));
    {
        // Handing the sets over (so they are freed as they are prepared) trains the same.
        auto c = config;
        c.threads = 2;
        c.seed = 11;
        EXPECT_TRUE (sameBits (reference, core::parametersFromWeights (train (Dataset (training), Dataset (validation), c).weights)));
    }
    EXPECT_TRUE (sameBits (reference, weightsWith (3, 11)));
    EXPECT_TRUE (sameBits (reference, weightsWith (4, 11)));
    EXPECT_FALSE (sameBits (reference, weightsWith (1, 12)));

    // One sequence per unit of work, the default: seven units on one and on three threads.
    config.columnsPerGroup = 1;
    EXPECT_TRUE (sameBits (weightsWith (1, 11), weightsWith (3, 11)));
}

// With a learning rate far below the weights' resolution nothing changes after the first
// epoch, so every stage stalls: each ends after patience epochs that do not beat the stage's own
// best (its first epoch sets it) and the next starts with its own chunks; the last one stalling
// ends training.
TEST (Trainer, AStageEndsWhenItsValidationLossStalls)
{
    const auto training = makeToySet (1, 4, 1200);
    const auto validation = makeToySet (2, 2, 1200);
    auto config = toyConfig();
    config.stages = { { 20, 300 }, { 20, 600 } };
    config.learningRateStart = config.learningRateEnd = 1.0e-12f;
    config.patience = 3;

    const auto result = train (training, validation, config);
    ASSERT_EQ (result.epochsRun, 8);
    EXPECT_EQ (result.bestEpoch, 0);
    for (int e = 0; e < 8; ++e)
    {
        EXPECT_EQ (result.epochs[(size_t) e].stalled, e == 3 || e == 7) << "epoch " << e;
        EXPECT_EQ (result.epochs[(size_t) e].chunkLength, e < 4 ? 300 : 600) << "epoch " << e;
    }
    EXPECT_EQ (result.epochs.back().secondsLeft, 0.0);

    // A stage that runs out its epochs while stalled hands the next one a patience of its own.
    config.stages = { { 2, 300 }, { 20, 600 } };
    const auto second = train (training, validation, config);
    ASSERT_EQ (second.epochsRun, 6);
    EXPECT_FALSE (second.epochs[1].stalled);
    EXPECT_TRUE (second.epochs[5].stalled);

    config.patience = 0;
    EXPECT_EQ (train (training, validation, config).epochsRun, 22);
}

// The kept checkpoint is the epoch that scored best by the chosen measure, and patience counts
// by it too. The fixture's level weighting and envelope term rank the epochs differently from
// plain ESR, so picking by the wrong one shows.
TEST (Trainer, KeepsTheCheckpointTheChosenMeasureRanksBest)
{
    const auto training = makeToySet (1, 8, 2000);
    const auto validation = makeToySet (2, 4, 2000);
    auto config = toyConfig();
    config.stages = { { 16, 500 } };
    config.learningRateStart = config.learningRateEnd = 3.0e-2f; // a rate that keeps the epochs restless
    config.envelopeWeight = 0.5f;

    const auto argmin = [] (const TrainingResult& r, double EpochReport::*figure) {
        int best = 0;
        for (size_t e = 1; e < r.epochs.size(); ++e)
            if (r.epochs[e].*figure < r.epochs[(size_t) best].*figure)
                best = (int) e;
        return best;
    };

    const auto byLoss = train (training, validation, config);
    config.checkpointMeasure = CheckpointMeasure::esr;
    const auto byEsr = train (training, validation, config);
    ASSERT_EQ (byEsr.epochsRun, 16);
    ASSERT_NE (argmin (byLoss, &EpochReport::validationLoss), argmin (byLoss, &EpochReport::validationEsr))
        << "the fixture no longer tells the measures apart";

    EXPECT_EQ (byLoss.bestEpoch, argmin (byLoss, &EpochReport::validationLoss));
    EXPECT_EQ (byEsr.bestEpoch, argmin (byEsr, &EpochReport::validationEsr));
    const auto& best = byEsr.epochs[(size_t) byEsr.bestEpoch];
    EXPECT_EQ (byEsr.bestValidationEsr, best.validationEsr);
    EXPECT_EQ (byEsr.bestValidationLoss, best.validationLoss);
    const auto kept = evaluate (byEsr.weights, validation, config);
    EXPECT_NEAR (kept.esr, best.validationEsr, 1.0e-6 * best.validationEsr);

    // A learning rate too small to move the weights: the first epoch's ESR is never beaten, so
    // the stage ends after patience epochs as it does by the loss.
    config.learningRateStart = config.learningRateEnd = 1.0e-12f;
    config.patience = 3;
    const auto stalled = train (training, validation, config);
    EXPECT_EQ (stalled.epochsRun, 4);
    EXPECT_TRUE (stalled.epochs.back().stalled);
}

// Four sequences in one pass, two of them ending inside the chunk and one slot left empty,
// against each sequence on its own (whose gradient the finite-difference check covers).
TEST (Trainer, GroupedGradientIsTheSumOfTheSequenceGradients)
{
    using namespace core;
    const auto set = makeToySet (9, 3, 300);
    LossSettings settings;
    std::vector<PreparedSequence<double>> sequences;
    for (const auto& s : set.sequences)
        sequences.push_back (prepareSequence<double> (s, settings));
    sequences[1].input.resize (230);
    sequences[1].target.resize (230);
    sequences[1].errorWeight.resize (230);
    sequences[2].input.resize (150);
    sequences[2].target.resize (150);
    sequences[2].errorWeight.resize (150);

    const auto initial = initialParameters (4);
    const std::vector<double> parameters (initial.begin(), initial.end());
    constexpr int start = 128, length = 128;

    // Bring every sequence to the chunk start with its own state.
    std::vector<RecurrentState<double>> states (3);
    for (size_t s = 0; s < 3; ++s)
        evaluateChunk (parameters.data(), sequences[s], 0, start, states[s]);

    std::vector<double> expected (parameterCount, 0.0);
    std::vector<double> single (parameterCount);
    std::vector<RecurrentState<double>> singleStates = states;
    double expectedLoss[3];
    ChunkGradient<double> one (length);
    for (size_t s = 0; s < 3; ++s)
    {
        const int valid = std::min (length, sequences[s].length() - start);
        expectedLoss[s] = one.compute (parameters.data(), sequences[s], start, valid, singleStates[s], single.data());
        for (int i = 0; i < parameterCount; ++i)
            expected[static_cast<size_t> (i)] += single[static_cast<size_t> (i)];
    }

    ChunkGradient<double> four (length, 4);
    ChunkGradient<double>::Column columns[4];
    for (size_t s = 0; s < 3; ++s)
    {
        columns[s == 2 ? 3 : s].sequence = &sequences[s];
        columns[s == 2 ? 3 : s].state = &states[s];
    }
    std::vector<double> grouped (parameterCount);
    four.compute (parameters.data(), columns, start, length, grouped.data());

    for (size_t s = 0; s < 3; ++s)
        EXPECT_NEAR (columns[s == 2 ? 3 : s].loss, expectedLoss[s], 1.0e-12 * expectedLoss[s]);
    EXPECT_EQ (columns[2].loss, 0.0);

    double largest = 0.0, worst = 0.0;
    for (int i = 0; i < parameterCount; ++i)
    {
        largest = std::max (largest, std::abs (expected[static_cast<size_t> (i)]));
        worst = std::max (worst, std::abs (expected[static_cast<size_t> (i)] - grouped[static_cast<size_t> (i)]));
    }
    ASSERT_GT (largest, 0.0);
    EXPECT_LT (worst, 1.0e-12 * largest);

    // The one sequence that runs to the chunk's end carries the same state out.
    for (int k = 0; k < hiddenSize; ++k)
        EXPECT_NEAR (states[0].h[static_cast<size_t> (k)], singleStates[0].h[static_cast<size_t> (k)], 1.0e-14);
}

// The float path used for training agrees with the double path the gradient check verifies.
TEST (Trainer, FloatGradientFollowsTheDoubleGradient)
{
    using namespace core;
    const auto set = makeToySet (13, 1, 600);
    const LossSettings settings;
    const auto sequenceF = prepareSequence<float> (set.sequences[0], settings);
    const auto sequenceD = prepareSequence<double> (set.sequences[0], settings);

    const auto parametersF = initialParameters (8);
    const std::vector<double> parametersD (parametersF.begin(), parametersF.end());

    RecurrentState<float> stateF;
    RecurrentState<double> stateD;
    std::vector<float> gradientF (parameterCount);
    std::vector<double> gradientD (parameterCount);
    ChunkGradient<float> workspaceF (300, 4);
    ChunkGradient<double> workspaceD (300);
    for (int start = 0; start < 600; start += 300)
    {
        ChunkGradient<float>::Column column[4];
        column[0].sequence = &sequenceF;
        column[0].state = &stateF;
        workspaceF.compute (parametersF.data(), column, start, 300, gradientF.data());
        const double lossD = workspaceD.compute (parametersD.data(), sequenceD, start, 300, stateD, gradientD.data());
        EXPECT_NEAR (column[0].loss, lossD, 1.0e-4 * lossD);
    }

    double difference = 0.0, norm = 0.0;
    for (int i = 0; i < parameterCount; ++i)
    {
        const double d = gradientF[static_cast<size_t> (i)] - gradientD[static_cast<size_t> (i)];
        difference += d * d;
        norm += gradientD[static_cast<size_t> (i)] * gradientD[static_cast<size_t> (i)];
    }
    EXPECT_LT (std::sqrt (difference), 1.0e-3 * std::sqrt (norm));
}

// A time budget stops training early but still runs the whole schedule: every stage, and the
// learning rate decayed to near its end value.
TEST (Trainer, TimeBudgetCompressesTheSchedule)
{
    const auto training = makeToySet (1, 4, 1000);
    const auto validation = makeToySet (2, 1, 1000);
    auto config = toyConfig();
    // The budget is a multiple of what three epochs take here and now, so that a loaded
    // machine still fits a few dozen epochs into it.
    config.stages = { { 3, 250 } };
    const double threeEpochs = train (training, validation, config).epochs.back().seconds;
    config.stages = { { 100000, 250 }, { 100000, 1000 } };
    config.maxSeconds = std::max (0.5, 15.0 * threeEpochs);

    const auto result = train (training, validation, config);
    ASSERT_GT (result.epochsRun, 2);
    ASSERT_LT (result.epochsRun, 200000);
    EXPECT_EQ (result.epochs.front().chunkLength, 250);
    EXPECT_EQ (result.epochs.back().chunkLength, 1000);
    EXPECT_LT (result.epochs.back().learningRate, config.learningRateStart * std::pow (config.learningRateEnd / config.learningRateStart, 0.8f));
}

// A NaN in a training clip spoils the gradients of its batch: those updates are skipped, the
// epoch is reported, and training goes on. A NaN in a validation clip makes the validation
// loss meaningless from the first epoch: training stops there, keeping the checkpoint.
TEST (Trainer, ReportsTheEpochOfANonFiniteLossOrGradient)
{
    auto config = toyConfig();
    config.stages = { { 3, 500 } };

    auto training = makeToySet (1, 8, 1000);
    training.sequences[5].input[700] = std::numeric_limits<float>::quiet_NaN();
    const auto spoiled = train (training, makeToySet (2, 2, 1000), config);
    EXPECT_EQ (spoiled.firstNonFiniteEpoch, 0);
    EXPECT_FALSE (spoiled.diverged);
    EXPECT_EQ (spoiled.epochsRun, 3);
    for (const auto& epoch : spoiled.epochs)
        EXPECT_GT (epoch.skippedUpdates, 0);
    EXPECT_LT (spoiled.bestValidationLoss, spoiled.initialValidationLoss);
    for (const float p : core::parametersFromWeights (spoiled.weights))
        ASSERT_TRUE (std::isfinite (p));

    auto validation = makeToySet (2, 2, 1000);
    validation.sequences[1].input[10] = std::numeric_limits<float>::infinity();
    const auto diverged = train (makeToySet (1, 8, 1000), validation, config);
    EXPECT_EQ (diverged.firstNonFiniteEpoch, 0);
    EXPECT_TRUE (diverged.diverged);
    EXPECT_EQ (diverged.epochsRun, 1);
    EXPECT_EQ (diverged.bestEpoch, -1);
}

// The time left falls to zero at the last epoch and never exceeds a time budget.
TEST (Trainer, EstimatesTheTimeLeft)
{
    auto config = toyConfig();
    config.stages = { { 4, 500 } };
    const auto result = train (makeToySet (1, 4, 1000), makeToySet (2, 1, 1000), config);
    ASSERT_EQ (result.epochs.size(), 4u);
    for (const auto& epoch : result.epochs)
    {
        EXPECT_EQ (epoch.plannedEpochs, 4);
        if (epoch.epoch < 3)
            EXPECT_GT (epoch.secondsLeft, 0.0);
    }
    EXPECT_EQ (result.epochs.back().secondsLeft, 0.0);

    config.stages = { { 100000, 500 } };
    config.maxSeconds = 0.3;
    for (const auto& epoch : train (makeToySet (1, 4, 1000), makeToySet (2, 1, 1000), config).epochs)
        EXPECT_LE (epoch.secondsLeft, std::max (0.0, 0.3 - epoch.seconds) + 1.0e-9);
}

TEST (Trainer, RejectsUnusableInput)
{
    const auto validation = makeToySet (2, 1, 100);
    auto config = toyConfig();
    EXPECT_THROW (train ({}, validation, config), std::invalid_argument);

    auto mismatched = makeToySet (1, 2, 100);
    mismatched.sequences[1].target.pop_back();
    EXPECT_THROW (train (mismatched, validation, config), std::invalid_argument);

    config.stages = { { 0, 256 } };
    EXPECT_THROW (train (makeToySet (1, 2, 100), validation, config), std::invalid_argument);
}

} // namespace
