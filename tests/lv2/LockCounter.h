#pragma once

#include <cstddef>

namespace testing_support
{
// Counts mutex locks (pthread_mutex_lock, which every std::mutex and JUCE
// CriticalSection goes through, also inside loaded plug-ins) taken by the
// current thread while an instance is alive.
class ScopedLockCounter
{
public:
    ScopedLockCounter() noexcept;
    ~ScopedLockCounter();

    ScopedLockCounter (const ScopedLockCounter&) = delete;
    ScopedLockCounter& operator= (const ScopedLockCounter&) = delete;

    std::size_t count() const noexcept;

private:
    bool wasCounting;
    std::size_t countAtStart;
};
} // namespace testing_support
