// The two activations on 8 floats with AVX2 + FMA, for the AVX2 and AVX-512 kernels.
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

inline __m256 sigmoid8 (__m256 a) noexcept
{
    const __m256 one = _mm256_set1_ps (1.0f);
    const __m256 t = _mm256_xor_ps (a, _mm256_set1_ps (-0.0f));
    const __m256 saturated = _mm256_cmp_ps (t, _mm256_set1_ps (sigmoidLowerBound), _CMP_LT_OQ);

    // vminps returns its second operand when either is NaN, so NaN passes through.
    const __m256 tc = _mm256_min_ps (_mm256_set1_ps (expUpperBound), t);
    const __m256 m = _mm256_floor_ps (_mm256_fmadd_ps (tc, _mm256_set1_ps (log2e), _mm256_set1_ps (0.5f)));

    __m256 r = _mm256_fmadd_ps (m, _mm256_set1_ps (ln2High), tc);
    r = _mm256_fmadd_ps (m, _mm256_set1_ps (ln2Low), r);
    const __m256 r2 = _mm256_mul_ps (r, r);
    const __m256 u = _mm256_fmadd_ps (_mm256_fmadd_ps (_mm256_set1_ps (expP0), r2, _mm256_set1_ps (expP1)), r2, _mm256_set1_ps (expP2));
    const __m256 p = _mm256_fmadd_ps (_mm256_fmadd_ps (_mm256_set1_ps (expP3), r2, _mm256_set1_ps (expP4)), r, u);
    __m256 e = _mm256_fmadd_ps (p, r2, _mm256_add_ps (r, one));

    // e * 2^m in four factors, so that no factor overflows or goes subnormal on its own. The
    // clamp turns a NaN m into -278 (vmaxps again returns its second operand), harmlessly:
    // e is NaN already.
    const __m256 mClamped = _mm256_min_ps (_mm256_max_ps (m, _mm256_set1_ps (-278.0f)), _mm256_set1_ps (278.0f));
    const __m256i mi = _mm256_cvttps_epi32 (mClamped);
    // k = m >> 2 and m - 3k = k + (m & 3), so the last factor's exponent bits are the first's
    // plus (m & 3) << 23.
    const __m256i k = _mm256_srai_epi32 (mi, 2);
    const __m256i factorBits = _mm256_slli_epi32 (_mm256_add_epi32 (k, _mm256_set1_epi32 (127)), 23);
    const __m256i restBits = _mm256_add_epi32 (factorBits, _mm256_slli_epi32 (_mm256_and_si256 (mi, _mm256_set1_epi32 (3)), 23));
    const __m256 factor = _mm256_castsi256_ps (factorBits);
    const __m256 restFactor = _mm256_castsi256_ps (restBits);
    e = _mm256_mul_ps (e, factor);
    e = _mm256_mul_ps (e, factor);
    e = _mm256_mul_ps (e, factor);
    e = _mm256_mul_ps (e, restFactor);

    // vmaxps(t, e) is t > e ? t : e, so a NaN t yields e, which is NaN as well.
    const __m256 s = _mm256_div_ps (one, _mm256_add_ps (one, _mm256_max_ps (t, e)));
    return _mm256_blendv_ps (s, one, saturated);
}

inline __m256 tanh8 (__m256 v) noexcept
{
    const __m256 clamped = _mm256_min_ps (_mm256_set1_ps (tanhClamp), _mm256_max_ps (_mm256_set1_ps (-tanhClamp), v));
    const __m256 magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), v);
    const __m256 tiny = _mm256_cmp_ps (magnitude, _mm256_set1_ps (tanhTiny), _CMP_LT_OQ);

    const __m256 x2 = _mm256_mul_ps (clamped, clamped);
    __m256 p = _mm256_fmadd_ps (_mm256_set1_ps (tanhA13), x2, _mm256_set1_ps (tanhA11));
    p = _mm256_fmadd_ps (p, x2, _mm256_set1_ps (tanhA9));
    p = _mm256_fmadd_ps (p, x2, _mm256_set1_ps (tanhA7));
    p = _mm256_fmadd_ps (p, x2, _mm256_set1_ps (tanhA5));
    p = _mm256_fmadd_ps (p, x2, _mm256_set1_ps (tanhA3));
    p = _mm256_fmadd_ps (p, x2, _mm256_set1_ps (tanhA1));
    p = _mm256_mul_ps (clamped, p);
    __m256 q = _mm256_fmadd_ps (_mm256_set1_ps (tanhB6), x2, _mm256_set1_ps (tanhB4));
    q = _mm256_fmadd_ps (q, x2, _mm256_set1_ps (tanhB2));
    q = _mm256_fmadd_ps (q, x2, _mm256_set1_ps (tanhB0));

    return _mm256_blendv_ps (_mm256_div_ps (p, q), clamped, tiny);
}

// Any count, any alignment: whole vectors through unaligned loads, the tail through a padded
// copy.
template <__m256 (*Function) (__m256) noexcept>
void applyToArray8 (const float* in, float* out, int count) noexcept
{
    int n = 0;
    for (; n + 8 <= count; n += 8)
        _mm256_storeu_ps (out + n, Function (_mm256_loadu_ps (in + n)));

    if (n < count)
    {
        float tail[8] = {};
        for (int i = 0; n + i < count; ++i)
            tail[i] = in[n + i];
        _mm256_storeu_ps (tail, Function (_mm256_loadu_ps (tail)));
        for (int i = 0; n + i < count; ++i)
            out[n + i] = tail[i];
    }
}
