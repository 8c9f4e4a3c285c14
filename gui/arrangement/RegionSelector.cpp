/*
 * Lets the user draw, move, resize and snap a time range over the lanes. The range itself is
 * stored in the track container; start and end are a working copy in pixels. mouseDown picks the
 * drag mode or sets ignoreDrag, mouseDrag shifts the ends, places the component through
 * updateBounds and stores the range in clocks, and mouseUp snaps and stores it again. update goes
 * the other way, from the stored range to pixels, so it has to follow a change of zoom or scroll
 * position.
 */
#include "gui/arrangement/RegionSelector.h"

#include "app/CommandIds.h"
#include "app/TorvexApplication.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/ListBox.h"
#include "gui/arrangement/DraggerControl.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioTrackContainer.h"
#include "model/TimeRangeSelection.h"
#include "model/TimeUnit.h"

#include <algorithm>
#include <cstdlib>

namespace torvex
{

namespace
{
    /** Pixels at each end of the selection that resize rather than move. */
    constexpr int edgeZone = 10;
    /** Pixels between the selection's ends and the selector's sides. */
    constexpr int inset = 2;
    /** The ruler, the lanes' header: presses on it start nothing. */
    constexpr int rulerHeight = 25;
    /** The strips along the lanes' bottom and right edges where the scroll
        bars lie. */
    constexpr int scrollBarZone = 9;
    /** Ends no further apart than this show and store nothing. */
    constexpr int minimumSpread = 1;

    constexpr float cornerSize = 3.0f;
    constexpr float selectorOutlineThickness = 0.75f;
    // White with the alpha in the top byte: 0xbf is about 75 percent opaque, the fill's 0x20 about
    // 13 percent, so clips stay visible underneath.
    const juce::Colour selectorOutlineColour { 0xbfffffff };
    const juce::Colour fillColour { 0x20ffffff };

    constexpr int menuItemHeight = 20;
}

//==============================================================================
RegionSelector::RegionSelector (std::shared_ptr<ListBox> lanesToUse, std::shared_ptr<ZoomHandler> zoomToUse,
                                std::shared_ptr<TorvexEngine> engineToUse)
    : lanes (std::move (lanesToUse)),
      zoom (std::move (zoomToUse)),
      engine (std::move (engineToUse))
{
    // With true the lanes' children are heard too. An event's own coordinates then belong to
    // whichever component was hit, so the handlers convert them with getEventRelativeTo before
    // use.
    if (lanes != nullptr)
        lanes->addMouseListener (this, true);

    addKeyListener (this);
    setWantsKeyboardFocus (true);
}

RegionSelector::~RegionSelector()
{
    // The lanes are shared and can outlive the selector, so they must not keep a pointer to it.
    if (lanes != nullptr)
        lanes->removeMouseListener (this);

    removeKeyListener (this);
}

//==============================================================================
TimeRangeSelection* RegionSelector::getSelection() const
{
    if (engine == nullptr || engine->trackContainer == nullptr)
        return nullptr;

    return &engine->trackContainer->timeRange;
}

bool RegionSelector::hasSelection() const
{
    if (auto* selection = getSelection())
    {
        // An exact comparison is enough for a cleared range, because clear and Escape store 0.0
        // for both ends.
        const auto [s, e] = selection->getRange (timeunit::clocks);
        return s != e;
    }

    return false;
}

juce::ApplicationCommandManager* RegionSelector::findCommandManager()
{
    auto* application = TorvexApplication::getInstance();
    return application != nullptr ? application->commandManager.get() : nullptr;
}

juce::PopupMenu RegionSelector::createContextMenu (juce::ApplicationCommandManager* commandManager)
{
    juce::PopupMenu menu;

    if (commandManager != nullptr)
        menu.addCommandItem (commandManager, commandids::loopSelection);

    return menu;
}

//==============================================================================
void RegionSelector::update()
{
    auto* selection = getSelection();

    if (selection == nullptr || zoom == nullptr)
        return;

    const auto [s, e] = selection->getRange (timeunit::seconds);

    if (s == e)
    {
        // At 0 x 0 the selector contains no point, so the next press on the lanes counts as
        // outside and starts a new range.
        setSize (0, 0);
        return;
    }

    // Rounded, not truncated: a range stored from a pixel must come back to
    // that pixel, whatever the clocks-to-seconds conversion leaves behind.
    start.x = juce::roundToInt (zoom->secondsToScreenX (s));
    end.x = juce::roundToInt (zoom->secondsToScreenX (e));
    updateBounds();
}

bool RegionSelector::updateBounds()
{
    if (std::abs (start.x - end.x) <= minimumSpread)
        return false;

    const auto lanesY = lanes != nullptr ? lanes->getY() : 0;
    const auto rowsHeight = lanes != nullptr ? lanes->getRowsHeight() : 0;
    const auto scrolled = lanes != nullptr ? (int) lanes->getVerticalScrollBar().getCurrentRangeStart() : 0;

    // The ends may stand in either order: 200 and 100 give x 98 and width 104. The height shrinks
    // by the scrolled distance, since the top stays fixed below the ruler while the rows move up.
    setBounds (std::min (start.x, end.x) - inset, lanesY + rulerHeight, std::abs (start.x - end.x) + 2 * inset,
               std::max (rowsHeight - scrolled, 0));
    return true;
}

void RegionSelector::clear()
{
    setSize (0, 0);

    if (auto* selection = getSelection())
        selection->setRange (timeunit::seconds, 0.0, 0.0);
}

//==============================================================================
void RegionSelector::mouseMove (const juce::MouseEvent& event)
{
    if (! isEnabled())
        return;

    // With a width of 104, x 0 to 9 is the left edge and x 95 to 103 the right. mouseDown uses the
    // same limits, so the cursor matches what a drag will do.
    const auto x = event.getEventRelativeTo (this).x;

    if (x < edgeZone)
        setMouseCursor (juce::MouseCursor::LeftEdgeResizeCursor);
    else if (getWidth() - x < edgeZone)
        setMouseCursor (juce::MouseCursor::RightEdgeResizeCursor);
    else
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void RegionSelector::mouseDown (const juce::MouseEvent& event)
{
    if (! isEnabled() || lanes == nullptr)
        return;

    const auto onLanes = event.getEventRelativeTo (lanes.get()).getPosition();

    // With lanes 600 high, a press at y 591 is ignored and one at y 590 is accepted. This comes
    // before the selector's own test, so it also holds for presses on the selection.
    if (lanes->getHeight() - onLanes.y <= scrollBarZone || onLanes.y < rulerHeight
        || lanes->getWidth() - onLanes.x <= scrollBarZone)
    {
        ignoreDrag = true;
        return;
    }

    ignoreDrag = false;

    const auto onSelector = event.getEventRelativeTo (this).getPosition();

    if (! getLocalBounds().contains (onSelector))
    {
        // The old range goes at the press, not at the first drag, so a plain click outside leaves
        // nothing selected.
        clear();
        start = onLanes;
        end = onLanes;
        dragMode = dragNewRange;
    }
    else if (! event.mods.isRightButtonDown())
    {
        // The reference point for the first step of a move or resize. A new range does without it,
        // as it follows the mouse position directly.
        lastMouse = onLanes;

        if (onSelector.x < edgeZone)
            dragMode = dragLeftEnd;
        else if (getWidth() - onSelector.x < edgeZone)
            dragMode = dragRightEnd;
        else
            dragMode = dragMove;
    }
    else
    {
        auto menu = createContextMenu (findCommandManager());
        menu.setLookAndFeel (&getLookAndFeel());
        // Without a command manager the menu is empty and shows nothing.
        menu.showMenuAsync (juce::PopupMenu::Options().withStandardItemHeight (menuItemHeight));
        // The menu opens asynchronously and this handler returns at once, so the rest of the
        // gesture must be kept from moving or snapping the range.
        ignoreDrag = true;
    }
}

void RegionSelector::mouseDrag (const juce::MouseEvent& event)
{
    if (! isEnabled() || ignoreDrag || lanes == nullptr || zoom == nullptr)
        return;

    const auto onLanes = event.getEventRelativeTo (lanes.get()).getPosition();

    if (lanes->getHeight() - onLanes.y <= scrollBarZone)
        return;

    // The step since the last accepted event. Events in the bottom strip return before lastMouse
    // changes, so on leaving it the ends catch up with the whole distance.
    const auto dx = onLanes.x - lastMouse.x;
    lastMouse = onLanes;

    switch (dragMode)
    {
        case dragMove:
            start.x += dx;
            end.x += dx;
            break;

        // A range drawn from right to left has start above end, so the left end is looked up by
        // value: with start 200 and end 100, it is end that moves.
        case dragLeftEnd:
            (start.x <= end.x ? start.x : end.x) += dx;
            break;

        case dragRightEnd:
            (start.x > end.x ? start.x : end.x) += dx;
            break;

        default:
            end = onLanes;
            break;
    }

    // While the ends are too close together nothing is stored, and the document keeps the range of
    // the last drag step that was wide enough.
    if (! updateBounds())
        return;

    // Start and end keep the order in which they were drawn, but the highlight and the document
    // get the smaller value first.
    const auto a = zoom->screenXToClocks ((double) start.x);
    const auto b = zoom->screenXToClocks ((double) end.x);

    if (auto& snap = zoom->getSnapHandler())
        snap->setHighlightedRange (false, std::min (a, b), std::max (a, b));

    if (auto* selection = getSelection())
        selection->setRange (timeunit::clocks, std::min (a, b), std::max (a, b));
}

PlayListItemDraggerControl* RegionSelector::findClipStripAt (juce::Point<int> screenPosition) const
{
    // The first match in the list wins. Frames that are not showing are skipped, as their bounds
    // say nothing about what is under the mouse.
    for (auto* strip : clipStrips)
    {
        auto* frame = strip != nullptr ? strip->getFrameComponent() : nullptr;

        if (frame != nullptr && frame->isShowing() && frame->getScreenBounds().contains (screenPosition))
            return strip;
    }

    return nullptr;
}

void RegionSelector::mouseUp (const juce::MouseEvent& event)
{
    if (isEnabled())
    {
        // The selector lies over the clips in its range: a click there is
        // meant for the clip beneath, a drag for the range.
        const auto clickedInside = ! ignoreDrag && dragMode != dragNewRange && ! event.mouseWasDraggedSinceMouseDown();

        if (clickedInside)
            if (auto* strip = findClipStripAt (event.getScreenPosition()))
                strip->selectAsClicked (event.mods);

        // Only the release of a gesture of the selector's own snaps and moves
        // the start position: a click on the ruler sets the start position
        // itself, and this listener hears its release after the ruler does.
        if (! ignoreDrag && hasSelection())
        {
            grabKeyboardFocus();

            // Needs no null test, nor does the engine below: hasSelection is true only when both
            // exist.
            auto* selection = getSelection();
            const auto [s, e] = selection->getRange (timeunit::clocks);
            juce::Range<double> snapped (s, e);

            // Changes the range in place, so both the stored range and the start position below
            // use the snapped values. Without a zoom they stay as dragged.
            if (zoom != nullptr)
                zoom->snapRange (snapped);

            selection->setRange (timeunit::clocks, snapped.getStart(), snapped.getEnd());

            if (engine->scheduler != nullptr)
                engine->scheduler->setStartPosition (timeunit::clocks, snapped.getStart());

            // Moves the pixel ends onto the snapped times; otherwise the rectangle would stay
            // where the mouse left it.
            update();
        }

        // Also done for ignored gestures, so no highlight outlasts the release.
        if (zoom != nullptr)
            if (auto& snap = zoom->getSnapHandler())
                snap->clearHighlightedRange();
    }

    // Outside the enabled test, so the commands are refreshed after a release on a disabled
    // selector too.
    if (auto* commandManager = findCommandManager())
        commandManager->commandStatusChanged();
}

void RegionSelector::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // Wheel events over the lanes reach this listener too; the lanes have
    // scrolled for those already.
    if (lanes != nullptr && event.eventComponent == this)
        lanes->mouseWheelMove (event.getEventRelativeTo (lanes.get()), wheel);
}

//==============================================================================
void RegionSelector::paint (juce::Graphics& g)
{
    // Takes the inset back off the component's width, so a range of 100 pixels in a component 104
    // wide is drawn 100 wide, with its sides on the two ends.
    const auto area = juce::Rectangle<float> ((float) inset, 0.0f, (float) std::max (getWidth() - 2 * inset, 0),
                                              (float) getHeight());

    g.setColour (selectorOutlineColour);
    g.drawRoundedRectangle (area, cornerSize, selectorOutlineThickness);
    g.setColour (fillColour);
    g.fillRoundedRectangle (area, cornerSize);
}

bool RegionSelector::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (! hasSelection() || zoom == nullptr)
        return false;

    // Safe to use unchecked because hasSelection has just found it. The keys handled below return
    // true so that they go no further.
    auto* selection = getSelection();
    const auto [s, e] = selection->getRange (timeunit::clocks);

    if (key == juce::KeyPress::escapeKey)
    {
        selection->setRange (timeunit::seconds, 0.0, 0.0);
        update();
        return true;
    }

    if (key == juce::KeyPress::leftKey)
    {
        zoom->scrollToClocks (s, 0.5);
        return true;
    }

    if (key == juce::KeyPress::rightKey)
    {
        zoom->scrollToClocks (e, 0.5);
        return true;
    }

    if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey)
    {
        // The time at the centre of the view, for instance x 400 of 800 visible pixels. It must be
        // read before zooming, because afterwards the same x stands for another time.
        const auto middle = zoom->screenXToClocks (0.5 * zoom->getVisibleRange().getLength());

        if (key == juce::KeyPress::upKey)
            zoom->zoomIn();
        else
            zoom->zoomOut();

        // Set before scrolling, so that the lanes already have the width of the new zoom when the
        // middle is brought back.
        if (lanes != nullptr)
            lanes->setMinimumContentWidth (juce::roundToInt (zoom->getArrangementWidth()));

        zoom->scrollToClocks (middle, 0.5);
        // Last, because the pixel ends depend on both the new zoom and the new scroll position.
        update();
        return true;
    }

    return false;
}

} // namespace torvex
