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
#include "gui/ScreenWindowFixture.h"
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

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr int stepPauseMs = 60; // lets the window take each mouse step
    constexpr int stripMiddleY = 9; // in the 19-pixel title bar

    using Point = juce::Point<int>;

    /** A mono WAV of a square wave of 100 Hz at the level throughout: at
        0.9 every pixel column of its waveform spans almost the whole row. */
    bool writeSquare (const juce::File& file, double seconds, float level, double rate = 44100.0)
    {
        file.deleteFile();
        auto stream = file.createOutputStream();

        if (stream == nullptr)
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));

        if (writer == nullptr)
            return false;

        stream.release();
        const auto length = (int) std::lround (seconds * rate);
        const auto halfPeriod = (int) (rate / 200.0);
        juce::AudioBuffer<float> buffer (1, length);

        for (int i = 0; i < length; ++i)
            buffer.setSample (0, i, (i / halfPeriod) % 2 == 0 ? level : -level);

        return writer->writeFromAudioSampleBuffer (buffer, 0, length);
    }

    int brightness (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); }

    class ClipPanelsWindow : public ScreenWindowFixture
    {
    protected:
        void SetUp() override
        {
            ScreenWindowFixture::SetUp();

            if (HasFatalFailure())
                return;

            ASSERT_NO_FATAL_FAILURE (restMouse());
        }

        void TearDown() override
        {
            runXdotool ({ "mouseup", "1" });
            juce::PopupMenu::dismissAllActiveMenus();
            ScreenWindowFixture::TearDown();
        }

        ArrangementComponent& arrangement() { return main().getMiddlePanel().getArrangement(); }
        AudioTrackListBox& lanes() { return arrangement().getLanes(); }
        juce::UndoManager& undo() { return *engine().undoManager; }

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

        /** Tells the window its tracks stand and waits for a lane per track;
            the history starts empty. */
        void showDocument()
        {
            document().sendActionMessage ("update all");
            deliverPostedMessages();
            ASSERT_TRUE (runMessageLoopUntil ([this]
            {
                return lanes().getModel() != nullptr && lanes().getModel()->getNumRows() == document().getNumTracks()
                       && lanes().getRowsHeight() > 0;
            }));
            undo().clearUndoHistory();
        }

        AudioTrackComponent* laneOf (int trackIndex)
        {
            return dynamic_cast<AudioTrackComponent*> (lanes().getComponentForRowNumber (trackIndex));
        }

        PlayListItemComponent* viewOf (const std::shared_ptr<PlayListItem>& clip)
        {
            for (int row = 0; row < document().getNumTracks(); ++row)
                if (auto* lane = laneOf (row))
                    for (const auto& holder : lane->getItems())
                        if (holder->content != nullptr && holder->content->getPlayListItem() == clip)
                            return holder->content.get();

            return nullptr;
        }

        AudioClipView* rowOf (const std::shared_ptr<PlayListItem>& clip, int channel = 0)
        {
            auto* view = viewOf (clip);
            return view != nullptr ? dynamic_cast<AudioClipView*> (view->getListBox().getComponentForRowNumber (channel)) : nullptr;
        }

        /** Waits until the clip's first row draws its file's whole waveform. */
        bool waitForWaveform (const std::shared_ptr<PlayListItem>& clip)
        {
            return runMessageLoopUntil ([&]
            {
                auto* row = rowOf (clip);
                return row != nullptr && row->getThumbnail() != nullptr && row->getThumbnail()->isFullyLoaded();
            });
        }

        /** A screenshot after the lanes, and all in them, have repainted. */
        juce::Image repaintedScreen()
        {
            deliverPostedMessages();
            lanes().repaint();
            return screen();
        }

        static juce::MouseInputSource mouse() { return juce::Desktop::getInstance().getMainMouseSource(); }

        bool moveTo (Point p)
        {
            const auto moved = runXdotool ({ "mousemove", juce::String (p.x), juce::String (p.y) });
            const auto arrived = runMessageLoopUntil ([p] { return mouse().getScreenPosition().roundToInt() == p; });
            runMessageLoopFor (stepPauseMs);
            return moved && arrived;
        }

        /** Over the right panel, clear of every lane. */
        void restMouse() { ASSERT_TRUE (moveTo (main().localPointToGlobal (Point (1100, 700)))); }

        /** Selects the clip alone with a click on its title bar, then moves
            the mouse off the lanes. */
        void select (const std::shared_ptr<PlayListItem>& clip)
        {
            auto* view = viewOf (clip);
            ASSERT_NE (view, nullptr);
            ASSERT_TRUE (moveTo (view->localPointToGlobal (Point (40, stripMiddleY))));
            ASSERT_TRUE (runXdotool ({ "click", "1" }));
            ASSERT_TRUE (runMessageLoopUntil ([&] { return clip->isSelected(); }));
            ASSERT_NO_FATAL_FAILURE (restMouse());
        }

        /** Clicks the middle of a component with the X server's mouse. */
        void clickOn (juce::Component& c)
        {
            ASSERT_TRUE (c.isShowing());
            ASSERT_TRUE (moveTo (c.localPointToGlobal (c.getLocalBounds().getCentre())));
            ASSERT_TRUE (runXdotool ({ "click", "1" }));
            runMessageLoopFor (stepPauseMs);
            deliverPostedMessages();
        }

        int numLoudFiles = 0;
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
    ASSERT_NO_FATAL_FAILURE (select (clip));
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
    ASSERT_NO_FATAL_FAILURE (select (clip));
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
    const auto context = resolveClipContext (track, clip->getIndex());
    ASSERT_TRUE (context.isComplete());
    const juce::File file (context.resource->getFilePath());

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

    auto& cache = *document().analysisProvider->getCache();

    for (const auto& c : cases)
    {
        cache.store (file, c.type, { c.seconds }, 120.0f);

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
    const auto track = document().getTrack (0);
    const auto context = resolveClipContext (track, clip->getIndex());
    ASSERT_TRUE (context.isComplete());
    const juce::File file (context.resource->getFilePath());
    auto& provider = *document().analysisProvider;
    std::vector<float> beats;

    for (double t = 0.0; t < 20.0; t += 0.5)
        beats.push_back ((float) t);

    provider.getCache()->store (file, sbic, { 0.0f, 5.0f, 10.0f, 15.0f, 20.0f }, 0.0f);
    provider.getCache()->store (file, beat_degara, beats, 120.0f);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_NO_FATAL_FAILURE (select (clip));

    const auto showPreview = [&]
    {
        ASSERT_TRUE (invoke (commandids::createSegments));
        ASSERT_TRUE (provider.isShowingBoundaryPreview());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return viewOf (clip) != nullptr && viewOf (clip)->getAutoEditPanel().isShowing(); }));
    };

    ASSERT_NO_FATAL_FAILURE (showPreview());
    auto& panel = viewOf (clip)->getAutoEditPanel();
    auto& preview = viewOf (clip)->getPreview();
    EXPECT_DOUBLE_EQ (panel.getMeasures(), 4.0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! preview.getBoundaries().empty(); }));

    // The dashes march while the preview shows.
    const auto phase = preview.getDashPhase();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return preview.getDashPhase() != phase; }, 2000));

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
    ASSERT_NO_FATAL_FAILURE (select (clip));
    ASSERT_NO_FATAL_FAILURE (showPreview());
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
    const auto context = resolveClipContext (document().getTrack (0), clip->getIndex());
    ASSERT_TRUE (context.isComplete());
    std::vector<float> beats;

    for (double t = 0.0; t < 6.0; t += 0.5)
        beats.push_back ((float) t);

    document().analysisProvider->getCache()->store (juce::File (context.resource->getFilePath()), beat_degara, beats, 120.0f);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));

    // Looked up at every use: an undo may stand the clip anew.
    const auto theClip = [this] { return document().getTrack (0)->getPlayList()->getItems().front(); };
    const auto panel = [&]() -> StretchOverlayControl* { auto* v = viewOf (theClip()); return v != nullptr ? &v->getStretchPanel() : nullptr; };
    const auto ratio = clip->getSpeedRatio();
    const auto mode = clip->getStretchMode();
    ASSERT_FALSE (clip->isTempoLocked());

    const auto open = [&]
    {
        ASSERT_NO_FATAL_FAILURE (select (theClip()));
        ASSERT_TRUE (invoke (commandids::stretchClip));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return panel() != nullptr && panel()->isShowing(); }));
        runMessageLoopFor (200);
    };

    const auto dragSlider = [&]
    {
        auto& slider = panel()->getSlider();
        const auto from = slider.localPointToGlobal (slider.getLocalBounds().getCentre());
        ASSERT_TRUE (moveTo (from));
        ASSERT_TRUE (runXdotool ({ "mousedown", "1" }));
        runMessageLoopFor (stepPauseMs);
        ASSERT_TRUE (moveTo (from + Point (15, 0)));
        ASSERT_TRUE (moveTo (from + Point (30, 0)));
        ASSERT_TRUE (runXdotool ({ "mouseup", "1" }));
        runMessageLoopFor (stepPauseMs);
        deliverPostedMessages();
    };

    // Escape: the clip as before the panel, no step, the panel hidden.
    ASSERT_NO_FATAL_FAILURE (open());
    ASSERT_NO_FATAL_FAILURE (dragSlider());
    EXPECT_NE (theClip()->getSpeedRatio(), ratio) << "the slider did not move";
    EXPECT_FALSE (undo().canUndo()) << "no step while the panel is open";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel()->hasKeyboardFocus (true); }));
    ASSERT_TRUE (pressKeys (window(), "Escape"));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! panel()->isVisible(); }));
    deliverPostedMessages();
    EXPECT_DOUBLE_EQ (theClip()->getSpeedRatio(), ratio);
    EXPECT_FALSE (undo().canUndo());

    // A slider move, a mode change and a lock, then "Done": one step.
    ASSERT_NO_FATAL_FAILURE (open());
    ASSERT_NO_FATAL_FAILURE (dragSlider());
    const auto movedRatio = theClip()->getSpeedRatio();
    EXPECT_NE (movedRatio, ratio);
    auto& box = panel()->getModeBox();
    box.setSelectedId (box.getSelectedId() == 1 ? 2 : 1, juce::sendNotificationSync);
    EXPECT_NE (theClip()->getStretchMode(), mode);
    ASSERT_NO_FATAL_FAILURE (clickOn (panel()->getLockButton()));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return theClip()->isTempoLocked(); }));
    EXPECT_FALSE (undo().canUndo());
    ASSERT_NO_FATAL_FAILURE (clickOn (panel()->getDoneButton()));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! panel()->isVisible(); }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return undo().canUndo(); }));
    EXPECT_EQ (undo().getUndoDescription(), "Stretch Clip");
    EXPECT_TRUE (theClip()->isTempoLocked());
    EXPECT_NE (theClip()->getStretchMode(), mode);

    ASSERT_TRUE (undo().undo());
    deliverPostedMessages();
    EXPECT_FALSE (undo().canUndo()) << "one step";
    EXPECT_DOUBLE_EQ (theClip()->getSpeedRatio(), ratio);
    EXPECT_EQ (theClip()->getStretchMode(), mode);
    EXPECT_FALSE (theClip()->isTempoLocked());
}
