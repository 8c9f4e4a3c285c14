// The play-list panel of a real engine, without a display: one table per
// track side by side, the append position after the last clip, the rows'
// drop rules and undo steps, the drop below the rows, the mirroring of the
// selection between tables and document, header clicks and tint, the
// update modes, the progress poll, Delete, rows that must not export and
// rows whose track has left the document. The first track holds three
// 1-second clips at 0, 200 and 400 clocks; the second one clip at 0.
// Header 25 pixels, rows 22.

#include "app/UserPrompter.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/PlayListContainerComponent.h"
#include "gui/PlayListTableListBoxItem.h"
#include "gui/RegionLabel.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/Selectable.h"
#include "model/TimeUnit.h"
#include "support/ArrangementDocument.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace torvex
{
namespace
{

using namespace test;
using Details = juce::DragAndDropTarget::SourceDetails;

// Heights are in pixels. The middle of a row is at 11, so a drop at y 5 falls in its upper half
// and one at y 15 in its lower half.
constexpr int panelRowHeight = 22;
constexpr int upperHalf = 5;
constexpr int lowerHalf = 15;
// Below the header and the first track's three rows.
constexpr int belowThreeRows = 25 + 3 * panelRowHeight;

const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys ctrlLeftButton { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier };

/** Records the file names an export would have asked for, and answers
    nothing. */
struct SilentPrompter : UserPrompter
{
    // The answers keep code that asks from going on: confirm declines, and chooseFileToSave notes
    // the suggested name without calling its callback, so no file is ever chosen.
    void showMessage (const juce::String&, const juce::String&) override {}
    bool confirm (const juce::String&, const juce::String&) override { return false; }
    void chooseFileToSave (const juce::String&, const juce::String& suggestedName, const juce::String&,
                           std::function<void (juce::File)>) override
    {
        suggestions.add (suggestedName);
    }

    juce::StringArray suggestions;
};

// The ArrangementDocument base supplies the engine and the helpers that make tracks and audio
// files. The fixture adds two tracks and a panel over them, and the tests call the components'
// handlers directly instead of sending events through a window.
struct PlayListPanelTest : ::testing::Test, ArrangementDocument
{
    void SetUp() override
    {
        first = addTrackWithClip ("a0.wav", 0.0);
        ASSERT_TRUE (first->addFiles ({ audio ("a1.wav") }, {}, false, 200.0));
        ASSERT_TRUE (first->addFiles ({ audio ("a2.wav") }, {}, false, 400.0));
        second = addTrackWithClip ("b0.wav", 0.0);
        ASSERT_EQ (first->getPlayList()->getNumItems(), 3u);

        // Building the tracks may leave a selection and undo steps behind. Both are emptied so
        // that a test can take canUndo and the selection's size as the result of its own actions.
        // The panel comes last, when the tracks have their clips.
        selection().deselectAll();
        engine->undoManager->clearUndoHistory();
        makePanel();
    }

    // The panel goes here, while the drag cell, the tracks and the engine of the base class are
    // all still alive. Left to the destructor, it would outlive the cell, which is declared after
    // it.
    void TearDown() override { panel.reset(); }

    // Replaces the panel and everything in it, so references obtained earlier from table() or
    // row() must not be used afterwards. At 600 pixels the two tables get 300 each.
    void makePanel()
    {
        panel = std::make_unique<PlayListContainerComponent> (engine);
        panel->setSize (600, 300);
        panel->resized();
    }

    SelectionManager& selection() { return *engine->trackContainer->selectionManager; }
    PlayListComponent& table (int index) { return *panel->getTables()[(size_t) index]; }

    // Fetches the cell component of column 1. A list box makes components just for rows in view,
    // so the row must exist and fit under the header; at a height of 300 there is room for about
    // twelve.
    PlayListTableListBoxItem& row (int tableIndex, int rowNumber)
    {
        auto* item = dynamic_cast<PlayListTableListBoxItem*> (table (tableIndex).getTable().getCellComponent (1, rowNumber));
        EXPECT_NE (item, nullptr) << "no item at row " << rowNumber;
        return *item;
    }

    /** The track as the document holds it now: a rebuilding step makes the
        tracks anew. */
    std::shared_ptr<AudioTrack> track (int index) const { return engine->trackContainer->getTrack (index); }
    // Looks the track up afresh on each call, so the result belongs to the current document even
    // after an undo has replaced the tracks.
    std::shared_ptr<PlayListItem> clip (int trackIndex, int index) const { return track (trackIndex)->getPlayList()->getItem (index); }

    /** The region names of a track's clips, in play order. */
    std::vector<std::string> names (int trackIndex) const
    {
        std::vector<std::string> result;

        for (const auto& item : track (trackIndex)->getPlayList()->getItems())
            result.push_back (item->getRegion()->getName());

        return result;
    }

    // One entry per undoable step, which lets a test check both the name of a step and that an
    // action made exactly one.
    juce::StringArray steps() const { return engine->undoManager->getUndoDescriptions(); }

    // Builds a single click at (20, 5) whose event component and originator are both the given
    // component. That matters for the header tests, where a table tells header clicks from others
    // by the event's component. The event is passed straight to a handler and does not go through
    // the desktop.
    static juce::MouseEvent press (juce::Component& on, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> at { 20.0f, 5.0f };
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &on, &on, now, at, now, 1, false);
    }

    // These stay bound to the tracks made in SetUp. After a step that rebuilds the tracks they are
    // no longer the document's, so tests read results through track() and clip() instead.
    std::shared_ptr<AudioTrack> first, second;
    std::unique_ptr<PlayListContainerComponent> panel;
    // A drag source that sits in no panel. Rows and tables judge a drag by its source component
    // and not by the description string, so a real RegionLabel is needed here.
    RegionLabel cell { "cell", "", engine->trackContainer };
};

//==============================================================================
TEST (PlayListAppendPosition, IsTheLastClipsEndOnTheTimelineAndNeverBeforeItsStart)
{
    struct Case
    {
        const char* what;
        double position, length, ratio, expected;
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // The result is position + length / ratio: 96 + 48 / 2 is 120, and 96 + 48 / 0.5 is 192. Where
    // the length or the ratio gives no usable duration (zero, negative, NaN or infinite), the clip
    // counts as having no length and the position itself comes back.
    const Case cases[] = {
        { "plain clip", 0.0, 48.0, 1.0, 48.0 },
        { "clip later on", 96.0, 48.0, 1.0, 144.0 },
        { "stretched to twice the speed", 96.0, 48.0, 2.0, 120.0 },
        { "slowed to half the speed", 96.0, 48.0, 0.5, 192.0 },
        { "empty region", 96.0, 0.0, 1.0, 96.0 },
        { "reversed range", 96.0, -10.0, 1.0, 96.0 },
        { "ratio 0", 96.0, 48.0, 0.0, 96.0 },
        { "negative ratio", 96.0, 48.0, -1.0, 96.0 },
        { "ratio NaN", 96.0, 48.0, nan, 96.0 },
        { "infinite length", 96.0, inf, 1.0, 96.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_DOUBLE_EQ (playListAppendPosition (c.position, c.length, c.ratio), c.expected);
    }
}

TEST_F (PlayListPanelTest, TheAppendPositionOfAPlayListFollowsItsLastClipOrIsZero)
{
    // The last clip starts at 400 clocks. At double speed its region takes half its length on the
    // timeline, so the append position is 400 plus half the range.
    const auto last = clip (0, 2);
    last->setSpeedRatio (2.0);
    // Read back first, so that a ratio which was not taken over stops the test here instead of
    // showing up as a wrong position below.
    ASSERT_DOUBLE_EQ (last->getSpeedRatio(), 2.0);
    const auto [start, end] = last->getRegionRange (timeunit::clocks);
    ASSERT_GT (end - start, 0.0);

    EXPECT_DOUBLE_EQ (playListAppendPosition (*first->getPlayList()), 400.0 + (end - start) / 2.0);

    const auto empty = engine->trackContainer->addTrack ("empty");
    EXPECT_DOUBLE_EQ (playListAppendPosition (*empty->getPlayList()), 0.0);
}

//==============================================================================
TEST_F (PlayListPanelTest, ThreeTracksGiveThreeTablesSharingTheWidthAndANewTrackRebuildsThem)
{
    // The panel learns of the new track through update (1), which finds a different number of
    // tracks and builds the tables again. Each of the three then gets 900 / 3 = 300 pixels.
    engine->trackContainer->addTrack ("third");
    panel->setSize (900, 300);
    panel->update (1);

    ASSERT_EQ (panel->getTables().size(), 3u);

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (table (i).getBounds(), juce::Rectangle<int> (300 * i, 0, 300, 300));
        EXPECT_EQ (table (i).getTrack(), track (i));
        EXPECT_EQ (table (i).getTable().getBounds(), juce::Rectangle<int> (0, 0, 300, 300));
    }

    EXPECT_EQ (table (0).getTable().getNumRows(), 3);
    EXPECT_EQ (table (1).getTable().getNumRows(), 1);
    EXPECT_EQ (table (0).getTable().getHeader().getColumnName (1), juce::String (first->getName()) + " - Playlist");

    const auto before = panel->getTables();
    engine->trackContainer->addTrack ("fourth");
    panel->update (1);

    ASSERT_EQ (panel->getTables().size(), 4u);
    EXPECT_NE (panel->getTables()[0], before[0]);
    // Four tables share 900 pixels, 225 each, so the last one starts at 3 * 225 = 675.
    EXPECT_EQ (table (3).getBounds(), juce::Rectangle<int> (675, 0, 225, 300));
}

TEST_F (PlayListPanelTest, RenamingAndRecolouringRetitlesTheTablesWithoutMakingThemAnew)
{
    // Kept to compare table identities: equal vectors mean that the same components are still in
    // place.
    const auto before = panel->getTables();
    const juce::Colour colour { 0xff12a4e2 };
    first->setName ("Drums");
    first->viewState.colour = colour;

    // Mode 2 carries over selection and leaves titles alone, so the new name must not show yet.
    // Mode 1 brings the title and text colour up to date, and keeps the tables as long as the
    // tracks match.
    const auto oldTitle = table (0).getTable().getHeader().getColumnName (1);
    panel->update (2);
    EXPECT_EQ (table (0).getTable().getHeader().getColumnName (1), oldTitle);

    panel->update (1);
    EXPECT_EQ (panel->getTables(), before);
    const auto& header = table (0).getTable().getHeader();
    EXPECT_EQ (header.getColumnName (1), "Drums - Playlist");
    EXPECT_EQ (header.findColour (juce::TableHeaderComponent::textColourId), colour);

    // Mode 0 makes every table anew even when the count stays.
    panel->update (0);
    EXPECT_NE (panel->getTables()[0], before[0]);
    EXPECT_EQ (panel->getTables().size(), 2u);
}

//==============================================================================
TEST_F (PlayListPanelTest, TableRowsSelectExactlyTheirClipsAndLeaveOtherTracksAlone)
{
    // One clip is selected that the rows leave out and one that belongs to the other table. The
    // first must be deselected by the row change, the second must survive it.
    clip (0, 1)->setSelected (true);
    clip (1, 0)->setSelected (true);

    juce::SparseSet<int> rows;
    // Ranges exclude their end, so these two stand for rows 0 and 2.
    rows.addRange ({ 0, 1 });
    rows.addRange ({ 2, 3 });
    // The notification is what makes the table's model write the row selection back to the clips.
    // Without it only the rows would change.
    table (0).getTable().setSelectedRows (rows, juce::sendNotification);

    EXPECT_TRUE (clip (0, 0)->isSelected());
    EXPECT_FALSE (clip (0, 1)->isSelected());
    EXPECT_TRUE (clip (0, 2)->isSelected());
    EXPECT_TRUE (clip (1, 0)->isSelected());
}

TEST_F (PlayListPanelTest, TheDocumentsSelectionIsCopiedIntoTheRowsWithoutTellingTheModel)
{
    // This is the opposite direction to the test above: the document is changed first and the rows
    // follow at the next update.
    clip (0, 1)->setSelected (true);
    panel->update (2);

    EXPECT_EQ (table (0).getTable().getSelectedRows().size(), 1);
    EXPECT_TRUE (table (0).getTable().isRowSelected (1));
    EXPECT_EQ (selection().selected.size(), 1u);
}

TEST_F (PlayListPanelTest, ARefreshSelectsTheRowsOfClipsAddedSinceAndKeepsTheClipsSelection)
{
    ASSERT_TRUE (first->addFiles ({ audio ("a3.wav") }, {}, false, 600.0));
    // Selected in the order 3, 0, which differs from the row order. Row 3 is new to the table, so
    // the row count has to grow before the selection is copied; a list box drops selected rows
    // beyond its count.
    clip (0, 3)->setSelected (true);
    clip (0, 0)->setSelected (true);

    panel->update (1);
    EXPECT_EQ (table (0).getTable().getNumRows(), 4);
    EXPECT_TRUE (table (0).getTable().isRowSelected (3));
    EXPECT_TRUE (table (0).getTable().isRowSelected (0));

    // The play list shrinks under a selected row: the refresh does not
    // select the track's clips again (which would reorder the selection).
    ASSERT_TRUE (first->getPlayList()->removeItem (clip (0, 3).get(), false));
    selection().deselectAll();
    clip (0, 0)->setSelected (true);
    clip (1, 0)->setSelected (true);
    // The comparison covers the order too. If the table selected its clips again, clip (0, 0)
    // would move behind clip (1, 0) and the lists would differ.
    const auto expected = selection().selected;
    panel->update (1);
    EXPECT_EQ (table (0).getTable().getNumRows(), 3);
    EXPECT_EQ (selection().selected, expected);
    EXPECT_TRUE (table (0).getTable().isRowSelected (0));
}

TEST_F (PlayListPanelTest, APlainClickOnAnUnselectedClipLeavesOnlyThatClipSelected)
{
    clip (0, 0)->setSelected (true);
    clip (1, 0)->setSelected (true);
    // A region is selected as well, to show that a plain click clears selected objects of every
    // kind present here, not just clips.
    clip (1, 0)->getRegion()->setSelected (true);
    panel->update (2);

    auto& item = row (0, 1);
    item.mouseDown (press (item, leftButton));

    ASSERT_EQ (selection().selected.size(), 1u);
    EXPECT_EQ (selection().selected.front(), clip (0, 1));
    // There was no panel update after the click, so the row selection has to come from the click
    // itself.
    EXPECT_TRUE (table (0).getTable().isRowSelected (1));
    EXPECT_EQ (table (0).getTable().getNumSelectedRows(), 1);
}

TEST_F (PlayListPanelTest, ACtrlClickTogglesTheClipAndDropsOnlyTheClipsOfOtherTracks)
{
    // The region is held separately from its clip because the two are selected independently: a
    // ctrl click drops the other track's clip but keeps that clip's region.
    const auto region = clip (1, 0)->getRegion();
    clip (0, 0)->setSelected (true);
    clip (1, 0)->setSelected (true);
    region->setSelected (true);
    panel->update (2);

    auto& item = row (0, 2);
    item.mouseDown (press (item, ctrlLeftButton));

    EXPECT_TRUE (clip (0, 0)->isSelected());
    EXPECT_TRUE (clip (0, 2)->isSelected());
    EXPECT_FALSE (clip (0, 1)->isSelected());
    EXPECT_FALSE (clip (1, 0)->isSelected());
    EXPECT_TRUE (region->isSelected());

    // Once more: the clip goes out of the selection again.
    panel->update (2);
    // The same row component can be used again because mode 2 does not make the tables anew.
    item.mouseDown (press (item, ctrlLeftButton));
    EXPECT_FALSE (clip (0, 2)->isSelected());
    EXPECT_TRUE (clip (0, 0)->isSelected());
}

TEST_F (PlayListPanelTest, ClickingBelowTheRowsDeselectsTheTracksClips)
{
    clip (0, 0)->setSelected (true);
    clip (1, 0)->setSelected (true);
    panel->update (2);

    // The model is called directly, as the list box would do for a click in its empty area. Just
    // this track's clips lose their selection; the other track's clip keeps its own.
    table (0).getTable().getModel()->backgroundClicked (press (table (0).getTable(), leftButton));

    EXPECT_FALSE (clip (0, 0)->isSelected());
    EXPECT_EQ (table (0).getTable().getNumSelectedRows(), 0);
    EXPECT_TRUE (clip (1, 0)->isSelected());
}

//==============================================================================
TEST_F (PlayListPanelTest, HeaderClicksSelectTheTrackAndTheHeaderIsTintedWhileItIsSelected)
{
    auto& header = table (0).getTable().getHeader();
    // Something from another track is selected beforehand, so that the plain header click has to
    // replace it and not merely add the track.
    clip (1, 0)->setSelected (true);

    // Events of other components than the header do not count.
    table (0).mouseDown (press (table (0), leftButton));
    EXPECT_FALSE (first->isSelected());

    // The handler belongs to the table while the event names the header as its component, which is
    // how the table receives clicks on its header.
    table (0).mouseDown (press (header, leftButton));
    ASSERT_EQ (selection().selected.size(), 1u);
    EXPECT_EQ (selection().selected.front(), first);

    // The tint follows at the next selection update and not with the click. It is the track's
    // colour at a quarter of full opacity.
    panel->update (2);
    EXPECT_TRUE (header.isColourSpecified (juce::TableHeaderComponent::backgroundColourId));
    EXPECT_EQ (header.findColour (juce::TableHeaderComponent::backgroundColourId), first->viewState.colour.withAlpha (0.25f));

    // Ctrl toggles the track and keeps whatever else is selected.
    clip (1, 0)->setSelected (true);
    table (0).mouseDown (press (header, ctrlLeftButton));
    EXPECT_FALSE (first->isSelected());
    EXPECT_TRUE (clip (1, 0)->isSelected());

    panel->update (2);
    // The colour is removed from the header and not set to some neutral value, so the header falls
    // back to its normal look.
    EXPECT_FALSE (header.isColourSpecified (juce::TableHeaderComponent::backgroundColourId));

    table (1).mouseDown (press (table (1).getTable().getHeader(), ctrlLeftButton));
    EXPECT_TRUE (second->isSelected());
    EXPECT_TRUE (clip (1, 0)->isSelected());
}

//==============================================================================
TEST_F (PlayListPanelTest, RowDropsMoveTheRowOnlyWhereTheOrderChanges)
{
    struct Case
    {
        const char* what;
        int source, target, y;
        std::vector<std::string> expected; // empty: nothing happens
    };

    // Think of the gaps between rows: the upper half of row n means gap n, the lower half gap n +
    // 1. A row dropped into the gap directly before or after itself stays put. Row 2 onto the
    // lower half of row 0 goes to gap 1 and gives a0, a2, a1; onto the lower half of row 1 it goes
    // to gap 2, its own place.
    const Case cases[] = {
        { "row 2 onto the lower half of row 0", 2, 0, lowerHalf, { "a0", "a2", "a1" } },
        { "row 2 onto the upper half of row 0", 2, 0, upperHalf, { "a2", "a0", "a1" } },
        { "row 0 onto the lower half of row 2", 0, 2, lowerHalf, { "a1", "a2", "a0" } },
        { "row 2 onto the lower half of row 1", 2, 1, lowerHalf, {} },
        { "row 2 onto its own upper half", 2, 2, upperHalf, {} },
        { "row 2 onto its own lower half", 2, 2, lowerHalf, {} },
        { "row 0 onto the upper half of row 1", 0, 1, upperHalf, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The undo at the end of a case can replace the tracks, and the old tables would then show
        // tracks that have left the document. A new panel starts each case on the current ones.
        makePanel();
        const auto original = names (0);

        row (0, c.target).itemDropped (Details ("PlayListTableListBoxItem", &row (0, c.source), { 20, c.y }));

        if (c.expected.empty())
        {
            EXPECT_EQ (names (0), original);
            // A drop that changes nothing must not leave an empty step for the user to undo.
            EXPECT_FALSE (engine->undoManager->canUndo());
            continue;
        }

        EXPECT_EQ (names (0), c.expected);
        ASSERT_EQ (steps(), juce::StringArray ("Playlist changed"));
        EXPECT_EQ (row (0, c.target).getDropMarks(), RowDropMarks {});

        engine->undoManager->undo();
        EXPECT_EQ (names (0), original);
        // Cleared so that the next case again finds exactly one step, or none.
        engine->undoManager->clearUndoHistory();
    }
}

TEST_F (PlayListPanelTest, RegionCellsOnARowInsertTheSelectedRegionsThereAsOneStep)
{
    // The selection order is b0, then a2, the reverse of what track order would give. The upper
    // half of row 1 is the gap after a0, so both go there in that order. The a2 already in the
    // list stays, which is why the name appears twice afterwards.
    clip (1, 0)->getRegion()->setSelected (true);
    clip (0, 2)->getRegion()->setSelected (true);

    row (0, 1).itemDropped (Details ("RegionLabel", &cell, { 20, upperHalf }));

    ASSERT_EQ (track (0)->getPlayList()->getNumItems(), 5u);
    // In the order of selection, the other track's region copied in.
    EXPECT_EQ (names (0), (std::vector<std::string> { "a0", "b0", "a2", "a1", "a2" }));
    EXPECT_EQ (steps(), juce::StringArray ("Playlist changed"));

    // One undo takes both inserted clips out again.
    engine->undoManager->undo();
    EXPECT_EQ (names (0), (std::vector<std::string> { "a0", "a1", "a2" }));
}

TEST_F (PlayListPanelTest, RegionCellsOnARowWithNothingSelectedLeaveNoStep)
{
    // The same drop as above with an empty selection: there is nothing to insert, so no step may
    // be opened.
    row (0, 1).itemDropped (Details ("RegionLabel", &cell, { 20, upperHalf }));

    EXPECT_EQ (names (0), (std::vector<std::string> { "a0", "a1", "a2" }));
    EXPECT_FALSE (engine->undoManager->canUndo());
}

TEST_F (PlayListPanelTest, ARowLightsTheEdgeWhereADropWouldChangeSomething)
{
    // -1: a region cell.
    struct Case
    {
        const char* what;
        int source, target, y;
        RowDropMarks expected;
    };

    // The first mark is the upper edge, the second the lower. The exact middle, 22 / 2 = 11,
    // counts as lower. Row 2 over the lower half of row 1 would stay where it is, so no edge
    // lights, while row 0 over the upper half of row 2 would land between a1 and a2.
    const Case cases[] = {
        { "region cell, upper half", -1, 1, upperHalf, { true, false } },
        { "region cell, lower half", -1, 1, lowerHalf, { false, true } },
        { "region cell, middle", -1, 1, panelRowHeight / 2, { false, true } },
        { "row 2 over the upper half of row 0", 2, 0, upperHalf, { true, false } },
        { "row 2 over the lower half of row 0", 2, 0, lowerHalf, { false, true } },
        { "row 2 over the lower half of row 1", 2, 1, lowerHalf, {} },
        { "row 2 over its own upper half", 2, 2, upperHalf, {} },
        { "row 2 over its own lower half", 2, 2, lowerHalf, {} },
        { "row 0 over the upper half of row 1", 0, 1, upperHalf, {} },
        { "row 0 over the upper half of row 2", 0, 2, upperHalf, { true, false } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& target = row (0, c.target);
        juce::Component* source = c.source < 0 ? static_cast<juce::Component*> (&cell) : &row (0, c.source);
        // A row accepts the drag even where a drop would do nothing; the missing mark is what
        // tells the user. The description "x" shows that the text plays no part in the decision.
        ASSERT_TRUE (target.isInterestedInDragSource (Details ("x", source, { 20, c.y })));

        // A mark of an earlier position never stays where a drop would do
        // nothing.
        target.itemDragEnter (Details ("RegionLabel", &cell, { 20, upperHalf }));
        target.itemDragMove (Details ("x", source, { 20, c.y }));
        EXPECT_EQ (target.getDropMarks(), c.expected);

        target.itemDragExit (Details ("x", source, { 20, c.y }));
        EXPECT_EQ (target.getDropMarks(), RowDropMarks {});
    }
}

TEST_F (PlayListPanelTest, RowsTakeNoDragsFromOtherTablesOrOtherSources)
{
    // A plain label under the name "RegionLabel" is refused, because the component's type counts
    // and not the description.
    juce::Label stranger;
    auto& target = row (0, 1);

    EXPECT_FALSE (target.isInterestedInDragSource (Details ("PlayListTableListBoxItem", &row (1, 0), { 20, 5 })));
    EXPECT_FALSE (target.isInterestedInDragSource (Details ("RegionLabel", &stranger, { 20, 5 })));

    // The drop is delivered although the row declined the drag. itemDropped has to check the
    // source for itself and leave both tracks untouched.
    target.itemDropped (Details ("PlayListTableListBoxItem", &row (1, 0), { 20, lowerHalf }));
    EXPECT_EQ (track (0)->getPlayList()->getNumItems(), 3u);
    EXPECT_EQ (track (1)->getPlayList()->getNumItems(), 1u);
    EXPECT_FALSE (engine->undoManager->canUndo());
}

//==============================================================================
TEST_F (PlayListPanelTest, TheDropLineShowsOnlyForRegionCellsBelowTheLastRow)
{
    struct Case
    {
        const char* what;
        bool regionCell;
        int y;
        bool expected;
    };

    // The last row ends at 25 + 3 * 22 = 91. The line needs a position strictly below that, so 91
    // shows nothing and 92 does.
    const Case cases[] = {
        { "on the lower edge of the last row", true, belowThreeRows, false },
        { "one pixel below it", true, belowThreeRows + 1, true },
        { "far below", true, 290, true },
        { "over the header", true, 10, false },
        { "a row below the last row", false, belowThreeRows + 20, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& target = table (0);
        juce::Component* source = c.regionCell ? static_cast<juce::Component*> (&cell) : &row (0, 0);
        // Interest depends on the source alone, whatever the height: a region cell over the header
        // is accepted although no line shows there yet.
        EXPECT_EQ (target.isInterestedInDragSource (Details ("x", source, { 20, c.y })), c.regionCell);

        target.itemDragEnter (Details ("x", source, { 20, c.y }));
        EXPECT_EQ (target.isDropLineShown(), c.expected);
        target.itemDragExit (Details ("x", source, { 20, c.y }));
        EXPECT_FALSE (target.isDropLineShown());
    }

    // Once shown, moving back up over the header keeps it: a drop appends
    // wherever it lands.
    table (0).itemDragMove (Details ("RegionLabel", &cell, { 20, 200 }));
    // Entering at y 10 shows no line, as the cases above have it, but moving there after the line
    // has appeared does not hide it.
    table (0).itemDragMove (Details ("RegionLabel", &cell, { 20, 10 }));
    EXPECT_TRUE (table (0).isDropLineShown());
}

TEST_F (PlayListPanelTest, RegionCellsBelowTheRowsAppendAfterTheLastClip)
{
    // Worked out before the drop, since the appended clip then becomes the last one and would move
    // the result.
    const auto expected = playListAppendPosition (*first->getPlayList());
    ASSERT_GT (expected, 400.0);
    clip (1, 0)->getRegion()->setSelected (true);

    // The move turns the drop line on first, so that the check after the drop proves it was turned
    // off.
    table (0).itemDragMove (Details ("RegionLabel", &cell, { 20, 200 }));
    table (0).itemDropped (Details ("RegionLabel", &cell, { 20, 200 }));

    ASSERT_EQ (track (0)->getPlayList()->getNumItems(), 4u);
    EXPECT_EQ (names (0).back(), "b0");
    EXPECT_DOUBLE_EQ (clip (0, 3)->getPosition (timeunit::clocks), expected);
    EXPECT_EQ (steps(), juce::StringArray ("Playlist modified"));
    EXPECT_FALSE (table (0).isDropLineShown());

    // The step keeps the tracks, so the table still shows the document's
    // track and its new row arrives with the asynchronous refresh.
    EXPECT_EQ (table (0).getTrack(), track (0));
    // The refresh is posted as an asynchronous update, and no message loop runs between these
    // lines. This call carries out the pending update at once.
    table (0).handleUpdateNowIfNeeded();
    EXPECT_EQ (table (0).getTable().getNumRows(), 4);
}

TEST_F (PlayListPanelTest, RegionCellsBelowTheRowsOfAnEmptyPlayListStartAtZero)
{
    // The panel must be updated before the drop, because the new track has no table until then.
    engine->trackContainer->addTrack ("empty");
    panel->update (1);
    ASSERT_EQ (panel->getTables().size(), 3u);
    clip (1, 0)->getRegion()->setSelected (true);

    table (2).itemDropped (Details ("RegionLabel", &cell, { 20, 200 }));

    ASSERT_EQ (track (2)->getPlayList()->getNumItems(), 1u);
    EXPECT_DOUBLE_EQ (clip (2, 0)->getPosition (timeunit::clocks), 0.0);
    EXPECT_EQ (steps(), juce::StringArray ("Playlist modified"));
}

TEST_F (PlayListPanelTest, RegionCellsBelowTheRowsWithNothingSelectedLeaveNoStep)
{
    // As with drops on a row, an empty selection adds no clip and opens no undo step.
    table (0).itemDropped (Details ("RegionLabel", &cell, { 20, 200 }));

    EXPECT_EQ (track (0)->getPlayList()->getNumItems(), 3u);
    EXPECT_FALSE (engine->undoManager->canUndo());
}

//==============================================================================
TEST (PlayListProgress, AValueCountsAsChangedUnlessItEqualsTheStoredOne)
{
    struct Case
    {
        double stored, next;
        bool expected;
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal to everything, itself included, so a NaN on either side counts as a change. A
    // stored NaN therefore cannot block the values that follow it.
    const Case cases[] = {
        { 0.0, 0.0, false }, { 0.5, 0.5, false }, { 0.0, 0.25, true }, { 0.25, 0.0, true },
        { 0.0, nan, true },  { nan, 0.0, true },  { nan, nan, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.stored) + " -> " + juce::String (c.next));
        EXPECT_EQ (playListProgressChanged (c.stored, c.next), c.expected);
    }
}

TEST_F (PlayListPanelTest, TheRowUnderTheTransportFollowsItsProgressAndOthersStayAtZero)
{
    const auto [start, end] = clip (0, 1)->getRegionRange (timeunit::clocks);
    const auto length = end - start;
    ASSERT_GT (length, 0.0);
    // The upper bound makes sure that the clip, which starts at 200, has ended by 300, the
    // position used at the end of the test.
    ASSERT_LT (length, 100.0);

    engine->scheduler->setStartPosition (timeunit::clocks, 200.0 + length / 4.0);
    // The timer callbacks are called by hand, so the test does not wait for a running timer.
    // Progress is the distance from the clip's start divided by its length: a quarter of the
    // length past 200 gives 0.25 in row 1, while row 0's clip has already ended.
    row (0, 0).timerCallback();
    row (0, 1).timerCallback();
    EXPECT_DOUBLE_EQ (row (0, 0).getProgress(), 0.0);
    EXPECT_NEAR (row (0, 1).getProgress(), 0.25, 1e-9);

    engine->scheduler->setStartPosition (timeunit::clocks, 200.0 + length * 3.0 / 4.0);
    row (0, 1).timerCallback();
    EXPECT_NEAR (row (0, 1).getProgress(), 0.75, 1e-9);

    // The transport leaves the clip: the bar shrinks to nothing.
    engine->scheduler->setStartPosition (timeunit::clocks, 300.0);
    row (0, 1).timerCallback();
    EXPECT_DOUBLE_EQ (row (0, 1).getProgress(), 0.0);
}

TEST_F (PlayListPanelTest, ADoubleClickMovesTheTransportToTheClip)
{
    // A starting position away from the clip shows that the double click really moves it. Both the
    // start position and the transport have to arrive at 400.
    engine->scheduler->setStartPosition (timeunit::clocks, 10.0);

    auto& item = row (0, 2);
    item.mouseDoubleClick (press (item, leftButton));

    EXPECT_DOUBLE_EQ (engine->scheduler->getStartPosition (timeunit::clocks), 400.0);
    EXPECT_DOUBLE_EQ (engine->scheduler->getTransportPosition (timeunit::clocks), 400.0);
}

//==============================================================================
TEST_F (PlayListPanelTest, DeleteInATableDeletesTheWholeDocumentsSelection)
{
    // Selecting the row also selects its clip through the model. The clip of the other track is
    // selected in the document alone, yet the key pressed in this table has to delete it too.
    table (0).getTable().selectRow (0);
    ASSERT_TRUE (clip (0, 0)->isSelected());
    clip (1, 0)->setSelected (true);

    table (0).getTable().keyPressed (juce::KeyPress (juce::KeyPress::deleteKey));

    EXPECT_EQ (names (0), (std::vector<std::string> { "a1", "a2" }));
    // The second track loses its last clip but stays in the document, and both deletions form a
    // single undo step.
    ASSERT_EQ (engine->trackContainer->getNumTracks(), 2);
    EXPECT_EQ (track (1)->getPlayList()->getNumItems(), 0u);
    EXPECT_EQ (steps().size(), 1);
}

//==============================================================================
TEST_F (PlayListPanelTest, ARowPastTheEndOfItsPlayListExportsNothingAndSelectsNothing)
{
    // An export builds its progress window at once, which needs a display:
    // only the cases that must not reach it are tested here.
    auto prompter = std::make_shared<SilentPrompter>();
    engine->prompter = prompter;
    // The row is built without a table, for row 5 of a play list that has just three clips, so it
    // finds no item.
    PlayListTableListBoxModel model (nullptr, engine, first);
    PlayListTableListBoxItem gone (5, &model, 1);
    clip (1, 0)->setSelected (true);

    EXPECT_EQ (gone.getPlayListItem(), nullptr);
    gone.exportClip();
    // A click on a row without a clip must not clear the selection either, so the clip of the
    // other track stays selected.
    gone.mouseDown (press (gone, leftButton));

    EXPECT_EQ (gone.getExportJob(), nullptr);
    EXPECT_TRUE (prompter->suggestions.isEmpty());
    ASSERT_EQ (selection().selected.size(), 1u);
    EXPECT_EQ (selection().selected.front(), clip (1, 0));
}

//==============================================================================
TEST_F (PlayListPanelTest, RowsAndTablesOfATrackThatLeftTheDocumentDoNothing)
{
    auto prompter = std::make_shared<SilentPrompter>();
    engine->prompter = prompter;
    // The row is fetched before the track is removed. No panel update follows the removal, so this
    // row and its table go on showing a track that the document no longer holds.
    auto& item = row (0, 1);
    ASSERT_TRUE (engine->trackContainer->removeTrack (first));
    // Removing the track may leave a step of its own, which would hide whether the calls below add
    // one.
    engine->undoManager->clearUndoHistory();

    // With the first track gone, index 0 now means the former second track. Its clip and region
    // are selected so that wrongly accepted clicks would change the selection and wrongly accepted
    // drops would have something to insert.
    clip (0, 0)->setSelected (true);
    clip (0, 0)->getRegion()->setSelected (true);
    engine->scheduler->setStartPosition (timeunit::clocks, 250.0);
    const auto selectedBefore = selection().selected;

    EXPECT_EQ (item.getPlayListItem(), nullptr);
    EXPECT_FALSE (item.isInterestedInDragSource (Details ("RegionLabel", &cell, { 20, 5 })));

    item.mouseDown (press (item, leftButton));
    item.mouseDown (press (item, ctrlLeftButton));
    item.mouseDoubleClick (press (item, leftButton));
    item.itemDropped (Details ("RegionLabel", &cell, { 20, upperHalf }));
    // The source row comes from the same table, so it is not refused as a stranger; the track's
    // absence from the document has to stop the drop.
    item.itemDropped (Details ("PlayListTableListBoxItem", &row (0, 0), { 20, upperHalf }));
    item.exportClip();
    item.timerCallback();
    table (0).mouseDown (press (table (0).getTable().getHeader(), leftButton));
    table (0).itemDropped (Details ("RegionLabel", &cell, { 20, 200 }));

    EXPECT_EQ (selection().selected, selectedBefore);
    EXPECT_FALSE (first->isSelected());
    // The double click would have moved the start position to the row's clip at 200.
    EXPECT_DOUBLE_EQ (engine->scheduler->getStartPosition (timeunit::clocks), 250.0);
    EXPECT_FALSE (engine->undoManager->canUndo());
    EXPECT_EQ (item.getExportJob(), nullptr);
    EXPECT_TRUE (prompter->suggestions.isEmpty());
    EXPECT_DOUBLE_EQ (item.getProgress(), 0.0);
    EXPECT_EQ (engine->trackContainer->getNumTracks(), 1);
    // None of the drops has ended up in the remaining track, which now sits at the index of the
    // removed one.
    EXPECT_EQ (track (0)->getPlayList()->getNumItems(), 1u);

    // The next update makes the tables of the document's tracks.
    panel->update (1);
    ASSERT_EQ (panel->getTables().size(), 1u);
    EXPECT_EQ (table (0).getTrack(), second);
}

} // namespace
} // namespace torvex
