#pragma once

#include <juce_core/juce_core.h>

namespace torvex
{

/** The lock that keeps one graphical instance per user: an exclusive
    advisory lock on a file in the user's own settings folder, held for as
    long as this object lives (and released by the system when the process
    dies, so a crash leaves nothing that blocks the next start).

    A lock that cannot be made at all (a read-only or full settings folder,
    a link or a folder where the file belongs) is not another instance: it
    is unavailable, with the reason, and the caller starts without it. */
class SingleInstanceLock
{
public:
    enum class State
    {
        held,
        heldByAnother,
        unavailable
    };

    /** Tries to take the lock on the file, creating it (and its folder) when
        needed; never waits. */
    explicit SingleInstanceLock (const juce::File& lockFile);
    ~SingleInstanceLock();

    SingleInstanceLock (const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator= (const SingleInstanceLock&) = delete;

    /** True when this process holds the lock. */
    bool isHeld() const noexcept { return state == State::held; }

    State getState() const noexcept { return state; }

    /** Why the lock could not be made; empty unless the state is unavailable. */
    const juce::String& getError() const noexcept { return error; }

    /** ~/.config/quillfern/Kestrolin.lock */
    static juce::File defaultLockFile();

private:
    void fail (const juce::File& file, const juce::String& reason);

    int descriptor = -1;
    State state = State::unavailable;
    juce::String error;
};

} // namespace torvex
