/*
 * Keeps one row in step with its list and turns mouse gestures into selection, clicks and drags.
 * The viewport's layout calls update with the row's number and selected state, and later mouse and
 * paint calls pass these on to the list or the model. A press either selects at once or leaves
 * that to the release, and three flags, cleared at each press, carry the decision and what the
 * drag became through to mouseUp.
 */
#include "gui/ListBox.h"

namespace torvex
{

namespace
{
    /** Whether a drag by this input would scroll the viewport rather than
        drag rows: then a press must not select at once. */
    bool dragScrollsListViewport (const juce::Viewport& viewport, const juce::MouseInputSource& source)
    {
        switch (viewport.getScrollOnDragMode())
        {
            case juce::Viewport::ScrollOnDragMode::all:
                return true;
            case juce::Viewport::ScrollOnDragMode::nonHover:
                // A touch cannot hover, so its drag scrolls and gives true; a mouse can, and gives
                // false.
                return ! source.canHover();
            case juce::Viewport::ScrollOnDragMode::never:
                break;
        }

        return false;
    }

    /** Whether a drag description carries anything: a void var or an empty
        string starts no drag. */
    bool describesListDrag (const juce::var& description)
    {
        return ! description.isVoid() && ! (description.isString() && description.toString().isEmpty());
    }
}

ListBox::RowComponent::RowComponent (ListBox& list)
    : owner (list)
{
}

ListBox::RowComponent::~RowComponent() = default;

void ListBox::RowComponent::update (int newRow, bool nowSelected)
{
    // An unchanged row is not repainted here, but the model is still asked for its cursor and
    // component below.
    if (row != newRow || isSelected != nowSelected)
    {
        repaint();
        row = newRow;
        isSelected = nowSelected;
    }

    auto* model = owner.getModel();

    if (model == nullptr)
        return;

    setMouseCursor (model->getMouseCursorForRow (row));

    // The model decides whether the row keeps, updates or replaces its
    // component; one it does not hand back is its own.
    customComponent.reset (model->refreshComponentForRow (row, isSelected, customComponent.release()));

    if (customComponent != nullptr)
    {
        addAndMakeVisible (*customComponent);
        customComponent->setBounds (getLocalBounds());
        setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    }
    else
    {
        setFocusContainerType (juce::Component::FocusContainerType::none);
    }
}

void ListBox::RowComponent::performSelection (const juce::MouseEvent& event, bool isMouseUp)
{
    // The selection changes before the model hears of the click, so listBoxItemClicked finds it
    // already updated.
    owner.selectRowsBasedOnModifierKeys (row, event.mods, isMouseUp);

    if (auto* model = owner.getModel())
        model->listBoxItemClicked (row, event);
}

void ListBox::RowComponent::mouseDown (const juce::MouseEvent& event)
{
    // Cleared before the enabled check, so a disabled row cannot act on flags left from an earlier
    // press.
    isDragging = false;
    isDraggingToScroll = false;
    selectRowOnMouseUp = false;

    if (! isEnabled())
        return;

    // A press on a selected row waits for the release, so with rows 2 to 4 selected, dragging row
    // 3 carries all three.
    if (owner.selectOnMouseDown && ! isSelected && ! dragScrollsListViewport (*owner.getViewport(), event.source))
        performSelection (event, false);
    else
        selectRowOnMouseUp = true;
}

void ListBox::RowComponent::mouseDrag (const juce::MouseEvent& event)
{
    auto* model = owner.getModel();

    if (model != nullptr && isEnabled() && event.mouseWasDraggedSinceMouseDown() && ! isDragging)
    {
        juce::SparseSet<int> rowsToDrag;

        // An unselected row whose selection waits for the release is dragged alone: row 5 gives
        // the half-open range 5 to 6.
        if (owner.selectOnMouseDown || owner.isRowSelected (row))
            rowsToDrag = owner.getSelectedRows();
        else
            rowsToDrag.addRange ({ row, row + 1 });

        // Empty when selectOnMouseDown is set but the press was held back for scrolling and
        // nothing else was selected.
        if (! rowsToDrag.isEmpty())
        {
            const auto description = model->getDragSourceDescription (rowsToDrag);

            if (describesListDrag (description))
            {
                // Stops later drag events from starting a second drag, and mouseUp from selecting.
                isDragging = true;
                owner.startDragAndDrop (event, rowsToDrag, description, true);
            }
        }
    }

    isDraggingToScroll = owner.getViewport()->isCurrentlyScrollingOnDrag();
}

void ListBox::RowComponent::mouseUp (const juce::MouseEvent& event)
{
    if (isEnabled() && selectRowOnMouseUp && ! (isDragging || isDraggingToScroll))
        performSelection (event, true);
}

void ListBox::RowComponent::mouseDoubleClick (const juce::MouseEvent& event)
{
    if (auto* model = owner.getModel(); model != nullptr && isEnabled())
        model->listBoxItemDoubleClicked (row, event);
}

void ListBox::RowComponent::paint (juce::Graphics& g)
{
    if (auto* model = owner.getModel())
        model->paintListBoxItem (row, g, getWidth(), getHeight(), isSelected);
}

void ListBox::RowComponent::resized()
{
    // The layout sets the row's bounds before calling update, so a size change reaches the
    // existing component here first.
    if (customComponent != nullptr)
        customComponent->setBounds (getLocalBounds());
}

juce::String ListBox::RowComponent::getTooltip()
{
    if (auto* model = owner.getModel())
        return model->getTooltipForRow (row);

    return {};
}

} // namespace torvex
