#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** What a torvex::ListBox shows and whom it tells about the user's
    gestures: the row count, each row's height and painting, the row's own
    component, and the callbacks of clicks, keys, selection and scrolling.

    Each operation means what the operation of the same name means on a
    juce::ListBoxModel, with two more: every row has its own height, and
    the content ends in a bottom margin. The list calls the model on the
    message thread only, and asks every row's height at every layout, so
    the heights and the row components should take a few lookups each.

    The model belongs to the list's user, who clears it from the list
    (torvex::ListBox::setModel with null) or destroys the list before
    destroying the model. */
class ListBoxModel
{
public:
    virtual ~ListBoxModel() = default;

    /** The number of rows. The list asks it at each content update only. */
    virtual int getNumRows() = 0;

    /** Draws a row's background, beneath the row's own component. */
    virtual void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) = 0;

    /** The component that shows a row, asked at every row layout with the
        component the row had (null at first). Return it to keep it,
        update it as needed, or return another one or null; a component
        not returned is the model's to keep or delete. By default the row
        has none and the component handed in is deleted. */
    virtual juce::Component* refreshComponentForRow (int rowNumber, bool isRowSelected,
                                                     juce::Component* existingComponentToUpdate);

    /** The row's accessible title; "Row " and the row's number counted
        from 1 by default. */
    virtual juce::String getNameForRow (int rowNumber);

    /** A row was clicked. */
    virtual void listBoxItemClicked (int row, const juce::MouseEvent& event);

    /** A row was double-clicked. */
    virtual void listBoxItemDoubleClicked (int row, const juce::MouseEvent& event);

    /** A click ended on the list itself, below or beside the rows. */
    virtual void backgroundClicked (const juce::MouseEvent& event);

    /** The selection changed; the row selected last, or -1. */
    virtual void selectedRowsChanged (int lastRowSelected);

    /** Delete or Backspace was pressed while lastRowSelected was selected. */
    virtual void deleteKeyPressed (int lastRowSelected);

    /** Return was pressed while lastRowSelected was selected. */
    virtual void returnKeyPressed (int lastRowSelected);

    /** The list's visible area moved or changed size. */
    virtual void listWasScrolled();

    /** What dragging these rows carries; a void var or an empty string
        (the default is void) starts no drag. Dragged rows may always be
        dropped onto other windows. */
    virtual juce::var getDragSourceDescription (const juce::SparseSet<int>& rowsToDescribe);

    /** The row's tooltip; empty by default. */
    virtual juce::String getTooltipForRow (int row);

    /** The mouse cursor over the row; the normal one by default. */
    virtual juce::MouseCursor getMouseCursorForRow (int row);

    /** The row's height in pixels, 10 by default. A row of height 0 takes
        no space and is never hit by the mouse. */
    virtual int getRowHeight (int row);

    /** The empty room below the last row, part of the scrollable content;
        none by default. */
    virtual int getBottomMargin();
};

} // namespace torvex
