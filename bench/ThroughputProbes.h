#pragma once

// Throughput probes for the bound of the LSTM step: long runs of independent FMAs.
// Each returns a value that depends on every operation, so none can be optimised away.
namespace tavo::bench
{
// Runs `iterations` rounds of 12 independent 256-bit FMA chains (12 * 8 FMAs per round).
float fmaRounds256 (long iterations, float seed) noexcept;

// The same with 512-bit vectors (12 * 16 FMAs per round). Needs AVX-512F.
float fmaRounds512 (long iterations, float seed) noexcept;

constexpr int fmaChainsPerRound = 12;
} // namespace tavo::bench
