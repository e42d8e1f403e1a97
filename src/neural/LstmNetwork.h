#pragma once

// The fixed-size data of one 40-unit LSTM network with a 40 -> 1 dense layer.
//
// Everything is a plain array of floats so that the per-instruction-set kernels can work on it
// without including Eigen (see LstmKernels.h for why that matters). The arrays are 64-byte
// aligned and every gate column is 160 floats (640 bytes), so every column starts on a
// cache line and is aligned for 128-, 256- and 512-bit loads.
//
// Layout of the fused gate matrix (column-major, 160 rows by numColumns):
//   columns 0 .. n-1          input weights
//   columns n .. n+39         weights of the previous hidden values
//   column  n+40              bias (bias_ih + bias_hh), multiplied by the constant 1.0 in z
//   rows    0 .. 39 forget, 40 .. 79 input, 80 .. 119 output, 120 .. 159 cell candidate,
// so the three logistic gates are contiguous (rows 0 .. 119) and tanh runs over the last 40.

namespace tavo
{
constexpr int lstmHiddenSize = 40;
constexpr int lstmGateRows = 4 * lstmHiddenSize;

template <int NumInputs>
struct LstmNetwork
{
    static_assert (NumInputs == 1 || NumInputs == 2, "the voicing networks take 1 or 2 inputs");

    static constexpr int numInputs = NumInputs;
    static constexpr int numColumns = NumInputs + lstmHiddenSize + 1;
    static constexpr int biasColumn = numColumns - 1;

    // Fused gate matrix, column j at gateWeights[j * lstmGateRows].
    alignas (64) float gateWeights[lstmGateRows * numColumns] {};

    // z = [inputs, previous h, 1.0]; between steps its hidden part equals h.
    alignas (64) float z[numColumns] {};

    alignas (64) float h[lstmHiddenSize] {};
    alignas (64) float c[lstmHiddenSize] {};

    // Scratch: gate pre-activations, overwritten by their activations in place.
    alignas (64) float gates[lstmGateRows] {};

    // Dense layer: 40 weights followed by the bias, applied to [h, 1.0] (= z[n .. n+40]).
    alignas (64) float dense[lstmHiddenSize + 1] {};

    float output = 0.0f;

    LstmNetwork() noexcept { z[biasColumn] = 1.0f; }

    float* column (int j) noexcept { return gateWeights + j * lstmGateRows; }
    const float* column (int j) const noexcept { return gateWeights + j * lstmGateRows; }

    float denseBias() const noexcept { return dense[lstmHiddenSize]; }

    // Clears the recurrent state; weights stay.
    void resetState() noexcept
    {
        for (int j = 0; j < biasColumn; ++j)
            z[j] = 0.0f;
        z[biasColumn] = 1.0f;

        for (int k = 0; k < lstmHiddenSize; ++k)
            h[k] = c[k] = 0.0f;

        for (int r = 0; r < lstmGateRows; ++r)
            gates[r] = 0.0f;
    }
};

using PlainLstmNetwork = LstmNetwork<1>;
using ConditionedLstmNetwork = LstmNetwork<2>;

} // namespace tavo
