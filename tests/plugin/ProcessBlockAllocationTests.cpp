/*
 * Counts heap allocations around processBlock and requires none while the block fits the prepared
 * size. The first test proves that the counter notices both ways of allocating, since a counter
 * that missed one would let the second test pass for nothing. The second test then plays blocks
 * through combinations of routing, gain match and quality, changing parameters on the way.
 */
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace processor_test;
using testing_support::ScopedAllocationCounter;

namespace
{
// Keeps the allocations below from being optimised away.
void* volatile escape = nullptr;
} // namespace

TEST (ProcessBlockAllocation, CounterSeesOperatorNewAndMalloc)
{
    SKIP_UNLESS_ALLOCATIONS_ARE_COUNTED();

    ScopedAllocationCounter counter;

    {
        std::vector<float> vector (100, 1.0f);
        escape = vector.data();
    }
    EXPECT_GE (counter.count(), 1u);

    // The count keeps running within the scope, so the second check needs this baseline: the
    // vector's allocation alone would otherwise satisfy it.
    const auto afterVector = counter.count();
    {
        // HeapBlock allocates through malloc, not operator new, so this covers the path the vector
        // does not.
        juce::HeapBlock<float> block (100);
        escape = block.get();
    }
    EXPECT_GE (counter.count(), afterVector + 1);
}

TEST (ProcessBlockAllocation, NothingIsAllocatedWhenTheBlockFitsThePreparedSize)
{
    SKIP_UNLESS_ALLOCATIONS_ARE_COUNTED();

    for (const auto routing : { 0.0f, 1.0f, 2.0f })
    {
        for (const auto& [gainMatch, quality] : { std::pair { 0.0f, 0.0f }, std::pair { 1.0f, 0.0f }, std::pair { 0.0f, 1.0f }, std::pair { 1.0f, 1.0f } })
        {
            SCOPED_TRACE ("routing " + std::to_string ((int) routing) + ", gain match " + std::to_string ((int) gainMatch) + ", quality " + std::to_string ((int) quality));

            VarlinProcessor processor;
            setParameter (processor, params::id::quality, quality);
            setParameter (processor, params::id::routing, routing);
            setParameter (processor, params::id::gainMatch, gainMatch);
            setParameter (processor, params::id::scHpf, 1.0f);
            setParameter (processor, params::id::fetRatio, params::choiceValue (params::FetRatio::all));
            setParameter (processor, params::id::fetInput, 30.0f);
            setParameter (processor, params::id::balance, 30.0f);
            prepare (processor, 512);

            juce::AudioBuffer<float> storage (2, 512);
            // Both buffers are views of the same storage, so switching between 512 and 100 samples
            // needs no resizing.
            juce::AudioBuffer<float> full (storage.getArrayOfWritePointers(), 2, 512);
            juce::AudioBuffer<float> partial (storage.getArrayOfWritePointers(), 2, 100);
            juce::MidiBuffer midi;
            TestSignal signal;

            for (int block = 0; block < 30; ++block)
            {
                // Block 10 is a full one (10 % 3 is 1), so the changes first meet 512 samples, and
                // the next partial block is number 12.
                if (block == 10)
                {
                    // Start every ramp, and switch a stage off and on again.
                    setParameter (processor, params::id::balance, 80.0f);
                    setParameter (processor, params::id::mix, 60.0f);
                    setParameter (processor, params::id::output, 3.0f);
                    setParameter (processor, params::id::compare, 1.0f);
                    setParameter (processor, params::id::optoOn, 0.0f);
                }

                if (block == 20)
                    setParameter (processor, params::id::optoOn, 1.0f);

                // Every third block, starting with the first, has only 100 samples, so short
                // blocks are covered before and after the parameter changes.
                auto& buffer = block % 3 == 0 ? partial : full;
                signal.fill (buffer, 2);

                // Created after the parameter changes and the signal fill, so that only
                // processBlock is counted.
                ScopedAllocationCounter counter;
                processor.processBlock (buffer, midi);
                ASSERT_EQ (counter.count(), 0u) << "block " << block;
            }

            // A block larger than prepared is the one case that may allocate, and the counter sees it.
            juce::AudioBuffer<float> large (2, 4096);
            // 4096 samples are eight times the prepared 512. The signal is filled before the
            // counter starts, so a count above zero can only come from processing.
            signal.fill (large, 2);
            ScopedAllocationCounter counter;
            processor.processBlock (large, midi);
            EXPECT_GT (counter.count(), 0u);
        }
    }
}
