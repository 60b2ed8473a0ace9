#pragma once

#include <cstddef>

namespace testing_support
{
// Counts heap allocations (operator new and the malloc family) made by the
// current thread while an instance is alive. Other threads, and this thread
// outside the scope, are not counted, so the instrumentation is invisible to
// the rest of the test binary.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter();

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    std::size_t count() const noexcept;

private:
    bool wasCounting;
    std::size_t countAtStart;
};
} // namespace testing_support
