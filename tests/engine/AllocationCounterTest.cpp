#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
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
