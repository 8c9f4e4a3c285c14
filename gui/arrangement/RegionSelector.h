#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace torvex
{

class ListBox;
class PlayListItemDraggerControl;
class TimeRangeSelection;
class TorvexEngine;
class ZoomHandler;

/** The time-range selection drawn over the lanes: a translucent rounded
    rectangle between two times, across all lanes. Dragging over empty lane
    space makes one, dragging its middle moves it, dragging within 10
    pixels of an end resizes it; on release both ends snap to the grid and
    the start position moves to the selection's start. Escape removes it,
    Left and Right centre the view on its start or end, Up and Down zoom
    around the middle of the view.

    The selection itself is document state (the track container's
    TimeRangeSelection): the selector only shows and edits it, records no
    undo step, and a rebuilt selector shows it again at its first update.

    Ends are kept in the lanes' screen x, which is also the selector's
    parent's x: the frame puts the lanes at its left edge. The selector
    hears presses on itself and, as a mouse listener of the lanes and their
    children, on the lanes and the ruler; while disabled (controls over the
    lanes disable it while the mouse is over them) every mouse operation
    does nothing.

    Made by the frame with the lanes, the zoom and the engine, all shared,
    and shared in turn with the views over the lanes. Message thread only. */
class RegionSelector : public juce::Component,
                       public juce::KeyListener
{
public:
    /** The ways a drag changes the selection. */
    enum DragMode : int
    {
        dragLeftEnd = 0,
        dragRightEnd = 1,
        dragMove = 2,
        dragNewRange = 3
    };

    /** Listens to the lanes' mouse (their children included) and to its
        own keys, and wants the keyboard focus. Shows nothing until its
        first update. */
    RegionSelector (std::shared_ptr<ListBox> lanes, std::shared_ptr<ZoomHandler> zoom,
                    std::shared_ptr<TorvexEngine> engine);
    /** Stops listening to the lanes and to its own keys. */
    ~RegionSelector() override;

    /** Shows the document's selection: 0 x 0 when it is empty, else over
        its time span. Called by the frame, by the main component when the
        lanes scroll or the view state is restored, and by the selector. */
    void update();

    /** Places the selector over the ends as they stand, 2 pixels wider on
        each side, from the top of the first visible lane to the bottom of
        the last; false, and nothing changed, when the ends are no more
        than 1 pixel apart. */
    bool updateBounds();

    /** Shrinks to 0 x 0 and empties the document's selection. */
    void clear();

    /** The one-item pop-up menu of a right click inside the selection: the
        command "Loop Selection" of the command manager; empty without a
        command manager, or when it does not know the command. */
    static juce::PopupMenu createContextMenu (juce::ApplicationCommandManager* commandManager);

    /** The running application's command manager; null without one, as in
        tests and on the command line. */
    static juce::ApplicationCommandManager* findCommandManager();

    /** The drag mode of the current or last gesture. */
    int getDragMode() const noexcept { return dragMode; }

    /** Sets the resize and move cursors by the x of the mouse over it. */
    void mouseMove (const juce::MouseEvent& event) override;
    /** Starts a new range, a move or a resize, or opens the menu on a right
        click inside; presses on the ruler, the scroll bars and the bottom
        9 pixels of the lanes start nothing. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** Moves the ends and stores the range in the document, once the ends
        lie more than 1 pixel apart. */
    void mouseDrag (const juce::MouseEvent& event) override;
    /** Snaps the range, moves the start position to it and takes the
        keyboard focus; a click inside it without a drag selects the clip
        under the mouse as a click on the clip's strip would. Then lets the
        command manager re-evaluate the commands that depend on the
        selection. */
    void mouseUp (const juce::MouseEvent& event) override;
    /** Scrolls the lanes with the wheel over the selector. */
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    /** The outlined translucent rounded rectangle. */
    void paint (juce::Graphics& g) override;

    /** Escape, Left, Right, Up and Down while the document has a selection;
        every other key, and every key without a selection, passes. */
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    /** Every clip header strip appends itself when made and erases itself
        when destroyed; the Shift-click block selection walks the list. */
    std::vector<PlayListItemDraggerControl*> clipStrips;

    /** Set when the press did not start a selection gesture: its drag and
        its release leave the selection alone. */
    bool ignoreDrag = true;

private:
    /** The document's selection; null without a track container. */
    TimeRangeSelection* getSelection() const;
    /** Whether the document's selection, in clocks, is not empty. */
    bool hasSelection() const;
    /** The strip of the clip showing at a point of the screen; null when
        no clip lies there. */
    PlayListItemDraggerControl* findClipStripAt (juce::Point<int> screenPosition) const;

    std::shared_ptr<ListBox> lanes;
    std::shared_ptr<ZoomHandler> zoom;
    std::shared_ptr<TorvexEngine> engine;
    juce::Point<int> start;
    juce::Point<int> end;
    juce::Point<int> lastMouse;
    int dragMode = dragNewRange;

    JUCE_DECLARE_NON_COPYABLE (RegionSelector)
};

} // namespace torvex
