#pragma once

#include "gui/ListBoxModel.h"
#include "gui/ListRowLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class ListBoxMouseMoveSelector;

/** A list box for rows that differ in height: the lanes, the channel
    column and each track's channel strips, and a clip's channels.

    It works as a juce::ListBox does (a viewport of rows below an optional
    header, an outline, a selection of row numbers, keyboard navigation,
    row drag-and-drop, tooltips, cursors and accessibility), driven by a
    torvex::ListBoxModel, but every row has the height its model gives and
    its own row component for as long as the row exists: row component i
    always shows row i and is never handed to another row while the list
    scrolls, so a row's custom component can keep state of its own. The
    content is the rows one below the other plus the model's bottom margin.

    Every layout, row lookup and geometry query measures all rows again
    (a ListRowLayout filled from the model), so the model may change its
    heights at any time; the lists hold one row per track or channel, few
    enough for that to stay cheap.

    Message thread only. The list owns its viewport, header, mouse-move
    selector and row components, and each row component its custom
    component; the model must outlive the list or be cleared from it. */
class ListBox : public juce::Component,
                public juce::SettableTooltipClient
{
public:
    class RowComponent;

    /** Stores the model without reading it: the rows appear at the first
        content update, at the latest when the list is first painted. */
    explicit ListBox (const juce::String& componentName = {}, ListBoxModel* model = nullptr);

    /** Destroys the header, then the rows with their custom components,
        then the mouse-move selector; never calls the model. */
    ~ListBox() override;

    //==============================================================================
    /** Shows another model (or none): repaints and updates the content when
        it differs from the current one. */
    void setModel (ListBoxModel* newModel);

    /** The model shown; may be null. */
    ListBoxModel* getModel() const noexcept { return model; }

    /** Reads the row count, drops selected rows that no longer exist (and
        tells the model when that changed the selection), and lays out the
        content, and the rows when the list is visible. */
    void updateContent();

    //==============================================================================
    /** Whether more than one row may be selected. */
    void setMultipleSelectionEnabled (bool shouldBeEnabled) noexcept;

    /** Whether a click toggles a row's selection instead of selecting it
        alone (with multiple selection only). */
    void setClickingTogglesRowSelection (bool flipRowSelection) noexcept;

    /** Whether a press selects its row at once; otherwise the row is
        selected on release, so that a drag can carry the rows already
        selected. */
    void setRowSelectedOnMouseDown (bool isSelectedOnMouseDown) noexcept;

    /** Whether the row under the mouse becomes the selection as the mouse
        moves over the list. */
    void setMouseMoveSelectsRows (bool shouldSelect);

    //==============================================================================
    /** Selects a row, scrolls it into view unless told not to and tells the
        model. A row that does not exist deselects all rows when the others
        are to be deselected, and is ignored otherwise. */
    void selectRow (int rowNumber, bool dontScrollToShowThisRow = false, bool deselectOthersFirst = true);

    /** With multiple selection, adds the rows from firstRow to lastRow
        (clamped to the rows) to the selection; lastRow becomes the row
        selected last. Without, selects lastRow alone. */
    void selectRangeOfRows (int firstRow, int lastRow, bool dontScrollToShowThisRange = false);

    /** Removes a row from the selection and tells the model. */
    void deselectRow (int rowNumber);

    /** Empties the selection and tells the model; does nothing, and calls
        nothing, when the selection is empty already. */
    void deselectAllRows();

    /** Deselects a selected row, else adds it to the selection. */
    void flipRowSelection (int rowNumber);

    /** A copy of the selected row numbers. */
    juce::SparseSet<int> getSelectedRows() const;

    /** Replaces the selection (rows that do not exist are dropped) and lays
        the rows out again; the model hears of it only with exactly
        juce::sendNotification. */
    void setSelectedRows (const juce::SparseSet<int>& setOfRowsToBeSelected,
                          juce::NotificationType sendNotificationEventToModel = juce::sendNotification);

    /** Whether the row is selected. */
    bool isRowSelected (int rowNumber) const;

    /** How many rows are selected. */
    int getNumSelectedRows() const;

    /** The index-th selected row in ascending order, or -1 when there are
        fewer selected rows. */
    int getSelectedRow (int index = 0) const;

    /** The row selected last while it is still selected, else -1. */
    int getLastRowSelected() const;

    /** Selects as a click with these modifiers does: Ctrl (or the toggle
        setting) flips the row, Shift extends from the row selected last,
        otherwise the row is selected, alone unless the press is on a
        selected row of a multiple selection (its release decides then). */
    void selectRowsBasedOnModifierKeys (int rowThatWasClickedOn, juce::ModifierKeys modifiers, bool isMouseUpEvent);

    //==============================================================================
    /** Scrolls to a proportion (0 .. 1) of the distance the content can
        scroll. */
    void setVerticalPosition (double newProportion);

    /** The vertical scroll position as a proportion (0 .. 1) of the
        distance the content can scroll. */
    double getVerticalPosition() const;

    /** Scrolls the least distance that shows the whole row, or its top when
        the row is taller than the view; rows that do not exist are
        ignored. */
    void scrollToEnsureRowIsOnscreen (int row);

    /** The viewport's vertical scroll bar. */
    juce::ScrollBar& getVerticalScrollBar() const noexcept;

    /** The viewport's horizontal scroll bar. */
    juce::ScrollBar& getHorizontalScrollBar() const noexcept;

    /** The row at a position in the list's coordinates, or -1 outside the
        list's width, above and below the rows, in the bottom margin and on
        rows of height 0. */
    int getRowContainingPosition (int x, int y) const noexcept;

    /** The sum of all row heights, without the bottom margin; 0 without a
        model. */
    int getRowsHeight() const noexcept;

    /** Where rows dropped at a position in the list's coordinates would
        be inserted: the number of rows whose middle lies at or above it,
        or -1 outside the list's width. */
    int getInsertionIndexForPosition (int x, int y) const noexcept;

    /** A row's rectangle, in the list's coordinates when
        relativeToComponentTopLeft, else in the content's; empty for a row
        that does not exist. */
    juce::Rectangle<int> getRowPosition (int rowNumber, bool relativeToComponentTopLeft) const noexcept;

    /** The model's custom component of a row; null when the row does not
        exist or has none. */
    juce::Component* getComponentForRowNumber (int rowNumber) const noexcept;

    /** The row a row component of this list shows; -1 for any other
        component, custom components included. */
    int getRowNumberOfComponent (const juce::Component* rowComponent) const noexcept;

    /** The width of the rows' visible area. */
    int getVisibleRowWidth() const noexcept;

    /** Sets the nominal row height (at least 1), which the viewport then
        scrolls by per step (20 pixels sideways); the rows keep the heights
        the model gives. */
    void setRowHeight (int newHeight);

    /** The nominal row height; 22 unless set. */
    int getRowHeight() const noexcept { return rowHeight; }

    /** How many rows lie wholly in view; page up and page down move the
        selection by this many rows, at least one. */
    int getNumRowsOnScreen() const noexcept;

    /** The width of the outline drawn along the list's edges; the rows lie
        inside it. */
    void setOutlineThickness (int outlineThickness);

    /** The outline's width. */
    int getOutlineThickness() const noexcept { return outlineThickness; }

    /** Puts a component (or none) above the rows, as wide as the content
        and scrolled sideways with it, at its own height. */
    void setHeaderComponent (std::unique_ptr<juce::Component> newHeaderComponent);

    /** The header above the rows; may be null. */
    juce::Component* getHeaderComponent() const noexcept { return headerComponent.get(); }

    /** Makes the rows at least this wide; a wider content scrolls sideways. */
    void setMinimumContentWidth (int newMinimumWidth);

    /** The width the content has in view when no vertical scroll bar
        shows. */
    int getVisibleContentWidth() const noexcept;

    /** Repaints the row's rectangle. */
    void repaintRow (int rowNumber) noexcept;

    /** The drag image of those of the rows that are in view: their union in
        the list's coordinates (its top-left corner in x and y), drawn 60 %
        opaque at twice the display scale. A null image when none of them
        shows. */
    virtual juce::ScaledImage createSnapshotOfRows (const juce::SparseSet<int>& rows, int& x, int& y);

    /** The viewport that scrolls the rows. */
    juce::Viewport* getViewport() const noexcept;

    /** Starts dragging rows through the enclosing juce::DragAndDropContainer,
        with their snapshot as image, placed where the rows are; does
        nothing without such a container. */
    void startDragAndDrop (const juce::MouseEvent& event, const juce::SparseSet<int>& rowsToDrag,
                           const juce::var& dragDescription, bool allowDraggingToOtherWindows);

    //==============================================================================
    /** A click that ends on the list itself reaches the model as a click on
        the background. */
    void mouseUp (const juce::MouseEvent& event) override;

    /** Scrolls with the visible scroll bars; a list without visible scroll
        bars passes the wheel to its parent. */
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    /** Lays out the content and the rows. */
    void visibilityChanged() override;

    /** Takes the opacity of the background colour again. */
    void parentHierarchyChanged() override;

    /** Fills the list with its background colour, after the first content
        update when nobody has run one yet. */
    void paint (juce::Graphics& g) override;

    /** Draws the outline, when it has a width. */
    void paintOverChildren (juce::Graphics& g) override;

    /** Up, down, page up, page down, home and end move the selection (with
        Shift and multiple selection they extend it); Return and Delete or
        Backspace go to the model for the row selected last; Ctrl+A selects
        every row with multiple selection. Other keys are not consumed. */
    bool keyPressed (const juce::KeyPress& key) override;

    /** Holds on to key-down changes while a navigation key or Return is
        down. */
    bool keyStateChanged (bool isKeyDown) override;

    /** Places the viewport inside the outline and below the header, and
        lays out the content; the viewport's scroll steps stay as they
        are. */
    void resized() override;

    /** The list, and its viewport, are opaque exactly when the background
        colour is. */
    void colourChanged() override;

    /** A list with a table interface of one column, a row per row. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    class ListViewport;
    class TableInterface;

    void selectRowInternal (int rowNumber, bool dontScroll, bool deselectOthersFirst);

    /** The lowest selected row, or -1. */
    int lowestSelectedRow() const;

    /** Tells the model (when asked) of the row selected last, and the
        accessibility clients, that the selection changed. */
    void announceSelectionChange (bool toModel);

    /** The model's heights of rows 0 .. totalItems - 1, measured now. */
    const ListRowLayout& measureRows() const;

    /** The part of the content that the viewport shows, top to bottom. */
    juce::Range<int> getViewSpan() const noexcept;

    ListBoxModel* model = nullptr;
    std::unique_ptr<ListViewport> viewport;
    std::unique_ptr<juce::Component> headerComponent;
    std::unique_ptr<ListBoxMouseMoveSelector> mouseMoveSelector;
    juce::SparseSet<int> selected;
    int totalItems = 0;
    int rowHeight = 22;
    int minimumRowWidth = 0;
    int outlineThickness = 0;
    int lastRowSelected = -1;
    bool multipleSelection = false;
    bool alwaysFlipSelection = false;
    bool hasDoneInitialUpdate = false;
    bool selectOnMouseDown = true;

    /** Refilled by every measurement: the model may change its heights
        between two calls, even const ones. */
    mutable ListRowLayout rowLayout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListBox)
};

//==============================================================================
/** The component of one row, for as long as the row exists: it paints the
    row through the model, holds the model's custom component for the row
    over its whole area, and turns presses, drags and double clicks on the
    row into selection, drags and model calls. Made and laid out by its
    list only, on the message thread. */
class ListBox::RowComponent : public juce::Component,
                              public juce::TooltipClient
{
public:
    /** A row not yet laid out: row -1, not selected, no custom component. */
    explicit RowComponent (ListBox& owner);
    ~RowComponent() override;

    /** Selects the row at once when the list selects on press and the row
        is not selected yet, unless the press may become a drag that
        scrolls the viewport; otherwise leaves it to the release. */
    void mouseDown (const juce::MouseEvent& event) override;

    /** Starts dragging the rows it would carry, once per press, when the
        model describes them. */
    void mouseDrag (const juce::MouseEvent& event) override;

    /** Selects the row when the press left it to the release and the
        gesture was no drag. */
    void mouseUp (const juce::MouseEvent& event) override;

    /** Tells the model of the double click. */
    void mouseDoubleClick (const juce::MouseEvent& event) override;

    /** The model's painting of the row. */
    void paint (juce::Graphics& g) override;

    /** The custom component covers the row. */
    void resized() override;

    /** A list item named by the model, with focus, press and toggle
        actions. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** The model's tooltip for the row. */
    juce::String getTooltip() override;

private:
    friend class ListBox;
    friend class ListBox::ListViewport;
    class RowAccessibilityHandler;

    /** Takes its row and selected state, repaints when either changed, and
        hands the custom component to the model for the row. */
    void update (int newRow, bool nowSelected);

    /** Selects by the event's modifiers and tells the model of the click. */
    void performSelection (const juce::MouseEvent& event, bool isMouseUp);

    ListBox& owner;
    std::unique_ptr<juce::Component> customComponent;
    int row = -1;
    bool isSelected = false;
    bool isDragging = false;
    bool isDraggingToScroll = false;
    bool selectRowOnMouseUp = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RowComponent)
};

} // namespace torvex
