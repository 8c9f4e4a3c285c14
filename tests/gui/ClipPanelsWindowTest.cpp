// Clips on the lanes of the main window on a virtual display, as the X
// server shows them: the shading and curve of a selected clip's fade-in,
// the audio from outside the clip that a fade-in starting before the
// clip's left edge plays, the lines of the analyses the track shows, and
// the AutoEdit panel over a previewed clip and the stretch panel, worked
// with the mouse and keys.
// Analyses are stored straight into the cache; none runs.
//
// At zoom 1 and 120 beats per minute a second is 100 pixels and 48 clocks;
// the view starts unscrolled.

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisType.h"
#include "analysis/AutoEdit.h"
#include "app/CommandIds.h"
#include "gui/LaneWindowFixture.h"
#include "gui/arrangement/AutoEditOverlayControl.h"
#include "gui/arrangement/AutoEditPreviewView.h"
#include "gui/arrangement/StretchOverlayControl.h"
#include "gui/arrangement/ArrangementComponent.h"
#include "gui/arrangement/AudioClipView.h"
#include "gui/arrangement/AudioTrackComponent.h"
#include "gui/arrangement/AudioTrackListBox.h"
#include "gui/arrangement/MainComponent.h"
#include "gui/arrangement/MiddlePanelComponent.h"
#include "gui/arrangement/PlayListItemComponent.h"
#include "gui/ListBox.h"
#include "gui/support/WindowDriver.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/ClipGain.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/TimeUnit.h"
#include "storage/AudioResource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    class ClipPanelsWindow : public LaneWindowFixture
    {
    protected:
        void TearDown() override
        {
            runXdotool ({ "mouseup", "1" });
            LaneWindowFixture::TearDown();
        }

        /** A new track with one clip of a generated square wave, loud
            unless asked for silence. */
        std::shared_ptr<PlayListItem> addLoudClip (double seconds, double positionClocks, float level = 0.9f)
        {
            const auto file = sandbox / ("square" + juce::String (++numLoudFiles) + ".wav");
            EXPECT_TRUE (writeSquare (file, seconds, level));
            bool added = false;
            captureStdout ([&] { added = document().addTrackWithFiles ({ file.getFullPathName() }, {}, false, positionClocks); });
            EXPECT_TRUE (added);
            const auto track = document().getTrack (document().getNumTracks() - 1);
            return track != nullptr && ! track->getPlayList()->getItems().empty() ? track->getPlayList()->getItems().front() : nullptr;
        }

        /** The file the first clip of the track plays. */
        juce::File fileOf (int trackIndex)
        {
            const auto track = document().getTrack (trackIndex);
            const auto context = resolveClipContext (track, 0);
            EXPECT_TRUE (context.isComplete());
            return context.isComplete() ? juce::File (context.resource->getFilePath()) : juce::File();
        }

        AnalysisCache& cache() { return *document().analysisProvider->getCache(); }

        /** Stores the beats of a file at a steady tempo, as the beat analysis
            would have found them. */
        void storeBeats (const juce::File& file, double seconds, float bpm)
        {
            std::vector<float> beats;

            for (int i = 0; 60.0 * i / bpm < seconds; ++i)
                beats.push_back ((float) (60.0 * i / bpm));

            cache().store (file, beat_degara, beats, bpm);
        }

        /** Stores what AutoEdit reads of a file: cut candidates every five
            seconds and beats every half second. */
        void storeAutoEditAnalyses (const juce::File& file, double seconds)
        {
            std::vector<float> cuts;

            for (double t = 0.0; t <= seconds; t += 5.0)
                cuts.push_back ((float) t);

            cache().store (file, sbic, cuts, 0.0f);
            storeBeats (file, seconds, 120.0f);
        }

        /** Selects the clip and asks for its AutoEdit preview, which shows
            its AutoEdit panel. */
        void showAutoEditPanel (const std::shared_ptr<PlayListItem>& clip)
        {
            ASSERT_NO_FATAL_FAILURE (selectAlone (clip));
            ASSERT_TRUE (invoke (commandids::createSegments));
            ASSERT_TRUE (document().analysisProvider->isShowingBoundaryPreview());
            ASSERT_TRUE (runMessageLoopUntil ([&] { return viewOf (clip) != nullptr && viewOf (clip)->getAutoEditPanel().isShowing(); }));
        }

        /** Selects the first clip of the first track and opens its stretch
            panel. */
        void openStretchPanel()
        {
            ASSERT_NO_FATAL_FAILURE (selectAlone (firstClip()));
            ASSERT_TRUE (invoke (commandids::stretchClip));
            ASSERT_TRUE (runMessageLoopUntil ([&] { return stretchPanel() != nullptr && stretchPanel()->isShowing(); }));

            // Standing at its place: no glide or fade of the opening still
            // moving it under the pointer.
            ASSERT_TRUE (runMessageLoopUntil ([&]
            {
                return stretchPanel() != nullptr && ! juce::Desktop::getInstance().getAnimator().isAnimating (stretchPanel());
            }));
            ASSERT_TRUE (deliverPostedMessages());
        }

        // Looked up at every use: an undo may stand the clip anew.
        std::shared_ptr<PlayListItem> firstClip() { return document().getTrack (0)->getPlayList()->getItems().front(); }

        StretchOverlayControl* stretchPanel()
        {
            auto* view = viewOf (firstClip());
            return view != nullptr ? &view->getStretchPanel() : nullptr;
        }

        /** Makes the stretch panel measure its fade on a clock the test
            steps, standing where the real one stands now: how long the panel
            stays faded then depends on the steps alone, however slowly the
            machine takes the mouse. */
        void driveStretchPanelClock()
        {
            *panelNow = juce::Time::getMillisecondCounter();
            stretchPanel()->setClock ([now = panelNow] { return *now; });
        }

        /** Drags the stretch panel's slider 30 pixels right from its middle. */
        void dragSlider (const std::function<void()>& eachStep = {})
        {
            auto& slider = stretchPanel()->getSlider();
            const auto from = slider.localPointToGlobal (slider.getLocalBounds().getCentre());
            ASSERT_TRUE (moveTo (from));
            ASSERT_TRUE (button ("mousedown"));

            for (const auto dx : { 15, 30 })
            {
                ASSERT_TRUE (moveTo (from + Point (dx, 0)));

                if (eachStep)
                    eachStep();
            }

            ASSERT_TRUE (button ("mouseup"));
            deliverPostedMessages();
        }

        static bool takesClicks (const juce::Component& c)
        {
            bool self = false, children = false;
            c.getInterceptsMouseClicks (self, children);
            return self && children;
        }

        /** A screenshot after the lanes, and all in them, have repainted. */
        juce::Image repaintedScreen()
        {
            // Every clip draws itself again, not only the lanes behind them:
            // each clip keeps what it drew until it is repainted.
            deliverPostedMessages();

            for (int row = 0; row < document().getNumTracks(); ++row)
                if (auto* lane = laneOf (row))
                    for (const auto& holder : lane->getItems())
                        if (holder->content != nullptr)
                            holder->content->repaint();

            lanes().repaint();
            return screen();
        }

        /** Selects the clip alone, then moves the mouse off the lanes. */
        void selectAlone (const std::shared_ptr<PlayListItem>& clip)
        {
            ASSERT_NO_FATAL_FAILURE (select (clip));
            ASSERT_NO_FATAL_FAILURE (restMouse());
        }

        int numLoudFiles = 0;
        /** The reading of the clock driveStretchPanelClock gives the panel;
            shared with it, since the panel may outlive the fixture's checks. */
        std::shared_ptr<juce::uint32> panelNow = std::make_shared<juce::uint32> (0u);
    };
}

//==============================================================================
TEST_F (ClipPanelsWindow, ASelectedClipsFadeInIsShadedAboveItsCurveAndTheCurveIsOutlined)
{
    // 3 s at 2 s: x 200 to 500; a fade-in over its first half, 150 pixels.
    const auto clip = addLoudClip (3.0, 96.0);
    ASSERT_NE (clip, nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_NO_FATAL_FAILURE (selectAlone (clip));
    ASSERT_TRUE (waitForWaveform (clip));

    clip->clipGain.setFadeInRelative (0.5);
    ASSERT_NEAR (clip->clipGain.getFadeInRelative(), 0.5, 1.0e-9);
    const auto faded = repaintedScreen();
    clip->clipGain.setFadeInRelative (0.0);
    const auto plain = repaintedScreen();
    ASSERT_TRUE (faded.isValid() && plain.isValid());

    auto* row = rowOf (clip);
    ASSERT_NE (row, nullptr);
    const auto h = row->getHeight();
    ASSERT_GT (h, 30);
    const auto at = [row] (const juce::Image& shot, int x, int y)
    {
        const auto p = row->localPointToGlobal (Point (x, y));
        return shot.getPixelAt (p.x, p.y);
    };

    // Above the curve, near the fade's start: the row's top, above the
    // waveform's peaks, darkened by the shade; lower down, no waveform and
    // darker than the row past the fade.
    for (const auto x : { 5, 10, 20 })
    {
        SCOPED_TRACE (x);
        const auto expected = at (plain, x, 1).interpolatedWith (juce::Colours::black, 0.18f);
        EXPECT_TRUE (nearlyEqual (at (faded, x, 1), expected, 4))
            << at (faded, x, 1).toDisplayString (false) << " for " << expected.toDisplayString (false);
        EXPECT_LT (brightness (at (faded, x, h / 5)), brightness (at (faded, 250, h / 5)));
    }

    // Past the fade's end the row is untouched.
    for (const auto x : { 180, 250 })
        for (const auto y : { h / 5, h / 2 })
            EXPECT_TRUE (nearlyEqual (at (faded, x, y), at (plain, x, y), 2)) << x << ", " << y;

    // A quarter of the way in, the curve (of exponent one half) stands at
    // half the height: the outline is there, brighter than the row, and
    // the shade is above it.
    const auto column = 150 / 4;
    int brightest = -1, brightestGain = 0;

    for (int y = 1; y < h - 1; ++y)
    {
        const auto gain = brightness (at (faded, column, y)) - brightness (at (plain, column, y));

        if (gain > brightestGain)
        {
            brightestGain = gain;
            brightest = y;
        }
    }

    EXPECT_GT (brightestGain, 60) << "no outline in column " << column;
    EXPECT_NEAR (brightest, h / 2, 5);
}

TEST_F (ClipPanelsWindow, AFadeInStartingBeforeTheClipDrawsTheOutsideAudioLeftOfIt)
{
    // The last 2 s of a 3 s file at 4 s: x 400 to 600; the file's first
    // second lies before the clip's left edge.
    const auto clip = addLoudClip (3.0, 192.0);
    ASSERT_NE (clip, nullptr);
    clip->setRegionRange (timeunit::clocks, 48.0, 144.0);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_NO_FATAL_FAILURE (selectAlone (clip));
    ASSERT_TRUE (waitForWaveform (clip));

    auto* view = viewOf (clip);
    ASSERT_NE (view, nullptr);
    ASSERT_EQ (view->getParentComponent()->getX(), 400);
    clip->clipGain.setFadeInRelative (0.3);
    const auto empty = repaintedScreen();

    // A quarter of the clip's 200 pixels before it: x 350 to 400.
    clip->clipGain.setFadeInStartRelative (-0.25);
    ASSERT_NEAR (clip->clipGain.getFadeInStartRelative(), -0.25, 1.0e-9);
    const auto outside = repaintedScreen();
    ASSERT_TRUE (empty.isValid() && outside.isValid());

    auto* lane = laneOf (0);
    ASSERT_NE (lane, nullptr);
    auto* row = rowOf (clip);
    ASSERT_NE (row, nullptr);
    const auto top = row->getScreenY(), bottom = row->getScreenY() + row->getHeight();

    const auto changedPixels = [&] (int laneX)
    {
        const auto screenX = lane->localPointToGlobal (Point (laneX, 0)).x;
        int count = 0;

        for (int y = top; y < bottom; ++y)
            count += nearlyEqual (outside.getPixelAt (screenX, y), empty.getPixelAt (screenX, y), 6) ? 0 : 1;

        return count;
    };

    for (const auto x : { 365, 380, 395 })
        EXPECT_GT (changedPixels (x), row->getHeight() / 3) << "lane x " << x;

    // Beyond the fade's start the lane stays empty.
    for (const auto x : { 300, 340 })
        EXPECT_EQ (changedPixels (x), 0) << "lane x " << x;
}

TEST_F (ClipPanelsWindow, TheRowsDrawLinesOnlyForTheAnalysisTypesTheTrackShows)
{
    // 3 s of silence at 0: a second is 100 pixels of the row.
    const auto clip = addLoudClip (3.0, 0.0, 0.0f);
    ASSERT_NE (clip, nullptr);
    const auto track = document().getTrack (0);
    const auto file = fileOf (0);

    struct Case
    {
        AnalysisType type;
        float seconds;
        bool shown;
        double minShare, maxShare; // of the row's height the line covers
    };

    // The onset lines take a quarter of the row, the others all of it; the
    // times keep clear of the beat grid, a line every 50 pixels.
    const Case cases[] = {
        { sbic, 0.3f, true, 0.8, 1.01 },
        { onset, 0.7f, true, 0.1, 0.45 },
        { beat, 1.3f, false, 0.0, 0.0 },
        { beat_degara, 1.7f, false, 0.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        cache().store (file, c.type, { c.seconds }, 120.0f);

        if (c.shown)
            track->viewState.visibleAnalysis.insert (c.type);
    }

    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (waitForWaveform (clip));
    auto* row = rowOf (clip);
    ASSERT_NE (row, nullptr);
    const auto shot = repaintedScreen();
    ASSERT_TRUE (shot.isValid());
    const auto h = row->getHeight();

    // Pixels of the columns about the event's x that differ from a column
    // clear of every line, in the most marked of them.
    const auto linePixels = [&] (int x)
    {
        int most = 0;

        for (int column = x - 1; column <= x + 1; ++column)
        {
            int count = 0;

            for (int y = 0; y < h; ++y)
            {
                const auto p = row->localPointToGlobal (Point (column, y));
                const auto clear = row->localPointToGlobal (Point (x + 10, y));
                count += nearlyEqual (shot.getPixelAt (p.x, p.y), shot.getPixelAt (clear.x, clear.y), 6) ? 0 : 1;
            }

            most = std::max (most, count);
        }

        return most;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (analysisTypeToString (c.type));
        const auto pixels = linePixels ((int) std::lround (c.seconds * 100.0f));

        if (c.shown)
        {
            EXPECT_GE (pixels, (int) (c.minShare * h)) << "of " << h;
            EXPECT_LE (pixels, (int) (c.maxShare * h)) << "of " << h;
        }
        else
        {
            EXPECT_EQ (pixels, 0);
        }
    }
}

TEST_F (ClipPanelsWindow, TheAutoEditPanelRenewsThePreviewAppliesInOneStepAndEscapeClearsIt)
{
    // 20 s at 0, cut candidates every 5 s, beats every half second.
    const auto clip = addLoudClip (20.0, 0.0, 0.5f);
    ASSERT_NE (clip, nullptr);
    auto& provider = *document().analysisProvider;
    storeAutoEditAnalyses (fileOf (0), 20.0);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_NO_FATAL_FAILURE (showAutoEditPanel (clip));
    auto& panel = viewOf (clip)->getAutoEditPanel();
    auto& preview = viewOf (clip)->getPreview();
    EXPECT_DOUBLE_EQ (panel.getMeasures(), 4.0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! preview.getBoundaries().empty(); }));

    // The dashes march while the preview shows.
    const auto phase = preview.getDashPhase();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return preview.getDashPhase() != phase; }));

    // "More" halves the segments: more boundaries; "Less" doubles them back.
    const auto atFour = preview.getBoundaries();
    ASSERT_NO_FATAL_FAILURE (clickOn (panel.getMoreButton()));
    EXPECT_DOUBLE_EQ (panel.getMeasures(), 2.0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return preview.getBoundaries().size() > atFour.size(); }))
        << atFour.size() << " then " << preview.getBoundaries().size();
    ASSERT_NO_FATAL_FAILURE (clickOn (panel.getLessButton()));
    EXPECT_DOUBLE_EQ (panel.getMeasures(), 4.0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return preview.getBoundaries() == atFour; }));
    EXPECT_FALSE (undo().canUndo()) << "a preview is no edit";

    // Escape in the panel clears the preview and hides the panel.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.hasKeyboardFocus (true); }));
    ASSERT_TRUE (pressKeys (window(), "Escape"));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! provider.isShowingBoundaryPreview(); }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! viewOf (clip)->getAutoEditPanel().isVisible(); }));
    EXPECT_FALSE (undo().canUndo());

    // "Apply" cuts the clip in one step and clears the preview.
    ASSERT_NO_FATAL_FAILURE (showAutoEditPanel (clip));
    ASSERT_NO_FATAL_FAILURE (clickOn (viewOf (clip)->getAutoEditPanel().getApplyButton()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return undo().canUndo(); }));
    EXPECT_EQ (undo().getUndoDescription(), "Auto Edit");
    // Looked up again: the step may stand the track anew.
    const auto numClips = [&] { return (int) document().getTrack (0)->getPlayList()->getItems().size(); };
    EXPECT_EQ (document().getNumTracks(), 1);
    EXPECT_GT (numClips(), 1);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! provider.isShowingBoundaryPreview(); }));
    ASSERT_TRUE (undo().undo());
    EXPECT_FALSE (undo().canUndo()) << "one step";
    EXPECT_EQ (numClips(), 1);
}

TEST_F (ClipPanelsWindow, TheStretchPanelCommitsItsEditsAsOneStepOnDoneAndEscapeRestoresTheClip)
{
    // 6 s at 0: x 0 to 600, room for the panel's full form; its tempo is
    // known, so that locking asks for no analysis.
    const auto clip = addLoudClip (6.0, 0.0, 0.5f);
    ASSERT_NE (clip, nullptr);
    storeBeats (fileOf (0), 6.0, 120.0f);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));

    const auto ratio = clip->getSpeedRatio();
    const auto mode = clip->getStretchMode();
    ASSERT_FALSE (clip->isTempoLocked());

    // Escape: the clip as before the panel, no step, the panel hidden.
    ASSERT_NO_FATAL_FAILURE (openStretchPanel());
    ASSERT_NO_FATAL_FAILURE (dragSlider());
    EXPECT_NE (firstClip()->getSpeedRatio(), ratio) << "the slider did not move";
    EXPECT_FALSE (undo().canUndo()) << "no step while the panel is open";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return stretchPanel()->hasKeyboardFocus (true); }));
    ASSERT_TRUE (pressKeys (window(), "Escape"));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! stretchPanel()->isVisible(); }));
    deliverPostedMessages();
    EXPECT_DOUBLE_EQ (firstClip()->getSpeedRatio(), ratio);
    EXPECT_FALSE (undo().canUndo());

    // A slider move, a mode change and a lock, then "Done": one step.
    ASSERT_NO_FATAL_FAILURE (openStretchPanel());
    ASSERT_NO_FATAL_FAILURE (dragSlider());
    const auto movedRatio = firstClip()->getSpeedRatio();
    EXPECT_NE (movedRatio, ratio);
    // The other mode from the box's menu: it opens on the current item.
    auto& box = stretchPanel()->getModeBox();
    ASSERT_EQ (box.getSelectedId(), 1);
    ASSERT_NO_FATAL_FAILURE (clickOn (box));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return box.isPopupActive(); }));
    // The keys reach the window that has the focus, which hands them to the
    // menu while the menu is modal.
    ASSERT_TRUE (runMessageLoopUntil ([] { return findMenuWindow() != nullptr; }));
    ASSERT_TRUE (deliverPostedMessages());
    ASSERT_TRUE (runXdotool ({ "key", "Down", "Return" }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return box.getSelectedId() == 2; }));
    EXPECT_EQ (firstClip()->getStretchMode(), 1);
    EXPECT_NE (firstClip()->getStretchMode(), mode);
    ASSERT_NO_FATAL_FAILURE (clickOn (stretchPanel()->getLockButton()));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return firstClip()->isTempoLocked(); }));
    EXPECT_FALSE (undo().canUndo());
    ASSERT_NO_FATAL_FAILURE (clickOn (stretchPanel()->getDoneButton()));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! stretchPanel()->isVisible(); }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return undo().canUndo(); }));
    EXPECT_EQ (undo().getUndoDescription(), "Stretch Clip");
    EXPECT_TRUE (firstClip()->isTempoLocked());
    EXPECT_NE (firstClip()->getStretchMode(), mode);

    ASSERT_TRUE (undo().undo());
    deliverPostedMessages();
    EXPECT_FALSE (undo().canUndo()) << "one step";
    EXPECT_DOUBLE_EQ (firstClip()->getSpeedRatio(), ratio);
    EXPECT_EQ (firstClip()->getStretchMode(), mode);
    EXPECT_FALSE (firstClip()->isTempoLocked());
}

TEST_F (ClipPanelsWindow, AnAutoEditThatFailsShowsTheErrorAlertRecordsNoStepAndClearsThePreview)
{
    const auto clip = addLoudClip (20.0, 0.0, 0.5f);
    ASSERT_NE (clip, nullptr);
    const auto file = fileOf (0);
    storeAutoEditAnalyses (file, 20.0);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_NO_FATAL_FAILURE (showAutoEditPanel (clip));

    // The file goes away while the preview shows.
    ASSERT_TRUE (file.deleteFile());
    ASSERT_NO_FATAL_FAILURE (clickOn (viewOf (clip)->getAutoEditPanel().getApplyButton()));

    ASSERT_TRUE (runMessageLoopUntil ([] { return findAlert ("Error") != nullptr; }));
    EXPECT_EQ (messageOf (*findAlert ("Error")), "The track's audio file could not be found.");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! document().analysisProvider->isShowingBoundaryPreview(); }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! viewOf (clip)->getAutoEditPanel().isVisible(); }));
    EXPECT_FALSE (undo().canUndo());
    EXPECT_EQ (document().getTrack (0)->getPlayList()->getItems().size(), 1u);
    EXPECT_TRUE (answerAlert ("Error", "OK").answered);
}

TEST_F (ClipPanelsWindow, SelectingAnotherClipMovesTheAutoEditPanelToItAndLeavesOnlyItsTrackSelected)
{
    // Two tracks of one 20 s clip each.
    const auto first = addLoudClip (20.0, 0.0, 0.5f);
    const auto second = addLoudClip (20.0, 0.0, 0.5f);
    ASSERT_TRUE (first != nullptr && second != nullptr);
    storeAutoEditAnalyses (fileOf (0), 20.0);
    storeAutoEditAnalyses (fileOf (1), 20.0);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_NO_FATAL_FAILURE (showAutoEditPanel (first));

    const auto firstTrack = document().getTrack (0), secondTrack = document().getTrack (1);
    firstTrack->setSelected (true);
    secondTrack->setSelected (false);
    auto& provider = *document().analysisProvider;
    ASSERT_FALSE (provider.getBoundaryPreview (fileOf (0), 0, 0).empty());

    // A click on the second clip's title bar, clear of the first's panel.
    ASSERT_NO_FATAL_FAILURE (selectAlone (second));

    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! provider.getBoundaryPreview (fileOf (1), 1, 0).empty(); }));
    EXPECT_TRUE (provider.getBoundaryPreview (fileOf (0), 0, 0).empty());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return viewOf (second)->getAutoEditPanel().isShowing(); }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! viewOf (first)->getAutoEditPanel().isVisible(); }));
    EXPECT_TRUE (secondTrack->isSelected());
    EXPECT_FALSE (firstTrack->isSelected());
    EXPECT_FALSE (undo().canUndo()) << "a preview is no edit";
}

TEST_F (ClipPanelsWindow, LockingAClipWithADetectedTempoShowsThatTempoInBeatsPerMinute)
{
    const auto clip = addLoudClip (6.0, 0.0, 0.5f);
    ASSERT_NE (clip, nullptr);
    storeBeats (fileOf (0), 6.0, 98.5f);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_NO_FATAL_FAILURE (openStretchPanel());

    auto& slider = stretchPanel()->getSlider();
    EXPECT_EQ (slider.getTextFromValue (slider.getValue()), juce::String (juce::CharPointer_UTF8 ("\xc3\x97" "1.00")));
    ASSERT_NO_FATAL_FAILURE (clickOn (stretchPanel()->getLockButton()));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return firstClip()->isTempoLocked(); }));
    EXPECT_NEAR (firstClip()->getClipTempo(), 98.5, 1.0e-4);
    EXPECT_TRUE (stretchPanel()->getLockButton().getToggleState());

    // What the bar shows, as drawn by its text box.
    auto& shown = stretchPanel()->getSlider();
    EXPECT_EQ (shown.getTextFromValue (shown.getValue()), "98.5 BPM");
    juce::String boxText;

    for (auto* child : shown.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            boxText = label->getText();

    EXPECT_EQ (boxText, "98.5 BPM");

    ASSERT_NO_FATAL_FAILURE (clickOn (stretchPanel()->getDoneButton()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return undo().canUndo(); }));
    EXPECT_EQ (undo().getUndoDescription(), "Stretch Clip");
}

TEST_F (ClipPanelsWindow, ResizingTheClipFadesThePanelOutUntilHalfASecondAfterAndAnEditThroughThePanelPlacesItAtOnce)
{
    // 6 s at 0: x 0 to 600.
    const auto clip = addLoudClip (6.0, 0.0, 0.5f);
    ASSERT_NE (clip, nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_NO_FATAL_FAILURE (openStretchPanel());
    ASSERT_FALSE (stretchPanel()->isFaded());
    ASSERT_FLOAT_EQ (stretchPanel()->getAlpha(), 1.0f);
    const auto* const openedPanel = stretchPanel();
    driveStretchPanelClock();
    // Past any keep-alive window the opening's own refreshes left open.
    *panelNow += 1000;

    // The right edge of the title bar pulled in by 100 pixels (it stretches
    // the clip the panel is open on): while the clip changes size the
    // panel fades out and takes no clicks, though every step refreshes the
    // arrangement. The panel's clock stands still meanwhile, so every size
    // change, the snap at the release included, comes at the same reading.
    const auto edge = onStrip (firstClip(), 597);
    ASSERT_TRUE (moveTo (edge));
    ASSERT_TRUE (button ("mousedown"));

    auto clipWidth = viewOf (firstClip())->getWidth();

    for (const auto dx : { -50, -100 })
    {
        // The window takes the move first and lays the clip out anew in a
        // message of its own: the panel fades as the clip's view changes
        // size.
        ASSERT_TRUE (moveTo (edge + Point (dx, 0)));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return viewOf (firstClip())->getWidth() != clipWidth; })) << dx;
        clipWidth = viewOf (firstClip())->getWidth();
        EXPECT_TRUE (stretchPanel()->isFaded()) << dx;
    }

    EXPECT_TRUE (runMessageLoopUntil ([&] { return stretchPanel()->getAlpha() == 0.0f; }));
    EXPECT_FALSE (takesClicks (*stretchPanel()));

    ASSERT_TRUE (button ("mouseup"));
    ASSERT_EQ (undo().getUndoDescription(), "Stretch Clip");
    EXPECT_TRUE (stretchPanel()->isFaded()) << "back at the release";
    ASSERT_EQ (stretchPanel(), openedPanel) << "the clip's panel was made anew, on the real clock";

    // Not back a moment short of half a second after the last change, even
    // when its timer looks.
    *panelNow += 499;
    stretchPanel()->timerCallback();
    EXPECT_TRUE (stretchPanel()->isFaded());
    EXPECT_FALSE (takesClicks (*stretchPanel()));

    // Back at half a second, placed over the shorter clip, once the timer
    // wakes it.
    *panelNow += 1;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! stretchPanel()->isFaded() && stretchPanel()->getAlpha() == 1.0f; }));
    EXPECT_TRUE (takesClicks (*stretchPanel()));
    const auto centredOverTheClip = [&]
    {
        auto* panel = stretchPanel();
        return std::abs (panel->getBounds().getCentreX() - panel->getParentComponent()->getLocalBounds().getCentreX()) <= 1;
    };
    EXPECT_TRUE (runMessageLoopUntil (centredOverTheClip));

    // A speed change through the panel resizes the clip: no fade, and the
    // panel stands over the clip's new middle at once.
    const auto width = viewOf (firstClip())->getWidth();
    ASSERT_NO_FATAL_FAILURE (dragSlider ([&]
    {
        EXPECT_FALSE (stretchPanel()->isFaded());
        EXPECT_EQ (stretchPanel()->getAlpha(), 1.0f);
        EXPECT_TRUE (centredOverTheClip()) << stretchPanel()->getBounds().toString();
    }));
    EXPECT_NE (viewOf (firstClip())->getWidth(), width) << "the speed did not change";
    EXPECT_FALSE (stretchPanel()->isFaded());
    EXPECT_TRUE (centredOverTheClip());
}
