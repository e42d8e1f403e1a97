#pragma once

// Counts heap traffic of the calling thread while a guard is alive.
//
// AllocationTracker.cpp replaces operator new/delete (all forms) and interposes malloc, calloc,
// realloc, free, aligned_alloc, memalign and posix_memalign in the test program, forwarding to
// glibc's __libc_* entry points (glibc 2.34+ has no malloc hooks). Counting is per thread, so
// gtest's own bookkeeping on other threads never shows up; guards may nest.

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

private:
    long allocationsAtStart;
    long deallocationsAtStart;
};

} // namespace tavo::testing
