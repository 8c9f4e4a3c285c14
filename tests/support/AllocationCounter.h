#pragma once

#include <cstddef>

namespace torvex::test
{

/** Counts heap allocations (operator new and the C allocation functions)
    made by the current thread while alive. Only test programs that link
    AllocationCounter.cpp (which replaces the global allocation functions)
    count anything. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    size_t getCount() const;

private:
    size_t startCount;
    bool wasCounting;
};

} // namespace torvex::test
