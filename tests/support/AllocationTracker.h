#pragma once

// Counts heap traffic and lock acquisitions of the calling thread while a guard is alive.
//
// Two ways to see the heap, chosen by the build:
// - Plain builds: AllocationInterposer.cpp replaces operator new/delete (all forms) and
//   interposes malloc, calloc, realloc, free, aligned_alloc, memalign and posix_memalign in the
//   test program, forwarding to glibc's __libc_* entry points (glibc 2.34+ has no malloc
//   hooks). It also interposes pthread_mutex_lock / trylock and pthread_rwlock_rdlock / wrlock,
//   which every mutex of the standard library and of JUCE goes through.
// - Sanitizer builds (ASan, TSan): the sanitizer owns malloc and the pthread functions, and a
//   program that replaces them breaks it (ASan crashes at start-up) or blinds it (TSan misses
//   the locks, ASan the heap). There the interposer compiles to nothing and the counts come from
//   the sanitizer's own allocation hooks; locks are not counted (countsLocks is false).
//
// Counting is per thread, so gtest's own bookkeeping on other threads never shows up; guards
// may nest.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVO_SANITIZER_OWNS_THE_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TAVO_SANITIZER_OWNS_THE_HEAP 1
#endif
#endif
#ifndef TAVO_SANITIZER_OWNS_THE_HEAP
#define TAVO_SANITIZER_OWNS_THE_HEAP 0
#endif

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
    // (counted by the interposer on x86-64 glibc, where countsLocks is true).
    long locks() const noexcept;
#if defined(__x86_64__) && defined(__GLIBC__) && !TAVO_SANITIZER_OWNS_THE_HEAP
    static constexpr bool countsLocks = true;
#else
    static constexpr bool countsLocks = false;
#endif

private:
    long allocationsAtStart;
    long deallocationsAtStart;
    long locksAtStart;
};

namespace detail
{
    // Called by the counting back end for every allocation, free and lock of any thread.
    void noteAllocation() noexcept;
    void noteDeallocation (const volatile void* p) noexcept;
    void noteLock() noexcept;
} // namespace detail

} // namespace tavo::testing
