// The counting back end of AllocationTracker in plain builds: this program's malloc family,
// operator new/delete and pthread lock functions count on the calling thread and forward to
// glibc. Sanitizer builds leave all of it out (see AllocationTracker.h).

#include "AllocationTracker.h"

#if !TAVO_SANITIZER_OWNS_THE_HEAP

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <pthread.h>

// glibc's real allocator, reachable under these names whatever the program interposes.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
using tavo::testing::detail::noteAllocation;
using tavo::testing::detail::noteDeallocation;
using tavo::testing::detail::noteLock;

// Backs the throwing operator new forms. It calls __libc_malloc rather than this program's malloc,
// so one new adds one to the count, not two.
void* allocateOrThrow (std::size_t size)
{
    // Counted before the attempt, so a request that fails and throws is in the total too.
    noteAllocation();
    // A zero-byte request becomes one byte, so a null result can only mean failure.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (void* p = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Common end of free and of every operator delete form. Going straight to __libc_free keeps one
// delete from being counted a second time in free.
void release (void* p) noexcept
{
    // Null is passed on as it is: noteDeallocation skips it, so deleting or freeing null adds
    // nothing.
    noteDeallocation (p);
    __libc_free (p);
}
} // namespace

extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        // One call is one allocation whatever the element count. Both factors go on unmultiplied,
        // which leaves the overflow check on their product to glibc.
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size) noexcept
    {
        // glibc frees a non-null block resized to 0, so that counts as a free. Everything else
        // counts as one allocation: realloc (nullptr, n), growing, and shrinking, even when the
        // block stays in place. No free is counted for a block that moves.
        if (size == 0 && p != nullptr)
            noteDeallocation (p);
        else
            noteAllocation();
        return __libc_realloc (p, size);
    }

    void free (void* p) noexcept
    {
        release (p);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        // The alignment must be a power of two and at least pointer size. With 8-byte pointers, 4
        // is too small and 24 fails because 24 & 23 is 16, while 32 passes because 32 & 31 is 0. A
        // rejected call never reaches the heap and is not counted.
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        noteAllocation();
        void* p = __libc_memalign (alignment, size);
        // Failure is reported through the return value, and *result is written only on success.
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }
}

void* operator new (std::size_t size)
{
    return allocateOrThrow (size);
}
void* operator new[] (std::size_t size)
{
    return allocateOrThrow (size);
}
void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow (size, alignment);
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow (size, alignment);
}

// The nothrow forms do not go through allocateOrThrow: an exception leaving a noexcept function
// would end the program. They hand back the null instead.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size);
}

void operator delete (void* p) noexcept
{
    release (p);
}
void operator delete[] (void* p) noexcept
{
    release (p);
}
// The sized forms ignore the size, since glibc finds it from the block itself.
void operator delete (void* p, std::size_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    release (p);
}
// The alignment is not needed either: __libc_free takes blocks from __libc_memalign as well as
// from __libc_malloc.
void operator delete (void* p, std::align_val_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    release (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}
// The language calls the nothrow deletes when a constructor throws inside a new (std::nothrow)
// expression, so that block's free is counted as well.
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (p);
}

#if defined(__x86_64__) && defined(__GLIBC__)
extern "C"
{
    // glibc's own lock entry points, bound by version (they are not default symbols).
    int glibcMutexLock (pthread_mutex_t*);
    int glibcMutexTrylock (pthread_mutex_t*);
    int glibcRwlockRdlock (pthread_rwlock_t*);
    int glibcRwlockWrlock (pthread_rwlock_t*);
    __asm__(".symver glibcMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
    __asm__(".symver glibcMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
    __asm__(".symver glibcRwlockRdlock, __pthread_rwlock_rdlock@GLIBC_2.2.5");
    __asm__(".symver glibcRwlockWrlock, __pthread_rwlock_wrlock@GLIBC_2.2.5");
}

// Locks taken on a tracked thread: std::mutex, juce::CriticalSection and the rest end up here.
// glibc exports its own entry points under __pthread_* names, so no lookup (which would lock).
// x86-64 glibc only: other targets version these symbols differently.
extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    // Counted before the call, so a wait for a contended mutex is already in the total while the
    // thread blocks.
    noteLock();
    return glibcMutexLock (m);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* m)
{
    // An attempt counts even when the mutex is busy and the call returns EBUSY.
    noteLock();
    return glibcMutexTrylock (m);
}

extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    // Read and write locks share one counter with the mutexes, so a test sees only their sum.
    noteLock();
    return glibcRwlockRdlock (l);
}

extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    noteLock();
    return glibcRwlockWrlock (l);
}
#endif

#endif
