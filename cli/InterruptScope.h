#pragma once

#include <csignal>

namespace torvex::cli
{

/** Lets a long command-line verb end cleanly on SIGINT, SIGTERM or SIGHUP.

    While a scope is alive, those signals no longer end the process at once:
    the handler only records which one came, in one lock-free atomic (all a
    handler may touch). The verb's work sees it at its next progress report
    (the export's progress line answers "cancel"), winds down through its
    normal clean-up, which removes its temporary files, and the verb ends
    with exit code 128 + the signal's number. When the scope ends, the
    signals get back the actions they had before.

    Made and destroyed on the thread that runs the verb; one scope at a
    time. */
class InterruptScope
{
public:
    InterruptScope();
    ~InterruptScope();

    InterruptScope (const InterruptScope&) = delete;
    InterruptScope& operator= (const InterruptScope&) = delete;

private:
    struct sigaction previousInterrupt {}, previousTerminate {}, previousHangUp {};
};

/** The signal that arrived while an InterruptScope was alive, or 0. */
int receivedInterrupt() noexcept;

/** The exit code of a run that a signal ended: 128 + its number. */
int interruptExitCode (int signal) noexcept;

/** "SIGINT", "SIGTERM" or "SIGHUP"; "a signal" for any other. */
const char* interruptName (int signal) noexcept;

} // namespace torvex::cli
