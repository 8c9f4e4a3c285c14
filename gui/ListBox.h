/*
  ==============================================================================

   Adapted for Kestrolin from juce_ListBox.h of the JUCE library 7.0.5:
   rows of differing heights, one live row component per row.

   This file is part of the JUCE library.
   Copyright (c) 2022 - Raw Material Software Limited

   JUCE is an open source library subject to commercial or open-source
   licensing.

   By using JUCE, you agree to the terms of both the JUCE 7 End-User License
   Agreement and JUCE Privacy Policy.

   End User License Agreement: www.juce.com/juce-7-licence
   Privacy Policy: www.juce.com/juce-privacy-policy

   Or: You may also use this code under the terms of the GPL v3 (see
   www.gnu.org/licenses).

   JUCE IS PROVIDED "AS IS" WITHOUT ANY WARRANTY, AND ALL WARRANTIES, WHETHER
   EXPRESSED OR IMPLIED, INCLUDING MERCHANTABILITY AND FITNESS FOR PURPOSE, ARE
   DISCLAIMED.

  ==============================================================================
*/

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

/** Drives a torvex::ListBox as a juce::ListBoxModel drives a juce::ListBox,
    and also gives every row its own height and the list a bottom margin.

    The model holds no data of its own; whatever it shows belongs to the
    list's user, who must clear the list's model (ListBox::setModel with
    null) or destroy the list before the model. Called on the message thread
    only. Every layout asks for every row's height and component, so keep
    these operations to a few lookups. */
class ListBoxModel
{
public:
    /** Destructor. */
    virtual ~ListBoxModel() = default;

    /** The number of rows; the list reads it only when its content is
        updated. */
    virtual int getNumRows() = 0;

    /** Draws one row under its custom component. The row number may lie
        beyond the current row count while the list catches up. */
    virtual void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) = 0;

    /** Creates, updates or replaces the custom component of a row; asked at
        every row layout. The list owns what is returned; a component passed
        in and not returned is the model's to delete. The default returns
        null and deletes the component it is passed. */
    virtual juce::Component* refreshComponentForRow (int rowNumber, bool isRowSelected,
                                                     juce::Component* existingComponentToUpdate);

    /** The row's accessible title; by default "Row " and the row number
        counted from 1. */
    virtual juce::String getNameForRow (int rowNumber);

    /** A row was clicked. Does nothing by default. */
    virtual void listBoxItemClicked (int row, const juce::MouseEvent& event);

    /** A row was double-clicked. Does nothing by default. */
    virtual void listBoxItemDoubleClicked (int row, const juce::MouseEvent& event);

    /** A click ended on the list itself rather than on a row. Does nothing
        by default. */
    virtual void backgroundClicked (const juce::MouseEvent& event);

    /** The selection changed; lastRowSelected is -1 when nothing is left
        selected. Does nothing by default. */
    virtual void selectedRowsChanged (int lastRowSelected);

    /** Delete or backspace was pressed while a row was selected. Does
        nothing by default. */
    virtual void deleteKeyPressed (int lastRowSelected);

    /** Return was pressed while a row was selected. Does nothing by
        default. */
    virtual void returnKeyPressed (int lastRowSelected);

    /** The list's visible area changed. Does nothing by default. */
    virtual void listWasScrolled();

    /** The description a drag of these rows carries; a void var or an empty
        string (the default is void) starts no drag. Dragged rows may always
        be dropped onto other windows. */
    virtual juce::var getDragSourceDescription (const juce::SparseSet<int>& rowsToDescribe);

    /** The row's tooltip; empty by default. */
    virtual juce::String getTooltipForRow (int row);

    /** The row's mouse cursor; the normal cursor by default. */
    virtual juce::MouseCursor getMouseCursorForRow (int row);

    /** The row's height in pixels, 10 by default. A row of height 0 takes no
        space and is never hit by the mouse. */
    virtual int getRowHeight (int row);

    /** Empty space in pixels below the last row, part of the scrollable
        content; 0 by default. */
    virtual int getBottomMargin();
};

//==============================================================================
/** A scrolling list whose rows differ in height: the lanes of the
    arrangement, the column of track headers, a track's channel strips and
    a clip's channels.

    It behaves as juce::ListBox except that row r spans from the sum of the
    heights of rows 0 .. r - 1 for the model's height of row r, and that
    every row keeps one live row component for as long as it exists: row
    components are made when the row count grows and destroyed when it
    shrinks, never recycled while scrolling, and row component i always
    shows row i. Content is as tall as all rows plus the model's bottom
    margin. Scrolling to a row, a row's rectangle, the rows per page and the
    insertion index are computed from the rows' real extents; the nominal
    row height of setRowHeight only sets the viewport's step sizes.

    Message thread only. The list owns its viewport, header, row components
    and their custom components; the model is not owned. To destroy a list,
    clear its model and header first, then release it. The list shows no
    rows until its first content update, which its first paint runs if no
    one has called updateContent. */
class ListBox : public juce::Component,
                public juce::SettableTooltipClient
{
public:
    class RowComponent;

    /** A list showing nothing until its first content update; the model is
        stored but not read. */
    explicit ListBox (const juce::String& componentName = {}, ListBoxModel* model = nullptr);

    /** Destroys the header, then the rows and their custom components, then
        the mouse-move selector; never calls the model. */
    ~ListBox() override;

    //==============================================================================
    /** Shows another model: repaints and updates the content, unless it is
        the current one. Null empties the list. */
    void setModel (ListBoxModel* newModel);

    /** The current model, possibly null. */
    ListBoxModel* getModel() const noexcept { return model; }

    /** Reads the row count again, drops selected rows beyond it, lays out the
        content (and the rows when the list is visible) and tells the model
        if the selection shrank. */
    void updateContent();

    //==============================================================================
    /** Allows more than one selected row; off by default. */
    void setMultipleSelectionEnabled (bool shouldBeEnabled) noexcept;

    /** With multiple selection, makes a click flip a row's selection. */
    void setClickingTogglesRowSelection (bool flipRowSelection) noexcept;

    /** Whether a row is selected on mouse down (the default) or on mouse
        up. */
    void setRowSelectedOnMouseDown (bool isSelectedOnMouseDown) noexcept;

    /** Makes mouse moves select the row under the mouse, or stops it. */
    void setMouseMoveSelectsRows (bool shouldSelect);

    //==============================================================================
    /** Selects a row, scrolling it into view unless told not to; without
        multiple selection the others are always deselected. A row outside
        the list deselects everything when deselectOthersFirst is set. */
    void selectRow (int rowNumber, bool dontScrollToShowThisRow = false, bool deselectOthersFirst = true);

    /** With multiple selection, adds the rows from firstRow to lastRow (both
        clamped to the list); lastRow becomes the last row selected. */
    void selectRangeOfRows (int firstRow, int lastRow, bool dontScrollToShowThisRange = false);

    /** Deselects a selected row. */
    void deselectRow (int rowNumber);

    /** Clears a non-empty selection and tells the model; an empty one is
        left alone and the model is not called. */
    void deselectAllRows();

    /** Deselects a selected row, else adds it to the selection. */
    void flipRowSelection (int rowNumber);

    /** A copy of the selected row numbers. */
    juce::SparseSet<int> getSelectedRows() const;

    /** Replaces the selection, dropping rows beyond the row count, and lays
        the rows out. The model hears of it only with
        juce::sendNotification. */
    void setSelectedRows (const juce::SparseSet<int>& setOfRowsToBeSelected,
                          juce::NotificationType sendNotificationEventToModel = juce::sendNotification);

    /** Whether the row is selected. */
    bool isRowSelected (int rowNumber) const;

    /** The number of selected rows. */
    int getNumSelectedRows() const;

    /** The index-th selected row counted from the lowest, or -1 when there
        is none. */
    int getSelectedRow (int index = 0) const;

    /** The row selected last while it is still selected, else -1. */
    int getLastRowSelected() const;

    /** The selection a click makes: Ctrl (or clicking-toggles) flips the
        row, Shift extends from the last row selected, a plain click selects
        the row alone. */
    void selectRowsBasedOnModifierKeys (int rowThatWasClickedOn, juce::ModifierKeys modifiers, bool isMouseUpEvent);

    //==============================================================================
    /** Scrolls to a proportion 0 .. 1 of the scrollable height. */
    void setVerticalPosition (double newProportion);

    /** The scroll position as a proportion 0 .. 1 of the scrollable
        height; 0 when everything fits. */
    double getVerticalPosition() const;

    /** Scrolls as little as needed to show the row whole, or its top when it
        is taller than the visible area. Rows outside the list are
        ignored. */
    void scrollToEnsureRowIsOnscreen (int row);

    /** The viewport's vertical scroll bar. */
    juce::ScrollBar& getVerticalScrollBar() const noexcept;

    /** The viewport's horizontal scroll bar. */
    juce::ScrollBar& getHorizontalScrollBar() const noexcept;

    /** The row under a position relative to the list, or -1: outside the
        list's width, above the rows, in the bottom margin and on rows of
        height 0. */
    int getRowContainingPosition (int x, int y) const noexcept;

    /** The sum of the model's heights of all rows, without the bottom
        margin; 0 without a model. */
    int getRowsHeight() const noexcept;

    /** Where an item dropped at this position relative to the list goes:
        before the first row whose middle lies below the position, else the
        row count; -1 outside the list's width. */
    int getInsertionIndexForPosition (int x, int y) const noexcept;

    /** A row's rectangle, relative to the list as shown when
        relativeToComponentTopLeft is set, else as if the list were not
        scrolled. Rows outside the list give an empty rectangle at the top
        or the end of the rows. */
    juce::Rectangle<int> getRowPosition (int rowNumber, bool relativeToComponentTopLeft) const noexcept;

    /** The custom component of a row; null for rows outside the list and
        rows without one. */
    juce::Component* getComponentForRowNumber (int rowNumber) const noexcept;

    /** The row a row component shows; -1 for every other component,
        custom components included. */
    int getRowNumberOfComponent (const juce::Component* rowComponent) const noexcept;

    /** The viewport's view width. */
    int getVisibleRowWidth() const noexcept;

    //==============================================================================
    /** Sets the nominal row height (at least 1) and the viewport's single
        steps to 20 pixels across and that height down, then updates the
        content. Row heights themselves come from the model. */
    void setRowHeight (int newHeight);

    /** The nominal row height, 22 unless set. */
    int getRowHeight() const noexcept { return rowHeight; }

    /** The number of rows that lie whole within the visible area. */
    int getNumRowsOnScreen() const noexcept;

    /** Sets the line width of the outline along the list's edges and lays
        the list out. */
    void setOutlineThickness (int outlineThickness);

    /** The outline's line width. */
    int getOutlineThickness() const noexcept { return outlineThickness; }

    /** Replaces the header above the rows (null removes it) and lays the
        list out. The header keeps its height and spans the rows' width. */
    void setHeaderComponent (std::unique_ptr<juce::Component> newHeaderComponent);

    /** The header, possibly null. */
    juce::Component* getHeaderComponent() const noexcept { return headerComponent.get(); }

    /** Makes rows at least this wide, then updates the content. */
    void setMinimumContentWidth (int newMinimumWidth);

    /** The viewport's maximum visible width. */
    int getVisibleContentWidth() const noexcept;

    /** Repaints the area of one row without laying anything out. */
    void repaintRow (int rowNumber) noexcept;

    /** An image of the given rows among those in view, at twice the
        display scale, 60 % opaque, for a drag; x and y receive its position
        relative to the list. Null when none of the rows is in view. */
    virtual juce::ScaledImage createSnapshotOfRows (const juce::SparseSet<int>& rows, int& x, int& y);

    /** The viewport holding the rows. */
    juce::Viewport* getViewport() const noexcept;

    //==============================================================================
    /** A click that ends on the list itself is a background click. */
    void mouseUp (const juce::MouseEvent& event) override;

    /** Scrolls with the visible scroll bars; with none visible the wheel
        passes to the parent. */
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    /** Lays out the content and the rows. */
    void visibilityChanged() override;

    /** Takes its opacity from the background colour again. */
    void parentHierarchyChanged() override;

    /** Runs the first content update if none has run, then fills the
        background. */
    void paint (juce::Graphics& g) override;

    /** Draws the outline. */
    void paintOverChildren (juce::Graphics& g) override;

    /** Arrow, page, home and end keys move or extend the selection; return
        and delete or backspace go to the model while a row is selected;
        Ctrl+A selects all with multiple selection. */
    bool keyPressed (const juce::KeyPress& key) override;

    /** Claims key-down changes while a navigation key or return is held. */
    bool keyStateChanged (bool isKeyDown) override;

    /** Places the viewport inside the outline and below the header and lays
        out the content, leaving the viewport's step sizes alone. */
    void resized() override;

    /** Opaque exactly when the background colour is. */
    void colourChanged() override;

    /** A list with a one-column table interface over the rows. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** Starts a drag of the rows through the enclosing
        juce::DragAndDropContainer, with the rows' snapshot as image; does
        nothing without such a container. */
    void startDragAndDrop (const juce::MouseEvent& event, const juce::SparseSet<int>& rowsToDrag,
                           const juce::var& dragDescription, bool allowDraggingToOtherWindows);

private:
    class ListViewport;

    void selectRowInternal (int rowNumber, bool dontScroll, bool deselectOthersFirst, bool isMouseClick);
    bool hasAccessibleHeaderComponent() const;

    /** The content-relative span [top, bottom) of a row as the model gives
        the heights now; empty at the nearest end for rows outside the
        list. */
    juce::Range<int> getRowExtent (int rowNumber) const noexcept;

    /** The sum of the model's heights of rows 0 .. totalItems - 1. */
    int sumOfRowHeights() const noexcept;

    /** The model's height of a row, never below 0; needs a model. */
    int heightOfRow (int rowNumber) const noexcept;

    ListBoxModel* model = nullptr;
    std::unique_ptr<ListViewport> viewport;
    std::unique_ptr<juce::Component> headerComponent;
    std::unique_ptr<juce::MouseListener> mouseMoveSelector;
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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListBox)
};

//==============================================================================
/** The component of one row: paints the row through the model, holds the
    model's custom component for the row, and turns its mouse events into
    selection, clicks and drags. Made and destroyed by its list only. */
class ListBox::RowComponent : public juce::Component,
                              public juce::TooltipClient
{
public:
    /** A row of that list, showing no row (-1) until first laid out. */
    explicit RowComponent (ListBox& owner);

    /** Selects on mouse down, or prepares to select on mouse up. */
    void mouseDown (const juce::MouseEvent& event) override;

    /** Starts a drag of the rows once per press when the model describes
        them. */
    void mouseDrag (const juce::MouseEvent& event) override;

    /** Selects when mouse down left that for mouse up and nothing was
        dragged. */
    void mouseUp (const juce::MouseEvent& event) override;

    /** Tells the model of the double click. */
    void mouseDoubleClick (const juce::MouseEvent& event) override;

    /** Draws the row through the model. */
    void paint (juce::Graphics& g) override;

    /** Gives the custom component the whole row. */
    void resized() override;

    /** A list item titled by the model's name for the row. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** The model's tooltip for the row. */
    juce::String getTooltip() override;

private:
    friend class ListBox;
    friend class ListBox::ListViewport;
    class RowAccessibilityHandler;

    /** Takes row and selected flag (repainting when either changed), then
        the model's cursor and custom component for the row. */
    void update (int newRow, bool nowSelected);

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
