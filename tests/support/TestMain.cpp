#include "support/NetworkIsolation.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstring>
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

    ::testing::InitGoogleTest (&argc, argv);
    // Broadcasters and timers need JUCE's runtime and a message manager.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}
