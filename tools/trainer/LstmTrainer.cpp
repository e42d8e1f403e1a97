#include "LstmTrainerCore.h"

#include <Eigen/Core>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#ifdef _OPENMP
    #include <omp.h>
#endif

namespace tavo::training
{
namespace core
{
    namespace
    {
        template <typename Scalar>
        using GateMatrix = Eigen::Matrix<Scalar, gateRows, gateColumns>;
        template <typename Scalar>
        using GateVector = Eigen::Matrix<Scalar, gateRows, 1>;
        template <typename Scalar>
        using HiddenVector = Eigen::Matrix<Scalar, hiddenSize, 1>;
        template <typename Scalar>
        using InputVector = Eigen::Matrix<Scalar, gateColumns, 1>;
        template <typename Scalar>
        using DenseVector = Eigen::Matrix<Scalar, hiddenSize + 1, 1>;
        template <typename Scalar>
        using DynamicMatrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
        template <typename Scalar>
        using DynamicVector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;

        constexpr int logisticRows = 3 * hiddenSize;
        constexpr int inputGate = 0, forgetGate = hiddenSize, outputGate = 2 * hiddenSize, candidate = 3 * hiddenSize;

        // Gate pre-activations of one step, activated in place.
        template <typename Weights, typename Input, typename Gates>
        inline void gateStep (const Weights& weights, const Input& z, Gates&& gates)
        {
            gates.noalias() = weights * z;
            gates.template head<logisticRows>() = gates.template head<logisticRows>().array().logistic().matrix();
            gates.template tail<hiddenSize>() = gates.template tail<hiddenSize>().array().tanh().matrix();
        }

        // SplitMix64: a fixed generator, so the initialisation and the batch order are the same
        // with every standard library.
        class Random
        {
        public:
            explicit Random (std::uint64_t seed) : state (seed) {}

            std::uint64_t next() noexcept
            {
                std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
                z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
                z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
                return z ^ (z >> 31);
            }

            double uniform() noexcept { return static_cast<double> (next() >> 11) * 0x1.0p-53; } // [0, 1)
            double uniform (double low, double high) noexcept { return low + (high - low) * uniform(); }
            std::size_t below (std::size_t n) noexcept { return static_cast<std::size_t> (uniform() * static_cast<double> (n)); }

        private:
            std::uint64_t state;
        };
    } // namespace

    std::vector<float> parametersFromWeights (const ModelWeights& weights)
    {
        if (weights.inputSize != 1)
            throw std::invalid_argument ("the trainer handles networks with one input only");
        if (weights.weightIh.size() != static_cast<size_t> (gateRows) || weights.weightHh.size() != static_cast<size_t> (gateRows * hiddenSize)
            || weights.biasIh.size() != static_cast<size_t> (gateRows) || weights.biasHh.size() != static_cast<size_t> (gateRows)
            || weights.linWeight.size() != static_cast<size_t> (hiddenSize))
            throw std::invalid_argument ("model weights have the wrong shape");

        std::vector<float> parameters (parameterCount);
        for (int row = 0; row < gateRows; ++row)
        {
            const int fileRow = fileRowForParameterRow (row);
            parameters[static_cast<size_t> (row)] = weights.weightIh[static_cast<size_t> (fileRow)];
            for (int k = 0; k < hiddenSize; ++k)
                parameters[static_cast<size_t> ((1 + k) * gateRows + row)] = weights.weightHh[static_cast<size_t> (fileRow * hiddenSize + k)];
            parameters[static_cast<size_t> ((gateColumns - 1) * gateRows + row)] = weights.biasIh[static_cast<size_t> (fileRow)] + weights.biasHh[static_cast<size_t> (fileRow)];
        }
        for (int k = 0; k < hiddenSize; ++k)
            parameters[static_cast<size_t> (denseOffset + k)] = weights.linWeight[static_cast<size_t> (k)];
        parameters[static_cast<size_t> (denseOffset + hiddenSize)] = weights.linBias;
        return parameters;
    }

    ModelWeights weightsFromParameters (const std::vector<float>& parameters)
    {
        if (parameters.size() != static_cast<size_t> (parameterCount))
            throw std::invalid_argument ("parameter vector has the wrong size");

        ModelWeights weights;
        for (int row = 0; row < gateRows; ++row)
        {
            const auto fileRow = static_cast<size_t> (fileRowForParameterRow (row));
            weights.weightIh[fileRow] = parameters[static_cast<size_t> (row)];
            for (int k = 0; k < hiddenSize; ++k)
                weights.weightHh[fileRow * hiddenSize + static_cast<size_t> (k)] = parameters[static_cast<size_t> ((1 + k) * gateRows + row)];
            // The network has one bias per gate row; the file's second bias array stays zero.
            weights.biasIh[fileRow] = parameters[static_cast<size_t> ((gateColumns - 1) * gateRows + row)];
            weights.biasHh[fileRow] = 0.0f;
        }
        for (int k = 0; k < hiddenSize; ++k)
            weights.linWeight[static_cast<size_t> (k)] = parameters[static_cast<size_t> (denseOffset + k)];
        weights.linBias = parameters[static_cast<size_t> (denseOffset + hiddenSize)];
        return weights;
    }

    std::vector<float> initialParameters (std::uint64_t seed)
    {
        Random random (seed ^ 0x7461766f5f696e69ULL);
        const double bound = 1.0 / std::sqrt (static_cast<double> (hiddenSize));

        std::vector<float> parameters (parameterCount);
        for (auto& p : parameters)
            p = static_cast<float> (random.uniform (-bound, bound));

        // Chrono-style gate biases: a forget bias of log(1 + T) keeps the cell for about T
        // samples; the input gate starts as its complement. T spans 10 us to 0.5 s at 96 kHz,
        // so the slow release of a compressor is reachable from the start.
        float* bias = parameters.data() + (gateColumns - 1) * gateRows;
        for (int k = 0; k < hiddenSize; ++k)
        {
            const double samples = std::exp (random.uniform() * std::log (50000.0));
            const double forgetBias = std::log1p (samples);
            bias[forgetGate + k] = static_cast<float> (forgetBias);
            bias[inputGate + k] = static_cast<float> (-forgetBias);
        }
        return parameters;
    }

    LossSettings LossSettings::from (const TrainerConfig& config, double sampleRate)
    {
        LossSettings settings;
        settings.sampleRate = sampleRate;
        settings.preEmphasis = config.preEmphasis;
        settings.dcWeight = config.dcWeight;
        settings.levelWeighting = config.levelWeighting && config.levelWindowSeconds > 0.0f;
        settings.levelWindowSeconds = config.levelWindowSeconds;
        settings.levelFloorDb = config.levelFloorDb;
        return settings;
    }

    template <typename Scalar>
    PreparedSequence<Scalar> prepareSequence (const Sequence& sequence, const LossSettings& settings)
    {
        if (sequence.input.size() != sequence.target.size())
            throw std::invalid_argument ("a training sequence has input and target of different lengths");
        if (sequence.input.size() > static_cast<size_t> (std::numeric_limits<int>::max() / 2))
            throw std::invalid_argument ("a training sequence is too long");

        PreparedSequence<Scalar> prepared;
        const int n = static_cast<int> (sequence.input.size());
        prepared.input.assign (sequence.input.begin(), sequence.input.end());
        prepared.target.assign (sequence.target.begin(), sequence.target.end());
        prepared.errorWeight.assign (static_cast<size_t> (n), Scalar (0));
        prepared.lossStart = std::clamp (sequence.warmUp, 0, n);
        prepared.lossSamples = n - prepared.lossStart;
        prepared.preEmphasis = static_cast<Scalar> (settings.preEmphasis);

        if (prepared.lossSamples == 0)
            return prepared;

        const auto& target = sequence.target;

        // Local target power over a centred window, from a running sum in double.
        std::vector<double> levelWeight (static_cast<size_t> (n), 1.0);
        if (settings.levelWeighting)
        {
            std::vector<double> sum (static_cast<size_t> (n) + 1, 0.0);
            for (int i = 0; i < n; ++i)
                sum[static_cast<size_t> (i) + 1] = sum[static_cast<size_t> (i)] + static_cast<double> (target[static_cast<size_t> (i)]) * target[static_cast<size_t> (i)];

            const int half = std::max (0, static_cast<int> (std::lround (settings.levelWindowSeconds * settings.sampleRate)) / 2);
            const double floorPower = std::pow (10.0, settings.levelFloorDb / 10.0);
            for (int i = 0; i < n; ++i)
            {
                const int lo = std::max (0, i - half);
                const int hi = std::min (n, i + half + 1);
                const double power = (sum[static_cast<size_t> (hi)] - sum[static_cast<size_t> (lo)]) / (hi - lo);
                levelWeight[static_cast<size_t> (i)] = 1.0 / (power + floorPower);
            }
        }

        double normaliser = 0.0, targetPower = 0.0;
        for (int i = prepared.lossStart; i < n; ++i)
        {
            const double previous = i > 0 ? target[static_cast<size_t> (i) - 1] : 0.0;
            const double emphasised = target[static_cast<size_t> (i)] - settings.preEmphasis * previous;
            normaliser += levelWeight[static_cast<size_t> (i)] * emphasised * emphasised;
            targetPower += static_cast<double> (target[static_cast<size_t> (i)]) * target[static_cast<size_t> (i)];
        }

        // Keeps silent sequences finite; negligible for any sequence with programme in it.
        normaliser += prepared.lossSamples * (settings.levelWeighting ? 1.0e-6 : 1.0e-12);
        targetPower = targetPower / prepared.lossSamples + 1.0e-10;

        for (int i = prepared.lossStart; i < n; ++i)
            prepared.errorWeight[static_cast<size_t> (i)] = static_cast<Scalar> (levelWeight[static_cast<size_t> (i)] / normaliser);
        prepared.dcScale = settings.dcWeight / (prepared.lossSamples * targetPower);
        return prepared;
    }

    template <typename Scalar>
    ChunkEvaluation evaluateChunk (const Scalar* parameters, const PreparedSequence<Scalar>& sequence, int start, int length,
        RecurrentState<Scalar>& state, Scalar* output)
    {
        const Scalar preEmphasis = sequence.preEmphasis;
        const Eigen::Map<const GateMatrix<Scalar>> weights (parameters);
        const Eigen::Map<const DenseVector<Scalar>> dense (parameters + denseOffset);

        InputVector<Scalar> z;
        z (0) = 0;
        z.template segment<hiddenSize> (1) = Eigen::Map<const HiddenVector<Scalar>> (state.h.data());
        z (gateColumns - 1) = 1;
        HiddenVector<Scalar> c = Eigen::Map<const HiddenVector<Scalar>> (state.c.data());
        GateVector<Scalar> gates;

        ChunkEvaluation result;
        double residualSum = 0.0;
        int lossSamples = 0;
        Scalar previousResidual = state.previousResidual;

        for (int n = start; n < start + length; ++n)
        {
            const Scalar x = sequence.input[static_cast<size_t> (n)];
            z (0) = x;
            gateStep (weights, z, gates);
            c = gates.template segment<hiddenSize> (forgetGate).cwiseProduct (c)
                + gates.template segment<hiddenSize> (inputGate).cwiseProduct (gates.template segment<hiddenSize> (candidate));
            z.template segment<hiddenSize> (1) = gates.template segment<hiddenSize> (outputGate).cwiseProduct (c.array().tanh().matrix());

            const Scalar y = dense.template head<hiddenSize>().dot (z.template segment<hiddenSize> (1)) + dense (hiddenSize) + x;
            if (output != nullptr)
                output[n - start] = y;

            const Scalar target = sequence.target[static_cast<size_t> (n)];
            const Scalar residual = y - target;
            const Scalar emphasised = residual - preEmphasis * previousResidual;
            result.loss += static_cast<double> (sequence.errorWeight[static_cast<size_t> (n)] * emphasised * emphasised);
            previousResidual = residual;

            if (n >= sequence.lossStart)
            {
                residualSum += residual;
                ++lossSamples;
                result.errorEnergy += static_cast<double> (residual) * residual;
                result.targetEnergy += static_cast<double> (target) * target;
            }
        }

        if (lossSamples > 0)
            result.loss += sequence.dcScale * residualSum * residualSum / lossSamples;

        Eigen::Map<HiddenVector<Scalar>> (state.h.data()) = z.template segment<hiddenSize> (1);
        Eigen::Map<HiddenVector<Scalar>> (state.c.data()) = c;
        state.previousResidual = previousResidual;
        return result;
    }

    template <typename Scalar>
    ChunkGradient<Scalar>::ChunkGradient (int maxLength)
        : capacity (std::max (1, maxLength))
        , inputs (static_cast<size_t> (gateColumns) * (static_cast<size_t> (capacity) + 1))
        , activations (static_cast<size_t> (gateRows) * static_cast<size_t> (capacity))
        , cells (static_cast<size_t> (hiddenSize) * (static_cast<size_t> (capacity) + 1))
        , cellTanh (static_cast<size_t> (hiddenSize) * static_cast<size_t> (capacity))
        , outputGradient (static_cast<size_t> (capacity))
    {
    }

    template <typename Scalar>
    double ChunkGradient<Scalar>::compute (const Scalar* parameters, const PreparedSequence<Scalar>& sequence, int start, int length,
        RecurrentState<Scalar>& state, Scalar* gradient)
    {
        const Scalar preEmphasis = sequence.preEmphasis;
        if (length > capacity || length < 1 || start < 0 || start + length > sequence.length())
            throw std::invalid_argument ("chunk outside the sequence or longer than the workspace");

        const Eigen::Map<const GateMatrix<Scalar>> weights (parameters);
        const Eigen::Map<const DenseVector<Scalar>> dense (parameters + denseOffset);

        Eigen::Map<DynamicMatrix<Scalar>> z (inputs.data(), gateColumns, length + 1);
        Eigen::Map<DynamicMatrix<Scalar>> gates (activations.data(), gateRows, length);
        Eigen::Map<DynamicMatrix<Scalar>> c (cells.data(), hiddenSize, length + 1);
        Eigen::Map<DynamicMatrix<Scalar>> tanhC (cellTanh.data(), hiddenSize, length);
        Eigen::Map<DynamicVector<Scalar>> dy (outputGradient.data(), length);

        z.col (0).template segment<hiddenSize> (1) = Eigen::Map<const HiddenVector<Scalar>> (state.h.data());
        c.col (0) = Eigen::Map<const HiddenVector<Scalar>> (state.c.data());

        // Forward, keeping what the backward pass needs. dy holds the outputs for now.
        for (int j = 0; j < length; ++j)
        {
            const Scalar x = sequence.input[static_cast<size_t> (start + j)];
            z (0, j) = x;
            z (gateColumns - 1, j) = 1;

            auto g = gates.col (j);
            gateStep (weights, z.col (j), g);

            c.col (j + 1) = g.template segment<hiddenSize> (forgetGate).cwiseProduct (c.col (j))
                            + g.template segment<hiddenSize> (inputGate).cwiseProduct (g.template segment<hiddenSize> (candidate));
            tanhC.col (j) = c.col (j + 1).array().tanh().matrix();
            z.col (j + 1).template segment<hiddenSize> (1) = g.template segment<hiddenSize> (outputGate).cwiseProduct (tanhC.col (j));

            dy (j) = dense.template head<hiddenSize>().dot (z.col (j + 1).template segment<hiddenSize> (1)) + dense (hiddenSize) + x;
        }

        // Loss and its gradient with respect to each output.
        double loss = 0.0, residualSum = 0.0;
        int lossSamples = 0;
        Scalar previousResidual = state.previousResidual;
        Scalar nextEmphasisGradient = 0; // d loss / d e of the following sample, within this chunk

        for (int j = 0; j < length; ++j)
        {
            const int n = start + j;
            const Scalar residual = dy (j) - sequence.target[static_cast<size_t> (n)];
            const Scalar emphasised = residual - preEmphasis * previousResidual;
            const Scalar weight = sequence.errorWeight[static_cast<size_t> (n)];
            loss += static_cast<double> (weight * emphasised * emphasised);
            previousResidual = residual;
            if (n >= sequence.lossStart)
            {
                residualSum += residual;
                ++lossSamples;
            }
            dy (j) = residual; // residuals for now
        }

        const Scalar dcGradient = lossSamples > 0 ? static_cast<Scalar> (2.0 * sequence.dcScale * residualSum / lossSamples) : Scalar (0);
        if (lossSamples > 0)
            loss += sequence.dcScale * residualSum * residualSum / lossSamples;

        for (int j = length - 1; j >= 0; --j)
        {
            const int n = start + j;
            const Scalar earlierResidual = j > 0 ? dy (j - 1) : state.previousResidual;
            const Scalar emphasised = dy (j) - preEmphasis * earlierResidual;
            const Scalar emphasisGradient = 2 * sequence.errorWeight[static_cast<size_t> (n)] * emphasised;
            dy (j) = emphasisGradient - preEmphasis * nextEmphasisGradient + (n >= sequence.lossStart ? dcGradient : Scalar (0));
            nextEmphasisGradient = emphasisGradient;
        }

        // Backward through time; the truncation starts with no gradient from beyond the chunk.
        HiddenVector<Scalar> dhNext = HiddenVector<Scalar>::Zero();
        HiddenVector<Scalar> dcNext = HiddenVector<Scalar>::Zero();
        const auto denseWeights = dense.template head<hiddenSize>();

        for (int j = length - 1; j >= 0; --j)
        {
            auto g = gates.col (j);
            const HiddenVector<Scalar> dh = denseWeights * dy (j) + dhNext;
            const auto i = g.template segment<hiddenSize> (inputGate).array();
            const auto f = g.template segment<hiddenSize> (forgetGate).array();
            const auto o = g.template segment<hiddenSize> (outputGate).array();
            const auto cand = g.template segment<hiddenSize> (candidate).array();
            const auto tc = tanhC.col (j).array();

            const HiddenVector<Scalar> dc = (dh.array() * o * (1 - tc * tc)).matrix() + dcNext;
            const HiddenVector<Scalar> daInput = (dc.array() * cand * i * (1 - i)).matrix();
            const HiddenVector<Scalar> daForget = (dc.array() * c.col (j).array() * f * (1 - f)).matrix();
            const HiddenVector<Scalar> daOutput = (dh.array() * tc * o * (1 - o)).matrix();
            const HiddenVector<Scalar> daCandidate = (dc.array() * i * (1 - cand * cand)).matrix();
            dcNext = dc.cwiseProduct (g.template segment<hiddenSize> (forgetGate));

            g.template segment<hiddenSize> (inputGate) = daInput;
            g.template segment<hiddenSize> (forgetGate) = daForget;
            g.template segment<hiddenSize> (outputGate) = daOutput;
            g.template segment<hiddenSize> (candidate) = daCandidate;

            if (j > 0)
                dhNext.noalias() = weights.template middleCols<hiddenSize> (1).transpose() * g;
        }

        // All weight gradients of the chunk in two products.
        Eigen::Map<GateMatrix<Scalar>> gateGradient (gradient);
        gateGradient.noalias() = gates * z.leftCols (length).transpose();
        Eigen::Map<DenseVector<Scalar>> denseGradient (gradient + denseOffset);
        denseGradient.template head<hiddenSize>().noalias() = z.block (1, 1, hiddenSize, length) * dy;
        denseGradient (hiddenSize) = dy.sum();

        Eigen::Map<HiddenVector<Scalar>> (state.h.data()) = z.col (length).template segment<hiddenSize> (1);
        Eigen::Map<HiddenVector<Scalar>> (state.c.data()) = c.col (length);
        state.previousResidual = previousResidual;
        return loss;
    }

    template struct PreparedSequence<float>;
    template struct PreparedSequence<double>;
    template class ChunkGradient<float>;
    template class ChunkGradient<double>;
    template PreparedSequence<float> prepareSequence<float> (const Sequence&, const LossSettings&);
    template PreparedSequence<double> prepareSequence<double> (const Sequence&, const LossSettings&);
    template ChunkEvaluation evaluateChunk<float> (const float*, const PreparedSequence<float>&, int, int, RecurrentState<float>&, float*);
    template ChunkEvaluation evaluateChunk<double> (const double*, const PreparedSequence<double>&, int, int, RecurrentState<double>&, double*);
} // namespace core

namespace
{
    using Clock = std::chrono::steady_clock;
    using core::ChunkGradient;
    using core::PreparedSequence;
    using core::RecurrentState;

    int resolveThreads (int requested)
    {
        if (requested > 0)
            return requested;
        const auto cores = std::thread::hardware_concurrency();
        return cores > 0 ? static_cast<int> (cores) : 1;
    }

    // Runs body (0 .. count-1) on up to threads threads. Each index writes only its own slots, so
    // the results do not depend on which thread ran which index.
    template <typename Body>
    void parallelFor (int count, int threads, Body&& body)
    {
#ifdef _OPENMP
        const int used = std::min (threads, count);
        if (used > 1)
        {
    #pragma omp parallel for num_threads (used) schedule (static)
            for (int i = 0; i < count; ++i)
                body (i);
            return;
        }
#endif
        for (int i = 0; i < count; ++i)
            body (i);
    }

    std::vector<PreparedSequence<float>> prepareSet (const Dataset& set, const TrainerConfig& config)
    {
        const auto settings = core::LossSettings::from (config, set.sampleRate);
        std::vector<PreparedSequence<float>> prepared;
        prepared.reserve (set.sequences.size());
        for (const auto& sequence : set.sequences)
            prepared.push_back (core::prepareSequence<float> (sequence, settings));
        return prepared;
    }

    Evaluation evaluateSet (const std::vector<float>& parameters, const std::vector<PreparedSequence<float>>& set, int threads)
    {
        std::vector<core::ChunkEvaluation> results (set.size());
        parallelFor (static_cast<int> (set.size()), threads, [&] (int k) {
            RecurrentState<float> state;
            const auto& sequence = set[static_cast<size_t> (k)];
            results[static_cast<size_t> (k)] = core::evaluateChunk (parameters.data(), sequence, 0, sequence.length(), state);
        });

        Evaluation evaluation;
        double errorEnergy = 0.0, targetEnergy = 0.0;
        for (const auto& r : results)
        {
            evaluation.loss += r.loss;
            errorEnergy += r.errorEnergy;
            targetEnergy += r.targetEnergy;
        }
        if (! results.empty())
            evaluation.loss /= static_cast<double> (results.size());
        evaluation.esr = targetEnergy > 0.0 ? errorEnergy / targetEnergy : 0.0;
        return evaluation;
    }

    // Adam with bias correction.
    class Adam
    {
    public:
        explicit Adam (size_t size) : m (size, 0.0f), v (size, 0.0f) {}

        void update (std::vector<float>& parameters, const std::vector<float>& gradient, float gradientScale, float learningRate)
        {
            ++steps;
            const double correction1 = 1.0 - std::pow (beta1, steps);
            const double correction2 = 1.0 - std::pow (beta2, steps);
            const auto stepSize = static_cast<float> (learningRate * std::sqrt (correction2) / correction1);

            for (size_t i = 0; i < parameters.size(); ++i)
            {
                const float g = gradient[i] * gradientScale;
                m[i] = beta1 * m[i] + (1.0f - beta1) * g;
                v[i] = beta2 * v[i] + (1.0f - beta2) * g * g;
                parameters[i] -= stepSize * m[i] / (std::sqrt (v[i]) + epsilon);
            }
        }

    private:
        static constexpr float beta1 = 0.9f, beta2 = 0.999f, epsilon = 1.0e-8f;
        std::vector<float> m, v;
        int steps = 0;
    };

    void checkConfig (const Dataset& training, const TrainerConfig& config)
    {
        if (training.sequences.empty())
            throw std::invalid_argument ("the training set is empty");
        if (config.batchSize < 1)
            throw std::invalid_argument ("the batch size must be at least 1");
        int epochs = 0;
        for (const auto& stage : config.stages)
        {
            if (stage.chunkLength < 1 || stage.epochs < 0)
                throw std::invalid_argument ("every training stage needs a chunk length of at least 1 and no negative epochs");
            epochs += stage.epochs;
        }
        if (epochs < 1)
            throw std::invalid_argument ("the training stages hold no epochs");
        if (! (config.learningRateStart > 0.0f) || ! (config.learningRateEnd > 0.0f))
            throw std::invalid_argument ("learning rates must be positive");
    }
} // namespace

TrainingResult train (const Dataset& training, const Dataset& validation, const TrainerConfig& config)
{
    checkConfig (training, config);

    const int threads = resolveThreads (config.threads);
    const auto trainSet = prepareSet (training, config);
    const auto validationSet = prepareSet (validation, config);
    const int sequenceCount = static_cast<int> (trainSet.size());

    int totalEpochs = 0, longestChunk = 1, longestSequence = 1;
    for (const auto& stage : config.stages)
    {
        totalEpochs += stage.epochs;
        longestChunk = std::max (longestChunk, stage.chunkLength);
    }
    for (const auto& sequence : trainSet)
        longestSequence = std::max (longestSequence, sequence.length());

    auto parameters = config.initialWeights ? core::parametersFromWeights (*config.initialWeights) : core::initialParameters (config.seed);
    auto bestParameters = parameters;

    const int batchSize = std::min (config.batchSize, sequenceCount);
    std::vector<ChunkGradient<float>> workspaces;
    workspaces.reserve (static_cast<size_t> (batchSize));
    for (int k = 0; k < batchSize; ++k)
        workspaces.emplace_back (std::min (longestChunk, longestSequence));

    std::vector<std::vector<float>> columnGradients (static_cast<size_t> (batchSize), std::vector<float> (core::parameterCount));
    std::vector<double> columnLoss (static_cast<size_t> (batchSize));
    std::vector<char> columnActive (static_cast<size_t> (batchSize));
    std::vector<RecurrentState<float>> states (static_cast<size_t> (batchSize));
    std::vector<float> gradient (core::parameterCount);

    Adam adam (core::parameterCount);
    double runningNorm = 0.0;
    long long normCount = 0;

    core::Random shuffleRandom (config.seed ^ 0x7461766f5f626174ULL);
    std::vector<int> order (static_cast<size_t> (sequenceCount));
    for (int k = 0; k < sequenceCount; ++k)
        order[static_cast<size_t> (k)] = k;

    TrainingResult result;
    result.bestValidationLoss = std::numeric_limits<double>::infinity();

    const auto startTime = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double> (Clock::now() - startTime).count(); };
    const bool timed = config.maxSeconds > 0.0;

    // Schedule position 0 .. 1: epochs done, or the share of the time budget used if larger.
    const auto progressAt = [&] (double epochs) {
        double progress = epochs / totalEpochs;
        if (timed)
            progress = std::max (progress, elapsed() / config.maxSeconds);
        return std::min (progress, 1.0);
    };

    const auto stageAt = [&] (double progress) {
        double end = 0.0;
        for (const auto& stage : config.stages)
        {
            end += static_cast<double> (stage.epochs) / totalEpochs;
            if (stage.epochs > 0 && progress < end)
                return stage;
        }
        return config.stages.back().epochs > 0 ? config.stages.back() : TrainingStage { 1, longestChunk };
    };

    const double learningRateRatio = static_cast<double> (config.learningRateEnd) / config.learningRateStart;
    const int batchesPerEpoch = (sequenceCount + batchSize - 1) / batchSize;
    double lastEpochSeconds = 0.0;

    for (int epoch = 0; epoch < totalEpochs; ++epoch)
    {
        const double epochStart = elapsed();
        if (timed && epoch > 0 && epochStart + lastEpochSeconds > config.maxSeconds)
            break;

        const auto stage = stageAt (progressAt (epoch));
        const int chunkLength = stage.chunkLength;

        for (int k = sequenceCount - 1; k > 0; --k)
            std::swap (order[static_cast<size_t> (k)], order[shuffleRandom.below (static_cast<size_t> (k) + 1)]);

        double epochLoss = 0.0;
        int skipped = 0;
        float learningRate = config.learningRateStart;

        for (int batch = 0; batch < batchesPerEpoch; ++batch)
        {
            learningRate = static_cast<float> (config.learningRateStart * std::pow (learningRateRatio, progressAt (epoch + static_cast<double> (batch) / batchesPerEpoch)));

            const int first = batch * batchSize;
            const int count = std::min (batchSize, sequenceCount - first);
            int longest = 0;
            for (int k = 0; k < count; ++k)
            {
                states[static_cast<size_t> (k)] = {};
                longest = std::max (longest, trainSet[static_cast<size_t> (order[static_cast<size_t> (first + k)])].length());
            }

            for (int start = 0; start < longest; start += chunkLength)
            {
                parallelFor (count, threads, [&] (int k) {
                    const auto column = static_cast<size_t> (k);
                    const auto& sequence = trainSet[static_cast<size_t> (order[static_cast<size_t> (first + k)])];
                    columnActive[column] = start < sequence.length();
                    if (! columnActive[column])
                        return;
                    const int length = std::min (chunkLength, sequence.length() - start);
                    columnLoss[column] = workspaces[column].compute (parameters.data(), sequence, start, length, states[column], columnGradients[column].data());
                });

                std::fill (gradient.begin(), gradient.end(), 0.0f);
                for (int k = 0; k < count; ++k)
                {
                    if (! columnActive[static_cast<size_t> (k)])
                        continue;
                    epochLoss += columnLoss[static_cast<size_t> (k)];
                    const auto& g = columnGradients[static_cast<size_t> (k)];
                    for (int i = 0; i < core::parameterCount; ++i)
                        gradient[static_cast<size_t> (i)] += g[static_cast<size_t> (i)];
                }

                double squares = 0.0;
                for (const float g : gradient)
                    squares += static_cast<double> (g) * g;
                const double norm = std::sqrt (squares) / count;

                if (! std::isfinite (norm))
                {
                    ++skipped;
                    continue;
                }

                // Clip against the running mean of the norm; the mean follows the clipped
                // norms so that one burst cannot raise the threshold for the next.
                double scale = 1.0 / count;
                double keptNorm = norm;
                if (normCount > 0 && config.clipFactor > 0.0f && norm > config.clipFactor * runningNorm)
                {
                    keptNorm = config.clipFactor * runningNorm;
                    scale *= keptNorm / norm;
                }
                ++normCount;
                runningNorm += std::max (0.01, 1.0 / static_cast<double> (normCount)) * (keptNorm - runningNorm);

                adam.update (parameters, gradient, static_cast<float> (scale), learningRate);
            }
        }

        EpochReport report;
        report.epoch = epoch;
        report.chunkLength = chunkLength;
        report.learningRate = learningRate;
        report.trainLoss = epochLoss / sequenceCount;
        report.skippedUpdates = skipped;

        if (validationSet.empty())
        {
            report.validationLoss = report.trainLoss;
            report.validationEsr = std::numeric_limits<double>::quiet_NaN();
        }
        else
        {
            const auto evaluation = evaluateSet (parameters, validationSet, threads);
            report.validationLoss = evaluation.loss;
            report.validationEsr = evaluation.esr;
        }

        if (std::isfinite (report.validationLoss) && report.validationLoss < result.bestValidationLoss)
        {
            result.bestValidationLoss = report.validationLoss;
            result.bestEpoch = epoch;
            bestParameters = parameters;
            report.best = true;
        }

        report.seconds = elapsed();
        lastEpochSeconds = report.seconds - epochStart;
        result.epochsRun = epoch + 1;
        result.trainLoss.push_back (report.trainLoss);
        result.validationLoss.push_back (report.validationLoss);
        result.epochs.push_back (report);

        if (config.onEpoch)
            config.onEpoch (epoch, report.trainLoss, report.validationLoss, report.seconds);
        if (config.onEpochReport)
            config.onEpochReport (report);
    }

    result.weights = core::weightsFromParameters (bestParameters);
    return result;
}

std::vector<float> run (const ModelWeights& weights, const std::vector<float>& input)
{
    const auto parameters = core::parametersFromWeights (weights);

    PreparedSequence<float> sequence;
    sequence.input = input;
    sequence.target.assign (input.size(), 0.0f);
    sequence.errorWeight.assign (input.size(), 0.0f);

    std::vector<float> output (input.size());
    RecurrentState<float> state;
    core::evaluateChunk (parameters.data(), sequence, 0, sequence.length(), state, output.data());
    return output;
}

Evaluation evaluate (const ModelWeights& weights, const Dataset& set, const TrainerConfig& config)
{
    return evaluateSet (core::parametersFromWeights (weights), prepareSet (set, config), resolveThreads (config.threads));
}

} // namespace tavo::training
