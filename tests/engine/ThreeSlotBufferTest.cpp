/*
 * The tests fill a staging slot, publish it and take it on the reading side, first on one thread
 * and then with a second thread reading. They hold the buffer to three rules: a take yields only
 * the newest publication, three blocks of memory serve a long run of publications, and a
 * concurrent reader gets each publication whole. What take() hands over stays readable through
 * read() until the next successful take.
 */
#include "engine/ThreeSlotBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace torvex;

TEST (ThreeSlotBuffer, ReaderSeesNothingUntilThePublicationAndThenOnlyTheNewest)
{
    ThreeSlotBuffer<int> buffer (4);

    EXPECT_FALSE (buffer.take());
    EXPECT_TRUE (buffer.read().empty());

    buffer.getStaging() = { 1, 2 };
    buffer.publish();
    // A single value is published as one record. It replaces the unread { 1, 2 } and is itself
    // replaced by { 3, 4, 5 } before the reader takes anything.
    buffer.publish (7);
    buffer.getStaging() = { 3, 4, 5 };
    buffer.publish();

    ASSERT_TRUE (buffer.hasUnreadPublication());
    ASSERT_TRUE (buffer.take());
    EXPECT_EQ (buffer.read(), (std::vector<int> { 3, 4, 5 }));

    // Taken once: the reader keeps it until something new comes.
    EXPECT_FALSE (buffer.take());
    EXPECT_EQ (buffer.read(), (std::vector<int> { 3, 4, 5 }));

    buffer.publish (9);
    ASSERT_TRUE (buffer.take());
    EXPECT_EQ (buffer.read(), std::vector<int> { 9 });
}

TEST (ThreeSlotBuffer, SlotsRotateAndKeepTheirMemory)
{
    ThreeSlotBuffer<double> buffer (8);
    std::set<const double*> storage;

    // Any interleaving of publications and takes: the reader always sees the
    // newest record, and only three blocks of memory are ever used.
    for (int round = 0; round < 100; ++round)
    {
        const auto publications = 1 + round % 3;

        for (int i = 0; i < publications; ++i)
        {
            // Sizes run from 1 to 8 and so never exceed the capacity given to the constructor; a
            // larger record could move a slot's memory and spoil the address count below.
            buffer.getStaging().assign ((size_t) (1 + (round + i) % 8), round * 10.0 + i);
            buffer.publish();
        }

        if (round % 4 == 3)
            continue; // the reader skips a block

        ASSERT_TRUE (buffer.take());
        const auto& records = buffer.read();
        ASSERT_FALSE (records.empty());
        EXPECT_EQ (records.front(), round * 10.0 + publications - 1);
        storage.insert (records.data());
    }

    EXPECT_EQ (storage.size(), 3u);
}

TEST (ThreeSlotBuffer, AReaderOnAnotherThreadNeverSeesAHalfWrittenPublication)
{
    constexpr int records = 64;
    constexpr int publications = 20000;

    ThreeSlotBuffer<int> buffer (records);
    std::atomic<bool> done { false };
    int torn = 0, backwards = 0, taken = 0;

    std::thread reader ([&]
    {
        int last = -1;

        // The order matters: once done reads true every publication has been made, so the check
        // for an unread one that follows cannot miss the last.
        while (! done.load() || buffer.hasUnreadPublication())
        {
            if (! buffer.take())
                continue;

            const auto& slot = buffer.read();
            ++taken;

            for (auto value : slot)
                torn += value != slot.front() ? 1 : 0;

            backwards += slot.front() < last ? 1 : 0;
            last = slot.front();
        }
    });

    for (int i = 0; i < publications; ++i)
    {
        buffer.getStaging().assign (records, i);
        buffer.publish();
    }

    done.store (true);
    reader.join();

    EXPECT_EQ (torn, 0);
    EXPECT_EQ (backwards, 0);
    EXPECT_GT (taken, 0);
    EXPECT_EQ (buffer.read().front(), publications - 1);
}
