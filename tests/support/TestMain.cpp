#include "support/NetworkIsolation.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torvex::test
{

namespace
{
    bool networkIsolated = false;

    void bringLoopbackUp()
    {
        const auto fd = ::socket (AF_INET, SOCK_DGRAM, 0);

        if (fd < 0)
            return;

        ifreq request {};
        std::strncpy (request.ifr_name, "lo", IFNAMSIZ - 1);

        if (::ioctl (fd, SIOCGIFFLAGS, &request) == 0)
        {
            request.ifr_flags |= IFF_UP;
            ::ioctl (fd, SIOCSIFFLAGS, &request);
        }

        ::close (fd);
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define KESTROLIN_OWN_CRASH_REPORT 0
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        #define KESTROLIN_OWN_CRASH_REPORT 0
    #endif
#endif
#ifndef KESTROLIN_OWN_CRASH_REPORT
    #define KESTROLIN_OWN_CRASH_REPORT 1
#endif

namespace
{
    /** A crash of a test program prints where it happened (the program's
        and libraries' addresses, for addr2line) before the program dies of
        its signal as it would have: a crash seen once on a loaded machine
        can then be found. The sanitizers report crashes themselves. */
    void printBacktraceAndDie (int signal)
    {
        static const char heading[] = "\nFatal signal; the stack, innermost first:\n";
        [[maybe_unused]] const auto written = ::write (STDERR_FILENO, heading, sizeof (heading) - 1);
        void* frames[64];
        ::backtrace_symbols_fd (frames, ::backtrace (frames, 64), STDERR_FILENO);
        std::signal (signal, SIG_DFL);
        std::raise (signal);
    }

    void reportCrashes()
    {
        if (! KESTROLIN_OWN_CRASH_REPORT)
            return;

        // Its own stack, so that an overflowed one can still be reported.
        static char alternateStack[1 << 16];
        stack_t stack {};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof (alternateStack);
        ::sigaltstack (&stack, nullptr);

        // Loaded before any crash: backtrace() loads libgcc on first use.
        void* frame[1];
        ::backtrace (frame, 1);

        struct sigaction action {};
        action.sa_handler = printBacktraceAndDie;
        action.sa_flags = SA_ONSTACK | SA_RESETHAND;
        sigemptyset (&action.sa_mask);

        for (const int signal : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT })
            ::sigaction (signal, &action, nullptr);
    }
}

bool isNetworkIsolated()
{
    return networkIsolated;
}

bool isolateFromNetwork()
{
    if (::unshare (CLONE_NEWNET) != 0)
        return false;

    bringLoopbackUp();
    networkIsolated = true;
    return true;
}

} // namespace torvex::test

int main (int argc, char** argv)
{
    // Before any thread exists, so that every thread of the program (Link's
    // included) stays off the machine's network.
    torvex::test::isolateFromNetwork();
    torvex::test::reportCrashes();

    ::testing::InitGoogleTest (&argc, argv);
    // Broadcasters and timers need JUCE's runtime and a message manager.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}
