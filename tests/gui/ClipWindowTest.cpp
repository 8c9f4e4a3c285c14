// Clips on the lanes of the main window on a virtual display, worked with
// the X server's mouse and keyboard as a user works them: how the title bar
// and the outline look selected and not, moving, trimming and stretching by
// the title bar as one undo step each, dragging a clip to another lane or
// below the lanes, the Shift-click block selection, Delete, the presses that
// must leave no step, the fade-in handle, the gain slider of a row and when
// it shows, the waveform of a clip scrolled half out of view and of a take
// being recorded, a stereo take whose disk fell behind on one channel, and a
// track removed while its clip is being dragged.
//
// At zoom 1 and 120 beats per minute a second is 100 pixels and 48 clocks,
// a beat 50 pixels; the view starts unscrolled unless a test scrolls it.

#include "engine/AudioBusInterface.h"
#include "engine/PlayListScheduler.h"
#include "engine/Recording.h"
#include "gui/DrivenDevice.h"
#include "gui/ListBox.h"
#include "gui/LaneWindowFixture.h"
#include "gui/arrangement/ArrangementComponent.h"
#include "gui/arrangement/AudioClipView.h"
#include "gui/arrangement/AudioTrackComponent.h"
#include "gui/arrangement/AudioTrackListBox.h"
#include "gui/arrangement/DraggerControl.h"
#include "gui/arrangement/DraggingHandle.h"
#include "gui/arrangement/MainComponent.h"
#include "gui/arrangement/MiddlePanelComponent.h"
#include "gui/arrangement/PlayListItemComponent.h"
#include "gui/arrangement/SliderControl.h"
#include "gui/arrangement/ZoomHandler.h"
#include "gui/support/WindowDriver.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/TimeUnit.h"
#include "support/ArrangementScale.h"
#include "support/FakeAudioDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr int titleBarHeight = 19;

    /** How many pixels of a column of the screenshot, between two screen
        ys, show the waveform's fill: the track colour, opaque. */
    int waveformPixels (const juce::Image& shot, int screenX, int top, int bottom, juce::Colour fill)
    {
        int count = 0;

        for (int y = top; y < bottom; ++y)
            count += nearlyEqual (shot.getPixelAt (screenX, y), fill, 6) ? 1 : 0;

        return count;
    }

    /** A distinct, deterministic input sample for every channel and sample
        number, so that a take shifted by one block shows. */
    float inputSample (int channel, int64_t n)
    {
        auto x = (uint64_t) n * 0x9E3779B97F4A7C15ull + (uint64_t) channel * 0xBF58476D1CE4E5B9ull;
        x ^= x >> 31;
        x *= 0x94D049BB133111EBull;
        x ^= x >> 29;
        return ((float) (x >> 40) / (float) (1u << 24)) * 1.6f - 0.8f;
    }

    /** Stands for a disk that stalls under one recorder: draws the take's
        live thumbnail from a thread of its own into a context that stops in
        the middle of the drawing, while the thumbnail's lock is held, until
        released. The recorder's thread then waits to feed the thumbnail, and
        the take's writer, which runs on that thread, writes nothing. */
    class StalledRecorderThread
    {
    public:
        explicit StalledRecorderThread (std::shared_ptr<AudioThumbnail> thumbnailToHold)
            : thumbnail (std::move (thumbnailToHold)),
              worker ([this]
              {
                  juce::Image image (juce::Image::ARGB, 200, 40, true);
                  StoppingContext context (image, *this);
                  juce::Graphics g (context);
                  thumbnail->drawChannel (g, { 0, 0, 200, 40 }, 0.0, thumbnail->getTotalLength(), 0, 1.0f);
                  finished.signal();
              })
        {
        }

        ~StalledRecorderThread()
        {
            release();
            worker.join();
        }

        /** Waits until the thumbnail's lock is held (bounded). */
        bool waitUntilHeld() { return held.wait (windowDeadlineMs); }
        void release() { released.signal(); }

    private:
        struct StoppingContext : juce::LowLevelGraphicsSoftwareRenderer
        {
            StoppingContext (const juce::Image& image, StalledRecorderThread& o)
                : juce::LowLevelGraphicsSoftwareRenderer (image), owner (o) {}

            juce::Rectangle<int> getClipBounds() const override
            {
                if (! stopped.exchange (true))
                {
                    owner.held.signal();
                    owner.released.wait (-1);
                }

                return juce::LowLevelGraphicsSoftwareRenderer::getClipBounds();
            }

            StalledRecorderThread& owner;
            mutable std::atomic<bool> stopped { false };
        };

        std::shared_ptr<AudioThumbnail> thumbnail;
        juce::WaitableEvent held, released, finished;
        std::thread worker;
    };

    class ClipWindow : public LaneWindowFixture
    {
    protected:
        void TearDown() override
        {
            if (application != nullptr && application->engine != nullptr && engine().scheduler->isRecording())
            {
                engine().scheduler->stopRecording (-1);
                deliverPostedMessages();
            }

            LaneWindowFixture::TearDown();
        }

        ZoomHandler& zoom() { return *main().getMiddlePanel().getZoomHandler(); }

        /** Lets a rebuild of the lanes, the arrangement's asynchronous
            update and the scrolls it asks for (one message later) finish,
            and whatever those post in turn. */
        void settle()
        {
            for (int round = 0; round < 3; ++round)
                deliverPostedMessages();
        }

        /** Another clip of a generated file on an existing track. */
        std::shared_ptr<PlayListItem> addClipTo (int trackIndex, double seconds, double positionClocks)
        {
            const auto file = sandbox / ("more" + juce::String (++numMoreFiles) + ".wav");
            EXPECT_TRUE (writeTestAudio (file, 1, seconds));
            const auto track = document().getTrack (trackIndex);
            bool added = false;
            captureStdout ([&] { added = track->addFiles ({ file.getFullPathName() }, {}, false, positionClocks); });
            EXPECT_TRUE (added);

            for (const auto& clip : track->getPlayList()->getItems())
                if (clip->getPosition (timeunit::clocks) == positionClocks)
                    return clip;

            return nullptr;
        }

        int numClipsOn (int trackIndex)
        {
            const auto track = document().getTrack (trackIndex);
            return track != nullptr ? (int) track->getPlayList()->getItems().size() : -1;
        }

        std::shared_ptr<PlayListItem> clipOf (int trackIndex, int index = 0)
        {
            const auto track = document().getTrack (trackIndex);

            if (track == nullptr || index >= (int) track->getPlayList()->getItems().size())
                return nullptr;

            return track->getPlayList()->getItems()[(size_t) index];
        }

        PlayListItemDraggerControl* stripOf (const std::shared_ptr<PlayListItem>& clip)
        {
            auto* view = viewOf (clip);
            return view != nullptr ? view->getDraggerControl() : nullptr;
        }

        /** The holder's bounds on the lane: the clip's extent in content x. */
        juce::Rectangle<int> frameOf (const std::shared_ptr<PlayListItem>& clip)
        {
            auto* view = viewOf (clip);
            return view != nullptr && view->getParentComponent() != nullptr ? view->getParentComponent()->getBounds()
                                                                            : juce::Rectangle<int>();
        }

        /** A point of the lane's middle height on the screen, in content x. */
        Point onLane (int trackIndex, int x)
        {
            auto* lane = laneOf (trackIndex);
            EXPECT_NE (lane, nullptr);
            return lane != nullptr ? lane->localPointToGlobal (Point (x, lane->getHeight() / 2)) : Point();
        }

        /** A point of the room below the last lane on the screen, in content x
            of the unscrolled view. */
        Point belowTheLanes (int x) { return lanes().localPointToGlobal (Point (x, 25 + lanes().getRowsHeight() + 40)); }

        static juce::Colour at (const juce::Image& shot, Point p) { return shot.getPixelAt (p.x, p.y); }

        /** A horizontal drag of the title bar from x by dx, in two steps. */
        void dragStrip (const std::shared_ptr<PlayListItem>& clip, int x, int dx, const std::function<void()>& beforeRelease = {})
        {
            const auto start = onStrip (clip, x);
            drag ({ start, start + Point (dx / 2, 0), start + Point (dx, 0) }, beforeRelease);
        }

        int numMoreFiles = 0;
    };
}

//==============================================================================
TEST_F (ClipWindow, TheTitleBarAndTheOutlineAreDrawnInTheirAlphasSelectedAndNot)
{
    // 3 s at 2 s: x 200 to 500 of the first lane.
    const auto clip = addClip (3.0, 96.0);
    ASSERT_NE (clip, nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_EQ (frameOf (clip).getX(), 200);
    const auto trackColour = document().getTrack (0)->viewState.colour;

    struct Case
    {
        const char* what;
        bool selected;
        float stripAlpha;
        juce::Colour outline;
        float outlineAlpha;
    };

    const Case cases[] = {
        { "not selected", false, 0.3f, trackColour, 0.5f },
        { "selected", true, 0.8f, juce::Colours::white, 0.9f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (c.selected)
        {
            ASSERT_NO_FATAL_FAILURE (select (clip));
            ASSERT_NO_FATAL_FAILURE (restMouse());
        }

        // In the title bar, right of the name, and on the clip's left edge.
        const auto inside = onClip (clip, 150, 10), edge = onClip (clip, 0, 10);
        const auto shot = screen();
        ASSERT_TRUE (shot.isValid());

        // The lane as it is without the clip, pixel for pixel.
        auto* holder = viewOf (clip)->getParentComponent();
        holder->setVisible (false);
        const auto lane = screen();
        holder->setVisible (true);
        ASSERT_TRUE (lane.isValid());

        const auto expectedInside = at (lane, inside).interpolatedWith (juce::Colours::white, c.stripAlpha);
        EXPECT_TRUE (nearlyEqual (at (shot, inside), expectedInside))
            << at (shot, inside).toDisplayString (false) << " for " << expectedInside.toDisplayString (false);

        // Half of the 1-pixel outline, centred on the clip's edge, falls in
        // its first column; the title bar lies over it.
        const auto outlined = at (lane, edge).interpolatedWith (c.outline, c.outlineAlpha * 0.5f);
        const auto expectedEdge = outlined.interpolatedWith (juce::Colours::white, c.stripAlpha);
        EXPECT_TRUE (nearlyEqual (at (shot, edge), expectedEdge, 4))
            << at (shot, edge).toDisplayString (false) << " for " << expectedEdge.toDisplayString (false);
    }
}

TEST_F (ClipWindow, DraggingTheMiddleOfTheTitleBarMovesTheClipLiveAndSnapsAtReleaseInOneMoveClipStep)
{
    // 2 s at 2 s: x 200 to 400.
    const auto clip = addClip (2.0, 96.0);
    ASSERT_NE (clip, nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    const auto region = clip->getRegionRange (timeunit::clocks);
    ASSERT_TRUE (focusWindow (window()));

    // 103 pixels right: 303 while the button is down, the beat line at 300
    // once released.
    ASSERT_NO_FATAL_FAILURE (dragStrip (clip, 100, 103, [&]
    {
        EXPECT_NEAR (clip->getPosition (timeunit::clocks), 303.0 * clocksPerPixel, 1.0e-9);
        EXPECT_EQ (frameOf (clip).getX(), 303);
        EXPECT_FALSE (undo().canUndo());
    }));

    EXPECT_DOUBLE_EQ (clip->getPosition (timeunit::clocks), 144.0);
    EXPECT_EQ (clip->getRegionRange (timeunit::clocks), region);
    EXPECT_EQ (undo().getUndoDescription(), "Move Clip");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return frameOf (clip) == juce::Rectangle<int> (300, 0, 200, frameOf (clip).getHeight()); }))
        << frameOf (clip).toString();

    // One step: one undo brings the clip back and leaves nothing to undo.
    ASSERT_TRUE (undo().undo());
    EXPECT_DOUBLE_EQ (clip->getPosition (timeunit::clocks), 96.0);
    EXPECT_FALSE (undo().canUndo());
}

TEST_F (ClipWindow, DraggingAnEdgeTrimsTheClipInOneTrimClipStepAndNeverBelowTwoPixels)
{
    // 2 s at 2 s: x 200 to 400; the edge zones are the outer 10 pixels.
    const auto clip = addClip (2.0, 96.0);
    ASSERT_NE (clip, nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    const auto region = clip->getRegionRange (timeunit::clocks);

    struct Case
    {
        const char* what;
        int pressX, dx;
        int frameXWhileDragging, frameWidthWhileDragging;
        double startAfter, widthAfter; // pixels
    };

    const Case cases[] = {
        { "the right edge 47 pixels in, onto the beat line at 350", 197, -47, 200, 153, 200.0, 150.0 },
        { "the right edge past the left one", 197, -250, 200, 2, 200.0, 2.0 },
        { "the left edge 47 pixels in, onto the beat line at 250", 3, 47, 247, 153, 250.0, 150.0 },
        { "the left edge past the right one", 3, 250, 398, 2, 398.0, 2.0 },
    };

    ASSERT_TRUE (focusWindow (window()));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_NO_FATAL_FAILURE (dragStrip (clip, c.pressX, c.dx, [&]
        {
            const auto frame = frameOf (clip);
            EXPECT_EQ (frame.getX(), c.frameXWhileDragging);
            EXPECT_EQ (frame.getWidth(), c.frameWidthWhileDragging);
        }));

        const auto [start, end] = clip->getRegionRange (timeunit::clocks);
        EXPECT_NEAR (clip->getPosition (timeunit::clocks), c.startAfter * clocksPerPixel, 1.0e-9);
        EXPECT_NEAR (end - start, c.widthAfter * clocksPerPixel, 1.0e-9);
        EXPECT_GE (end - start, 2.0 * clocksPerPixel - 1.0e-9);
        EXPECT_EQ (undo().getUndoDescription(), "Trim Clip");

        ASSERT_TRUE (undo().undo());
        EXPECT_FALSE (undo().canUndo());
        EXPECT_DOUBLE_EQ (clip->getPosition (timeunit::clocks), 96.0);
        EXPECT_EQ (clip->getRegionRange (timeunit::clocks), region);
        deliverPostedMessages();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return frameOf (clip).getX() == 200 && frameOf (clip).getWidth() == 200; }))
            << frameOf (clip).toString();
    }
}

TEST_F (ClipWindow, CtrlAltOnAnEdgeStretchesTheClipInOneStretchClipStepAndTheTitleBarShowsTheSpeed)
{
    // 3 s at 2 s: x 200 to 500.
    const auto clip = addClip (3.0, 96.0);
    ASSERT_NE (clip, nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    const auto region = clip->getRegionRange (timeunit::clocks);
    ASSERT_TRUE (focusWindow (window()));

    // Selected first, so that the title bar has the same fill before and after.
    ASSERT_NO_FATAL_FAILURE (select (clip));
    ASSERT_NO_FATAL_FAILURE (restMouse());
    auto* strip = stripOf (clip);
    ASSERT_NE (strip, nullptr);
    ASSERT_EQ (strip->getLabelText(), "");
    const auto before = screen();

    // The right edge pulled in to two thirds of the clip's width.
    ASSERT_TRUE (key ("keydown", "ctrl"));
    ASSERT_TRUE (key ("keydown", "alt"));
    ASSERT_NO_FATAL_FAILURE (dragStrip (clip, 297, -100, [&] { EXPECT_EQ (frameOf (clip).getWidth(), 200); }));
    ASSERT_TRUE (key ("keyup", "alt"));
    ASSERT_TRUE (key ("keyup", "ctrl"));

    EXPECT_EQ (undo().getUndoDescription(), "Stretch Clip");
    EXPECT_DOUBLE_EQ (clip->getSpeedRatio(), 1.5);
    EXPECT_EQ (clip->getRegionRange (timeunit::clocks), region) << "a stretch keeps the region";
    EXPECT_DOUBLE_EQ (clip->getPosition (timeunit::clocks), 96.0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return frameOf (clip).getWidth() == 200; })) << frameOf (clip).toString();

    // The label after the name, in the track's colour: new pixels there.
    strip = stripOf (clip);
    ASSERT_NE (strip, nullptr);
    EXPECT_EQ (strip->getLabelText(), juce::String (juce::CharPointer_UTF8 ("\xc3\x97" "1.50")));
    ASSERT_NO_FATAL_FAILURE (restMouse());
    const auto nameWidth = (int) std::ceil (DraggerControl::getTitleTextWidth (strip->getName()));
    const auto labelWidth = (int) std::ceil (DraggerControl::getTitleTextWidth (strip->getLabelText()));
    int changed = 0;

    // On a loaded machine the repaint may come after the first screenshot.
    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        const auto after = screen();
        changed = 0;

        for (int y = 4; y < 16; ++y)
            for (int x = nameWidth + 9; x < nameWidth + 9 + labelWidth; ++x)
                changed += nearlyEqual (at (before, onClip (clip, x, y)), at (after, onClip (clip, x, y)), 40) ? 0 : 1;

        return changed > 10;
    })) << changed << " pixels changed";

    ASSERT_TRUE (undo().undo());
    EXPECT_DOUBLE_EQ (clip->getSpeedRatio(), 1.0);
    EXPECT_FALSE (undo().canUndo());
}

TEST_F (ClipWindow, DraggingTheTitleBarMostlyDownTakesTheClipToAnotherLaneOrBelowTheLanesAndAltCopiesIt)
{
    struct Case
    {
        const char* what;
        bool toSecondLane; // else below the lanes
        bool alt;
        int tracksAfter;
        std::vector<int> clipsAfter;
        int targetTrack;
    };

    const std::vector<Case> cases {
        { "onto the second lane", true, false, 2, { 0, 2 }, 1 },
        { "below the lanes", false, false, 3, { 0, 1, 1 }, 2 },
        { "onto the second lane with Alt", true, true, 2, { 1, 2 }, 1 },
        { "below the lanes with Alt", false, true, 3, { 1, 1, 1 }, 2 },
    };

    // 1 s at 2 s (x 200 to 300) on the first lane, and 1 s at 6 s (x 600)
    // on the second, clear of where the first one lands.
    ASSERT_NE (addClip (1.0, 96.0), nullptr);
    ASSERT_NE (addClip (1.0, 288.0), nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto clip = clipOf (0);
        ASSERT_NE (clip, nullptr);
        ASSERT_NE (viewOf (clip), nullptr);

        // Grabbed 50 pixels into its title bar; 25 down and 5 right hands it
        // to drag-and-drop, and the drop puts its start 5 pixels right of
        // where it was: on the beat line at 200 once snapped.
        const auto start = onStrip (clip, 50);
        const auto target = c.toSecondLane ? onLane (1, 255) : belowTheLanes (255);

        if (c.alt)
        {
            ASSERT_TRUE (key ("keydown", "alt"));
        }

        ASSERT_NO_FATAL_FAILURE (drag ({ start, start + Point (5, 25), (start + target) / 2, target }, [&]
        {
            EXPECT_TRUE (main().isDragAndDropActive());
            EXPECT_EQ (main().getCurrentDragDescription().toString(), "DraggerControl");
        }));

        if (c.alt)
        {
            ASSERT_TRUE (key ("keyup", "alt"));
        }

        ASSERT_TRUE (runMessageLoopUntil ([&] { return document().getNumTracks() == c.tracksAfter && numClipsOn (c.targetTrack) >= 1; }))
            << document().getNumTracks() << " tracks, clips " << numClipsOn (0) << " " << numClipsOn (1) << ", step \""
            << undo().getUndoDescription() << "\", dragging " << (int) main().isDragAndDropActive();
        deliverPostedMessages();
        EXPECT_EQ (undo().getUndoDescription(), "item dropped");

        for (int t = 0; t < c.tracksAfter; ++t)
            EXPECT_EQ (numClipsOn (t), c.clipsAfter[(size_t) t]) << "track " << t;

        EXPECT_DOUBLE_EQ (clipOf (c.targetTrack)->getPosition (timeunit::clocks), 96.0);

        // Undo brings the document back as it was.
        ASSERT_TRUE (undo().undo());
        settle();
        EXPECT_FALSE (undo().canUndo());
        EXPECT_EQ (document().getNumTracks(), 2);
        EXPECT_EQ (numClipsOn (0), 1);
        EXPECT_EQ (numClipsOn (1), 1);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return viewOf (clipOf (0)) != nullptr && viewOf (clipOf (1)) != nullptr; }));
        document().selectionManager->deselectAll();
    }
}

TEST_F (ClipWindow, AClipHeldAtTheLanesRightEdgeScrollsThemOnWithoutMovingAndStopsAwayFromIt)
{
    const auto clip = addClip (1.0, 96.0);
    ASSERT_NE (clip, nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));

    auto* viewport = lanes().getViewport();
    ASSERT_NE (viewport, nullptr);
    ASSERT_EQ (viewport->getViewPositionX(), 0);

    // Into the 30-pixel border at the right, where one event scrolls at
    // most 20 pixels: more than that is the drag repeating at rest.
    const auto start = onStrip (clip, 50);
    const Point edge (viewport->getScreenX() + viewport->getMaximumVisibleWidth() - 10, start.y);
    ASSERT_TRUE (moveTo (start));
    ASSERT_TRUE (button ("mousedown"));
    ASSERT_TRUE (moveTo (start + Point (30, 0)));
    ASSERT_TRUE (moveTo (edge));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return viewport->getViewPositionX() > 100; })) << viewport->getViewPositionX();

    // Back in the middle the view stays where it is.
    ASSERT_TRUE (moveTo (viewport->localPointToGlobal (Point (viewport->getMaximumVisibleWidth() / 2, start.y - viewport->getScreenY()))));
    const auto stopped = viewport->getViewPositionX();
    ASSERT_TRUE (waitForTimersDueWithin (200));
    EXPECT_EQ (viewport->getViewPositionX(), stopped);
    ASSERT_TRUE (button ("mouseup"));
    EXPECT_GT (clip->getPosition (timeunit::clocks), 96.0);
}

TEST_F (ClipWindow, DraggingTheTitleBarDownAndTwentyPixelsSidewaysMovesTheClipInTimeAndDropsNothing)
{
    const auto clip = addClip (1.0, 96.0);
    ASSERT_NE (clip, nullptr);
    ASSERT_NE (addClip (1.0, 288.0), nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));

    const auto start = onStrip (clip, 50);
    ASSERT_NO_FATAL_FAILURE (drag ({ start, start + Point (20, 25) }, [&] { EXPECT_FALSE (main().isDragAndDropActive()); }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return undo().canUndo(); }));
    ASSERT_TRUE (deliverPostedMessages());

    EXPECT_EQ (document().getNumTracks(), 2);
    EXPECT_EQ (numClipsOn (0), 1);
    EXPECT_EQ (numClipsOn (1), 1);
    EXPECT_EQ (clipOf (0), clip);
    // 220 is no nearer than 20 pixels to a beat line: not snapped.
    EXPECT_NEAR (clip->getPosition (timeunit::clocks), 220.0 * clocksPerPixel, 1.0e-9);
    EXPECT_EQ (undo().getUndoDescription(), "Move Clip");
}

TEST_F (ClipWindow, AShiftClickSelectsTheBlockOfClipsBetweenAcrossLanes)
{
    // Three lanes with a clip of 1 s at x 0, 200 and 400 each.
    for (int t = 0; t < 3; ++t)
    {
        ASSERT_NE (addClip (1.0, 0.0), nullptr);
        ASSERT_NE (addClipTo (t, 1.0, 96.0), nullptr);
        ASSERT_NE (addClipTo (t, 1.0, 192.0), nullptr);
    }

    ASSERT_NO_FATAL_FAILURE (showDocument());
    const auto grid = [this] (int t, int i) { return clipOf (t, i); };
    ASSERT_TRUE (focusWindow (window()));

    ASSERT_NO_FATAL_FAILURE (select (grid (0, 0)));
    ASSERT_TRUE (key ("keydown", "shift"));
    ASSERT_NO_FATAL_FAILURE (click (onStrip (grid (1, 1), 50)));
    ASSERT_TRUE (key ("keyup", "shift"));

    // The rectangle from the first lane's first clip to the second lane's
    // second one.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return grid (1, 1)->isSelected(); }));

    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (grid (t, i)->isSelected(), t <= 1 && i <= 1) << "track " << t << ", clip " << i;

    EXPECT_FALSE (undo().canUndo());
}

TEST_F (ClipWindow, DeleteInAFocusedTitleBarDeletesTheSelectedClipAndUndoBringsItBack)
{
    const auto clip = addClip (2.0, 96.0);
    ASSERT_NE (clip, nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));

    ASSERT_NO_FATAL_FAILURE (select (clip));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return stripOf (clip) != nullptr && stripOf (clip)->hasKeyboardFocus (false); }));

    ASSERT_TRUE (pressKeys (window(), "Delete"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return numClipsOn (0) == 0; }));
    deliverPostedMessages();

    bool undone = false;
    captureStdout ([&] { undone = undo().undo(); });
    ASSERT_TRUE (undone);
    deliverPostedMessages();
    EXPECT_EQ (numClipsOn (0), 1);
    EXPECT_DOUBLE_EQ (clipOf (0)->getPosition (timeunit::clocks), 96.0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return viewOf (clipOf (0)) != nullptr; }));
}

TEST_F (ClipWindow, AClickOrADragBackToItsStartLeavesNoStepAndTheNextGestureRecordsOnlyItsOwn)
{
    struct Case
    {
        const char* what;
        std::vector<int> dxs; // the drag's steps, from its start
    };

    const std::vector<Case> cases {
        { "a click", {} },
        { "a drag 40 pixels out and back", { 20, 40, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        document().clear();
        const auto clip = addClip (2.0, 96.0);
        ASSERT_NE (clip, nullptr);
        ASSERT_NO_FATAL_FAILURE (showDocument());
        ASSERT_TRUE (focusWindow (window()));

        const auto start = onStrip (clip, 100);
        std::vector<Point> points { start };

        for (const auto dx : c.dxs)
            points.push_back (start + Point (dx, 0));

        ASSERT_NO_FATAL_FAILURE (drag (points));
        ASSERT_TRUE (deliverPostedMessages());

        EXPECT_FALSE (undo().canUndo());
        EXPECT_DOUBLE_EQ (clip->getPosition (timeunit::clocks), 96.0);
        ASSERT_NE (stripOf (clip), nullptr);
        EXPECT_FALSE (stripOf (clip)->hasPendingAction());
        EXPECT_FALSE (clip->hasPendingEdit());

        // A move of 100 pixels: one step, and undoing it ends the history.
        ASSERT_NO_FATAL_FAILURE (dragStrip (clip, 100, 100));
        EXPECT_DOUBLE_EQ (clip->getPosition (timeunit::clocks), 144.0);
        EXPECT_EQ (undo().getUndoDescription(), "Move Clip");
        ASSERT_TRUE (undo().undo());
        EXPECT_DOUBLE_EQ (clip->getPosition (timeunit::clocks), 96.0);
        EXPECT_FALSE (undo().canUndo());
    }
}

TEST_F (ClipWindow, TheFadeInHandleDraggedPastTheFadeOutShortensItInOneSetClipGainStep)
{
    // 3 s at 0: x 0 to 300; a fade-out over its last 30 %.
    const auto clip = addClip (3.0, 0.0);
    ASSERT_NE (clip, nullptr);
    clip->clipGain.setFadeOutRelative (0.3);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));

    // The handle shows once the clip is selected and the mouse is over it.
    auto* view = viewOf (clip);
    ASSERT_NE (view, nullptr);
    EXPECT_FALSE (view->getHandle (DraggingHandle::fadeIn).isVisible());
    ASSERT_NO_FATAL_FAILURE (select (clip));
    ASSERT_TRUE (moveTo (onClip (clip, 150, 60)));
    view = viewOf (clip);
    auto& fadeIn = view->getHandle (DraggingHandle::fadeIn);
    auto& fadeOut = view->getHandle (DraggingHandle::fadeOut);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return fadeIn.isShowing(); }));
    EXPECT_EQ (fadeIn.getBounds(), juce::Rectangle<int> (0, 20, 8, 16));

    // Dragged 250 pixels right: a fade-in of 250 / 292, past the fade-out's
    // start at 70 %.
    const auto grab = fadeIn.localPointToGlobal (Point (4, 4));
    ASSERT_NO_FATAL_FAILURE (drag ({ grab, grab + Point (125, 0), grab + Point (250, 0) }, [&]
    {
        // On a loaded machine the last step may still be on its way.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (clip->clipGain.getFadeInRelative() - 250.0 / 292.0) < 1.0e-9; }))
            << clip->clipGain.getFadeInRelative();
        // The fade-out handle has gone to the fade-out's new start meanwhile.
        EXPECT_EQ (fadeOut.getX(), DraggingHandleGeometry::xForValue (DraggingHandle::fadeOut, clip->clipGain.getFadeOutRelative(), 0, 0, 300));
        EXPECT_FALSE (undo().canUndo());
    }));

    const auto fadeInAfter = clip->clipGain.getFadeInRelative();
    const auto fadeOutAfter = clip->clipGain.getFadeOutRelative();
    EXPECT_NEAR (fadeInAfter, 250.0 / 292.0, 1.0e-9);
    EXPECT_LT (fadeOutAfter, 0.3);
    EXPECT_LE (fadeInAfter + fadeOutAfter, 1.0 + 1.0e-9);
    EXPECT_EQ (undo().getUndoDescription(), "Set Clip Gain");

    ASSERT_TRUE (undo().undo());
    EXPECT_DOUBLE_EQ (clip->clipGain.getFadeInRelative(), 0.0);
    EXPECT_DOUBLE_EQ (clip->clipGain.getFadeOutRelative(), 0.3);
    EXPECT_FALSE (undo().canUndo());
}

TEST_F (ClipWindow, TheGainSliderShowsOnASelectedClipUnderTheMouseOnlyWhenItsRowIsWiderThanEightyPixels)
{
    struct Case
    {
        double seconds;
        int width;
        bool shows;
    };

    const Case cases[] = { { 0.81, 81, true }, { 0.80, 80, false } };

    // Each clip ends a hair before its last pixel, so that rounding noise in
    // seconds, clocks and pixels cannot widen its row by one.
    for (const auto& c : cases)
    {
        const auto clip = addClip (c.seconds, 0.0);
        ASSERT_NE (clip, nullptr);
        clip->setRegionRange (timeunit::clocks, 0.0, c.width * clocksPerPixel - 1.0e-6);
    }

    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));

    for (int t = 0; t < 2; ++t)
    {
        const auto& c = cases[t];
        SCOPED_TRACE (c.width);
        const auto clip = clipOf (t);
        ASSERT_NO_FATAL_FAILURE (select (clip));
        ASSERT_TRUE (moveTo (onClip (clip, c.width / 2, titleBarHeight + 30)));

        // Selected and under the mouse: its fade handles show either way.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return viewOf (clip)->getHandle (DraggingHandle::fadeIn).isShowing(); }));
        auto* row = rowOf (clip);
        ASSERT_NE (row, nullptr);
        ASSERT_EQ (row->getWidth(), c.width);

        if (c.shows)
        {
            EXPECT_TRUE (runMessageLoopUntil ([&] { return rowOf (clip)->getGainSlider().isShowing(); }));
            EXPECT_EQ (rowOf (clip)->getGainSlider().getBounds(), juce::Rectangle<int> (25, row->getHeight() - 20, 50, 15));
        }
        else
        {
            // A slider that was to show would have with the handles, once
            // what their showing posted is done.
            ASSERT_TRUE (deliverPostedMessages());
            EXPECT_FALSE (rowOf (clip)->getGainSlider().isShowing());
        }
    }
}

TEST_F (ClipWindow, DraggingTheGainSliderToTheBottomStoresMinusEightyDecibelsInOneSetClipGainStep)
{
    const auto clip = addClip (2.0, 0.0);
    ASSERT_NE (clip, nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_NO_FATAL_FAILURE (select (clip));
    ASSERT_TRUE (moveTo (onClip (clip, 100, titleBarHeight + 30)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rowOf (clip) != nullptr && rowOf (clip)->getGainSlider().isShowing(); }));
    EXPECT_DOUBLE_EQ (clip->clipGain.getGain (0), 1.0);

    // Downwards in steps, as far as the slider goes.
    auto& slider = rowOf (clip)->getGainSlider();
    ASSERT_TRUE (moveTo (slider.localPointToGlobal (slider.getLocalBounds().getCentre())));
    ASSERT_TRUE (button ("mousedown"));

    // The slider keeps the pointer inside it, so each step is waited for by
    // its event rather than by where the pointer ends.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (moveBy (0, 60));

    EXPECT_FALSE (undo().canUndo());
    ASSERT_TRUE (button ("mouseup"));
    deliverPostedMessages();

    EXPECT_DOUBLE_EQ (rowOf (clip)->getGainSlider().getValue(), -80.0);
    EXPECT_NEAR (clip->clipGain.getGain (0), 0.0001, 1.0e-12) << "-80 dB is not silence";
    EXPECT_EQ (undo().getUndoDescription(), "Set Clip Gain");

    ASSERT_TRUE (undo().undo());
    EXPECT_DOUBLE_EQ (clip->clipGain.getGain (0), 1.0);
    EXPECT_FALSE (undo().canUndo());
}

TEST_F (ClipWindow, AClipScrolledHalfOutOfViewShowsTheWaveformOfTheFileTimeInView)
{
    // 20 s (2000 pixels) at 0: silent for 10 s, then loud.
    const auto file = sandbox / "halves.wav";
    ASSERT_TRUE (writeSquare (file, 20.0, 0.9f, 0.5));
    bool added = false;
    captureStdout ([&] { added = document().addTrackWithFiles ({ file.getFullPathName() }, {}, false, 0.0); });
    ASSERT_TRUE (added);
    const auto clip = clipOf (0);
    ASSERT_NE (clip, nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    const auto fill = document().getTrack (0)->viewState.colour.withAlpha (1.0f);

    struct Case
    {
        const char* what;
        double scrollX;
        bool loud;
    };

    // Scrolled by 1000 pixels only the right half of the clip is in view.
    const Case cases[] = {
        { "unscrolled: the silent first half", 0.0, false },
        { "scrolled to the middle of the clip: the loud second half", 1000.0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto width = zoom().getVisibleRange().getLength();
        zoom().setVisibleRange (juce::sendNotificationSync, c.scrollX, c.scrollX + width);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return lanes().getViewport()->getViewPositionX() == (int) c.scrollX; }));
        deliverPostedMessages();
        ASSERT_TRUE (waitForWaveform (clip));

        auto* row = rowOf (clip);
        const auto shot = screen();
        ASSERT_TRUE (shot.isValid());
        const auto rowTop = row->getScreenY(), rowBottom = row->getScreenY() + row->getHeight();

        // Columns across the part of the row in view.
        for (const int x : { 10, 200, 400, 600, 740 })
        {
            const auto column = lanes().localPointToGlobal (Point (x, 0)).x;
            const auto pixels = waveformPixels (shot, column, rowTop, rowBottom, fill);

            if (c.loud)
                EXPECT_GT (pixels, row->getHeight() * 7 / 10) << "lane x " << x;
            else
                EXPECT_LT (pixels, 4) << "lane x " << x;
        }
    }
}

TEST_F (ClipWindow, ARowOfATakeBeingRecordedDrawsTheRecordersLiveWaveform)
{
    // An input to record from: a stand-in device that never calls back, so
    // that the test feeds the take itself.
    ASSERT_TRUE (openFakeDevice (*engine().deviceManager, 44100.0));
    auto& bank = engine().busInterface->getRenderer().getRecording();
    bank.setSampleRate (44100.0);

    // A mono track armed on its one channel; the take starts at 0.
    const auto track = document().addTrack ({});
    ASSERT_NE (track, nullptr);
    track->ensureNumChannels (1);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    track->setChannelRecord (0, true);
    engine().busInterface->drainCommands();
    const auto slot = track->getChannelOffset();
    ASSERT_NE (bank.getRecorder (slot), nullptr);

    engine().scheduler->setStartPosition (timeunit::clocks, 0.0);
    captureStdout ([this] { engine().scheduler->startRecording (-1); });
    ASSERT_TRUE (engine().scheduler->isRecording());
    const auto clip = clipOf (0);
    ASSERT_NE (clip, nullptr);
    ASSERT_TRUE (clip->isRecording());
    const auto live = engine().busInterface->getRecorder (slot);
    ASSERT_NE (live, nullptr);

    // Half a second of silence, then half a second of a loud square wave,
    // fed as the audio thread would, in blocks; every tenth block waits until
    // the recorder's thread has taken what came so far into the live
    // thumbnail (all but the last point's worth), so that its buffer never
    // overflows.
    const auto recorder = bank.getRecorder (slot);
    std::vector<float> block (441);

    for (int b = 0; b < 100; ++b)
    {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = b < 50 ? 0.0f : (((b * 441 + (int) i) / 220) % 2 == 0 ? 0.9f : -0.9f);

        recorder->writeBlock (block.data(), (int) block.size());

        if (b % 10 == 9)
        {
            const auto fed = (b + 1) * (int) block.size();
            ASSERT_TRUE (runMessageLoopUntil ([&]
            {
                return live->getTotalLength() * 44100.0 >= fed - AudioRecorder::thumbnailSamplesPerPoint;
            })) << live->getTotalLength() << " s after " << fed << " samples";
        }
    }

    EXPECT_EQ (recorder->getSamplesLost(), 0);

    // The window grows the clip while it records and draws the row from the
    // recorder's own thumbnail.
    document().sendActionMessage ("update all");
    deliverPostedMessages();
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        auto* row = rowOf (clip);
        return row != nullptr && row->getThumbnail() == live && live->getTotalLength() >= 0.95 && frameOf (clip).getWidth() >= 95;
    })) << live->getTotalLength() << " s, " << frameOf (clip).toString();

    auto* row = rowOf (clip);
    const auto fill = track->viewState.colour.withAlpha (1.0f);
    const auto shot = screen();
    ASSERT_TRUE (shot.isValid());

    // Flat over the silent first 50 pixels, full over the loud rest.
    for (const int x : { 10, 25, 40, 60, 75, 90 })
    {
        const auto column = row->localPointToGlobal (Point (x, 0)).x;
        const auto pixels = waveformPixels (shot, column, row->getScreenY(), row->getScreenY() + row->getHeight(), fill);

        if (x < 50)
            EXPECT_LT (pixels, 4) << "row x " << x;
        else
            EXPECT_GT (pixels, row->getHeight() * 7 / 10) << "row x " << x;
    }

    engine().scheduler->stopRecording (-1);
    deliverPostedMessages();
}

TEST_F (ClipWindow, AStereoTakeWhoseDiskFellBehindKeepsBothChannelsAlignedAtTheRecordingsLength)
{
    DrivenDevice device (engine());
    ASSERT_TRUE (device.isOpen());
    auto& bank = engine().busInterface->getRenderer().getRecording();
    bank.setSampleRate (DrivenDevice::rate);

    // A stereo track armed on both channels, recording inputs 1 and 2.
    const auto track = document().addTrack ({});
    ASSERT_NE (track, nullptr);
    track->ensureNumChannels (2);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    track->setChannelRecord (0, true);
    track->setChannelRecord (1, true);
    engine().busInterface->drainCommands();
    const auto left = track->getChannelOffset();
    ASSERT_NE (bank.getRecorder (left), nullptr);
    ASSERT_NE (bank.getRecorder (left + 1), nullptr);

    const DrivenDevice::InputSource signal = [] (juce::AudioBuffer<float>& inputs, int64_t first)
    {
        for (int c = 0; c < inputs.getNumChannels(); ++c)
            for (int i = 0; i < inputs.getNumSamples(); ++i)
                inputs.setSample (c, i, inputSample (c, first + i));
    };

    engine().scheduler->setStartPosition (timeunit::clocks, 0.0);
    captureStdout ([this] { engine().scheduler->startRecording (-1); });
    ASSERT_TRUE (engine().scheduler->isRecording());
    const auto takeStart = device.getNextSample();
    const auto leftRecorder = bank.getRecorder (left);
    const auto rightRecorder = bank.getRecorder (left + 1);

    // Recorded while the left channel's disk keeps up, until its live
    // thumbnail has something to draw.
    const auto thumbnail = leftRecorder->getThumbnail();
    ASSERT_NE (thumbnail, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { device.runBlocks (4, signal); return thumbnail->getTotalLength() > 0.05; }));

    {
        // The left disk stalls while the callback runs on (faster than real
        // time, as a null device runs it) until the left writer's buffer is
        // full and blocks are lost; then it catches up.
        StalledRecorderThread stall (thumbnail);
        ASSERT_TRUE (stall.waitUntilHeld());

        for (int b = 0; b < 4000 && leftRecorder->getSamplesLost() == 0; ++b)
            device.runBlocks (1, signal, false);

        ASSERT_GT (leftRecorder->getSamplesLost(), 0) << "the left writer's buffer overflowed";
        device.runBlocks (20, signal, false);
    }

    const auto writtenAtRelease = leftRecorder->getSamplesWritten();
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        device.runBlocks (4, signal);
        return leftRecorder->getSamplesWritten() > writtenAtRelease;
    })) << "the left take goes on once its disk caught up";
    device.runBlocks (8, signal);

    const auto recorded = device.getNextSample() - takeStart;
    EXPECT_DOUBLE_EQ (engine().busInterface->getRecordedSeconds (left), (double) recorded / DrivenDevice::rate);
    const auto leftFile = bank.getTakeFile (left);
    const auto rightFile = bank.getTakeFile (left + 1);
    captureStdout ([this] { engine().scheduler->stopRecording (-1); });
    deliverPostedMessages();

    // Both files have the recording's length; every block is either its
    // input at its own place or silence in place of a lost one, and only
    // the lost ones are silent.
    struct Channel { juce::File file; std::shared_ptr<AudioRecorder> recorder; };

    for (int c = 0; c < 2; ++c)
    {
        const Channel channel = c == 0 ? Channel { leftFile, leftRecorder } : Channel { rightFile, rightRecorder };
        SCOPED_TRACE (channel.file.getFileName());
        juce::WavAudioFormat wav;
        const std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (channel.file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, recorded);

        juce::AudioBuffer<float> back (1, (int) recorded);
        ASSERT_TRUE (reader->read (&back, 0, (int) recorded, 0, true, false));
        int64_t silent = 0;

        for (int start = 0; start < (int) recorded; start += DrivenDevice::blockSize)
        {
            if (back.getMagnitude (0, start, DrivenDevice::blockSize) == 0.0f)
            {
                silent += DrivenDevice::blockSize;
                continue;
            }

            for (int i = start; i < start + DrivenDevice::blockSize; ++i)
                ASSERT_NEAR (back.getSample (0, i), inputSample (c, takeStart + i), 1.0 / 8388608.0) << "sample " << i;
        }

        EXPECT_EQ (silent, channel.recorder->getSamplesLost());
        EXPECT_NE (back.getMagnitude (0, (int) recorded - DrivenDevice::blockSize, DrivenDevice::blockSize), 0.0f)
            << "the end of the take was written";
    }

    // The loss is told with the take.
    EXPECT_TRUE (bank.getTakeError (left).contains (juce::String (leftRecorder->getSamplesLost()) + " samples"))
        << bank.getTakeError (left);
}

TEST_F (ClipWindow, RemovingTheTrackWhileItsClipIsDraggedEndsTheGestureWithoutAStep)
{
    const auto clip = addClip (2.0, 96.0);
    ASSERT_NE (clip, nullptr);
    const auto other = addClip (2.0, 96.0);
    ASSERT_NE (other, nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (focusWindow (window()));

    const auto start = onStrip (clip, 100);
    ASSERT_TRUE (moveTo (start));
    ASSERT_TRUE (button ("mousedown"));
    ASSERT_TRUE (moveTo (start + Point (30, 0)));
    ASSERT_NEAR (clip->getPosition (timeunit::clocks), 230.0 * clocksPerPixel, 1.0e-9);

    // The first track goes, as an agent command or an undo elsewhere might
    // take it; the lane that showed it now shows the other track.
    ASSERT_TRUE (document().removeTrack (document().getTrack (0)));
    document().sendActionMessage ("update all");
    deliverPostedMessages();
    ASSERT_EQ (viewOf (clip), nullptr);

    // Nothing hears these moves now: the release after them is taken only
    // after them.
    ASSERT_TRUE (moveUnheardTo (start + Point (60, 0)));
    ASSERT_TRUE (moveUnheardTo (start + Point (90, 0)));
    ASSERT_TRUE (button ("mouseup"));
    ASSERT_TRUE (deliverPostedMessages());
    ASSERT_TRUE (deliverPostedMessages());

    EXPECT_FALSE (undo().canUndo());
    EXPECT_EQ (document().getNumTracks(), 1);
    EXPECT_DOUBLE_EQ (other->getPosition (timeunit::clocks), 96.0) << "the clip now under the mouse stays";
    ASSERT_NE (stripOf (other), nullptr);
    EXPECT_FALSE (stripOf (other)->hasPendingAction());

    // The window goes on working: a move of the remaining clip is one step.
    ASSERT_NO_FATAL_FAILURE (dragStrip (other, 100, 100));
    EXPECT_DOUBLE_EQ (other->getPosition (timeunit::clocks), 144.0);
    EXPECT_EQ (undo().getUndoDescription(), "Move Clip");
}

namespace
{
    /** The pixels of the title bar's rows 4 to 15 between the two x that
        differ from its row 2 (above any text) in the same column: text
        drawn there. The strip's background and the grid lines behind it are
        the same in every row. */
    int textPixelsIn (const juce::Image& shot, juce::Rectangle<int> strip, int fromX, int toX)
    {
        int count = 0;

        for (int x = strip.getX() + fromX; x < strip.getX() + toX; ++x)
            for (int y = strip.getY() + 4; y < strip.getY() + 16; ++y)
                if (! nearlyEqual (shot.getPixelAt (x, y), shot.getPixelAt (x, strip.getY() + 2), 12))
                    ++count;

        return count;
    }
}

TEST_F (ClipWindow, ATitleBarPaintedWhileItsFileWasQueuedShowsNoAnalysisOnceTheWorkerIsIdle)
{
    auto& worker = *engine().resourceContainer->getAnalysisWorker();
    const auto clip = addClip (2.0, 0.0);
    ASSERT_NE (clip, nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());

    struct Case
    {
        const char* what;
        std::function<bool()> edit;
    };

    const Case cases[] = {
        { "duplicate", [this] { return invoke (commandids::duplicate); } },
        { "paste", [this] { return invoke (juce::StandardApplicationCommandIDs::copy) && invoke (juce::StandardApplicationCommandIDs::paste); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_NO_FATAL_FAILURE (select (clipOf (0)));
        const auto clipsBefore = countClips();

        // The rebuild after the edit queues the clips' file again; the
        // strips it makes are painted while the jobs wait, and the jobs go
        // before the strips' timers have ticked.
        worker.autoAnalysisEnabled = true;
        worker.setJobsHeld (true);
        captureStdout ([&] { ASSERT_TRUE (c.edit()); });
        settle();
        ASSERT_EQ (countClips(), clipsBefore + 1);
        ASSERT_GT (worker.getNumQueued(), 0);
        repaintPendingNow();
        worker.autoAnalysisEnabled = false;
        worker.clearQueue();
        worker.setJobsHeld (false);
        ASSERT_EQ (worker.getNumJobs(), 0);

        std::vector<std::shared_ptr<PlayListItem>> shownClips;

        for (const auto& track : document().tracks)
            for (const auto& shown : track->getPlayList()->getItems())
                shownClips.push_back (shown);

        for (const auto& shown : shownClips)
        {
            auto* strip = stripOf (shown);
            ASSERT_NE (strip, nullptr);
            EXPECT_EQ (strip->getLabelText(), "");
            const auto bounds = strip->getScreenBounds();
            const auto nameEnd = (int) DraggerControl::getTitleTextWidth (strip->getName()) + 5;
            ASSERT_GT (bounds.getWidth(), nameEnd + 40);

            // The painted strip follows within a few of its timer's ticks.
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) windowDeadlineMs;
            juce::Image shot;

            do
            {
                shot = screen();
                ASSERT_TRUE (shot.isValid());
            }
            while (textPixelsIn (shot, bounds, nameEnd + 4, bounds.getWidth() - 14) > 0 && juce::Time::getMillisecondCounter() < deadline);

            EXPECT_GT (textPixelsIn (shot, bounds, 5, nameEnd), 0) << "the name is drawn";
            EXPECT_EQ (textPixelsIn (shot, bounds, nameEnd + 4, bounds.getWidth() - 14), 0) << "no label beside the name";
        }
    }
}
