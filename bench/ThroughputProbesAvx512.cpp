/*
 * Runs twelve sixteen-lane multiply-add chains on x86-64 for the requested rounds, then adds them
 * up so that the returned float depends on every chain.
 */
#include "ThroughputProbes.h"

#if defined(__x86_64__) || defined(_M_X64)
    #include <immintrin.h>

namespace tavo::bench
{
float fmaRounds512 (long iterations, float seed) noexcept
{
    // 12 chains: more than FMA latency (4) times FMA ports (2), so the ports never wait.
    const __m512 multiplier = _mm512_set1_ps (0.999999f);
    const __m512 addend = _mm512_set1_ps (1.0e-7f);
    __m512 acc[fmaChainsPerRound];
    for (int i = 0; i < fmaChainsPerRound; ++i)
        acc[i] = _mm512_set1_ps (seed + static_cast<float> (i));

    for (long n = 0; n < iterations; ++n)
        for (int i = 0; i < fmaChainsPerRound; ++i)
            acc[i] = _mm512_fmadd_ps (acc[i], multiplier, addend);

    __m512 sum = acc[0];
    for (int i = 1; i < fmaChainsPerRound; ++i)
        sum = _mm512_add_ps (sum, acc[i]);

    // The aligned store needs a 64-byte boundary. One lane is enough to return, because all
    // sixteen were filled alike and hold the same value.
    alignas (64) float lanes[16];
    _mm512_store_ps (lanes, sum);
    return lanes[0];
}
} // namespace tavo::bench
#endif
