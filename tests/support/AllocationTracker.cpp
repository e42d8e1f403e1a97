#include "AllocationTracker.h"

#include <cstddef>

namespace
{
// Plain thread_locals of the executable: static TLS, so touching them never allocates.
thread_local int armedGuards = 0;
thread_local long allocationCount = 0;
thread_local long deallocationCount = 0;
thread_local long lockCount = 0;
} // namespace

namespace tavo::testing
{
namespace detail
{
    void noteAllocation() noexcept
    {
        if (armedGuards > 0)
            ++allocationCount;
    }

    void noteDeallocation (const volatile void* p) noexcept
    {
        if (armedGuards > 0 && p != nullptr)
            ++deallocationCount;
    }

    void noteLock() noexcept
    {
        if (armedGuards > 0)
            ++lockCount;
    }
} // namespace detail

AllocationTracker::AllocationTracker() noexcept
    : allocationsAtStart (allocationCount)
    , deallocationsAtStart (deallocationCount)
    , locksAtStart (lockCount)
{
    ++armedGuards;
}

AllocationTracker::~AllocationTracker()
{
    --armedGuards;
}

long AllocationTracker::allocations() const noexcept
{
    return allocationCount - allocationsAtStart;
}

long AllocationTracker::deallocations() const noexcept
{
    return deallocationCount - deallocationsAtStart;
}

long AllocationTracker::locks() const noexcept
{
    return lockCount - locksAtStart;
}

} // namespace tavo::testing

#if TAVO_SANITIZER_OWNS_THE_HEAP
// The sanitizer runtime calls these for every allocation and free its allocator serves: new,
// malloc and the rest, in the program and in any library or plug-in it loads.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
    void (*) (const volatile void*));

namespace
{
void onSanitizerMalloc (const volatile void*, std::size_t) noexcept
{
    tavo::testing::detail::noteAllocation();
}

void onSanitizerFree (const volatile void* p) noexcept
{
    tavo::testing::detail::noteDeallocation (p);
}

[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onSanitizerMalloc, onSanitizerFree);
} // namespace
#endif
