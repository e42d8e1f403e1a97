#pragma once

// The numeric core of the trainer, templated on the scalar type: float for training, double
// for checking the gradients against finite differences. Exposed so that tests can drive one
// chunk of truncated back-propagation at a time; train() is built from these pieces.
//
// Parameter vector layout (parameterCount values):
//   [0, gateParameterCount)  gate matrix, 160 rows x 42 columns, column-major. Column 0 takes
//                            the input sample, columns 1..40 the previous hidden values,
//                            column 41 is the bias (bias_ih + bias_hh of the file). Rows are
//                            four blocks of 40: input gate, forget gate, output gate, cell
//                            candidate, so the logistic gates are contiguous.
//   [denseOffset, +40)       dense weights, then the dense bias.
//
// Loss of one sequence, with r = network output - target and e[n] = r[n] - a * r[n-1]:
//   sum_n weight[n] * e[n]^2                      (weights normalised per sequence, see below)
// + dcWeight * (n_c / N) * (mean of r over chunk c)^2 / (mean target power)   for each chunk c
// weight[n] = w[n] / sum_m w[m] * p[m]^2, p = pre-emphasised target, w[n] = 1 / (target power
// over levelWindowSeconds around n + floor), or w = 1 without level weighting. So the first
// term is a level-weighted, pre-emphasised error-to-signal ratio.
// + envelopeScale * sum_w d_w^2,  d_w = 10 log10 ((sum_w y^2 + F) / (sum_w t^2 + F))
// over windows w of envelopeWindow samples (aligned to the sample index, cut at chunk ends),
// y the output, F the floor power times the window's length, envelopeScale = envelopeWeight /
// the sequence's window count. This is the error of the gain envelope in dB: it counts a
// release that lets go too early at -40 dBFS as much as one at -6 dBFS, where the energy-based
// terms barely notice the quiet one.
// + spectralScale * sum_frames sum_k D_k^2,  D_k = 10 log10 ((|Y_k|^2 + F) / (|T_k|^2 + F))
// over Hann-windowed frames of spectralFrame samples every half frame (whole frames inside a
// chunk), bins k strictly between DC and Nyquist: the log-spectral distance, which sees a
// harmonic 50 dB down that costs the energy-based terms next to nothing.

#include "LstmTrainer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace tavo::training::core
{
constexpr int gateColumns = hiddenSize + 2;
constexpr int gateParameterCount = gateRows * gateColumns;
constexpr int denseOffset = gateParameterCount;
constexpr int parameterCount = gateParameterCount + hiddenSize + 1;

// Cache-line aligned storage: with every buffer at the same alignment, vectorised loops peel the
// same elements on every run, so the results are bit-identical from run to run.
template <typename T>
struct AlignedAllocator
{
    using value_type = T;
    static constexpr std::align_val_t alignment { 64 };

    AlignedAllocator() = default;
    template <typename U>
    AlignedAllocator (const AlignedAllocator<U>&) noexcept {}

    T* allocate (std::size_t n) { return static_cast<T*> (::operator new (n * sizeof (T), alignment)); }
    void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, alignment); }

    template <typename U>
    bool operator== (const AlignedAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!= (const AlignedAllocator<U>&) const noexcept { return false; }
};

template <typename T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

// Row of the parameter gate matrix -> row of the model file's gate arrays.
constexpr int fileRowForParameterRow (int row) noexcept
{
    constexpr int fileBlock[4] = { 0, 1, 3, 2 }; // file: input, forget, candidate, output
    return fileBlock[row / hiddenSize] * hiddenSize + row % hiddenSize;
}

std::vector<float> parametersFromWeights (const ModelWeights&); // throws unless inputSize is 1
ModelWeights weightsFromParameters (const std::vector<float>&);

// Uniform +-1/sqrt(40); forget-gate biases log(1 + T) with T log-uniform in 1 .. 50000 samples
// and input-gate biases their negatives, so the units start with a spread of memory lengths.
std::vector<float> initialParameters (std::uint64_t seed);

struct LossSettings
{
    double sampleRate = 96000.0;
    float preEmphasis = 0.85f;
    float dcWeight = 0.01f;
    bool levelWeighting = true;
    float levelWindowSeconds = 0.005f;
    float levelFloorDb = -50.0f;
    float envelopeWeight = 0.0f;
    float envelopeWindowSeconds = 0.002f;
    float envelopeFloorDb = -60.0f;
    float spectralWeight = 0.0f;
    int spectralFrame = 2048;
    float spectralFloorDb = -90.0f;

    static LossSettings from (const TrainerConfig&, double sampleRate);
};

// A sequence with its loss weights precomputed.
template <typename Scalar>
struct PreparedSequence
{
    std::vector<Scalar> input, target;
    std::vector<Scalar> errorWeight; // weight[n] above; 0 in the warm-up
    int lossStart = 0;
    int lossSamples = 0; // N: samples after the warm-up
    double dcScale = 0.0; // dcWeight / (N * mean target power)
    Scalar preEmphasis = 0;
    int envelopeWindow = 0;       // samples; 0: no envelope term
    double envelopeScale = 0.0;   // envelopeWeight / windows after the warm-up
    double envelopeFloor = 0.0;   // floor power per sample
    int spectralFrame = 0;        // samples; 0: no spectral term
    double spectralScale = 0.0;   // spectralWeight / (frames after the warm-up * bins)
    double spectralFloor = 0.0;   // floor power per bin

    int length() const noexcept { return static_cast<int> (input.size()); }
};

template <typename Scalar>
PreparedSequence<Scalar> prepareSequence (const Sequence&, const LossSettings&);

// What carries from one chunk to the next: the LSTM state and the last residual (for the
// pre-emphasis of the next chunk's first sample). Treated as constant by the next chunk.
template <typename Scalar>
struct RecurrentState
{
    std::array<Scalar, hiddenSize> h {}, c {};
    Scalar previousResidual = 0;
};

struct ChunkEvaluation
{
    double loss = 0.0;
    double errorEnergy = 0.0;  // sum of r^2 after the warm-up
    double targetEnergy = 0.0; // sum of target^2 after the warm-up
};

// Forward pass over samples [start, start + length) from state, which it advances. Writes the
// network's outputs (skip connection included) to output when that is not null.
template <typename Scalar>
ChunkEvaluation evaluateChunk (const Scalar* parameters, const PreparedSequence<Scalar>&, int start, int length,
    RecurrentState<Scalar>& state, Scalar* output = nullptr);

// Forward and backward pass over one chunk of up to maxColumns sequences at once (the columns
// share the gate-weight traffic of every step). Each column's loss has its own gradient; the
// gradient returned is their sum, state carried in treated as constant. Owns the per-step
// storage for chunks of up to maxLength samples. Not thread-safe: one instance per thread.
template <typename Scalar>
class ChunkGradient
{
public:
    static constexpr int maxColumns = 4;

    struct Column
    {
        const PreparedSequence<Scalar>* sequence = nullptr; // null: an unused column
        RecurrentState<Scalar>* state = nullptr;           // advanced past the chunk
        double loss = 0.0;                                   // out: this column's chunk loss
    };

    explicit ChunkGradient (int maxLength, int columns = 1);

    int getColumns() const noexcept { return columns; }

    // Samples [start, start + length) of every column; a sequence that ends earlier is padded
    // with silence that carries no loss. Overwrites gradient (parameterCount values).
    void compute (const Scalar* parameters, Column* columnData, int start, int length, Scalar* gradient);

    // One column: returns its loss.
    double compute (const Scalar* parameters, const PreparedSequence<Scalar>&, int start, int length,
        RecurrentState<Scalar>& state, Scalar* gradient);

private:
    template <int G>
    void computeColumns (const Scalar* parameters, Column* columnData, int start, int length, Scalar* gradient);

    int capacity, columns;
    AlignedVector<Scalar> inputs;      // z per step and column: [x, h previous, 1], 42 x columns x (capacity + 1)
    AlignedVector<Scalar> activations; // gate activations, then their gradients, 160 x columns x capacity
    AlignedVector<Scalar> cells;       // c, 40 x columns x (capacity + 1), first columns carried in
    AlignedVector<Scalar> cellTanh;    // tanh (c), 40 x columns x capacity
    AlignedVector<Scalar> outputGradient; // columns x capacity
    AlignedVector<Scalar> framedGradient; // the envelope and spectral terms' part of it, columns x capacity
    AlignedVector<Scalar> hiddenWeightsTransposed; // 40 x 160
};

extern template struct PreparedSequence<float>;
extern template struct PreparedSequence<double>;
extern template class ChunkGradient<float>;
extern template class ChunkGradient<double>;

} // namespace tavo::training::core
