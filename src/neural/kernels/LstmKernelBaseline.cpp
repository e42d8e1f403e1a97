// The baseline kernel: SSE2 on x86-64 (part of the architecture, so it runs everywhere there),
// plain scalar C++ elsewhere. Compiled without any wider instruction set.
//
// Intrinsics and file-local helpers only: no Eigen, no <algorithm>, no <cmath>, so no shared
// inline function can be emitted from here (see LstmKernels.h).

#include "neural/LstmKernels.h"

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
    // Defined as 1 or 0, not defined or left out, because the kernel table below also reads it in
    // an ordinary C++ expression to pick its name.
    #define TAVO_BASELINE_SSE2 1
#else
    #define TAVO_BASELINE_SSE2 0
#endif

namespace tavo
{
namespace
{
    // Compared with t = -a, so inputs above 104 take the shortcut to exactly 1.
    constexpr float sigmoidLowerBound = -104.0f;
    // Just above the natural log of the largest float, so e^t at this cap overflows to infinity
    // and the sigmoid of a very negative input becomes 1 / inf = 0.
    constexpr float expUpperBound = 88.723f;
    constexpr float log2e = 1.44269502f;
    // ln 2 in two parts, negated so they can be added. The high part is 355/512, so its product
    // with any m used here is exact; the low part then restores the missing digits.
    constexpr float ln2High = -0.693359375f;
    constexpr float ln2Low = 0.000212194442f;
    constexpr float expP0 = 0.00137449638f;
    constexpr float expP1 = 0.0416696519f;
    constexpr float expP2 = 0.499999881f;
    constexpr float expP3 = 0.00836894475f;
    constexpr float expP4 = 0.166665182f;

    constexpr float tanhClamp = 7.90531111f;
    // Below this, tanh(v) differs from v by about v*v/3, at most 5.4e-8 relative, so v itself is
    // returned.
    constexpr float tanhTiny = 0.0004f;
    // The digit in each name is the power of v it multiplies: odd powers form the numerator, even
    // powers the denominator.
    constexpr float tanhA13 = -2.76076837e-16f;
    constexpr float tanhA11 = 2.00018794e-13f;
    constexpr float tanhA9 = -8.60467184e-11f;
    constexpr float tanhA7 = 5.12229725e-08f;
    constexpr float tanhA5 = 1.48572235e-05f;
    constexpr float tanhA3 = 6.37261954e-04f;
    constexpr float tanhA1 = 4.89352457e-03f;
    constexpr float tanhB6 = 1.19825836e-06f;
    constexpr float tanhB4 = 1.18534706e-04f;
    constexpr float tanhB2 = 2.26843474e-03f;
    constexpr float tanhB0 = 4.89352504e-03f;

#if TAVO_BASELINE_SSE2

    // Computes 1 / (1 + e^t) with t = -a. e^t is split into 2^m * e^r with a small r. For a = -1:
    // t = 1, m = 1, r = 0.307, e^r = 1.359, e^t = 2.718, result 0.269.
    inline __m128 sigmoid4 (__m128 a) noexcept
    {
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 t = _mm_xor_ps (a, _mm_set1_ps (-0.0f));
        // Saturated lanes still run through all the arithmetic below; their values are meaningless
        // and the final blend discards them. A NaN compares false and so stays unsaturated.
        const __m128 saturated = _mm_cmplt_ps (t, _mm_set1_ps (sigmoidLowerBound));

        // minps returns its second operand when either is NaN, so NaN passes through.
        const __m128 tc = _mm_min_ps (_mm_set1_ps (expUpperBound), t);
        const __m128 mArg = _mm_add_ps (_mm_mul_ps (tc, _mm_set1_ps (log2e)), _mm_set1_ps (0.5f));

        // floor(): truncate, then step down where truncation rounded up. mArg lies in
        // [-150, 129] on every lane that is not saturated or NaN, well inside int range.
        __m128 m = _mm_cvtepi32_ps (_mm_cvttps_epi32 (mArg));
        // For t = -1, mArg is -0.943 and truncates to 0; 0 > -0.943, so m becomes -1 and r =
        // -0.307. The mask ANDed with one subtracts either 1 or 0.
        m = _mm_sub_ps (m, _mm_and_ps (_mm_cmpgt_ps (m, mArg), one));

        // The high part must be applied to tc first: that cancels the large digits, and the low
        // part corrects the small remainder.
        __m128 r = _mm_add_ps (_mm_mul_ps (m, _mm_set1_ps (ln2High)), tc);
        r = _mm_add_ps (_mm_mul_ps (m, _mm_set1_ps (ln2Low)), r);
        const __m128 r2 = _mm_mul_ps (r, r);
        // A polynomial for e^r close to its Taylor series, with even and odd coefficients
        // evaluated separately; 1 + r is added last, so the large terms keep their precision.
        const __m128 u = _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (expP0), r2), _mm_set1_ps (expP1)), r2), _mm_set1_ps (expP2));
        const __m128 p = _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (expP3), r2), _mm_set1_ps (expP4)), r), u);
        __m128 e = _mm_add_ps (_mm_mul_ps (p, r2), _mm_add_ps (r, one));

        // e * 2^m in four factors, so that no factor overflows or goes subnormal on its own.
        const __m128 mClamped = _mm_min_ps (_mm_max_ps (m, _mm_set1_ps (-278.0f)), _mm_set1_ps (278.0f));
        const __m128i mi = _mm_cvttps_epi32 (mClamped);
        // An arithmetic shift, rounding down for negative m too: m = -149 gives k = -38, and rest
        // = -149 + 114 = -35.
        const __m128i k = _mm_srai_epi32 (mi, 2);
        const __m128i bias = _mm_set1_epi32 (127);
        // Writes k + 127 into the exponent bits over a zero mantissa, which is the float 2^k.
        // After the clamp k and rest stay within -70 to 71, so the exponent field is always that
        // of a normal number.
        const __m128 factor = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (k, bias), 23));
        const __m128i rest = _mm_sub_epi32 (mi, _mm_add_epi32 (_mm_add_epi32 (k, k), k));
        const __m128 restFactor = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (rest, bias), 23));
        e = _mm_mul_ps (e, factor);
        e = _mm_mul_ps (e, factor);
        e = _mm_mul_ps (e, factor);
        // Only this last product can become subnormal or infinite, so a subnormal result is
        // rounded once.
        e = _mm_mul_ps (e, restFactor);

        // maxps(t, e) is t > e ? t : e, so a NaN t yields e, which is NaN as well.
        const __m128 s = _mm_div_ps (one, _mm_add_ps (one, _mm_max_ps (t, e)));
        return _mm_or_ps (_mm_and_ps (saturated, one), _mm_andnot_ps (saturated, s));
    }

    // Evaluates an odd polynomial over an even one on the clamped input, then replaces tiny lanes
    // by the input itself, which also keeps the sign of -0.
    inline __m128 tanh4 (__m128 v) noexcept
    {
        // The operand order matters: v and then the maxps result come second, so a NaN survives
        // both clamps.
        const __m128 clamped = _mm_min_ps (_mm_set1_ps (tanhClamp), _mm_max_ps (_mm_set1_ps (-tanhClamp), v));
        const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), v);
        const __m128 tiny = _mm_cmplt_ps (magnitude, _mm_set1_ps (tanhTiny));

        const __m128 x2 = _mm_mul_ps (clamped, clamped);
        __m128 p = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (tanhA13), x2), _mm_set1_ps (tanhA11));
        p = _mm_add_ps (_mm_mul_ps (p, x2), _mm_set1_ps (tanhA9));
        p = _mm_add_ps (_mm_mul_ps (p, x2), _mm_set1_ps (tanhA7));
        p = _mm_add_ps (_mm_mul_ps (p, x2), _mm_set1_ps (tanhA5));
        p = _mm_add_ps (_mm_mul_ps (p, x2), _mm_set1_ps (tanhA3));
        p = _mm_add_ps (_mm_mul_ps (p, x2), _mm_set1_ps (tanhA1));
        p = _mm_mul_ps (clamped, p);
        __m128 q = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (tanhB6), x2), _mm_set1_ps (tanhB4));
        q = _mm_add_ps (_mm_mul_ps (q, x2), _mm_set1_ps (tanhB2));
        q = _mm_add_ps (_mm_mul_ps (q, x2), _mm_set1_ps (tanhB0));

        const __m128 result = _mm_div_ps (p, q);
        return _mm_or_ps (_mm_and_ps (tiny, clamped), _mm_andnot_ps (tiny, result));
    }

    // Any count, any alignment: whole vectors through unaligned loads, the tail through a
    // padded copy.
    template <__m128 (*Function) (__m128) noexcept>
    void applyToArray (const float* in, float* out, int count) noexcept
    {
        // in and out may be the same array, since each group is read before it is written; arrays
        // that overlap at an offset would not work. A count of zero or less does nothing.
        int n = 0;
        for (; n + 4 <= count; n += 4)
            _mm_storeu_ps (out + n, Function (_mm_loadu_ps (in + n)));

        if (n < count)
        {
            // With count = 7, three values land here and the fourth lane stays 0. Nothing is read
            // or written past the caller's arrays, and the padding's result is dropped.
            float tail[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            for (int i = 0; n + i < count; ++i)
                tail[i] = in[n + i];
            _mm_storeu_ps (tail, Function (_mm_loadu_ps (tail)));
            for (int i = 0; n + i < count; ++i)
                out[n + i] = tail[i];
        }
    }

    void sigmoidArray (const float* in, float* out, int count) noexcept { applyToArray<sigmoid4> (in, out, count); }
    void tanhArray (const float* in, float* out, int count) noexcept { applyToArray<tanh4> (in, out, count); }

    // One step with z's inputs already written; returns y.
    template <int N>
    inline float step (LstmNetwork<N>& net) noexcept
    {
        constexpr int numColumns = LstmNetwork<N>::numColumns;
        // Must be a multiple of four, or the rows left over by the division below would be
        // skipped.
        constexpr int rowsPerPass = lstmHiddenSize; // 10 accumulators: fits the 16 xmm registers
        constexpr int vectorsPerPass = rowsPerPass / 4;

        // a = F z, column by column from zero, one gate block of rows per pass.
        for (int pass = 0; pass < lstmGateRows / rowsPerPass; ++pass)
        {
            __m128 acc[vectorsPerPass];
            for (int v = 0; v < vectorsPerPass; ++v)
                acc[v] = _mm_setzero_ps();

            // The weights are stored by column: row r of column j is at j * lstmGateRows + r. The
            // aligned loads need every block start and column stride to keep 16-byte alignment.
            const float* weights = net.gateWeights + pass * rowsPerPass;
            for (int j = 0; j < numColumns; ++j, weights += lstmGateRows)
            {
                const __m128 zj = _mm_set1_ps (net.z[j]);
                for (int v = 0; v < vectorsPerPass; ++v)
                    acc[v] = _mm_add_ps (acc[v], _mm_mul_ps (_mm_load_ps (weights + 4 * v), zj));
            }

            // Blocks 0 to 2 are the sigmoid gates f, i and o, block 3 the tanh candidate g; the
            // loop below reads them by the same offsets.
            float* gates = net.gates + pass * rowsPerPass;
            if (pass < 3)
                for (int v = 0; v < vectorsPerPass; ++v)
                    _mm_store_ps (gates + 4 * v, sigmoid4 (acc[v]));
            else
                for (int v = 0; v < vectorsPerPass; ++v)
                    _mm_store_ps (gates + 4 * v, tanh4 (acc[v]));
        }

        __m128 y4 = _mm_setzero_ps();
        for (int k = 0; k < lstmHiddenSize; k += 4)
        {
            const __m128 f = _mm_load_ps (net.gates + k);
            const __m128 i = _mm_load_ps (net.gates + lstmHiddenSize + k);
            const __m128 o = _mm_load_ps (net.gates + 2 * lstmHiddenSize + k);
            const __m128 g = _mm_load_ps (net.gates + 3 * lstmHiddenSize + k);
            // Uses the old cell state, which is overwritten only after this; h below needs the new
            // one.
            const __m128 c = _mm_add_ps (_mm_mul_ps (f, _mm_load_ps (net.c + k)), _mm_mul_ps (i, g));
            const __m128 h = _mm_mul_ps (o, tanh4 (c));
            _mm_store_ps (net.c + k, c);
            _mm_store_ps (net.h + k, h);
            // Feeds h back as input for the next step. It must wait until all passes have read z.
            // The store is unaligned because the offset N need not be a multiple of four.
            _mm_storeu_ps (net.z + N + k, h);
            y4 = _mm_add_ps (y4, _mm_mul_ps (_mm_load_ps (net.dense + k), h));
        }

        // Horizontal sum of the four partial dot products, then the bias.
        y4 = _mm_add_ps (y4, _mm_movehl_ps (y4, y4));
        // Lanes 1, 2, 3, 4 became 4 and 6 in the low half; adding lane 1 to lane 0 gives 10.
        y4 = _mm_add_ss (y4, _mm_shuffle_ps (y4, y4, 1));
        const float y = _mm_cvtss_f32 (y4) + net.dense[lstmHiddenSize] * 1.0f;
        net.output = y;
        return y;
    }

#else // portable scalar fallback, the same formulas one value at a time

    // Copies the bytes, as reading an int through a float pointer would be undefined: 128 << 23
    // becomes 2.0f.
    inline float bitsToFloat (unsigned int bits) noexcept
    {
        float result;
        __builtin_memcpy (&result, &bits, sizeof result);
        return result;
    }

    inline float sigmoid1 (float a) noexcept
    {
        const float t = -a;
        // This and the NaN test must precede the conversion to int, which is undefined for values
        // int cannot hold. A NaN fails this comparison and is caught by the next one.
        if (t < sigmoidLowerBound)
            return 1.0f;
        if (t != t)
            return t;

        const float tc = t > expUpperBound ? expUpperBound : t;
        const float mArg = tc * log2e + 0.5f;
        float m = static_cast<float> (static_cast<int> (mArg));
        if (m > mArg)
            m -= 1.0f;

        float r = m * ln2High + tc;
        r = m * ln2Low + r;
        const float r2 = r * r;
        const float u = (expP0 * r2 + expP1) * r2 + expP2;
        const float p = (expP3 * r2 + expP4) * r + u;
        float e = p * r2 + (r + 1.0f);

        int mi = static_cast<int> (m);
        mi = mi < -278 ? -278 : (mi > 278 ? 278 : mi);
        const int k = mi >> 2;
        const float factor = bitsToFloat (static_cast<unsigned int> (k + 127) << 23);
        e = e * factor;
        e = e * factor;
        e = e * factor;
        e = e * bitsToFloat (static_cast<unsigned int> (mi - 3 * k + 127) << 23);

        return 1.0f / (1.0f + (t > e ? t : e));
    }

    // A NaN fails every comparison here, so it reaches the division unclamped and is returned as
    // NaN.
    inline float tanh1 (float v) noexcept
    {
        const float clamped = v > tanhClamp ? tanhClamp : (v < -tanhClamp ? -tanhClamp : v);
        if ((v < 0.0f ? -v : v) < tanhTiny)
            return clamped;

        const float x2 = clamped * clamped;
        const float p = clamped * ((((((tanhA13 * x2 + tanhA11) * x2 + tanhA9) * x2 + tanhA7) * x2 + tanhA5) * x2 + tanhA3) * x2 + tanhA1);
        const float q = ((tanhB6 * x2 + tanhB4) * x2 + tanhB2) * x2 + tanhB0;
        return p / q;
    }

    void sigmoidArray (const float* in, float* out, int count) noexcept
    {
        for (int n = 0; n < count; ++n)
            out[n] = sigmoid1 (in[n]);
    }

    void tanhArray (const float* in, float* out, int count) noexcept
    {
        for (int n = 0; n < count; ++n)
            out[n] = tanh1 (in[n]);
    }

    template <int N>
    inline float step (LstmNetwork<N>& net) noexcept
    {
        // The columns are accumulated into gates, so the previous step's values must be cleared
        // first.
        for (int r = 0; r < lstmGateRows; ++r)
            net.gates[r] = 0.0f;
        for (int j = 0; j < LstmNetwork<N>::numColumns; ++j)
        {
            const float* column = net.column (j);
            const float zj = net.z[j];
            for (int r = 0; r < lstmGateRows; ++r)
                net.gates[r] = net.gates[r] + column[r] * zj;
        }

        // Activates in place, and before the state loop, which reads all four blocks at each k.
        sigmoidArray (net.gates, net.gates, 3 * lstmHiddenSize);
        tanhArray (net.gates + 3 * lstmHiddenSize, net.gates + 3 * lstmHiddenSize, lstmHiddenSize);

        // One running sum, where the SSE2 step adds four partial sums, so the two can differ in
        // the last bits.
        float y = 0.0f;
        for (int k = 0; k < lstmHiddenSize; ++k)
        {
            net.c[k] = net.gates[k] * net.c[k] + net.gates[lstmHiddenSize + k] * net.gates[3 * lstmHiddenSize + k];
            net.h[k] = net.gates[2 * lstmHiddenSize + k] * tanh1 (net.c[k]);
            net.z[N + k] = net.h[k];
            y += net.dense[k] * net.h[k];
        }

        y += net.dense[lstmHiddenSize] * 1.0f;
        net.output = y;
        return y;
    }

#endif

#include "LstmBlockLoops.inl"

    // The entries are positional. The last two are the array functions of whichever branch above
    // was compiled.
    const LstmKernelTable baselineTable {
        TAVO_BASELINE_SSE2 ? "baseline (SSE2)" : "baseline (scalar)",
        LstmInstructionSet::baseline,
        processPlain,
        processConditioned,
        processPlainPair,
        sigmoidArray,
        tanhArray
    };
} // namespace

// Hands out the one table by reference; it lives as long as the program, so callers may keep the
// reference.
const LstmKernelTable& detail::baselineLstmKernels() noexcept
{
    return baselineTable;
}

} // namespace tavo
