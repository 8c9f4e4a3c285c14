// The channel column of a real engine, without a display: its row heights
// and where the rows end, minimised tracks, the selection it mirrors and the
// one it writes back, a click on its empty part, and the track headers and
// channel strips dropped below its rows.

#include "engine/TorvexEngine.h"
#include "gui/ChannelComponent.h"
#include "gui/ChannelGroupComponent.h"
#include "gui/ChannelGroupHeaderComponent.h"
#include "gui/ChannelsComponent.h"
#include "gui/TorvexLookAndFeel.h"
#include "model/AudioChannel.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "support/ArrangementDocument.h"
#include "support/CaptureOutput.h"
#include "support/MessageRecorder.h"
#include "support/ScopedModifiers.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <optional>

namespace torvex
{
namespace
{

using namespace test;

// The column is built on request, after the tracks are in place. Rows, headers and strips are then
// looked up through the real list boxes, so the tests work on the components the column made
// itself.
struct ChannelsComponentTest : ::testing::Test, ArrangementDocument
{
    void SetUp() override
    {
        // Set before any component exists, since components without a look and feel of their own
        // use the default one.
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    }

    void TearDown() override
    {
        // The column goes first, while the look and feel and the engine it uses are still there.
        // The default is then cleared, because the object it points to is a member that dies with
        // the fixture.
        column.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    AudioTrackContainer& container() { return *engine->trackContainer; }
    juce::UndoManager& undo() { return *engine->undoManager; }

    /** Two tracks of two channels, at heights 100 and 50, and the column. */
    void makeTwoTracks()
    {
        for (const auto* name : { "a.wav", "b.wav" })
        {
            const auto track = addTrackWithClip (name, 0.0, 2, 1.0);
            ASSERT_NE (track, nullptr);
            ASSERT_EQ (track->getNumChannels(), 2);
            // Two unequal heights, so that mixed-up channels or a height taken from the wrong one
            // would show in the sums.
            track->getChannel (0)->data.height = 100;
            track->getChannel (1)->data.height = 50;
        }

        // The tests ask canUndo() for the effect of one drop, so building the tracks must not
        // count.
        undo().clearUndoHistory();
        makeColumn();
    }

    void makeColumn()
    {
        // emplace destroys an earlier column. Pointers from rowOf, headerOf or stripOf are invalid
        // after this and have to be fetched again.
        column.emplace (engine);
        // Tall enough to show the rows of these tests without scrolling. A list box has components
        // for the rows in view only, so a lower height could make the lookups below return null.
        column->setSize (140, 700);
        column->updateContent();
    }

    ChannelGroupComponent* rowOf (int track)
    {
        // Null if the row has no component at present or one of another type; callers check before
        // use.
        return dynamic_cast<ChannelGroupComponent*> (column->getListBox().getComponentForRowNumber (track));
    }

    ChannelGroupHeaderComponent* headerOf (int track)
    {
        auto* row = rowOf (track);
        // The track's header is the header component of the row's inner list, not one of its rows,
        // so channel 0 is row 0 of that list.
        return row != nullptr ? dynamic_cast<ChannelGroupHeaderComponent*> (row->getListBox().getHeaderComponent()) : nullptr;
    }

    ChannelComponent* stripOf (int track, int channel)
    {
        auto* row = rowOf (track);
        return row != nullptr ? dynamic_cast<ChannelComponent*> (row->getListBox().getComponentForRowNumber (channel)) : nullptr;
    }

    static juce::DragAndDropTarget::SourceDetails dragOf (juce::Component* source, int y)
    {
        // The position is in the column's own coordinates; x is the middle of its width of 140,
        // and y decides whether the drop is below the rows.
        return { juce::var ("drag"), source, { 70, y } };
    }

    std::vector<juce::String> trackNames()
    {
        std::vector<juce::String> names;

        for (int i = 0; i < container().getNumTracks(); ++i)
            names.push_back (container().getTrack (i)->getName());

        return names;
    }

    TorvexLookAndFeel lookAndFeel;
    std::optional<ChannelsComponent> column;
};

TEST_F (ChannelsComponentTest, RowsAreTheHeaderAndTheChannelsAndTheyEndBelowTheStripLessTheScroll)
{
    ASSERT_NO_FATAL_FAILURE (makeTwoTracks());
    auto& list = column->getListBox();

    // 19 for the track header plus 100 and 50 for the channels.
    EXPECT_EQ (list.getRowPosition (0, true).getHeight(), 169);
    EXPECT_EQ (list.getRowPosition (1, true).getHeight(), 169);
    // Two rows make 338; the list's content goes on for 200 beyond them.
    EXPECT_EQ (list.getViewport()->getViewedComponent()->getHeight(), 538);
    // Measured in the column and not in the list: the strip of 25 above the list, plus 338.
    EXPECT_EQ (column->getRowsBottom(), 363);

    // The row's own list: the track header, then each channel's height.
    auto* row = rowOf (0);
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->getListBox().getHeaderComponent()->getHeight(), 19);
    EXPECT_EQ (row->getListBox().getRowPosition (0, true).getHeight(), 100);
    EXPECT_EQ (row->getListBox().getRowPosition (1, true).getHeight(), 50);
    ASSERT_NE (stripOf (0, 1), nullptr);
    EXPECT_EQ (stripOf (0, 1)->getHeight(), 50);

    // Scrolled from outside, as the lanes scroll it.
    column->setSize (140, 300);
    // At a height of 700 the content of 538 fits and could not scroll, hence the smaller size
    // before this.
    list.getVerticalScrollBar().setCurrentRangeStart (100.0, juce::sendNotificationSync);
    EXPECT_EQ (list.getViewport()->getViewPositionY(), 100);
    // The end of the rows moves up with the content: 363 - 100. Drops are compared with this
    // value, so it has to follow the scroll position.
    EXPECT_EQ (column->getRowsBottom(), 263);
}

TEST_F (ChannelsComponentTest, AMinimisedTrackIsItsHeaderAloneAndItsStripsHaveNoHeight)
{
    ASSERT_NO_FATAL_FAILURE (makeTwoTracks());
    container().getTrack (0)->viewState.minimized = true;
    // The flag was written directly into the view state, so the column has to be told to read the
    // row heights again.
    column->updateContent();

    EXPECT_EQ (column->getListBox().getRowPosition (0, true).getHeight(), 19);
    auto* row = rowOf (0);
    ASSERT_NE (row, nullptr);
    // The strips stay as rows of height 0, so row numbers still match channel numbers in a
    // minimised track.
    EXPECT_EQ (row->getListBox().getRowPosition (0, true).getHeight(), 0);
    EXPECT_EQ (row->getListBox().getRowPosition (1, true).getHeight(), 0);
    ASSERT_NE (headerOf (0), nullptr);
    EXPECT_TRUE (headerOf (0)->getMinimizeButton().getToggleState());
    // The strip, the bare header of the first track and the full second row: 213.
    EXPECT_EQ (column->getRowsBottom(), 25 + 19 + 169);
}

TEST_F (ChannelsComponentTest, TheListMirrorsTheSelectedTracksAndTheStripsRowsBecomeTheChannelSelection)
{
    ASSERT_NO_FATAL_FAILURE (makeTwoTracks());
    container().getTrack (1)->setSelected (true);
    // The list takes over the tracks' selection when its content is updated.
    column->updateContent();
    EXPECT_FALSE (column->getListBox().isRowSelected (0));
    EXPECT_TRUE (column->getListBox().isRowSelected (1));

    MessageRecorder recorder;
    // Registered after the set-up, so it hears what the rows of the inner list cause. It is a
    // local object and must be removed before the test ends.
    container().addActionListener (&recorder);
    auto* row = rowOf (0);
    ASSERT_NE (row, nullptr);
    auto& channels = row->getListBox();

    channels.selectRow (1);
    // The flags are set during selectRow, but the message is posted and has to be delivered before
    // it can be looked for.
    deliverMessages();
    const auto track = container().getTrack (0);
    EXPECT_FALSE (track->getChannel (0)->isSelected());
    EXPECT_TRUE (track->getChannel (1)->isSelected());
    EXPECT_TRUE (recorder.heard.contains ("update arrangement"));

    // The last argument keeps the rows already selected, so row 0 joins row 1. The plain call
    // above would have dropped row 1.
    channels.selectRow (0, false, false);
    EXPECT_TRUE (track->getChannel (0)->isSelected());
    EXPECT_TRUE (track->getChannel (1)->isSelected());

    // A rebind reads the channels' flags back without telling the model.
    track->getChannel (1)->setSelected (false);
    column->updateContent();
    // Row 1 was still selected in the list when its channel's flag was cleared. The channels'
    // flags win over the list's old state.
    EXPECT_TRUE (channels.isRowSelected (0));
    EXPECT_FALSE (channels.isRowSelected (1));

    container().removeActionListener (&recorder);
}

TEST_F (ChannelsComponentTest, AClickBelowTheRowsDeselectsTheWholeDocument)
{
    ASSERT_NO_FATAL_FAILURE (makeTwoTracks());
    // A track and a channel of the other track are selected, so clearing just the tracks, or just
    // one track's channels, would not pass.
    container().getTrack (0)->setSelected (true);
    container().getTrack (1)->getChannel (0)->setSelected (true);
    column->updateContent();

    MessageRecorder recorder;
    container().addActionListener (&recorder);
    const auto now = juce::Time::getCurrentTime();
    // y 500 lies below the end of the rows at 363.
    const juce::MouseEvent click (juce::Desktop::getInstance().getMainMouseSource(), { 70.0f, 500.0f }, {}, 0.0f, 0.0f,
                                  0.0f, 0.0f, 0.0f, &*column, &*column, now, { 70.0f, 500.0f }, now, 1, false);
    // Called on the model directly, as the list box does for a click that meets no row.
    column->getListBox().getModel()->backgroundClicked (click);
    deliverMessages();

    EXPECT_FALSE (container().getTrack (0)->isSelected());
    EXPECT_FALSE (container().getTrack (1)->getChannel (0)->isSelected());
    // The list's own selection has to go along with the document's, or the row would stay
    // highlighted.
    EXPECT_EQ (column->getListBox().getNumSelectedRows(), 0);
    EXPECT_TRUE (recorder.heard.contains ("update middle panel"));
    container().removeActionListener (&recorder);
}

TEST_F (ChannelsComponentTest, AHeaderDroppedBelowTheRowsMovesItsTrackToTheEndInOneStep)
{
    ASSERT_NO_FATAL_FAILURE (makeTwoTracks());
    // A third track makes a move to the end differ from a swap of two neighbours.
    ASSERT_NO_FATAL_FAILURE (addTrackWithClip ("c.wav", 0.0, 1, 1.0));
    undo().clearUndoHistory();
    makeColumn();
    // The expected orders are built from the names the document gave, so the test does not depend
    // on how a track is named after its file.
    const auto names = trackNames();
    ASSERT_EQ (names.size(), 3u);

    struct Case
    {
        const char* what;
        int track;
        std::vector<juce::String> after;
        bool step;
    };

    const Case cases[] = {
        { "the first", 0, { names[1], names[2], names[0] }, true },
        { "the last: nothing moves and no step", 2, names, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Emptied for each case, so canUndo() tells whether this drop made a step. The new column
        // has its rows bound to the order the previous undo restored.
        undo().clearUndoHistory();
        makeColumn();
        auto* header = headerOf (c.track);
        ASSERT_NE (header, nullptr);
        const auto drop = dragOf (header, column->getRowsBottom() + 40);

        ASSERT_TRUE (column->isInterestedInDragSource (drop));
        column->itemDragEnter (drop);
        EXPECT_TRUE (column->isDropIndicatorShown());
        const auto printed = captureStdout ([&] { column->itemDropped (drop); });
        EXPECT_FALSE (column->isDropIndicatorShown());

        // 3 is the number of tracks, one past the last index: below the rows there is no track to
        // place the dragged one before. The line is printed for the last track too, although it
        // stays where it is.
        EXPECT_EQ (printed, "ChannelGroupHeaderComponent::MoveItemBefore -> currentIndex: " + std::to_string (c.track)
                                + " indexOfItemToPlaceBefore 3\n");
        EXPECT_EQ (trackNames(), c.after);
        EXPECT_EQ (undo().canUndo(), c.step);

        if (c.step)
        {
            // The step has another name than a drop on a header, which records "Channels changed".
            EXPECT_EQ (undo().getUndoDescription(), "track dragged");
            ASSERT_TRUE (undo().undo());
            EXPECT_EQ (trackNames(), names);
        }
    }
}

TEST_F (ChannelsComponentTest, DropsAboveTheRowsOrOfATrackGoneMeanwhileChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE (makeTwoTracks());
    auto* header = headerOf (0);
    ASSERT_NE (header, nullptr);
    const auto names = trackNames();

    // Above the end of the rows: only the highlight.
    column->itemDropped (dragOf (header, column->getRowsBottom() - 10));
    EXPECT_EQ (trackNames(), names);
    EXPECT_FALSE (undo().canUndo());

    // The dragged header's track taken out of the document mid-drag.
    const auto track = header->getTrack();
    const juce::Component::SafePointer<juce::Component> source (header);
    // Built while the track is still in the document, as a drag begun before the removal would be.
    const auto drop = dragOf (header, column->getRowsBottom() + 40);
    ASSERT_TRUE (container().removeTrack (track));
    // The column has not been updated since the removal, so the header still refers to the track
    // that has gone.
    column->itemDropped (drop);
    // The count drops from 2 to 1 through the removal; the drop must neither bring the track back
    // nor take another away.
    EXPECT_EQ (container().getNumTracks(), 1);
    EXPECT_FALSE (undo().canUndo());

    // Another kind of source is of no interest.
    juce::Label other;
    // The description and a position well below the rows are the same as for an accepted drag; the
    // type of the source decides.
    EXPECT_FALSE (column->isInterestedInDragSource (dragOf (&other, 500)));
}

TEST_F (ChannelsComponentTest, AStripDroppedBelowTheRowsMovesTheSelectedChannelsToANewTrackOrCopiesThemWithAlt)
{
    struct Case
    {
        const char* what;
        int modifiers;
        int channelsLeftOnTheFirst;
    };

    const Case cases[] = {
        { "moved", 0, 1 },
        { "copied with Alt", juce::ModifierKeys::altModifier, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The column goes before its tracks are removed, and makeTwoTracks builds a new one, so
        // both cases start from the same document.
        column.reset();
        while (container().getNumTracks() > 0)
            container().removeTrack (container().getTrack (0));

        ASSERT_NO_FATAL_FAILURE (makeTwoTracks());
        // The drop takes the selected channels, so the dragged strip's channel is selected here as
        // a press on it would have done.
        container().getTrack (0)->getChannel (1)->setSelected (true);
        auto* strip = stripOf (0, 1);
        ASSERT_NE (strip, nullptr);
        const auto drop = dragOf (strip, column->getRowsBottom() + 40);
        ASSERT_TRUE (column->isInterestedInDragSource (drop));

        {
            // A drop's details carry no modifier keys, so Alt has to be in force while itemDropped
            // runs. The scope ends the hold right after it, before the checks.
            ScopedModifiers held { juce::ModifierKeys (c.modifiers) };
            column->itemDropped (drop);
        }

        // The new track comes after the two old ones, at index 2. Moving leaves 2 - 1 = 1 channel
        // on the first track; copying leaves both.
        ASSERT_EQ (container().getNumTracks(), 3);
        EXPECT_EQ (container().getTrack (0)->getNumChannels(), c.channelsLeftOnTheFirst);
        EXPECT_EQ (container().getTrack (2)->getNumChannels(), 1);
        EXPECT_TRUE (undo().canUndo());
    }
}

TEST_F (ChannelsComponentTest, TheHighlightShowsFromTheEndOfTheRowsAndStaysUntilTheDragLeaves)
{
    ASSERT_NO_FATAL_FAILURE (makeTwoTracks());
    auto* strip = stripOf (0, 0);
    ASSERT_NE (strip, nullptr);

    // With the rows ending at 363, y 300 is over them and 400 is below.
    column->itemDragEnter (dragOf (strip, 300));
    EXPECT_FALSE (column->isDropIndicatorShown()) << "over the rows";
    column->itemDragMove (dragOf (strip, 400));
    EXPECT_TRUE (column->isDropIndicatorShown());
    column->itemDragMove (dragOf (strip, 300));
    // Moving back over the rows does not clear the highlight; leaving the column does, or a drop.
    EXPECT_TRUE (column->isDropIndicatorShown()) << "kept while the column is the target";
    column->itemDragExit (dragOf (strip, 300));
    EXPECT_FALSE (column->isDropIndicatorShown());
}

} // namespace
} // namespace torvex
