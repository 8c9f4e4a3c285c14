/*
 * Keeps a selection of row numbers over rows of differing heights and turns clicks, keys, wheel
 * moves and drags into changes of selection or scroll position. A selection change edits the
 * selected set and the row selected last, lays the rows out again and only then notifies the model
 * and accessibility clients. Geometry queries measure the heights anew and convert between list
 * and content coordinates through the viewport's offsets. The row count, by contrast, is a copy
 * that only updateContent refreshes, so it must run whenever the model gains or loses rows.
 */
#include "gui/ListBox.h"

#include "gui/ListBoxMouseMoveSelector.h"
#include "gui/ListBoxViewport.h"

#include <limits>

namespace torvex
{

namespace
{
    /** The sideways scroll step once a nominal row height is set. */
    constexpr int listHorizontalStep = 20;

    /** The share of each row's opacity in a drag image. */
    constexpr float listSnapshotOpacity = 0.6f;

    /** Drag images are drawn at twice the display scale, sharp on screens
        of any density. */
    constexpr float listSnapshotOversampling = 2.0f;
}

ListBox::ListBox (const juce::String& componentName, ListBoxModel* modelToShow)
    : juce::Component (componentName)
{
    // The viewport has to exist before anything else runs, because colourChanged below, and later
    // resized and visibilityChanged, use it without a null check.
    viewport = std::make_unique<ListViewport> (*this);
    addAndMakeVisible (*viewport);

    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    colourChanged();

    // Set last, so no step of the construction can reach the model.
    model = modelToShow;
}

ListBox::~ListBox()
{
    // Left to the compiler, the members would go in reverse order of declaration, and the
    // selection would be gone before the rows. Resetting here lets the destructors of the header
    // and the custom components run while the list's other members still exist.
    headerComponent.reset();
    viewport.reset();
    mouseMoveSelector.reset();
}

//==============================================================================
void ListBox::setModel (ListBoxModel* newModel)
{
    if (model == newModel)
        return;

    // Between this line and updateContent the row count still belongs to the previous model.
    model = newModel;
    repaint();
    updateContent();
}

void ListBox::updateContent()
{
    // Set before the layout, and read by paint, which runs the first update itself if nobody has
    // done so by then.
    hasDoneInitialUpdate = true;
    totalItems = model != nullptr ? model->getNumRows() : 0;

    // Selected rows past the new end leave the selection; the model hears
    // of it once the rows are laid out.
    const auto dropsSelectedRows = ! selected.isEmpty() && selected.getTotalRange().getEnd() > totalItems;

    // The range's end is one past the highest selected row. With rows 2 and 7 selected and 5 rows
    // left, the end 8 exceeds 5, so everything from 5 up is removed and row 2 remains.
    if (dropsSelectedRows)
    {
        selected.removeRange ({ totalItems, std::numeric_limits<int>::max() });
        // The lowest survivor becomes the row selected last, even if the former one still exists;
        // -1 when none survives.
        lastRowSelected = lowestSelectedRow();
    }

    viewport->layOutContent (isVisible());
    viewport->resized();

    if (dropsSelectedRows)
        announceSelectionChange (true);
}

const ListRowLayout& ListBox::measureRows() const
{
    // Zero rows without a model, so the lambda has no row for which to dereference it. The model's
    // getRowHeight must not ask this list for row geometry, since that would measure again without
    // end. It must not throw either, because several noexcept queries end up here. The returned
    // reference shows the latest measurement only: the next call refills the same object.
    const auto numRows = model != nullptr ? totalItems : 0;
    rowLayout.measure (numRows, [this] (int row) { return model->getRowHeight (row); });
    return rowLayout;
}

juce::Range<int> ListBox::getViewSpan() const noexcept
{
    return juce::Range<int>::withStartAndLength (viewport->getViewPositionY(), viewport->getViewHeight());
}

//==============================================================================
void ListBox::setMultipleSelectionEnabled (bool shouldBeEnabled) noexcept
{
    multipleSelection = shouldBeEnabled;
}

void ListBox::setClickingTogglesRowSelection (bool flipRowSelection) noexcept
{
    alwaysFlipSelection = flipRowSelection;
}

void ListBox::setRowSelectedOnMouseDown (bool isSelectedOnMouseDown) noexcept
{
    selectOnMouseDown = isSelectedOnMouseDown;
}

void ListBox::setMouseMoveSelectsRows (bool shouldSelect)
{
    // Enabling twice keeps the existing selector.
    if (! shouldSelect)
        mouseMoveSelector.reset();
    else if (mouseMoveSelector == nullptr)
        mouseMoveSelector = std::make_unique<ListBoxMouseMoveSelector> (*this);
}

//==============================================================================
void ListBox::selectRow (int rowNumber, bool dontScrollToShowThisRow, bool deselectOthersFirst)
{
    selectRowInternal (rowNumber, dontScrollToShowThisRow, deselectOthersFirst);
}

void ListBox::selectRowInternal (int rowNumber, bool dontScroll, bool deselectOthersFirst)
{
    if (! multipleSelection)
        deselectOthersFirst = true;

    // Nothing to do if the row is selected and no other has to go. The model then hears nothing,
    // and the row selected last stays as it was, even if it is a different row.
    if (isRowSelected (rowNumber) && ! (deselectOthersFirst && getNumSelectedRows() > 1))
        return;

    if (! juce::isPositiveAndBelow (rowNumber, totalItems))
    {
        // Selecting -1, for instance, clears the selection by this path, and the model is told -1.
        if (deselectOthersFirst)
            deselectAllRows();

        return;
    }

    // Cleared directly and not through deselectAllRows, so that the model gets one notification
    // for the whole change instead of an extra one for an empty selection.
    if (deselectOthersFirst)
        selected.clear();

    selected.addRange ({ rowNumber, rowNumber + 1 });

    // A list without an area has no view in which to bring a row.
    if (getWidth() == 0 || getHeight() == 0)
        dontScroll = true;

    if (! dontScroll)
        scrollToEnsureRowIsOnscreen (rowNumber);

    viewport->layOutRows();
    lastRowSelected = rowNumber;
    // Comes last, so a model that queries the list from its callback finds the selection, the rows
    // and the row selected last in agreement.
    announceSelectionChange (true);
}

void ListBox::selectRangeOfRows (int firstRow, int lastRow, bool dontScrollToShowThisRange)
{
    if (multipleSelection && firstRow != lastRow)
    {
        // Clamping must precede the + 1 below: Ctrl+A passes the largest int as lastRow, which
        // would overflow. In an empty list both ends become 0; row 0 is added, removed again and
        // then refused by selectRowInternal, so nothing stays selected.
        const auto highest = juce::jmax (0, totalItems - 1);
        firstRow = juce::jlimit (0, highest, firstRow);
        lastRow = juce::jlimit (0, highest, lastRow);

        // lastRow leaves again so that selecting it below counts as a change
        // and makes it the row selected last.
        selected.addRange ({ juce::jmin (firstRow, lastRow), juce::jmax (firstRow, lastRow) + 1 });
        // For rows 2 to 5, [2, 6) is added, row 5 is taken out, and selectRowInternal puts it
        // back. Without the removal that call would return early, with no scrolling and no
        // notification.
        selected.removeRange ({ lastRow, lastRow + 1 });
    }

    // Passing false keeps rows selected earlier, so extending never shrinks a selection: with 3, 4
    // and 5 selected and 5 last, Shift+Up selects 5 to 4, which leaves all three selected and
    // makes 4 the last. Without multiple selection, selectRowInternal overrides the false.
    selectRowInternal (lastRow, dontScrollToShowThisRange, false);
}

void ListBox::deselectRow (int rowNumber)
{
    if (! isRowSelected (rowNumber))
        return;

    selected.removeRange ({ rowNumber, rowNumber + 1 });

    // With rows 2, 5 and 8 selected and 5 last, deselecting 5 makes 2 the row selected last, from
    // which the next Shift+click extends.
    if (rowNumber == lastRowSelected)
        lastRowSelected = lowestSelectedRow();

    viewport->layOutRows();
    announceSelectionChange (true);
}

void ListBox::deselectAllRows()
{
    if (selected.isEmpty())
        return;

    selected.clear();
    lastRowSelected = -1;
    viewport->layOutRows();
    announceSelectionChange (true);
}

void ListBox::flipRowSelection (int rowNumber)
{
    if (isRowSelected (rowNumber))
        deselectRow (rowNumber);
    else
        selectRowInternal (rowNumber, false, false);
}

juce::SparseSet<int> ListBox::getSelectedRows() const
{
    return selected;
}

void ListBox::setSelectedRows (const juce::SparseSet<int>& setOfRowsToBeSelected, juce::NotificationType sendNotificationEventToModel)
{
    selected = setOfRowsToBeSelected;
    // Drops rows at or past the current count, which may be 0 if the content has not been updated
    // yet.
    selected.removeRange ({ totalItems, std::numeric_limits<int>::max() });

    if (! isRowSelected (lastRowSelected))
        lastRowSelected = lowestSelectedRow();

    viewport->layOutRows();
    // Runs even if the new set equals the old one. The notification type governs the model call
    // alone; accessibility clients are told either way.
    announceSelectionChange (sendNotificationEventToModel == juce::sendNotification);
}

bool ListBox::isRowSelected (int rowNumber) const
{
    return selected.contains (rowNumber);
}

int ListBox::getNumSelectedRows() const
{
    return selected.size();
}

int ListBox::getSelectedRow (int index) const
{
    // An index past the end would make the set return 0, which could not be told from row 0.
    return juce::isPositiveAndBelow (index, selected.size()) ? selected[index] : -1;
}

int ListBox::getLastRowSelected() const
{
    return isRowSelected (lastRowSelected) ? lastRowSelected : -1;
}

int ListBox::lowestSelectedRow() const
{
    return selected.isEmpty() ? -1 : selected[0];
}

void ListBox::selectRowsBasedOnModifierKeys (int rowThatWasClickedOn, juce::ModifierKeys modifiers, bool isMouseUpEvent)
{
    // The order of the branches matters: Ctrl wins over Shift, and Shift without a row selected
    // last falls through to a plain selection. A popup click on a selected row matches no branch,
    // so a context menu can act on the whole selection.
    if (multipleSelection && (modifiers.isCommandDown() || alwaysFlipSelection))
    {
        flipRowSelection (rowThatWasClickedOn);
    }
    else if (multipleSelection && modifiers.isShiftDown() && lastRowSelected >= 0)
    {
        selectRangeOfRows (lastRowSelected, rowThatWasClickedOn);
    }
    else if (! modifiers.isPopupMenu() || ! isRowSelected (rowThatWasClickedOn))
    {
        // A press on a row of a multiple selection keeps the others, so that
        // they can be dragged together; its release then selects it alone.
        const auto keepOthers = multipleSelection && ! isMouseUpEvent && isRowSelected (rowThatWasClickedOn);
        // With 2, 3 and 4 selected, a press on 3 keeps the others and selectRowInternal returns
        // early; the release passes true, finds more than one row selected and reduces the
        // selection to 3.
        selectRowInternal (rowThatWasClickedOn, false, ! keepOthers);
    }
}

void ListBox::announceSelectionChange (bool toModel)
{
    if (toModel && model != nullptr)
        model->selectedRowsChanged (lastRowSelected);

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
}

//==============================================================================
void ListBox::setVerticalPosition (double newProportion)
{
    const auto scrollable = viewport->getViewedComponent()->getHeight() - viewport->getHeight();
    // Content 1000 high in a viewport of 200 can scroll 800, so 0.5 gives 400. Content shorter
    // than the viewport makes the distance negative, and jmax holds the position at 0.
    viewport->setViewPosition (viewport->getViewPositionX(), juce::jmax (0, juce::roundToInt (newProportion * scrollable)));
}

double ListBox::getVerticalPosition() const
{
    const auto scrollable = viewport->getViewedComponent()->getHeight() - viewport->getHeight();
    return scrollable > 0 ? viewport->getViewPositionY() / (double) scrollable : 0.0;
}

void ListBox::scrollToEnsureRowIsOnscreen (int row)
{
    const auto top = measureRows().getViewStartShowing (row, getViewSpan());

    if (top != viewport->getViewPositionY())
        viewport->setViewPosition (viewport->getViewPositionX(), top);
}

juce::ScrollBar& ListBox::getVerticalScrollBar() const noexcept
{
    return viewport->getVerticalScrollBar();
}

juce::ScrollBar& ListBox::getHorizontalScrollBar() const noexcept
{
    return viewport->getHorizontalScrollBar();
}

int ListBox::getRowContainingPosition (int x, int y) const noexcept
{
    if (! juce::isPositiveAndBelow (x, getWidth()))
        return -1;

    // Converts a list position to a content position. With an outline of 1 and a header of 24 the
    // viewport starts at 25; scrolled down by 100, y = 40 becomes 40 + 100 - 25 = 115.
    return measureRows().getRowAt (y + viewport->getViewPositionY() - viewport->getY());
}

int ListBox::getRowsHeight() const noexcept
{
    return measureRows().getRowsHeight();
}

int ListBox::getInsertionIndexForPosition (int x, int y) const noexcept
{
    if (! juce::isPositiveAndBelow (x, getWidth()))
        return -1;

    return measureRows().getInsertionIndexAt (y + viewport->getViewPositionY() - viewport->getY());
}

juce::Rectangle<int> ListBox::getRowPosition (int rowNumber, bool relativeToComponentTopLeft) const noexcept
{
    const auto* content = viewport->getViewedComponent();
    const auto bounds = measureRows().getRowBounds (rowNumber, content->getWidth());

    if (! juce::isPositiveAndBelow (rowNumber, totalItems) || ! relativeToComponentTopLeft)
        return bounds;

    // The content's position is the negated scroll offset. A row at 120 in the content, scrolled
    // by 100 in a viewport at 25, lies at 120 - 100 + 25 = 45.
    return bounds + content->getPosition() + viewport->getPosition();
}

juce::Component* ListBox::getComponentForRowNumber (int rowNumber) const noexcept
{
    if (auto* row = viewport->getRowComponent (rowNumber))
        return row->customComponent.get();

    return nullptr;
}

int ListBox::getRowNumberOfComponent (const juce::Component* rowComponent) const noexcept
{
    // Row component i shows row i, so the index found is the row number.
    for (int row = 0; row < viewport->getNumRowComponents(); ++row)
        if (viewport->getRowComponent (row) == rowComponent)
            return row;

    return -1;
}

int ListBox::getVisibleRowWidth() const noexcept
{
    return viewport->getViewWidth();
}

void ListBox::setRowHeight (int newHeight)
{
    rowHeight = juce::jmax (1, newHeight);
    viewport->setSingleStepSizes (listHorizontalStep, rowHeight);
    updateContent();
}

int ListBox::getNumRowsOnScreen() const noexcept
{
    return measureRows().getNumWholeRowsIn (getViewSpan());
}

void ListBox::setOutlineThickness (int newThickness)
{
    outlineThickness = newThickness;
    // Called directly because the list's own size has not changed, so no resize callback would
    // come.
    resized();
}

void ListBox::setHeaderComponent (std::unique_ptr<juce::Component> newHeaderComponent)
{
    // Destroys the previous header, which thereby leaves the list. The new one needs its height
    // beforehand, as resized reads it to make room.
    headerComponent = std::move (newHeaderComponent);

    if (headerComponent != nullptr)
        addAndMakeVisible (*headerComponent);

    resized();
    invalidateAccessibilityHandler();
}

void ListBox::setMinimumContentWidth (int newMinimumWidth)
{
    minimumRowWidth = newMinimumWidth;
    updateContent();
}

int ListBox::getVisibleContentWidth() const noexcept
{
    return viewport->getMaximumVisibleWidth();
}

void ListBox::repaintRow (int rowNumber) noexcept
{
    repaint (getRowPosition (rowNumber, true));
}

juce::Viewport* ListBox::getViewport() const noexcept
{
    return viewport.get();
}

//==============================================================================
juce::ScaledImage ListBox::createSnapshotOfRows (const juce::SparseSet<int>& rows, int& imageX, int& imageY)
{
    const auto inView = measureRows().getRowsOverlapping (getViewSpan());
    juce::Rectangle<int> area;

    // The first pass finds the area, the second draws. If rows 3 and 6 are dragged, the union also
    // spans 4 and 5, whose pixels stay transparent.
    for (auto row = inView.getStart(); row < inView.getEnd(); ++row)
        if (auto* rowComponent = viewport->getRowComponent (row); rowComponent != nullptr && rows.contains (row))
            area = area.getUnion (getLocalArea (rowComponent, rowComponent->getLocalBounds()));

    area = area.getIntersection (getLocalBounds());
    imageX = area.getX();
    imageY = area.getY();

    if (area.isEmpty())
        return {};

    const auto scale = juce::Component::getApproximateScaleFactorForComponent (this) * listSnapshotOversampling;
    juce::Image snapshot (juce::Image::ARGB, juce::roundToInt ((float) area.getWidth() * scale),
                          juce::roundToInt ((float) area.getHeight() * scale), true);

    for (auto row = inView.getStart(); row < inView.getEnd(); ++row)
    {
        auto* rowComponent = viewport->getRowComponent (row);

        if (rowComponent == nullptr || ! rows.contains (row))
            continue;

        // A context per row, so that one row's origin, clip and scale do not carry over to the
        // next.
        juce::Graphics g (snapshot);
        g.setOrigin ((getLocalPoint (rowComponent, juce::Point<int>()) - area.getPosition()) * listSnapshotOversampling);

        const auto rowScale = juce::Component::getApproximateScaleFactorForComponent (rowComponent) * listSnapshotOversampling;

        if (g.reduceClipRegion (rowComponent->getLocalBounds() * rowScale))
        {
            // The layer fades the row and its custom component as one picture; fading each
            // separately would let the row's background show through its children.
            g.beginTransparencyLayer (listSnapshotOpacity);
            g.addTransform (juce::AffineTransform::scale (rowScale));
            rowComponent->paintEntireComponent (g, false);
            g.endTransparencyLayer();
        }
    }

    return { snapshot, listSnapshotOversampling };
}

void ListBox::startDragAndDrop (const juce::MouseEvent& event, const juce::SparseSet<int>& rowsToDrag,
                                const juce::var& dragDescription, bool allowDraggingToOtherWindows)
{
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);

    if (container == nullptr)
        return;

    int x = 0, y = 0;
    const auto image = createSnapshotOfRows (rowsToDrag, x, y);
    // The image's corner relative to the mouse: a corner at (10, 40) and a mouse at (60, 55) give
    // (-50, -15). The event may be relative to a row, hence its conversion to the list.
    const auto offset = juce::Point<int> (x, y) - event.getEventRelativeTo (this).position.toInt();

    container->startDragging (dragDescription, this, image, allowDraggingToOtherWindows, &offset, &event.source);
}

//==============================================================================
void ListBox::mouseUp (const juce::MouseEvent& event)
{
    if (event.mouseWasClicked() && model != nullptr)
        model->backgroundClicked (event);
}

void ListBox::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    auto& horizontal = getHorizontalScrollBar();
    auto& vertical = getVerticalScrollBar();

    // Each bar takes its own delta only.
    auto sideways = wheel;
    sideways.deltaY = 0.0f;
    auto upDown = wheel;
    upDown.deltaX = 0.0f;

    // A sideways delta without a visible horizontal bar is dropped if the vertical bar can take
    // the rest; a purely sideways move goes to the base class even while the vertical bar shows.
    if (wheel.deltaX != 0.0f && horizontal.isVisible())
    {
        horizontal.mouseWheelMove (event, sideways);

        if (wheel.deltaY != 0.0f && vertical.isVisible())
            vertical.mouseWheelMove (event, upDown);
    }
    else if (wheel.deltaY != 0.0f && vertical.isVisible())
    {
        vertical.mouseWheelMove (event, upDown);
    }
    else
    {
        juce::Component::mouseWheelMove (event, wheel);
    }
}

void ListBox::visibilityChanged()
{
    // Catches up on the rows, which updateContent leaves out while the list is hidden. The row
    // count is not read again.
    viewport->layOutContent (true);
}

void ListBox::parentHierarchyChanged()
{
    // Colours can come from a parent's look and feel, so a new parent may change the background's
    // opacity.
    colourChanged();
}

void ListBox::paint (juce::Graphics& g)
{
    if (! hasDoneInitialUpdate)
        updateContent();

    g.fillAll (findColour (juce::ListBox::backgroundColourId));
}

void ListBox::paintOverChildren (juce::Graphics& g)
{
    if (outlineThickness <= 0)
        return;

    g.setColour (findColour (juce::ListBox::outlineColourId));
    g.drawRect (getLocalBounds(), outlineThickness);
}

bool ListBox::keyPressed (const juce::KeyPress& key)
{
    const auto last = lastRowSelected;
    const auto page = juce::jmax (1, getNumRowsOnScreen());
    // Requires a row selected last, which serves as the start of the range.
    const auto extend = multipleSelection && last >= 0 && key.getModifiers().isShiftDown();

    const auto moveTo = [&] (int extendedTo, int alone) {
        if (extend)
            selectRangeOfRows (last, extendedTo);
        else
            selectRow (alone);
    };

    // Extended targets may leave the rows, since selectRangeOfRows clamps them; single targets are
    // clamped here. With nothing selected last is -1, and both Up and Down pick row 0. In an empty
    // list Down yields -1, which selects nothing. Page down from row 3 by 8 in 10 rows stops at 9.
    if (key.isKeyCode (juce::KeyPress::upKey))
        moveTo (last - 1, juce::jmax (0, last - 1));
    else if (key.isKeyCode (juce::KeyPress::downKey))
        moveTo (last + 1, juce::jmin (totalItems - 1, juce::jmax (0, last + 1)));
    else if (key.isKeyCode (juce::KeyPress::pageUpKey))
        moveTo (last - page, juce::jmax (0, juce::jmax (0, last) - page));
    else if (key.isKeyCode (juce::KeyPress::pageDownKey))
        moveTo (last + page, juce::jmin (totalItems - 1, juce::jmax (0, last) + page));
    else if (key.isKeyCode (juce::KeyPress::homeKey))
        moveTo (0, 0);
    else if (key.isKeyCode (juce::KeyPress::endKey))
        moveTo (totalItems - 1, totalItems - 1);
    else if (key.isKeyCode (juce::KeyPress::returnKey) && isRowSelected (last))
    {
        if (model != nullptr)
            model->returnKeyPressed (last);
    }
    else if ((key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey)) && isRowSelected (last))
    {
        if (model != nullptr)
            model->deleteKeyPressed (last);
    }
    else if (multipleSelection && key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0))
        selectRangeOfRows (0, std::numeric_limits<int>::max());
    else
        return false;

    // Return and Delete are consumed without a model too, but not if the row selected last is no
    // longer selected: they then fall through to the false above.
    return true;
}

bool ListBox::keyStateChanged (bool isKeyDown)
{
    using Key = juce::KeyPress;

    return isKeyDown
           && (Key::isKeyCurrentlyDown (Key::upKey) || Key::isKeyCurrentlyDown (Key::pageUpKey)
               || Key::isKeyCurrentlyDown (Key::downKey) || Key::isKeyCurrentlyDown (Key::pageDownKey)
               || Key::isKeyCurrentlyDown (Key::homeKey) || Key::isKeyCurrentlyDown (Key::endKey)
               || Key::isKeyCurrentlyDown (Key::returnKey));
}

void ListBox::resized()
{
    auto area = getLocalBounds().reduced (outlineThickness);
    area.removeFromTop (headerComponent != nullptr ? headerComponent->getHeight() : 0);
    // The viewport gets what remains after the outline, then the header's height, have been taken
    // off.
    viewport->setBounds (area);

    viewport->layOutContent (false);
}

void ListBox::colourChanged()
{
    setOpaque (findColour (juce::ListBox::backgroundColourId).isOpaque());
    // Must follow the list's own flag: an opaque viewport over a translucent background would
    // promise pixels that nobody fills.
    viewport->setOpaque (isOpaque());
    repaint();
}

} // namespace torvex
