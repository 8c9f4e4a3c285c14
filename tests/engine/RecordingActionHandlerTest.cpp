#include "engine/RecordingActionHandler.h"

#include "engine/AudioBusInterface.h"
#include "engine/PlayListScheduler.h"
#include "engine/Recording.h"
#include "engine/TakeCounter.h"
#include "engine/TransportLoop.h"
#include "model/AudioRegion.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "storage/AudioResource.h"
#include "support/FakeAudioDevice.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** Starts a recording the way the transport does: the record start
        position is stored, the take-start hook makes the clips, then the
        takes start. */
    void startRecording (PlayListScheduler& scheduler, double startClocks)
    {
        scheduler.setStartPosition (timeunit::clocks, startClocks);
        scheduler.startRecording (-1);
    }

    void stopRecording (PlayListScheduler& scheduler)
    {
        scheduler.stopRecording (-1);
    }

    /** Where a clip sits and which part of its take it plays, in seconds. */
    struct ClipPlacement
    {
        double position, start, end;
    };

    constexpr double handlerRate = 1000.0;   // small, so the take writer never falls behind
    constexpr double clocksPerSecond = 48.0; // 120 beats per minute

    struct HandlerFixture : ::testing::Test
    {
        HandlerFixture()
        {
            doc.analysisWorker->autoAnalysisEnabled = true;
            doc.recording->setSampleRate (handlerRate);
            doc.transportLoop->prepare (handlerRate);
            track = doc.container->addTrack ("");
            track->ensureNumChannels (2);
        }

        ~HandlerFixture() override { doc.transportLoop->cancelPendingUpdate(); }

        std::vector<std::shared_ptr<PlayListItem>> clips() const { return track->getPlayList()->getItems(); }

        std::shared_ptr<PlayListItem> clipWith (bool (*flag) (const PlayListItem&)) const
        {
            for (const auto& clip : clips())
                if (flag (*clip))
                    return clip;

            return {};
        }

        void start (double startSeconds)
        {
            doc.transportLoop->resetCounters();
            doc.transportLoop->setPosition (timeunit::seconds, startSeconds);
            linearSamples = (int64_t) (startSeconds * handlerRate);
            startRecording (*doc.scheduler, startSeconds * clocksPerSecond);
        }

        /** One 0.1 s block: the armed input reaches the take, the loop folds
            the position, the loop messages and the header's update follow. */
        void step()
        {
            constexpr int blockSize = 100;
            const std::vector<float> silence (blockSize, 0.0f);

            for (int slot = 0; slot < 2; ++slot)
                if (auto* recorder = doc.recording->getChannelInput (slot))
                    recorder->writeBlock (silence.data(), blockSize);

            auto& loop = *doc.transportLoop;
            const auto wasInside = loop.isInside();
            const auto block = loop.process (blockSize, timeunit::seconds, (double) linearSamples / handlerRate);
            linearSamples += blockSize;

            if (! wasInside && loop.isInside())
                handler.onLoopEntered();

            if (block.wrapped)
                handler.onLoopWrapped();

            handler.updateRecordingClips();
        }

        void runUntil (double seconds)
        {
            while ((double) linearSamples < seconds * handlerRate - 0.5)
                step();
        }

        void finish()
        {
            stopRecording (*doc.scheduler);
            handler.onRecordingFinished();
        }

        static void expectClip (const PlayListItem& clip, double position, double start, double end, const char* what)
        {
            const auto region = clip.getRegionRange (timeunit::clocks);
            EXPECT_NEAR (clip.getPosition (timeunit::clocks), position, 1.0e-6) << what;
            EXPECT_NEAR (region.first, start, 1.0e-6) << what;
            EXPECT_NEAR (region.second, end, 1.0e-6) << what;
        }

        ScopedTemporaryProject project;
        ScopedTakeCounter counter { 0 };
        TestDocument doc { makeDeviceManagerWithInputs (2) };
        RecordingActionHandler handler { doc.container, doc.resourceContainer, doc.transportLoop, doc.scheduler };
        std::shared_ptr<AudioTrack> track;
        int64_t linearSamples = 0;
    };

    bool isGrowing (const PlayListItem& c) { return c.growing; }
    bool isCurrentPass (const PlayListItem& c) { return c.currentLoopPass; }
    bool isPreviousPass (const PlayListItem& c) { return c.previousLoopPass; }
}

TEST_F (HandlerFixture, EachArmedTrackGetsAGroupResourcesPerArmedChannelAndOneNamedTakeClip)
{
    track->setChannelRecord (-1, true);
    auto idle = doc.container->addTrack ("");
    idle->ensureNumChannels (1);

    start (1.0);

    ASSERT_EQ (clips().size(), 1u);
    const auto clip = clips().front();
    EXPECT_TRUE (clip->growing);
    EXPECT_TRUE (clip->isRecording());
    EXPECT_NEAR (clip->getPosition (timeunit::clocks), 48.0, 1.0e-9);
    EXPECT_EQ (idle->getPlayList()->getNumItems(), 0u);

    // One resource per armed channel, in channel order, in the new group.
    const auto resources = clip->getRegion()->getAudioResources();
    ASSERT_EQ (resources.size(), 2u);
    EXPECT_EQ (resources[0]->getChannelMapping().getDestinationChannel(), 0);
    EXPECT_EQ (resources[1]->getChannelMapping().getDestinationChannel(), 1);
    EXPECT_EQ (resources[0]->getResourceGroup(), clip->getRegion()->group);

    // The first take of the run is take 01 in the clip and in the file names.
    EXPECT_EQ (clip->getRegion()->getName().rfind ("take 01 [", 0), 0u) << clip->getRegion()->getName();
    EXPECT_TRUE (doc.busInterface->getTakeFileName (0).getFileName().startsWith ("take01-chan01-"));
    EXPECT_TRUE (doc.busInterface->getTakeFileName (1).getFileName().startsWith ("take01-chan02-"));
    EXPECT_EQ (takeCounter.load(), 1);

    // A track whose take runs gets no second clip.
    handler.createTakeClips();
    EXPECT_EQ (clips().size(), 1u);

    runUntil (1.5);
    finish();

    // The next start is take 02.
    start (3.0);
    ASSERT_EQ (clips().size(), 2u);
    EXPECT_EQ (clips().back()->getRegion()->getName().rfind ("take 02 [", 0), 0u);
    EXPECT_TRUE (doc.busInterface->getTakeFileName (0).getFileName().startsWith ("take02-chan01-"));
    finish();
}

TEST_F (HandlerFixture, AClipGrowsWithItsTakeAndKeepsItsLastLengthAtTheFinish)
{
    track->setChannelRecord (0, true);

    start (0.5);
    const auto clip = clips().front();
    runUntil (2.0);
    expectClip (*clip, 24.0, 0.0, 72.0, "after 1.5 s");

    // A clip that already reaches further is not shortened.
    clip->getRegion()->setRegionLength (timeunit::clocks, 100.0);
    handler.updateRecordingClips();
    EXPECT_NEAR (clip->getRegionRange (timeunit::clocks).second, 100.0, 1.0e-6);
    clip->getRegion()->setRegionLength (timeunit::clocks, 72.0);

    // Samples after the last update do not change the clip at the finish.
    runUntil (2.5);
    doc.recording->getChannelInput (0)->writeBlock (std::vector<float> (200, 0.0f).data(), 200);
    finish();

    expectClip (*clip, 24.0, 0.0, 96.0, "finished");
    EXPECT_FALSE (clip->growing);
    EXPECT_FALSE (clip->isRecording());
    EXPECT_EQ (clip->getSources().size(), 1u);

    // The finished file has its reader and waits for analysis.
    const auto file = doc.busInterface->getTakeFileName (0);
    ASSERT_TRUE (file.existsAsFile());
    const auto queue = doc.analysisWorker->getQueue();
    EXPECT_TRUE (std::any_of (queue.begin(), queue.end(), [&file] (const auto& job) { return job.file == file; }));
}

TEST_F (HandlerFixture, ATakeFromBeforeTheLoopIsCutAtTheEntryAndLaidOutPerPass)
{
    // Loop 2 s .. 6 s.
    doc.transportLoop->setLoopData ({ 96.0, 288.0, 1.0, true });
    track->setChannelRecord (0, true);
    start (0.0);
    const auto first = clips().front();

    // The entry: the take clip ends at the loop start, a new clip goes on there.
    runUntil (2.1);
    ASSERT_EQ (clips().size(), 2u);
    expectClip (*first, 0.0, 0.0, 96.0, "cut at the entry");
    EXPECT_FALSE (first->growing);
    const auto continued = clipWith (isGrowing);
    ASSERT_NE (continued, nullptr);
    expectClip (*continued, 96.0, 96.0, 100.8, "continued");

    // The first wrap: a clip at the loop start takes the new pass, the
    // previous pass gives way from its left edge behind the play head.
    runUntil (7.0);
    ASSERT_EQ (clips().size(), 3u);
    const auto current = clipWith (isCurrentPass);
    ASSERT_NE (current, nullptr);
    EXPECT_TRUE (continued->previousLoopPass);
    EXPECT_TRUE (continued->growing);
    expectClip (*current, 96.0, 288.0, 331.2, "new pass");
    expectClip (*continued, 139.2, 139.2, 288.0, "previous pass");

    // Later wraps move both one loop length on in the take.
    runUntil (10.5);
    expectClip (*current, 96.0, 480.0, 499.2, "new pass after the second wrap");
    expectClip (*continued, 115.2, 307.2, 480.0, "previous pass after the second wrap");
    EXPECT_EQ (clips().size(), 3u);

    runUntil (12.0);
    finish();

    // 12 s of take from 0 s: 2.5 loop lengths past the loop start. The loop
    // plays the last 4 s: 10..12 s at 2 s and 8..10 s at 4 s.
    expectClip (*first, 0.0, 0.0, 96.0, "first");
    expectClip (*current, 96.0, 480.0, 576.0, "last pass");
    expectClip (*continued, 192.0, 384.0, 480.0, "pass before");

    for (const auto& clip : clips())
    {
        EXPECT_FALSE (clip->growing);
        EXPECT_FALSE (clip->currentLoopPass);
        EXPECT_FALSE (clip->previousLoopPass);
        EXPECT_EQ (clip->getSources().size(), 1u);
    }
}

TEST_F (HandlerFixture, ATakeStartedAtTheLoopStartEndsAsTheLastTwoPartialPasses)
{
    // Loop 2 s .. 6 s; the take starts at 2 s and stops after 10 s.
    doc.transportLoop->setLoopData ({ 96.0, 288.0, 1.0, true });
    track->setChannelRecord (0, true);
    start (2.0);
    runUntil (12.0);

    ASSERT_NE (clipWith (isPreviousPass), nullptr);
    ASSERT_NE (clipWith (isCurrentPass), nullptr);
    const auto previous = clipWith (isPreviousPass);
    const auto current = clipWith (isCurrentPass);
    finish();

    ASSERT_EQ (clips().size(), 2u);
    // cycles = 2.5: the current pass plays 8..10 s at the loop start, the
    // previous pass 6..8 s at 4 s.
    expectClip (*current, 96.0, 8.0 * clocksPerSecond, 10.0 * clocksPerSecond, "current pass");
    expectClip (*previous, 192.0, 6.0 * clocksPerSecond, 8.0 * clocksPerSecond, "previous pass");
}

TEST_F (HandlerFixture, WithoutARunningRecordingTheUpdateLeavesClipsAlone)
{
    track->setChannelRecord (0, true);
    start (0.0);
    runUntil (1.0);
    finish();

    // Even a clip still marked as growing keeps its length once the
    // recording has stopped.
    const auto clip = clips().front();
    clip->growing = true;
    clip->getRegion()->setRegionLength (timeunit::clocks, 10.0);
    handler.updateRecordingClips();

    EXPECT_NEAR (clip->getRegionRange (timeunit::clocks).second, 10.0, 1.0e-9);
}
