#pragma once

#include <juce_core/juce_core.h>

namespace torvex
{

/** The lock that keeps one graphical instance per user: an exclusive
    advisory lock on a file in the user's own settings folder, held for as
    long as this object lives (and released by the system when the process
    dies, so a crash leaves nothing that blocks the next start). */
class SingleInstanceLock
{
public:
    /** Tries to take the lock on the file, creating it (and its folder) when
        needed; never waits. */
    explicit SingleInstanceLock (const juce::File& lockFile);
    ~SingleInstanceLock();

    SingleInstanceLock (const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator= (const SingleInstanceLock&) = delete;

    /** True when this process holds the lock. */
    bool isHeld() const noexcept { return descriptor >= 0; }

    /** ~/.config/quillfern/Kestrolin.lock */
    static juce::File defaultLockFile();

private:
    int descriptor = -1;
};

} // namespace torvex
