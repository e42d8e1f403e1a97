#pragma once

#include "LstmNetwork.h"

// Per-instruction-set inference kernels.
//
// Each kernel lives in its own translation unit compiled for its instruction set (baseline
// x86-64, AVX2+FMA, AVX-512) and is written with intrinsics and file-local helpers only.
// Those units must not instantiate shared inline code (Eigen, <algorithm>, <cmath> templates):
// an AVX2 copy of an inline function could be the one the linker keeps for every caller, and
// the baseline path would then crash on CPUs without AVX2. The table is chosen once, when a
// network is constructed, from the CPU's features.
//
// All kernels: no allocation, no locks, no system calls, no exceptions.

namespace tavo
{
enum class LstmInstructionSet
{
    baseline, // x86-64 (SSE2), or portable C++ elsewhere
    avx2,     // AVX2 + FMA
    avx512    // AVX-512F (+ VL/DQ/BW)
};

// The conditioning value of sample n of a conditioned block: start + (n + 1) * step when
// ramping, else value.
struct LstmConditionRamp
{
    float start = 0.0f;
    float step = 0.0f;
    float value = 0.0f;
    bool ramping = false;
};

struct LstmKernelTable
{
    const char* name;
    LstmInstructionSet instructionSet;

    // Runs the network over numSamples > 0 samples; out[n] = y + in[n]; in may equal out.
    void (*processPlain) (PlainLstmNetwork&, const float* in, float* out, int numSamples) noexcept;
    void (*processConditioned) (ConditionedLstmNetwork&, const float* in, const LstmConditionRamp&, float* out, int numSamples) noexcept;

    // Two independent plain networks (one per channel) in one call; a kernel may interleave
    // them where that is faster (none does today: the two matrices do not fit in L1 together).
    // The results equal two separate processPlain calls.
    void (*processPlainPair) (PlainLstmNetwork&, PlainLstmNetwork&, const float* inA, float* outA, const float* inB, float* outB, int numSamples) noexcept;

    // The activations of the network over arrays (any count, any alignment); exposed so they
    // can be checked against the scalar formulas.
    void (*sigmoid) (const float* in, float* out, int count) noexcept;
    void (*tanh) (const float* in, float* out, int count) noexcept;
};

// The table for an instruction set, or nullptr when this CPU (or this build) cannot run it.
const LstmKernelTable* getLstmKernels (LstmInstructionSet) noexcept;

// The fastest table this CPU can run; detected once.
const LstmKernelTable& getBestLstmKernels() noexcept;

namespace detail
{
    // Defined in one translation unit each.
    const LstmKernelTable& baselineLstmKernels() noexcept;
#if defined(__x86_64__) || defined(_M_X64)
    const LstmKernelTable& avx2LstmKernels() noexcept;
    const LstmKernelTable& avx512LstmKernels() noexcept;
#endif
} // namespace detail

} // namespace tavo
