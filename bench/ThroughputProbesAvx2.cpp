/*
 * Times nothing itself: on x86-64 it runs twelve eight-lane multiply-add chains for the requested
 * rounds and folds them into one returned float.
 */
#include "ThroughputProbes.h"

#if defined(__x86_64__) || defined(_M_X64)
    #include <immintrin.h>

namespace tavo::bench
{
float fmaRounds256 (long iterations, float seed) noexcept
{
    // 12 chains: more than FMA latency (4) times FMA ports (2), so the ports never wait.
    const __m256 multiplier = _mm256_set1_ps (0.999999f);
    // Repeated rounds pull each chain toward about 0.1 (1.0e-7 / 1.0e-6), so even a very long run
    // does not overflow.
    const __m256 addend = _mm256_set1_ps (1.0e-7f);
    __m256 acc[fmaChainsPerRound];
    for (int i = 0; i < fmaChainsPerRound; ++i)
        acc[i] = _mm256_set1_ps (seed + static_cast<float> (i));

    for (long n = 0; n < iterations; ++n)
        for (int i = 0; i < fmaChainsPerRound; ++i)
            acc[i] = _mm256_fmadd_ps (acc[i], multiplier, addend);

    __m256 sum = acc[0];
    for (int i = 1; i < fmaChainsPerRound; ++i)
        sum = _mm256_add_ps (sum, acc[i]);

    alignas (64) float lanes[8];
    _mm256_store_ps (lanes, sum);
    return lanes[0];
}
} // namespace tavo::bench
#endif
