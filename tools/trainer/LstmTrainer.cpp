/*
 * Trains a one-input LSTM with a dense output layer by truncated backpropagation through time, and
 * runs or scores a finished network. prepareSequence turns a training sequence into weighted
 * targets and scales for the loss; evaluateChunk runs the network forward and measures that loss,
 * while ChunkGradient also runs backward to get its gradient. RecurrentState carries the hidden
 * state, the cell and the last residual from chunk to chunk, so the chunks of a sequence must be
 * run in order. trainPrepared ties these together: it shuffles and batches sequences, sums
 * gradients, clips, steps Adam, validates, and keeps the best parameters. Work is shared between
 * threads in fixed units whose results are added in index order.
 */
#include "LstmTrainerCore.h"

#include <Eigen/Core>
#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstring>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tavo::training
{
namespace core
{
    namespace
    {
        template <typename Scalar>
        using GateMatrix = Eigen::Matrix<Scalar, gateRows, gateColumns>;
        template <typename Scalar>
        using HiddenVector = Eigen::Matrix<Scalar, hiddenSize, 1>;
        template <typename Scalar>
        using DynamicMatrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
        template <typename Scalar>
        using DynamicVector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;

        constexpr int logisticRows = 3 * hiddenSize;
        // Row offsets of the four blocks in a gate vector. The three logistic gates must come
        // first and without gaps, because activate() runs the logistic over the first logisticRows
        // rows and tanh over the block after them.
        constexpr int inputGate = 0, forgetGate = hiddenSize, outputGate = 2 * hiddenSize, candidate = 3 * hiddenSize;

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

            // Keeps the top 53 of the 64 bits, as many as a double's significand holds, and scales
            // by 2^-53, so the conversion is exact and 1 is never reached.
            double uniform() noexcept { return static_cast<double> (next() >> 11) * 0x1.0p-53; } // [0, 1)
            double uniform (double low, double high) noexcept { return low + (high - low) * uniform(); }
            // Scales a uniform value and cuts off the fraction, which gives 0 to n - 1 for n of at
            // least 1: with n = 5, a draw of 0.99 becomes 4.95 and then 4.
            std::size_t below (std::size_t n) noexcept { return static_cast<std::size_t> (uniform() * static_cast<double> (n)); }

        private:
            std::uint64_t state;
        };
    } // namespace

    // Packs the model file's arrays into the one vector the trainer optimises. The gate weights
    // lie column by column: the input column, the hidden columns, then the bias column, each
    // gateRows long. The dense weights and the dense bias follow from denseOffset on.
    // weightsFromParameters() reads the same layout, so a change here needs the same change there.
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
            // The row order of the file and that of the parameters are tied together by this
            // mapping alone; both conversion functions must use it, or gates would change places
            // on a round trip.
            const int fileRow = fileRowForParameterRow (row);
            parameters[static_cast<size_t> (row)] = weights.weightIh[static_cast<size_t> (fileRow)];
            // The file holds the hidden weights row by row, the parameters hold them column by
            // column, so this loop also transposes. Hidden unit k goes to column 1 + k because
            // column 0 belongs to the input sample.
            for (int k = 0; k < hiddenSize; ++k)
                parameters[static_cast<size_t> ((1 + k) * gateRows + row)] = weights.weightHh[static_cast<size_t> (fileRow * hiddenSize + k)];
            // The two bias arrays of the file act on the same sum, so they fold into one value:
            // 0.3 and 0.2 become 0.5. weightsFromParameters() then writes 0.5 and 0, which
            // describes the same network although the arrays differ.
            parameters[static_cast<size_t> ((gateColumns - 1) * gateRows + row)] = weights.biasIh[static_cast<size_t> (fileRow)] + weights.biasHh[static_cast<size_t> (fileRow)];
        }
        for (int k = 0; k < hiddenSize; ++k)
            parameters[static_cast<size_t> (denseOffset + k)] = weights.linWeight[static_cast<size_t> (k)];
        parameters[static_cast<size_t> (denseOffset + hiddenSize)] = weights.linBias;
        return parameters;
    }

    // Unpacks a parameter vector into the file's arrays, the inverse of parametersFromWeights()
    // except for how the bias is split. The arrays are written by index without a resize here, so
    // a newly made ModelWeights has to come with them at full size.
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

    // Draws the starting point for training from the seed alone. Every parameter, dense layer
    // included, is first drawn uniformly, and the input and forget biases are then replaced. The
    // order of the draws is part of the result: an extra draw in between changes the start for
    // every seed.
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
            // Draws T evenly on a logarithmic scale from 1 up to 50000, so that each decade gets
            // about the same share of units. A draw of 0.5 gives the square root of 50000, about
            // 224 samples.
            const double samples = std::exp (random.uniform() * std::log (50000.0));
            const double forgetBias = std::log1p (samples);
            // The logistic of log(1 + T) is (1 + T) / (2 + T). For T = 999 the forget gate is 1000
            // / 1001, so the cell loses about a thousandth of its value per sample. The negated
            // bias puts the input gate at 1 / 1001, and the two add up to 1. This holds while the
            // weighted input and hidden terms are near zero.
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
        // A window of zero or negative length turns level weighting off altogether, so
        // prepareSequence() then uses a weight of 1 for every sample.
        settings.levelWeighting = config.levelWeighting && config.levelWindowSeconds > 0.0f;
        settings.levelWindowSeconds = config.levelWindowSeconds;
        settings.levelFloorDb = config.levelFloorDb;
        settings.envelopeWeight = config.envelopeWeight;
        settings.envelopeWindowSeconds = config.envelopeWindowSeconds;
        settings.envelopeFloorDb = config.envelopeFloorDb;
        settings.spectralWeight = config.spectralWeight;
        settings.spectralFrame = config.spectralFrame;
        settings.spectralFloorDb = config.spectralFloorDb;
        return settings;
    }

    // Works out once what the loss needs from the target, so that later passes only multiply. Each
    // scale is a share of the whole sequence's loss region, not of a chunk, so the chunk losses of
    // a sequence add up to a figure for the whole of it.
    template <typename Scalar>
    PreparedSequence<Scalar> prepareSequence (const Sequence& sequence, const LossSettings& settings)
    {
        if (sequence.input.size() != sequence.target.size())
            throw std::invalid_argument ("a training sequence has input and target of different lengths");
        // Positions are kept in int from here on. Half of its range leaves room for sums such as a
        // position plus a chunk length.
        if (sequence.input.size() > static_cast<size_t> (std::numeric_limits<int>::max() / 2))
            throw std::invalid_argument ("a training sequence is too long");

        PreparedSequence<Scalar> prepared;
        const int n = static_cast<int> (sequence.input.size());
        prepared.input.assign (sequence.input.begin(), sequence.input.end());
        prepared.target.assign (sequence.target.begin(), sequence.target.end());
        // The weights start at zero and are filled from lossStart on. Warm-up samples therefore go
        // through the error sum with no effect, and the loops over samples need no separate case
        // for them.
        prepared.errorWeight.assign (static_cast<size_t> (n), Scalar (0));
        // The clamp handles a warm-up longer than the sequence: 5000 samples of warm-up on a
        // sequence of 3000 give lossStart 3000 and no loss samples.
        prepared.lossStart = std::clamp (sequence.warmUp, 0, n);
        prepared.lossSamples = n - prepared.lossStart;
        prepared.preEmphasis = static_cast<Scalar> (settings.preEmphasis);

        // Must come before the scales below, which divide by lossSamples. A sequence that is all
        // warm-up leaves with zero error weights and the remaining scales untouched.
        if (prepared.lossSamples == 0)
            return prepared;

        const auto& target = sequence.target;

        // Local target power over a centred window, from a running sum in double.
        std::vector<double> levelWeight (static_cast<size_t> (n), 1.0);
        if (settings.levelWeighting)
        {
            // sum[i] is the energy of the samples before i, so the energy of any window is one
            // subtraction, whatever its length. Targets 1, 2, 3 give sums 0, 1, 5, 14; the mean
            // power of the last two samples is (14 - 1) / 2 = 6.5.
            std::vector<double> sum (static_cast<size_t> (n) + 1, 0.0);
            for (int i = 0; i < n; ++i)
                sum[static_cast<size_t> (i) + 1] = sum[static_cast<size_t> (i)] + static_cast<double> (target[static_cast<size_t> (i)]) * target[static_cast<size_t> (i)];

            const int half = std::max (0, static_cast<int> (std::lround (settings.levelWindowSeconds * settings.sampleRate)) / 2);
            // The floor is a power, hence the division by 10 and not 20: -60 dB gives 1e-6. It
            // caps the weight of quiet passages, here at one million.
            const double floorPower = std::pow (10.0, settings.levelFloorDb / 10.0);
            for (int i = 0; i < n; ++i)
            {
                // The window is cut at both ends of the sequence and the mean is taken over what
                // remains. With half = 2, sample 0 averages samples 0 to 2 and sample 2 averages
                // samples 0 to 4.
                const int lo = std::max (0, i - half);
                const int hi = std::min (n, i + half + 1);
                const double power = (sum[static_cast<size_t> (hi)] - sum[static_cast<size_t> (lo)]) / (hi - lo);
                levelWeight[static_cast<size_t> (i)] = 1.0 / (power + floorPower);
            }
        }

        // The normaliser is the weighted energy of the pre-emphasised target over the loss region.
        // A network that put out silence would have the negated target as its residual and so an
        // error term of just about 1, whatever the level of the programme.
        double normaliser = 0.0, targetPower = 0.0;
        for (int i = prepared.lossStart; i < n; ++i)
        {
            // Reads the last warm-up target when the loss region starts after sample 0, as the
            // residual filter does when it crosses lossStart. Sample 0 has no predecessor and
            // takes 0.
            const double previous = i > 0 ? target[static_cast<size_t> (i) - 1] : 0.0;
            const double emphasised = target[static_cast<size_t> (i)] - settings.preEmphasis * previous;
            normaliser += levelWeight[static_cast<size_t> (i)] * emphasised * emphasised;
            targetPower += static_cast<double> (target[static_cast<size_t> (i)]) * target[static_cast<size_t> (i)];
        }

        // Keeps silent sequences finite; negligible for any sequence with programme in it.
        normaliser += prepared.lossSamples * (settings.levelWeighting ? 1.0e-6 : 1.0e-12);
        // Becomes the mean power of the target here. The small constant keeps the division in
        // dcScale finite when the target is silent.
        targetPower = targetPower / prepared.lossSamples + 1.0e-10;

        for (int i = prepared.lossStart; i < n; ++i)
            prepared.errorWeight[static_cast<size_t> (i)] = static_cast<Scalar> (levelWeight[static_cast<size_t> (i)] / normaliser);
        // The loss multiplies this by the squared residual sum over its sample count. Over a whole
        // sequence in one piece, that comes to dcWeight times the squared mean residual divided by
        // the target power.
        prepared.dcScale = settings.dcWeight / (prepared.lossSamples * targetPower);

        if (settings.envelopeWeight > 0.0f && settings.envelopeWindowSeconds > 0.0f)
        {
            prepared.envelopeWindow = std::max (1, static_cast<int> (std::lround (settings.envelopeWindowSeconds * settings.sampleRate)));
            // Rounds up, so a partial last window counts: 1000 loss samples with windows of 300
            // give 4. Dividing the weight by this count makes the term a mean over windows.
            const int windows = std::max (1, (prepared.lossSamples + prepared.envelopeWindow - 1) / prepared.envelopeWindow);
            prepared.envelopeScale = settings.envelopeWeight / windows;
            prepared.envelopeFloor = std::pow (10.0, settings.envelopeFloorDb / 10.0);
        }

        if (settings.spectralWeight > 0.0f && settings.spectralFrame >= 4)
        {
            // Rounds an odd frame length down to an even one, 1025 to 1024, because the frames
            // advance by exactly half a frame.
            prepared.spectralFrame = settings.spectralFrame / 2 * 2;
            const int frames = std::max (1, prepared.lossSamples / (prepared.spectralFrame / 2));
            // The divisor is frames times bins between DC and Nyquist. For 10240 loss samples and
            // a frame of 1024 that is 20 x 511. The lower limit of 4 on the frame length matters
            // here: a frame of 2 would have no such bin and divide by zero.
            prepared.spectralScale = settings.spectralWeight / (static_cast<double> (frames) * (prepared.spectralFrame / 2 - 1));
            prepared.spectralFloor = std::pow (10.0, settings.spectralFloorDb / 10.0);
        }
        return prepared;
    }

    namespace
    {
        // Short vectors of Scalar through the compiler's vector extensions, so one source serves
        // float and double and whatever instruction set the trainer is built for.
        template <typename Scalar, int Lanes>
        struct VectorOf
        {
            typedef Scalar type __attribute__ ((vector_size (sizeof (Scalar) * Lanes)));
        };

        // memcpy lets p have any alignment and avoids reading a Scalar array through a pointer of
        // another type. Compilers turn it into a plain vector load.
        template <typename Vector, typename Scalar>
        inline Vector load (const Scalar* p) noexcept
        {
            Vector v;
            std::memcpy (&v, p, sizeof v);
            return v;
        }

        template <typename Vector, typename Scalar>
        inline void store (Scalar* p, Vector v) noexcept
        {
            std::memcpy (p, &v, sizeof v);
        }

        // A wide vector is 64 bytes: 16 floats or 8 doubles. On a machine with shorter registers
        // the compiler splits it into several.
        template <typename Scalar>
        constexpr int wideLanes = 64 / static_cast<int> (sizeof (Scalar));
        template <typename Scalar>
        using Wide = typename VectorOf<Scalar, wideLanes<Scalar>>::type;
        template <typename Scalar>
        using Eight = typename VectorOf<Scalar, 8>::type; // hiddenSize is five of these

        // Counted in storage columns, one for each step of each batch column, so computeColumns()
        // divides it by G to get steps.
        constexpr int gradientBlockColumns = 256; // per weight-gradient product: 160 KB of gate gradients, well inside L2
        // 48 is a multiple of both 16 and 8, so a column of 40 hidden weights loads as whole wide
        // vectors: 3 for float, 6 for double. The last 8 places of each column are padding.
        constexpr int paddedHidden = 48; // the transposed hidden weights, padded to whole wide vectors

        // Wide vectors that may hold running sums at once without spilling: with AVX-512 a wide
        // vector is one of 32 registers, otherwise two or four of 16.
#if defined(__AVX512F__)
        constexpr int accumulatorBudget = 20;
#elif defined(__AVX__)
        constexpr int accumulatorBudget = 5;
#else
        constexpr int accumulatorBudget = 2;
#endif

        // The largest divisor of vectors that keeps columns x it within the budget: enough
        // independent sums to hide the latency of a multiply-add, few enough to stay in registers.
        constexpr int blockVectors (int vectors, int columns) noexcept
        {
            // Only divisors of vectors are taken, so the blocks cover the rows without a
            // remainder. For float, 160 rows are 10 vectors: a budget of 20 gives 10 for one
            // column and 5 for four; a budget of 5 gives 5 for one column and 2 for two. If
            // nothing fits, the answer stays 1.
            int best = 1;
            for (int v = 1; v <= vectors; ++v)
                if (vectors % v == 0 && columns * v <= accumulatorBudget)
                    best = v;
            return best;
        }

        // a (160 x G) = W (160 x 42) z (42 x G), every column of W read once for all G columns.
        // Each sum starts from zero and adds the 42 terms in column order.
        template <typename Scalar, int G>
        inline void gateProduct (const Scalar* __restrict weights, const Scalar* __restrict z, Scalar* __restrict a) noexcept
        {
            using V = Wide<Scalar>;
            constexpr int lanes = wideLanes<Scalar>;
            constexpr int vectors = gateRows / lanes;
            constexpr int block = blockVectors (vectors, G);
            static_assert (gateRows % lanes == 0);

            for (int r0 = 0; r0 < gateRows; r0 += block * lanes)
            {
                // One running sum per output column and vector of rows. They stay in registers for
                // the whole pass over the 42 weight columns and reach memory once, after it.
                V acc[G][block];
#pragma GCC unroll 4
                for (int g = 0; g < G; ++g)
#pragma GCC unroll 20
                    for (int b = 0; b < block; ++b)
                        acc[g][b] = V {};

                for (int k = 0; k < gateColumns; ++k)
                {
                    V zk[G];
#pragma GCC unroll 4
                    for (int g = 0; g < G; ++g)
                        zk[g] = z[g * gateColumns + k] - V {}; // a broadcast: s - 0 is exactly s
#pragma GCC unroll 20
                    for (int b = 0; b < block; ++b)
                    {
                        // Loaded once and used for all G columns. This saving in memory reads is
                        // what running several sequences side by side brings.
                        const V w = load<V> (weights + k * gateRows + r0 + b * lanes);
#pragma GCC unroll 4
                        for (int g = 0; g < G; ++g)
                            acc[g][b] += w * zk[g];
                    }
                }
#pragma GCC unroll 4
                for (int g = 0; g < G; ++g)
#pragma GCC unroll 20
                    for (int b = 0; b < block; ++b)
                        store (a + g * gateRows + r0 + b * lanes, acc[g][b]);
            }
        }

        // dh (40 x G) = Wh^T (40 x 160) da (160 x G), from the transposed copy of Wh whose
        // columns are padded to 48 rows. The 160 terms of each sum go into P partial sums (rows
        // r with r % P = p, in row order), added 0 + 1 + ... at the end: P is fixed by G alone, so
        // the order of every addition is too.
        template <typename Scalar, int G>
        inline void hiddenProduct (const Scalar* __restrict weightsTransposed, const Scalar* __restrict da, Scalar* __restrict dh) noexcept
        {
            using V = Wide<Scalar>;
            constexpr int lanes = wideLanes<Scalar>;
            constexpr int vectors = paddedHidden / lanes;
            static_assert (paddedHidden % lanes == 0);
            // The budget is shared by G columns of the padded height. For float with a budget of
            // 20, one column needs 3 vectors, so 6 sets fit and 4 are used; two columns leave room
            // for 2 sets, four columns for 1.
            constexpr int fit = accumulatorBudget / (G * vectors);
            constexpr int partials = fit >= 4 ? 4 : fit >= 2 ? 2 : 1;
            static_assert (gateRows % partials == 0);

            V acc[partials][G][vectors];
#pragma GCC unroll 4
            for (int p = 0; p < partials; ++p)
#pragma GCC unroll 4
                for (int g = 0; g < G; ++g)
#pragma GCC unroll 6
                    for (int v = 0; v < vectors; ++v)
                        acc[p][g][v] = V {};

            for (int r0 = 0; r0 < gateRows; r0 += partials)
            {
#pragma GCC unroll 4
                for (int p = 0; p < partials; ++p)
                {
                    const int r = r0 + p;
                    V w[vectors];
#pragma GCC unroll 6
                    for (int v = 0; v < vectors; ++v)
                        w[v] = load<V> (weightsTransposed + r * paddedHidden + v * lanes);
#pragma GCC unroll 4
                    for (int g = 0; g < G; ++g)
                    {
                        // Subtracting a zero vector spreads one scalar over every lane, here the
                        // gate gradient of row r in column g.
                        const V d = da[g * gateRows + r] - V {};
#pragma GCC unroll 6
                        for (int v = 0; v < vectors; ++v)
                            acc[p][g][v] += w[v] * d;
                    }
                }
            }

            // The sums are 48 high but dh has columns of 40 packed one after another. Storing them
            // straight into dh would overwrite the start of the next column and, for the last one,
            // run past the end, so they go through this buffer and only 40 values are copied.
            Scalar result[paddedHidden];
            for (int g = 0; g < G; ++g)
            {
                for (int v = 0; v < vectors; ++v)
                {
                    V sum = acc[0][g][v];
                    for (int p = 1; p < partials; ++p)
                        sum += acc[p][g][v];
                    store (result + v * lanes, sum);
                }
                std::memcpy (dh + g * hiddenSize, result, sizeof (Scalar) * hiddenSize);
            }
        }

        template <typename V>
        inline auto horizontalSum (V v) noexcept
        {
            // Adds the lanes from first to last. Floating-point sums depend on order, so both
            // forward passes use this one function.
            auto sum = v[0];
            for (int lane = 1; lane < static_cast<int> (sizeof (V) / sizeof (v[0])); ++lane)
                sum += v[lane];
            return sum;
        }

        // Logistic for the three gates, tanh for the cell candidate, in place on 64-byte aligned
        // storage (so the vectorised loops split the same way on every call).
        template <typename Scalar>
        inline void activate (Scalar* gates) noexcept
        {
            Eigen::Map<Eigen::Matrix<Scalar, logisticRows, 1>, Eigen::Aligned64> sigmoidPart (gates);
            sigmoidPart = sigmoidPart.array().logistic().matrix();
            Eigen::Map<HiddenVector<Scalar>, Eigen::Aligned64> tanhPart (gates + candidate);
            tanhPart = tanhPart.array().tanh().matrix();
        }

        // One step of one column: activations into gates, new c in place, new h into z[1..40].
        // Returns the dense layer's output without its bias.
        template <typename Scalar>
        inline Scalar forwardStep (const Scalar* parameters, Scalar* z, Scalar* c, Scalar* gates) noexcept
        {
            using V = Eight<Scalar>;
            // Reads the previous hidden state from z, which the loop below overwrites with the new
            // one. The product has to be complete before that.
            gateProduct<Scalar, 1> (parameters, z, gates);
            activate (gates);

            const Scalar* dense = parameters + denseOffset;
            // Holds the tanh of the new cell, which the output gate then scales into h. It needs
            // its own storage because c itself must go on unsquashed to the next step.
            alignas (64) Scalar tc[hiddenSize];
            for (int k = 0; k < hiddenSize; k += 8)
                store (c + k, load<V> (gates + forgetGate + k) * load<V> (c + k) + load<V> (gates + inputGate + k) * load<V> (gates + candidate + k));
            Eigen::Map<HiddenVector<Scalar>, Eigen::Aligned64> cellTanh (tc);
            cellTanh = Eigen::Map<const HiddenVector<Scalar>, Eigen::Aligned64> (c).array().tanh().matrix();

            V yParts {};
            for (int k = 0; k < hiddenSize; k += 8)
            {
                const V hk = load<V> (gates + outputGate + k) * load<V> (tc + k);
                store (z + 1 + k, hk);
                yParts += load<V> (dense + k) * hk;
            }
            return horizontalSum (yParts);
        }
    } // namespace

    namespace
    {
        constexpr double decibelsPerNeper = 4.342944819032518; // 10 / ln 10: power ratio -> dB
        constexpr double twoPi = 6.283185307179586476925;

        // The envelope term of the samples [from, to) of a chunk, cut into windows aligned to the
        // sequence's sample index. output (y) is indexed from the chunk's start in steps of
        // stride. With a gradient pointer, also writes d loss / d y for those samples.
        template <typename Scalar>
        double envelopeTerm (const PreparedSequence<Scalar>& sequence, int start, int from, int to, const Scalar* output, int stride,
            Scalar* gradient)
        {
            // Windows follow the sequence index rather than the chunk, so a window cut by a chunk
            // border is scored as two shorter ones, each with its own difference.
            const int window = sequence.envelopeWindow;
            double loss = 0.0;
            // Skips the warm-up part of the chunk. If the whole chunk is warm-up, from ends up at
            // or past to and the loop does not run.
            from = std::max (from, sequence.lossStart - start);
            for (int a = from; a < to;)
            {
                const int n = start + a;
                // Ends at the next multiple of window or at the end of the range. With windows of
                // 100 and a chunk starting at 250, the first piece covers 50 samples, up to 300,
                // and the next a full 100.
                const int b = std::min (to, a + window - n % window);
                double outputPower = 0.0, targetPower = 0.0;
                for (int j = a; j < b; ++j)
                {
                    const double y = output[j * stride];
                    const double t = sequence.target[static_cast<size_t> (start + j)];
                    outputPower += y * y;
                    targetPower += t * t;
                }
                // The floor is given per sample, while the two powers are sums, so it grows with
                // the piece. Two near-silent signals then give a ratio close to 1 and a difference
                // close to 0 dB.
                const double floor = (b - a) * sequence.envelopeFloor;
                // A level difference in dB: an output at half the target's amplitude has a quarter
                // of its power and gives about -6 dB, if the floor is small beside both. Squared,
                // too loud and too quiet cost the same.
                const double difference = decibelsPerNeper * std::log ((outputPower + floor) / (targetPower + floor));
                loss += sequence.envelopeScale * difference * difference;
                if (gradient != nullptr)
                {
                    // The chain rule without the factor y, which the loop puts in: 2 x difference
                    // from the square, decibelsPerNeper / (power + floor) from the logarithm, and
                    // 2y from the power. The result is added, so the caller must clear the
                    // gradient buffer first.
                    const double perSample = sequence.envelopeScale * 2.0 * difference * decibelsPerNeper * 2.0 / (outputPower + floor);
                    for (int j = a; j < b; ++j)
                        gradient[j * stride] += static_cast<Scalar> (perSample * output[j * stride]);
                }
                a = b;
            }
            return loss;
        }

        // Scratch space for spectralTerm(). frame holds in turn the windowed output, the windowed
        // target and the transformed adjoint, so its contents last only until the next of these
        // steps.
        template <typename Scalar>
        struct SpectralWorkspace
        {
            Eigen::FFT<Scalar> fft;
            std::vector<std::complex<Scalar>> frame, output, target, adjoint;
            std::vector<Scalar> window;
        };

        // The spectral term of a chunk of length samples: Hann-windowed frames of spectralFrame
        // samples every half frame, aligned to the sequence's sample index, whole frames inside
        // the chunk and after the warm-up only. Per frame, the mean over the bins between DC and
        // Nyquist of the squared dB difference of output and target power, each with the floor
        // added. With a gradient pointer, adds d loss / d y to the length values at stride.
        template <typename Scalar>
        double spectralTerm (const PreparedSequence<Scalar>& sequence, int start, int length, const Scalar* output, int stride,
            Scalar* gradient, SpectralWorkspace<Scalar>& work)
        {
            const int size = sequence.spectralFrame, hop = size / 2, bins = size / 2 - 1;
            // Window and buffers are rebuilt when the frame size changes and kept otherwise, since
            // one workspace serves sequence after sequence on its thread.
            if (work.window.size() != static_cast<size_t> (size))
            {
                work.window.resize (static_cast<size_t> (size));
                double sum = 0.0;
                for (int n = 0; n < size; ++n)
                    sum += 0.5 - 0.5 * std::cos (twoPi * n / size);
                // A frame of 4 has the raw values 0, 0.5, 1, 0.5 with sum 2, which become 0, 0.25,
                // 0.5, 0.25. With a sum of 1, bin levels do not depend on the frame size, so the
                // dB floor keeps its meaning when the size changes.
                for (int n = 0; n < size; ++n) // normalised: a sine of amplitude A peaks at A / 2
                    work.window[static_cast<size_t> (n)] = static_cast<Scalar> ((0.5 - 0.5 * std::cos (twoPi * n / size)) / sum);
                work.frame.resize (static_cast<size_t> (size));
                work.output.resize (static_cast<size_t> (size));
                work.target.resize (static_cast<size_t> (size));
                work.adjoint.resize (static_cast<size_t> (size));
            }

            const double floor = sequence.spectralFloor;
            double loss = 0.0;
            const int first = std::max (start, sequence.lossStart);
            // Rounds the first usable sample up to a multiple of hop: 1000 with a hop of 512 gives
            // 1024. A frame that would reach past the chunk is not scored, so a chunk of 2048 from
            // 0 holds three frames of 1024, at 0, 512 and 1024, and a chunk shorter than a frame
            // adds nothing.
            for (int frameStart = (first + hop - 1) / hop * hop; frameStart + size <= start + length; frameStart += hop)
            {
                const int offset = frameStart - start;
                for (int n = 0; n < size; ++n)
                    work.frame[static_cast<size_t> (n)] = work.window[static_cast<size_t> (n)] * output[(offset + n) * stride];
                work.fft.fwd (work.output, work.frame);
                for (int n = 0; n < size; ++n)
                    work.frame[static_cast<size_t> (n)] = work.window[static_cast<size_t> (n)] * sequence.target[static_cast<size_t> (frameStart + n)];
                work.fft.fwd (work.target, work.frame);

                // Bins outside 1 to bins must be zero, since the transform below sums over the
                // full frame. DC, Nyquist and the mirrored upper half carry no loss of their own.
                std::fill (work.adjoint.begin(), work.adjoint.end(), std::complex<Scalar> {});
                for (int k = 1; k <= bins; ++k)
                {
                    const auto& y = work.output[static_cast<size_t> (k)];
                    const double outputPower = static_cast<double> (std::norm (y)) + floor;
                    const double targetPower = static_cast<double> (std::norm (work.target[static_cast<size_t> (k)])) + floor;
                    const double difference = decibelsPerNeper * std::log (outputPower / targetPower);
                    loss += sequence.spectralScale * difference * difference;
                    // d loss / d |Y|^2, times conj (Y): the adjoint's bin k
                    const double g = sequence.spectralScale * 2.0 * difference * decibelsPerNeper / outputPower;
                    work.adjoint[static_cast<size_t> (k)] = static_cast<Scalar> (g) * std::conj (y);
                }

                if (gradient != nullptr)
                {
                    // d |Y(k)|^2 / d y(n) = 2 Re (conj (Y(k)) w(n) e^(-j 2 pi k n / N)): one forward
                    // transform of the adjoint gives every sample's sum over the bins.
                    work.fft.fwd (work.frame, work.adjoint);
                    for (int n = 0; n < size; ++n)
                        gradient[(offset + n) * stride] += 2 * work.window[static_cast<size_t> (n)] * work.frame[static_cast<size_t> (n)].real();
                }
            }
            return loss;
        }

        // One per thread: the transform's plans and buffers outlive the chunks.
        template <typename Scalar>
        SpectralWorkspace<Scalar>& spectralWorkspace()
        {
            // FFT plans and buffers change during a call, so threads may not share them. The
            // reference belongs to the calling thread and should not be handed to another.
            thread_local SpectralWorkspace<Scalar> workspace;
            return workspace;
        }
    } // namespace

    // Runs the network over length samples from start, beginning with state and leaving the new
    // state there, and returns the loss and the energies for the ESR. It serves to validate, to
    // carry states through warm-up, and to render audio when output is not null. The range must
    // lie inside the sequence, since the reads are not checked.
    template <typename Scalar>
    ChunkEvaluation evaluateChunk (const Scalar* parameters, const PreparedSequence<Scalar>& sequence, int start, int length,
        RecurrentState<Scalar>& state, Scalar* output)
    {
        const Scalar preEmphasis = sequence.preEmphasis;
        const Scalar* dense = parameters + denseOffset;

        alignas (64) Scalar z[gateColumns];
        alignas (64) Scalar c[hiddenSize];
        alignas (64) Scalar gates[gateRows];
        z[0] = 0;
        std::copy (state.h.begin(), state.h.end(), z + 1);
        // A constant input of 1 turns the last weight column into the bias, so gateProduct() needs
        // no separate addition.
        z[gateColumns - 1] = 1;
        std::copy (state.c.begin(), state.c.end(), c);

        ChunkEvaluation result;
        double residualSum = 0.0;
        int lossSamples = 0;
        Scalar previousResidual = state.previousResidual;

        // The envelope and spectral terms need a whole window or frame of outputs together.
        const bool framed = sequence.envelopeWindow > 0 || sequence.spectralFrame > 0;
        // Stays empty when neither term is in use, so a plain evaluation of a long sequence
        // allocates nothing for it.
        std::vector<Scalar> outputs (framed ? static_cast<size_t> (length) : 0);

        for (int n = start; n < start + length; ++n)
        {
            const Scalar x = sequence.input[static_cast<size_t> (n)];
            z[0] = x;
            // The input sample is added to the dense output, so the network models the difference
            // between target and input. Zero dense weights and bias would pass the signal through
            // unchanged. computeColumns() forms its output the same way, and the two must agree.
            const Scalar y = forwardStep (parameters, z, c, gates) + dense[hiddenSize] + x;
            if (output != nullptr)
                output[n - start] = y;

            if (framed)
                outputs[static_cast<size_t> (n - start)] = y;

            const Scalar target = sequence.target[static_cast<size_t> (n)];
            const Scalar residual = y - target;
            const Scalar emphasised = residual - preEmphasis * previousResidual;
            // No test for the warm-up is needed, as errorWeight is zero there. The residual filter
            // still runs through it, so the first counted sample sees its true predecessor.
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

        // The DC term is formed per call from the residual sum of this stretch. One pass over a
        // whole sequence can thus give a smaller value than its chunks added up, because offsets
        // of opposite sign cancel within a call but not between calls.
        if (lossSamples > 0)
            result.loss += sequence.dcScale * residualSum * residualSum / lossSamples;
        if (sequence.envelopeWindow > 0)
            result.loss += envelopeTerm (sequence, start, 0, length, outputs.data(), 1, static_cast<Scalar*> (nullptr));
        if (sequence.spectralFrame > 0)
        {
            result.loss += spectralTerm (sequence, start, length, outputs.data(), 1, static_cast<Scalar*> (nullptr), spectralWorkspace<Scalar>());
        }

        // Writing the state back at the end lets the next call continue at start + length as if
        // there had been no break.
        std::copy (z + 1, z + 1 + hiddenSize, state.h.begin());
        std::copy (c, c + hiddenSize, state.c.begin());
        state.previousResidual = previousResidual;
        return result;
    }

    // Allocates for the longest chunk once, so compute() can be called again and again without
    // growing its buffers. A column count outside 1 to maxColumns is pulled into that range.
    template <typename Scalar>
    ChunkGradient<Scalar>::ChunkGradient (int maxLength, int columnCount)
        : capacity (std::max (1, maxLength))
        , columns (std::clamp (columnCount, 1, maxColumns))
    {
        const auto steps = static_cast<size_t> (capacity) * static_cast<size_t> (columns);
        // Inputs and cells hold one more step than the rest: step t reads its state from slot t
        // and writes the new one to slot t + 1, so the last step needs a slot of its own.
        const auto stepsAndOne = steps + static_cast<size_t> (columns);
        inputs.resize (static_cast<size_t> (gateColumns) * stepsAndOne);
        activations.resize (static_cast<size_t> (gateRows) * steps);
        cells.resize (static_cast<size_t> (hiddenSize) * stepsAndOne);
        cellTanh.resize (static_cast<size_t> (hiddenSize) * steps);
        outputGradient.resize (steps);
        framedGradient.resize (steps);
        // Filled with zeros so that the padding of each 48-value column stays zero;
        // computeColumns() later writes the first 40.
        hiddenWeightsTransposed.assign (static_cast<size_t> (paddedHidden) * gateRows, Scalar (0));
    }

    // A convenience form for one sequence. Any other columns of the workspace stay empty and add
    // nothing to the gradient.
    template <typename Scalar>
    double ChunkGradient<Scalar>::compute (const Scalar* parameters, const PreparedSequence<Scalar>& sequence, int start, int length,
        RecurrentState<Scalar>& state, Scalar* gradient)
    {
        Column column[maxColumns];
        column[0].sequence = &sequence;
        column[0].state = &state;
        compute (parameters, column, start, length, gradient);
        return column[0].loss;
    }

    // Checks the arguments and picks the kernel compiled for the column count. columnData must
    // have as many entries as the workspace has columns; an entry without a sequence is an idle
    // column. gradient is overwritten, not added to, and the loss of each column comes back in
    // columnData.
    template <typename Scalar>
    void ChunkGradient<Scalar>::compute (const Scalar* parameters, Column* columnData, int start, int length, Scalar* gradient)
    {
        if (length > capacity || length < 1 || start < 0)
            throw std::invalid_argument ("chunk longer than the workspace");
        for (int g = 0; g < columns; ++g)
            if (columnData[g].sequence != nullptr && columnData[g].state == nullptr)
                throw std::invalid_argument ("a column has a sequence but no state");

        switch (columns)
        {
            case 1: computeColumns<1> (parameters, columnData, start, length, gradient); break;
            case 2: computeColumns<2> (parameters, columnData, start, length, gradient); break;
            case 3: computeColumns<3> (parameters, columnData, start, length, gradient); break;
            default: computeColumns<4> (parameters, columnData, start, length, gradient); break;
        }
    }

    // Forward pass, loss and backward pass for G sequences side by side. The buffers change
    // meaning on the way: dy holds outputs, then residuals, then loss gradients, and gates holds
    // activations until the backward pass replaces them with gradients. The stages therefore
    // cannot be reordered.
    template <typename Scalar>
    template <int G>
    void ChunkGradient<Scalar>::computeColumns (const Scalar* parameters, Column* columnData, int start, int length, Scalar* gradient)
    {
        const Eigen::Map<const GateMatrix<Scalar>> weights (parameters);
        const Scalar* dense = parameters + denseOffset;
        const Scalar denseBias = dense[hiddenSize];

        // Step t, column g lives in storage column t * G + g.
        Eigen::Map<DynamicMatrix<Scalar>> z (inputs.data(), gateColumns, (length + 1) * G);
        Eigen::Map<DynamicMatrix<Scalar>> gates (activations.data(), gateRows, length * G);
        Eigen::Map<DynamicMatrix<Scalar>> c (cells.data(), hiddenSize, (length + 1) * G);
        Eigen::Map<DynamicMatrix<Scalar>> tanhC (cellTanh.data(), hiddenSize, length * G);
        Eigen::Map<DynamicVector<Scalar>> dy (outputGradient.data(), length * G);

        // Copied afresh on every call because the optimiser changes the parameters between calls.
        // Column r then holds the 40 hidden weights of gate row r next to each other, the order in
        // which hiddenProduct() reads them.
        Eigen::Map<Eigen::Matrix<Scalar, hiddenSize, gateRows>, 0, Eigen::OuterStride<paddedHidden>> (hiddenWeightsTransposed.data())
            = weights.template middleCols<hiddenSize> (1).transpose();

        // Stands in for the sequence of an idle column, so the loops below need no null test. With
        // no samples, its valid count is 0.
        static const PreparedSequence<Scalar> silence {};
        const PreparedSequence<Scalar>* sequences[G];
        int valid[G]; // samples of the chunk inside each sequence
        for (int g = 0; g < G; ++g)
        {
            sequences[g] = columnData[g].sequence != nullptr ? columnData[g].sequence : &silence;
            // A sequence may end inside the chunk: 5000 samples, a start of 4096 and a length of
            // 2048 give 904 valid samples. From there on the column runs on zero input and its
            // output gradient is zero.
            valid[g] = std::clamp (sequences[g]->length() - start, 0, length);
            if (columnData[g].sequence != nullptr)
            {
                z.col (g).template segment<hiddenSize> (1) = Eigen::Map<const HiddenVector<Scalar>> (columnData[g].state->h.data());
                c.col (g) = Eigen::Map<const HiddenVector<Scalar>> (columnData[g].state->c.data());
            }
            else
            {
                z.col (g).template segment<hiddenSize> (1).setZero();
                c.col (g).setZero();
            }
        }

        // Forward, keeping what the backward pass needs. dy holds the outputs for now.
        for (int j = 0; j < length; ++j)
        {
            for (int g = 0; g < G; ++g)
            {
                z (0, j * G + g) = j < valid[g] ? sequences[g]->input[static_cast<size_t> (start + j)] : Scalar (0);
                z (gateColumns - 1, j * G + g) = 1;
            }

            // The G columns of a step lie next to each other in storage, which is what lets one
            // call handle them together.
            gateProduct<Scalar, G> (parameters, &z (0, j * G), &gates (0, j * G));

            for (int g = 0; g < G; ++g)
            {
                const int col = j * G + g;
                activate (&gates (0, col));

                using V = Eight<Scalar>;
                const Scalar* a8 = &gates (0, col);
                // c(col) is the cell before the step, and the new one goes G columns further on.
                // Unlike forwardStep(), nothing is updated in place, as the backward pass needs
                // every earlier cell.
                const Scalar* cPrevious = &c (0, col);
                Scalar* cNext = &c (0, col + G);
                for (int k = 0; k < hiddenSize; k += 8)
                    store (cNext + k, load<V> (a8 + forgetGate + k) * load<V> (cPrevious + k) + load<V> (a8 + inputGate + k) * load<V> (a8 + candidate + k));

                tanhC.col (col) = c.col (col + G).array().tanh().matrix();

                const Scalar* tc = &tanhC (0, col);
                Scalar* h = &z (1, col + G);
                V yParts {};
                for (int k = 0; k < hiddenSize; k += 8)
                {
                    const V hk = load<V> (a8 + outputGate + k) * load<V> (tc + k);
                    store (h + k, hk);
                    yParts += load<V> (dense + k) * hk;
                }
                dy (col) = horizontalSum (yParts) + denseBias + z (0, col);
            }
        }

        // Loss and its gradient with respect to each output, column by column.
        for (int g = 0; g < G; ++g)
        {
            columnData[g].loss = 0.0;
            const auto& sequence = *sequences[g];
            double framedLoss = 0.0; // the envelope and spectral terms
            const bool framed = sequence.envelopeWindow > 0 || sequence.spectralFrame > 0;
            if (framed)
            {
                // envelopeTerm() and spectralTerm() both add to this buffer, so it has to be zero
                // first. Their gradients are kept apart until the sample errors have been dealt
                // with.
                for (int j = 0; j < valid[g]; ++j)
                    framedGradient[static_cast<size_t> (j * G + g)] = 0;
                // Both framed terms need the outputs themselves, so they must run before the loop
                // below replaces dy with residuals.
                if (sequence.envelopeWindow > 0)
                    framedLoss = envelopeTerm (sequence, start, 0, valid[g], &dy (g), G, &framedGradient[static_cast<size_t> (g)]);
                if (sequence.spectralFrame > 0)
                    framedLoss += spectralTerm (sequence, start, valid[g], &dy (g), G, &framedGradient[static_cast<size_t> (g)], spectralWorkspace<Scalar>());
            }
            const Scalar preEmphasis = sequence.preEmphasis;
            // An idle column may have no state, and this local one takes its place for the reads
            // and writes below.
            RecurrentState<Scalar> unused;
            auto& state = columnData[g].state != nullptr ? *columnData[g].state : unused;

            double loss = 0.0, residualSum = 0.0;
            int lossSamples = 0;
            Scalar previousResidual = state.previousResidual;

            for (int j = 0; j < valid[g]; ++j)
            {
                const int n = start + j;
                const Scalar residual = dy (j * G + g) - sequence.target[static_cast<size_t> (n)];
                const Scalar emphasised = residual - preEmphasis * previousResidual;
                loss += static_cast<double> (sequence.errorWeight[static_cast<size_t> (n)] * emphasised * emphasised);
                previousResidual = residual;
                if (n >= sequence.lossStart)
                {
                    residualSum += residual;
                    ++lossSamples;
                }
                dy (j * G + g) = residual; // residuals for now
            }

            // Every loss sample adds equally to the residual sum S, so the derivative of scale x
            // S^2 / n is the same for all of them: 2 x scale x S / n.
            const Scalar dcGradient = lossSamples > 0 ? static_cast<Scalar> (2.0 * sequence.dcScale * residualSum / lossSamples) : Scalar (0);
            if (lossSamples > 0)
                loss += sequence.dcScale * residualSum * residualSum / lossSamples;

            Scalar nextEmphasisGradient = 0; // d loss / d e of the following sample, within this chunk
            // Clears the padded tail, which still holds outputs. With these at zero and nothing
            // arriving from beyond the chunk, the padded steps add nothing to the gradient.
            for (int j = length - 1; j >= valid[g]; --j)
                dy (j * G + g) = 0;
            for (int j = valid[g] - 1; j >= 0; --j)
            {
                const int n = start + j;
                // Going backwards keeps the residual of step j - 1 intact until it has been read.
                // For the first step it comes from the state, which is why state.previousResidual
                // is replaced only after this loop.
                const Scalar earlierResidual = j > 0 ? dy ((j - 1) * G + g) : state.previousResidual;
                const Scalar emphasised = dy (j * G + g) - preEmphasis * earlierResidual;
                const Scalar emphasisGradient = 2 * sequence.errorWeight[static_cast<size_t> (n)] * emphasised;
                // A residual enters its own pre-emphasised error with factor 1 and the next one
                // with -preEmphasis. With preEmphasis 0.5 and error gradients of 0.4 here and 0.2
                // for the next sample, that gives 0.4 - 0.5 x 0.2 = 0.3. At the end of the chunk
                // the next gradient counts as zero.
                dy (j * G + g) = emphasisGradient - preEmphasis * nextEmphasisGradient + (n >= sequence.lossStart ? dcGradient : Scalar (0));
                if (framed && n >= sequence.lossStart)
                    dy (j * G + g) += framedGradient[static_cast<size_t> (j * G + g)];
                nextEmphasisGradient = emphasisGradient;
            }

            columnData[g].loss = loss + framedLoss;
            state.previousResidual = previousResidual;
        }

        // Backward through time; the truncation starts with no gradient from beyond the chunk.
        alignas (64) Scalar dhNext[G][hiddenSize] = {};
        alignas (64) Scalar dcNext[G][hiddenSize] = {};
        Eigen::Map<GateMatrix<Scalar>> gateGradient (gradient);
        // Steps per block: 256 for one column, 85 for three, 64 for four.
        constexpr int gradientBlock = gradientBlockColumns / G; // steps
        Eight<Scalar> denseParts[hiddenSize / 8] {};
        Scalar biasGradient = 0;

        for (int j = length - 1; j >= 0; --j)
        {
            for (int g = 0; g < G; ++g)
            {
                const int col = j * G + g;
                Scalar* a = &gates (0, col);
                const Scalar* tc = &tanhC (0, col);
                const Scalar* cPrevious = &c (0, col);
                const Scalar dyj = dy (col);

                using V = Eight<Scalar>;
                for (int k = 0; k < hiddenSize; k += 8)
                {
                    // All activations of these units are read before the stores below, which put
                    // the gate gradients in the same places. hiddenProduct() and the weight
                    // product then take them from there.
                    const V i = load<V> (a + inputGate + k), f = load<V> (a + forgetGate + k);
                    const V o = load<V> (a + outputGate + k), cand = load<V> (a + candidate + k);
                    const V t = load<V> (tc + k);
                    // The hidden state acts on the loss in two ways: through the dense layer at
                    // this step and through the gates of the next one. dhNext brings the second
                    // part.
                    const V dh = load<V> (dense + k) * dyj + load<V> (&dhNext[g][k]);
                    // The cell gradient is what comes back through h, with 1 - t^2 as the slope of
                    // tanh, plus what the next step's forget gate lets through. Each gate gradient
                    // below is one of these two times the gate's partner in the product and its
                    // own slope, x(1 - x) for the logistic and 1 - x^2 for tanh.
                    const V dc = dh * o * (Scalar (1) - t * t) + load<V> (&dcNext[g][k]);
                    store (a + inputGate + k, dc * cand * i * (Scalar (1) - i));
                    store (a + forgetGate + k, dc * load<V> (cPrevious + k) * f * (Scalar (1) - f));
                    store (a + outputGate + k, dh * t * o * (Scalar (1) - o));
                    store (a + candidate + k, dc * i * (Scalar (1) - cand * cand));
                    store (&dcNext[g][k], dc * f);
                }
            }

            // Turns the gate gradients of this step into the hidden gradient that step j - 1 picks
            // up. At step 0 that would belong to the chunk before, where the backpropagation is
            // cut off.
            if (j > 0)
                hiddenProduct<Scalar, G> (hiddenWeightsTransposed.data(), &gates (0, j * G), &dhNext[0][0]);

            // The weight gradients of each block of steps as soon as the block is done, while its
            // gate gradients and inputs are still in cache: a long window's whole history would
            // have to come back from memory.
            if (j % gradientBlock == 0)
            {
                // Blocks start at multiples of gradientBlock, so the one at the end of the chunk
                // may be short. With 64 steps per block and 100 steps, the first product covers
                // steps 64 to 99 and the second 0 to 63.
                const int columnsInBlock = (std::min (length, j + gradientBlock) - j) * G;
                const auto product = gates.middleCols (j * G, columnsInBlock) * z.middleCols (j * G, columnsInBlock).transpose();
                // The block at the end of the chunk is the first to finish, so it assigns and the
                // later ones add. That is how old contents of gradient are overwritten without
                // being cleared first.
                if (j + gradientBlock >= length)
                    gateGradient.noalias() = product;
                else
                    gateGradient.noalias() += product;

                using V = Eight<Scalar>;
                // The dense layer sees the new hidden state, which sits G columns further on than
                // the gate inputs of the same step. Its gradient is the sum of dy times h, and the
                // bias gets the plain sum of dy.
                for (int col = j * G; col < j * G + columnsInBlock; ++col)
                {
                    const Scalar d = dy (col);
                    const Scalar* h = &z (1, col + G);
                    for (int v = 0; v < hiddenSize / 8; ++v)
                        denseParts[v] += load<V> (h + 8 * v) * d;
                    biasGradient += d;
                }
            }
        }

        for (int v = 0; v < hiddenSize / 8; ++v)
            store (gradient + denseOffset + 8 * v, denseParts[v]);
        gradient[denseOffset + hiddenSize] = biasGradient;

        for (int g = 0; g < G; ++g)
        {
            // An idle column has no state to write back, and its pointer may be null.
            if (columnData[g].sequence == nullptr)
                continue;
            auto& state = *columnData[g].state;
            // Taken from the slot after the last step, ready for the next chunk. For a sequence
            // that ended inside this chunk, h and c have run on through the zero padding.
            Eigen::Map<HiddenVector<Scalar>> (state.h.data()) = z.col (length * G + g).template segment<hiddenSize> (1);
            Eigen::Map<HiddenVector<Scalar>> (state.c.data()) = c.col (length * G + g);
        }
    }

    // The template definitions live in this source file, so other translation units can link only
    // to the versions instantiated here. Another scalar type needs its own lines.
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
        // hardware_concurrency() may return 0 when the count is unknown, in which case one thread
        // is used.
        const auto cores = std::thread::hardware_concurrency();
        return cores > 0 ? static_cast<int> (cores) : 1;
    }

    // Runs body (0 .. count-1) on up to threads threads. Each index writes only its own slots, so
    // the results do not depend on which thread ran which index. Indices are handed out one at a
    // time as threads come free, so the others take over the work of a core that another program holds up.
    template <typename Body>
    void parallelFor (int count, int threads, Body&& body)
    {
#ifdef _OPENMP
        // No more threads than indices are started. With one index, or none, the plain loop below
        // does the work. An exception must not leave body inside the parallel region, as OpenMP
        // gives it no way out.
        const int used = std::min (threads, count);
        if (used > 1)
        {
    #pragma omp parallel for num_threads (used) schedule (dynamic, 1)
            for (int i = 0; i < count; ++i)
                body (i);
            return;
        }
#endif
        for (int i = 0; i < count; ++i)
            body (i);
    }

    // Prepares a set with its own sample rate, since the loss windows are given in seconds. The
    // source set is left as it is.
    std::vector<PreparedSequence<float>> prepareSet (const Dataset& set, const TrainerConfig& config)
    {
        const auto settings = core::LossSettings::from (config, set.sampleRate);
        std::vector<PreparedSequence<float>> prepared;
        prepared.reserve (set.sequences.size());
        for (const auto& sequence : set.sequences)
            prepared.push_back (core::prepareSequence<float> (sequence, settings));
        return prepared;
    }

    // The same, releasing each source sequence once it is prepared: a set of twenty minutes at
    // 96 kHz is then held once, not twice.
    std::vector<PreparedSequence<float>> prepareSet (Dataset&& set, const TrainerConfig& config)
    {
        const auto settings = core::LossSettings::from (config, set.sampleRate);
        std::vector<PreparedSequence<float>> prepared;
        prepared.reserve (set.sequences.size());
        for (auto& sequence : set.sequences)
        {
            prepared.push_back (core::prepareSequence<float> (sequence, settings));
            // Assigning an empty sequence lets go of its samples before the next one is prepared,
            // so the peak is about one extra sequence rather than a second set.
            sequence = {};
        }
        set.sequences.clear();
        return prepared;
    }

    // Declared ahead because both train() functions call it, while its body stands further down.
    TrainingResult trainPrepared (const std::vector<PreparedSequence<float>>& trainSet, const std::vector<PreparedSequence<float>>& validationSet,
        const TrainerConfig& config);

    // Scores a set with fixed parameters. Each sequence runs from a fresh state as one long chunk,
    // so its envelope windows and spectral frames are not cut at chunk borders as they are in
    // training.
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
        // Energies are pooled before the division, so loud and long sequences count for more.
        // Error energies 1 and 1 with target energies 10 and 100 give 2 / 110, about 0.018, not
        // the mean of 0.1 and 0.01. An all-silent target gives 0.
        evaluation.esr = targetEnergy > 0.0 ? errorEnergy / targetEnergy : 0.0;
        return evaluation;
    }

    // Adam with bias correction. A step starts with begin(); update() then moves any range of
    // the parameters, so that ranges can be updated on different threads.
    class Adam
    {
    public:
        explicit Adam (size_t size) : m (size, 0.0f), v (size, 0.0f) {}

        // Must be called once before the updates of a step, and not while update() is running: it
        // advances the step count and sets the step size that all ranges share.
        void begin (float learningRate)
        {
            ++steps;
            const double correction1 = 1.0 - std::pow (beta1, steps);
            const double correction2 = 1.0 - std::pow (beta2, steps);
            // Puts both bias corrections into the step size. At step 1 that is 0.0316 / 0.1 =
            // 0.316 of the learning rate, while m / sqrt(v) is 3.16 times the gradient's sign, so
            // the first move is about the learning rate itself.
            stepSize = static_cast<float> (learningRate * std::sqrt (correction2) / correction1);
        }

        // Touches only indices from up to, but not including, to, in m, v and parameters. Ranges
        // that do not overlap can therefore run at the same time. gradientScale brings in the
        // batch mean and the clipping without another pass over the gradient.
        void update (float* parameters, const float* gradient, float gradientScale, size_t from, size_t to)
        {
            for (size_t i = from; i < to; ++i)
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
        float stepSize = 0.0f;
    };

    // The parameters in fixed ranges for the per-update work (summing the units' gradients, the
    // optimiser step): threads share it, and every sum runs in the same order on any number of them.
    constexpr int parameterSlices = 16;
    // Rounds the slice length up to a multiple of 16 floats, or 64 bytes. For 6761 parameters that
    // is 432: fifteen full slices reach 6480 and the last holds the remaining 281.
    constexpr int sliceLength = (core::parameterCount + parameterSlices * 16 - 1) / (parameterSlices * 16) * 16; // whole cache lines

    // The minimum keeps slices past the end empty instead of out of range, and sliceEnd() relies
    // on it for the last slice.
    constexpr size_t sliceBegin (int slice) noexcept { return static_cast<size_t> (std::min (slice * sliceLength, core::parameterCount)); }
    constexpr size_t sliceEnd (int slice) noexcept { return sliceBegin (slice + 1); }

    // Rejects settings the training loop cannot run with: it divides by the batch size and by the
    // total number of epochs. An empty validation set is allowed, so it is not tested.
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
        // Written as a negated comparison so that NaN is refused as well. The schedule takes the
        // ratio of the two rates to a power, which needs both to be positive.
        if (! (config.learningRateStart > 0.0f) || ! (config.learningRateEnd > 0.0f))
            throw std::invalid_argument ("learning rates must be positive");
    }
} // namespace

TrainingResult train (const Dataset& training, const Dataset& validation, const TrainerConfig& config)
{
    checkConfig (training, config);
    return trainPrepared (prepareSet (training, config), prepareSet (validation, config), config);
}

TrainingResult train (Dataset&& training, Dataset&& validation, const TrainerConfig& config)
{
    checkConfig (training, config);
    // Prepared in a statement of its own, so the training samples are released before the
    // validation set is touched. Inside one call expression the order of the two would be open.
    const auto trainSet = prepareSet (std::move (training), config);
    return trainPrepared (trainSet, prepareSet (std::move (validation), config), config);
}

namespace
{
// The training loop. Epochs follow a schedule position that normally moves by one but can jump
// when a stage stalls. Within an epoch the sequences are shuffled, cut into batches and walked
// chunk by chunk, with at most one Adam step per chunk. The result holds the parameters of the
// best epoch, not of the last.
TrainingResult trainPrepared (const std::vector<PreparedSequence<float>>& trainSet, const std::vector<PreparedSequence<float>>& validationSet,
    const TrainerConfig& config)
{
    const int threads = resolveThreads (config.threads);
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
    const int groupColumns = std::clamp (config.columnsPerGroup, 1, ChunkGradient<float>::maxColumns);
    // Rounds up: a batch of 10 in groups of 4 needs 3 groups, the last with two idle columns.
    const int groupsPerBatch = (batchSize + groupColumns - 1) / groupColumns;
    std::vector<ChunkGradient<float>> workspaces;
    workspaces.reserve (static_cast<size_t> (groupsPerBatch));
    // One workspace per group rather than per thread, so a group can run on any thread without
    // sharing buffers. No chunk is longer than the longest sequence, which limits the size.
    for (int k = 0; k < groupsPerBatch; ++k)
        workspaces.emplace_back (std::min (longestChunk, longestSequence), groupColumns);

    using Column = ChunkGradient<float>::Column;
    std::vector<std::vector<float>> groupGradients (static_cast<size_t> (groupsPerBatch), std::vector<float> (core::parameterCount));
    std::vector<std::vector<Column>> groupColumnsData (static_cast<size_t> (groupsPerBatch), std::vector<Column> (static_cast<size_t> (groupColumns)));
    // char and not bool: vector<bool> packs several flags into one byte, and threads writing
    // neighbouring groups would then race.
    std::vector<char> groupActive (static_cast<size_t> (groupsPerBatch));
    std::vector<RecurrentState<float>> states (static_cast<size_t> (batchSize));
    std::vector<float> gradient (core::parameterCount);

    Adam adam (core::parameterCount);
    double runningNorm = 0.0;
    long long normCount = 0;

    // Mixes the seed with a different constant than initialParameters() does, so the batch order
    // and the initial weights come from separate streams of one seed.
    core::Random shuffleRandom (config.seed ^ 0x7461766f5f626174ULL);
    std::vector<int> order (static_cast<size_t> (sequenceCount));
    for (int k = 0; k < sequenceCount; ++k)
        order[static_cast<size_t> (k)] = k;

    TrainingResult result;
    result.bestValidationLoss = result.bestValidationEsr = std::numeric_limits<double>::infinity();
    {
        // What training has to beat. Without a validation set the training set stands in, as
        // it does for the per-epoch validation loss.
        const auto initial = evaluateSet (parameters, validationSet.empty() ? trainSet : validationSet, threads);
        result.initialValidationLoss = initial.loss;
        result.initialValidationEsr = initial.esr;
        if (config.onStart)
            config.onStart (initial);
    }

    // The clock starts after the first evaluation and onStart, so neither counts against the time
    // budget.
    const auto startTime = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double> (Clock::now() - startTime).count(); };
    const bool timed = config.maxSeconds > 0.0;

    // Schedule position 0 .. 1: epochs done, or the share of the time budget used if larger.
    const auto progressAt = [&] (double epochs) {
        // With 100 epochs, 30 of them done, and 60 of 120 seconds used, the position is 0.5 rather
        // than 0.3. A slow machine thus still gets through the later stages and the low learning
        // rates.
        double progress = epochs / totalEpochs;
        if (timed)
            progress = std::max (progress, elapsed() / config.maxSeconds);
        return std::min (progress, 1.0);
    };

    // The stage at a schedule position (0 .. 1) and the epoch of the schedule where it ends.
    const auto stageAt = [&] (double progress) {
        int end = 0;
        for (const auto& stage : config.stages)
        {
            end += stage.epochs;
            // Stages meet at half-open borders: with stages of 10 and 30 epochs, a position of
            // 0.25 is no longer below 10 / 40 and falls into the second. Stages without epochs are
            // passed over.
            if (stage.epochs > 0 && progress < static_cast<double> (end) / totalEpochs)
                return std::pair { stage, end };
        }
        // Reached at a position of 1, for instance when the time budget is used up. The last stage
        // then goes on, or one with the longest chunk if the last stage has no epochs.
        return std::pair { config.stages.back().epochs > 0 ? config.stages.back() : TrainingStage { 1, longestChunk }, totalEpochs };
    };

    // The rate falls by a constant factor per unit of progress. From 0.01 to 0.0001 the ratio is
    // 0.01, and halfway the rate is 0.01 x 0.01^0.5 = 0.001.
    const double learningRateRatio = static_cast<double> (config.learningRateEnd) / config.learningRateStart;
    const int batchesPerEpoch = (sequenceCount + batchSize - 1) / batchSize;
    double lastEpochSeconds = 0.0;

    // Epochs of the schedule done: one per epoch run, and the rest of a stage when the
    // validation loss stalls in it. The learning rate and the stages follow this position.
    int position = 0;
    int sinceImprovement = 0; // epochs since the current stage last beat its own best
    const bool byEsr = config.checkpointMeasure == CheckpointMeasure::esr && ! validationSet.empty();
    double bestMeasure = std::numeric_limits<double>::infinity();
    double stageBest = 0.0;
    int currentStageEnd = 0;

    for (int epoch = 0; position < totalEpochs; ++epoch)
    {
        const double epochStart = elapsed();
        // Stops before an epoch that would overrun the budget if it took as long as the last one.
        // The first epoch runs in any case, so there is a result to return.
        if (timed && epoch > 0 && epochStart + lastEpochSeconds > config.maxSeconds)
            break;

        const auto [stage, stageEnd] = stageAt (progressAt (position));
        const int chunkLength = stage.chunkLength;
        // The end epoch identifies the stage, since each stage with epochs ends at a different
        // one. It is at least 1, so the first epoch always enters here and sets stageBest before
        // it is compared.
        if (stageEnd != currentStageEnd)
        {
            // Every stage has its own patience, measured against its own best: a stage that
            // starts above an earlier stage's lucky epoch still runs while it improves.
            currentStageEnd = stageEnd;
            sinceImprovement = 0;
            stageBest = std::numeric_limits<double>::infinity();
        }

        // A Fisher-Yates shuffle, applied to the order the previous epoch left. The run is
        // repeatable only as long as one number is drawn per swap.
        for (int k = sequenceCount - 1; k > 0; --k)
            std::swap (order[static_cast<size_t> (k)], order[shuffleRandom.below (static_cast<size_t> (k) + 1)]);

        double epochLoss = 0.0;
        int skipped = 0;
        float learningRate = config.learningRateStart;

        for (int batch = 0; batch < batchesPerEpoch; ++batch)
        {
            learningRate = static_cast<float> (config.learningRateStart * std::pow (learningRateRatio, progressAt (position + static_cast<double> (batch) / batchesPerEpoch)));

            const int first = batch * batchSize;
            // The last batch takes what is left: 10 sequences in batches of 4 give 4, 4 and 2.
            // Later divisions use this count, not batchSize.
            const int count = std::min (batchSize, sequenceCount - first);
            int longest = 0;
            for (int k = 0; k < count; ++k)
            {
                // Sequences start from silence and zero states at each batch. Within the batch,
                // the state in slot k belongs to the sequence at order[first + k] until the batch
                // ends.
                states[static_cast<size_t> (k)] = {};
                longest = std::max (longest, trainSet[static_cast<size_t> (order[static_cast<size_t> (first + k)])].length());
            }

            // A chunk that lies wholly in the warm-up of every sequence has no loss, so no
            // gradient: it only carries the states forward. Running it through the optimiser
            // would feed a zero norm into the clipping threshold, and a threshold of zero clips
            // every later gradient to nothing.
            const auto chunkHasLoss = [&] (int start) {
                for (int k = 0; k < count; ++k)
                {
                    const auto& sequence = trainSet[static_cast<size_t> (order[static_cast<size_t> (first + k)])];
                    if (start < sequence.length() && start + chunkLength > sequence.lossStart)
                        return true;
                }
                return false;
            };

            // The leading chunks without loss in one pass per sequence: the same steps as chunk
            // by chunk, without a pause for the slowest thread after every chunk.
            int settled = 0;
            // Moves in whole chunks so that the later ones keep their borders. With chunks of 2048
            // and a loss start of 5000, settled stops at 4096, because the chunk from there
            // reaches 6144.
            while (settled < longest && ! chunkHasLoss (settled))
                settled += chunkLength;
            if (settled > 0)
                parallelFor (count, threads, [&] (int k) {
                    const auto& sequence = trainSet[static_cast<size_t> (order[static_cast<size_t> (first + k)])];
                    const int length = std::min (settled, sequence.length());
                    if (length > 0)
                        core::evaluateChunk (parameters.data(), sequence, 0, length, states[static_cast<size_t> (k)]);
                });

            for (int start = settled; start < longest; start += chunkLength)
            {
                // Can still happen after the first chunk with loss: a short sequence may have
                // ended while a longer one is still in its warm-up. The states must move on all
                // the same.
                if (! chunkHasLoss (start))
                {
                    parallelFor (count, threads, [&] (int k) {
                        const auto& sequence = trainSet[static_cast<size_t> (order[static_cast<size_t> (first + k)])];
                        if (start < sequence.length())
                            core::evaluateChunk (parameters.data(), sequence, start, std::min (chunkLength, sequence.length() - start),
                                states[static_cast<size_t> (k)]);
                    });
                    continue;
                }

                const int groups = (count + groupColumns - 1) / groupColumns;
                parallelFor (groups, threads, [&] (int group) {
                    auto& columns = groupColumnsData[static_cast<size_t> (group)];
                    bool any = false;
                    for (int g = 0; g < groupColumns; ++g)
                    {
                        const int k = group * groupColumns + g;
                        // Clears what the previous chunk left, including the loss. A column
                        // skipped below then stays without a sequence and adds 0 to the epoch
                        // loss.
                        columns[static_cast<size_t> (g)] = {};
                        if (k >= count)
                            continue;
                        const auto& sequence = trainSet[static_cast<size_t> (order[static_cast<size_t> (first + k)])];
                        if (start >= sequence.length())
                            continue;
                        columns[static_cast<size_t> (g)].sequence = &sequence;
                        columns[static_cast<size_t> (g)].state = &states[static_cast<size_t> (k)];
                        any = true;
                    }
                    // A group whose sequences have all ended is not computed, and its gradient
                    // buffer still holds an older chunk. This flag keeps those values out of the
                    // sum below.
                    groupActive[static_cast<size_t> (group)] = any;
                    if (any)
                        workspaces[static_cast<size_t> (group)].compute (parameters.data(), columns.data(), start,
                            std::min (chunkLength, longest - start), groupGradients[static_cast<size_t> (group)].data());
                });

                // Adds the losses on the calling thread in group order, so the floating-point
                // total does not change with the number of threads. The losses were measured
                // before this chunk's update.
                for (int group = 0; group < groups; ++group)
                    if (groupActive[static_cast<size_t> (group)])
                        for (const auto& column : groupColumnsData[static_cast<size_t> (group)])
                            epochLoss += column.loss;

                std::array<double, parameterSlices> sliceSquares {};
                // Each slice clears, sums and measures its own part of the gradient, with the
                // groups taken in index order. The squares are added per slice afterwards, so the
                // norm is the same on any number of threads.
                parallelFor (parameterSlices, threads, [&] (int slice) {
                    const size_t from = sliceBegin (slice), to = sliceEnd (slice);
                    std::fill (gradient.begin() + static_cast<std::ptrdiff_t> (from), gradient.begin() + static_cast<std::ptrdiff_t> (to), 0.0f);
                    for (int group = 0; group < groups; ++group)
                    {
                        if (! groupActive[static_cast<size_t> (group)])
                            continue;
                        const auto& g = groupGradients[static_cast<size_t> (group)];
                        for (size_t i = from; i < to; ++i)
                            gradient[i] += g[i];
                    }
                    double squares = 0.0;
                    for (size_t i = from; i < to; ++i)
                        squares += static_cast<double> (gradient[i]) * gradient[i];
                    sliceSquares[static_cast<size_t> (slice)] = squares;
                });
                double squares = 0.0;
                for (const double sliceSum : sliceSquares)
                    squares += sliceSum;
                // The gradient is a sum over the batch; dividing by count gives the norm of its
                // mean, so small last batches compare fairly with full ones in the running mean.
                const double norm = std::sqrt (squares) / count;

                // An infinite or NaN gradient is dropped before it reaches Adam, whose moments
                // would carry it into every later step. The parameters stay as they were, and the
                // epoch report counts the skip.
                if (! std::isfinite (norm))
                {
                    ++skipped;
                    continue;
                }
                if (norm == 0.0)
                    continue; // nothing to learn from, and it must not pull the clipping threshold to zero

                // Clip against the running mean of the norm; the mean follows the clipped
                // norms so that one burst cannot raise the threshold for the next.
                double scale = 1.0 / count;
                double keptNorm = norm;
                // The first update has no mean to compare with and is never clipped. Later, with a
                // mean of 1, a clipFactor of 2 and a norm of 10, keptNorm is 2 and the gradient is
                // scaled by a fifth.
                if (normCount > 0 && runningNorm > 0.0 && config.clipFactor > 0.0f && norm > config.clipFactor * runningNorm)
                {
                    keptNorm = config.clipFactor * runningNorm;
                    scale *= keptNorm / norm;
                }
                ++normCount;
                // A plain average over the first 100 updates, then one in which each new norm
                // weighs a hundredth. At the first update the weight is 1, so the mean becomes
                // that norm.
                runningNorm += std::max (0.01, 1.0 / static_cast<double> (normCount)) * (keptNorm - runningNorm);

                adam.begin (learningRate);
                parallelFor (parameterSlices, threads, [&] (int slice) {
                    const size_t from = sliceBegin (slice), to = sliceEnd (slice);
                    adam.update (parameters.data(), gradient.data(), static_cast<float> (scale), from, to);
                });
            }
        }

        EpochReport report;
        report.epoch = epoch;
        report.chunkLength = chunkLength;
        report.learningRate = learningRate;
        // Gathered while the parameters were still changing, so it describes the epoch as it went
        // and not the weights it ended with. The validation below uses the final ones.
        report.trainLoss = epochLoss / sequenceCount;
        report.skippedUpdates = skipped;

        if (validationSet.empty())
        {
            // The training loss stands in, and the checkpoint choice and the patience work on it.
            // The ESR is NaN to show that it was not measured; byEsr is false in this case, so it
            // is never compared.
            report.validationLoss = report.trainLoss;
            report.validationEsr = std::numeric_limits<double>::quiet_NaN();
        }
        else
        {
            const auto evaluation = evaluateSet (parameters, validationSet, threads);
            report.validationLoss = evaluation.loss;
            report.validationEsr = evaluation.esr;
        }

        // A non-finite loss never counts, whatever the measure: those weights are lost.
        const double measure = std::isfinite (report.validationLoss) ? (byEsr ? report.validationEsr : report.validationLoss)
                                                                     : std::numeric_limits<double>::quiet_NaN();
        // A comparison with NaN is false, so a failed epoch cannot become the best. The initial
        // network is not in the contest: bestMeasure starts at infinity, and the first epoch with
        // a finite measure takes the place even if it scores worse than the start.
        if (measure < bestMeasure)
        {
            bestMeasure = measure;
            result.bestValidationLoss = report.validationLoss;
            result.bestValidationEsr = report.validationEsr;
            result.bestEpoch = epoch;
            bestParameters = parameters;
            report.best = true;
        }

        ++position;
        const bool stageImproved = measure < stageBest;
        if (stageImproved)
            stageBest = measure;
        // Counts against the best of this stage, not the overall best, so an epoch can reset the
        // count without being a new checkpoint.
        sinceImprovement = stageImproved ? 0 : sinceImprovement + 1;
        if (config.patience > 0 && sinceImprovement >= config.patience && position < totalEpochs)
        {
            report.stalled = true;
            // Jumps over the rest of the stage, so the next epoch finds a new stage and, with it,
            // a lower learning rate. In the last stage the jump reaches totalEpochs and ends
            // training. The maximum keeps the position from moving backwards.
            position = std::max (position, stageEnd);
        }

        report.seconds = elapsed();
        lastEpochSeconds = report.seconds - epochStart;
        result.epochsRun = epoch + 1;
        report.plannedEpochs = totalEpochs;
        // Mean time per epoch run so far times the epochs left: 10 epochs in 50 seconds with 30 to
        // go give 150. With a budget of 120 seconds, the clamp below brings that down to 70.
        report.secondsLeft = (totalEpochs - position) * report.seconds / result.epochsRun;
        if (timed)
            report.secondsLeft = std::clamp (config.maxSeconds - report.seconds, 0.0, report.secondsLeft);

        // A skipped update counts as non-finite even when the losses recovered, so
        // firstNonFiniteEpoch marks the first sign of trouble. diverged looks only at the
        // validation loss of this epoch, and it alone ends the run.
        const bool finite = skipped == 0 && std::isfinite (report.trainLoss) && std::isfinite (report.validationLoss);
        if (! finite && result.firstNonFiniteEpoch < 0)
            result.firstNonFiniteEpoch = epoch;
        result.diverged = ! std::isfinite (report.validationLoss);
        if (result.diverged)
            report.secondsLeft = 0.0;
        result.trainLoss.push_back (report.trainLoss);
        result.validationLoss.push_back (report.validationLoss);
        result.epochs.push_back (report);

        // The callbacks run on the calling thread after the result lists have been extended. The
        // time they take falls into the budget but not into this epoch's report.
        if (report.best && config.onBestCheckpoint)
            config.onBestCheckpoint (core::weightsFromParameters (bestParameters), report);
        if (config.onEpoch)
            config.onEpoch (epoch, report.trainLoss, report.validationLoss, report.seconds);
        if (config.onEpochReport)
            config.onEpochReport (report);
        if (result.diverged)
            break; // the weights are no longer numbers: nothing later can improve on the checkpoint
    }

    // If no epoch had a finite measure, these are still the weights training started from.
    result.weights = core::weightsFromParameters (bestParameters);
    return result;
}

} // namespace

// Renders audio through the network from a zero state and returns as many samples as it is given.
// Weights of the wrong shape make parametersFromWeights() throw.
std::vector<float> run (const ModelWeights& weights, const std::vector<float>& input)
{
    const auto parameters = core::parametersFromWeights (weights);

    PreparedSequence<float> sequence;
    sequence.input = input;
    // evaluateChunk() reads a target and an error weight for every sample, so both are filled with
    // zeros of the input's length. The loss it returns has no meaning here and is dropped.
    sequence.target.assign (input.size(), 0.0f);
    sequence.errorWeight.assign (input.size(), 0.0f);

    std::vector<float> output (input.size());
    RecurrentState<float> state;
    core::evaluateChunk (parameters.data(), sequence, 0, sequence.length(), state, output.data());
    return output;
}

// Scores finished weights on a set with the same preparation and loss as training. From config it
// takes the loss settings and the thread count. An empty set gives a loss and an ESR of 0.
Evaluation evaluate (const ModelWeights& weights, const Dataset& set, const TrainerConfig& config)
{
    return evaluateSet (core::parametersFromWeights (weights), prepareSet (set, config), resolveThreads (config.threads));
}

} // namespace tavo::training
