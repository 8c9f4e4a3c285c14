#include "engine/Recording.h"
#include "support/AllocationCounter.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <vector>

using namespace torvex;
using torvex::test::ScopedAllocationCounter;

TEST (RecordingRealtime, FeedingATakeDoesNotAllocateAfterWarmUp)
{
    torvex::test::ScopedTemporaryProject project;
    Recording recording;
    recording.setSampleRate (8000.0); // a thumbnail FIFO of 65536 samples
    recording.setChannelInput (0, recording.getOrRetireRecorder (0, true));
    recording.startTakes (true, 0, 0.0);

    auto* recorder = recording.getChannelInput (0);
    ASSERT_NE (recorder, nullptr);
    ASSERT_TRUE (recorder->isWriting());

    std::vector<float> block (256, 0.25f);
    std::vector<float> tooLarge (70000, 0.5f);
    recorder->writeBlock (block.data(), (int) block.size()); // warm-up

    size_t allocations = 0;
    int64_t writtenBeforeOverflow = 0;

    {
        ScopedAllocationCounter counter;

        // The ordinary path, and the paths of a full writer buffer and a
        // full thumbnail FIFO.
        for (int i = 0; i < 40; ++i)
            recording.getChannelInput (0)->writeBlock (block.data(), (int) block.size());

        writtenBeforeOverflow = recorder->getSamplesWritten();
        recorder->writeBlock (tooLarge.data(), (int) tooLarge.size());

        // Silence takes the lost block's place as the writer makes room.
        for (int i = 0; i < 40; ++i)
            recorder->writeBlock (block.data(), (int) block.size());

        allocations = counter.getCount();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (writtenBeforeOverflow, 41 * 256);
    EXPECT_GE (recorder->getSamplesLost(), 70000);
    EXPECT_EQ (recorder->getSamplesWritten() + recorder->getSamplesLost(), 81 * 256 + 70000);
    recording.startTakes (false, 0, 0.0);
}
