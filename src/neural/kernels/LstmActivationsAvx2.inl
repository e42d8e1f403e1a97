// The activations' constants, and the two activations on 8 floats with AVX2 + FMA; shared by
// the AVX2 and AVX-512 kernels.
//
// Include this inside an anonymous namespace, after <immintrin.h>, in a translation unit
// compiled with AVX2 and FMA enabled: every function here then has internal linkage, so no
// copy of it can be picked by the linker for code built for another instruction set.
//
// Multiply-adds are fused where they are written as _mm256_fmadd_ps (the kernels are built with
// -ffp-contract=off, so nothing else is fused behind our back).

constexpr float sigmoidLowerBound = -104.0f;
constexpr float expUpperBound = 88.723f;
constexpr float log2e = 1.44269502f;
constexpr float ln2High = -0.693359375f;
constexpr float ln2Low = 0.000212194442f;
constexpr float expP0 = 0.00137449638f;
constexpr float expP1 = 0.0416696519f;
constexpr float expP2 = 0.499999881f;
constexpr float expP3 = 0.00836894475f;
constexpr float expP4 = 0.166665182f;

constexpr float tanhClamp = 7.90531111f;
constexpr float tanhTiny = 0.0004f;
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

// The activations run on K independent vectors in lockstep, one stage of the formula for all
// K before the next stage: their dependency chains are long, and written one vector after the
// other they fill the FP scheduler with operations that wait, starving the ports.

template <int K>
inline void sigmoid8 (__m256* x) noexcept
{
    const __m256 one = _mm256_set1_ps (1.0f);
    __m256 t[K], saturated[K], tc[K], m[K], r[K], r2[K], e[K];

    for (int v = 0; v < K; ++v)
    {
        t[v] = _mm256_xor_ps (x[v], _mm256_set1_ps (-0.0f));
        saturated[v] = _mm256_cmp_ps (t[v], _mm256_set1_ps (sigmoidLowerBound), _CMP_LT_OQ);
        // vminps returns its second operand when either is NaN, so NaN passes through.
        tc[v] = _mm256_min_ps (_mm256_set1_ps (expUpperBound), t[v]);
    }
    for (int v = 0; v < K; ++v)
        m[v] = _mm256_floor_ps (_mm256_fmadd_ps (tc[v], _mm256_set1_ps (log2e), _mm256_set1_ps (0.5f)));
    for (int v = 0; v < K; ++v)
        r[v] = _mm256_fmadd_ps (m[v], _mm256_set1_ps (ln2High), tc[v]);
    for (int v = 0; v < K; ++v)
        r[v] = _mm256_fmadd_ps (m[v], _mm256_set1_ps (ln2Low), r[v]);
    for (int v = 0; v < K; ++v)
        r2[v] = _mm256_mul_ps (r[v], r[v]);
    for (int v = 0; v < K; ++v)
    {
        const __m256 u = _mm256_fmadd_ps (_mm256_fmadd_ps (_mm256_set1_ps (expP0), r2[v], _mm256_set1_ps (expP1)), r2[v], _mm256_set1_ps (expP2));
        const __m256 p = _mm256_fmadd_ps (_mm256_fmadd_ps (_mm256_set1_ps (expP3), r2[v], _mm256_set1_ps (expP4)), r[v], u);
        e[v] = _mm256_fmadd_ps (p, r2[v], _mm256_add_ps (r[v], one));
    }

    // e * 2^m in four factors, so that no factor overflows or goes subnormal on its own. The
    // clamp turns a NaN m into -278 (vmaxps returns its second operand), harmlessly: e is NaN
    // already. With k = m >> 2, m - 3k = k + (m & 3), so the last factor's exponent bits are the
    // first's plus (m & 3) << 23.
    for (int v = 0; v < K; ++v)
    {
        const __m256 mClamped = _mm256_min_ps (_mm256_max_ps (m[v], _mm256_set1_ps (-278.0f)), _mm256_set1_ps (278.0f));
        const __m256i mi = _mm256_cvttps_epi32 (mClamped);
        const __m256i k = _mm256_srai_epi32 (mi, 2);
        const __m256i factorBits = _mm256_slli_epi32 (_mm256_add_epi32 (k, _mm256_set1_epi32 (127)), 23);
        const __m256i restBits = _mm256_add_epi32 (factorBits, _mm256_slli_epi32 (_mm256_and_si256 (mi, _mm256_set1_epi32 (3)), 23));
        const __m256 factor = _mm256_castsi256_ps (factorBits);
        e[v] = _mm256_mul_ps (e[v], factor);
        e[v] = _mm256_mul_ps (e[v], factor);
        e[v] = _mm256_mul_ps (e[v], factor);
        e[v] = _mm256_mul_ps (e[v], _mm256_castsi256_ps (restBits));
    }

    // vmaxps(t, e) is t > e ? t : e, so a NaN t yields e, which is NaN as well.
    for (int v = 0; v < K; ++v)
        x[v] = _mm256_blendv_ps (_mm256_div_ps (one, _mm256_add_ps (one, _mm256_max_ps (t[v], e[v]))), one, saturated[v]);
}

template <int K>
inline void tanh8 (__m256* x) noexcept
{
    __m256 clamped[K], tiny[K], x2[K], p[K], q[K];

    for (int v = 0; v < K; ++v)
    {
        clamped[v] = _mm256_min_ps (_mm256_set1_ps (tanhClamp), _mm256_max_ps (_mm256_set1_ps (-tanhClamp), x[v]));
        tiny[v] = _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), x[v]), _mm256_set1_ps (tanhTiny), _CMP_LT_OQ);
        x2[v] = _mm256_mul_ps (clamped[v], clamped[v]);
    }
    for (int v = 0; v < K; ++v)
    {
        p[v] = _mm256_fmadd_ps (_mm256_set1_ps (tanhA13), x2[v], _mm256_set1_ps (tanhA11));
        q[v] = _mm256_fmadd_ps (_mm256_set1_ps (tanhB6), x2[v], _mm256_set1_ps (tanhB4));
    }
    for (int v = 0; v < K; ++v)
    {
        p[v] = _mm256_fmadd_ps (p[v], x2[v], _mm256_set1_ps (tanhA9));
        q[v] = _mm256_fmadd_ps (q[v], x2[v], _mm256_set1_ps (tanhB2));
    }
    for (int v = 0; v < K; ++v)
    {
        p[v] = _mm256_fmadd_ps (p[v], x2[v], _mm256_set1_ps (tanhA7));
        q[v] = _mm256_fmadd_ps (q[v], x2[v], _mm256_set1_ps (tanhB0));
    }
    for (int v = 0; v < K; ++v)
        p[v] = _mm256_fmadd_ps (p[v], x2[v], _mm256_set1_ps (tanhA5));
    for (int v = 0; v < K; ++v)
        p[v] = _mm256_fmadd_ps (p[v], x2[v], _mm256_set1_ps (tanhA3));
    for (int v = 0; v < K; ++v)
        p[v] = _mm256_fmadd_ps (p[v], x2[v], _mm256_set1_ps (tanhA1));
    for (int v = 0; v < K; ++v)
        x[v] = _mm256_blendv_ps (_mm256_div_ps (_mm256_mul_ps (clamped[v], p[v]), q[v]), clamped[v], tiny[v]);
}

inline __m256 sigmoid8 (__m256 a) noexcept
{
    sigmoid8<1> (&a);
    return a;
}

inline __m256 tanh8 (__m256 v) noexcept
{
    tanh8<1> (&v);
    return v;
}

// Any count, any alignment: groups of K vectors through unaligned loads, the rest through a
// padded copy.
template <bool Sigmoid, int K>
inline void activate8 (__m256* x) noexcept
{
    if constexpr (Sigmoid)
        sigmoid8<K> (x);
    else
        tanh8<K> (x);
}

template <bool Sigmoid, int K>
void applyToArray8 (const float* in, float* out, int count) noexcept
{
    int n = 0;
    for (; n + 8 * K <= count; n += 8 * K)
    {
        __m256 x[K];
        for (int v = 0; v < K; ++v)
            x[v] = _mm256_loadu_ps (in + n + 8 * v);
        activate8<Sigmoid, K> (x);
        for (int v = 0; v < K; ++v)
            _mm256_storeu_ps (out + n + 8 * v, x[v]);
    }

    for (; n < count; n += 8)
    {
        float tail[8] = {};
        for (int i = 0; i < 8 && n + i < count; ++i)
            tail[i] = in[n + i];
        __m256 x = _mm256_loadu_ps (tail);
        activate8<Sigmoid, 1> (&x);
        _mm256_storeu_ps (tail, x);
        for (int i = 0; i < 8 && n + i < count; ++i)
            out[n + i] = tail[i];
    }
}
