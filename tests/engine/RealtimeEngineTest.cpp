#include "engine/LinkEngine.h"
#include "engine/TempoProvider.h"
#include "engine/ThreeSlotBuffer.h"
#include "engine/TransportLoop.h"
#include "support/AllocationCounter.h"
#include "support/LinkSession.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

using namespace torvex;
using namespace torvex::test;
using namespace std::chrono_literals;

TEST (LockCounter, CountsBlockingLocksOfThisThreadOnly)
{
    std::mutex mutex;
    juce::CriticalSection section;

    ScopedLockCounter counter;
    {
        const std::lock_guard<std::mutex> lock (mutex);
    }
    {
        const juce::ScopedLock lock (section);
    }
    EXPECT_EQ (counter.getCount(), 2u);

    // A try-lock never waits and is not counted.
    if (mutex.try_lock())
        mutex.unlock();

    EXPECT_EQ (counter.getCount(), 2u);
}

TEST (Realtime, LinkRequestTakeNeitherAllocatesNorWaits)
{
    LinkEngine engine;
    auto time = linkClockNow (engine);

    const auto block = [&]
    {
        time += 10ms;
        return engine.processRequests (time, 512);
    };

    // Warm-up: one round of every kind of request.
    engine.requestBeat (4.0);
    engine.requestStart();
    engine.requestTempo (130.0);
    block();
    engine.requestStop();
    block();

    for (int round = 0; round < 50; ++round)
    {
        // Requests are posted from the test thread outside the measurement.
        engine.requestTempo (100.0 + round);

        if (round % 2 == 0)
        {
            engine.requestBeat (round);
            engine.requestStart();
        }
        else
        {
            engine.requestStop();
        }

        // Link orders start/stop commits by its microsecond clock.
        const auto last = linkClockNow (engine);
        while (linkClockNow (engine) == last) {}

        ScopedAllocationCounter allocations;
        ScopedLockCounter locks;

        const auto plays = block();
        const auto beat = engine.beatAtTime (time, engine.getQuantum());

        EXPECT_EQ (allocations.getCount(), 0u);
        EXPECT_EQ (locks.getCount(), 0u);
        EXPECT_EQ (plays, round % 2 == 0);

        // A start places the beat it was given; a stop leaves the timeline
        // running on from the previous round's start at that round's tempo,
        // one block (10 ms) later. Link keeps beats in millionths.
        const auto expectedBeat = plays ? (double) round : (round - 1) + 0.010 * (100.0 + round - 1) / 60.0;
        EXPECT_NEAR (beat, expectedBeat, 2e-6) << "round " << round;

        // A device's blocks leave Link's thread time to take each commit;
        // these come microseconds apart, so the next round waits for it.
        ASSERT_TRUE (waitUntilLinkTookCommit (engine, plays, 100.0 + round)) << "Link never took the commit of round " << round;
    }
}

TEST (Realtime, LoopFoldTakesRangesWrapsAndEntersWithoutAllocatingOrLocking)
{
    auto tempo = std::make_shared<TempoProvider>();
    TransportLoop loop (std::make_shared<juce::UndoManager>(), tempo);
    loop.prepare (48000.0);
    loop.setLoopData ({ 96.0, 288.0, 1.0, true });

    // Warm-up: an entry and a wrap post the one update message that
    // carries them to the message thread; later events join it until it
    // is delivered.
    loop.process (1500, timeunit::clocks, 96.0);
    loop.process (1500, timeunit::clocks, 287.0);

    double linear = 300.0;
    int wraps = 0;

    for (int i = 0; i < 1000; ++i, linear += 1.5)
    {
        // The message thread moves the loop now and then.
        if (i % 100 == 50)
            loop.setLoopData ({ 96.0, i % 200 == 50 ? 192.0 : 288.0, 1.0, true });

        ScopedAllocationCounter allocations;
        ScopedLockCounter locks;

        const auto block = loop.process (1500, timeunit::clocks, linear);

        ASSERT_EQ (allocations.getCount(), 0u) << "block " << i;
        ASSERT_EQ (locks.getCount(), 0u) << "block " << i;
        wraps += block.wrapped ? 1 : 0;
    }

    EXPECT_GT (wraps, 3);
    loop.cancelPendingUpdate();
}

TEST (Realtime, ThreeSlotReaderNeverAllocates)
{
    ThreeSlotBuffer<LoopData> buffer (16);

    for (int i = 0; i < 100; ++i)
    {
        buffer.getStaging().assign ((size_t) (1 + i % 16), LoopData { (double) i, 288.0, 1.0, true });
        buffer.publish();

        ScopedAllocationCounter allocations;
        ASSERT_TRUE (buffer.take());
        EXPECT_EQ (buffer.read().front().start, (double) i);
        EXPECT_EQ (allocations.getCount(), 0u);
    }
}
