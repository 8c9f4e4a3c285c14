#include "engine/LinkAudioDevice.h"

#include <gtest/gtest.h>
#include <thread>

using namespace torvex;

TEST (LinkAudioDevice, BypassesNestAndNeverGoBelowZero)
{
    LinkAudioDevice device;
    EXPECT_FALSE (device.isBypassed());

    EXPECT_TRUE (device.setBypassed (true));  // the exporter
    EXPECT_TRUE (device.setBypassed (true));  // the document reader
    device.setBypassed (false);
    EXPECT_TRUE (device.isBypassed());        // the export still runs
    device.setBypassed (false);
    EXPECT_FALSE (device.isBypassed());

    device.setBypassed (false);               // unbalanced: stays at zero
    EXPECT_TRUE (device.setBypassed (true));
    EXPECT_TRUE (device.isBypassed());
}

TEST (LinkAudioDevice, BypassWaitsForTheCallbackToLeave)
{
    LinkAudioDevice device;
    device.inCallback = true;

    std::thread audio ([&]
    {
        // The callback finishes its block once it sees the bypass.
        while (! device.isBypassed())
            std::this_thread::yield();
        device.inCallback = false;
    });

    EXPECT_TRUE (device.setBypassed (true));
    EXPECT_FALSE (device.inCallback.load());
    audio.join();
}

TEST (LinkAudioDevice, AStuckCallbackEndsTheWaitWithFalse)
{
    LinkAudioDevice device;
    device.maxWaitMilliseconds = 5;
    device.inCallback = true;

    EXPECT_FALSE (device.setBypassed (true));
    EXPECT_TRUE (device.isBypassed()); // still held: the caller lifts it
    device.setBypassed (false);
    EXPECT_FALSE (device.isBypassed());
}
