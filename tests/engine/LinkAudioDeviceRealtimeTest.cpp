/*
 * Runs the audio callback on the test's own thread, with four monitored stereo tracks and an
 * active loop, and counts the allocations and locks of each block. Setup, device start and warm-up
 * come first because they may allocate. After that, mix, tempo and bypass changes are made between
 * the counted calls, so the callback has to take them up without allocating or locking.
 */
#include "engine/AudioBusInterface.h"
#include "engine/LinkAudioDevice.h"
#include "engine/LinkEngine.h"
#include "engine/TransportLoop.h"
#include "support/AllocationCounter.h"
#include "support/CaptureOutput.h"
#include "support/FakeAudioDevice.h"
#include "support/LockCounter.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

TEST (Realtime, AudioCallbackNeitherAllocatesNorLocksAfterWarmUp)
{
    constexpr int blockSize = 512;

    TestDocument doc;
    LinkAudioDevice device (doc.linkEngine, doc.scheduler);
    device.services = LinkAudioDevice::Services::of (doc.container);

    std::vector<std::shared_ptr<AudioTrack>> tracks;

    for (int t = 0; t < 4; ++t)
    {
        auto track = doc.container->addTrack ("");
        track->ensureNumChannels (2);

        for (int c = 0; c < 2; ++c)
        {
            auto data = track->getChannelData (c);
            data.monitor = true;
            data.pan = c == 0 ? -0.5f : 0.5f;
            track->setChannelData (c, data);
        }

        tracks.push_back (track);
    }

    doc.busInterface->setMasterGain (1.0f);
    // With immediate mode off, later mix changes wait as commands until the callback drains them,
    // which puts that drain under the counters.
    doc.busInterface->setImmediateModeOverride (false);
    doc.transportLoop->setLoopData ({ 0.0, 96.0, 1.0, true });

    FakeAudioDevice fake (48000.0, blockSize, 128);
    captureStdout ([&] { device.audioDeviceAboutToStart (&fake); });

    juce::AudioBuffer<float> inputs (2, blockSize), outputs (2, blockSize);
    juce::Random random (3);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            inputs.setSample (c, i, random.nextFloat() - 0.5f);

    const auto run = [&]
    {
        device.audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), 2, outputs.getArrayOfWritePointers(), 2,
                                                 blockSize, {});
    };

    // Warm-up: Link starts at beat 0 inside the loop, whose entry posts the
    // one update message that carries loop events to the message thread.
    doc.linkEngine->requestBeat (0.0);
    device.requestStart();

    for (int i = 0; i < 8; ++i)
        run();

    ASSERT_TRUE (doc.linkEngine->isPlayingOnAudioThread());

    // More blocks than the host-time filter keeps, so its window wraps.
    for (int i = 0; i < 600; ++i)
    {
        // The message thread changes the mix and the tempo now and then;
        // its allocations are its own.
        if (i % 10 == 0)
            tracks[(size_t) (i / 10) % tracks.size()]->setChannelGain (i % 2, 0.5f + 0.001f * (float) i);

        // The tempo rises by one every 50 blocks through integer division, from 120 up to 131.
        if (i % 50 == 0)
        {
            doc.busInterface->setMasterGain (0.9f);
            doc.linkEngine->requestTempo (120.0 + i / 50);
        }

        // Blocks 99, 199 and so on run bypassed, so that path is counted too.
        if (i % 100 == 99)
            device.setBypassed (true);

        // Created after the changes above, so only the callback is counted.
        ScopedAllocationCounter allocations;
        ScopedLockCounter locks;

        run();

        ASSERT_EQ (allocations.getCount(), 0u) << "block " << i;
        ASSERT_EQ (locks.getCount(), 0u) << "block " << i;

        if (device.isBypassed())
            device.setBypassed (false);
    }

    // The 8 warm-up blocks and 594 of the 600 others are not bypassed. These 602 leave a margin
    // over 500.
    EXPECT_GT (device.sampleTime.load(), 500u * blockSize);
    EXPECT_GT (doc.busInterface->getMasterLevel (0), 0.0f);
    // Drops a loop message that may still be waiting before the document is destroyed.
    doc.transportLoop->cancelPendingUpdate();
}
