#include "engine/LinkAudioDevice.h"

#include "engine/AudioBusInterface.h"
#include "engine/LinkEngine.h"
#include "engine/LockFreeCommander.h"
#include "engine/TransportLoop.h"
#include "support/CaptureOutput.h"
#include "support/AudioFixtures.h"
#include "support/FakeAudioDevice.h"
#include "support/LinkSession.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace torvex;
using namespace torvex::test;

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

namespace
{
    /** Device inputs and outputs of one block. */
    struct DeviceBlock
    {
        DeviceBlock (int numSamples, float inputValue = 0.0f, int numOutputs = 2, float outputFill = 9.0f)
            : inputs (2, numSamples), outputs (numOutputs, numSamples)
        {
            inputs.clear();
            juce::FloatVectorOperations::fill (inputs.getWritePointer (0), inputValue, numSamples);

            for (int c = 0; c < numOutputs; ++c)
                juce::FloatVectorOperations::fill (outputs.getWritePointer (c), outputFill, numSamples);
        }

        void run (LinkAudioDevice& device)
        {
            device.audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), inputs.getNumChannels(),
                                                     outputs.getArrayOfWritePointers(), outputs.getNumChannels(),
                                                     outputs.getNumSamples(), {});
        }

        /** True when every output sample lies within 1e-6 of the value. */
        bool outputsAre (float value) const
        {
            for (int c = 0; c < outputs.getNumChannels(); ++c)
                for (int i = 0; i < outputs.getNumSamples(); ++i)
                    if (std::abs (outputs.getSample (c, i) - value) > 1.0e-6f)
                        return false;

            return true;
        }

        juce::AudioBuffer<float> inputs, outputs;
    };

    /** A document with one monitored channel, a device driving it and a
        started fake device. Commands reach the audio side only through the
        callback's drain once the rig is built. */
    struct DeviceRig
    {
        explicit DeviceRig (double sampleRate = 48000.0, int blockSize = 512, int outputLatency = 0)
            : fake (sampleRate, blockSize, outputLatency)
        {
            device.services = LinkAudioDevice::Services::of (doc.container);

            // The channel's settings and the master gain are applied before
            // the start, so every gain sits at its target when it prepares.
            auto track = doc.container->addTrack ("");
            track->ensureNumChannels (1);
            auto data = track->getChannelData (0);
            data.monitor = true;
            track->setChannelData (0, data);
            doc.busInterface->setMasterGain (1.0f);
            doc.busInterface->drainCommands();
            doc.busInterface->setImmediateModeOverride (false);

            startOutput = captureStdout ([this] { device.audioDeviceAboutToStart (&fake); });
        }

        ~DeviceRig() { doc.transportLoop->cancelPendingUpdate(); }

        TestDocument doc;
        LinkAudioDevice device { doc.linkEngine, doc.scheduler };
        FakeAudioDevice fake;
        std::string startOutput;
    };
}

TEST (LinkAudioDevice, StartTakesTheDeviceRateBlockSizeAndLatency)
{
    DeviceRig rig (48000.0, 256, 256);

    EXPECT_EQ (rig.startOutput, "OUTPUT DEVICE LATENCY: 256 samples\n");
    EXPECT_EQ (rig.device.sampleRate, 48000.0);
    EXPECT_EQ (rig.device.blockSize, 256);
    EXPECT_EQ (rig.doc.linkEngine->getSampleRate(), 48000.0);
    EXPECT_EQ (rig.doc.linkEngine->outputLatency.load(), 5333); // 256 / 48000 s, truncated
    EXPECT_EQ (rig.doc.renderer->getBlockSize(), 256);
    EXPECT_EQ (rig.doc.renderer->getSampleRate(), 48000.0);
    EXPECT_EQ (rig.doc.transportLoop->getSampleRate(), 48000.0);

    // A restart with other values prepares again; the sample count goes on.
    DeviceBlock (256).run (rig.device);
    FakeAudioDevice other (44100.0, 128, 0);
    EXPECT_EQ (captureStdout ([&] { rig.device.audioDeviceAboutToStart (&other); }), "OUTPUT DEVICE LATENCY: 0 samples\n");
    EXPECT_EQ (rig.doc.renderer->getBlockSize(), 128);
    EXPECT_EQ (rig.doc.linkEngine->outputLatency.load(), 0);
    EXPECT_EQ (rig.device.sampleTime.load(), 256u);
}

TEST (LinkAudioDevice, ClipsAndLoopAdvanceOnlyWhileLinkPlaysAtANonNegativeBeat)
{
    struct Case
    {
        const char* name;
        bool start;
        double beat;
        bool advances;
    };

    const Case cases[] = {
        { "stopped",       false, 8.0,  false },
        { "negative beat", true,  -4.0, false },
        { "playing",       true,  8.0,  true },
    };

    for (const auto& c : cases)
    {
        DeviceRig rig;
        auto& doc = rig.doc;
        doc.transportLoop->setLoopData ({ 96.0, 288.0, 1.0, true });

        ActionRecorder loopMessages;
        doc.tempoProvider->addActionListener (&loopMessages);

        if (c.start)
        {
            doc.linkEngine->requestBeat (c.beat);
            rig.device.requestStart();
        }

        std::atomic<int> commandsRun { 0 };
        doc.commander->push ([&commandsRun] { ++commandsRun; });

        DeviceBlock block (512, 0.25f);
        block.run (rig.device);

        // Commands and the mix run in every block that is not bypassed.
        EXPECT_EQ (commandsRun.load(), 1) << c.name;
        EXPECT_TRUE (block.outputsAre (0.25f)) << c.name;
        EXPECT_NEAR (doc.busInterface->getMasterLevel (0), 0.25f, 1.0e-6f) << c.name;
        EXPECT_EQ (rig.device.sampleTime.load(), 512u) << c.name;

        // Beat 8 at 120 beats per minute is 4 s: 192 clocks, inside the loop.
        const auto expected = c.advances ? 192.0 : 0.0;
        EXPECT_NEAR (doc.scheduler->getTransportPosition (timeunit::clocks), expected, 1.0e-6) << c.name;
        EXPECT_NEAR (doc.transportLoop->getLoopedPosition (timeunit::clocks), expected, 1.0e-6) << c.name;
        EXPECT_EQ (doc.transportLoop->isInside(), c.advances) << c.name;

        deliverMessages();
        const auto entered = std::count (loopMessages.messages.begin(), loopMessages.messages.end(),
                                         std::string (TransportLoop::loopEnteredMessage));
        EXPECT_EQ (entered, c.advances ? 1 : 0) << c.name;
        doc.tempoProvider->removeActionListener (&loopMessages);
    }
}

TEST (LinkAudioDevice, TheFirstBlockPlacesTheStartAtItsClockReadingPlusTheOutputLatency)
{
    // One second of output latency.
    DeviceRig rig (48000.0, 512, 48000);
    auto& link = *rig.doc.linkEngine;
    ASSERT_EQ (link.outputLatency.load(), 1000000);

    link.requestBeat (8.0);
    rig.device.requestStart();

    const auto before = linkClockNow (link);
    DeviceBlock (512).run (rig.device);
    const auto after = linkClockNow (link);

    // The start (beat 8) lies between the clock readings around the block,
    // each one second later; without the latency the beat would be 2 lower.
    const auto latency = std::chrono::seconds (1);
    EXPECT_LE (link.beatAtTime (before + latency, link.getQuantum()), 8.0 + 1.0e-9);
    EXPECT_GE (link.beatAtTime (after + latency, link.getQuantum()), 8.0 - 1.0e-9);
    EXPECT_LT (link.beatAtTime (after, link.getQuantum()), 7.0);
}

TEST (LinkAudioDevice, ABypassedBlockOnlyClearsItsOutputsAndMeasuresItsLoad)
{
    DeviceRig rig;
    std::atomic<int> commandsRun { 0 };
    rig.doc.commander->push ([&commandsRun] { ++commandsRun; });

    ASSERT_TRUE (rig.device.setBypassed (true));

    // A long block, so that even clearing it takes measurable time.
    DeviceBlock bypassed (1 << 18, 0.25f, 8, 1.0f);
    bypassed.run (rig.device);

    EXPECT_TRUE (bypassed.outputsAre (0.0f));
    EXPECT_EQ (commandsRun.load(), 0);
    EXPECT_EQ (rig.device.sampleTime.load(), 0u);
    EXPECT_FALSE (rig.device.inCallback.load());
    EXPECT_GT (rig.device.cpuLoad.load(), 0.0f);
    EXPECT_GT (rig.device.peakCpuLoad.load(), 0.0f);

    rig.device.setBypassed (false);
    DeviceBlock live (512, 0.25f);
    live.run (rig.device);

    EXPECT_EQ (commandsRun.load(), 1);
    EXPECT_TRUE (live.outputsAre (0.25f));
    EXPECT_EQ (rig.device.sampleTime.load(), 512u);
}

TEST (LinkAudioDevice, BypassingDuringABlockReturnsOnlyAfterTheBlocksWork)
{
    DeviceRig rig;
    auto& device = rig.device;

    std::atomic<bool> commandRunning { false }, releaseCommand { false };
    rig.doc.commander->push ([&]
    {
        commandRunning = true;
        while (! releaseCommand)
            std::this_thread::yield();
    });

    std::thread audio ([&device] { DeviceBlock (512).run (device); });

    while (! commandRunning)
        std::this_thread::yield();

    std::atomic<bool> bypassReturned { false };
    uint64_t sampleTimeSeenByBypass = 0;
    bool bypassResult = false;

    std::thread exporter ([&]
    {
        bypassResult = device.setBypassed (true);
        sampleTimeSeenByBypass = device.sampleTime.load();
        bypassReturned = true;
    });

    while (! device.isBypassed())
        std::this_thread::yield();

    // The block is held inside its command drain: the bypass must wait.
    EXPECT_FALSE (bypassReturned.load());

    releaseCommand = true;
    exporter.join();
    audio.join();

    EXPECT_TRUE (bypassResult);
    EXPECT_EQ (sampleTimeSeenByBypass, 512u); // the block had mixed and counted its samples
    device.setBypassed (false);
}

TEST (LinkAudioDevice, LoadIsSmoothedPeakHeldUntilTakenAndOverloadsCounted)
{
    DeviceRig rig;
    auto& device = rig.device;

    // A block whose work outlasts its duration: 64 samples at 1 GHz last
    // 64 ns, and the command keeps the block busy for at least two ticks.
    device.sampleRate = 1.0e9;
    rig.doc.commander->push ([]
    {
        const auto start = juce::Time::getHighResolutionTicks();
        while (juce::Time::getHighResolutionTicks() < start + 2) {}
    });
    DeviceBlock (64).run (device);

    EXPECT_EQ (device.overloadCount.load(), 1);
    const auto overload = device.peakCpuLoad.load();
    EXPECT_GE (overload, 1.0f);
    EXPECT_NEAR (device.cpuLoad.load(), overload * 0.2f, overload * 1.0e-5f);

    // A light block (64 samples at 1 Hz last a minute) keeps the peak.
    device.sampleRate = 1.0;
    DeviceBlock (64).run (device);
    EXPECT_EQ (device.overloadCount.load(), 1);
    EXPECT_EQ (device.peakCpuLoad.load(), overload);
    EXPECT_LT (device.cpuLoad.load(), overload * 0.2f);

    // The reader takes the peak; the next light block sets a low one.
    EXPECT_EQ (device.peakCpuLoad.exchange (0.0f), overload);
    DeviceBlock (64).run (device);
    EXPECT_LT (device.peakCpuLoad.load(), 1.0f);

    // Without a sample rate nothing is measured.
    const auto smoothed = device.cpuLoad.load();
    device.sampleRate = 0.0;
    rig.doc.commander->push ([]
    {
        const auto start = juce::Time::getHighResolutionTicks();
        while (juce::Time::getHighResolutionTicks() < start + 2) {}
    });
    DeviceBlock (64).run (device);
    EXPECT_EQ (device.cpuLoad.load(), smoothed);
    EXPECT_EQ (device.overloadCount.load(), 1);
}

TEST (LinkAudioDevice, WithoutServicesTheCallbackStillClearsAndCounts)
{
    LinkAudioDevice device;
    DeviceBlock block (128, 0.5f);
    block.run (device);

    EXPECT_TRUE (block.outputsAre (0.0f));
    EXPECT_EQ (device.sampleTime.load(), 128u);
}

TEST (LinkAudioDevice, AClipSoundsThroughTheCallbackOnlyWhileLinkPlays)
{
    DeviceRig rig;
    auto& doc = rig.doc;
    TemporaryFolder folder;
    const auto file = folder / "tone.wav";
    ASSERT_TRUE (writeTestAudio (file, 1, 2.0, 48000.0));
    ASSERT_TRUE (doc.container->addTrackWithFiles (juce::StringArray (file.getFullPathName()), {}, false, 0.0));
    doc.busInterface->drainCommands();
    captureStdout ([&] { rig.device.audioDeviceAboutToStart (&rig.fake); }); // prepares the new voice

    const auto peakOfBlocks = [&] (int numBlocks)
    {
        float peak = 0.0f;

        for (int b = 0; b < numBlocks; ++b)
        {
            DeviceBlock block (512);
            block.run (rig.device);
            peak = std::max (peak, block.outputs.getMagnitude (0, 512));
        }

        return peak;
    };

    EXPECT_EQ (peakOfBlocks (8), 0.0f) << "nothing plays before the start";

    doc.scheduler->play();
    rig.device.requestStart();
    EXPECT_GT (peakOfBlocks (40), 0.05f) << "the clip sounds once Link plays";

    doc.scheduler->stop();
    peakOfBlocks (4); // the stop takes effect, voices fade out
    EXPECT_EQ (peakOfBlocks (8), 0.0f) << "and is silent again after the stop";
}
