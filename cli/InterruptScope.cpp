/*
 * Turns termination signals into a number that running work can poll. A scope swaps in one shared
 * handler and puts the earlier actions back when it ends.
 */
#include "cli/InterruptScope.h"

#include <atomic>

namespace torvex::cli
{

namespace
{
    std::atomic<int> received { 0 };
    static_assert (std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

    extern "C" void recordInterrupt (int signal)
    {
        received.store (signal);
    }

    void install (int signal, struct sigaction& previous)
    {
        struct sigaction action {};
        action.sa_handler = recordInterrupt;
        // With nothing extra masked, a different signal may interrupt the handler; the last store
        // wins.
        sigemptyset (&action.sa_mask);
        // Interrupted reads and writes resume; the work notices the signal at
        // its next progress report, not through a failing call.
        action.sa_flags = SA_RESTART;
        ::sigaction (signal, &action, &previous);
    }
}

InterruptScope::InterruptScope()
{
    // Cleared before the handlers go in, so a signal arriving right after installation is not
    // erased.
    received.store (0);
    install (SIGINT, previousInterrupt);
    install (SIGTERM, previousTerminate);
    install (SIGHUP, previousHangUp);
}

InterruptScope::~InterruptScope()
{
    ::sigaction (SIGHUP, &previousHangUp, nullptr);
    ::sigaction (SIGTERM, &previousTerminate, nullptr);
    ::sigaction (SIGINT, &previousInterrupt, nullptr);
    // Also forgets the signal, so receivedInterrupt must be read before the scope ends.
    received.store (0);
}

int receivedInterrupt() noexcept
{
    return received.load();
}

int interruptExitCode (int signal) noexcept
{
    // SIGINT is 2 and gives 130; SIGTERM is 15 and gives 143.
    return 128 + signal;
}

const char* interruptName (int signal) noexcept
{
    switch (signal)
    {
        case SIGINT:  return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP:  return "SIGHUP";
        default:      return "a signal";
    }
}

} // namespace torvex::cli
