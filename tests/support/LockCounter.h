#pragma once

#include <cstddef>

namespace torvex::test
{

/** Counts the mutex locks (pthread_mutex_lock, which std::mutex and JUCE's
    CriticalSection use) taken by the current thread while alive. Only test
    programs that link LockCounter.cpp count anything. */
class ScopedLockCounter
{
public:
    ScopedLockCounter();
    ~ScopedLockCounter();

    size_t getCount() const;

private:
    size_t startCount;
    bool wasCounting;
};

} // namespace torvex::test
