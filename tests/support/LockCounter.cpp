#include "support/LockCounter.h"

#include <pthread.h>

// glibc exports the lock function under a second, versioned name as well;
// the program's own pthread_mutex_lock below counts, then forwards to it.
extern "C" int glibcMutexLock (pthread_mutex_t* mutex);
__asm__ (".symver glibcMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");

namespace
{
    thread_local bool counting = false;
    thread_local size_t locks = 0;
}

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (counting)
        ++locks;

    return glibcMutexLock (mutex);
}

namespace torvex::test
{

ScopedLockCounter::ScopedLockCounter()
    : startCount (locks), wasCounting (counting)
{
    counting = true;
}

ScopedLockCounter::~ScopedLockCounter()
{
    counting = wasCounting;
}

size_t ScopedLockCounter::getCount() const
{
    return locks - startCount;
}

} // namespace torvex::test
