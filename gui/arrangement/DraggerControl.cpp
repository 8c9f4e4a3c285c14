/*
 * Turns mouse gestures on a clip's header strip into moves, trims and stretches of the selected
 * clips, and paints the strip with its name, label and tick. A press fixes the mode and the
 * starting bounds; each drag step places the frame from those bounds, converts its edges to clocks
 * and passes them to applyDragToItems, which changes the selected objects by the difference from
 * the dragged one. The first such step opens a pending action that remembers the clips' earlier
 * states, and the release snaps, applies once more and turns that record into one undo step. The
 * base class runs the gesture and asks for selection, name and colour through methods that the
 * play list item's strip overrides, which also adds export, analysis progress and a cached tempo
 * check.
 */
#include "gui/arrangement/DraggerControl.h"

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisType.h"
#include "analysis/AnalysisWorker.h"
#include "app/AudioExportThread.h"
#include "app/ClipExportJob.h"
#include "engine/ClipOverlayTarget.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/PlayListItemComponent.h"
#include "gui/arrangement/RegionSelector.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/PositionableBase.h"
#include "model/Selectable.h"
#include "model/TimeUnit.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"

#include <algorithm>
#include <cmath>

namespace torvex
{

namespace
{
    // Geometry, timing and colours of the header strip.
    constexpr int alwaysMoveWidth = 4;            // strips this narrow or narrower have no edge zones
    constexpr int dragAndDropDistance = 20;       // vertical pixels past which a mostly vertical drag leaves the lane
    constexpr int spinnerIntervalMs = 200;
    constexpr float titleFontHeight = 12.0f;
    constexpr int titleX = 5;
    constexpr int titleY = 4;
    constexpr int labelGap = 4;                   // between name and label
    constexpr int tickRightMargin = 5;
    constexpr float tickWidth = 8.0f;
    constexpr int tickGap = 4;                    // between the text and the tick
    constexpr float tickThickness = 1.5f;
    // The y values count from the top of the strip, while tickElbowX counts from the tick's own
    // left edge.
    constexpr float tickStartY = 9.9f, tickElbowX = 2.8f, tickElbowY = 13.5f, tickEndY = 6.7f;
    constexpr float selectedAlpha = 0.8f;
    constexpr float unselectedAlpha = 0.3f;
    constexpr float labelAlpha = 0.75f;
    constexpr int menuItemHeight = 20;

    const juce::Colour stripColour { 0xFFFFFFFF };
    const juce::Colour tickColour { 0xFF32CD32 };

    const char* const updateArrangement = "update arrangement";
    const char* const updateSelection = "update selection";

    juce::Font titleFont() { return juce::Font (titleFontHeight); }

    /** Whether a clip still sits on a lane of the document: an undo, a
        delete elsewhere or an agent command may take it (or its track)
        away in the middle of a gesture. */
    bool isInDocument (const PlayListItem& clip, const AudioTrackContainer* document)
    {
        if (document == nullptr || clip.getIndex() < 0)
            return false;

        // The whole chain must hold: the clip has a lane, the lane a track, and the track still
        // belongs to this very document at a valid index. A clip whose track was taken out fails
        // here even though its own index is still valid.
        const auto* lane = clip.getContainer();
        const auto* track = lane != nullptr ? lane->getTrack() : nullptr;
        return track != nullptr && track->getContainer() == document && track->getIndex() >= 0;
    }

    /** The clip's extent on the timeline, never shorter than 0. */
    double timelineLength (const PositionableBase& object)
    {
        // The region's length is divided by the speed ratio: 960 clocks of region at ratio 2 take
        // 480 on the timeline. A ratio of zero or below gives 0 instead of a division.
        const auto [start, end] = object.getRegionRange (timeunit::clocks);
        const auto ratio = object.getSpeedRatio();
        return ratio > 0.0 ? std::max ((end - start) / ratio, 0.0) : 0.0;
    }
}

//==============================================================================
DraggerControl::DraggerControl (std::shared_ptr<TorvexEngine> e, std::shared_ptr<ZoomHandler> z,
                                std::shared_ptr<RegionSelector> selector)
    : engine (std::move (e)), zoom (std::move (z)), regionSelector (std::move (selector))
{
    // The strip is its own key listener, since the keyPressed it implements is the two-argument
    // one of juce::KeyListener, which is called only after registration. The destructor removes it
    // again.
    addKeyListener (this);
    setWantsKeyboardFocus (true);
}

DraggerControl::~DraggerControl()
{
    removeKeyListener (this);
    // A gesture still running is dropped without being performed, so it makes no undo step.
    pendingAction.reset();
}

void DraggerControl::setFrameComponent (juce::Component* frame)
{
    frameComponent = frame;
}

void DraggerControl::setPositionable (std::shared_ptr<PositionableBase> object)
{
    positionable = std::move (object);
}

juce::String DraggerControl::getLabelText() const
{
    return {};
}

//==============================================================================
int DraggerControl::findDragMode (int x, int width, int zoneWidth)
{
    if (width <= alwaysMoveWidth)
        return moveWhole;

    // On a narrow strip each edge zone shrinks to a third, so that a middle part for moving
    // remains. With width 30 and zones of 10 or more, x 0 to 9 is the left edge, 21 to 29 the
    // right edge, and 10 to 20 moves.
    const auto zone = std::min (zoneWidth, width / 3);

    if (x < zone)
        return leftEdge;

    if (width - x < zone)
        return rightEdge;

    return moveWhole;
}

// Works from the bounds at the press and the total dx, not from the last step, so repeated steps
// add up no rounding and a drag back returns to the start. An unknown mode leaves the bounds as
// they were.
juce::Rectangle<int> DraggerControl::dragFrameBounds (juce::Rectangle<int> atMouseDown, int mode, int dx, int minWidth)
{
    const auto x = atMouseDown.getX();
    const auto w = atMouseDown.getWidth();

    switch (mode)
    {
        case moveWhole:
            return atMouseDown.withX (x + dx);

        case rightEdge:
            // The right edge stops minWidth to the right of the fixed left one: with x 100, width
            // 50, minWidth 10 and dx -60, the end is max (90, 110) = 110 and the width 10.
            return atMouseDown.withWidth (std::max (x + w + dx, x + minWidth) - x);

        case leftEdge:
        {
            // The left edge moves while the right one stays: with x 100, width 50, minWidth 10 and
            // dx 60, the new x is min (160, 140) = 140 and the width 10, still ending at 150.
            const auto newX = std::min (x + dx, x + w - minWidth);
            return { newX, atMouseDown.getY(), std::max (0, x + w - newX), atMouseDown.getHeight() };
        }

        default:
            return atMouseDown;
    }
}

bool DraggerControl::startsDragAndDrop (int dx, int dy, bool altDown)
{
    // Alt is enough by itself, without movement. Otherwise the drag must be steep: dx 5 with dy 25
    // leaves the lane, dx 20 with dy 25 does not, and neither does a dy of exactly 20.
    return altDown || (std::abs (dy) > dragAndDropDistance && std::abs (dx) < dragAndDropDistance);
}

float DraggerControl::getTitleTextWidth (const juce::String& text)
{
    if (text.isEmpty())
        return 0.0f;

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (titleFont(), text, 0.0f, 0.0f);
    // The -1 takes all glyphs and the flag counts white space, so a name that ends in spaces keeps
    // the label after it at the right distance.
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

juce::String DraggerControl::fitLabel (const juce::String& name, const juce::String& label, int width)
{
    if (label.isEmpty())
        return {};

    // The label is shown whole or not at all. A name of 40 pixels and a label of 30 need 40 + 9 +
    // 30 = 79, so a strip 79 wide shows the label and one of 78 drops it.
    const auto needed = getTitleTextWidth (name) + (float) (titleX + labelGap) + getTitleTextWidth (label);
    return needed > (float) width ? juce::String() : label;
}

bool DraggerControl::tickFits (const juce::String& name, const juce::String& label, int width)
{
    // Works back from the right end: a strip 96 wide has the tick from 83 to 91. A name of 40 and
    // a label of 30 end at 79, and with the gap of 4 that just fits. The label passed in must be
    // the fitted one, since a dropped label takes no room.
    const auto right = (float) (width - tickRightMargin);
    const auto left = right - tickWidth;
    auto textEnd = getTitleTextWidth (name) + (float) titleX;

    if (label.isNotEmpty())
        textEnd += getTitleTextWidth (label) + (float) labelGap;

    return textEnd + (float) tickGap <= left;
}

//==============================================================================
bool DraggerControl::positionableIsInDocument() const
{
    if (positionable == nullptr)
        return false;

    if (auto* clip = dynamic_cast<PlayListItem*> (positionable.get()))
        return isInDocument (*clip, engine != nullptr ? engine->trackContainer.get() : nullptr);

    // Only clips have a lane to check; another kind of positionable counts as present.
    return true;
}

bool DraggerControl::isOverlayTarget() const
{
    auto* clip = dynamic_cast<PlayListItem*> (positionable.get());

    if (clip == nullptr || engine == nullptr || engine->trackContainer == nullptr)
        return false;

    const auto& target = engine->trackContainer->clipOverlayTarget;

    // Negative indices mean that no target is set. Without this test an unset target could match a
    // clip whose own index is negative.
    if (target == nullptr || target->trackIndex < 0 || target->clipIndex < 0)
        return false;

    const auto* lane = clip->getContainer();
    const auto* track = lane != nullptr ? lane->getTrack() : nullptr;

    // The target is matched by track and clip index, not by pointer, so the answer follows
    // whichever clip is at that place now.
    return track != nullptr && track->getIndex() == target->trackIndex && clip->getIndex() == target->clipIndex;
}

bool DraggerControl::wouldStretch (const juce::ModifierKeys& mods) const
{
    return (mods.isCtrlDown() && mods.isAltDown()) || isOverlayTarget();
}

juce::Range<double> DraggerControl::getFrameClocks() const
{
    if (frameComponent == nullptr || zoom == nullptr)
        return {};

    const auto x = frameComponent->getX();
    // Keeps the end from falling before the start, so the two conversions below give a range that
    // does not run backwards.
    const auto right = std::max (x + frameComponent->getWidth(), x);
    return { zoom->xToClocks (x), zoom->xToClocks (right) };
}

void DraggerControl::highlightFrameExtent()
{
    if (zoom == nullptr || zoom->getSnapHandler() == nullptr || frameComponent == nullptr)
        return;

    const auto clocks = getFrameClocks();
    zoom->getSnapHandler()->setHighlightedRange (true, clocks.getStart(), clocks.getEnd());
}

// Read by finalisePendingAction for the undo step's name, so dragMode and stretching must still be
// those of the gesture being closed. That is why mouseDown finalises before it sets them and
// mouseUp before it clears stretching.
juce::String DraggerControl::getGestureName() const
{
    if (stretching)
        return "Stretch Clip";

    return dragMode == moveWhole ? "Move Clip" : "Trim Clip";
}

//==============================================================================
void DraggerControl::mouseMove (const juce::MouseEvent& event)
{
    const auto width = getWidth();
    // Uses the same zones as mouseDown, so the cursor announces the mode that a press at this
    // place would start.
    const auto mode = findDragMode (event.x, width, edgeZone);
    const auto stretch = wouldStretch (event.mods);

    if (mode == leftEdge)
        setMouseCursor (stretch ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::LeftEdgeResizeCursor);
    else if (mode == rightEdge)
        setMouseCursor (stretch ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::RightEdgeResizeCursor);
    else
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void DraggerControl::mouseEnter (const juce::MouseEvent&)
{
    // The selector stays off while the mouse is over the strip, where a press works on the clip;
    // mouseExit enables it again.
    if (regionSelector != nullptr)
        regionSelector->setEnabled (false);
}

void DraggerControl::mouseExit (const juce::MouseEvent&)
{
    if (regionSelector != nullptr)
        regionSelector->setEnabled (true);
}

void DraggerControl::mouseDown (const juce::MouseEvent& event)
{
    // A gesture whose release never arrived (the strip was hidden while the
    // button was down) must not leak into this one.
    finalisePendingAction();
    handedToDragAndDrop = false;
    stretching = false;

    if (! positionableIsInDocument())
    {
        // This mode makes the following mouseDrag calls return at once and keeps mouseUp from
        // applying anything, until a later press finds the object in the document.
        dragMode = noGesture;
        return;
    }

    dragMode = findDragMode (event.x, getWidth(), edgeZone);
    // Ctrl+Alt asks for a stretch wherever the press lands, but the overlay's target does so only
    // at its edges: its middle must still move the clip and reach drag and drop.
    stretching = (event.mods.isCtrlDown() && event.mods.isAltDown())
                 || (isOverlayTarget() && (dragMode == leftEdge || dragMode == rightEdge));

    if (frameComponent != nullptr)
        frameBoundsAtMouseDown = frameComponent->getBounds();

    // A stretch press must leave the clip selected. Going through selectAsClicked, Ctrl would
    // toggle a selected clip off, and mouseDrag ignores an unselected one. The other clips stay
    // selected when this one already was, so a group can be stretched together. Shift still
    // extends the selection.
    if (stretching && ! event.mods.isShiftDown())
        setSelected (true, ! isSelected());
    else
        selectAsClicked (event.mods);

    highlightFrameExtent();

    mouseDownPosition = event.position;
    scrollOffset = {};
    repaint();
}

void DraggerControl::selectAsClicked (const juce::ModifierKeys& mods)
{
    if (mods.isShiftDown())
    {
        extendSelection();
        return;
    }

    const auto ctrl = mods.isCtrlDown();
    const auto wasSelected = isSelected();
    // Ctrl toggles this clip and leaves the others. A plain click on an unselected clip selects it
    // alone, while one on a selected clip keeps the whole selection, so that the group can be
    // dragged. Alt adds the clip to the selection without clearing it.
    setSelected (ctrl ? ! wasSelected : true, ! wasSelected && ! ctrl && ! mods.isAltDown());
}

void DraggerControl::mouseDrag (const juce::MouseEvent& event)
{
    // Tested at each step, not just at the press, because the clip may leave the document or start
    // recording while the button is down.
    if (dragMode == noGesture || isRecording() || ! positionableIsInDocument())
        return;

    auto* container = frameComponent != nullptr ? juce::DragAndDropContainer::findParentDragContainerFor (frameComponent)
                                                : nullptr;
    const auto dragAndDropRunning = container != nullptr && container->isDragAndDropActive();
    const auto leavesLane = startsDragAndDrop (event.getDistanceFromDragStartX(), event.getDistanceFromDragStartY(),
                                               event.mods.isAltDown());

    // The event's distance is measured between two places on the screen and so leaves out any
    // scrolling. What autoScroll returns is summed over the gesture, and mouseDrag and mouseUp add
    // the sum to the mouse's distance.
    if (zoom != nullptr)
    {
        zoom->repeatDragInScrollBorder (event);
        scrollOffset += zoom->autoScroll (event);
    }

    // Stretching is tested first because Ctrl+Alt holds Alt down, which startsDragAndDrop would
    // otherwise take as a wish to leave the lane.
    if (! stretching && leavesLane)
    {
        if (container == nullptr || frameComponent == nullptr)
            return;

        for (auto* child : frameComponent->getChildren())
        {
            if (dynamic_cast<PlayListItemComponent*> (child) != nullptr)
            {
                // Started once; later steps of the same drag find it running and only set the
                // flag, which tells mouseUp not to apply the frame's position as a move.
                if (! dragAndDropRunning)
                    container->startDragging ("DraggerControl", child, juce::ScaledImage(), false);

                handedToDragAndDrop = true;
                break;
            }
        }

        // Such a step ends here even when no item component was found, so a drag that left the
        // lane does not also shift the frame sideways.
        return;
    }

    // The mouse has come back near its lane, but the drag and drop that is running still owns the
    // gesture.
    if (dragAndDropRunning)
    {
        handedToDragAndDrop = true;
        return;
    }

    // A Ctrl-click that deselected the clip leaves nothing to drag: the
    // others would be measured against a clip that does not move with them.
    if (frameComponent == nullptr || ! isSelected())
        return;

    const auto dx = event.getDistanceFromDragStartX() + scrollOffset.x;

    if (dx == 0)
    {
        // Back at the start: undo the gesture's live changes exactly, rather
        // than re-deriving the start from pixels, so that the release finds
        // nothing changed.
        if (pendingAction != nullptr)
            restoreMouseDownState();

        return;
    }

    // The frame moves first and the model follows from its pixels. These steps are not snapped;
    // mouseUp does that once for the final place.
    frameComponent->setBounds (dragFrameBounds (frameBoundsAtMouseDown, dragMode, dx, minimumWidth));
    highlightFrameExtent();

    const auto clocks = getFrameClocks();
    applyDragToItems (timeunit::clocks, clocks.getStart(), clocks.getEnd());
}

void DraggerControl::mouseUp (const juce::MouseEvent& event)
{
    const auto dx = event.getDistanceFromDragStartX() + scrollOffset.x;
    // Must be read before finalisePendingAction empties the pointer. It makes the change message
    // go out even when the gesture ended where it began or became inactive after it had changed
    // clips.
    const auto touchedModel = pendingAction != nullptr;
    const auto active = dragMode != noGesture && ! handedToDragAndDrop && ! isRecording() && positionableIsInDocument()
                        && isSelected();

    if (active && dx != 0 && frameComponent != nullptr)
    {
        auto clocks = getFrameClocks();

        if (zoom != nullptr)
        {
            // Snapping must not undo a trim's minimum width: an edge pulled
            // onto the other one would leave a clip too narrow to grab.
            auto snapped = clocks;
            zoom->snapRange (snapped);
            // The minimum width in clocks is taken as the difference of two converted places, so
            // an offset of the time axis cancels out.
            const auto minimumClocks = zoom->xToClocks (minimumWidth) - zoom->xToClocks (0);

            // A move keeps any snapped range, since applyDragToItems uses only its start then. For
            // a trim or stretch the small factor forgives rounding; a snapped range that is still
            // too short is dropped whole and the unsnapped edges are used.
            if (dragMode == moveWhole || snapped.getLength() >= minimumClocks * (1.0 - 1e-9))
                clocks = snapped;
        }

        // Applying again does not double the change, because the differences are taken from the
        // clips' present state: if the last step left the clip at 1000 and snapping asks for 960,
        // only -40 is added.
        applyDragToItems (timeunit::clocks, clocks.getStart(), clocks.getEnd());
        // Comes before finalisePendingAction so that the state recorded for redo includes what
        // finishDrag changes.
        finishDrag();
    }

    // Always settled here, so that no gesture inherits another's states.
    finalisePendingAction();

    // Sent after the undo step is settled, so listeners find the gesture closed.
    if ((active && dx != 0) || touchedModel)
        sendChangeMessage();

    stretching = false;
    handedToDragAndDrop = false;

    if (zoom != nullptr && zoom->getSnapHandler() != nullptr)
        zoom->getSnapHandler()->clearHighlightedRange();
}

bool DraggerControl::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    auto* document = engine != nullptr ? engine->trackContainer.get() : nullptr;

    if (key == juce::KeyPress::deleteKey || key == juce::KeyPress::backspaceKey)
    {
        if (document != nullptr)
            document->deleteSelectedObjects();

        // The key counts as used even without a document; other keys refresh the arrangement and
        // pass on.
        return true;
    }

    if (document != nullptr)
        document->sendActionMessage (updateArrangement);

    return false;
}

//==============================================================================
void DraggerControl::beginPendingAction()
{
    auto* document = engine != nullptr ? engine->trackContainer.get() : nullptr;

    // Leaves pendingAction empty when there is nothing to record against. applyDragToItems makes
    // the same tests before it calls this, so it changes no clip in that case.
    if (document == nullptr || document->selectionManager == nullptr)
        return;

    pendingAction = std::make_unique<UndoablePlayListItemAction> (document);

    for (const auto& object : document->selectionManager->selected)
        if (auto clip = std::dynamic_pointer_cast<PlayListItem> (object))
            if (isInDocument (*clip, document))
                addToPendingAction (clip);
}

void DraggerControl::addToPendingAction (const std::shared_ptr<PlayListItem>& clip)
{
    if (pendingAction == nullptr || clip == nullptr)
        return;

    // A clip that is already recorded keeps its first entry. Replacing it at a later drag step
    // would make undo go back only to that step instead of to the press.
    for (const auto& change : pendingAction->changes)
        if (change.item.lock() == clip)
            return;

    const auto state = clip->captureState();
    // Both states start out equal; finalisePendingAction fills in the second one at the end of the
    // gesture.
    pendingAction->changes.push_back ({ clip, state, state });
}

// Needs a pendingAction, which the caller checks. The record stays open, so a drag that moves away
// again continues the same undo step from the same earlier states.
void DraggerControl::restoreMouseDownState()
{
    if (frameComponent != nullptr)
        frameComponent->setBounds (frameBoundsAtMouseDown);

    highlightFrameExtent();

    auto* document = engine != nullptr ? engine->trackContainer.get() : nullptr;
    std::vector<PlayListContainer*> lanes;

    for (const auto& change : pendingAction->changes)
    {
        auto clip = change.item.lock();

        if (clip == nullptr || ! isInDocument (*clip, document))
            continue;

        const auto& state = change.before;
        // The tempo lock is lifted before the ratio and the clip tempo are written and put back
        // after them, so both stored values are set on an unlocked clip.
        clip->setTempoLocked (false);
        clip->setSpeedRatio (state.speedRatio);
        clip->setClipTempo (state.clipTempo);
        clip->setTempoLocked (state.tempoLocked);
        clip->setRegionRange (timeunit::clocks, state.regionStart, state.regionEnd);
        clip->setPosition (timeunit::clocks, state.position);

        // Collects each lane once, so that it is sorted a single time after all positions are
        // back.
        if (std::find (lanes.begin(), lanes.end(), clip->getContainer()) == lanes.end())
            lanes.push_back (clip->getContainer());
    }

    for (auto* lane : lanes)
        lane->sortByPosition();

    if (document != nullptr)
        document->sendActionMessage (updateArrangement);
}

void DraggerControl::finalisePendingAction()
{
    if (pendingAction == nullptr)
        return;

    // Taken out of the member first: whichever way this method ends, the member is empty, and a
    // call made while the action is performed finds nothing to finalise.
    auto action = std::move (pendingAction);
    auto* document = engine != nullptr ? engine->trackContainer.get() : nullptr;

    // The record's perform restores every entry and gives up on the whole
    // step when one clip is missing, so clips that left the document are
    // dropped from it first.
    auto& changes = action->changes;
    changes.erase (std::remove_if (changes.begin(), changes.end(),
                                   [document] (const PlayListItemChange& change)
                                   {
                                       const auto clip = change.item.lock();
                                       return clip == nullptr || ! isInDocument (*clip, document);
                                   }),
                   changes.end());

    auto differs = false;

    for (auto& change : changes)
    {
        // The pointer can be locked without a test because the entries of vanished clips were just
        // erased.
        change.after = change.item.lock()->captureState();
        differs = differs || change.after != change.before;
    }

    // A click, or a drag that returned to its start, leaves no difference and so no empty undo
    // step. While an undo or redo is running nothing may be performed either. In these cases the
    // local pointer deletes the record.
    if (! differs || document == nullptr || document->undoManager == nullptr
        || document->undoManager->isPerformingUndoRedo())
        return;

    // The undo manager takes over the action and performs it at once, which writes the recorded
    // end states that the clips already have. The new transaction keeps the next gesture from
    // merging into this undo step.
    document->undoManager->perform (action.release(), getGestureName());
    document->undoManager->beginNewTransaction();
}

// Takes the timeline extent wanted for the dragged object and carries the change over to every
// selected object. Differences are measured against the present state, so it can be called at each
// drag step and again at the release. Returns whether it applied something; other units than
// clocks are refused.
bool DraggerControl::applyDragToItems (int unit, double start, double end)
{
    auto* document = engine != nullptr ? engine->trackContainer.get() : nullptr;

    if (unit != timeunit::clocks || positionable == nullptr || document == nullptr
        || document->selectionManager == nullptr)
        return false;

    if (pendingAction == nullptr)
        beginPendingAction();

    // The selected objects at this moment, without clips that left the
    // document; each clip gets an entry before it changes, so that no
    // change escapes the undo step.
    std::vector<std::shared_ptr<PositionableBase>> objects;

    for (const auto& selected : document->selectionManager->selected)
    {
        auto object = std::dynamic_pointer_cast<PositionableBase> (selected);

        if (object == nullptr)
            continue;

        if (auto clip = std::dynamic_pointer_cast<PlayListItem> (object))
        {
            if (! isInDocument (*clip, document))
                continue;

            addToPendingAction (clip);
        }

        objects.push_back (std::move (object));
    }

    if (objects.empty())
        return false;

    const auto& reference = *positionable;
    // Read before the loops below, since the dragged object is normally among the selected ones
    // and changes with them.
    const auto referencePosition = reference.getPosition (timeunit::clocks);
    auto applied = false;

    if (stretching && (dragMode == leftEdge || dragMode == rightEdge))
    {
        const auto newLength = end - start;
        const auto [rs, re] = reference.getRegionRange (timeunit::clocks);
        const auto regionLength = re - rs;

        if (newLength > 0.0 && regionLength > 0.0)
        {
            // The factor comes from the region's length, not from the present ratio, so repeated
            // steps do not compound: 1920 clocks of region pulled to 960 give 2 however often this
            // runs. Every selected clip gets this same factor, not the same length. An empty
            // region or extent is skipped, which avoids dividing by zero.
            const auto factor = regionLength / newLength;
            const auto* tempo = document->tempoProvider.get();
            // Without a tempo provider 120 stands in for the project's tempo.
            const auto projectTempo = tempo != nullptr ? tempo->getTempo() : 120.0;

            for (const auto& object : objects)
            {
                auto clip = std::dynamic_pointer_cast<PlayListItem> (object);

                if (clip == nullptr)
                    continue;

                const auto position = clip->getPosition (timeunit::clocks);
                // Taken before the speed changes, because a stretch at the left edge has to keep
                // this end in place.
                const auto endOnTimeline = position + timelineLength (*clip);

                // A tempo-locked clip is stretched through its own tempo: at project tempo 120 and
                // factor 2 it becomes 60, and 120 / 60 is the factor again. Other clips take the
                // factor as their speed ratio.
                if (clip->isTempoLocked())
                    clip->setClipTempo (projectTempo / factor);
                else
                    clip->setSpeedRatio (factor);

                // With the old end at 2000 and a new length of 500 the clip now starts at 1500. At
                // the right edge the position is left alone.
                if (dragMode == leftEdge)
                    clip->setPosition (timeunit::clocks, endOnTimeline - timelineLength (*clip));
            }

            applied = true;
        }
    }
    else if (dragMode == moveWhole)
    {
        // Moving everything by one difference keeps the distances between the selected objects.
        const auto delta = start - referencePosition;

        if (delta != 0.0)
        {
            for (const auto& object : objects)
                object->setPosition (timeunit::clocks, object->getPosition (timeunit::clocks) + delta);

            applied = true;
        }
    }
    else if (dragMode == rightEdge)
    {
        // The trim is a difference of timeline lengths, so each object grows or shrinks by the
        // same amount while keeping its own length otherwise.
        const auto delta = (end - start) - timelineLength (reference);

        if (delta != 0.0)
        {
            for (const auto& object : objects)
            {
                const auto [rs, re] = object->getRegionRange (timeunit::clocks);
                const auto ratio = object->getSpeedRatio();
                const auto length = timelineLength (*object) + delta;
                // The timeline length is turned back into region clocks with the ratio: an object
                // 500 long at ratio 2, lengthened by 200, gets a region of 700 * 2 = 1400.
                // Shortening past the start leaves an empty region, not a reversed one.
                object->setRegionRange (timeunit::clocks, rs, rs + std::max (length * ratio, 0.0));
            }

            applied = true;
        }
    }
    else if (dragMode == leftEdge)
    {
        const auto delta = start - referencePosition;

        if (delta != 0.0)
        {
            for (const auto& object : objects)
            {
                const auto [rs, re] = object->getRegionRange (timeunit::clocks);
                // The region start moves by the ratio times the timeline shift: at ratio 2 and a
                // shift of 100 it advances 200 clocks while the position advances 100. The
                // remaining audio therefore keeps its place in time, and so does the clip's end.
                const auto newStart = rs + object->getSpeedRatio() * delta;
                // A start pushed past the old end takes the end along, which leaves an empty
                // region.
                object->setRegionRange (timeunit::clocks, newStart, std::max (re, newStart));
                object->setPosition (timeunit::clocks, object->getPosition (timeunit::clocks) + delta);
            }

            applied = true;
        }
    }

    // One message for the whole group, after the last object has changed, so that listeners do not
    // see it half done.
    if (applied)
        document->sendActionMessage (updateArrangement);

    return applied;
}

//==============================================================================
void DraggerControl::paint (juce::Graphics& g)
{
    g.fillAll (stripColour.withAlpha (isSelected() ? selectedAlpha : unselectedAlpha));

    if (! isRecording())
        drawTitle (g, getName(), getLabelText());
}

void DraggerControl::drawTitle (juce::Graphics& g, const juce::String& name, const juce::String& label)
{
    const auto font = titleFont();
    // Measured with the same function as fitLabel and tickFits, so the label and the tick land
    // where those two assumed.
    const auto nameWidth = getTitleTextWidth (name);
    const auto fontHeight = font.getHeight();
    const auto colour = getColour();

    g.setFont (font);
    g.setColour (colour);
    g.drawFittedText (name, juce::Rectangle<float> ((float) titleX, (float) titleY, nameWidth, fontHeight).toNearestInt(),
                      juce::Justification::topLeft, 1);

    if (label.isEmpty())
        return;

    const auto labelWidth = getTitleTextWidth (label);
    g.setColour (colour.withMultipliedAlpha (labelAlpha));
    g.drawFittedText (label,
                      juce::Rectangle<float> (nameWidth + (float) (titleX + labelGap), (float) titleY, labelWidth, fontHeight)
                          .toNearestInt(),
                      juce::Justification::topLeft, 1);
}

void DraggerControl::drawTick (juce::Graphics& g, const juce::String& name, const juce::String& label)
{
    if (! tickFits (name, label, getWidth()))
        return;

    // The same geometry as in tickFits; the two must change together or the tick may run into the
    // text.
    const auto right = (float) (getWidth() - tickRightMargin);
    const auto left = right - tickWidth;

    juce::Path tick;
    tick.startNewSubPath (left, tickStartY);
    tick.lineTo (left + tickElbowX, tickElbowY);
    tick.lineTo (right, tickEndY);

    g.setColour (tickColour);
    g.strokePath (tick, juce::PathStrokeType (tickThickness));
}

//==============================================================================
PlayListItemDraggerControl::PlayListItemDraggerControl (std::shared_ptr<TorvexEngine> e,
                                                        std::shared_ptr<PlayListContainer> lane,
                                                        std::shared_ptr<ZoomHandler> z,
                                                        std::shared_ptr<RegionSelector> selector)
    : DraggerControl (std::move (e), std::move (z), std::move (selector)), playList (std::move (lane))
{
    // The selector's list holds plain pointers, through which extendSelection finds the other
    // strips. The destructor has to take this one out again.
    if (regionSelector != nullptr)
        regionSelector->clipStrips.push_back (this);

    // The provider and the tempo provider are kept as members so that the destructor unregisters
    // from the very objects registered with here, whatever the document or lane refers to by then.
    if (engine != nullptr && engine->trackContainer != nullptr)
        analysisProvider = engine->trackContainer->analysisProvider;

    if (analysisProvider != nullptr)
        analysisProvider->addChangeListener (this);

    if (playList != nullptr)
        tempoProvider = playList->getTempoProvider();

    if (tempoProvider != nullptr)
        tempoProvider->addActionListener (this);

    // Runs for the strip's whole life, five times a second, because the analysis jobs are counted
    // by polling.
    startTimer (spinnerIntervalMs);
}

PlayListItemDraggerControl::~PlayListItemDraggerControl()
{
    // No tick or notification should reach a strip that is half destroyed, so the timer and the
    // listeners go before the members do.
    stopTimer();

    if (tempoProvider != nullptr)
        tempoProvider->removeActionListener (this);

    if (analysisProvider != nullptr)
        analysisProvider->removeChangeListener (this);

    if (regionSelector != nullptr)
    {
        auto& strips = regionSelector->clipStrips;
        strips.erase (std::remove (strips.begin(), strips.end(), this), strips.end());
    }

    pendingAction.reset();
}

bool PlayListItemDraggerControl::clipIsInDocument() const
{
    return item != nullptr && isInDocument (*item, engine != nullptr ? engine->trackContainer.get() : nullptr);
}

//==============================================================================
void PlayListItemDraggerControl::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu() && clipIsInDocument())
    {
        juce::PopupMenu menu;
        menu.setLookAndFeel (&getLookAndFeel());
        menu.addItem (exportItemId, "Export...");

        // The menu returns at once and answers later. forComponent watches the strip and passes
        // null if it was deleted in the meantime, which onMenuResult tests for; a dismissed menu
        // gives 0, which is no item.
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withStandardItemHeight (menuItemHeight),
                            juce::ModalCallbackFunction::forComponent (onMenuResult, this));
    }

    // Runs for a popup click as well, so the clip under the menu also gets selected.
    DraggerControl::mouseDown (event);
}

void PlayListItemDraggerControl::onMenuResult (int result, PlayListItemDraggerControl* strip)
{
    if (strip != nullptr && result == exportItemId)
        strip->exportClip();
}

void PlayListItemDraggerControl::exportClip()
{
    // Asked again because the clip may have been removed while the menu was open.
    if (! clipIsInDocument())
        return;

    // The running export reads the job's configuration and thread; the
    // next export waits until this one has ended.
    if (exportJob != nullptr && exportJob->isRunning())
        return;

    exportJob = std::make_unique<ClipExportJob> (engine, item, true);
    exportJob->startAudioExport();
}

void PlayListItemDraggerControl::paint (juce::Graphics& g)
{
    if (! isRecording())
        refreshTempoCache();

    // What this paint shows, so that the timer clears it even when the jobs
    // ended before its first tick: a strip made while its files are queued
    // (every rebuild of the lanes queues them again) is painted with the
    // analysis text at once.
    analysisShown = ! isRecording() && getNumAnalysisJobs() > 0;
    DraggerControl::paint (g);

    if (! isRecording() && beatsFit)
        drawTick (g, getName(), getLabelText());
}

//==============================================================================
bool PlayListItemDraggerControl::isSelected() const
{
    return item != nullptr && item->isSelected();
}

void PlayListItemDraggerControl::setSelected (bool selected, bool deselectOthers)
{
    auto* document = engine != nullptr ? engine->trackContainer.get() : nullptr;

    if (item == nullptr || document == nullptr)
        return;

    // The others are cleared before this item is selected; the other way round its own selection
    // would be lost too.
    if (deselectOthers && document->selectionManager != nullptr)
        document->selectionManager->deselectAll();

    item->setSelected (selected);
    document->sendActionMessage (updateSelection);
}

// Selects this clip, then every strip lying wholly inside the smallest screen rectangle around all
// selected strips. With strips from 100 to 200 on one lane and 400 to 500 two lanes below, a strip
// between them from 250 to 350 joins, while one from 450 to 550 reaches out and does not.
void PlayListItemDraggerControl::extendSelection()
{
    setSelected (true, false);

    if (regionSelector == nullptr)
        return;

    // Copies of the list: selecting sends messages, and a strip that goes
    // meanwhile erases itself from the selector's list.
    const auto strips = regionSelector->clipStrips;
    juce::Rectangle<int> block;
    auto haveBlock = false;

    for (auto* strip : strips)
    {
        if (strip == nullptr || ! strip->isSelected())
            continue;

        const auto area = strip->getScreenBounds();

        // A strip without a size on screen has no place to contribute to the block.
        if (area.isEmpty())
            continue;

        block = haveBlock ? block.getUnion (area) : area;
        haveBlock = true;
    }

    if (! haveBlock)
        return;

    for (auto* strip : strips)
    {
        // The address is looked up in the live list before it is used, since selecting an earlier
        // strip may have destroyed this one.
        const auto& current = regionSelector->clipStrips;

        if (strip == nullptr || std::find (current.begin(), current.end(), strip) == current.end())
            continue;

        if (! strip->isSelected() && strip->clipIsInDocument() && block.contains (strip->getScreenBounds()))
            strip->setSelected (true, false);
    }
}

juce::String PlayListItemDraggerControl::getName() const
{
    if (item == nullptr || item->getRegion() == nullptr)
        return {};

    return juce::String (item->getRegion()->getName());
}

juce::Colour PlayListItemDraggerControl::getColour() const
{
    if (item == nullptr || item->getRegion() == nullptr || item->getRegion()->getTrack() == nullptr)
        return juce::Colours::white;

    return item->getRegion()->getTrack()->viewState.colour;
}

void PlayListItemDraggerControl::finishDrag()
{
    if (! clipIsInDocument())
        return;

    item->fitRegionToResources();

    // The item's present lane wins over the one given at construction, which serves only when the
    // item has none.
    if (auto* lane = item->getContainer())
        lane->sortByPosition();
    else if (playList != nullptr)
        playList->sortByPosition();
}

bool PlayListItemDraggerControl::isRecording() const
{
    return item != nullptr && item->isRecording();
}

//==============================================================================
juce::String PlayListItemDraggerControl::getSpinnerFrame (int step)
{
    static const char* const frames[] = { "[=   ]", "[ =  ]", "[  = ]", "[   =]", "[  = ]", "[ =  ]" };
    const auto count = (int) (sizeof (frames) / sizeof (frames[0]));
    // The second modulo brings negative steps into range: step -1 gives (-1 + 6) % 6 = 5, and step
    // 7 gives 1.
    return frames[((step % count) + count) % count];
}

juce::String PlayListItemDraggerControl::formatAnalysisText (int step, int numJobs)
{
    if (numJobs <= 0)
        return {};

    return getSpinnerFrame (step) + " Analysing (" + juce::String (numJobs) + ")";
}

// The tempo lock takes precedence over the ratio: a locked clip at 120 reads "@120.0", and "@?"
// while its tempo is not positive. An unlocked clip shows its ratio with two decimals, and an
// empty text at exactly 1, which lets the label fall through to the tempo.
juce::String PlayListItemDraggerControl::formatStretchText (bool tempoLocked, double clipTempo, double speedRatio)
{
    if (tempoLocked)
        return clipTempo > 0.0 ? "@" + juce::String (clipTempo, 1) : juce::String ("@?");

    if (speedRatio != 1.0)
        return juce::String (juce::CharPointer_UTF8 ("\xc3\x97")) + juce::String (speedRatio, 2);

    return {};
}

// One tempo of 120 gives "120.0 BPM"; 120 and 90.5 give "(120.0, 90.5) BPM". Equal tempos are not
// merged.
juce::String PlayListItemDraggerControl::formatTempoText (const juce::Array<double>& tempos)
{
    if (tempos.isEmpty())
        return {};

    juce::StringArray texts;

    for (auto tempo : tempos)
        texts.add (juce::String (tempo, 1));

    if (tempos.size() == 1)
        return texts[0] + " BPM";

    return "(" + texts.joinIntoString (", ") + ") BPM";
}

int PlayListItemDraggerControl::getNumAnalysisJobs() const
{
    if (item == nullptr || item->getRegion() == nullptr || engine == nullptr || engine->resourceContainer == nullptr)
        return 0;

    const auto& worker = engine->resourceContainer->getAnalysisWorker();

    if (worker == nullptr)
        return 0;

    auto jobs = 0;

    // Sums the jobs over the region's files, leaving out resources without a reader. A file used
    // by two resources counts for both.
    for (const auto& resource : item->getRegion()->getAudioResources())
        if (resource != nullptr && resource->getReader() != nullptr)
            jobs += worker->getNumJobsForFile (resource->getFile());

    return jobs;
}

// Picks one text by urgency: running analysis, then a lock or stretch, then the tempos, which
// appear only on a selected clip. The tempo text is the one from the last refreshTempoCache.
juce::String PlayListItemDraggerControl::getUnfittedLabelText() const
{
    if (item == nullptr)
        return {};

    if (const auto jobs = getNumAnalysisJobs(); jobs > 0)
        return formatAnalysisText (spinnerStep, jobs);

    if (auto stretch = formatStretchText (item->isTempoLocked(), item->getClipTempo(), item->getSpeedRatio());
        stretch.isNotEmpty())
        return stretch;

    return isSelected() ? tempoText : juce::String();
}

juce::String PlayListItemDraggerControl::getLabelText() const
{
    return fitLabel (getName(), getUnfittedLabelText(), getWidth());
}

//==============================================================================
void PlayListItemDraggerControl::clearTempoCache()
{
    // With the flag down the next refresh computes anew, even if all the remembered values match.
    cacheValid = false;
    tempoText = {};
    beatsFit = false;
}

// Recomputes the tempo text and the beat check only when something they depend on has changed.
// Since paint calls it each time, an unchanged strip costs just the comparison.
void PlayListItemDraggerControl::refreshTempoCache()
{
    const auto* region = item != nullptr ? item->getRegion().get() : nullptr;
    const auto* track = region != nullptr ? region->getTrack().get() : nullptr;
    auto* provider = track != nullptr ? track->getAnalysisProvider().get() : nullptr;

    if (provider == nullptr)
    {
        clearTempoCache();
        return;
    }

    const auto& cache = provider->getCache();
    // The counter stands for the contents of the analysis cache, so a new result is noticed
    // without comparing the results themselves.
    const auto counter = cache != nullptr ? cache->getChangeCounter() : 0;
    const auto tempo = tempoProvider != nullptr ? tempoProvider->getTempo() : 0.0;
    const auto position = item->getPosition (timeunit::clocks);
    const auto [regionStart, regionEnd] = region->getRegionData (timeunit::seconds);

    // Exact comparison of the doubles is enough, because unchanged sources give back the same
    // values. The item's pointer is only compared, not followed.
    if (cacheValid && counter == cacheCounter && item.get() == cacheItem && tempo == cacheTempo
        && position == cachePosition && regionStart == cacheRegionStart && regionEnd == cacheRegionEnd)
        return;

    cacheValid = true;
    cacheCounter = counter;
    cacheItem = item.get();
    cacheTempo = tempo;
    cachePosition = position;
    cacheRegionStart = regionStart;
    cacheRegionEnd = regionEnd;

    juce::Array<double> tempos;
    auto tested = 0;
    auto allFit = true;

    for (const auto& resource : region->getAudioResources())
    {
        if (resource == nullptr || resource->getReader() == nullptr)
            continue;

        const auto file = resource->getFile();
        const auto bpm = provider->getCachedBpm (AnalysisType::beat_degara, file);

        // No positive tempo counts as no result for this file, which then neither appears in the
        // text nor takes part in the beat check.
        if (bpm <= 0.0f)
            continue;

        tempos.add ((double) bpm);
        const auto beats = provider->getCachedResult (AnalysisType::beat_degara, file);

        // A file with a tempo but no beats is still listed, but says nothing about the fit.
        if (beats.empty())
            continue;

        ++tested;
        // One file that does not fit settles the answer, and the later ones are then no longer
        // checked.
        allFit = allFit && beatsFitTempo (beats, tempo, bpm, position, regionStart, regionEnd);
    }

    tempoText = formatTempoText (tempos);
    // Without a single tested file there is no tick, although allFit is still true.
    beatsFit = tested > 0 && allFit;
}

juce::String PlayListItemDraggerControl::getTempoText()
{
    refreshTempoCache();
    return tempoText;
}

bool PlayListItemDraggerControl::getBeatsFit()
{
    refreshTempoCache();
    return beatsFit;
}

//==============================================================================
void PlayListItemDraggerControl::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A repaint is enough: paint refreshes the tempo cache, whose counter shows whether the
    // analysis brought something new.
    repaint();
}

void PlayListItemDraggerControl::actionListenerCallback (const juce::String& message)
{
    // The tempo is one of the values the cache compares, so the repaint also renews the beat
    // check.
    if (message == "tempo changed")
        repaint();
}

void PlayListItemDraggerControl::timerCallback()
{
    const auto jobs = getNumAnalysisJobs();

    if (jobs >= 1)
    {
        ++spinnerStep;
        repaint();
    }
    else
    {
        spinnerStep = 0;

        // One more repaint after the last job wipes the analysis text. That paint clears
        // analysisShown and the line below clears wasAnalysing, so an idle strip is not repainted
        // at every tick.
        if (wasAnalysing || analysisShown)
            repaint();
    }

    wasAnalysing = jobs > 0;
}

} // namespace torvex
