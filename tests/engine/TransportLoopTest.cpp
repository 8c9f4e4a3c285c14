/*
 * Drives a transport loop block by block and checks where it folds the position, at which sample
 * it wraps and what it announces. The caller passes a linear position that keeps growing; the loop
 * subtracts the passes it has counted, so the counter and the loop length must always fit
 * together. Edits are made on the message-thread copy of the range and reach the audio side with
 * the next process() call. Entries and wraps travel the other way, as a pending update that sends
 * action messages through the tempo provider.
 */
#include "engine/TempoProvider.h"
#include "engine/TransportLoop.h"
#include "support/CaptureOutput.h"
#include "support/TestDocument.h"
#include "support/TimeUnitNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using namespace torvex;
using namespace torvex::test;
using namespace std::chrono_literals;

namespace
{
    /** A loop at 120 beats per minute (48 clocks per second) and 48 kHz,
        with the default range 96..288 clocks (2..6 s) switched on. */
    struct LoopTest : ::testing::Test
    {
        LoopTest()
        {
            // At 48 kHz and 48 clocks per second one clock is exactly 1000 samples, which keeps
            // the sample counts expected below whole. Without this call the loop would assume 44.1
            // kHz.
            loop.prepare (48000.0);
            loop.setLoopData ({ 96.0, 288.0, 1.0, true });
            tempo->addActionListener (&recorder);
        }

        // The recorder is declared last and so destroyed first; it has to be taken off the
        // provider here, while both still exist.
        ~LoopTest() override { tempo->removeActionListener (&recorder); }

        /** The loop messages the audio side has caused so far: the loop's
            pending update runs now, as the message thread would run it,
            and the action messages it posts are delivered. */
        std::vector<std::string> takeMessages()
        {
            loop.handleUpdateNowIfNeeded();
            deliverMessages();
            // Leaves the recorder empty, so each call returns only the messages caused since the
            // call before.
            return std::exchange (recorder.messages, {});
        }

        std::shared_ptr<juce::UndoManager> undo = std::make_shared<juce::UndoManager>();
        std::shared_ptr<TempoProvider> tempo = std::make_shared<TempoProvider>();
        // Built from undo and tempo, which must therefore stay declared above it.
        TransportLoop loop { undo, tempo };
        ActionRecorder recorder;
    };
}

TEST_F (LoopTest, StartsWithTheDefaultRangeSwitchedOff)
{
    TransportLoop fresh (undo, tempo);
    EXPECT_EQ (fresh.getLoopRange (clocks), TimeRange (96.0, 288.0));
    EXPECT_FALSE (fresh.isLoopActive());
    EXPECT_EQ (fresh.getLoopData().minLength, 1.0);
    // The audio side's copy holds the same default before any block has been processed.
    EXPECT_EQ (fresh.getActiveLoopRange (clocks), TimeRange (96.0, 288.0));
    EXPECT_EQ (fresh.getSampleRate(), 44100.0);
}

TEST_F (LoopTest, RangesInEveryUnitFollowTheTempo)
{
    EXPECT_EQ (loop.getLoopRange (clocks), TimeRange (96.0, 288.0));
    EXPECT_EQ (loop.getLoopRange (seconds), TimeRange (2.0, 6.0));
    // A unit that is neither seconds nor clocks gives an empty range at zero.
    EXPECT_EQ (loop.getLoopRange (2), TimeRange (0.0, 0.0));

    tempo->tempo = 60.0;
    // The range is stored in clocks, so only its length in seconds changes: at 60 beats per minute
    // there are 24 clocks per second, and 96 / 24 = 4, 288 / 24 = 12.
    EXPECT_EQ (loop.getLoopRange (seconds), TimeRange (4.0, 12.0));

    // An end before the start reads as the start.
    loop.setLoopData ({ 500.0, 100.0, 1.0, true });
    EXPECT_EQ (loop.getLoopRange (clocks), TimeRange (500.0, 500.0));
    EXPECT_EQ (loop.getLoopData().end, 100.0); // stored unchanged
}

TEST_F (LoopTest, OneBlockFoldsWrapsAndEntersAsWorkedOut)
{
    // "enterAt" puts the transport inside the loop before the block, as the
    // scheduler does when playback starts there.
    struct Case
    {
        const char* name;
        int unit;
        double enterAt; // NaN: not inside
        bool active;
        int numSamples;
        double position;
        bool wrapped;
        double outPosition;
        double timeToWrap;
        // Sample in the block at which the wrap falls. It can equal the block length, in which
        // case this block does not wrap.
        int wrapOffset;
        // Samples left to the loop end when the transport is inside and the block does not reach
        // beyond it, otherwise -1.
        int samplesToLoopEnd;
        int loopCounter;
    };

    const auto outside = std::numeric_limits<double>::quiet_NaN();

    // In the first row 6.0 - 5.995 s is 0.005 s, or 240 samples, which lies inside the 512-sample
    // block, so it wraps there and restarts at 2.0. In the third row 286.5 clocks plus 1500
    // samples is exactly 288, which does not wrap yet; the fourth row shows the following block
    // doing it at offset 0. In the fifth row 511.6 samples round to 512, outside the block, so the
    // time and offset are reported but nothing is counted. A block that only enters the loop never
    // wraps, even with 240 samples left.
    const Case cases[] {
        { "wraps 5 ms before the end", seconds, 5.995, true, 512, 5.995, true, 2.0, 0.005, 240, -1, 1 },
        { "wraps at the same sample in clocks", clocks, 287.76, true, 512, 287.76, true, 96.0, 0.24, 240, -1, 1 },
        { "block ending exactly at the end", clocks, 286.5, true, 1500, 286.5, false, 286.5, 0.0, 0, 1500, 0 },
        { "block starting exactly at the end", clocks, 286.5, true, 1500, 288.0, true, 96.0, 0.0, 0, -1, 1 },
        { "wrap rounding to the block length", seconds, 5.9, true, 512, 6.0 - 511.6 / 48000.0, false,
          6.0 - 511.6 / 48000.0, 511.6 / 48000.0, 512, -1, 0 },
        { "coming into the loop near its end enters", seconds, outside, true, 512, 5.995, false, 5.995, 0.0, 0, 240, 0 },
        { "inside, far from the end", clocks, 100.0, true, 512, 100.0, false, 100.0, 0.0, 0, 188 * 1000, 0 },
        { "before the loop", clocks, outside, true, 512, 50.0, false, 50.0, 0.0, 0, -1, 0 },
        { "loop switched off", seconds, 5.995, false, 512, 5.995, false, 5.995, 0.0, 0, -1, 0 },
        { "other unit", 2, outside, true, 512, 5.995, false, 5.995, 0.0, 0, -1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears both the pass count and the inside mark, so no row depends on the one before it.
        loop.resetCounters();
        loop.setLoopActive (c.active);

        // NaN compares unequal to itself, so the marker has to be tested with isnan.
        if (! std::isnan (c.enterAt))
            loop.setPosition (c.unit, c.enterAt);

        const auto block = loop.process (c.numSamples, c.unit, c.position);

        EXPECT_EQ (block.wrapped, c.wrapped);
        EXPECT_NEAR (block.position, c.outPosition, 1e-9);
        EXPECT_NEAR (block.timeToWrap, c.timeToWrap, 1e-9);
        EXPECT_EQ (block.wrapOffset, c.wrapOffset);
        EXPECT_EQ (block.unit, c.unit);
        EXPECT_EQ (block.samplesToLoopEnd, c.samplesToLoopEnd);
        EXPECT_EQ (loop.getLoopCounter(), c.loopCounter);

        // The folded position is kept for both units, whichever one the block was given in; 2.0 s,
        // for example, reads as 96 clocks. The row with the other unit has no such counterpart.
        if (c.unit == seconds)
        {
            EXPECT_NEAR (loop.getLoopedPosition (clocks), c.outPosition * 48.0, 1e-6);
        }
        else if (c.unit == clocks)
        {
            EXPECT_NEAR (loop.getLoopedPosition (seconds), c.outPosition / 48.0, 1e-9);
        }
    }
}

TEST_F (LoopTest, BlockAfterABlockEndingAtTheLoopEndWrapsAtOffsetZero)
{
    // 1500 samples at 48 kHz are 1.5 clocks at 120 beats per minute.
    loop.resetCounters();
    loop.setPosition (clocks, 286.5);

    EXPECT_FALSE (loop.process (1500, clocks, 286.5).wrapped);

    // The end belongs to the next pass: the block that stops at 288 leaves the wrap to its
    // successor, which folds 288 - 192 to 96 before its first sample.
    const auto next = loop.process (1500, clocks, 288.0);
    EXPECT_TRUE (next.wrapped);
    EXPECT_EQ (next.wrapOffset, 0);
    EXPECT_EQ (next.position, 96.0);
}

TEST_F (LoopTest, AfterTwoWrapsTheFoldedPositionIsTheLinearOneLessTwoLoops)
{
    loop.resetCounters();
    loop.setPosition (clocks, 96.0);

    double linear = 96.0;
    int wraps = 0;

    // 192 clocks per pass, 1.5 clocks per block: a wrap every 128 blocks.
    for (int i = 0; i < 300; ++i, linear += 1.5)
    {
        const auto block = loop.process (1500, clocks, linear);
        wraps += block.wrapped ? 1 : 0;

        // The loop is half open: a folded position may equal the start but never the end.
        EXPECT_GE (block.position, 96.0);
        EXPECT_LT (block.position, 288.0);
    }

    EXPECT_EQ (wraps, 2);
    EXPECT_EQ (loop.getLoopCounter(), 2);
    // After 300 blocks the linear position is 96 + 300 * 1.5 = 546. Wraps came with blocks 128 and
    // 256, so 384 is subtracted and 162 remains.
    EXPECT_DOUBLE_EQ (loop.process (1500, clocks, linear).position, linear - 2 * 192.0);
}

TEST_F (LoopTest, ChangingTheLengthWhileLoopingKeepsTheFoldedPosition)
{
    loop.resetCounters();
    loop.setPosition (clocks, 287.0);

    // Three passes of 192 clocks.
    for (double linear : { 287.0, 287.0 + 192.0, 287.0 + 384.0 })
        ASSERT_TRUE (loop.process (1500, clocks, linear).wrapped);

    ASSERT_EQ (loop.getLoopCounter(), 3);

    // Halving the length from 192 to 96 would shift the position if the count stayed at 3. Three
    // old passes are 576 clocks, which are six new ones, so process() converts the count to 6 and
    // 726 still folds to 150.
    loop.setLoopData ({ 96.0, 192.0, 1.0, true });
    const auto block = loop.process (1500, clocks, 576.0 + 150.0);

    EXPECT_EQ (loop.getLoopCounter(), 6);
    EXPECT_DOUBLE_EQ (block.position, 150.0);
    EXPECT_EQ (loop.getActiveLoopRange (clocks), TimeRange (96.0, 192.0));

    // A loop of no length leaves the count alone.
    loop.setLoopData ({ 150.0, 150.0, 1.0, true });
    loop.process (1500, clocks, 726.0);
    // The conversion would divide 576 by a length of zero here, so the old count has to stand.
    EXPECT_EQ (loop.getLoopCounter(), 6);
}

TEST_F (LoopTest, AnEmptyLoopNeverWraps)
{
    loop.resetCounters();
    loop.setPosition (clocks, 200.0);
    loop.process (512, clocks, 200.0);
    ASSERT_TRUE (loop.isInside());
    EXPECT_TRUE (takeMessages().empty()) << "playback started inside: no entry";

    // The end moved onto the start while the transport was inside.
    loop.setLoopData ({ 200.0, 200.0, 1.0, true });

    // With start and end equal, every one of these positions is at or past the loop end, and a
    // loop that wrapped here would do so in each block without getting anywhere.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE (loop.process (512, clocks, 200.0 + i).wrapped);

    EXPECT_EQ (loop.getLoopCounter(), 0);
    // A range from 200 to 200 contains no position, so the inside mark is dropped as soon as the
    // audio side takes the new range.
    EXPECT_FALSE (loop.isInside());
    EXPECT_TRUE (takeMessages().empty());
}

TEST_F (LoopTest, EntriesAndWrapsBecomeOneMessageEach)
{
    loop.resetCounters();

    // Playing from before the loop: the entry comes first, the wrap at the
    // following loop end.
    EXPECT_EQ (loop.process (1500, clocks, 90.0).samplesToLoopEnd, -1);
    // The start itself counts as inside. The block before ran from 90 to 91.5 clocks and stayed
    // outside, so this is the entry, with all 192 clocks still ahead.
    EXPECT_EQ (loop.process (1500, clocks, 96.0).samplesToLoopEnd, 192 * 1000);
    EXPECT_EQ (takeMessages(), std::vector<std::string> { "transport loop entered" });

    // Staying inside announces nothing more.
    loop.process (1500, clocks, 200.0);
    EXPECT_TRUE (takeMessages().empty());

    // Two wraps before the message thread runs: two messages.
    EXPECT_TRUE (loop.process (1500, clocks, 287.0).wrapped);
    EXPECT_TRUE (loop.process (1500, clocks, 287.0 + 192.0).wrapped);
    // Pending updates are merged into a single callback, so the number of wraps must be kept
    // separately for the callback to send one message for each.
    EXPECT_EQ (takeMessages(), (std::vector<std::string> { "transport loop action", "transport loop action" }));
}

TEST_F (LoopTest, SwitchingOffInsideClearsTheEntryAndSwitchingOnAnnouncesANewOne)
{
    loop.resetCounters();
    loop.process (512, clocks, 150.0);
    EXPECT_EQ (takeMessages(), std::vector<std::string> { "transport loop entered" });

    loop.setLoopActive (false);
    // Switching off does not touch the mark by itself; it is the next block that finds looping off
    // and clears it. Without this block the later entry would go unannounced.
    loop.process (512, clocks, 151.0);
    EXPECT_FALSE (loop.isInside());

    loop.setLoopActive (true);
    loop.process (512, clocks, 152.0);
    EXPECT_TRUE (loop.isInside());
    EXPECT_EQ (takeMessages(), std::vector<std::string> { "transport loop entered" });
}

TEST_F (LoopTest, PlaybackStartingInsideTheLoopAnnouncesNoEntryAndWrapsAtTheEnd)
{
    loop.resetCounters();
    loop.setPosition (seconds, 3.0); // 144 clocks
    EXPECT_TRUE (loop.isInside());

    loop.process (512, clocks, 144.0);
    EXPECT_TRUE (takeMessages().empty());

    // setPosition never clears: a position outside leaves the mark.
    loop.setPosition (clocks, 10.0);
    EXPECT_TRUE (loop.isInside());

    // Nor does it look at whether looping is on, or accept the end itself.
    loop.resetCounters();
    loop.setLoopActive (false);
    loop.setPosition (clocks, 288.0);
    EXPECT_FALSE (loop.isInside());
    loop.setPosition (clocks, 96.0);
    EXPECT_TRUE (loop.isInside());

    // Another unit reads as position 0, outside this loop.
    loop.resetCounters();
    loop.setPosition (7, 150.0);
    EXPECT_FALSE (loop.isInside());
}

TEST_F (LoopTest, LoopCyclesCountLoopLengthsFromTheLoopStart)
{
    // The two values are added, the loop start is taken off and the rest is divided by the loop
    // length: (480 + 96 - 96) / 192 = 2.5, and in seconds (2 + 8 - 2) / 4 = 2. A sum before the
    // loop start gives a negative count, as (0 + 0 - 96) / 192 = -0.5.
    EXPECT_DOUBLE_EQ (loop.getLoopCycles (clocks, 96.0 + 384.0, 96.0), 2.5);
    EXPECT_DOUBLE_EQ (loop.getLoopCycles (seconds, 2.0, 8.0), 2.0);
    EXPECT_DOUBLE_EQ (loop.getLoopCycles (clocks, 0.0, 0.0), -0.5);
    EXPECT_EQ (loop.getLoopCycles (5, 96.0, 96.0), 0.0);

    loop.setLoopData ({ 96.0, 96.0, 1.0, true });
    // A loop of no length counts as zero cycles, so there is no division by zero.
    EXPECT_EQ (loop.getLoopCycles (clocks, 200.0, 10.0), 0.0);
}

TEST_F (LoopTest, SetLoopPositionRangeAcceptsOnlyUsableRanges)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* name;
        int unit;
        double start, end;
        double expectedStart, expectedEnd;
        const char* printed;
    };

    // Expected ranges are in clocks, so 1 to 3 s become 48 to 144. Rejected input leaves the
    // default 96 to 288 in place. The minimum length of 1 clock is inclusive: 10 to 11 passes, 10
    // to 10.5 does not, and 0.5 / 48 s is the same half clock. Only a start that is negative or
    // not a number prints a line; unusable ends, infinite values and other units are refused
    // silently.
    const Case cases[] {
        { "clocks", clocks, 48.0, 480.0, 48.0, 480.0, "" },
        { "seconds at the tempo", seconds, 1.0, 3.0, 48.0, 144.0, "" },
        { "exactly the minimum", clocks, 10.0, 11.0, 10.0, 11.0, "" },
        { "below the minimum", clocks, 10.0, 10.5, 96.0, 288.0, "" },
        { "below the minimum in seconds", seconds, 1.0, 1.0 + 0.5 / 48.0, 96.0, 288.0, "" },
        { "reversed", seconds, 3.0, 1.0, 96.0, 288.0, "" },
        { "negative start", clocks, -1.0, 100.0, 96.0, 288.0, "setLoopPositionRange invalid range: -1 100\n" },
        { "start not a number", clocks, nan, 100.0, 96.0, 288.0, "setLoopPositionRange invalid range: nan 100\n" },
        { "end not a number", clocks, 10.0, nan, 96.0, 288.0, "" },
        { "infinite end", clocks, 10.0, inf, 96.0, 288.0, "" },
        { "infinite start", seconds, inf, inf, 96.0, 288.0, "" },
        { "other unit", 3, 10.0, 100.0, 96.0, 288.0, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        loop.setLoopData ({ 96.0, 288.0, 1.0, true });
        // Hands the default range to the audio side before each row, so a range accepted in an
        // earlier row cannot pass for this one's result. Position 0 lies outside the loop and
        // causes no entry.
        loop.process (512, clocks, 0.0);

        const auto printed = captureStdout ([&] { loop.setLoopPositionRange (nullptr, c.unit, c.start, c.end); });

        EXPECT_EQ (printed, c.printed);
        EXPECT_EQ (loop.getLoopRange (clocks), TimeRange (c.expectedStart, c.expectedEnd));
        EXPECT_TRUE (loop.isLoopActive());

        // What the message thread holds is what the audio thread takes.
        loop.process (512, clocks, 0.0);
        EXPECT_EQ (loop.getActiveLoopRange (clocks), TimeRange (c.expectedStart, c.expectedEnd));
        EXPECT_FALSE (undo->canUndo()); // no target, no undo step
    }
}

TEST (TransportLoopUndo, ChangeLoopIsOneUndoableStepOfTheDocument)
{
    TestDocument doc;
    auto& loop = *doc.transportLoop;

    loop.setLoopPositionRange (doc.container.get(), clocks, 48.0, 480.0);

    EXPECT_EQ (loop.getLoopRange (clocks), TimeRange (48.0, 480.0));
    ASSERT_TRUE (doc.undoManager->canUndo());
    EXPECT_EQ (doc.undoManager->getUndoDescription(), "Change Loop");

    ASSERT_TRUE (doc.undoManager->undo());
    EXPECT_EQ (loop.getLoopRange (clocks), TimeRange (96.0, 288.0));
    // Undo restores the message-thread range at once, but the audio side sees it only after it has
    // processed another block.
    loop.process (512, clocks, 0.0);
    EXPECT_EQ (loop.getActiveLoopRange (clocks), TimeRange (96.0, 288.0));

    ASSERT_TRUE (doc.undoManager->redo());
    EXPECT_EQ (loop.getLoopRange (clocks), TimeRange (48.0, 480.0));

    // A rejected range makes no step.
    doc.undoManager->clearUndoHistory();
    // The negative start prints a line, which is captured to keep the test output quiet; the range
    // that is too short in the next call prints nothing.
    captureStdout ([&] { loop.setLoopPositionRange (doc.container.get(), clocks, -5.0, 100.0); });
    loop.setLoopPositionRange (doc.container.get(), clocks, 10.0, 10.5);
    EXPECT_FALSE (doc.undoManager->canUndo());

    // Without an undo manager the range changes and no step is kept.
    TransportLoop withoutUndo ({}, doc.tempoProvider);
    withoutUndo.setLoopPositionRange (doc.container.get(), clocks, 0.0, 96.0);
    EXPECT_EQ (withoutUndo.getLoopRange (clocks), TimeRange (0.0, 96.0));
    // The history was cleared above, so a step found here could only have come from the rejected
    // ranges or from the loop that has no undo manager.
    EXPECT_FALSE (doc.undoManager->canUndo());
}
