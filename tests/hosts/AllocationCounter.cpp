#include "AllocationCounter.h"

#include <cstdlib>

namespace tavo::hosts
{
bool allocationCountingWorks() noexcept
{
    AllocationScope scope;
    // volatile: the compiler may otherwise drop a new/delete pair.
    void* volatile p = std::malloc (16);
    std::free (p);
    auto* volatile q = new int (1);
    delete q;
    return scope.getCount() == 2;
}

} // namespace tavo::hosts
