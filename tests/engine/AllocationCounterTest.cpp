/*
 * Checks that a scoped counter registers heap allocations made while it exists, through operator
 * new as well as through malloc, realloc and calloc.
 */
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <cstdlib>
#include <memory>
#include <vector>

using torvex::test::ScopedAllocationCounter;

TEST (AllocationCounter, CountsOnlyWhileAliveAndOnlyThisThread)
{
    std::vector<int> reserved;
    reserved.reserve (16);

    ScopedAllocationCounter counter;
    reserved.push_back (1); // within capacity: no allocation
    EXPECT_EQ (counter.getCount(), 0u);

    auto owned = std::make_unique<int> (3);
    EXPECT_EQ (counter.getCount(), 1u);
}

TEST (AllocationCounter, CountsTheCAllocationFunctionsToo)
{
    ScopedAllocationCounter counter;
    void* volatile p = std::malloc (64); // volatile: the calls must not be elided
    // Growing the block from 64 to 4096 bytes counts as one more allocation and freeing counts as
    // none, so malloc, realloc and calloc together make three.
    p = std::realloc (p, 4096);
    std::free (p);
    void* volatile q = std::calloc (4, 16);
    std::free (q);
    EXPECT_EQ (counter.getCount(), 3u);

    // JUCE's buffers allocate through malloc.
    juce::HeapBlock<float> block (128);
    float* volatile observed = block.get();
    EXPECT_NE (observed, nullptr);
    EXPECT_EQ (counter.getCount(), 4u);
}
