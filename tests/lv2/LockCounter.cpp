#include "LockCounter.h"

#include "support/AllocationCounter.h"

#include <pthread.h>

namespace
{
thread_local bool countingOnThisThread = false;
thread_local std::size_t locksOnThisThread = 0;
} // namespace

// Like the allocation counter, the lock counter stands aside under
// AddressSanitizer, whose runtime intercepts the same function.
#if PLOVERN_COUNTS_ALLOCATIONS
// glibc's own entry point (kept only as a versioned alias), so the replacement
// below forwards without recursing.
extern "C" int glibcMutexLock (pthread_mutex_t*);
__asm__(".symver glibcMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");

// Defined in the executable, so it also stands in for the plug-in's calls.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (countingOnThisThread)
        ++locksOnThisThread;

    return glibcMutexLock (mutex);
}
#endif

namespace testing_support
{
ScopedLockCounter::ScopedLockCounter() noexcept
    : wasCounting (countingOnThisThread), countAtStart (locksOnThisThread)
{
    countingOnThisThread = true;
}

ScopedLockCounter::~ScopedLockCounter()
{
    countingOnThisThread = wasCounting;
}

std::size_t ScopedLockCounter::count() const noexcept
{
    return locksOnThisThread - countAtStart;
}
} // namespace testing_support
