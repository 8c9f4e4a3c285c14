/*
 * Turns mouse moves and exits into selections, converting each event to the list's coordinates
 * first because it may come from a nested child.
 */
#include "gui/ListBoxMouseMoveSelector.h"

#include "gui/ListBox.h"

namespace torvex
{

ListBoxMouseMoveSelector::ListBoxMouseMoveSelector (ListBox& listToFollow)
    : list (listToFollow)
{
    // True includes nested children; without it, moves over the row components covering the list
    // would go unheard.
    list.addMouseListener (this, true);
}

ListBoxMouseMoveSelector::~ListBoxMouseMoveSelector()
{
    list.removeMouseListener (this);
}

void ListBoxMouseMoveSelector::mouseMove (const juce::MouseEvent& event)
{
    selectRowUnder (event);
}

void ListBoxMouseMoveSelector::mouseExit (const juce::MouseEvent& event)
{
    selectRowUnder (event);
}

void ListBoxMouseMoveSelector::selectRowUnder (const juce::MouseEvent& event)
{
    // Row -1, off the rows, deselects them all.
    const auto position = event.getEventRelativeTo (&list).position.toInt();
    list.selectRow (list.getRowContainingPosition (position.x, position.y), true);
}

} // namespace torvex
