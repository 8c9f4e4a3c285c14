// The region table of a real engine, without a display: the cell texts and
// colours, the columns, the edits of a cell and the steps they record, and
// the selection both ways between the table and the document (update,
// clicks with modifiers, a click on the background, Delete).
// Three tracks A, B and C, each with one 4-second clip over one region;
// A's region "Verse" runs from 1.5 s to 3.25 s. The table is 900 by 300
// pixels, so every row has its cells.

#include "engine/TorvexEngine.h"
#include "gui/RegionComponent.h"
#include "gui/RegionLabel.h"
#include "gui/TorvexLookAndFeel.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/Selectable.h"
#include "model/TimeRangeSelection.h"
#include "model/TimeUnit.h"
#include "support/ArrangementDocument.h"

#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <set>

namespace torvex
{
namespace
{

using namespace test;
using Mods = juce::ModifierKeys;

// Indexed by track number in SetUp. The three differ, so the text colour of a cell tells which
// track its row belongs to.
const juce::Colour trackColours[] = { juce::Colour (0xFF12A4E2), juce::Colour (0xFFE24C12), juce::Colour (0xFF40A040) };

// The fixture is itself the listener of its document. It stays usable only while its steps keep
// their order: look and feel, then tracks, then listener, then a table made by the test through
// table(), without which cell() and model() have nothing to read.
struct RegionTableTest : ::testing::Test, ArrangementDocument, juce::ActionListener
{
    // Set before a table exists, so that the components made later find this look and feel's
    // colours as their default.
    RegionTableTest() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }

    ~RegionTableTest() override
    {
        // The table goes while the look and feel it draws with is still the default one and the
        // engine it was built on still exists.
        regionTable.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    void SetUp() override
    {
        for (int i = 0; i < 3; ++i)
        {
            // Start in clocks, length in seconds: a.wav, b.wav and c.wav all begin at 0 and last 4
            // s.
            const auto t = addTrackWithClip (juce::String::charToString ('a' + i) + ".wav", 0.0, 1, 4.0);
            ASSERT_NE (t, nullptr);
            t->viewState.colour = trackColours[i];
        }

        // One region for each track, so that in the tests row 0, track 0 and clip 0 all belong to
        // A. The helpers below rely on that when they take a row or a track index.
        ASSERT_EQ (document().timeRange.getAllRegions().size(), 3u);
        resetVerse();
        // Registered after the setup, so that the messages collected are those of the test.
        document().addActionListener (this);
    }

    void TearDown() override { document().removeActionListener (this); }

    // Messages are posted, not called straight through, so a test runs deliverEverythingPosted()
    // before it looks into the list.
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }

    AudioTrackContainer& document() { return *engine->trackContainer; }
    std::shared_ptr<AudioTrack> track (int index) { return document().getTrack (index); }
    // Looked up anew on each call: after a track is removed, the same index can name another
    // region or none.
    std::shared_ptr<AudioRegion> region (int row) { return document().timeRange.getRegionRow (row); }
    std::shared_ptr<PlayListItem> clip (int trackIndex) { return track (trackIndex)->getPlayList()->getItem (0); }

    /** Region A as the tests start from it, with no undo history. */
    void resetVerse()
    {
        // The second time is the end, not the length, which makes the region 1.75 s long. The
        // history is cleared after both changes, so that steps() shows nothing of this
        // preparation.
        region (0)->setRegionData (timeunit::seconds, 1.5, 3.25);
        region (0)->setName ("Verse");
        engine->undoManager->clearUndoHistory();
    }

    // Replaces the table of an earlier call, so labels and references taken from that one must not
    // be used afterwards. The size matters: the cells of a row exist only once the table is large
    // enough to show it.
    RegionComponent& table (int width = 900, int height = 300)
    {
        regionTable = std::make_unique<RegionComponent> (engine);
        regionTable->setSize (width, height);
        return *regionTable;
    }

    RegionLabel* cell (int columnId, int row)
    {
        // Null when the row has no cell, as in a table without rows; tests check for that before
        // they use the label.
        return dynamic_cast<RegionLabel*> (regionTable->getTable().getCellComponent (columnId, row));
    }

    RegionTableListBoxModel& model()
    {
        return *dynamic_cast<RegionTableListBoxModel*> (regionTable->getTable().getModel());
    }

    // The document's side of the selection. The tests compare it with tableRows(), the table's
    // side, to see whether the two agree or, after update(), differ on purpose.
    std::set<int> selectedRegions()
    {
        std::set<int> rows;
        const auto regions = document().timeRange.getAllRegions();

        for (int row = 0; row < (int) regions.size(); ++row)
            if (regions[(size_t) row]->isSelected())
                rows.insert (row);

        return rows;
    }

    std::set<int> tableRows()
    {
        std::set<int> rows;
        const auto selected = regionTable->getTable().getSelectedRows();

        for (int i = 0; i < selected.size(); ++i)
            rows.insert (selected[i]);

        return rows;
    }

    // Descriptions of what can be undone; an empty list means that no step was recorded.
    juce::StringArray steps() const { return engine->undoManager->getUndoDescriptions(); }

    // A single press that has not moved, with the given modifiers in the event itself, so the
    // state of the real keyboard and mouse buttons does not matter. Component and originator are
    // the same, as for a press directly on that component.
    static juce::MouseEvent press (juce::Component& on, Mods mods)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 20.0f, 5.0f }, mods, 0.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &on, &on, now, { 20.0f, 5.0f }, now, 1, false);
    }

    // Declared before the table, so that it is destroyed after it.
    TorvexLookAndFeel lookAndFeel;
    std::unique_ptr<RegionComponent> regionTable;
    juce::StringArray messages;
};

//==============================================================================
TEST_F (RegionTableTest, CellTextsAreTheNameAndTimesWithFourDecimals)
{
    struct Case
    {
        double start, end;
        int columnId;
        const char* text;
    };

    // The length is derived from the two times: 3.25 - 1.5 gives 1.7500. A start of 0.00004 lies
    // below half of the last decimal, 0.00005, and so reads 0.0000. Column 9 is none of the four
    // and gives an empty text.
    const Case cases[] = {
        { 1.5, 3.25, regioncolumn::name, "Verse" },
        { 1.5, 3.25, regioncolumn::start, "1.5000" },
        { 1.5, 3.25, regioncolumn::end, "3.2500" },
        { 1.5, 3.25, regioncolumn::length, "1.7500" },
        { 0.0, 0.0, regioncolumn::length, "0.0000" },
        // Rounded to four places, never in scientific notation.
        { 0.00004, 123456.78, regioncolumn::start, "0.0000" },
        { 0.00004, 123456.78, regioncolumn::end, "123456.7800" },
        { 1.5, 3.25, 9, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " " + juce::String (c.end) + " column " + juce::String (c.columnId));
        region (0)->setRegionData (timeunit::seconds, c.start, c.end);
        EXPECT_EQ (regionCellText (*region (0), c.columnId), c.text);
    }
}

TEST_F (RegionTableTest, CellsShowTheirRegionInTheTrackColour)
{
    table();
    const auto panel = lookAndFeel.findColour (TorvexLookAndFeel::panelBackgroundColourId);
    const auto selectedRow = lookAndFeel.findColour (TorvexLookAndFeel::rowBackgroundColourId);
    // Selected text is the track colour brightened twice. That is not the same as once by 0.8:
    // each step divides the distance to white by 1.4, so two leave 1/1.96 of it, where a single
    // step of 0.8 would leave 1/1.8.
    const auto brightB = trackColours[1].brighter (0.4f).brighter (0.4f);

    ASSERT_NE (cell (regioncolumn::start, 0), nullptr);
    EXPECT_EQ (cell (regioncolumn::name, 0)->getText(), "Verse");
    EXPECT_EQ (cell (regioncolumn::start, 0)->getText(), "1.5000");
    EXPECT_EQ (cell (regioncolumn::end, 0)->getText(), "3.2500");
    EXPECT_EQ (cell (regioncolumn::length, 0)->getText(), "1.7500");
    EXPECT_EQ (cell (regioncolumn::end, 1)->getText(), "4.0000");

    auto& label = *cell (regioncolumn::start, 1);
    EXPECT_EQ (label.getColumnId(), regioncolumn::start);
    EXPECT_EQ (label.getRow(), 1);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), trackColours[1]);
    EXPECT_EQ (label.findColour (juce::Label::backgroundColourId), panel);

    // Region 1 is not selected in the document here; the flag passed in alone gives the cell its
    // selected look.
    label.setCell (regioncolumn::start, 1, true);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), brightB);
    EXPECT_EQ (label.findColour (juce::Label::backgroundColourId), selectedRow);

    // A row without a region reads "n/a" and keeps its colours.
    label.setCell (regioncolumn::end, 7, false);
    EXPECT_EQ (label.getText(), "n/a");
    EXPECT_EQ (label.getRow(), 7);
    EXPECT_EQ (label.getColumnId(), regioncolumn::end);
    // Still the look of the selected row 1 from the call before, although this call passes false:
    // without a region there is no track colour to take.
    EXPECT_EQ (label.findColour (juce::Label::textColourId), brightB);
    EXPECT_EQ (label.findColour (juce::Label::backgroundColourId), selectedRow);

    // Cells made for a row that is already selected show it as selected.
    region (1)->setSelected (true);
    // Built by hand instead of with table(), because update() has to take over the selection
    // before setSize() makes the first cells. The label taken above belongs to the old table and
    // is gone from here on.
    regionTable = std::make_unique<RegionComponent> (engine);
    regionTable->update();
    regionTable->setSize (900, 300);
    ASSERT_NE (cell (regioncolumn::name, 1), nullptr);
    EXPECT_EQ (cell (regioncolumn::name, 1)->findColour (juce::Label::textColourId), brightB);
    EXPECT_EQ (cell (regioncolumn::name, 1)->findColour (juce::Label::backgroundColourId), selectedRow);
    EXPECT_EQ (cell (regioncolumn::name, 0)->findColour (juce::Label::textColourId), trackColours[0]);

    // Only selected rows get a background of their own.
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    {
        // The inner block ends the Graphics before the pixel is read, so that the drawing has
        // reached the image.
        juce::Graphics g (image);
        model().paintRowBackground (g, 0, 4, 4, false);
    }
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
    {
        juce::Graphics g (image);
        model().paintRowBackground (g, 1, 4, 4, true);
    }
    const auto painted = image.getPixelAt (1, 1);
    // The image stores its colours multiplied by their alpha, so reading one back can be off by a
    // rounding step; hence the small tolerances.
    EXPECT_NEAR (painted.getAlpha(), selectedRow.getAlpha(), 1);
    EXPECT_NEAR (painted.getRed(), selectedRow.getRed(), 2);
    EXPECT_NEAR (painted.getGreen(), selectedRow.getGreen(), 2);
    EXPECT_NEAR (painted.getBlue(), selectedRow.getBlue(), 2);
}

TEST_F (RegionTableTest, ColumnsAndHeader)
{
    struct Column
    {
        int id;
        const char* name;
        int width;
    };

    // The widths add up to 900, the width of the table made below, so stretching to fit has
    // nothing to change.
    const Column columns[] = { { 1, "Name", 250 }, { 2, "Start", 250 }, { 3, "End", 250 }, { 4, "Length", 150 } };

    // As wide as the columns together, they keep the widths they were given.
    table (900);
    auto& header = regionTable->getTable().getHeader();
    EXPECT_EQ (regionTable->getTable().getHeaderHeight(), 25);
    EXPECT_TRUE (header.isStretchToFitActive());
    ASSERT_EQ (header.getNumColumns (true), 4);

    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (columns[i].name);
        EXPECT_EQ (header.getColumnIdOfIndex (i, true), columns[i].id);
        EXPECT_EQ (header.getColumnName (columns[i].id), columns[i].name);
        EXPECT_EQ (header.getColumnWidth (columns[i].id), columns[i].width);
    }

    // Stretched to fit, no column goes below 80 or above 800 pixels.
    struct Fit
    {
        int tableWidth, columnWidth;
    };

    // An even share would be 200 / 4 = 50 and 6000 / 4 = 1500 pixels. Both lie outside the limits,
    // so the columns stop at 80 and 800 and together are wider (320) or narrower (3200) than the
    // table.
    for (const auto fit : { Fit { 200, 80 }, Fit { 6000, 800 } })
    {
        SCOPED_TRACE (fit.tableWidth);
        regionTable->setSize (fit.tableWidth, 300);

        for (const auto& column : columns)
            EXPECT_EQ (header.getColumnWidth (column.id), fit.columnWidth) << column.name;
    }
}

TEST_F (RegionTableTest, WithoutRegionsTheTableHasNoRows)
{
    // Removes the first track each time, since those behind it move up. The regions go with their
    // tracks.
    while (document().getNumTracks() > 0)
        document().removeTrack (track (0));

    table();
    EXPECT_EQ (model().getNumRows(), 0);
    EXPECT_EQ (regionTable->getTable().getNumRows(), 0);
    EXPECT_EQ (cell (regioncolumn::name, 0), nullptr);
    // With no region for the row and no component to reuse, the model makes no label, so there is
    // nothing here for the caller to own.
    EXPECT_EQ (model().refreshComponentForCell (0, regioncolumn::name, false, nullptr), nullptr);
}

//==============================================================================
TEST_F (RegionTableTest, AnEditIsOneModifyRegionStepUnlessItChangesNothing)
{
    // What is typed into which column, whether that records a step, and then the region and the
    // cell text expected afterwards.
    struct Case
    {
        const char* what;
        int columnId;
        const char* typed;
        bool step;
        double start, end;
        const char* name;
        const char* shown;
    };

    // Typing a length moves the end: 1.5 + 2 gives 3.5. A word counts as 0, a valid start. A
    // length of 0 is accepted, with the end on the start, but -1 would put the end at 0.5, before
    // the start, and is refused like a start of 5 behind the end at 3.25.
    const Case cases[] = {
        { "length", regioncolumn::length, "2", true, 1.5, 3.5, "Verse", "2.0000" },
        { "word in Start", regioncolumn::start, "soon", true, 0.0, 3.25, "Verse", "0.0000" },
        { "end", regioncolumn::end, "3.75", true, 1.5, 3.75, "Verse", "3.7500" },
        { "name", regioncolumn::name, "Chorus", true, 1.5, 3.25, "Chorus", "Chorus" },
        { "start after end", regioncolumn::start, "5", false, 1.5, 3.25, "Verse", "1.5000" },
        { "end before start", regioncolumn::end, "1", false, 1.5, 3.25, "Verse", "3.2500" },
        { "zero length", regioncolumn::length, "0", true, 1.5, 1.5, "Verse", "0.0000" },
        { "negative length", regioncolumn::length, "-1", false, 1.5, 3.25, "Verse", "1.7500" },
        { "the stored value", regioncolumn::start, "1.5", false, 1.5, 3.25, "Verse", "1.5000" },
    };

    table();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The cases share one table and one region, so each starts again from 1.5 to 3.25 and an
        // empty history.
        resetVerse();
        auto* label = cell (c.columnId, 0);
        ASSERT_NE (label, nullptr);

        // As the editor ends: the text changes and the listeners hear of it.
        label->setText (c.typed, juce::sendNotificationSync);

        EXPECT_EQ (steps(), c.step ? juce::StringArray ("Modify Region") : juce::StringArray());
        EXPECT_DOUBLE_EQ (region (0)->getRegionData (timeunit::seconds).first, c.start);
        EXPECT_DOUBLE_EQ (region (0)->getRegionData (timeunit::seconds).second, c.end);
        EXPECT_EQ (region (0)->getName(), c.name);
        // The cell shows what the region now holds, not what was typed: an accepted "2" becomes
        // "2.0000", a refused start of "5" goes back to "1.5000".
        EXPECT_EQ (label->getText(), c.shown);

        if (c.step)
        {
            // One undo brings back times and name, and nothing is left to undo after it: the edit
            // was exactly one step.
            ASSERT_TRUE (engine->undoManager->undo());
            EXPECT_DOUBLE_EQ (region (0)->getRegionData (timeunit::seconds).first, 1.5);
            EXPECT_DOUBLE_EQ (region (0)->getRegionData (timeunit::seconds).second, 3.25);
            EXPECT_EQ (region (0)->getName(), "Verse");
            EXPECT_FALSE (engine->undoManager->canUndo());
        }

        // The other regions are never touched.
        EXPECT_DOUBLE_EQ (region (1)->getRegionData (timeunit::seconds).second, 4.0);
    }
}

TEST_F (RegionTableTest, AnEditWhoseRowLostItsRegionIsIgnored)
{
    table();
    auto* label = cell (regioncolumn::start, 2);
    ASSERT_NE (label, nullptr);

    // The table is behind the document while the editor is open.
    document().removeTrack (track (2));
    // Leaves the history empty after the removal, so that a step found below could only come from
    // the edit.
    engine->undoManager->clearUndoHistory();

    // 0.5 would be a valid start for a 4-second region, so the edit is dropped because its row has
    // no region, not because of its value.
    label->setText ("0.5", juce::sendNotificationSync);

    EXPECT_TRUE (steps().isEmpty());
    EXPECT_EQ (label->getText(), "n/a");
    // Neither remaining region took the 0.5 meant for the lost row.
    EXPECT_DOUBLE_EQ (region (0)->getRegionData (timeunit::seconds).first, 1.5);
    EXPECT_DOUBLE_EQ (region (1)->getRegionData (timeunit::seconds).first, 0.0);
}

//==============================================================================
TEST_F (RegionTableTest, UpdateShowsSelectedRegionsAndTheRegionsOfSelectedClips)
{
    table();
    region (0)->setSelected (true);
    // Only the clip is selected, not its region; the row must show for it all the same.
    clip (2)->setSelected (true);

    regionTable->update();

    EXPECT_EQ (tableRows(), (std::set<int> { 0, 2 }));
    // update() goes one way, from the document to the table: row 2 is selected without selecting
    // region 2, and row 0 without selecting clip 0.
    EXPECT_EQ (selectedRegions(), std::set<int> { 0 });
    EXPECT_TRUE (clip (2)->isSelected());
    EXPECT_FALSE (clip (0)->isSelected());

    deliverEverythingPosted();
    // Rows set by update() do not count as a choice of the user, which would announce "update all"
    // as in the next test.
    EXPECT_FALSE (messages.contains ("update all")) << messages.joinIntoString (", ");

    // A region added after the table last counted its rows.
    const auto d = addTrackWithClip ("d.wav", 0.0, 1, 4.0);
    ASSERT_NE (d, nullptr);
    region (3)->setSelected (true);
    // The table still counts three rows, and a list box drops selected rows beyond its count, so
    // update() has to recount before it selects row 3.
    regionTable->update();
    EXPECT_EQ (tableRows(), (std::set<int> { 0, 2, 3 }));
    EXPECT_EQ (selectedRegions(), (std::set<int> { 0, 3 }));

    // Nothing selected any more: no row either.
    document().selectionManager->deselectAll();
    regionTable->update();
    EXPECT_TRUE (tableRows().empty());
}

TEST_F (RegionTableTest, SelectingRowsSelectsTheirRegionsAndClips)
{
    table();
    // Selected beforehand to show that choosing rows replaces the document's selection rather than
    // adding to it.
    track (0)->setSelected (true);

    juce::SparseSet<int> rows;
    // The end of the range is exclusive: rows 1 and 2.
    rows.addRange ({ 1, 3 });
    regionTable->getTable().setSelectedRows (rows);

    EXPECT_EQ (selectedRegions(), (std::set<int> { 1, 2 }));
    EXPECT_FALSE (track (0)->isSelected());
    EXPECT_FALSE (clip (0)->isSelected());
    EXPECT_TRUE (clip (1)->isSelected());
    EXPECT_TRUE (clip (2)->isSelected());

    deliverEverythingPosted();
    EXPECT_TRUE (messages.contains ("update all")) << messages.joinIntoString (", ");
}

TEST_F (RegionTableTest, ClicksOnCellsSelectLikeEveryOtherList)
{
    struct Click
    {
        int row;
        Mods mods;
        std::set<int> selected;
    };

    const auto left = Mods (Mods::leftButtonModifier);
    const auto ctrl = Mods (Mods::leftButtonModifier | Mods::ctrlModifier);

    // One sequence, not separate cases: each click starts from the selection the one before it
    // left. Ctrl adds row 1 to {0}, the plain press on 2 drops both, and Ctrl then adds row 0
    // again.
    const Click clicks[] = {
        { 0, left, { 0 } },
        { 1, ctrl, { 0, 1 } },
        // A plain press on a selected row keeps the selection for a drag.
        { 0, left, { 0, 1 } },
        { 2, left, { 2 } },
        { 0, ctrl, { 0, 2 } },
    };

    table();
    track (1)->setSelected (true);

    for (const auto& c : clicks)
    {
        SCOPED_TRACE ("row " + juce::String (c.row) + (c.mods.isCtrlDown() ? " with Ctrl" : ""));
        // Emptied for each click, so that "update selection" has to come from this one.
        messages.clear();
        auto* label = cell (regioncolumn::name, c.row);
        ASSERT_NE (label, nullptr);

        label->mouseDown (press (*label, c.mods));

        EXPECT_EQ (selectedRegions(), c.selected);
        EXPECT_EQ (tableRows(), c.selected);
        EXPECT_FALSE (track (1)->isSelected());
        deliverEverythingPosted();
        EXPECT_TRUE (messages.contains ("update selection")) << messages.joinIntoString (", ");
    }

    // A plain press on a row without a region deselects everything.
    track (1)->setSelected (true);
    // Taken while the row still has its region. After the removal, setCell() is called by hand to
    // point the label at a row without one.
    auto* label = cell (regioncolumn::name, 2);
    document().removeTrack (track (2));
    label->setCell (regioncolumn::name, 2, false);
    label->mouseDown (press (*label, left));
    EXPECT_TRUE (document().selectionManager->selected.empty());
}

TEST_F (RegionTableTest, ABackgroundClickDeselectsEverything)
{
    table();
    auto* label = cell (regioncolumn::start, 1);
    ASSERT_NE (label, nullptr);
    // Selects region 1 and its clip, so the background click has both kinds to clear.
    label->mouseDown (press (*label, Mods (Mods::leftButtonModifier)));
    ASSERT_EQ (selectedRegions(), std::set<int> { 1 });
    ASSERT_TRUE (clip (1)->isSelected());

    model().backgroundClicked (press (regionTable->getTable(), Mods (Mods::leftButtonModifier)));

    EXPECT_TRUE (tableRows().empty());
    EXPECT_TRUE (document().selectionManager->selected.empty());
}

TEST_F (RegionTableTest, DeleteDeletesTheDocumentsSelection)
{
    table();
    // Selected in the document alone, without update(), so the table has no selected row. The row
    // number passed to deleteKeyPressed() therefore does not decide what is deleted.
    clip (0)->setSelected (true);
    track (2)->setSelected (true);

    model().deleteKeyPressed (0);

    EXPECT_EQ (document().getNumTracks(), 2);
    // Track A stays and loses only its selected clip, while track C goes as a whole; both
    // deletions share one step.
    EXPECT_EQ (track (0)->getPlayList()->getItem (0), nullptr);
    EXPECT_NE (clip (1), nullptr);
    EXPECT_EQ (steps(), juce::StringArray ("Delete Selected Objects(s)"));
}

} // namespace
} // namespace torvex
