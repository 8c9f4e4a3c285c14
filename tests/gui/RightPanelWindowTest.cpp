// The right panel of the main window on a virtual display, as the X server
// shows it and worked with xdotool as a user works it: its layout and
// colours, the resizer, the footer, the play-list tables of the tracks, the
// region table edited in place and selected both ways, region cells and
// rows dragged to tables and lanes, a row's double-click, export and
// progress bar, and clips dragged out of the window as files.

#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisWorker.h"
#include "app/AudioExportThread.h"
#include "app/ClipExportJob.h"
#include "engine/PlayListScheduler.h"
#include "gui/DrivenDevice.h"
#include "gui/FooterComponent.h"
#include "gui/LaneWindowFixture.h"
#include "gui/PlayListContainerComponent.h"
#include "gui/PlayListTableListBoxItem.h"
#include "gui/RegionComponent.h"
#include "gui/RegionLabel.h"
#include "gui/RightPanelComponent.h"
#include "model/AudioRegion.h"
#include "model/TimeRangeSelection.h"
#include "model/TimeUnit.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ProjectFolders.h"
#include "support/CaptureOutput.h"
#include "support/ExportFixtures.h"

#include <gtest/gtest.h>

#include <set>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // The plain header colour of both kinds of table in the panel. The layout test looks for it in
    // the play lists and in the regions, and the tint test uses it as the state before a track is
    // selected.
    const juce::Colour tableHeaderColour { 0xff555555 };

    // Tests add tracks, call showAll() and only then reach for tables, rows or cells, because
    // those are made and updated on the message loop. The accessors look components up at the
    // moment of the call, so a test that changes the document calls showAll() again before it aims
    // at a row or cell.
    class RightPanelWindow : public LaneWindowFixture
    {
    protected:
        void TearDown() override
        {
            // A failed ASSERT leaves a test early, possibly while it is still playing, so the stop
            // is repeated here while the engine still exists. The null checks come first for a
            // set-up that ended before the application or its engine was made.
            if (application != nullptr && application->engine != nullptr && engine().scheduler->isPlaying())
                engine().scheduler->stop();

            LaneWindowFixture::TearDown();
        }

        RightPanelComponent& panel() { return main().getRightPanel(); }
        PlayListContainerComponent& playLists() { return panel().getPlayLists(); }
        RegionComponent& regions() { return panel().getRegions(); }
        RegionTableListBox& regionTable() { return regions().getTable(); }

        /** A new track named "T<n>" playing a generated file of the length
            (mono 44100 Hz 16 bits unless given) as one clip at the position. */
        std::shared_ptr<AudioTrack> addTrack (double seconds = 2.0, double clocks = 0.0, int channels = 1,
                                              double sampleRate = 44100.0, int bitsPerSample = 16)
        {
            // The counter is raised before use, so the files are t1.wav, t2.wav and so on. The
            // export test finds its files under these names in the temporary project folder, so
            // changing the pattern means changing that test too.
            const auto file = sandbox / ("t" + juce::String (++numFiles) + ".wav");
            // EXPECT rather than ASSERT, here and below, because Google Test's ASSERT macros
            // return without a value and cannot stand in a function that returns one.
            EXPECT_TRUE (writeTestAudio (file, channels, seconds, sampleRate, bitsPerSample));
            bool added = false;
            captureStdout ([&] { added = document().addTrackWithFiles ({ file.getFullPathName() }, {}, false, clocks); });
            EXPECT_TRUE (added);
            const auto track = document().getTrack (document().getNumTracks() - 1);
            // Track names count from 0 and file names from 1: the first track is "T0" and plays
            // t1.wav. The tests can therefore use the track's index as its title.
            track->setName ("T" + std::to_string (document().getNumTracks() - 1));
            return track;
        }

        /** Shows the document and waits for a table per track. */
        void showAll()
        {
            // With no tracks there is nothing to wait for on the lanes. The footer test comes this
            // way and still gets the refresh below.
            if (document().getNumTracks() > 0)
            {
                ASSERT_NO_FATAL_FAILURE (showDocument());
            }

            main().refreshAll();
            deliverPostedMessages();
            ASSERT_TRUE (runMessageLoopUntil ([this] { return (int) playLists().getTables().size() == document().getNumTracks(); }));

            // The tables' own updates, posted as they were made.
            ASSERT_TRUE (deliverPostedMessages());
            // A second round, for what the handlers of the first round may have posted in their
            // turn.
            ASSERT_TRUE (deliverPostedMessages());
        }

        // The index is not checked: it must be below the number of tables, which showAll() has
        // brought level with the number of tracks.
        PlayListComponent& table (int track) { return *playLists().getTables()[(size_t) track]; }

        PlayListTableListBoxItem* rowOfTable (int track, int row)
        {
            auto& t = table (track).getTable();
            // JUCE takes the column first and numbers columns from 1. The result is null when the
            // row has no component at present or one of another type, so callers that keep the
            // pointer check it before use.
            return dynamic_cast<PlayListTableListBoxItem*> (t.getCellComponent (1, row));
        }

        RegionLabel* cell (int row, int column)
        {
            // The arguments change places here: this helper takes row then column, JUCE column
            // then row. In the region table the tests use column 1 to select and drag, and column
            // 4 to edit the length.
            return dynamic_cast<RegionLabel*> (regionTable().getCellComponent (column, row));
        }

        static Point middleOf (juce::Component& c) { return c.localPointToGlobal (c.getLocalBounds().getCentre()); }
        static Point on (juce::Component& c, int x, int y) { return c.localPointToGlobal (Point (x, y)); }

        /** A drag from one point to another, passing a few pixels first so
            that the drag starts. */
        void dragBetween (Point from, Point to)
        {
            // From (100, 300) to (500, 100) the pointer goes through (100, 306), (100, 312), (300,
            // 200), (500, 100) and (500, 101). The last pixel gives the target one more movement
            // over it before the button is let go.
            ASSERT_NO_FATAL_FAILURE (drag ({ from, from + Point (0, 6), from + Point (0, 12), (from + to) / 2, to, to + Point (0, 1) }));
            deliverPostedMessages();
        }

        int numClipsOn (int track) { return (int) document().getTrack (track)->getPlayList()->getItems().size(); }

        // Google Test makes a new fixture object for each test, so the numbering starts again at 1
        // every time.
        int numFiles = 0;
    };
}

//==============================================================================
TEST_F (RightPanelWindow, ThePanelStacksThePlayListsTheBarTheRegionsAndTheFooterInTheirColours)
{
    ASSERT_NO_FATAL_FAILURE (addTrack());
    ASSERT_NO_FATAL_FAILURE (showAll());

    // Bounds are turned into the main component's coordinates, so that components with different
    // parents can be compared on one scale.
    const auto inMain = [&] (juce::Component& c) { return main().getLocalArea (&c, c.getLocalBounds()); };
    // The numbers below follow from one sum: 800 high, less 40 above the panel, 3 for the bar and
    // 25 for the footer, leaves 732, which the two tables share as 366 each.
    EXPECT_EQ (inMain (playLists()).getY(), 40);
    EXPECT_EQ (inMain (playLists()).getBottom(), 406);
    EXPECT_EQ (inMain (panel().getResizerBar()).getY(), 406);
    EXPECT_EQ (inMain (panel().getResizerBar()).getBottom(), 409);
    EXPECT_EQ (inMain (regions()).getY(), 409);
    EXPECT_EQ (inMain (regions()).getBottom(), 775);
    EXPECT_EQ (inMain (panel().getFooter()).getY(), 775);
    EXPECT_EQ (inMain (panel().getFooter()).getBottom(), 800);

    const auto shot = screen();
    ASSERT_TRUE (shot.isValid());
    // One x serves both tables, 20 pixels in from the right edge. The y values below are 5 and 20
    // pixels under the top of the play lists at 40, and 5 and 21 under the top of the regions at
    // 409.
    const auto x = inMain (regions()).getRight() - 20;

    for (const auto y : { 45, 60, 414, 430 })
        EXPECT_TRUE (nearlyEqual (pixel (shot, x, y), tableHeaderColour)) << y << ": " << pixel (shot, x, y).toDisplayString (false);

    // The bar cannot squeeze the play lists below 25 pixels.
    auto& bar = panel().getResizerBar();
    // The three points are worked out before the drag begins, so they refer to the bar at rest.
    // Its middle is near y 407, and 450 pixels up is above the window's content, so only the
    // minimum height can stop it.
    ASSERT_NO_FATAL_FAILURE (drag ({ middleOf (bar), middleOf (bar) - Point (0, 200), middleOf (bar) - Point (0, 450) }));
    EXPECT_EQ (playLists().getHeight(), 25);
    EXPECT_EQ (panel().getFooter().getHeight(), 25);
}

TEST_F (RightPanelWindow, TheFooterShowsLengthAndVoicesAndTheProgressLineWhileAnAnalysisRuns)
{
    ASSERT_NO_FATAL_FAILURE (showAll());
    auto& footer = panel().getFooter();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return footer.getTotalLengthLabel().getText() == "Total Length: 0:00:00"; }));
    EXPECT_EQ (footer.getVoicesLabel().getText(), "Voices 0");
    EXPECT_FALSE (footer.getProgressLabel().isVisible());

    // A job held at the analysis lock while it runs.
    const auto file = sandbox / "held.wav";
    ASSERT_TRUE (writeTestAudio (file, 1, 0.5));
    auto& worker = *engine().resourceContainer->getAnalysisWorker();
    auto& provider = *document().analysisProvider;

    {
        // The hold lasts until the end of this block. The checks of the running state must stay
        // inside it, and the wait for the line to disappear must stay outside, since the job
        // cannot finish while it is held.
        auto hold = provider.holdAnalyses();
        ASSERT_EQ (worker.enqueue (file, { 1 }), 1);
        // The job has to have reached the lock before the footer is read; from then on its state
        // stands still and the label can be checked without a race.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return provider.getNumWaitingForAnalysis() == 1; }));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return footer.getProgressLabel().isShowing(); }));
        // The start and the later part of the text are checked separately, which leaves whatever
        // stands between them open.
        EXPECT_TRUE (footer.getProgressLabel().getText().startsWith ("[")) << footer.getProgressLabel().getText();
        EXPECT_TRUE (footer.getProgressLabel().getText().contains (" Analysing onset: " + file.getFullPathName() + " (1 remaining)"))
            << footer.getProgressLabel().getText();
    }

    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! footer.getProgressLabel().isVisible(); }));
}

TEST_F (RightPanelWindow, ThreeTracksGiveThreeTablesTitledInTheirColoursAndASelectedTracksHeaderIsTinted)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE (addTrack());

    ASSERT_NO_FATAL_FAILURE (showAll());
    ASSERT_EQ (playLists().getTables().size(), 3u);
    const auto width = playLists().getWidth();

    for (int t = 0; t < 3; ++t)
    {
        auto& header = table (t).getTable().getHeader();
        // Integer division drops the remainder, so a table may be a pixel wider than this: a width
        // of 500 gives 166, while the real tables are 166 or 167.
        EXPECT_NEAR (table (t).getWidth(), width / 3, 1) << t;
        EXPECT_EQ (header.getColumnName (1), "T" + juce::String (t) + " - Playlist");
        EXPECT_EQ (header.findColour (juce::TableHeaderComponent::textColourId), document().getTrack (t)->viewState.colour);
    }

    // A click on the second header selects its track alone: tinted.
    const auto plain = screen();
    auto& header = table (1).getTable().getHeader();
    ASSERT_NO_FATAL_FAILURE (click (on (header, 20, 12)));
    ASSERT_TRUE (document().getTrack (1)->isSelected());
    EXPECT_FALSE (document().getTrack (0)->isSelected());
    ASSERT_NO_FATAL_FAILURE (restMouse());
    const auto tinted = screen();
    // A point in screen coordinates near the right end of the header, away from its title, read
    // from both shots.
    const auto p = on (header, header.getWidth() - 10, 12);
    // The tint lies over the panel's background.
    const auto under = panel().findColour (juce::ResizableWindow::backgroundColourId);
    // A quarter of the way from the background to the track's colour: a channel at 40 under a
    // track colour of 200 comes to 40 + 160 * 0.25 = 80. The comparison allows 6 for rounding and
    // drawing.
    const auto expected = under.interpolatedWith (document().getTrack (1)->viewState.colour, 0.25f);
    EXPECT_TRUE (nearlyEqual (tinted.getPixelAt (p.x, p.y), expected, 6))
        << tinted.getPixelAt (p.x, p.y).toDisplayString (false) << " for " << expected.toDisplayString (false);
    EXPECT_TRUE (nearlyEqual (plain.getPixelAt (p.x, p.y), tableHeaderColour));

    // Renaming retitles the same table.
    auto* before = &table (1);
    // The address is kept to tell an updated table from a rebuilt one: the title alone would look
    // right in either case.
    document().getTrack (1)->setName ("Bass");
    document().sendActionMessage ("update right panel");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return table (1).getTable().getHeader().getColumnName (1) == "Bass - Playlist"; }));
    EXPECT_EQ (&table (1), before);
}

TEST_F (RightPanelWindow, EditingALengthCellIsOneModifyRegionStepAndCtrlClickAddsARow)
{
    ASSERT_NO_FATAL_FAILURE (addTrack (4.0));
    ASSERT_NO_FATAL_FAILURE (addTrack (4.0));
    ASSERT_NO_FATAL_FAILURE (showAll());
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_EQ (regionTable().getNumRows(), 2);
    const auto region = document().getTrack (0)->getAudioRegion (0);
    const auto [start, end] = region->getRegionData (timeunit::seconds);

    // Length to 2 by a double-click edit.
    auto* length = cell (0, 4);
    ASSERT_NE (length, nullptr);
    ASSERT_TRUE (moveTo (middleOf (*length)));
    ASSERT_TRUE (runXdotool ({ "click", "--repeat", "2", "--delay", "80", "1" }));
    // The keys must wait for the editor to open, or they would go to the table instead of the
    // cell.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return length->isBeingEdited(); }));
    // Selects the old length so that the typed 2 replaces it rather than being added to its
    // digits.
    ASSERT_TRUE (runXdotool ({ "key", "ctrl+a" }));
    ASSERT_TRUE (typeText (window(), "2"));
    ASSERT_TRUE (runXdotool ({ "key", "Return" }));
    // This works as a sign that the edit has landed only because the history is empty beforehand,
    // which the check after the undo confirms.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return undo().canUndo(); }));
    EXPECT_EQ (undo().getUndoDescription(), "Modify Region");
    const auto edited = document().getTrack (0)->getAudioRegion (0)->getRegionData (timeunit::seconds);
    EXPECT_NEAR (edited.first, start, 1.0e-9);
    // The length cell moves the end and leaves the start: a region from 0 to 4 seconds becomes 0
    // to 2.
    EXPECT_NEAR (edited.second, start + 2.0, 1.0e-9);
    ASSERT_TRUE (undo().undo());
    EXPECT_FALSE (undo().canUndo()) << "one step";
    EXPECT_NEAR (document().getTrack (0)->getAudioRegion (0)->getRegionData (timeunit::seconds).second, end, 1.0e-9);
    deliverPostedMessages();

    // A click selects the first row; Ctrl-click adds the second.
    ASSERT_NO_FATAL_FAILURE (click (middleOf (*cell (0, 1))));
    ASSERT_TRUE (key ("keydown", "ctrl"));
    ASSERT_NO_FATAL_FAILURE (click (middleOf (*cell (1, 1))));
    ASSERT_TRUE (key ("keyup", "ctrl"));
    EXPECT_TRUE (document().getTrack (0)->getAudioRegion (0)->isSelected());
    EXPECT_TRUE (document().getTrack (1)->getAudioRegion (0)->isSelected());
    EXPECT_TRUE (regionTable().isRowSelected (0));
    EXPECT_TRUE (regionTable().isRowSelected (1));
}

TEST_F (RightPanelWindow, SelectingAClipOnALaneHighlightsItsRegionsRow)
{
    ASSERT_NO_FATAL_FAILURE (addTrack());
    ASSERT_NO_FATAL_FAILURE (addTrack());
    ASSERT_NO_FATAL_FAILURE (showAll());
    ASSERT_TRUE (focusWindow (window()));
    const auto clip = document().getTrack (1)->getPlayList()->getItems().front();

    ASSERT_NO_FATAL_FAILURE (select (clip));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return regionTable().isRowSelected (1) && ! regionTable().isRowSelected (0); }));
    // A highlighted row and a selected region are two different states. Selecting the clip changes
    // the first only, so code that needs the selected regions cannot go by the highlighted rows.
    EXPECT_FALSE (document().getTrack (1)->getAudioRegion (0)->isSelected()) << "the region's own selection stays";
}

TEST_F (RightPanelWindow, RegionCellsDroppedOnTablesAndLanesBecomeClipsAndARowDroppedOnALaneAddsACopy)
{
    // Two tracks of one 1 s clip each, the second region selected.
    ASSERT_NO_FATAL_FAILURE (addTrack (1.0));
    ASSERT_NO_FATAL_FAILURE (addTrack (1.0));
    ASSERT_NO_FATAL_FAILURE (showAll());
    ASSERT_TRUE (focusWindow (window()));

    // The second track's region moves down the table as the first track
    // gains regions: its cell is looked up by region.
    const auto secondRegionCell = [&]() -> RegionLabel&
    {
        const auto region = document().getTrack (1)->getAudioRegion (0);
        int row = 0;

        // Compares by region, row after row. If the region is not in the table, the loop ends with
        // row equal to the number of rows, and the check below reports that number.
        while (row < regionTable().getNumRows() && document().timeRange.getRegionRow (row) != region)
            ++row;

        auto* label = cell (row, 1);
        EXPECT_NE (label, nullptr) << "row " << row;
        return *label;
    };

    const auto selectSecondRegion = [&]
    {
        // An ASSERT in here leaves only the lambda, so the callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_NO_FATAL_FAILURE (click (middleOf (secondRegionCell())));
        ASSERT_TRUE (document().getTrack (1)->getAudioRegion (0)->isSelected());
    };

    // On the first table's empty area: appended after its last clip.
    ASSERT_NO_FATAL_FAILURE (selectSecondRegion());
    ASSERT_NO_FATAL_FAILURE (dragBetween (middleOf (secondRegionCell()), on (table (0), table (0).getWidth() / 2, table (0).getHeight() - 30)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return numClipsOn (0) == 2; }));
    EXPECT_EQ (undo().getUndoDescription(), "Playlist modified");
    // The first clip starts at 0 and lasts 1 second, which is 48 clocks here (two beats of 24), so
    // a clip appended without a gap starts at 48.
    EXPECT_DOUBLE_EQ (document().getTrack (0)->getPlayList()->getItems()[1]->getPosition (timeunit::clocks), 48.0);

    // On the first table's first row: inserted there.
    ASSERT_NO_FATAL_FAILURE (showAll());
    ASSERT_NO_FATAL_FAILURE (selectSecondRegion());
    auto* row = rowOfTable (0, 0);
    ASSERT_NE (row, nullptr);
    ASSERT_NO_FATAL_FAILURE (dragBetween (middleOf (secondRegionCell()), on (*row, 20, 2)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return numClipsOn (0) == 3; }));
    // The undo text tells the two drops apart: "Playlist changed" for one on a row, "Playlist
    // modified" for one on the empty area.
    EXPECT_EQ (undo().getUndoDescription(), "Playlist changed");

    // Below the lanes: a new track; on the first lane: one more clip.
    ASSERT_NO_FATAL_FAILURE (showAll());
    ASSERT_NO_FATAL_FAILURE (selectSecondRegion());
    // The rows begin 25 pixels down, under the ruler. With rows 200 high in all, this is y 265, 40
    // pixels below the last lane.
    const auto belowLanes = lanes().localPointToGlobal (Point (300, 25 + lanes().getRowsHeight() + 40));
    ASSERT_NO_FATAL_FAILURE (dragBetween (middleOf (secondRegionCell()), belowLanes));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return document().getNumTracks() == 3; }));
    EXPECT_EQ (undo().getUndoDescription(), "item dropped");

    ASSERT_NO_FATAL_FAILURE (showAll());
    ASSERT_NO_FATAL_FAILURE (selectSecondRegion());
    // Counted on track 1, whose lane takes the drop, and compared by difference, so the check does
    // not depend on what earlier steps left there.
    const auto clipsBefore = numClipsOn (1);
    ASSERT_NO_FATAL_FAILURE (dragBetween (middleOf (secondRegionCell()), on (*laneOf (1), 500, laneOf (1)->getHeight() / 2)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return numClipsOn (1) == clipsBefore + 1; }));
    EXPECT_EQ (undo().getUndoDescription(), "item dropped");

    // A row of the first table dropped on the second lane: a copy there.
    ASSERT_NO_FATAL_FAILURE (showAll());
    const auto firstClips = numClipsOn (0), secondClips = numClipsOn (1);
    ASSERT_NO_FATAL_FAILURE (dragBetween (middleOf (*rowOfTable (0, 0)), on (*laneOf (1), 700, laneOf (1)->getHeight() / 2)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return numClipsOn (1) == secondClips + 1; }));
    // The target has already gained its clip at this point, so an unchanged source shows a copy
    // and not a move.
    EXPECT_EQ (numClipsOn (0), firstClips) << "a copy";
    EXPECT_EQ (undo().getUndoDescription(), "item dropped");
}

TEST_F (RightPanelWindow, ADoubleClickOnARowWhileStoppedMovesTheStartAndThePlayPositionToItsClip)
{
    ASSERT_NO_FATAL_FAILURE (addTrack (1.0, 96.0));
    ASSERT_NO_FATAL_FAILURE (showAll());
    ASSERT_TRUE (focusWindow (window()));
    auto* row = rowOfTable (0, 0);
    ASSERT_NE (row, nullptr);

    ASSERT_TRUE (moveTo (middleOf (*row)));
    ASSERT_TRUE (runXdotool ({ "click", "--repeat", "2", "--delay", "80", "1" }));
    auto& scheduler = *engine().scheduler;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (scheduler.getStartPosition (timeunit::clocks) - 96.0) < 1.0e-6; }))
        << scheduler.getStartPosition (timeunit::clocks);
    // Read without waiting: once the start position has arrived, the play position must be there
    // too.
    EXPECT_NEAR (scheduler.getTransportPosition (timeunit::clocks), 96.0, 1.0e-6);
}

TEST_F (RightPanelWindow, ExportFromARowsMenuWritesTheFileThePrompterNames)
{
    const auto prompter = std::make_shared<ScriptedPrompter>();
    prompter->answer = sandbox / "exported.wav";
    // Set before anything can ask for a file. The test keeps its own share of the prompter to read
    // afterwards how often it was asked and what name was suggested.
    engine().prompter = prompter;
    ASSERT_NO_FATAL_FAILURE (addTrack (0.5));
    ASSERT_NO_FATAL_FAILURE (showAll());
    ASSERT_TRUE (focusWindow (window()));

    ASSERT_TRUE (moveTo (middleOf (*rowOfTable (0, 0))));
    ASSERT_TRUE (runXdotool ({ "click", "3" }));
    ASSERT_TRUE (runMessageLoopUntil ([] { return findMenuWindow() != nullptr; }));
    const auto items = itemsOf (*findMenuWindow());
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items.front().first, "Export...");
    EXPECT_TRUE (document().getTrack (0)->getPlayList()->getItems().front()->isSelected()) << "the right click selects";
    ASSERT_TRUE (moveTo (middleOf (*items.front().second)));
    // A menu that has just opened may not accept a click yet, so the item is clicked only once the
    // menu is ready for it.
    ASSERT_TRUE (waitUntilMenuTakesClickOn (*items.front().second));
    ASSERT_TRUE (runXdotool ({ "click", "1" }));

    // The file can exist while it is still being written; the render counter back at 0 shows that
    // the rendering has ended too.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return prompter->answer.existsAsFile() && engine().scheduler->renderCounter.load() == 0; }, 20000));
    ASSERT_EQ (prompter->choices.size(), 1u);
    EXPECT_TRUE (prompter->choices.front().suggestedName.endsWith (".wav"));
}

TEST_F (RightPanelWindow, ARowsProgressBarGrowsWhileItsClipPlaysAndFallsToZeroAfter)
{
    ASSERT_NO_FATAL_FAILURE (addTrack (0.5));
    ASSERT_NO_FATAL_FAILURE (showAll());
    DrivenDevice device (engine());
    ASSERT_TRUE (device.isOpen());
    auto* row = rowOfTable (0, 0);
    ASSERT_NE (row, nullptr);

    engine().scheduler->setStartPosition (timeunit::clocks, 0.0);
    engine().scheduler->play();
    // The condition itself drives the audio: each poll runs four more blocks, then looks at the
    // bar. Without these calls the clip would not move on.
    ASSERT_TRUE (runMessageLoopUntil ([&] { device.runBlocks (4); return row->getProgress() > 0.2; })) << row->getProgress();
    const auto early = row->getProgress();
    device.runBlocks (8);
    // The audio has already been run on, so this only waits for the row to show the new position.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return row->getProgress() > early; }));

    // Past the clip's end.
    EXPECT_TRUE (runMessageLoopUntil ([&] { device.runBlocks (8); return row->getProgress() == 0.0; })) << row->getProgress();
    engine().scheduler->stop();
    device.runBlocks (4);
}

TEST_F (RightPanelWindow, AClipDraggedOutIsAStereo44100Hz24BitWavUnlessItsAudioHoldsMore)
{
    // The first three fields describe the source file, the last three the WAV expected from it.
    struct Case
    {
        int channels;
        double sampleRate;
        int bits;
        int expectedChannels;
        double expectedRate;
        int expectedBits;
    };

    // A mono clip fills both sides; more channels, a higher rate or float
    // audio are kept, so that nothing of the clip is lost.
    const std::vector<Case> cases { { 1, 22050.0, 16, 2, 44100.0, 24 },
                                    { 2, 96000.0, 32, 2, 96000.0, 32 },
                                    { 4, 48000.0, 16, 4, 48000.0, 24 } };
    const auto seconds = 0.3;

    for (const auto& c : cases)
        ASSERT_NO_FATAL_FAILURE (addTrack (seconds, 0.0, c.channels, c.sampleRate, c.bits));

    ASSERT_NO_FATAL_FAILURE (showAll());
    auto* row = rowOfTable (0, 0);
    ASSERT_NE (row, nullptr);

    // The drag starts from one row but hands out the selected clips, so selecting one on each
    // track gives a file for each case.
    for (int t = 0; t < document().getNumTracks(); ++t)
        document().getTrack (t)->getPlayList()->getItems().front()->setSelected (true);

    juce::StringArray files;
    bool canMove = false;
    const juce::DragAndDropTarget::SourceDetails details ("PlayListTableListBoxItem", row, {});
    captureStdout ([&] { (void) main().shouldDropFilesWhenDraggedExternally (details, files, canMove); });
    ASSERT_EQ (files.size(), (int) cases.size()) << files.joinIntoString (", ");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (juce::String (c.channels) + " channels, " + juce::String (c.sampleRate) + " Hz, "
                      + juce::String (c.bits) + " bits");
        const auto file = temporaryProjectFolder().getChildFile ("t" + juce::String ((int) i + 1) + ".wav");
        // Looked up by path and not by index, so the order in which the files are handed out does
        // not matter.
        ASSERT_TRUE (files.contains (file.getFullPathName())) << files.joinIntoString (", ");

        {
            // The inner block closes this reader before the file is opened again below.
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ ((int) reader->numChannels, c.expectedChannels);
            EXPECT_EQ (reader->sampleRate, c.expectedRate);
            EXPECT_EQ ((int) reader->bitsPerSample, c.expectedBits);
        }

        // The whole clip, with sound on every channel; a mono clip the same
        // on both sides.
        const auto audio = readAudio (file);
        // For the first case 0.3 * 44100 = 13230 samples, twice the 6615 of its 22050 Hz source.
        // One sample either way is left for rounding.
        EXPECT_NEAR (audio.getNumSamples(), seconds * c.expectedRate, 1.0);

        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            EXPECT_GT (audio.getRMSLevel (channel, 0, audio.getNumSamples()), 0.05f) << "channel " << channel;

        if (c.channels == 1 && audio.getNumChannels() == 2)
        {
            juce::AudioBuffer<float> difference (1, audio.getNumSamples());
            difference.copyFrom (0, 0, audio, 0, 0, audio.getNumSamples());
            // Adding the right side with a gain of -1 leaves left minus right, which must be
            // exactly 0 when the mono signal was copied to both sides.
            difference.addFrom (0, 0, audio, 1, 0, audio.getNumSamples(), -1.0f);
            EXPECT_EQ (difference.getMagnitude (0, 0, audio.getNumSamples()), 0.0f);
        }
    }
}

TEST_F (RightPanelWindow, ClipsDraggedOutOfTheWindowBecomeOneFileEachInsideTheTemporaryProjectFolder)
{
    // Two clips of one region and the region itself selected; then regions
    // named to escape the folder.
    ASSERT_NO_FATAL_FAILURE (addTrack (0.3));
    const auto track = document().getTrack (0);
    const auto first = track->getPlayList()->getItems().front();
    // Both clips share one region and therefore its name, which forces the export to find two
    // different file names.
    ASSERT_TRUE (track->getPlayList()->addRegionAt (first->getRegion(), timeunit::clocks, 96.0) != nullptr);
    ASSERT_NO_FATAL_FAILURE (showAll());
    ASSERT_TRUE (ensureTempProjectFolder (false));
    const auto folder = temporaryProjectFolder();
    auto* row = rowOfTable (0, 0);
    ASSERT_NE (row, nullptr);

    // The WAV files of the folder and of the two above it, where "../../x"
    // would point (other tests may write other files there meanwhile).
    const auto filesAround = [&]
    {
        std::set<juce::String> paths;

        for (const auto& root : { folder, folder.getParentDirectory(), folder.getParentDirectory().getParentDirectory() })
            for (const auto& f : root.findChildFiles (juce::File::findFiles, false, "*.wav"))
                paths.insert (f.getFullPathName());

        return paths;
    };

    const auto dragOut = [&]
    {
        juce::StringArray files;
        bool canMove = false;
        const juce::DragAndDropTarget::SourceDetails details ("PlayListTableListBoxItem", row, {});
        const auto handed = captureStdout ([&] { (void) main().shouldDropFilesWhenDraggedExternally (details, files, canMove); });
        (void) handed;
        // Files that are handed out must come with permission to move them; with no files the flag
        // does not matter.
        EXPECT_TRUE (canMove || files.isEmpty());
        return files;
    };

    for (const auto& clip : track->getPlayList()->getItems())
        clip->setSelected (true);

    first->getRegion()->setSelected (true);
    auto files = dragOut();
    // Two, not three: the selected region adds no file of its own to those of its clips.
    ASSERT_EQ (files.size(), 2) << files.joinIntoString (", ");
    EXPECT_NE (files[0], files[1]);

    for (const auto& path : files)
    {
        EXPECT_EQ (juce::File (path).getParentDirectory(), folder) << path;
        EXPECT_TRUE (juce::File (path).existsAsFile()) << path;
    }

    // Names that would leave the folder.

    for (const auto* name : { "a/b", "../../x", "" })
    {
        SCOPED_TRACE (name);
        first->getRegion()->setName (name);
        const auto before = filesAround();
        files = dragOut();
        ASSERT_EQ (files.size(), 2);
        const auto after = filesAround();

        for (const auto& path : after)
        {
            // Only paths that were not there before the drag are judged, so WAV files already
            // lying in the upper folders do no harm.
            if (before.count (path) == 0)
            {
                EXPECT_EQ (juce::File (path).getParentDirectory(), folder) << path;
            }
        }

        for (const auto& path : files)
            EXPECT_EQ (juce::File (path).getParentDirectory(), folder) << path;
    }

    // Any other source hands out nothing.
    juce::Label other;
    juce::StringArray none;
    bool canMove = false;
    EXPECT_FALSE (main().shouldDropFilesWhenDraggedExternally ({ "x", &other, {} }, none, canMove));
    EXPECT_TRUE (none.isEmpty());
}

TEST_F (RightPanelWindow, ASecondExportFromARowWhileTheFirstRunsKeepsTheRunningOne)
{
    // Two minutes of audio, so that the first export is still running when
    // the second is asked for.
    const auto prompter = std::make_shared<ScriptedPrompter>();
    prompter->answer = sandbox / "long.wav";
    engine().prompter = prompter;
    ASSERT_NO_FATAL_FAILURE (addTrack (120.0));
    ASSERT_NO_FATAL_FAILURE (showAll());
    auto* row = rowOfTable (0, 0);
    ASSERT_NE (row, nullptr);

    // The export runs under its modal progress window; a second request
    // arrives from the message loop meanwhile.
    ClipExportJob* whileRunning = nullptr;
    ClipExportJob* afterSecond = nullptr;
    bool wasRunning = false;
    // The timer can fire only when the message loop runs, which first happens inside the
    // exportClip() call below, while its progress window is up. The captured locals are alive for
    // that whole time.
    juce::Timer::callAfterDelay (1, [&]
    {
        whileRunning = row->getExportJob();
        // Noted before the second request, so that the test can tell a refused request from one
        // that simply came too late.
        wasRunning = whileRunning != nullptr && whileRunning->exportThread != nullptr && whileRunning->exportThread->isThreadRunning();
        row->exportClip();
        afterSecond = row->getExportJob();
    });

    row->exportClip();
    auto* first = row->getExportJob();
    ASSERT_NE (first, nullptr);
    ASSERT_TRUE (wasRunning) << "the export ended before the second request";
    EXPECT_EQ (whileRunning, first);
    // The same job object before, during and after the second request shows that it was neither
    // replaced nor restarted.
    EXPECT_EQ (afterSecond, first);
    EXPECT_EQ (prompter->choices.size(), 1u) << "no second file was asked for";

    // The test ends only after the export has, since its thread still uses the engine and writes
    // into the sandbox.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! first->exportThread->isThreadRunning() && prompter->answer.existsAsFile(); }, 60000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return engine().scheduler->renderCounter.load() == 0; }));
}
