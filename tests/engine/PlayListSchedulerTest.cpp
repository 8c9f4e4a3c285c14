#include "engine/AudioBusRenderer.h"
#include "engine/AudioClipContainer.h"
#include "engine/ClipTransportSource.h"
#include "engine/Playback.h"
#include "engine/PlayListScheduler.h"
#include "engine/TakeCounter.h"
#include "engine/VoiceSource.h"
#include "model/AudioRegion.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "support/AudioFixtures.h"
#include "support/FakeAudioDevice.h"
#include "support/LinkSession.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"
#include "support/VoiceFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace torvex
{
namespace
{

using namespace test;
using namespace std::chrono_literals;

constexpr double schedulerRate = 44100.0;
constexpr int schedulerBlockSize = 512;
constexpr int numOutputs = 8;
constexpr double clocksPerSecondAt120 = 48.0;

int64_t toSamples (double seconds)
{
    return std::llround (seconds * schedulerRate);
}

/** A document whose scheduler is driven block by block the way the audio
    callback drives it while Link plays: transport loop, clip render,
    command drain and mixer. Every bus channel goes to its own output. */
struct SchedulerFixture : ::testing::Test
{
    SchedulerFixture()
    {
        doc.busInterface->setDirectChannelOutput (true);
        doc.container->juce::ActionBroadcaster::addActionListener (&messages);
    }

    ~SchedulerFixture() override
    {
        doc.container->juce::ActionBroadcaster::removeActionListener (&messages);
    }

    struct Clip
    {
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<PlayListItem> item;
        std::vector<float> samples; // the file as its reader gives it
    };

    /** A mono clip of clipSignal at the position, on a new track unless one
        is given. Memory-mapped files are read directly, streamed ones ahead. */
    Clip addClip (double positionClocks, double seconds, bool streamed = false, std::shared_ptr<AudioTrack> track = {})
    {
        const auto file = folder / ("clip" + juce::String (++numFiles) + ".wav");
        EXPECT_TRUE (writeSignalWav (file, 1, (int) toSamples (seconds), schedulerRate, clipSignal));

        Clip clip;
        clip.track = track != nullptr ? track : doc.container->addTrack ("");
        const auto group = clip.track->addResourceGroup();
        const auto reader = streamed ? openStreamedReader (file) : openMappedReader (file);
        clip.samples = readChannel (*reader, 0);
        const auto resource = doc.resourceContainer->addResource (juce::URL (file), reader, clip.track, group, 0, 0);
        clip.item = clip.track->addClipForResource (resource, group, timeunit::clocks, positionClocks);
        EXPECT_NE (clip.item, nullptr);
        EXPECT_EQ (clip.item->getSources().size(), 1u);
        return clip;
    }

    VoiceSource& voiceOf (const Clip& clip) const { return *clip.item->getSources().front(); }
    ClipTransportSource& transportOf (const Clip& clip) const { return *voiceOf (clip).getTransportSource(); }

    /** One block at the linear transport position (seconds). */
    LoopBlock runBlock (double seconds, juce::AudioBuffer<float>& out)
    {
        return doc.renderScheduledBlock (doc.container->getNumChannels(), doc.tempoProvider->getTempo(), seconds, out);
    }

    /** Blocks from a linear position on; the outputs of all of them in a row. */
    juce::AudioBuffer<float> run (double startSeconds, int numBlocks, std::vector<LoopBlock>* loops = nullptr)
    {
        juce::AudioBuffer<float> all (numOutputs, numBlocks * schedulerBlockSize);
        juce::AudioBuffer<float> out (numOutputs, schedulerBlockSize);

        for (int b = 0; b < numBlocks; ++b)
        {
            const auto loop = runBlock (startSeconds + b * schedulerBlockSize / schedulerRate, out);

            if (loops != nullptr)
                loops->push_back (loop);

            for (int c = 0; c < numOutputs; ++c)
                all.copyFrom (c, b * schedulerBlockSize, out, c, 0, schedulerBlockSize);
        }

        return all;
    }

    void prepare() { doc.scheduler->prepare (schedulerBlockSize, schedulerRate); }

    /** Brings the Link session to playing, as the audio thread would. */
    bool startLink()
    {
        doc.linkEngine->requestStart();
        const auto now = linkClockNow (*doc.linkEngine);
        doc.linkEngine->processRequests (now, schedulerBlockSize);
        doc.linkEngine->processRequests (now + 10ms, schedulerBlockSize);

        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (! doc.linkEngine->isPlaying() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (1ms);

        return doc.linkEngine->isPlaying();
    }

    void stopLink()
    {
        doc.linkEngine->requestStop();
        const auto now = linkClockNow (*doc.linkEngine);
        doc.linkEngine->processRequests (now, schedulerBlockSize);

        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (doc.linkEngine->isPlaying() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (1ms);
    }

    std::vector<std::string> takeMessages()
    {
        deliverMessages();
        return std::exchange (messages.messages, {});
    }

    ScopedTemporaryProject project;
    TemporaryFolder folder;
    TestDocument doc { makeDeviceManagerWithInputs (8) }; // inputs to arm channels with
    ActionRecorder messages;
    int numFiles = 0;
};

/** First index from 'from' on whose sample is not zero; -1 when none. */
int64_t firstSound (const juce::AudioBuffer<float>& out, int channel, int64_t from = 0)
{
    for (auto i = from; i < out.getNumSamples(); ++i)
        if (out.getSample (channel, (int) i) != 0.0f)
            return i;

    return -1;
}

//==============================================================================
// Every clip voice of every track is collected, in track and clip order, and
// reaches the audio side together with the voice table it points into.
TEST_F (SchedulerFixture, RebuildCollectsEveryClipAndTheAudioSideTakesTheNewestSchedule)
{
    const auto first = addClip (96.0, 1.0);
    const auto second = addClip (0.0, 0.5, false, first.track);
    doc.container->addTrack ("");
    const auto third = addClip (480.0, 2.0, true);
    third.item->setRegionRange (timeunit::seconds, 0.25, 1.5);
    third.item->clipGain.setGain (0, true, 0.5);

    doc.container->sendChangeMessage();
    deliverMessages();

    struct Expected
    {
        const Clip* clip;
        double positionClocks, regionStart, regionEnd;
        float gain;
    };

    const Expected table[] = {
        { &second, 0.0, 0.0, 0.5, 1.0f },
        { &first, 96.0, 0.0, 1.0, 1.0f },
        { &third, 480.0, 0.25, 1.5, 0.5f },
    };

    const auto& schedule = doc.scheduler->getSchedule();
    ASSERT_EQ (schedule.size(), std::size (table));

    doc.voiceSources->takeLatest();
    ASSERT_TRUE (doc.clipContainer->take());
    const auto& audioSide = doc.clipContainer->read();
    ASSERT_EQ (audioSide.size(), schedule.size());

    for (size_t i = 0; i < std::size (table); ++i)
    {
        SCOPED_TRACE (i);
        const auto& expected = table[i];
        const auto& entry = schedule[i];
        EXPECT_EQ (entry.positionClocks, expected.positionClocks);
        EXPECT_NEAR (entry.regionStartSeconds, expected.regionStart, 1e-9);
        EXPECT_NEAR (entry.regionEndSeconds, expected.regionEnd, 1e-9);
        EXPECT_TRUE (entry.hasSource);
        EXPECT_EQ (entry.gain, expected.gain);
        EXPECT_EQ (entry.voiceIndex, doc.voiceSources->indexOf (expected.clip->item->getSources().front()));
        EXPECT_EQ (doc.voiceSources->getVoiceForAudio (entry.voiceIndex), &voiceOf (*expected.clip));
        EXPECT_EQ (audioSide[i].positionClocks, entry.positionClocks);
        EXPECT_EQ (audioSide[i].voiceIndex, entry.voiceIndex);
    }

    // The end of the last clip over all tracks: 480 + 1.25 s at 48 clocks per second.
    EXPECT_DOUBLE_EQ (doc.scheduler->arrangementEndClocks.load(), 540.0);

    // Two rebuilds between two blocks: the audio side gets only the newer.
    first.item->setPosition (timeunit::clocks, 192.0);
    doc.scheduler->rebuildSchedule();
    first.item->setPosition (timeunit::clocks, 288.0);
    doc.scheduler->rebuildSchedule();
    ASSERT_TRUE (doc.clipContainer->take());
    EXPECT_EQ (doc.clipContainer->read()[1].positionClocks, 288.0);
    EXPECT_FALSE (doc.clipContainer->take()) << "nothing newer waits";
}

//==============================================================================
struct StartCase
{
    const char* name;
    double clipClocks;
    double startClocks;
    bool streamed;
};

struct ClipStarts : SchedulerFixture, ::testing::WithParamInterface<StartCase>
{
};

// A clip starts at exactly the sample of its position, or, when it is under
// way at the play position, with the source sample that belongs there; it
// plays its region sample for sample and stops after the region's last one.
TEST_P (ClipStarts, AtTheExactSampleAndStopAtTheRegionEnd)
{
    const auto& param = GetParam();
    ScopedOfflineRender offline; // read-ahead waits last as long as the disk needs

    const auto clip = addClip (param.clipClocks, 1.0, param.streamed);
    clip.item->setRegionRange (timeunit::seconds, 0.0, 0.5);
    prepare();

    doc.scheduler->setStartPosition (timeunit::clocks, param.startClocks);
    doc.scheduler->play();

    const double clipSeconds = param.clipClocks / clocksPerSecondAt120;
    const double startSeconds = param.startClocks / clocksPerSecondAt120;
    const auto onset = std::max<int64_t> (toSamples (clipSeconds - startSeconds), 0);
    const auto sourceStart = std::max<int64_t> (toSamples (startSeconds - clipSeconds), 0);
    const auto regionEnd = toSamples (0.5);

    const auto out = run (startSeconds, (int) ((onset + regionEnd) / schedulerBlockSize) + 4);

    ASSERT_EQ (firstSound (out, 0), onset);

    for (auto i = sourceStart; i < regionEnd; ++i)
        ASSERT_EQ (out.getSample (0, (int) (onset + i - sourceStart)), clip.samples[(size_t) i]) << "source sample " << i;

    EXPECT_EQ (firstSound (out, 0, onset + regionEnd - sourceStart), -1) << "silent after the region end";
    EXPECT_FALSE (transportOf (clip).isPlaying());
    EXPECT_EQ (offlineReadAheadTimeouts.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ClipStarts,
    ::testing::Values (StartCase { "MidBlock", 96.0, 0.0, false },            // sample 88200, 136 into a block
                       StartCase { "RoundedToTheNearestSample", 1.0, 0.0, false }, // 918.75 samples
                       StartCase { "UnderWayAtThePlayPosition", 96.0, 108.0, false },
                       StartCase { "ReadAheadMidBlock", 96.0, 0.0, true },
                       StartCase { "ReadAheadUnderWay", 96.0, 108.0, true }),
    [] (const auto& info) { return std::string (info.param.name); });

// A fade-in that starts half a second before the clip makes it sound
// earlier, but only by the 0.2 s of material before its region start; a
// fade-out that ends half a second after the clip makes it sound that much
// longer.
TEST_F (SchedulerFixture, FadesOutsideTheClipWidenWhereItSounds)
{
    const auto clip = addClip (96.0, 2.0);
    clip.item->setRegionRange (timeunit::seconds, 0.2, 1.2);
    clip.item->clipGain.fadeInStart = -24.0;
    clip.item->clipGain.fadeOutEnd = -24.0;
    prepare();
    doc.scheduler->play();

    const auto out = run (0.0, 320);
    const auto audibleStart = toSamples (1.8);
    const auto audibleEnd = toSamples (3.5);

    EXPECT_EQ (firstSound (out, 0), audibleStart);

    int64_t lastSound = -1;
    for (int64_t i = 0; i < out.getNumSamples(); ++i)
        if (out.getSample (0, (int) i) != 0.0f)
            lastSound = i;

    // The fade-out reaches 0 at the very end; its last few gains round to 0.
    EXPECT_GE (lastSound, audibleEnd - 8);
    EXPECT_LT (lastSound, audibleEnd);
}

//==============================================================================
struct LoopWraps : SchedulerFixture, ::testing::WithParamInterface<bool>
{
};

// Loop 96..288 clocks (2 s .. 6 s), playing from 5.9 s: the clip sounds on
// until the wrap sample and continues there with the material of the loop
// start; a read-ahead voice takes the jump through its primed standby chain.
TEST_P (LoopWraps, AVoiceRestartsAtTheLoopStartOnTheWrapSample)
{
    const bool streamed = GetParam();
    ScopedOfflineRender offline;

    const auto clip = addClip (0.0, 8.0, streamed);
    prepare();
    doc.transportLoop->setLoopData ({ 96.0, 288.0, 1.0, true });

    doc.scheduler->setStartPosition (timeunit::seconds, 5.9);
    doc.scheduler->play();

    std::vector<LoopBlock> loops;
    const auto out = run (5.9, 20, &loops);

    int wraps = 0;
    int64_t wrapSample = -1;

    for (size_t b = 0; b < loops.size(); ++b)
    {
        if (loops[b].wrapped)
        {
            ++wraps;
            wrapSample = (int64_t) b * schedulerBlockSize + loops[b].wrapOffset;
        }
    }

    ASSERT_EQ (wraps, 1);
    ASSERT_EQ (wrapSample, toSamples (6.0) - toSamples (5.9)) << "4410 samples after 5.9 s";
    ASSERT_NE (wrapSample % schedulerBlockSize, 0) << "the wrap falls inside a block";

    for (int64_t i = 0; i < wrapSample; ++i)
        ASSERT_EQ (out.getSample (0, (int) i), clip.samples[(size_t) (toSamples (5.9) + i)]) << "before the wrap, " << i;

    for (int64_t i = wrapSample; i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, (int) i), clip.samples[(size_t) (toSamples (2.0) + i - wrapSample)]) << "after the wrap, " << i;

    if (streamed)
    {
        EXPECT_GE (transportOf (clip).getChainSwaps(), 1) << "the jump used the primed chain";
    }

    EXPECT_EQ (offlineReadAheadTimeouts.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (Readers, LoopWraps, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? std::string ("ReadAhead") : std::string ("MemoryMapped"); });

//==============================================================================
// A new schedule reaches a playing voice: a gain change alone keeps it
// running, now ramped to the new gain; a moved clip plays its new place from
// the very next block.
TEST_F (SchedulerFixture, APlayingVoiceFollowsTheNewSchedule)
{
    const auto clip = addClip (0.0, 4.0);
    prepare();
    doc.scheduler->setStartPosition (timeunit::seconds, 1.0);
    doc.scheduler->play();

    juce::AudioBuffer<float> out (numOutputs, schedulerBlockSize);
    double seconds = 1.0;
    const auto next = [&]
    {
        runBlock (seconds, out);
        seconds += schedulerBlockSize / schedulerRate;
    };

    for (int b = 0; b < 4; ++b)
        next();

    // Gain only: the voice plays on in sequence, at half the level after the
    // 10 ms ramp.
    clip.item->clipGain.setGain (0, true, 0.5);
    doc.scheduler->rebuildSchedule();
    const auto continuesAt = toSamples (seconds);

    for (int b = 0; b < 2; ++b)
        next();

    EXPECT_TRUE (transportOf (clip).isPlaying());
    EXPECT_EQ (voiceOf (clip).appliedEntry.gain, 0.5f);
    EXPECT_NEAR (out.getSample (0, schedulerBlockSize - 1), 0.5f * clip.samples[(size_t) (continuesAt + 2 * schedulerBlockSize - 1)], 1e-6);

    // Moved half a second to the right, still under the play position: the
    // next block plays the source half a second earlier than before.
    clip.item->setPosition (timeunit::seconds, 0.5);
    doc.scheduler->rebuildSchedule();
    const auto blockStart = toSamples (seconds);
    next();

    EXPECT_TRUE (transportOf (clip).isPlaying());
    EXPECT_EQ (voiceOf (clip).appliedEntry.positionClocks, 24.0);

    for (int i = 0; i < schedulerBlockSize; ++i)
        ASSERT_NEAR (out.getSample (0, i), 0.5f * clip.samples[(size_t) (blockStart - toSamples (0.5) + i)], 1e-6) << i;
}

// A clip whose voice finds every playback slot taken is not started (it
// would be counted as playing and never heard); it starts in the first
// block after a slot frees, with the source sample that belongs there.
TEST_F (SchedulerFixture, AClipWithoutASlotIsNotStartedAndStartsWhenOneFrees)
{
    const auto clip = addClip (0.0, 2.0);
    prepare();

    // Taken slots the renderer cannot release: no voice renders in them.
    for (int s = 0; s < Playback::numVoiceSlots; ++s)
        doc.playback->getSlot (s).active.store (true);

    doc.scheduler->setStartPosition (timeunit::seconds, 0.0);
    doc.scheduler->play();

    const auto held = run (0.0, 4);
    EXPECT_EQ (firstSound (held, 0), -1);
    EXPECT_FALSE (transportOf (clip).isPlaying());
    EXPECT_FALSE (doc.playback->isVoiceActive (&voiceOf (clip)));

    doc.playback->getSlot (Playback::numVoiceSlots - 1).active.store (false);
    const auto from = toSamples (4 * schedulerBlockSize / schedulerRate);
    const auto out = run (4 * schedulerBlockSize / schedulerRate, 2);

    EXPECT_TRUE (transportOf (clip).isPlaying());
    EXPECT_TRUE (doc.playback->isVoiceActive (&voiceOf (clip)));

    for (int i = 0; i < 2 * schedulerBlockSize; ++i)
        ASSERT_EQ (out.getSample (0, i), clip.samples[(size_t) (from + i)]) << i;
}

// A tempo-locked clip follows the project tempo while playing, as long as
// both the old and the new ratio lie strictly inside (0.25, 4); its
// countdown to the clip's end shrinks or grows with the ratio.
TEST_F (SchedulerFixture, TempoLockedClipsFollowTheTempoLiveWithinTheRatioRange)
{
    const auto clip = addClip (0.0, 8.0);
    clip.item->setClipTempo (120.0);
    clip.item->setTempoLocked (true);
    prepare();
    doc.scheduler->play();

    juce::AudioBuffer<float> out (numOutputs, schedulerBlockSize);
    double seconds = 0.0;

    for (int b = 0; b < 2; ++b, seconds += schedulerBlockSize / schedulerRate)
        runBlock (seconds, out);

    ASSERT_TRUE (transportOf (clip).isPlaying());
    ASSERT_EQ (transportOf (clip).getSpeedRatio(), 1.0);

    struct Step
    {
        double tempo;
        double expectedRatio;
    };

    const Step steps[] = {
        { 150.0, 1.25 },  // applied
        { 480.0, 1.25 },  // ratio 4: not applied live
        { 90.0, 0.75 },   // applied
        { 20.0, 0.75 },   // ratio limited to 0.25: not applied live
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.tempo);
        const double before = voiceOf (clip).remainingSamples;
        const double oldRatio = transportOf (clip).getSpeedRatio();
        doc.tempoProvider->tempo.store (step.tempo);

        // The clip sits at clock 0, so the play position in seconds stays
        // meaningful at any tempo.
        runBlock (seconds, out);
        seconds += schedulerBlockSize / schedulerRate;

        EXPECT_EQ (transportOf (clip).getSpeedRatio(), step.expectedRatio);
        EXPECT_NEAR (voiceOf (clip).remainingSamples, before * oldRatio / step.expectedRatio - schedulerBlockSize, 1.0);
    }
}

//==============================================================================
// play: rebuild and publish, prime the voices at the start position, ask
// Link for the start beat and the start, reset the loop counters before the
// loop learns the position, and reset the gains.
TEST_F (SchedulerFixture, PlayPreparesEverythingInItsOrder)
{
    ScopedOfflineRender offline;
    const auto clip = addClip (48.0, 4.0, true);
    prepare();

    // The loop has counted passes and considers the transport inside.
    doc.transportLoop->setLoopData ({ 96.0, 288.0, 1.0, true });
    doc.transportLoop->setPosition (timeunit::clocks, 280.0);
    doc.transportLoop->process (schedulerBlockSize, timeunit::seconds, 288.0 / 48.0 - 0.001);
    ASSERT_EQ (doc.transportLoop->getLoopCounter(), 1);

    // A gain change under way on the bus.
    auto data = doc.busRecord (0);
    data.gain = 0.25f;
    doc.busInterface->setChannelData (0, data);
    ASSERT_TRUE (doc.renderer->getGain (0).isSmoothing());

    doc.clipContainer->take();
    doc.scheduler->setStartPosition (timeunit::clocks, 120.0);
    doc.scheduler->play();

    EXPECT_TRUE (doc.clipContainer->hasUnreadPublication()) << "the schedule went out";
    EXPECT_EQ (transportOf (clip).getStandbyPrimedPosition(), toSamples ((120.0 - 48.0) / 48.0))
        << "primed at the source position under the start position";

    const auto requests = doc.linkEngine->getRequests();
    EXPECT_TRUE (requests.requestStart);
    EXPECT_EQ (requests.requestedBeat, 5.0);

    EXPECT_EQ (doc.transportLoop->getLoopCounter(), 0);
    EXPECT_TRUE (doc.transportLoop->isInside()) << "the position was set after the counters were reset";

    doc.busInterface->drainCommands();
    EXPECT_FALSE (doc.renderer->getGain (0).isSmoothing()) << "gains jumped to their targets";

    // From outside the loop the transport starts outside it.
    doc.scheduler->setStartPosition (timeunit::clocks, 0.0);
    doc.scheduler->play();
    EXPECT_FALSE (doc.transportLoop->isInside());
}

TEST_F (SchedulerFixture, WithoutALinkEngineThereIsNoPlaying)
{
    PlayListScheduler scheduler (doc.container, doc.resourceContainer, doc.tempoProvider, nullptr,
                                 std::make_shared<AudioClipContainer>(), doc.voiceSources, doc.playback,
                                 doc.busInterface, doc.transportLoop);
    scheduler.play();
    EXPECT_FALSE (scheduler.getClipContainer()->hasUnreadPublication()) << "play did nothing";
    EXPECT_FALSE (scheduler.isPlaying());

    // Positions are written directly.
    scheduler.setStartPosition (timeunit::clocks, 96.0);
    EXPECT_EQ (scheduler.getTransportPosition (timeunit::clocks), 96.0);
    scheduler.moveToItem (nullptr, 0);
    scheduler.stop();
}

// stop: Link is asked to stop, a take that runs with the record switch on
// ends with "recording finished", and every voice fades out. The play
// position stays where it was.
TEST_F (SchedulerFixture, StopEndsTheTakeAndStopsEveryVoice)
{
    const auto clip = addClip (0.0, 4.0);
    prepare();
    doc.scheduler->play();
    run (0.0, 2);
    ASSERT_TRUE (transportOf (clip).isPlaying());

    clip.track->setChannelRecord (0, true);
    doc.scheduler->getState().recordEnabled = true;
    doc.scheduler->startRecording (-1);
    ASSERT_TRUE (doc.busInterface->isRecording());
    takeMessages();

    doc.scheduler->getState().transportPositionClocks = 50.0;
    doc.scheduler->stop();

    EXPECT_TRUE (doc.linkEngine->getRequests().requestStop);
    EXPECT_FALSE (doc.scheduler->getState().recordEnabled);
    EXPECT_FALSE (doc.scheduler->isRecording());
    EXPECT_FALSE (doc.busInterface->isRecording());
    EXPECT_EQ (takeMessages(), (std::vector<std::string> { "recording finished" }));
    EXPECT_EQ (doc.scheduler->getTransportPosition (timeunit::clocks), 50.0);

    EXPECT_TRUE (transportOf (clip).isPlaying()) << "the voices stop through the command queue";
    doc.busInterface->drainCommands();
    EXPECT_FALSE (transportOf (clip).isPlaying());

    // Without the record switch nothing is announced.
    doc.scheduler->stop();
    EXPECT_TRUE (takeMessages().empty());
}

//==============================================================================
struct StartPositionCase
{
    TimeUnit unit;
    double value;
    double expectedClocks;
    bool inside;
};

// The start position is never negative; while stopped the play position and
// the loop follow it, while Link plays only the start position moves.
TEST_F (SchedulerFixture, SetStartPositionConvertsRaisesAndFollowsWhileStopped)
{
    doc.transportLoop->setLoopData ({ 96.0, 288.0, 1.0, true });

    const StartPositionCase cases[] = {
        { timeunit::seconds, -3.0, 0.0, false },
        { timeunit::clocks, -1.0, 0.0, false },
        { timeunit::clocks, 120.0, 120.0, true },
        { timeunit::seconds, 2.5, 120.0, true },
        { 7, 50.0, 0.0, false },
        { timeunit::seconds, std::nan (""), 0.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "unit " << c.unit << ", value " << c.value);
        doc.transportLoop->resetCounters();
        doc.scheduler->getState().transportPositionClocks = 999.0;
        doc.scheduler->setStartPosition (c.unit, c.value);

        EXPECT_EQ (doc.scheduler->getStartPosition (timeunit::clocks), c.expectedClocks);
        EXPECT_EQ (doc.scheduler->getTransportPosition (timeunit::clocks), c.expectedClocks);
        EXPECT_EQ (doc.transportLoop->isInside(), c.inside);
    }

    EXPECT_DOUBLE_EQ (doc.scheduler->getStartPosition (timeunit::seconds), 0.0);
    doc.scheduler->setStartPosition (timeunit::clocks, 120.0);
    EXPECT_DOUBLE_EQ (doc.scheduler->getStartPosition (timeunit::seconds), 2.5);
    EXPECT_EQ (doc.scheduler->getStartPosition (3), 0.0);

    ASSERT_TRUE (startLink());
    EXPECT_TRUE (doc.scheduler->isPlaying());
    doc.scheduler->setStartPosition (timeunit::clocks, 200.0);
    EXPECT_EQ (doc.scheduler->getStartPosition (timeunit::clocks), 200.0);
    EXPECT_EQ (doc.scheduler->getTransportPosition (timeunit::clocks), 120.0) << "the playing position is not moved";
    stopLink();
}

struct LengthCase
{
    double tempo;
    double arrangementEnd;
    double transport;
    bool inClocks;
    bool padded;
    double expected;
};

TEST_F (SchedulerFixture, ArrangementLengthIsTheLastClipEndPaddedByAQuarterAndAtLeastAMinute)
{
    const LengthCase cases[] = {
        { 120.0, 0.0, 0.0, true, true, 2880.0 },  // an empty project: 60 s
        { 120.0, 0.0, 0.0, true, false, 0.0 },
        { 120.0, 0.0, 0.0, false, true, 60.0 },
        { 60.0, 0.0, 0.0, true, true, 1440.0 },
        { 120.0, 4800.0, 0.0, true, false, 4800.0 },
        { 120.0, 4800.0, 0.0, true, true, 6000.0 },
        { 120.0, 4800.0, 8000.0, true, true, 10000.0 }, // the play position beyond the last clip
        { 120.0, 4800.0, 8000.0, false, true, 10000.0 / 48.0 },
        { 120.0, 4800.0, 8000.0, false, false, 100.0 },
        { 120.0, 960.0, 0.0, true, true, 2880.0 },   // 1200 would be less than a minute
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.tempo << " bpm, end " << c.arrangementEnd << ", play position "
                                         << c.transport << ", clocks " << c.inClocks << ", padded " << c.padded);
        doc.tempoProvider->tempo.store (c.tempo);
        doc.scheduler->arrangementEndClocks.store (c.arrangementEnd);
        doc.scheduler->getState().transportPositionClocks = c.transport;
        EXPECT_DOUBLE_EQ (doc.scheduler->getArrangementLength (c.inClocks, c.padded), c.expected);
    }

    // The rebuild finds the end of the last clip.
    doc.tempoProvider->tempo.store (120.0);
    addClip (96.0, 2.0);
    addClip (0.0, 1.0);
    doc.scheduler->rebuildSchedule();
    EXPECT_DOUBLE_EQ (doc.scheduler->getArrangementLength (true, false), 192.0);
}

//==============================================================================
// startRecording stores where the take starts, lets the take-start hook run
// before any take starts (and move that position), then starts the takes at
// the position the hook left.
TEST_F (SchedulerFixture, StartRecordingRunsTheHookBeforeTheTakesStart)
{
    prepare();
    const auto track = doc.container->addTrack ("");
    track->ensureNumChannels (6);
    int counterBefore = takeCounter.load();

    int hookCalls = 0;
    doc.scheduler->takeStartHook = [&]
    {
        ++hookCalls;
        EXPECT_EQ (doc.scheduler->getState().recordStartPositionClocks, 72.0);
        EXPECT_FALSE (doc.scheduler->isRecording());
        EXPECT_FALSE (doc.busInterface->isRecording());
        EXPECT_EQ (takeCounter.load(), counterBefore);
        doc.scheduler->getState().recordStartPositionClocks = 96.0;
    };

    doc.scheduler->setStartPosition (timeunit::clocks, 72.0);
    doc.scheduler->startRecording (-1);
    EXPECT_EQ (hookCalls, 0) << "no channel is armed";
    EXPECT_FALSE (doc.scheduler->isRecording());

    track->setChannelRecord (3, true);
    track->setChannelRecord (5, true);
    doc.scheduler->startRecording (-1);

    EXPECT_EQ (hookCalls, 1);
    EXPECT_TRUE (doc.scheduler->isRecording());
    EXPECT_TRUE (doc.busInterface->isChannelRecording (3));
    EXPECT_TRUE (doc.busInterface->isChannelRecording (5));
    EXPECT_EQ (doc.busInterface->getRecordStartPosition (3), 96.0);
    EXPECT_EQ (takeCounter.load(), counterBefore + 1);

    // Stopping channel 3 while 5 records keeps the scheduler recording;
    // "recording finished" is sent anyway.
    takeMessages();
    doc.scheduler->getState().recordEnabled = true;
    doc.scheduler->stopRecording (3);
    EXPECT_FALSE (doc.busInterface->isChannelRecording (3));
    EXPECT_TRUE (doc.scheduler->isRecording());
    EXPECT_TRUE (doc.scheduler->getState().recordEnabled);
    EXPECT_EQ (takeMessages(), (std::vector<std::string> { "recording finished" }));

    doc.scheduler->stopRecording (5);
    EXPECT_FALSE (doc.scheduler->isRecording());
    EXPECT_TRUE (doc.scheduler->getState().recordEnabled) << "a single channel leaves the switch alone";
    EXPECT_EQ (takeMessages(), (std::vector<std::string> { "recording finished" }));

    // A negative channel stops everything and clears the switch.
    counterBefore = takeCounter.load();
    doc.scheduler->startRecording (-1);
    ASSERT_TRUE (doc.busInterface->isRecording());
    doc.scheduler->stopRecording (-1);
    EXPECT_FALSE (doc.busInterface->isRecording());
    EXPECT_FALSE (doc.scheduler->isRecording());
    EXPECT_FALSE (doc.scheduler->getState().recordEnabled);
    EXPECT_EQ (takeMessages(), (std::vector<std::string> { "recording finished" }));
}

// While Link plays a take starts at the play position, not the start position.
TEST_F (SchedulerFixture, ARecordingWhilePlayingStartsAtThePlayPosition)
{
    prepare();
    const auto track = doc.container->addTrack ("");
    track->ensureNumChannels (1);
    track->setChannelRecord (0, true);
    doc.scheduler->setStartPosition (timeunit::clocks, 24.0);
    doc.scheduler->getState().transportPositionClocks = 300.0;

    ASSERT_TRUE (startLink());
    doc.scheduler->startRecording (0);
    EXPECT_EQ (doc.scheduler->getState().recordStartPositionClocks, 300.0);
    EXPECT_EQ (doc.busInterface->getRecordStartPosition (0), 300.0);
    doc.scheduler->stopRecording (-1);
    stopLink();
}

//==============================================================================
TEST_F (SchedulerFixture, ClipsOfATrackAtThePlayPosition)
{
    const auto first = addClip (0.0, 1.0);        // clocks 0 .. 48
    const auto second = addClip (96.0, 2.0, false, first.track); // clocks 96 .. 192
    const auto other = addClip (0.0, 1.0);
    auto& state = doc.scheduler->getState();

    struct IndexCase
    {
        double transport;
        int expected;
    };

    for (const auto& c : { IndexCase { 0.0, 0 }, IndexCase { 47.9, 0 }, IndexCase { 48.0, -1 },
                           IndexCase { 96.0, 1 }, IndexCase { 500.0, -1 } })
    {
        state.transportPositionClocks = c.transport;
        EXPECT_EQ (doc.scheduler->getItemIndexAtTransport (first.track), c.expected) << c.transport;
    }

    EXPECT_EQ (doc.scheduler->getItemIndexAtTransport (nullptr), -1);

    // Moving to a clip moves the start and, while stopped, the play position.
    doc.scheduler->moveToItem (first.track, 1);
    EXPECT_EQ (state.startPositionClocks, 96.0);
    EXPECT_EQ (state.transportPositionClocks, 96.0);
    doc.scheduler->moveToItem (first.track, 7);
    EXPECT_EQ (state.startPositionClocks, 96.0) << "no such clip";

    // Progress through the region under the play position, limited to 0..1.
    struct ProgressCase
    {
        double transport;
        int index;
        double expected;
    };

    for (const auto& c : { ProgressCase { 120.0, 1, 0.25 }, ProgressCase { 144.0, 1, 0.5 }, ProgressCase { 0.0, 1, 0.0 },
                           ProgressCase { 400.0, 1, 1.0 }, ProgressCase { 24.0, 0, 0.5 }, ProgressCase { 24.0, 5, 0.0 } })
    {
        state.transportPositionClocks = c.transport;
        EXPECT_DOUBLE_EQ (doc.scheduler->getItemProgress (first.track, c.index), c.expected)
            << c.transport << ", clip " << c.index;
    }

    // All clips, or only the unselected ones, in track and clip order.
    EXPECT_EQ (doc.scheduler->collectItems (false),
               (std::vector<std::shared_ptr<PlayListItem>> { first.item, second.item, other.item }));
    second.item->setSelected (true);
    EXPECT_EQ (doc.scheduler->collectItems (true), (std::vector<std::shared_ptr<PlayListItem>> { first.item, other.item }));
}

// A clip whose region is empty has no way through it: its progress is 0,
// never the result of dividing by zero.
TEST_F (SchedulerFixture, ProgressOfAnEmptyRegionIsZero)
{
    const auto clip = addClip (96.0, 1.0);
    clip.item->setRegionRange (timeunit::seconds, 0.5, 0.5);
    ASSERT_EQ (clip.item->getRegionRange (timeunit::clocks).first, clip.item->getRegionRange (timeunit::clocks).second);

    for (const double transport : { 0.0, 96.0, 200.0 })
    {
        doc.scheduler->getState().transportPositionClocks = transport;
        EXPECT_EQ (doc.scheduler->getItemProgress (clip.track, 0), 0.0) << transport;
    }
}

// A clip whose take is still being recorded (its resource has no reader
// yet) shows no progress.
TEST_F (SchedulerFixture, ProgressOfAClipBeingRecordedIsZero)
{
    const auto track = doc.container->addTrack ("");
    const auto group = track->addResourceGroup();
    const auto take = doc.resourceContainer->addResource (juce::URL(), nullptr, track, group, 0, 0);
    const auto clip = track->addClipForResource (take, group, timeunit::clocks, 0.0);
    ASSERT_NE (clip, nullptr);
    clip->getRegion()->setRegionLength (timeunit::seconds, 2.0);
    ASSERT_TRUE (clip->isRecording());
    ASSERT_GT (clip->getLength (timeunit::clocks), 0.0);

    doc.scheduler->getState().transportPositionClocks = 48.0;
    EXPECT_EQ (doc.scheduler->getItemProgress (track, 0), 0.0);
}

} // namespace
} // namespace torvex
