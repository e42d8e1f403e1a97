#include "LstmKernels.h"

namespace tavo
{
namespace
{
#if defined(__x86_64__) || defined(_M_X64)
    struct CpuFeatures
    {
        bool avx2 = false;
        bool avx512 = false;
    };

    // __builtin_cpu_supports also checks (through XGETBV) that the OS saves the ymm and zmm
    // state, so a feature reported here is one that can actually be used.
    CpuFeatures detectCpuFeatures() noexcept
    {
        __builtin_cpu_init(); // may run before libgcc's own constructor did
        CpuFeatures features;
        features.avx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        features.avx512 = features.avx2
                          && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                          && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512bw");
        return features;
    }

    const CpuFeatures& cpuFeatures() noexcept
    {
        static const CpuFeatures features = detectCpuFeatures();
        return features;
    }
#endif
} // namespace

const LstmKernelTable* getLstmKernels (LstmInstructionSet set) noexcept
{
    switch (set)
    {
        case LstmInstructionSet::baseline:
            return &detail::baselineLstmKernels();

#if defined(__x86_64__) || defined(_M_X64)
        case LstmInstructionSet::avx2:
            return cpuFeatures().avx2 ? &detail::avx2LstmKernels() : nullptr;

        case LstmInstructionSet::avx512:
            return cpuFeatures().avx512 ? &detail::avx512LstmKernels() : nullptr;
#else
        case LstmInstructionSet::avx2:
        case LstmInstructionSet::avx512:
            return nullptr;
#endif
    }

    return nullptr;
}

const LstmKernelTable& getBestLstmKernels() noexcept
{
    // Fastest first.
    static const LstmKernelTable* const best = []() noexcept
    {
        if (const auto* table = getLstmKernels (LstmInstructionSet::avx512))
            return table;
        if (const auto* table = getLstmKernels (LstmInstructionSet::avx2))
            return table;
        return &detail::baselineLstmKernels();
    }();

    return *best;
}

} // namespace tavo
