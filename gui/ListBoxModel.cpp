/*
 * Supplies defaults for the model's optional callbacks, which hold no state and call nothing on
 * the list, leaving a subclass to provide the row count and the painting.
 */
#include "gui/ListBoxModel.h"

namespace torvex
{

juce::Component* ListBoxModel::refreshComponentForRow (int, bool, juce::Component* existingComponentToUpdate)
{
    // Nobody else owns it once the row has let go of it.
    delete existingComponentToUpdate;
    // Null empties the row's slot; handing back the deleted pointer would leave the row owning
    // freed memory.
    return nullptr;
}

juce::String ListBoxModel::getNameForRow (int rowNumber)
{
    return "Row " + juce::String (rowNumber + 1);
}

void ListBoxModel::listBoxItemClicked (int, const juce::MouseEvent&) {}

void ListBoxModel::listBoxItemDoubleClicked (int, const juce::MouseEvent&) {}

void ListBoxModel::backgroundClicked (const juce::MouseEvent&) {}

void ListBoxModel::selectedRowsChanged (int) {}

void ListBoxModel::deleteKeyPressed (int) {}

void ListBoxModel::returnKeyPressed (int) {}

void ListBoxModel::listWasScrolled() {}

juce::var ListBoxModel::getDragSourceDescription (const juce::SparseSet<int>&)
{
    // A default-constructed var is void, which the row's drag check takes as nothing to carry, so
    // the release can still select.
    return {};
}

juce::String ListBoxModel::getTooltipForRow (int)
{
    return {};
}

juce::MouseCursor ListBoxModel::getMouseCursorForRow (int)
{
    return juce::MouseCursor::NormalCursor;
}

int ListBoxModel::getRowHeight (int)
{
    return 10;
}

int ListBoxModel::getBottomMargin()
{
    return 0;
}

} // namespace torvex
