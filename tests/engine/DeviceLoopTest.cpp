// The audio callback driven the way a sound card drives it: block after
// block at 44100 Hz and 512 samples, with the clock the host-time
// regression reads advancing exactly as the blocks do, so Link's beat and
// with it every clip start falls on a known sample.

#include "engine/AudioBusInterface.h"
#include "engine/LinkAudioDevice.h"
#include "engine/LinkEngine.h"
#include "engine/PlayListScheduler.h"
#include "engine/RecordingActionHandler.h"
#include "engine/TakeCounter.h"
#include "engine/TempoProvider.h"
#include "engine/TransportLoop.h"
#include "model/AudioRegion.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "storage/AudioResource.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/FakeAudioDevice.h"
#include "support/NetworkIsolation.h"
#include "support/ScopedState.h"
#include "support/SimulatedDeviceClock.h"
#include "support/TestDocument.h"
#include "support/VoiceFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr double deviceRate = 44100.0;
    constexpr int deviceBlockSize = 512;
    constexpr double deviceClocksPerSecond = 48.0; // 120 beats per minute

    // Loop 1 s .. 2 s.
    constexpr double loopStart = 48.0, loopEnd = 96.0;
    constexpr int64_t loopStartSample = 44100, loopEndSample = 88200;

    /** Where the looped transport stands at a linear output sample. */
    int64_t loopedSample (int64_t i)
    {
        return i < loopEndSample ? i : loopStartSample + (i - loopStartSample) % (loopEndSample - loopStartSample);
    }

    float inputSignal (int64_t k) { return -0.2f - 0.6f * (float) (k % 997) / 997.0f; }

    /** The main view's part in a recording: it forwards the loop and
        recording messages to the handler. */
    struct ViewStandIn : juce::ActionListener
    {
        ViewStandIn (RecordingActionHandler& h, PlayListScheduler& s) : handler (h), scheduler (s) {}

        void actionListenerCallback (const juce::String& message) override
        {
            if (message == PlayListScheduler::recordingFinishedMessage)
            {
                handler.onRecordingFinished();
                scheduler.rebuildSchedule();
                ++finishedCount;
            }
            else if (message == TransportLoop::loopActionMessage && scheduler.isRecording())
            {
                handler.onLoopWrapped();
            }
            else if (message == TransportLoop::loopEnteredMessage && scheduler.isRecording())
            {
                handler.onLoopEntered();
            }
        }

        RecordingActionHandler& handler;
        PlayListScheduler& scheduler;
        int finishedCount = 0;
    };

    /** A document with a two-input device, a callback on it and a view
        forwarding its messages; every bus channel goes to its own output. */
    struct DeviceLoop : ::testing::TestWithParam<bool>
    {
        DeviceLoop()
        {
            doc.busInterface->setMasterGain (1.0f);
            doc.busInterface->setDirectChannelOutput (true);
            doc.busInterface->drainCommands();
            doc.busInterface->setImmediateModeOverride (false);
            doc.transportLoop->setLoopData ({ loopStart, loopEnd, 1.0, true });

            doc.tempoProvider->addActionListener (&view);
            doc.container->juce::ActionBroadcaster::addActionListener (&view);
        }

        void SetUp() override
        {
            if (GetParam() && ! isNetworkIsolated())
                GTEST_SKIP() << "switching Link networking on needs a network namespace of the test's own";

            doc.linkEngine->setEnabled (GetParam());
        }

        ~DeviceLoop() override
        {
            doc.tempoProvider->removeActionListener (&view);
            doc.container->juce::ActionBroadcaster::removeActionListener (&view);
            doc.transportLoop->cancelPendingUpdate();
            doc.linkEngine->setEnabled (false);
        }

        /** A mono clip of clipSignal on a new track, read memory-mapped. */
        std::vector<float> addClip (double positionClocks, double seconds)
        {
            const auto file = folder / ("clip" + juce::String (++numFiles) + ".wav");
            EXPECT_TRUE (writeSignalWav (file, 1, (int) std::llround (seconds * deviceRate), deviceRate, clipSignal));

            auto track = doc.container->addTrack ("");
            const auto group = track->addResourceGroup();
            const auto reader = openMappedReader (file);
            auto samples = readChannel (*reader, 0);
            const auto resource = doc.resourceContainer->addResource (juce::URL (file), reader, track, group, 0, 0);
            EXPECT_NE (track->addClipForResource (resource, group, timeunit::clocks, positionClocks), nullptr);
            return samples;
        }

        void startDevice()
        {
            captureStdout ([this] { device.audioDeviceAboutToStart (&fake); });
        }

        /** Runs blocks up to the linear sample; the outputs are kept when
            a buffer is given. Every 16th block the message thread gets its
            turn and the header's timer grows the recording clips. */
        void runUntil (int64_t endSample, juce::AudioBuffer<float>* outputs = nullptr)
        {
            while ((int64_t) device.sampleTime < endSample)
            {
                const auto first = (int64_t) device.sampleTime;
                juce::AudioBuffer<float> inputs (2, deviceBlockSize), block (2, deviceBlockSize);
                inputs.clear();

                for (int i = 0; i < deviceBlockSize; ++i)
                    inputs.setSample (0, i, inputSignal (first + i));

                clock.setSample (first);
                device.audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), 2,
                                                         block.getArrayOfWritePointers(), 2, deviceBlockSize, {});

                if (outputs != nullptr)
                    for (int c = 0; c < 2; ++c)
                        outputs->copyFrom (c, (int) first, block, c, 0, deviceBlockSize);

                if ((first / deviceBlockSize) % 16 == 15)
                    giveTheMessageThreadItsTurn();
            }
        }

        void giveTheMessageThreadItsTurn()
        {
            deliverMessages();

            if (doc.scheduler->isRecording())
                handler.updateRecordingClips();
        }

        ScopedTemporaryProject project;
        ScopedSimulatedClock clock { deviceRate };
        TemporaryFolder folder;
        TestDocument doc { makeDeviceManagerWithInputs (2) };
        RecordingActionHandler handler { doc.container, doc.resourceContainer, doc.transportLoop, doc.scheduler };
        ViewStandIn view { handler, *doc.scheduler };
        LinkAudioDevice device { doc.linkEngine, doc.scheduler };
        FakeAudioDevice fake { deviceRate, deviceBlockSize, 0 };
        int numFiles = 0;
    };
}

// Two clips on their own tracks, playing from 0 into a loop of 1 s .. 2 s:
// the first (0.5 s .. 2.5 s) starts at sample 22050 and, at every wrap,
// continues with its material of the loop start; the second (1.3 s .. 1.6 s)
// starts at sample 57330 in every pass. Both start inside a block.
TEST_P (DeviceLoop, ClipsStartAtTheirExactSamplesInEveryLoopPass)
{
    const auto first = addClip (24.0, 2.0);
    const auto second = addClip (1.3 * deviceClocksPerSecond, 0.3);
    startDevice();

    doc.scheduler->setStartPosition (timeunit::clocks, 0.0);
    doc.scheduler->play();

    constexpr int64_t length = 176128; // 344 blocks, just under 4 s: three loop passes
    juce::AudioBuffer<float> out (2, (int) length);
    runUntil (length, &out);

    ASSERT_EQ (22050 % deviceBlockSize == 0, false);
    ASSERT_EQ (57330 % deviceBlockSize == 0, false);
    EXPECT_EQ (doc.transportLoop->getLoopCounter(), 2);

    const struct
    {
        const std::vector<float>& samples;
        int64_t start;
    } clips[] { { first, 22050 }, { second, 57330 } };

    for (int c = 0; c < 2; ++c)
    {
        for (int64_t i = 0; i < length; ++i)
        {
            const auto k = loopedSample (i) - clips[c].start;
            const auto expected = k >= 0 && k < (int64_t) clips[c].samples.size() ? clips[c].samples[(size_t) k] : 0.0f;
            ASSERT_EQ (out.getSample (c, (int) i), expected) << "track " << c + 1 << ", output sample " << i;
        }
    }

    doc.scheduler->stop();
}

// A take recorded from 0.5 s on through three loop passes becomes clips per
// pass: the part before the loop ends at the loop start, and the loop plays
// the last loop length of the take, split where the take stopped.
TEST_P (DeviceLoop, ATakeThroughTheLoopBecomesAClipPerPass)
{
    const ScopedTakeCounter takes (0);
    auto track = doc.container->addTrack ("");
    track->ensureNumChannels (1);
    startDevice();
    track->setChannelRecord (0, true);

    doc.scheduler->setStartPosition (timeunit::clocks, 0.0);
    doc.scheduler->play();
    runUntil (22050);

    // The application side sees the session play once Link's own thread
    // took the audio thread's start (with networking on, up to half a second).
    const auto playingBy = juce::Time::getMillisecondCounter() + 5000;
    while (! doc.scheduler->isPlaying() && juce::Time::getMillisecondCounter() < playingBy)
        juce::Thread::sleep (1);

    ASSERT_TRUE (doc.scheduler->isPlaying());

    // The take's first sample is the first input sample of the next block.
    const auto takeStart = (int64_t) device.sampleTime;
    doc.scheduler->startRecording (-1);
    const auto recordStart = doc.scheduler->getState().recordStartPositionClocks;
    ASSERT_EQ (track->getPlayList()->getNumItems(), 1u);
    const auto entryClip = track->getPlayList()->getItems().front();
    EXPECT_NEAR (entryClip->getPosition (timeunit::clocks), recordStart, 1.0e-9);
    // Link's host times are whole microseconds: about a fortieth of a sample.
    EXPECT_NEAR (recordStart, (double) (takeStart - deviceBlockSize) / deviceRate * deviceClocksPerSecond, 1.0e-4)
        << "the play position of the last block before the start";

    runUntil (3 * 44100 + 22050);
    const auto takeEnd = (int64_t) device.sampleTime;
    doc.scheduler->stopRecording (-1);
    doc.scheduler->stop();
    runUntil (takeEnd + 4 * deviceBlockSize);

    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (view.finishedCount == 0 && juce::Time::getMillisecondCounter() < deadline)
        deliverMessages();

    ASSERT_EQ (view.finishedCount, 1);

    // The take holds the input from its first sample to the stop.
    const auto file = doc.busInterface->getTakeFileName (0);
    ASSERT_TRUE (file.existsAsFile());
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, takeEnd - takeStart);
    const auto take = readChannel (*reader, 0);

    for (size_t k = 0; k < take.size(); ++k)
        ASSERT_NEAR (take[k], inputSignal (takeStart + (int64_t) k), 1.0e-6f) << "take sample " << k;

    // Three clips: up to the loop start, then the last loop length of the
    // take as two passes that meet where the take stopped.
    const auto clips = track->getPlayList()->getItems();
    ASSERT_EQ (clips.size(), 3u);

    const auto takeClocks = (double) take.size() / deviceRate * deviceClocksPerSecond;
    const auto loopLength = loopEnd - loopStart;
    const auto passes = (recordStart + takeClocks - loopStart) / loopLength;
    const auto lastPart = (passes - std::floor (passes)) * loopLength;

    const auto expectClip = [] (const PlayListItem& clip, double position, double start, double end, const char* what)
    {
        const auto region = clip.getRegionRange (timeunit::clocks);
        EXPECT_NEAR (clip.getPosition (timeunit::clocks), position, 1.0e-6) << what;
        EXPECT_NEAR (region.first, start, 1.0e-6) << what;
        EXPECT_NEAR (region.second, end, 1.0e-6) << what;
        EXPECT_FALSE (clip.growing) << what;
        EXPECT_FALSE (clip.isRecording()) << what;
        EXPECT_EQ (clip.getSources().size(), 1u) << what;
    };

    const auto atPosition = [&clips] (double position)
    {
        const auto found = std::find_if (clips.begin(), clips.end(), [position] (const auto& clip)
                                         { return std::abs (clip->getPosition (timeunit::clocks) - position) < 1.0e-6; });
        return found != clips.end() ? *found : nullptr;
    };

    expectClip (*entryClip, recordStart, 0.0, loopStart - recordStart, "before the loop");

    const auto current = atPosition (loopStart);
    const auto previous = atPosition (loopStart + lastPart);
    ASSERT_NE (current, nullptr);
    ASSERT_NE (previous, nullptr);
    expectClip (*current, loopStart, takeClocks - lastPart, takeClocks, "the last pass");
    expectClip (*previous, loopStart + lastPart, takeClocks - loopLength, takeClocks - lastPart, "the pass before");
}

INSTANTIATE_TEST_SUITE_P (Link, DeviceLoop, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? std::string ("Enabled") : std::string ("Disabled"); });
