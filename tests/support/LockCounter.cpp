#include "support/LockCounter.h"

#include <dlfcn.h>
#include <pthread.h>

namespace
{
    thread_local bool countingLocks = false;
    thread_local size_t locks = 0;
}

namespace
{
    using LockFunction = int (*) (pthread_mutex_t*);

    LockFunction resolveRealLock()
    {
        return reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    }

    // Resolved while the program starts, before any thread exists.
    LockFunction realLock = resolveRealLock();
}

// The program's own definition comes first; it counts, then forwards to the
// C library's.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (countingLocks)
        ++locks;

    if (realLock == nullptr)
        realLock = resolveRealLock();

    return realLock (mutex);
}

namespace torvex::test
{

ScopedLockCounter::ScopedLockCounter()
    : startCount (locks), wasCounting (countingLocks)
{
    countingLocks = true;
}

ScopedLockCounter::~ScopedLockCounter()
{
    countingLocks = wasCounting;
}

size_t ScopedLockCounter::getCount() const
{
    return locks - startCount;
}

} // namespace torvex::test
