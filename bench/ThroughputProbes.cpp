#include "ThroughputProbes.h"

// Portable fallback: probes only exist where their instruction set is built.
#if ! (defined(__x86_64__) || defined(_M_X64))
namespace tavo::bench
{
float fmaRounds256 (long, float seed) noexcept { return seed; }
float fmaRounds512 (long, float seed) noexcept { return seed; }
} // namespace tavo::bench
#endif
