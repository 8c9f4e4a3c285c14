#include "engine/LockFreeCommander.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace torvex
{
namespace
{

/** Wraps a body so that destroying the command without ever running it adds
    one to 'unrun'. A queued command is only destroyed by the consumer after it
    ran, so a change of 'unrun' right after a push means that push was dropped. */
LockFreeCommander::Command tracked (std::atomic<int>& unrun, std::function<void()> body)
{
    struct Token
    {
        explicit Token (std::atomic<int>& counter) : unrunCounter (counter) {}
        ~Token() { if (! ran) unrunCounter.fetch_add (1); }

        std::atomic<int>& unrunCounter;
        bool ran = false;
    };

    auto token = std::make_shared<Token> (unrun);

    return [token, body = std::move (body)]
    {
        token->ran = true;
        body();
    };
}

std::vector<int> range (int first, int count)
{
    std::vector<int> values (static_cast<size_t> (count));
    std::iota (values.begin(), values.end(), first);
    return values;
}

// Start numbers for the free-running counters: a fresh queue, and queues whose
// counters cross 0x7FFFFFFF and the 32-bit wrap at 0xFFFFFFFF (both also the
// values an idle producer record holds) within the first few hundred commands.
constexpr uint32_t startNumbers[] = { 0u, 0x7FFFFFFFu - 300u, 0xFFFFFFFFu - 300u };

class LockFreeCommanderRounds : public testing::TestWithParam<uint32_t> {};

TEST_P (LockFreeCommanderRounds, KeepsExactlyCapacityAndRunsItInPushOrder)
{
    LockFreeCommander commander (GetParam());
    std::atomic<int> unrun { 0 };
    std::vector<int> ran;
    constexpr int capacity = static_cast<int> (LockFreeCommander::capacity);

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        const int first = round * capacity;

        for (int i = 0; i < capacity; ++i)
            commander.push (tracked (unrun, [&ran, n = first + i] { ran.push_back (n); }));

        EXPECT_EQ (unrun.load(), 0);

        EXPECT_FALSE (commander.push (tracked (unrun, [&ran] { ran.push_back (-1); })));
        EXPECT_EQ (unrun.load(), 1) << "the command past capacity must be dropped";

        if (round == 0)
        {
            // A second producer whose very first push meets a full queue is
            // left with a record that never held a command number; it must
            // not hold up the drain in later rounds.
            std::thread ([&] { commander.push (tracked (unrun, [&ran] { ran.push_back (-2); })); }).join();
            EXPECT_EQ (unrun.load(), 2);
        }

        commander.drainCommands();
        EXPECT_EQ (ran, range (first, capacity));
        ran.clear();
        unrun = 0;
    }
}

INSTANTIATE_TEST_SUITE_P (StartNumbers, LockFreeCommanderRounds, testing::ValuesIn (startNumbers));

TEST (LockFreeCommander, CommandsPushedWhileDrainingRunInTheSameDrain)
{
    LockFreeCommander commander;
    std::vector<char> ran;

    commander.push ([&]
    {
        ran.push_back ('a');
        commander.push ([&]
        {
            ran.push_back ('c');
            commander.push ([&] { ran.push_back ('d'); });
        });
    });
    commander.push ([&] { ran.push_back ('b'); });

    commander.drainCommands();
    EXPECT_EQ (ran, (std::vector<char> { 'a', 'b', 'c', 'd' }));

    commander.drainCommands();
    EXPECT_EQ (ran.size(), 4u) << "nothing may run twice";
}

class LockFreeCommanderConcurrent : public testing::TestWithParam<uint32_t> {};

TEST_P (LockFreeCommanderConcurrent, EveryCommandRunsOnceInItsProducersOrder)
{
    constexpr int numProducers = 8;
    constexpr int commandsEach = 20000;

    LockFreeCommander commander (GetParam());

    // Touched only by commands, i.e. on the consumer thread.
    std::vector<int> nextExpected (numProducers, 0);
    int misordered = 0;

    std::vector<std::atomic<int>> unrun (numProducers);
    std::atomic<bool> producersDone { false };
    std::atomic<bool> gaveUp { false };

    std::thread consumer ([&]
    {
        while (! producersDone.load (std::memory_order_acquire))
        {
            commander.drainCommands();
            std::this_thread::yield();
        }

        commander.drainCommands();
    });

    std::vector<std::thread> producers;

    for (int p = 0; p < numProducers; ++p)
    {
        producers.emplace_back ([&, p]
        {
            for (int seq = 0; seq < commandsEach; ++seq)
            {
                // Pushing into a full queue drops the command; try again until
                // this one is queued, so the producer's order is kept. A queue
                // that never frees up again gives up rather than hanging.
                for (int attempt = 0;; ++attempt)
                {
                    if (attempt == 1000000)
                    {
                        gaveUp = true;
                        return;
                    }

                    const auto droppedBefore = unrun[p].load();

                    commander.push (tracked (unrun[p], [&, p, seq]
                    {
                        if (nextExpected[p] != seq)
                            ++misordered;

                        nextExpected[p] = seq + 1;
                    }));

                    if (unrun[p].load() == droppedBefore)
                        break;

                    std::this_thread::yield();
                }
            }
        });
    }

    for (auto& t : producers)
        t.join();

    producersDone.store (true, std::memory_order_release);
    consumer.join();

    EXPECT_FALSE (gaveUp.load()) << "the queue stayed full";
    EXPECT_EQ (misordered, 0);
    EXPECT_EQ (nextExpected, std::vector<int> (numProducers, commandsEach));
}

INSTANTIATE_TEST_SUITE_P (StartNumbers, LockFreeCommanderConcurrent, testing::ValuesIn (startNumbers));

TEST (LockFreeCommander, RefusesTheProducerBeyondTheRecordTableWithoutDisturbingTheOthers)
{
    constexpr int numProducers = static_cast<int> (LockFreeCommander::maxProducers);

    LockFreeCommander commander;
    std::atomic<int> unrun { 0 };
    std::vector<int> ran;  // commands run on this thread, the consumer

    // All producers stay alive throughout, so each has its own thread identity.
    std::latch firstPushesDone (numProducers);
    std::latch pushAgain (1);
    std::vector<std::thread> producers;

    for (int i = 0; i < numProducers; ++i)
    {
        producers.emplace_back ([&, i]
        {
            commander.push (tracked (unrun, [&ran, i] { ran.push_back (i); }));
            firstPushesDone.count_down();
            pushAgain.wait();
            commander.push (tracked (unrun, [&ran, i] { ran.push_back (numProducers + i); }));
        });
    }

    firstPushesDone.wait();
    commander.drainCommands();
    std::sort (ran.begin(), ran.end());
    EXPECT_EQ (ran, range (0, numProducers));
    EXPECT_EQ (unrun.load(), 0);
    ran.clear();

    std::thread ([&] { EXPECT_FALSE (commander.push (tracked (unrun, [&ran] { ran.push_back (-1); }))); }).join();
    EXPECT_EQ (unrun.load(), 1) << "the surplus producer's command must be destroyed unrun";
    EXPECT_EQ (commander.getNumRefused(), 1u);

    pushAgain.count_down();

    for (auto& t : producers)
        t.join();

    commander.drainCommands();
    std::sort (ran.begin(), ran.end());
    EXPECT_EQ (ran, range (numProducers, numProducers));
    EXPECT_EQ (unrun.load(), 1);
}

TEST (LockFreeCommander, KeepsTheFirst256FromManyThreadsAndRefusesAndCountsThe257th)
{
    constexpr int numThreads = 32;
    constexpr int commandsEach = static_cast<int> (LockFreeCommander::capacity) / numThreads;

    LockFreeCommander commander;
    std::atomic<int> unrun { 0 };
    std::vector<std::pair<int, int>> ran;  // (thread, sequence), on the consumer
    std::latch start (numThreads);
    std::vector<std::thread> producers;

    for (int t = 0; t < numThreads; ++t)
    {
        producers.emplace_back ([&, t]
        {
            start.arrive_and_wait();

            for (int seq = 0; seq < commandsEach; ++seq)
                EXPECT_TRUE (commander.push (tracked (unrun, [&ran, t, seq] { ran.emplace_back (t, seq); })));
        });
    }

    for (auto& t : producers)
        t.join();

    EXPECT_EQ (commander.getNumRefused(), 0u);
    EXPECT_FALSE (commander.push (tracked (unrun, [&ran] { ran.emplace_back (-1, -1); })));
    EXPECT_EQ (unrun.load(), 1);
    EXPECT_EQ (commander.getNumRefused(), 1u);

    commander.drainCommands();
    ASSERT_EQ (ran.size(), LockFreeCommander::capacity);

    // Every thread's commands ran once, in that thread's order.
    std::vector<int> nextSeq (numThreads, 0);

    for (const auto& [thread, seq] : ran)
    {
        ASSERT_GE (thread, 0) << "the refused command ran";
        EXPECT_EQ (seq, nextSeq[(size_t) thread]++);
    }

    EXPECT_EQ (nextSeq, std::vector<int> (numThreads, commandsEach));
}

class LockFreeCommanderDeferred : public testing::TestWithParam<uint32_t> {};

TEST_P (LockFreeCommanderDeferred, AFullQueueDefersInsteadOfDroppingAndKeepsTheOrder)
{
    LockFreeCommander commander (GetParam());
    std::vector<int> ran;
    constexpr int capacity = static_cast<int> (LockFreeCommander::capacity);

    for (int i = 0; i < capacity; ++i)
        EXPECT_TRUE (commander.pushOrDefer ([&ran, i] { ran.push_back (i); }));

    EXPECT_FALSE (commander.hasDeferredCommands());
    EXPECT_FALSE (commander.pushOrDefer ([&ran] { ran.push_back (1000); }));
    EXPECT_FALSE (commander.pushOrDefer ([&ran] { ran.push_back (1001); }));
    EXPECT_EQ (commander.getNumDeferred(), 2u);
    EXPECT_EQ (commander.getNumRefused(), 0u);
    EXPECT_TRUE (commander.hasDeferredCommands());

    commander.drainCommands();

    auto expected = range (0, capacity);
    expected.push_back (1000);
    expected.push_back (1001);
    EXPECT_EQ (ran, expected);
    EXPECT_FALSE (commander.hasDeferredCommands());

    // The ring works as before afterwards, and deferring again frees the
    // nodes of the commands that already ran.
    ran.clear();
    commander.push ([&ran] { ran.push_back (1); });
    commander.drainCommands();
    EXPECT_EQ (ran, std::vector<int> { 1 });
}

TEST_P (LockFreeCommanderDeferred, ASurplusThreadsCommandsRunAtTheirPlaceBetweenRingCommands)
{
    constexpr int numHelpers = static_cast<int> (LockFreeCommander::maxProducers) - 1;

    LockFreeCommander commander (GetParam());
    std::vector<std::string> ran;

    // 63 helpers and this thread take all 64 producer records; the helpers
    // stay alive so that no later thread can inherit a record.
    std::latch helpersPushed (numHelpers);
    std::latch release (1);
    std::vector<std::thread> helpers;

    for (int i = 0; i < numHelpers; ++i)
    {
        helpers.emplace_back ([&]
        {
            commander.push ([] {});
            helpersPushed.count_down();
            release.wait();
        });
    }

    helpersPushed.wait();
    commander.push ([&ran] { ran.push_back ("r0"); });

    auto fromSurplusThread = [&] (std::function<void()> body)
    {
        std::thread ([&] { body(); }).join();
    };

    fromSurplusThread ([&]
    {
        EXPECT_FALSE (commander.pushOrDefer ([&ran] { ran.push_back ("d1"); }));
        EXPECT_FALSE (commander.push ([&ran] { ran.push_back ("refused"); }));
    });
    commander.push ([&ran] { ran.push_back ("r1"); });
    fromSurplusThread ([&] { commander.pushOrDefer ([&ran] { ran.push_back ("d2"); }); });
    commander.push ([&ran] { ran.push_back ("r2"); });

    release.count_down();

    for (auto& t : helpers)
        t.join();

    commander.drainCommands();
    EXPECT_EQ (ran, (std::vector<std::string> { "r0", "d1", "r1", "d2", "r2" }));
    EXPECT_EQ (commander.getNumRefused(), 1u);
    EXPECT_EQ (commander.getNumDeferred(), 2u);
}

INSTANTIATE_TEST_SUITE_P (StartNumbers, LockFreeCommanderDeferred, testing::ValuesIn (startNumbers));

TEST (LockFreeCommander, DeferredCommandsRunOnceInEachProducersOrderWithMoreThreadsThanRecords)
{
    // More producers than records, all alive at once, against a live
    // consumer: every command must run exactly once and in its producer's
    // order, whichever way it went.
    constexpr int numProducers = static_cast<int> (LockFreeCommander::maxProducers) + 6;
    constexpr int commandsEach = 400;

    LockFreeCommander commander;
    std::vector<int> nextExpected (numProducers, 0);  // consumer only
    int misordered = 0;
    std::atomic<bool> producersDone { false };

    std::thread consumer ([&]
    {
        while (! producersDone.load (std::memory_order_acquire))
        {
            commander.drainCommands();
            std::this_thread::yield();
        }

        commander.drainCommands();
    });

    std::latch start (numProducers);
    std::vector<std::thread> producers;

    for (int p = 0; p < numProducers; ++p)
    {
        producers.emplace_back ([&, p]
        {
            start.arrive_and_wait();

            for (int seq = 0; seq < commandsEach; ++seq)
            {
                commander.pushOrDefer ([&, p, seq]
                {
                    if (nextExpected[(size_t) p] != seq)
                        ++misordered;

                    nextExpected[(size_t) p] = seq + 1;
                });
            }
        });
    }

    for (auto& t : producers)
        t.join();

    producersDone.store (true, std::memory_order_release);
    consumer.join();

    EXPECT_EQ (misordered, 0);
    EXPECT_EQ (nextExpected, std::vector<int> (numProducers, commandsEach));
    EXPECT_GE (commander.getNumDeferred(), 6u * commandsEach) << "the surplus threads' commands are deferred";
    EXPECT_EQ (commander.getNumRefused(), 0u);
    EXPECT_FALSE (commander.hasDeferredCommands());
}

TEST (LockFreeCommander, CommandsNeverRunAreDestroyedWithTheQueue)
{
    std::atomic<int> unrun { 0 };

    {
        LockFreeCommander commander;

        for (uint32_t i = 0; i < LockFreeCommander::capacity + 3; ++i)
            commander.pushOrDefer (tracked (unrun, [] {}));

        EXPECT_EQ (unrun.load(), 0);
    }

    EXPECT_EQ (unrun.load(), static_cast<int> (LockFreeCommander::capacity) + 3);
}

} // namespace
} // namespace torvex
