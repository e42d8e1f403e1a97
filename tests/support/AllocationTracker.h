#pragma once

// Counts heap traffic and lock acquisitions of the calling thread while a guard is alive.
//
// AllocationTracker.cpp replaces operator new/delete (all forms) and interposes malloc, calloc,
// realloc, free, aligned_alloc, memalign and posix_memalign in the test program, forwarding to
// glibc's __libc_* entry points (glibc 2.34+ has no malloc hooks). Counting is per thread, so
// gtest's own bookkeeping on other threads never shows up; guards may nest. It also interposes
// pthread_mutex_lock / trylock and pthread_rwlock_rdlock / wrlock, which every mutex of the
// standard library and of JUCE goes through.

namespace tavo::testing
{
class AllocationTracker
{
public:
    AllocationTracker() noexcept;
    ~AllocationTracker();

    AllocationTracker (const AllocationTracker&) = delete;
    AllocationTracker& operator= (const AllocationTracker&) = delete;

    // Allocations (new, malloc, calloc, realloc, aligned forms) and frees (delete, free, a realloc
    // to size 0) on this thread since this guard was armed.
    long allocations() const noexcept;
    long deallocations() const noexcept;
    // Mutex and read-write lock acquisitions on this thread since this guard was armed
    // (counted on x86-64 glibc, where countsLocks is true).
    long locks() const noexcept;
#if defined(__x86_64__) && defined(__GLIBC__)
    static constexpr bool countsLocks = true;
#else
    static constexpr bool countsLocks = false;
#endif

private:
    long allocationsAtStart;
    long deallocationsAtStart;
    long locksAtStart;
};

} // namespace tavo::testing
