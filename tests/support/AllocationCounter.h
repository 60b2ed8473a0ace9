#pragma once

#include "Sanitizers.h"

#include <cstddef>

// AddressSanitizer brings its own allocator, which the counter must not
// replace; there the counter is compiled out and the tests that need it skip.
#define PLOVERN_COUNTS_ALLOCATIONS (! PLOVERN_ADDRESS_SANITIZER)

// Asked at run time (defined out of line), so that a build without the counter
// does not see the rest of the test as code that can never run.
#define SKIP_UNLESS_ALLOCATIONS_ARE_COUNTED()                                                             \
    if (! testing_support::allocationsAreCounted())                                                       \
    GTEST_SKIP() << "Allocation counting is off in this build: AddressSanitizer replaces the allocator, " \
                    "so the counter does not"

namespace testing_support
{
bool allocationsAreCounted() noexcept;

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
    // Unused where the counter is compiled out.
    [[maybe_unused]] bool wasCounting;
    [[maybe_unused]] std::size_t countAtStart;
};
} // namespace testing_support
