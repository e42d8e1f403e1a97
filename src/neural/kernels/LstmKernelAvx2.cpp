// The AVX2 + FMA kernel. Built with -mavx2 -mfma; intrinsics and file-local helpers only (see
// LstmKernels.h for why nothing shared may be instantiated here).

#include "neural/LstmKernels.h"

#include <immintrin.h>

namespace tavo
{
namespace
{
#include "LstmActivationsAvx2.inl"

    // The gates of hidden units [first, first + 8 * V): the four gate blocks' rows of those
    // units, accumulated over all columns in 4 * V registers, then activated and folded into
    // c and h. Two groups (24 + 16 units: 12 and 8 accumulators with the broadcast, within the
    // 16 ymm registers) let the second group's product run while the first group's activations
    // are still in flight. (Measured here: 16 + 16 + 8 units, and cutting the second product
    // into slices woven between the first group's activations, were both slower.)
    template <int N, int First, int V>
    inline void gateGroup (LstmNetwork<N>& net) noexcept
    {
        constexpr int numColumns = LstmNetwork<N>::numColumns;
        __m256 acc[4][V];

        // Column 0 starts the sums from zero: 0 + w * z in one rounding.
        const float* w = net.gateWeights + First;
        const __m256 z0 = _mm256_set1_ps (net.z[0]);
        for (int gate = 0; gate < 4; ++gate)
            for (int v = 0; v < V; ++v)
                acc[gate][v] = _mm256_fmadd_ps (_mm256_load_ps (w + gate * lstmHiddenSize + 8 * v), z0, _mm256_setzero_ps());

        for (int j = 1; j < numColumns - 1; ++j)
        {
            w += lstmGateRows;
            const __m256 zj = _mm256_broadcast_ss (net.z + j);
            for (int gate = 0; gate < 4; ++gate)
                for (int v = 0; v < V; ++v)
                    acc[gate][v] = _mm256_fmadd_ps (_mm256_load_ps (w + gate * lstmHiddenSize + 8 * v), zj, acc[gate][v]);
        }

        // The bias column meets the constant 1.0 of z: w * 1 + acc is exactly w + acc.
        w += lstmGateRows;
        for (int gate = 0; gate < 4; ++gate)
            for (int v = 0; v < V; ++v)
                acc[gate][v] = _mm256_add_ps (_mm256_load_ps (w + gate * lstmHiddenSize + 8 * v), acc[gate][v]);

        // f, i and o in one lockstep run, then g, then tanh(c).
        sigmoid8<3 * V> (acc[0]);
        tanh8<V> (acc[3]);

        __m256 c[V];
        for (int v = 0; v < V; ++v)
        {
            c[v] = _mm256_fmadd_ps (acc[0][v], _mm256_load_ps (net.c + First + 8 * v), _mm256_mul_ps (acc[1][v], acc[3][v]));
            _mm256_store_ps (net.c + First + 8 * v, c[v]);
        }
        tanh8<V> (c);
        for (int v = 0; v < V; ++v)
            _mm256_store_ps (net.h + First + 8 * v, _mm256_mul_ps (acc[2][v], c[v]));
    }

    // One step with z's inputs already written; returns y.
    template <int N>
    inline float step (LstmNetwork<N>& net) noexcept
    {
        static_assert (lstmHiddenSize == 40, "the two groups cover 40 hidden units");
        gateGroup<N, 0, 3> (net);
        gateGroup<N, 24, 2> (net);

        // h becomes the hidden part of z only now: both groups read the previous h.
        __m256 y8 = _mm256_setzero_ps();
        for (int k = 0; k < lstmHiddenSize; k += 8)
        {
            const __m256 h = _mm256_load_ps (net.h + k);
            _mm256_storeu_ps (net.z + N + k, h);
            y8 = _mm256_fmadd_ps (_mm256_load_ps (net.dense + k), h, y8);
        }

        __m128 y4 = _mm_add_ps (_mm256_castps256_ps128 (y8), _mm256_extractf128_ps (y8, 1));
        y4 = _mm_add_ps (y4, _mm_movehl_ps (y4, y4));
        y4 = _mm_add_ss (y4, _mm_shuffle_ps (y4, y4, 1));
        const float y = _mm_cvtss_f32 (y4) + net.dense[lstmHiddenSize] * 1.0f;
        net.output = y;
        return y;
    }

#include "LstmBlockLoops.inl"

    void sigmoidArray (const float* in, float* out, int count) noexcept { applyToArray8<true, 4> (in, out, count); }
    void tanhArray (const float* in, float* out, int count) noexcept { applyToArray8<false, 4> (in, out, count); }

    const LstmKernelTable avx2Table {
        "AVX2+FMA",
        LstmInstructionSet::avx2,
        processPlain,
        processConditioned,
        processPlainPair,
        sigmoidArray,
        tanhArray
    };
} // namespace

const LstmKernelTable& detail::avx2LstmKernels() noexcept
{
    return avx2Table;
}

} // namespace tavo
