#include "engine/AudioBusRenderer.h"
#include "engine/ClipTransportSource.h"
#include "engine/PlayListScheduler.h"
#include "engine/VoiceSource.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "support/AllocationCounter.h"
#include "support/AudioFixtures.h"
#include "support/LockCounter.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"
#include "support/VoiceFixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace torvex
{
namespace
{

using namespace test;

// The scheduler's block as the audio callback runs it (clip render, command
// drain, mixer) over clips of every kind: memory-mapped and read-ahead files,
// re-pitched and stretched, tempo-locked, with fades, looping through wraps,
// taking new schedules while voices play (gain changes, moves, stretch
// changes that restart later), following tempo changes and stopping. Once
// every path has run once, none of it allocates or takes a blocking lock.
TEST (SchedulerRealtime, RenderingTheScheduleNeitherAllocatesNorLocksAfterWarmUp)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;

    ScopedTemporaryProject project;
    TemporaryFolder folder;
    TestDocument doc;
    doc.busInterface->setDirectChannelOutput (true);

    const auto file = folder / "material.wav";
    ASSERT_TRUE (writeSignalWav (file, 1, (int) (8 * rate), rate, positionSignal));

    std::vector<std::shared_ptr<PlayListItem>> clips;
    const auto addClip = [&] (double positionClocks, bool streamed)
    {
        auto track = doc.container->addTrack ("");
        const auto group = track->addResourceGroup();
        const auto reader = streamed ? openStreamedReader (file) : openMappedReader (file);
        const auto resource = doc.resourceContainer->addResource (juce::URL (file), reader, track, group, 0, 0);
        clips.push_back (track->addClipForResource (resource, group, timeunit::clocks, positionClocks));
        return clips.back();
    };

    const auto mappedRepitch = addClip (0.0, false);
    const auto streamedRepitch = addClip (120.0, true);
    streamedRepitch->setRegionRange (timeunit::seconds, 0.0, 4.0);
    const auto streamedStretch = addClip (0.0, true);
    streamedStretch->setStretchMode (1);
    streamedStretch->setSpeedRatio (1.25);
    const auto lockedStretch = addClip (150.0, false);
    lockedStretch->setStretchMode (1);
    lockedStretch->setClipTempo (100.0);
    lockedStretch->setTempoLocked (true);
    const auto faded = addClip (200.0, true);
    faded->setRegionRange (timeunit::seconds, 1.0, 3.0);
    faded->clipGain.fadeInStart = -24.0;
    faded->clipGain.fadeIn = 24.0;
    faded->clipGain.fadeOutEnd = -12.0;
    faded->clipGain.fadeOut = 24.0;

    for (const auto& clip : clips)
        ASSERT_EQ (clip->getSources().size(), 1u);

    doc.scheduler->prepare (blockSize, rate);
    doc.transportLoop->setLoopData ({ 96.0, 288.0, 1.0, true });

    juce::AudioBuffer<float> out (8, blockSize);
    double seconds = 0.0;

    size_t allocations = 0, locks = 0;
    int restartsPlanned = 0;
    bool counting = false;

    const auto audioThread = [&] (const std::function<void()>& work)
    {
        if (! counting)
        {
            work();
            return;
        }

        ScopedAllocationCounter allocationCounter;
        ScopedLockCounter lockCounter;
        work();
        allocations += allocationCounter.getCount();
        locks += lockCounter.getCount();
    };

    const auto runBlocks = [&] (int numBlocks, const std::function<void (int)>& beforeBlock)
    {
        for (int b = 0; b < numBlocks; ++b)
        {
            beforeBlock (b);
            const auto numChannels = doc.container->getNumChannels();
            const auto tempo = doc.tempoProvider->getTempo();

            audioThread ([&] { doc.renderScheduledBlock (numChannels, tempo, seconds, out); });

            seconds += blockSize / rate;
        }
    };

    const auto round = [&] (int variant)
    {
        // Message thread: start at 5.5 s, inside the loop 2 s .. 6 s.
        doc.tempoProvider->tempo.store (120.0);
        seconds = 5.5;
        doc.scheduler->setStartPosition (timeunit::seconds, seconds);
        doc.scheduler->play();
        runBlocks (30, [] (int) {});

        // A new schedule while the voices play: a gain change, a move, a
        // stretched clip at a new speed (restarted about 50 ms later).
        mappedRepitch->clipGain.setGain (0, true, variant % 2 == 0 ? 0.5 : 1.0);
        streamedRepitch->setPosition (timeunit::clocks, variant % 2 == 0 ? 132.0 : 120.0);
        streamedStretch->setSpeedRatio (variant % 2 == 0 ? 1.1 : 1.25);
        doc.scheduler->rebuildSchedule();

        // Through the wrap at 6 s, with a tempo change on the way.
        runBlocks (120, [&] (int b)
        {
            if (b == 1)
                restartsPlanned += streamedStretch->getSources().front()->scheduledStart >= 0.0 ? 1 : 0;

            if (b == 60)
                doc.tempoProvider->tempo.store (125.0);
        });

        doc.scheduler->stop();
        runBlocks (2, [] (int) {});
    };

    round (0);
    round (1);

    EXPECT_EQ (restartsPlanned, 2) << "the stretched clip's new speed waits for a primed restart";
    EXPECT_GE (lockedStretch->getSources().front()->getTransportSource()->getSpeedRatio(), 1.24)
        << "the tempo-locked clip followed the tempo";
    EXPECT_GE (streamedRepitch->getSources().front()->getTransportSource()->getChainSwaps(), 1)
        << "a start took the primed standby chain";

    counting = true;
    round (0);
    round (1);

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
}

} // namespace
} // namespace torvex
