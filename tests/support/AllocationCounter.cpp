/*
 * Replaces the C allocator and the global operator new and delete for the whole test program,
 * forwarding to glibc while a per-thread total notes the requests. A ScopedAllocationCounter
 * switches counting on for its thread and reports how far the total has moved since it was built.
 * Releases are passed on without being counted. Where PLOVERN_COUNTS_ALLOCATIONS is zero, the
 * replacements are left out and the class reports zero.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

bool testing_support::allocationsAreCounted() noexcept
{
    return PLOVERN_COUNTS_ALLOCATIONS;
}

#if PLOVERN_COUNTS_ALLOCATIONS

// glibc's own allocator entry points, so that the replacements below can
// forward to it without recursing into themselves.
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
// Constant-initialised, so reading them never allocates.
thread_local bool countingOnThisThread = false;
// A running total that is not reset when a scope begins; a scope subtracts the value it started
// from.
thread_local std::size_t allocationsOnThisThread = 0;

// Counts calls, not bytes, and runs before the allocation is tried, so a request that fails is
// counted as well.
void noteAllocation() noexcept
{
    if (countingOnThisThread)
        ++allocationsOnThisThread;
}

void* allocateOrThrow (std::size_t size)
{
    noteAllocation();

    // operator new has to return a non-null pointer even for size 0, where malloc may return null,
    // so one byte is requested. Going through malloc instead would count the request twice.
    if (auto* block = __libc_malloc (size == 0 ? 1 : size))
        return block;

    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();

    if (auto* block = __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size))
        return block;

    throw std::bad_alloc();
}
} // namespace

namespace testing_support
{
// Saves both the flag and the total, so scopes can nest. If an outer scope starts at 10 and an
// inner one at 12, three more allocations give 3 for the inner and 5 for the outer.
ScopedAllocationCounter::ScopedAllocationCounter() noexcept
    : wasCounting (countingOnThisThread), countAtStart (allocationsOnThisThread)
{
    countingOnThisThread = true;
}

// Puts the earlier flag back instead of clearing it, which would stop the count of an enclosing
// scope.
ScopedAllocationCounter::~ScopedAllocationCounter()
{
    countingOnThisThread = wasCounting;
}

std::size_t ScopedAllocationCounter::count() const noexcept
{
    // Has to be called on the thread that built the object, because the total is thread-local.
    return allocationsOnThisThread - countAtStart;
}
} // namespace testing_support

// The C allocator is replaced too: JUCE's HeapBlock (inside AudioBuffer) uses malloc directly.
extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    // One call counts once, whether the block stays in place or moves.
    void* realloc (void* block, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_realloc (block, size);
    }

    // Goes with the replaced malloc family: blocks return to the glibc heap they came from.
    void free (void* block) noexcept
    {
        __libc_free (block);
    }
}

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }

// The nothrow forms report failure by returning null, so they can't share allocateOrThrow.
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
    return __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size);
}

// The size and alignment arguments below can be ignored, since __libc_free needs just the address,
// also for blocks from __libc_memalign.
void operator delete (void* block) noexcept { __libc_free (block); }
void operator delete[] (void* block) noexcept { __libc_free (block); }
void operator delete (void* block, std::size_t) noexcept { __libc_free (block); }
void operator delete[] (void* block, std::size_t) noexcept { __libc_free (block); }
void operator delete (void* block, std::align_val_t) noexcept { __libc_free (block); }
void operator delete[] (void* block, std::align_val_t) noexcept { __libc_free (block); }
void operator delete (void* block, std::size_t, std::align_val_t) noexcept { __libc_free (block); }
void operator delete[] (void* block, std::size_t, std::align_val_t) noexcept { __libc_free (block); }
void operator delete (void* block, const std::nothrow_t&) noexcept { __libc_free (block); }
void operator delete[] (void* block, const std::nothrow_t&) noexcept { __libc_free (block); }
void operator delete (void* block, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free (block); }
void operator delete[] (void* block, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free (block); }

#else

namespace testing_support
{
ScopedAllocationCounter::ScopedAllocationCounter() noexcept
    : wasCounting (false), countAtStart (0) {}
ScopedAllocationCounter::~ScopedAllocationCounter() = default;
// Zero here means not measured, so a test has to ask allocationsAreCounted before it relies on the
// count.
std::size_t ScopedAllocationCounter::count() const noexcept { return 0; }
} // namespace testing_support

#endif
