#include "engine/LinkEngine.h"
#include "support/LinkSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace torvex;
using namespace std::chrono_literals;

namespace
{
    constexpr double quantum = 4.0;

    /** Drives the engine the way the device callback does: one
        processRequests per block, output times 10 ms apart. */
    struct AudioBlocks
    {
        explicit AudioBlocks (LinkEngine& e) : engine (e), time (linkClockNow (e)) {}

        bool run()
        {
            // Link orders commits by its clock; real blocks are milliseconds
            // apart, a test's can fall into the same microsecond.
            const auto last = linkClockNow (engine);
            while (linkClockNow (engine) == last) {}

            time += 10ms;
            const auto wasPlaying = engine.isPlayingOnAudioThread();
            const auto plays = engine.processRequests (time, 480);

            if (plays && ! wasPlaying)
                startTime = time;

            lastPlays = plays;
            return plays;
        }

        /** The session as the audio thread captures it once Link's own
            thread has taken the last block's commit: until then a capture
            may give the state before it. A device's blocks come late
            enough for that; these come microseconds apart. */
        double sessionTempo() const
        {
            settle();
            return audioSessionTempo (engine);
        }

        bool sessionPlays() const
        {
            settle();
            return audioSessionPlays (engine);
        }

        void settle() const { EXPECT_TRUE (waitUntilLinkTookCommit (engine, lastPlays)) << "Link never took the commit"; }
        double beatAtStart() const { return engine.beatAtTime (startTime, quantum); }

        LinkEngine& engine;
        std::chrono::microseconds time;
        std::chrono::microseconds startTime { -1 };
        bool lastPlays = false;
    };
}

TEST (LinkEngine, StartsWithNetworkingAndStartStopSyncOffAndTempoWaitingForABlock)
{
    LinkEngine engine;
    EXPECT_FALSE (engine.isEnabled());
    EXPECT_FALSE (engine.isStartStopSyncEnabled());
    EXPECT_EQ (engine.getNumPeers(), 0u);
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_EQ (engine.getQuantum(), 4.0);

    engine.requestTempo (120.0);

    // No block ran: Link keeps its own tempo, the request waits.
    EXPECT_DOUBLE_EQ (appSessionTempo (engine), 100.0);
    EXPECT_DOUBLE_EQ (AudioBlocks (engine).sessionTempo(), 100.0);
    EXPECT_EQ (engine.getRequests().requestedTempo, 120.0);
}

TEST (LinkEngine, TempoRequestsAreAppliedInTheNextBlockWithinLinksRange)
{
    const std::pair<double, double> cases[] {
        { 120.0, 120.0 }, { 10.0, 20.0 }, { 1500.0, 999.0 }, { 0.0, 100.0 }, { -30.0, 100.0 },
    };

    for (const auto& [requested, expected] : cases)
    {
        SCOPED_TRACE (requested);
        LinkEngine engine;
        AudioBlocks blocks (engine);

        engine.requestTempo (requested);
        EXPECT_FALSE (blocks.run());

        EXPECT_DOUBLE_EQ (blocks.sessionTempo(), expected);
        EXPECT_EQ (engine.getRequests().requestedTempo, 0.0); // taken
    }
}

TEST (LinkEngine, BeatAndStartTakenTogetherPlaceTheBeatAtTheOutputTime)
{
    LinkEngine engine;
    AudioBlocks blocks (engine);

    engine.requestBeat (8.0);
    engine.requestStart();
    ASSERT_TRUE (blocks.run());

    EXPECT_TRUE (blocks.sessionPlays());
    EXPECT_NEAR (engine.beatAtTime (blocks.time, quantum), 8.0, 1e-9);

    // The session runs on: at 100 beats per minute a beat lasts 600 ms.
    EXPECT_NEAR (engine.beatAtTime (blocks.time + 600ms, quantum), 9.0, 1e-6);
    EXPECT_TRUE (blocks.run());

    // The application side sees the session play once Link's thread took the state.
    EXPECT_TRUE (waitUntilLinkTookCommit (engine, true));
    EXPECT_TRUE (engine.isPlaying());
}

TEST (LinkEngine, StartAndStopInOneBlockLeaveTheSessionStopped)
{
    LinkEngine engine;
    AudioBlocks blocks (engine);

    engine.requestStart();
    engine.requestStop();
    EXPECT_FALSE (blocks.run());
    EXPECT_FALSE (blocks.sessionPlays());

    // A stop on its own ends playing in the block that takes it.
    engine.requestStart();
    ASSERT_TRUE (blocks.run());
    engine.requestStop();
    EXPECT_FALSE (blocks.run());
    EXPECT_FALSE (blocks.sessionPlays());
    EXPECT_FALSE (blocks.run());
}

TEST (LinkEngine, StartPlacesTheBeatRequestedForItOrTheDefaultNeverAStaleOne)
{
    // Each step posts a request or runs one audio block; the beat expected is
    // the one at the output time of the block in which the session started.
    struct Case
    {
        const char* name;
        std::vector<std::string> steps;
        double expectedBeat;
    };

    const Case cases[] {
        { "beat and start in one block", { "beat 8", "start", "block" }, 8.0 },
        { "beat taken a block before its start", { "beat 8", "block", "start", "block" }, 8.0 },
        { "beat taken blocks before its start", { "beat 8", "block", "block", "start", "block" }, 8.0 },
        { "start without a beat", { "start", "block" }, 0.0 },
        { "beat arriving a block after the start", { "start", "block", "beat 8", "block" }, 0.0 },
        { "later beat replaces the earlier", { "beat 8", "beat 3", "start", "block" }, 3.0 },
        { "a used beat is not used again", { "beat 8", "start", "block", "stop", "block", "start", "block" }, 0.0 },
        { "restart with its own beat", { "beat 8", "start", "block", "stop", "block", "beat 2", "block", "start", "block" }, 2.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LinkEngine engine;
        AudioBlocks blocks (engine);

        for (const auto& step : c.steps)
        {
            if (step == "block")
                blocks.run();
            else if (step == "start")
                engine.requestStart();
            else if (step == "stop")
                engine.requestStop();
            else
                engine.requestBeat (std::stod (step.substr (5)));
        }

        ASSERT_TRUE (engine.isPlayingOnAudioThread());
        EXPECT_NEAR (blocks.beatAtStart(), c.expectedBeat, 1e-9);
    }
}

TEST (LinkEngine, BusyRequestLockCostsTheBlockNothingAndTheNextBlockTakesTheRequests)
{
    LinkEngine engine;
    AudioBlocks blocks (engine);

    engine.requestBeat (4.0);
    engine.requestStart();
    engine.requestTempo (90.0);

    std::promise<void> locked, release;
    auto releaseSignal = release.get_future().share();

    std::thread holder ([&]
    {
        const std::lock_guard<std::mutex> lock (engine.requestMutex);
        locked.set_value();
        releaseSignal.wait();
    });

    locked.get_future().wait();

    // The block must come back while the lock is held.
    auto busyBlock = std::async (std::launch::async, [&] { return blocks.run(); });
    const auto returned = busyBlock.wait_for (5s) == std::future_status::ready;

    release.set_value();
    holder.join();

    ASSERT_TRUE (returned) << "processRequests waited for the request lock";
    EXPECT_FALSE (busyBlock.get());
    EXPECT_FALSE (blocks.sessionPlays());
    EXPECT_DOUBLE_EQ (blocks.sessionTempo(), 100.0);

    // Nothing was lost: the next block that gets the lock applies all of it.
    EXPECT_TRUE (blocks.run());
    EXPECT_DOUBLE_EQ (blocks.sessionTempo(), 90.0);
    EXPECT_NEAR (blocks.beatAtStart(), 4.0, 1e-9);
}

TEST (LinkEngine, QuantumRequestsReachTheAudioSide)
{
    LinkEngine engine;
    AudioBlocks blocks (engine);

    engine.requestQuantum (3.0);
    EXPECT_EQ (engine.getQuantum(), 3.0);
    EXPECT_EQ (engine.audioRequests.quantum, 4.0);

    blocks.run();
    EXPECT_EQ (engine.audioRequests.quantum, 3.0);
}

TEST (LinkEngine, AStopHoldsInTheBlocksAfterItWhileLinksThreadCatchesUp)
{
    // Link hands each committed state to its own thread; until that thread
    // took it, Link can answer with the state from before. Many quick
    // start/stop cycles give that thread every chance to lag behind.
    LinkEngine engine;
    AudioBlocks blocks (engine);

    for (int cycle = 0; cycle < 2000; ++cycle)
    {
        engine.requestStart();
        ASSERT_TRUE (blocks.run()) << "cycle " << cycle;
        blocks.run();
        engine.requestStop();

        for (int block = 0; block < 4; ++block)
            ASSERT_FALSE (blocks.run()) << "cycle " << cycle << ", block " << block << " after the stop";
    }
}
