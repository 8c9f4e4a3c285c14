// The clip header strip on a real engine, without a display. Each clip's
// strip sits in a frame component (the lane's item component) at the clip's
// extent, inside one parent for all lanes; mouse events made here drive the
// gestures. At 120 bpm and zoom 1 a 1-second clip is 48 clocks and 100
// pixels wide, and 50 pixels are one beat of 24 clocks, so the drags below
// end on the beat grid and the release's snapping leaves them alone.

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisType.h"
#include "analysis/AnalysisWorker.h"
#include "app/UserPrompter.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "gui/ListBox.h"
#include "gui/arrangement/DraggerControl.h"
#include "gui/arrangement/RegionSelector.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/Selectable.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ProjectSerializer.h"
#include "support/ArrangementDocument.h"
#include "support/AudioFixtures.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

namespace torvex
{
namespace
{

using namespace test;
using Mode = DraggerControl::DragMode;

// Lanes are stacked at multiples of this height, so a clip on track 2 has its frame at y 238.
constexpr int laneHeight = 119;
// Held together, Ctrl and Alt turn a gesture on the strip into a stretch. The left button is part
// of both sets because the events stand for a mouse that is held down.
const auto ctrlAlt = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier
                                         | juce::ModifierKeys::altModifier);
const auto plain = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

/** A strip in its frame, as a lane holds it. */
struct Lane
{
    // Declared before the strip so that it is destroyed after it: the strip is a child of the
    // frame and is given a pointer to it.
    juce::Component frame;
    std::unique_ptr<PlayListItemDraggerControl> strip;
};

// Plays mouse gestures on strips without a window. addClip puts a clip on a track of its own,
// stripFor lays a strip over it, and press, dragBy and releaseAt call the strip's mouse handlers
// with events built by eventOn. A press has to come first, because the later calls are offsets
// from the point it stored.
struct DraggerControlTest : ::testing::Test, ArrangementDocument
{
    void SetUp() override
    {
        snap = std::make_shared<SnapToGridHandler> (engine->scheduler);
        zoom = std::make_shared<ZoomHandler> (engine->scheduler, snap);
        root.setSize (3000, 4 * laneHeight);
    }

    // Strips leave the region selector's list when they are destroyed, so the lanes are cleared
    // before the fixture drops its hold on the selector. The frames are taken out of the root
    // before that.
    void TearDown() override
    {
        root.removeAllChildren();
        lanes.clear();
        selector.reset();
    }

    juce::String audio (const juce::String& name, double seconds = 1.0)
    {
        // A failure is reported with EXPECT because gtest's ASSERT macros return without a value
        // and cannot be used in a function that returns one. The same holds for the other helpers
        // with a result.
        const auto file = sources / name;
        EXPECT_TRUE (writeTestAudio (file, 1, seconds));
        return file.getFullPathName();
    }

    /** A track with one clip over the files at the position. */
    std::shared_ptr<PlayListItem> addClip (const juce::StringArray& files, double clocks)
    {
        // The new track is taken to be the last one in the container. The first clip a test adds
        // is therefore on track 0, the second on track 1, which the tests that remove tracks by
        // index rely on.
        EXPECT_TRUE (engine->trackContainer->addTrackWithFiles (files, {}, false, clocks));
        const auto track = engine->trackContainer->getTrack (engine->trackContainer->getNumTracks() - 1);
        return track->getPlayList()->getItem (0);
    }

    std::shared_ptr<PlayListItem> addClip (const juce::String& name, double clocks)
    {
        return addClip (juce::StringArray { audio (name) }, clocks);
    }

    /** The strip of a clip, in a frame at the clip's extent on the clip's
        lane row. */
    PlayListItemDraggerControl& stripFor (const std::shared_ptr<PlayListItem>& clip)
    {
        auto lane = std::make_unique<Lane>();
        // The clip only gives a plain pointer to its container, so the track is looked up again by
        // its index to get the play list the strip's constructor takes.
        auto* playList = clip->getContainer();
        const auto track = engine->trackContainer->getTrack (playList->getTrack()->getIndex());
        lane->strip = std::make_unique<PlayListItemDraggerControl> (engine, track->getPlayList(), zoom, selector);

        // A 48-clock clip at 96 clocks gets a frame at x 200, 100 pixels wide. Positions are
        // rounded because component bounds are whole pixels.
        const auto x = (int) std::lround (zoom->clocksToX (clip->getPosition (timeunit::clocks)));
        const auto w = (int) std::lround (zoom->clocksToX (clip->getLength (timeunit::clocks)));
        lane->frame.setBounds (x, track->getIndex() * laneHeight, w, laneHeight);
        root.addAndMakeVisible (lane->frame);
        lane->strip->setBounds (0, 0, w, 19);
        lane->frame.addAndMakeVisible (*lane->strip);

        // The frame component is what a drag moves and resizes on screen, while the clip is what
        // it changes in the document. Both have to be set before a gesture makes sense.
        lane->strip->item = clip;
        lane->strip->setFrameComponent (&lane->frame);
        lane->strip->setPositionable (clip);
        lanes.push_back (std::move (lane));
        // The reference stays valid when more lanes are added: the vector may move its pointers,
        // but the lanes they own stay where they are. It ends when that lane is popped or cleared.
        return *lanes.back()->strip;
    }

    /** A mouse event on the strip, with the mouse at now and the press at
        press, both in strip coordinates at mouse-down. */
    juce::MouseEvent eventOn (PlayListItemDraggerControl& strip, juce::Point<int> now, juce::Point<int> press,
                              juce::ModifierKeys mods)
    {
        // The strip travels with its frame during a drag, so points are kept relative to the root
        // and converted to the strip's current place for each event. After a move by 50 pixels, a
        // press at 50 is at 0 in strip coordinates and a mouse 100 pixels from it is at 100, so
        // the distance is still right. With fixed local points the frame's own movement would be
        // lost from the drag.
        const auto p = strip.getLocalPoint (&root, origin + now).toFloat();
        const auto down = strip.getLocalPoint (&root, origin + press).toFloat();
        const auto time = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &strip, &strip, time, down, time, 1, p != down };
    }

    void press (PlayListItemDraggerControl& strip, int x, juce::ModifierKeys mods = plain)
    {
        // Taken at the press, before a drag can move the frame, and used unchanged until the next
        // press.
        origin = root.getLocalPoint (&strip, juce::Point<int>());
        pressAt = { x, 9 };
        strip.mouseDown (eventOn (strip, pressAt, pressAt, mods));
    }

    void dragBy (PlayListItemDraggerControl& strip, int dx, juce::ModifierKeys mods = plain, int dy = 0)
    {
        // The offset is the total distance from the press, not a step from the last drag. The same
        // goes for releaseAt, so a release has to repeat the last drag's offset to end where the
        // drag did.
        strip.mouseDrag (eventOn (strip, pressAt + juce::Point<int> (dx, dy), pressAt, mods));
    }

    void releaseAt (PlayListItemDraggerControl& strip, int dx, juce::ModifierKeys mods = plain)
    {
        strip.mouseUp (eventOn (strip, pressAt + juce::Point<int> (dx, 0), pressAt, mods));
    }

    /** A whole gesture: press at x, drag steps by each offset, release at the last. */
    void gesture (PlayListItemDraggerControl& strip, int x, std::initializer_list<int> offsets,
                  juce::ModifierKeys mods = plain)
    {
        // With no offsets this is a plain click: the loop does nothing and the release comes at
        // the point of the press.
        press (strip, x, mods);
        auto last = 0;

        for (auto dx : offsets)
        {
            dragBy (strip, dx, mods);
            last = dx;
        }

        releaseAt (strip, last, mods);
    }

    // Counts by undoing until nothing is left and then redoing as many steps, so the document and
    // the history end up as they were. Tests can go on checking clip positions and the last step's
    // name afterwards.
    int numSteps()
    {
        auto& undo = *engine->undoManager;
        auto steps = 0;
        juce::StringArray names;

        while (undo.canUndo())
        {
            names.add (undo.getUndoDescription());
            undo.undo();
            ++steps;
        }

        for (int i = 0; i < steps; ++i)
            undo.redo();

        return steps;
    }

    // The description of the step that the next undo would take back, and empty of use once that
    // step has been undone.
    juce::String lastStep() const { return engine->undoManager->getUndoDescription(); }

    AnalysisCache& analysisCache() { return *engine->trackContainer->analysisProvider->getCache(); }

    // A region may hold several files side by side; the index picks one of them and has to be
    // within their number.
    juce::File fileOf (const std::shared_ptr<PlayListItem>& clip, int index = 0)
    {
        return clip->getRegion()->getAudioResources()[(size_t) index]->getFile();
    }

    std::shared_ptr<SnapToGridHandler> snap;
    std::shared_ptr<ZoomHandler> zoom;
    /** Empty unless a test makes one; the strips bear either. */
    std::shared_ptr<RegionSelector> selector;
    juce::Component root;
    // Declared after the root, so the lanes are destroyed before the component that holds their
    // frames.
    std::vector<std::unique_ptr<Lane>> lanes;
    // The origin is in root coordinates, the press point in strip coordinates as they were at
    // mouse-down; eventOn adds the two.
    juce::Point<int> origin, pressAt;
};

//==============================================================================
struct DraggerZoneCase
{
    int width, x, mode;
};

TEST (DraggerControlZones, NarrowStripsAlwaysMoveAndTheZonesShrinkToAThird)
{
    // The edge zones are 10 pixels but at most a third of the width, in whole numbers: 12 pixels
    // give zones of 4, 6 give 2 and 5 give 1. The left zone is x < zone, the right one x > width -
    // zone, which makes the right one a pixel narrower. At width 5 that leaves no right edge at
    // all, since 4 > 4 is false. Up to 4 pixels the whole strip moves, as otherwise a third would
    // still give the left edge a pixel.
    const DraggerZoneCase cases[] = {
        { 4, 0, Mode::moveWhole },   { 4, 3, Mode::moveWhole },   { 3, 0, Mode::moveWhole },
        { 5, 0, Mode::leftEdge },    { 5, 4, Mode::moveWhole },   { 6, 5, Mode::rightEdge },
        { 12, 3, Mode::leftEdge },   { 12, 4, Mode::moveWhole },  { 12, 8, Mode::moveWhole },
        { 12, 9, Mode::rightEdge },  { 100, 9, Mode::leftEdge },  { 100, 10, Mode::moveWhole },
        { 100, 90, Mode::moveWhole }, { 100, 91, Mode::rightEdge },
    };

    for (const auto& c : cases)
        EXPECT_EQ (DraggerControl::findDragMode (c.x, c.width, 10), c.mode) << "width " << c.width << " x " << c.x;
}

TEST (DraggerControlZones, TrimsKeepTwoPixelsBetweenTheEdges)
{
    // The frame spans 100 to 160. A left trim keeps the right edge at 160, so 20 pixels outwards
    // give 80 wide from x 80, and a trim far past the end stops at x 158. A right trim keeps x and
    // changes only the width.
    const juce::Rectangle<int> frame { 100, 5, 60, 119 };

    EXPECT_EQ (DraggerControl::dragFrameBounds (frame, Mode::moveWhole, -30, 2), frame.withX (70));
    EXPECT_EQ (DraggerControl::dragFrameBounds (frame, Mode::rightEdge, 15, 2), frame.withWidth (75));
    EXPECT_EQ (DraggerControl::dragFrameBounds (frame, Mode::rightEdge, -500, 2), frame.withWidth (2));
    EXPECT_EQ (DraggerControl::dragFrameBounds (frame, Mode::leftEdge, -20, 2), juce::Rectangle<int> (80, 5, 80, 119));
    EXPECT_EQ (DraggerControl::dragFrameBounds (frame, Mode::leftEdge, 500, 2), juce::Rectangle<int> (158, 5, 2, 119));
}

TEST (DraggerControlZones, AMostlyVerticalDragOrAnAltDragLeavesTheLane)
{
    // The signs do not matter, only the distances: 25 pixels vertically are enough and 20 are not,
    // 19 horizontally are still allowed and 20 are not. With Alt held, a purely horizontal drag
    // leaves the lane too.
    EXPECT_TRUE (DraggerControl::startsDragAndDrop (5, 25, false));
    EXPECT_TRUE (DraggerControl::startsDragAndDrop (-19, -25, false));
    EXPECT_FALSE (DraggerControl::startsDragAndDrop (20, 25, false));
    EXPECT_FALSE (DraggerControl::startsDragAndDrop (0, 20, false));
    EXPECT_TRUE (DraggerControl::startsDragAndDrop (40, 0, true));
}

//==============================================================================
struct ClipState
{
    // Position is in clocks on the timeline, the region's start and end in clocks of the audio.
    // The length on the timeline is the region's length divided by the ratio, so 48 clocks at
    // ratio 2 take up 24.
    double position, regionStart, regionEnd, ratio;
};

// Start and end are the new extent of the dragged clip on the timeline; the expected states are
// those of all three selected clips, in the order they were added.
struct ApplyCase
{
    const char* what;
    int pressX;
    juce::ModifierKeys mods;
    double start, end;
    ClipState expected[3];
};

TEST_F (DraggerControlTest, EveryDragAppliesToAllSelectedClipsEachThroughItsOwnSpeed)
{
    // Timeline lengths 48, 24 and 96 clocks over 48 clocks of audio each.
    const std::shared_ptr<PlayListItem> clips[] = { addClip ("a.wav", 0.0), addClip ("b.wav", 96.0),
                                                    addClip ("c.wav", 192.0) };
    const double ratios[] = { 1.0, 2.0, 0.5 };
    // Only the first clip gets a strip. The other two have to follow because they are selected,
    // not because anything on screen represents them.
    auto& strip = stripFor (clips[0]);

    // Moves and trims pass on the change in timeline clocks: a move from 0 to 24 takes 96 to 120
    // and 192 to 216. For a trim each clip turns it into audio by its own ratio, so 12 clocks cut
    // 24 from the second clip and 6 from the third. A stretch passes on the resulting ratio
    // itself: the second clip goes from 2 to 0.5, not to 1 as it would if its own ratio were
    // halved.
    const ApplyCase cases[] = {
        { "move", 50, plain, 24.0, 72.0, { { 24, 0, 48, 1 }, { 120, 0, 48, 2 }, { 216, 0, 48, 0.5 } } },
        // 12 clocks shorter on the timeline each: 36, 12 and 84 clocks.
        { "trim right", 95, plain, 0.0, 36.0, { { 0, 0, 36, 1 }, { 96, 0, 24, 2 }, { 192, 0, 42, 0.5 } } },
        // The start 12 clocks later on the timeline: 12, 24 and 6 clocks into the audio.
        { "trim left", 2, plain, 12.0, 48.0, { { 12, 12, 48, 1 }, { 108, 24, 48, 2 }, { 204, 6, 48, 0.5 } } },
        // 48 clocks of audio over 96: factor 0.5 for every clip.
        { "stretch right", 95, ctrlAlt, 0.0, 96.0, { { 0, 0, 48, 0.5 }, { 96, 0, 48, 0.5 }, { 192, 0, 48, 0.5 } } },
        // Factor 2, each clip keeping its end (48, 120 and 288).
        { "stretch left", 2, ctrlAlt, 24.0, 48.0, { { 24, 0, 48, 2 }, { 96, 0, 48, 2 }, { 264, 0, 48, 2 } } },
    };

    for (const auto& c : cases)
    {
        // Puts the clips back before each case, because the changes of the previous one stay in
        // the document. All are selected in advance, and pressing a selected clip leaves the
        // selection alone.
        for (size_t i = 0; i < 3; ++i)
        {
            clips[i]->setPosition (timeunit::clocks, 96.0 * (double) i);
            clips[i]->setRegionRange (timeunit::clocks, 0.0, 48.0);
            clips[i]->setSpeedRatio (ratios[i]);
            clips[i]->setSelected (true);
        }

        // The press picks the kind of drag from its x and the modifiers and fixes the states that
        // changes are measured from. The extent is then given in clocks directly, which keeps
        // pixel rounding out of the expected numbers.
        press (strip, c.pressX, c.mods);
        ASSERT_TRUE (strip.applyDragToItems (timeunit::clocks, c.start, c.end)) << c.what;
        EXPECT_TRUE (strip.hasPendingAction());

        for (size_t i = 0; i < 3; ++i)
        {
            const auto [rs, re] = clips[i]->getRegionRange (timeunit::clocks);
            EXPECT_NEAR (clips[i]->getPosition (timeunit::clocks), c.expected[i].position, 1e-9) << c.what << " " << i;
            EXPECT_NEAR (rs, c.expected[i].regionStart, 1e-9) << c.what << " " << i;
            EXPECT_NEAR (re, c.expected[i].regionEnd, 1e-9) << c.what << " " << i;
            EXPECT_NEAR (clips[i]->getSpeedRatio(), c.expected[i].ratio, 1e-12) << c.what << " " << i;
        }

        // The same extent again changes nothing more.
        EXPECT_EQ (strip.applyDragToItems (timeunit::clocks, c.start, c.end), c.mods == ctrlAlt) << c.what;
        // Closes the pending action, so that the press of the next case starts from the freshly
        // reset clips.
        releaseAt (strip, 0, c.mods);
        EXPECT_FALSE (strip.hasPendingAction());
    }
}

TEST_F (DraggerControlTest, StretchingATempoLockedClipChangesItsClipTempo)
{
    const auto clip = addClip ("locked.wav", 0.0);
    clip->setTempoLocked (true);
    clip->setClipTempo (120.0);
    auto& strip = stripFor (clip);

    // A press at 95 of 100 pixels is in the right edge zone, and Ctrl with Alt makes it a stretch
    // instead of a trim.
    press (strip, 95, ctrlAlt);
    ASSERT_TRUE (strip.isStretching());
    ASSERT_TRUE (strip.applyDragToItems (timeunit::clocks, 0.0, 96.0));

    // A locked clip's ratio follows from the project tempo over the clip tempo. Spreading 48
    // clocks over 96 needs ratio 0.5, which at 120 bpm means a clip tempo of 240. The stored ratio
    // belongs to the unlocked state and must not change.
    EXPECT_DOUBLE_EQ (clip->getClipTempo(), 240.0);
    EXPECT_DOUBLE_EQ (clip->getStoredSpeedRatio(), 1.0);
    EXPECT_DOUBLE_EQ (clip->getSpeedRatio(), 0.5);

    // A stretch to nothing changes nothing.
    EXPECT_FALSE (strip.applyDragToItems (timeunit::clocks, 10.0, 10.0));
    EXPECT_DOUBLE_EQ (clip->getClipTempo(), 240.0);
}

TEST_F (DraggerControlTest, ATrimLeavesAtLeastTwoPixelsOfClip)
{
    const auto clip = addClip ("short.wav", 96.0);
    auto& strip = stripFor (clip);
    auto& frame = *strip.getFrameComponent();

    // At 98 of 100 pixels the press takes the right edge. Dragging 500 to the left would give a
    // negative width, so the frame stops at two pixels and the clip at their length, 0.96 clocks.
    press (strip, 98);
    dragBy (strip, -500);
    EXPECT_EQ (frame.getBounds(), juce::Rectangle<int> (200, 0, 2, laneHeight));
    EXPECT_NEAR (clip->getLength (timeunit::clocks), zoom->xToClocks (2), 1e-9);
    releaseAt (strip, -500);

    // The end lies within snapping distance of the beat at the start; snapped
    // there, the clip would vanish, so the release keeps the two pixels.
    EXPECT_NEAR (clip->getLength (timeunit::clocks), zoom->xToClocks (2), 1e-9);
    EXPECT_EQ (lastStep(), "Trim Clip");
    // The undo has to bring back the length from before the press, not one of the lengths passed
    // through during the drag.
    engine->undoManager->undo();
    EXPECT_NEAR (clip->getLength (timeunit::clocks), 48.0, 1e-9);
}

//==============================================================================
struct GestureCase
{
    // The drag distance is the total from the press; the name is the undo description expected for
    // the gesture, and the last member the clip's state after the release.
    const char* what;
    int pressX;
    juce::ModifierKeys mods;
    int dx;
    const char* name;
    ClipState after;
};

TEST_F (DraggerControlTest, AGestureIsOneUndoStepNamedByItsKind)
{
    const auto clip = addClip ("one.wav", 0.0);
    auto& strip = stripFor (clip);
    // The full state of the clip, compared after each undo, so that a leftover in something the
    // single checks do not look at would also show.
    const auto before = clip->captureState();

    // Fifty pixels are 24 clocks: the move ends at 24, the trim leaves 24 of 48, and the stretch
    // spreads 48 clocks of audio over 72, for a ratio of 48 / 72.
    const GestureCase cases[] = {
        { "move", 50, plain, 50, "Move Clip", { 24, 0, 48, 1 } },
        { "trim", 95, plain, -50, "Trim Clip", { 0, 0, 24, 1 } },
        { "stretch", 95, ctrlAlt, 50, "Stretch Clip", { 0, 0, 48, 48.0 / 72.0 } },
        // Ctrl and Alt over the middle move the clip, as a stretch gesture.
        { "stretch move", 50, ctrlAlt, 50, "Stretch Clip", { 24, 0, 48, 1 } },
    };

    for (const auto& c : cases)
    {
        // No lane lays the frame out here, so it is put back by hand to the clip's 100 pixels.
        // Without that, the press positions of the next case would fall into other zones.
        strip.getFrameComponent()->setBounds (0, 0, 100, laneHeight);
        ChangeCounter changes;
        strip.addChangeListener (&changes);

        // Two drag events per gesture, half way and all the way, show that the steps are neither
        // added up nor recorded one by one: 25 and then 50 pixels move the clip by 50 in a single
        // undo step.
        gesture (strip, c.pressX, { c.dx / 2, c.dx }, c.mods);
        // Delivered before the listener is removed, because change messages arrive asynchronously
        // and would otherwise be missed.
        deliverMessages();
        strip.removeChangeListener (&changes);

        EXPECT_EQ (numSteps(), 1) << c.what;
        EXPECT_EQ (lastStep(), c.name) << c.what;
        EXPECT_FALSE (strip.hasPendingAction()) << c.what;
        EXPECT_FALSE (strip.isStretching()) << c.what;
        EXPECT_EQ (changes.count, 1) << c.what;

        const auto [rs, re] = clip->getRegionRange (timeunit::clocks);
        EXPECT_NEAR (clip->getPosition (timeunit::clocks), c.after.position, 1e-9) << c.what;
        EXPECT_NEAR (rs, c.after.regionStart, 1e-9) << c.what;
        EXPECT_NEAR (re, c.after.regionEnd, 1e-9) << c.what;
        EXPECT_NEAR (clip->getSpeedRatio(), c.after.ratio, 1e-12) << c.what;

        engine->undoManager->undo();
        EXPECT_EQ (clip->captureState(), before) << c.what;
        // Also drops the step that the undo above left for redoing, so each case begins with an
        // empty history.
        engine->undoManager->clearUndoHistory();
    }
}

TEST_F (DraggerControlTest, AClickOrADragBackToItsStartLeavesNoStepAndNothingPending)
{
    const auto clip = addClip ("back.wav", 48.0);
    auto& strip = stripFor (clip);
    const auto before = clip->captureState();
    auto& frame = *strip.getFrameComponent();
    const auto frameBefore = frame.getBounds();

    // A click without a drag selects the clip but must not count as an edit.
    gesture (strip, 50, {});
    EXPECT_TRUE (clip->isSelected());

    // Three pixels are not a whole number of clocks: only restoring the
    // states, not re-deriving them from pixels, gets the clip back exactly.
    const std::pair<int, juce::ModifierKeys> returns[] = { { 50, plain }, { 95, plain }, { 2, plain }, { 95, ctrlAlt },
                                                           { 2, ctrlAlt } };

    for (const auto& [x, mods] : returns)
    {
        press (strip, x, mods);
        // 33 pixels are 15.84 clocks, far enough to change the clip for the move, the trims and
        // the stretches alike.
        dragBy (strip, 33, mods);
        EXPECT_NE (clip->captureState(), before) << x;
        // Returning to offset 0 has to restore both the frame and the clip while the button is
        // still down; the release then finds nothing to record.
        dragBy (strip, 0, mods);
        EXPECT_EQ (frame.getBounds(), frameBefore) << x;
        EXPECT_EQ (clip->captureState(), before) << x;
        releaseAt (strip, 0, mods);

        EXPECT_FALSE (strip.hasPendingAction()) << x;
        EXPECT_EQ (clip->captureState(), before) << x;
    }

    // Checked once after all the gestures, since a step left by one of them would still be in the
    // history.
    EXPECT_FALSE (engine->undoManager->canUndo());

    // A vertical drag without a drag-and-drop container touches nothing.
    press (strip, 50);
    // 3 pixels across and 40 down count as leaving the lane, so the drag is not treated as a move
    // of the clip in time.
    dragBy (strip, 3, plain, 40);
    releaseAt (strip, 3);
    EXPECT_FALSE (engine->undoManager->canUndo());
}

TEST_F (DraggerControlTest, ATrackRemovedDuringAGestureEndsItWithoutAStep)
{
    const auto clip = addClip ("gone.wav", 0.0);
    auto& strip = stripFor (clip);

    press (strip, 50);
    dragBy (strip, 50);
    ASSERT_TRUE (strip.hasPendingAction());

    // The local pointer keeps the clip object alive, but its track has left the document. The drag
    // and release that follow must cope with this and may not record a step for a clip that is no
    // longer there.
    engine->trackContainer->removeTrack (engine->trackContainer->getTrack (0));
    dragBy (strip, 100);
    releaseAt (strip, 100);

    EXPECT_FALSE (strip.hasPendingAction());
    EXPECT_FALSE (engine->undoManager->canUndo());

    // The strip of a clip that has gone does nothing at all.
    gesture (strip, 50, { 30 });
    EXPECT_FALSE (strip.hasPendingAction());
    EXPECT_FALSE (engine->undoManager->canUndo());
}

TEST_F (DraggerControlTest, ClipsThatRemainAfterAnotherTrackWentKeepTheirStep)
{
    const auto first = addClip ("first.wav", 0.0);
    const auto second = addClip ("second.wav", 96.0);
    // Both are selected beforehand, so the press on the first clip takes the second one along as
    // well.
    first->setSelected (true);
    second->setSelected (true);
    auto& strip = stripFor (first);

    press (strip, 50);
    dragBy (strip, 50);
    // The track that goes is the one whose strip is being dragged. Its release still has to finish
    // the gesture for the second clip, which has already moved by 24 clocks.
    engine->trackContainer->removeTrack (engine->trackContainer->getTrack (0));
    releaseAt (strip, 50);

    EXPECT_EQ (numSteps(), 1);
    EXPECT_EQ (lastStep(), "Move Clip");
    // Still at 96 + 24 = 120, because numSteps redoes what it undid while counting.
    EXPECT_DOUBLE_EQ (second->getPosition (timeunit::clocks), 120.0);
    engine->undoManager->undo();
    EXPECT_DOUBLE_EQ (second->getPosition (timeunit::clocks), 96.0);
}

TEST_F (DraggerControlTest, DeleteDeletesTheWholeSelectionOfTheDocument)
{
    const auto first = addClip ("first.wav", 0.0);
    const auto second = addClip ("second.wav", 0.0);
    addClip ("third.wav", 0.0);
    auto& strip = stripFor (first);
    first->setSelected (true);
    second->setSelected (true);

    // Returning false for other keys lets JUCE pass them on to the next component; only a key that
    // was used may return true.
    EXPECT_FALSE (strip.keyPressed (juce::KeyPress ('a'), &strip));
    EXPECT_TRUE (strip.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey), &strip));

    auto remaining = 0;

    // Counts over all tracks, because the second selected clip is on another lane and has no strip
    // of its own. Only the third, unselected clip may remain.
    for (const auto& track : engine->trackContainer->tracks)
        remaining += (int) track->getPlayList()->getNumItems();

    EXPECT_EQ (remaining, 1);
    EXPECT_EQ (lastStep(), "Delete Selected Objects(s)");
}

TEST_F (DraggerControlTest, APlainClickSelectsAloneAndCtrlToggles)
{
    const auto first = addClip ("first.wav", 0.0);
    const auto second = addClip ("second.wav", 0.0);
    auto& strip = stripFor (first);
    second->setSelected (true);

    // A press on a clip that is not selected drops the rest of the selection.
    gesture (strip, 50, {});
    EXPECT_TRUE (first->isSelected());
    EXPECT_FALSE (second->isSelected());

    second->setSelected (true);
    gesture (strip, 50, {}); // a selected clip keeps the selection for dragging
    EXPECT_TRUE (second->isSelected());

    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    // Ctrl takes the first clip out of the selection at the press, and the 40-pixel drag that
    // follows must then leave the second one where it is.
    gesture (strip, 50, { 40 }, ctrl);
    EXPECT_FALSE (first->isSelected());
    EXPECT_TRUE (second->isSelected());
    // Deselected, the clip is nothing to measure the others by: no change.
    EXPECT_DOUBLE_EQ (second->getPosition (timeunit::clocks), 0.0);
    EXPECT_FALSE (engine->undoManager->canUndo());
}

TEST_F (DraggerControlTest, ShiftSelectsTheBlockOfClipsAcrossLanesSpannedByTheSelection)
{
    // Made before the strips, because stripFor passes the selector to their constructors and they
    // enter themselves in its list.
    selector = std::make_shared<RegionSelector> (std::make_shared<ListBox>(), zoom, engine);
    const auto top = addClip ("top.wav", 96.0);
    const auto middle = addClip ("middle.wav", 96.0);
    const auto bottom = addClip ("bottom.wav", 96.0);
    auto& topStrip = stripFor (top);
    // The returned strip is not needed; making it is what puts the middle clip where the block
    // selection can find it.
    stripFor (middle);
    auto& bottomStrip = stripFor (bottom);
    // On the middle lane but at 480 clocks, x 1000, well outside the 200 to 300 pixels spanned by
    // the clicked clips. It tells a selection by time and lane from one that takes whole lanes.
    const auto far = middle->getContainer()->addRegionAt (middle->getRegion(), timeunit::clocks, 480.0);
    ASSERT_NE (far, nullptr);
    stripFor (far);
    ASSERT_EQ (selector->clipStrips.size(), 4u);

    gesture (topStrip, 50, {});
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    // Only the top and bottom clips are ever clicked, so the middle one can be selected only
    // through the block between them.
    gesture (bottomStrip, 50, {}, shift);

    EXPECT_TRUE (top->isSelected());
    EXPECT_TRUE (middle->isSelected());
    EXPECT_TRUE (bottom->isSelected());
    EXPECT_FALSE (far->isSelected());

    // The time-range selection rests while the mouse is over a strip.
    topStrip.mouseEnter (eventOn (topStrip, {}, {}, plain));
    EXPECT_FALSE (selector->isEnabled());
    topStrip.mouseExit (eventOn (topStrip, {}, {}, plain));
    EXPECT_TRUE (selector->isEnabled());

    // Destroys the strip made last, the one of the far clip, which has to take itself off the
    // selector's list so that no dangling entry stays behind.
    lanes.pop_back();
    EXPECT_EQ (selector->clipStrips.size(), 3u);
}

//==============================================================================
TEST (DraggerControlLabels, TheTextsOfTheLabel)
{
    using Strip = PlayListItemDraggerControl;
    // Given as UTF-8 bytes through CharPointer_UTF8, because a juce::String made from a plain char
    // literal expects ASCII.
    const auto times = juce::String (juce::CharPointer_UTF8 ("\xc3\x97"));

    // An unlocked clip shows its ratio, and nothing at 1. A locked one shows its clip tempo
    // whatever the ratio, with a question mark while the tempo is 0 and so not known.
    EXPECT_EQ (Strip::formatStretchText (false, 0.0, 1.5), times + "1.50");
    EXPECT_EQ (Strip::formatStretchText (false, 0.0, 1.0), "");
    EXPECT_EQ (Strip::formatStretchText (true, 98.5, 1.0), "@98.5");
    EXPECT_EQ (Strip::formatStretchText (true, 0.0, 1.5), "@?");
    EXPECT_EQ (Strip::formatTempoText ({}), "");
    EXPECT_EQ (Strip::formatTempoText ({ 120.0 }), "120.0 BPM");
    EXPECT_EQ (Strip::formatTempoText ({ 98.5, 120.0 }), "(98.5, 120.0) BPM");

    // The mark goes right for steps 0 to 3 and back for 4 and 5, so the cycle is six steps long
    // and the seventh entry equals the first.
    const char* const frames[] = { "[=   ]", "[ =  ]", "[  = ]", "[   =]", "[  = ]", "[ =  ]", "[=   ]" };

    for (int step = 0; step < 7; ++step)
        EXPECT_EQ (Strip::getSpinnerFrame (step), frames[step]) << step;

    // Step 3 puts the mark at the far right; with no jobs there is no text, whatever the step.
    EXPECT_EQ (Strip::formatAnalysisText (3, 2), "[   =] Analysing (2)");
    EXPECT_EQ (Strip::formatAnalysisText (3, 0), "");
}

TEST (DraggerControlLabels, TheLabelGoesWhenItDoesNotFitAndTheTickGoesFirst)
{
    const juce::String name ("a region"), label ("@98.5");
    // The room needed is the name, a gap of 9 pixels and the label.
    const auto text = DraggerControl::getTitleTextWidth (name) + 9.0f + DraggerControl::getTitleTextWidth (label);
    // Guards against a font that measures next to nothing, with which the width checks below would
    // prove little.
    ASSERT_GT (text, 20.0f);

    // Rounded up, since a strip's width is a whole number and one pixel less must already be too
    // narrow. The tick needs 17 pixels more than this, so it disappears before the label does.
    const auto justFits = (int) std::ceil (text);
    EXPECT_EQ (DraggerControl::fitLabel (name, label, justFits), label);
    EXPECT_EQ (DraggerControl::fitLabel (name, label, justFits - 1), "");
    EXPECT_FALSE (DraggerControl::tickFits (name, label, justFits + 16));
    EXPECT_TRUE (DraggerControl::tickFits (name, label, justFits + 17));
}

TEST_F (DraggerControlTest, TheLabelShowsTheStretchTheAnalysisAndTheDetectedTempo)
{
    const auto clip = addClip ("tempo.wav", 0.0);
    auto& strip = stripFor (clip);
    // Wide enough that no label is dropped for lack of room until the end of the test, where the
    // width is what is being tested.
    strip.setSize (1000, 19);
    EXPECT_EQ (strip.getName(), "tempo");
    EXPECT_EQ (strip.getLabelText(), "");

    clip->setSpeedRatio (1.5);
    EXPECT_EQ (strip.getLabelText(), juce::String (juce::CharPointer_UTF8 ("\xc3\x97")) + "1.50");
    clip->setSpeedRatio (1.0);
    clip->setTempoLocked (true);
    EXPECT_EQ (strip.getLabelText(), "@?");
    clip->setClipTempo (98.5);
    EXPECT_EQ (strip.getLabelText(), "@98.5");
    // Unlocked at ratio 1 the stretch text is empty, which frees the label for the tempo and the
    // analysis text.
    clip->setTempoLocked (false);
    clip->setSpeedRatio (1.0);

    // Beats every half second: on the grid at 120 bpm.
    std::vector<float> beats;

    for (int i = 0; i < 8; ++i)
        beats.push_back (0.5f * (float) i);

    // The strip reads tempo and beats from the cache by the clip's file, so storing a result here
    // stands in for a finished analysis.
    analysisCache().store (fileOf (clip), AnalysisType::beat_degara, beats, 120.0f);
    EXPECT_EQ (strip.getTempoText(), "120.0 BPM");
    EXPECT_TRUE (strip.getBeatsFit());
    EXPECT_EQ (strip.getLabelText(), ""); // only a selected clip shows its tempo
    clip->setSelected (true);
    EXPECT_EQ (strip.getLabelText(), "120.0 BPM");

    // Off the grid: a quarter beat late.
    clip->setPosition (timeunit::clocks, 6.0);
    EXPECT_FALSE (strip.getBeatsFit());

    // Analysis in progress comes first, its spinner moving with the timer.
    auto& worker = *engine->resourceContainer->getAnalysisWorker();
    // Holding the jobs keeps the one queued next from starting, so the count stays at 1 while the
    // label is read.
    worker.setJobsHeld (true);
    ASSERT_EQ (worker.enqueue (fileOf (clip), { AnalysisType::sbic }), 1);
    EXPECT_EQ (strip.getNumAnalysisJobs(), 1);
    EXPECT_EQ (strip.getLabelText(), "[=   ] Analysing (1)");
    // Called directly in place of a running timer, so the spinner moves by exactly one step.
    strip.timerCallback();
    EXPECT_EQ (strip.getLabelText(), "[ =  ] Analysing (1)");
    // The queue is emptied before the hold is lifted; in the other order the worker could pick up
    // the job.
    worker.clearQueue();
    worker.setJobsHeld (false);
    strip.timerCallback();
    EXPECT_EQ (strip.getLabelText(), "120.0 BPM");

    // A strip too narrow for name and label shows the name only.
    strip.setSize ((int) DraggerControl::getTitleTextWidth ("tempo") + 20, 19);
    EXPECT_EQ (strip.getLabelText(), "");

    // Drawing into an image needs no display. Nothing is compared: the check is that painting runs
    // through, here with a label that has been dropped.
    juce::Image image (juce::Image::ARGB, 1000, 19, true);
    juce::Graphics g (image);
    strip.paint (g);
}

TEST_F (DraggerControlTest, SeveralFilesListTheirTempos)
{
    // Both files go into one region of a single clip, unlike two calls of addClip, which would
    // make two tracks.
    const auto clip = addClip (juce::StringArray { audio ("left.wav"), audio ("right.wav") }, 0.0);
    ASSERT_EQ (clip->getRegion()->getAudioResources().size(), 2u);
    auto& strip = stripFor (clip);

    // The beat times match the tempos: 0.61 seconds apart is close to 60 / 98.5, and half a second
    // apart is 120 bpm.
    analysisCache().store (fileOf (clip, 0), AnalysisType::beat_degara, { 0.0f, 0.61f }, 98.5f);
    analysisCache().store (fileOf (clip, 1), AnalysisType::beat_degara, { 0.0f, 0.5f, 1.0f }, 120.0f);

    // The tempos appear in the order of the region's files, in brackets because there is more than
    // one.
    EXPECT_EQ (strip.getTempoText(), "(98.5, 120.0) BPM");
    // 98.5 is more than a tenth away from the project's 120: not every file fits.
    EXPECT_FALSE (strip.getBeatsFit());
}

} // namespace
} // namespace torvex
