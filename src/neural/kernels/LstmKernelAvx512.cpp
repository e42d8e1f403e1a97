// The AVX-512 kernel (F + VL + DQ + BW, with FMA). Intrinsics and file-local helpers only (see
// LstmKernels.h for why nothing shared may be instantiated here).
//
// All 160 gate rows fit in 10 zmm accumulators, so the product is a single pass over the
// columns with one broadcast each; the gate blocks (40 rows, not a multiple of 16) are then
// lined up by hidden unit with register shifts instead of a trip through memory. (Measured
// here: splitting off units 32..39 so that their product overlaps the other units' activations
// was about 12% slower than this single pass.)

#include "neural/LstmKernels.h"

#include <immintrin.h>

namespace tavo
{
namespace
{
#include "LstmActivationsAvx2.inl"

    // As sigmoid8 and tanh8: K independent vectors in lockstep, one stage at a time.
    template <int K>
    inline void sigmoid16 (__m512* x) noexcept
    {
        const __m512 one = _mm512_set1_ps (1.0f);
        __m512 t[K], tc[K], m[K], r[K], r2[K], e[K];
        __mmask16 saturated[K];

        for (int v = 0; v < K; ++v)
        {
            t[v] = _mm512_xor_ps (x[v], _mm512_set1_ps (-0.0f));
            saturated[v] = _mm512_cmp_ps_mask (t[v], _mm512_set1_ps (sigmoidLowerBound), _CMP_LT_OQ);
            // vminps returns its second operand when either is NaN, so NaN passes through.
            tc[v] = _mm512_min_ps (_mm512_set1_ps (expUpperBound), t[v]);
        }
        for (int v = 0; v < K; ++v)
            m[v] = _mm512_roundscale_ps (_mm512_fmadd_ps (tc[v], _mm512_set1_ps (log2e), _mm512_set1_ps (0.5f)),
                _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        for (int v = 0; v < K; ++v)
            r[v] = _mm512_fmadd_ps (m[v], _mm512_set1_ps (ln2High), tc[v]);
        for (int v = 0; v < K; ++v)
            r[v] = _mm512_fmadd_ps (m[v], _mm512_set1_ps (ln2Low), r[v]);
        for (int v = 0; v < K; ++v)
            r2[v] = _mm512_mul_ps (r[v], r[v]);
        for (int v = 0; v < K; ++v)
        {
            const __m512 u = _mm512_fmadd_ps (_mm512_fmadd_ps (_mm512_set1_ps (expP0), r2[v], _mm512_set1_ps (expP1)), r2[v], _mm512_set1_ps (expP2));
            const __m512 p = _mm512_fmadd_ps (_mm512_fmadd_ps (_mm512_set1_ps (expP3), r2[v], _mm512_set1_ps (expP4)), r[v], u);
            e[v] = _mm512_fmadd_ps (p, r2[v], _mm512_add_ps (r[v], one));
        }

        // e * 2^m in four factors, as in sigmoid8.
        for (int v = 0; v < K; ++v)
        {
            const __m512 mClamped = _mm512_min_ps (_mm512_max_ps (m[v], _mm512_set1_ps (-278.0f)), _mm512_set1_ps (278.0f));
            const __m512i mi = _mm512_cvttps_epi32 (mClamped);
            const __m512i k = _mm512_srai_epi32 (mi, 2);
            const __m512i factorBits = _mm512_slli_epi32 (_mm512_add_epi32 (k, _mm512_set1_epi32 (127)), 23);
            const __m512i restBits = _mm512_add_epi32 (factorBits, _mm512_slli_epi32 (_mm512_and_si512 (mi, _mm512_set1_epi32 (3)), 23));
            const __m512 factor = _mm512_castsi512_ps (factorBits);
            e[v] = _mm512_mul_ps (e[v], factor);
            e[v] = _mm512_mul_ps (e[v], factor);
            e[v] = _mm512_mul_ps (e[v], factor);
            e[v] = _mm512_mul_ps (e[v], _mm512_castsi512_ps (restBits));
        }

        // vmaxps(t, e) is t > e ? t : e, so a NaN t yields e, which is NaN as well.
        for (int v = 0; v < K; ++v)
            x[v] = _mm512_mask_blend_ps (saturated[v], _mm512_div_ps (one, _mm512_add_ps (one, _mm512_max_ps (t[v], e[v]))), one);
    }

    template <int K>
    inline void tanh16 (__m512* x) noexcept
    {
        __m512 clamped[K], x2[K], p[K], q[K];
        __mmask16 tiny[K];

        for (int v = 0; v < K; ++v)
        {
            clamped[v] = _mm512_min_ps (_mm512_set1_ps (tanhClamp), _mm512_max_ps (_mm512_set1_ps (-tanhClamp), x[v]));
            tiny[v] = _mm512_cmp_ps_mask (_mm512_andnot_ps (_mm512_set1_ps (-0.0f), x[v]), _mm512_set1_ps (tanhTiny), _CMP_LT_OQ);
            x2[v] = _mm512_mul_ps (clamped[v], clamped[v]);
        }
        for (int v = 0; v < K; ++v)
        {
            p[v] = _mm512_fmadd_ps (_mm512_set1_ps (tanhA13), x2[v], _mm512_set1_ps (tanhA11));
            q[v] = _mm512_fmadd_ps (_mm512_set1_ps (tanhB6), x2[v], _mm512_set1_ps (tanhB4));
        }
        for (int v = 0; v < K; ++v)
        {
            p[v] = _mm512_fmadd_ps (p[v], x2[v], _mm512_set1_ps (tanhA9));
            q[v] = _mm512_fmadd_ps (q[v], x2[v], _mm512_set1_ps (tanhB2));
        }
        for (int v = 0; v < K; ++v)
        {
            p[v] = _mm512_fmadd_ps (p[v], x2[v], _mm512_set1_ps (tanhA7));
            q[v] = _mm512_fmadd_ps (q[v], x2[v], _mm512_set1_ps (tanhB0));
        }
        for (int v = 0; v < K; ++v)
            p[v] = _mm512_fmadd_ps (p[v], x2[v], _mm512_set1_ps (tanhA5));
        for (int v = 0; v < K; ++v)
            p[v] = _mm512_fmadd_ps (p[v], x2[v], _mm512_set1_ps (tanhA3));
        for (int v = 0; v < K; ++v)
            p[v] = _mm512_fmadd_ps (p[v], x2[v], _mm512_set1_ps (tanhA1));
        for (int v = 0; v < K; ++v)
            x[v] = _mm512_mask_blend_ps (tiny[v], _mm512_div_ps (_mm512_mul_ps (clamped[v], p[v]), q[v]), clamped[v]);
    }

    template <bool Sigmoid, int K>
    inline void activate16 (__m512* x) noexcept
    {
        if constexpr (Sigmoid)
            sigmoid16<K> (x);
        else
            tanh16<K> (x);
    }

    template <bool Sigmoid, int K>
    void applyToArray16 (const float* in, float* out, int count) noexcept
    {
        int n = 0;
        for (; n + 16 * K <= count; n += 16 * K)
        {
            __m512 x[K];
            for (int v = 0; v < K; ++v)
                x[v] = _mm512_loadu_ps (in + n + 16 * v);
            activate16<Sigmoid, K> (x);
            for (int v = 0; v < K; ++v)
                _mm512_storeu_ps (out + n + 16 * v, x[v]);
        }

        for (; n < count; n += 16)
        {
            // Masked lanes are neither read nor written.
            const int lanes = count - n < 16 ? count - n : 16;
            const __mmask16 mask = static_cast<__mmask16> ((1u << lanes) - 1u);
            __m512 x = _mm512_maskz_loadu_ps (mask, in + n);
            activate16<Sigmoid, 1> (&x);
            _mm512_mask_storeu_ps (out + n, mask, x);
        }
    }

    // Lanes 8..15 of lo followed by lanes 0..7 of hi: 16 rows that straddle two accumulators.
    inline __m512 straddle (__m512 lo, __m512 hi) noexcept
    {
        return _mm512_castsi512_ps (_mm512_alignr_epi32 (_mm512_castps_si512 (hi), _mm512_castps_si512 (lo), 8));
    }

    inline __m256 upperHalf (__m512 v) noexcept
    {
        return _mm256_castpd_ps (_mm512_extractf64x4_pd (_mm512_castps_pd (v), 1));
    }

    // One step with z's inputs already written; returns y.
    template <int N>
    inline float step (LstmNetwork<N>& net) noexcept
    {
        static_assert (lstmHiddenSize == 40 && lstmGateRows == 160, "the register layout below is for 40 hidden units");
        constexpr int numColumns = LstmNetwork<N>::numColumns;
        constexpr int numAccumulators = lstmGateRows / 16;

        __m512 acc[numAccumulators];
        const float* w = net.gateWeights;

        // Column 0 starts the sums from zero: 0 + w * z in one rounding.
        const __m512 z0 = _mm512_set1_ps (net.z[0]);
        for (int r = 0; r < numAccumulators; ++r)
            acc[r] = _mm512_fmadd_ps (_mm512_load_ps (w + 16 * r), z0, _mm512_setzero_ps());

        for (int j = 1; j < numColumns - 1; ++j)
        {
            w += lstmGateRows;
            const __m512 zj = _mm512_set1_ps (net.z[j]);
            for (int r = 0; r < numAccumulators; ++r)
                acc[r] = _mm512_fmadd_ps (_mm512_load_ps (w + 16 * r), zj, acc[r]);
        }

        // The bias column meets the constant 1.0 of z: w * 1 + acc is exactly w + acc.
        w += lstmGateRows;
        for (int r = 0; r < numAccumulators; ++r)
            acc[r] = _mm512_add_ps (_mm512_load_ps (w + 16 * r), acc[r]);

        // Rows by accumulator: f 0-39 in acc 0-2, i 40-79 in 2-4, o 80-119 in 5-7, g 120-159 in 7-9.
        // Hidden units 0..15 and 16..31 as whole vectors, 32..39 in half vectors: f and i of
        // 32..39 share one; o and g of 32..39 are the low half of acc 7 and the high half of acc 9.
        __m512 s[8] = { acc[0], acc[1], straddle (acc[2], acc[3]), straddle (acc[3], acc[4]),
                        _mm512_mask_blend_ps (0xff00, acc[2], acc[4]), acc[5], acc[6], acc[7] };
        __m512 g[3] = { straddle (acc[7], acc[8]), straddle (acc[8], acc[9]), acc[9] };
        sigmoid16<8> (s);
        tanh16<3> (g);

        const __m512 c0 = _mm512_fmadd_ps (s[0], _mm512_load_ps (net.c), _mm512_mul_ps (s[2], g[0]));
        const __m512 c1 = _mm512_fmadd_ps (s[1], _mm512_load_ps (net.c + 16), _mm512_mul_ps (s[3], g[1]));
        const __m256 c2 = _mm256_fmadd_ps (_mm512_castps512_ps256 (s[4]), _mm256_load_ps (net.c + 32), _mm256_mul_ps (upperHalf (s[4]), upperHalf (g[2])));

        __m512 tanhC[3] = { c0, c1, _mm512_castps256_ps512 (c2) };
        tanh16<3> (tanhC);
        const __m512 h0 = _mm512_mul_ps (s[5], tanhC[0]);
        const __m512 h1 = _mm512_mul_ps (s[6], tanhC[1]);
        const __m256 h2 = _mm256_mul_ps (_mm512_castps512_ps256 (s[7]), _mm512_castps512_ps256 (tanhC[2]));

        _mm512_store_ps (net.c, c0);
        _mm512_store_ps (net.c + 16, c1);
        _mm256_store_ps (net.c + 32, c2);
        _mm512_store_ps (net.h, h0);
        _mm512_store_ps (net.h + 16, h1);
        _mm256_store_ps (net.h + 32, h2);
        // The product is complete, so the new h can go straight into z.
        _mm512_storeu_ps (net.z + N, h0);
        _mm512_storeu_ps (net.z + N + 16, h1);
        _mm256_storeu_ps (net.z + N + 32, h2);

        const __m512 y16 = _mm512_fmadd_ps (_mm512_load_ps (net.dense), h0, _mm512_mul_ps (_mm512_load_ps (net.dense + 16), h1));
        __m256 y8 = _mm256_add_ps (_mm512_castps512_ps256 (y16), upperHalf (y16));
        y8 = _mm256_fmadd_ps (_mm256_load_ps (net.dense + 32), h2, y8);
        __m128 y4 = _mm_add_ps (_mm256_castps256_ps128 (y8), _mm256_extractf128_ps (y8, 1));
        y4 = _mm_add_ps (y4, _mm_movehl_ps (y4, y4));
        y4 = _mm_add_ss (y4, _mm_shuffle_ps (y4, y4, 1));
        const float y = _mm_cvtss_f32 (y4) + net.dense[lstmHiddenSize] * 1.0f;
        net.output = y;
        return y;
    }

#include "LstmBlockLoops.inl"

    void sigmoidArray (const float* in, float* out, int count) noexcept { applyToArray16<true, 4> (in, out, count); }
    void tanhArray (const float* in, float* out, int count) noexcept { applyToArray16<false, 4> (in, out, count); }

    const LstmKernelTable avx512Table {
        "AVX-512",
        LstmInstructionSet::avx512,
        processPlain,
        processConditioned,
        processPlainPair,
        sigmoidArray,
        tanhArray
    };
} // namespace

const LstmKernelTable& detail::avx512LstmKernels() noexcept
{
    return avx512Table;
}

} // namespace tavo
