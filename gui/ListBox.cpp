/*
  ==============================================================================

   Adapted for Kestrolin from juce_ListBox.cpp of the JUCE library 7.0.5:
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

#include "gui/ListBox.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace torvex
{

namespace
{
    // Geometry and timing of the list.
    namespace geometry
    {
        constexpr int defaultModelRowHeight = 10;
        constexpr int horizontalSingleStep = 20;
    }

    namespace snapshot
    {
        /** Drag images are drawn at this multiple of the display scale. */
        constexpr float additionalScale = 2.0f;
        constexpr float rowOpacity = 0.6f;
    }

    /** Delay after the last change of the visible area before screen readers
        hear that the structure changed. */
    constexpr int structureChangeDelayMs = 50;

    /** Whether a drag of this input would scroll the viewport rather than
        reach the rows. */
    bool viewportWouldScrollOnEvent (const juce::Viewport* viewport, const juce::MouseInputSource& source) noexcept
    {
        if (viewport == nullptr)
            return false;

        switch (viewport->getScrollOnDragMode())
        {
            case juce::Viewport::ScrollOnDragMode::all:      return true;
            case juce::Viewport::ScrollOnDragMode::nonHover: return ! source.canHover();
            case juce::Viewport::ScrollOnDragMode::never:    return false;
        }

        return false;
    }

    void notifySelectionChanged (juce::Component& list)
    {
        if (auto* handler = list.getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
    }
}

//==============================================================================
juce::Component* ListBoxModel::refreshComponentForRow (int, bool, juce::Component* existingComponentToUpdate)
{
    // Returning null makes this the component's owner; a row can carry one
    // from an earlier model.
    delete existingComponentToUpdate;
    return nullptr;
}

juce::String ListBoxModel::getNameForRow (int rowNumber)                     { return "Row " + juce::String (rowNumber + 1); }
void ListBoxModel::listBoxItemClicked (int, const juce::MouseEvent&)         {}
void ListBoxModel::listBoxItemDoubleClicked (int, const juce::MouseEvent&)   {}
void ListBoxModel::backgroundClicked (const juce::MouseEvent&)               {}
void ListBoxModel::selectedRowsChanged (int)                                 {}
void ListBoxModel::deleteKeyPressed (int)                                    {}
void ListBoxModel::returnKeyPressed (int)                                    {}
void ListBoxModel::listWasScrolled()                                         {}
juce::var ListBoxModel::getDragSourceDescription (const juce::SparseSet<int>&) { return {}; }
juce::String ListBoxModel::getTooltipForRow (int)                            { return {}; }
juce::MouseCursor ListBoxModel::getMouseCursorForRow (int)                   { return juce::MouseCursor::NormalCursor; }
int ListBoxModel::getRowHeight (int)                                         { return geometry::defaultModelRowHeight; }
int ListBoxModel::getBottomMargin()                                          { return 0; }

//==============================================================================
/** Scrolls the content component, whose children are the row components.
    Invariant after every row layout: rows[i] exists for exactly the rows
    0 .. totalItems - 1 and shows row i. */
class ListBox::ListViewport : public juce::Viewport,
                              private juce::Timer
{
public:
    explicit ListViewport (ListBox& list)
        : owner (list)
    {
        setWantsKeyboardFocus (false);

        struct IgnoredComponent : juce::Component
        {
            std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
            {
                return createIgnoredAccessibilityHandler (*this);
            }
        };

        auto content = std::make_unique<IgnoredComponent>();
        content->setWantsKeyboardFocus (false);
        setViewedComponent (content.release());
    }

    /** The row component of a row of the list, or null. */
    RowComponent* getRowComponent (int row) const noexcept
    {
        if (juce::isPositiveAndBelow (row, std::min (owner.totalItems, (int) rows.size())))
            return rows[(size_t) row].get();

        return nullptr;
    }

    int getRowNumberOfComponent (const juce::Component* rowComponent) const noexcept
    {
        const auto iter = std::find_if (rows.begin(), rows.end(),
                                        [rowComponent] (auto& ptr) { return ptr.get() == rowComponent; });

        return iter == rows.end() ? -1 : (int) std::distance (rows.begin(), iter);
    }

    void visibleAreaChanged (const juce::Rectangle<int>&) override
    {
        layOutContent (true);

        if (auto* m = owner.getModel())
            m->listWasScrolled();

        startTimer (structureChangeDelayMs);
    }

    /** Sizes the content to all rows plus the bottom margin, keeping its
        position unless it would leave empty space below a taller content,
        and lays out the rows when asked and no layout has run meanwhile. */
    void layOutContent (bool makeSureRowsAreLaidOut)
    {
        hasUpdated = false;

        auto& content = *getViewedComponent();
        const auto newX = content.getX();
        auto newY = content.getY();
        const auto newW = std::max (owner.minimumRowWidth, getMaximumVisibleWidth());
        const auto margin = owner.model != nullptr ? std::max (0, owner.model->getBottomMargin()) : 0;
        const auto newH = owner.sumOfRowHeights() + margin;

        if (newY + newH < getMaximumVisibleHeight() && newH > getMaximumVisibleHeight())
            newY = getMaximumVisibleHeight() - newH;

        content.setBounds (newX, newY, newW, newH);

        if (makeSureRowsAreLaidOut && ! hasUpdated)
            layOutRows();
    }

    /** Makes one row component per row, stacks them without gaps and
        refreshes each with its row and selected state. */
    void layOutRows()
    {
        hasUpdated = true;

        auto& content = *getViewedComponent();
        const auto numRows = (size_t) std::max (0, owner.totalItems);

        while (rows.size() > numRows)
            rows.pop_back();

        while (rows.size() < numRows)
        {
            rows.push_back (std::make_unique<RowComponent> (owner));
            content.addAndMakeVisible (*rows.back());
        }

        const auto width = content.getWidth();
        auto y = 0;

        // The model runs inside this loop and may change the list, so every
        // step checks the bounds again.
        for (auto r = 0; r < owner.totalItems && r < (int) rows.size(); ++r)
        {
            const auto height = owner.heightOfRow (r);
            rows[(size_t) r]->setBounds (0, y, width, height);
            y += height;

            rows[(size_t) r]->update (r, owner.isRowSelected (r));
        }

        if (auto* header = owner.headerComponent.get())
            header->setBounds (owner.outlineThickness + content.getX(),
                               owner.outlineThickness,
                               std::max (owner.getWidth() - owner.outlineThickness * 2, content.getWidth()),
                               header->getHeight());
    }

    void paint (juce::Graphics& g) override
    {
        // An opaque viewport covering the whole list keeps the list's own
        // paint from being called, so the first content update runs here too.
        if (! owner.hasDoneInitialUpdate)
            owner.updateContent();

        if (isOpaque())
            g.fillAll (owner.findColour (juce::ListBox::backgroundColourId));
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (juce::Viewport::respondsToKey (key))
        {
            const int allowableMods = owner.multipleSelection ? juce::ModifierKeys::shiftModifier : 0;

            // The list, not the viewport, turns these into selection moves.
            if ((key.getModifiers().getRawFlags() & ~allowableMods) == 0)
                return false;
        }

        return juce::Viewport::keyPressed (key);
    }

    /** Set by every row layout, cleared when a layout that may need one
        begins, so that nested layouts run the rows once. */
    bool hasUpdated = false;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return createIgnoredAccessibilityHandler (*this);
    }

    void timerCallback() override
    {
        stopTimer();

        if (auto* handler = owner.getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
    }

    ListBox& owner;
    std::vector<std::unique_ptr<RowComponent>> rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListViewport)
};

//==============================================================================
/** Selects the row under the mouse on every move and exit, without
    scrolling; the list's mouse listener for as long as it lives. */
class ListBoxMouseMoveSelector : public juce::MouseListener
{
public:
    explicit ListBoxMouseMoveSelector (ListBox& list)
        : owner (list)
    {
        owner.addMouseListener (this, true);
    }

    ~ListBoxMouseMoveSelector() override
    {
        owner.removeMouseListener (this);
    }

    void mouseMove (const juce::MouseEvent& e) override
    {
        const auto pos = e.getEventRelativeTo (&owner).position.toInt();
        owner.selectRow (owner.getRowContainingPosition (pos.x, pos.y), true);
    }

    void mouseExit (const juce::MouseEvent& e) override
    {
        mouseMove (e);
    }

private:
    ListBox& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListBoxMouseMoveSelector)
};

//==============================================================================
ListBox::RowComponent::RowComponent (ListBox& list)
    : owner (list)
{
}

void ListBox::RowComponent::paint (juce::Graphics& g)
{
    if (auto* m = owner.getModel())
        m->paintListBoxItem (row, g, getWidth(), getHeight(), isSelected);
}

void ListBox::RowComponent::update (int newRow, bool nowSelected)
{
    if (row != newRow || isSelected != nowSelected)
    {
        repaint();
        row = newRow;
        isSelected = nowSelected;
    }

    if (auto* m = owner.getModel())
    {
        setMouseCursor (m->getMouseCursorForRow (row));

        customComponent.reset (m->refreshComponentForRow (newRow, nowSelected, customComponent.release()));

        if (customComponent != nullptr)
        {
            addAndMakeVisible (customComponent.get());
            customComponent->setBounds (getLocalBounds());
            setFocusContainerType (FocusContainerType::focusContainer);
        }
        else
        {
            setFocusContainerType (FocusContainerType::none);
        }
    }
}

void ListBox::RowComponent::performSelection (const juce::MouseEvent& e, bool isMouseUp)
{
    owner.selectRowsBasedOnModifierKeys (row, e.mods, isMouseUp);

    if (auto* m = owner.getModel())
        m->listBoxItemClicked (row, e);
}

void ListBox::RowComponent::mouseDown (const juce::MouseEvent& e)
{
    isDragging = false;
    isDraggingToScroll = false;
    selectRowOnMouseUp = false;

    if (isEnabled())
    {
        if (owner.selectOnMouseDown && ! isSelected && ! viewportWouldScrollOnEvent (owner.getViewport(), e.source))
            performSelection (e, false);
        else
            selectRowOnMouseUp = true;
    }
}

void ListBox::RowComponent::mouseUp (const juce::MouseEvent& e)
{
    if (isEnabled() && selectRowOnMouseUp && ! (isDragging || isDraggingToScroll))
        performSelection (e, true);
}

void ListBox::RowComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (isEnabled())
        if (auto* m = owner.getModel())
            m->listBoxItemDoubleClicked (row, e);
}

void ListBox::RowComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (auto* m = owner.getModel())
    {
        if (isEnabled() && e.mouseWasDraggedSinceMouseDown() && ! isDragging)
        {
            juce::SparseSet<int> rowsToDrag;

            if (owner.selectOnMouseDown || owner.isRowSelected (row))
                rowsToDrag = owner.getSelectedRows();
            else
                rowsToDrag.addRange (juce::Range<int>::withStartAndLength (row, 1));

            if (rowsToDrag.size() > 0)
            {
                const auto description = m->getDragSourceDescription (rowsToDrag);

                if (! (description.isVoid() || (description.isString() && description.toString().isEmpty())))
                {
                    isDragging = true;
                    owner.startDragAndDrop (e, rowsToDrag, description, true);
                }
            }
        }
    }

    if (! isDraggingToScroll)
        if (auto* vp = owner.getViewport())
            isDraggingToScroll = vp->isCurrentlyScrollingOnDrag();
}

void ListBox::RowComponent::resized()
{
    if (customComponent != nullptr)
        customComponent->setBounds (getLocalBounds());
}

juce::String ListBox::RowComponent::getTooltip()
{
    if (auto* m = owner.getModel())
        return m->getTooltipForRow (row);

    return {};
}

//==============================================================================
class ListBox::RowComponent::RowAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit RowAccessibilityHandler (RowComponent& rowComponentToWrap)
        : juce::AccessibilityHandler (rowComponentToWrap,
                                      juce::AccessibilityRole::listItem,
                                      makeActions (rowComponentToWrap),
                                      { std::make_unique<RowCellInterface> (*this) }),
          rowComponent (rowComponentToWrap)
    {
    }

    juce::String getTitle() const override
    {
        if (auto* m = rowComponent.owner.getModel())
            return m->getNameForRow (rowComponent.row);

        return {};
    }

    juce::String getHelp() const override { return rowComponent.getTooltip(); }

    juce::AccessibleState getCurrentState() const override
    {
        if (auto* m = rowComponent.owner.getModel())
            if (rowComponent.row >= m->getNumRows())
                return juce::AccessibleState().withIgnored();

        auto state = juce::AccessibilityHandler::getCurrentState().withAccessibleOffscreen();

        state = rowComponent.owner.multipleSelection ? state.withMultiSelectable() : state.withSelectable();

        if (rowComponent.isSelected)
            state = state.withSelected();

        return state;
    }

private:
    class RowCellInterface : public juce::AccessibilityCellInterface
    {
    public:
        explicit RowCellInterface (RowAccessibilityHandler& h) : handler (h) {}

        int getDisclosureLevel() const override { return 0; }

        const juce::AccessibilityHandler* getTableHandler() const override
        {
            return handler.rowComponent.owner.getAccessibilityHandler();
        }

    private:
        RowAccessibilityHandler& handler;
    };

    static juce::AccessibilityActions makeActions (RowComponent& rowComponent)
    {
        auto onFocus = [&rowComponent]
        {
            rowComponent.owner.scrollToEnsureRowIsOnscreen (rowComponent.row);
            rowComponent.owner.selectRow (rowComponent.row);
        };

        auto onPress = [&rowComponent, onFocus]
        {
            onFocus();
            rowComponent.owner.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        };

        auto onToggle = [&rowComponent]
        {
            rowComponent.owner.flipRowSelection (rowComponent.row);
        };

        return juce::AccessibilityActions().addAction (juce::AccessibilityActionType::focus, std::move (onFocus))
                                           .addAction (juce::AccessibilityActionType::press, std::move (onPress))
                                           .addAction (juce::AccessibilityActionType::toggle, std::move (onToggle));
    }

    RowComponent& rowComponent;
};

std::unique_ptr<juce::AccessibilityHandler> ListBox::RowComponent::createAccessibilityHandler()
{
    return std::make_unique<RowAccessibilityHandler> (*this);
}

//==============================================================================
ListBox::ListBox (const juce::String& name, ListBoxModel* m)
    : juce::Component (name)
{
    viewport = std::make_unique<ListViewport> (*this);
    addAndMakeVisible (viewport.get());

    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    colourChanged();

    model = m;
}

ListBox::~ListBox()
{
    headerComponent.reset();
    viewport.reset();
    mouseMoveSelector.reset();
}

void ListBox::setModel (ListBoxModel* newModel)
{
    if (model != newModel)
    {
        model = newModel;
        repaint();
        updateContent();
    }
}

void ListBox::setMultipleSelectionEnabled (bool b) noexcept    { multipleSelection = b; }
void ListBox::setClickingTogglesRowSelection (bool b) noexcept { alwaysFlipSelection = b; }
void ListBox::setRowSelectedOnMouseDown (bool b) noexcept      { selectOnMouseDown = b; }

void ListBox::setMouseMoveSelectsRows (bool shouldSelect)
{
    if (! shouldSelect)
        mouseMoveSelector.reset();
    else if (mouseMoveSelector == nullptr)
        mouseMoveSelector = std::make_unique<ListBoxMouseMoveSelector> (*this);
}

//==============================================================================
void ListBox::paint (juce::Graphics& g)
{
    if (! hasDoneInitialUpdate)
        updateContent();

    g.fillAll (findColour (juce::ListBox::backgroundColourId));
}

void ListBox::paintOverChildren (juce::Graphics& g)
{
    if (outlineThickness > 0)
    {
        g.setColour (findColour (juce::ListBox::outlineColourId));
        g.drawRect (getLocalBounds(), outlineThickness);
    }
}

void ListBox::resized()
{
    const auto headerHeight = headerComponent != nullptr ? headerComponent->getHeight() : 0;
    viewport->setBoundsInset (juce::BorderSize<int> (outlineThickness + headerHeight, outlineThickness,
                                                     outlineThickness, outlineThickness));

    // The single steps stay the viewport's own unless setRowHeight chose
    // them: rows have no common height to step by.
    viewport->layOutContent (false);
}

void ListBox::visibilityChanged()
{
    viewport->layOutContent (true);
}

juce::Viewport* ListBox::getViewport() const noexcept
{
    return viewport.get();
}

//==============================================================================
void ListBox::updateContent()
{
    hasDoneInitialUpdate = true;
    totalItems = model != nullptr ? std::max (0, model->getNumRows()) : 0;

    auto selectionChanged = false;

    if (selected.size() > 0 && selected[selected.size() - 1] >= totalItems)
    {
        selected.removeRange ({ totalItems, std::numeric_limits<int>::max() });
        lastRowSelected = getSelectedRow (0);
        selectionChanged = true;
    }

    viewport->layOutContent (isVisible());
    viewport->resized();

    if (selectionChanged)
    {
        if (model != nullptr)
            model->selectedRowsChanged (lastRowSelected);

        notifySelectionChanged (*this);
    }
}

//==============================================================================
void ListBox::selectRow (int row, bool dontScroll, bool deselectOthersFirst)
{
    selectRowInternal (row, dontScroll, deselectOthersFirst, false);
}

// Clicks and keys scroll alike, by the least movement that shows the row, so
// the kind of selection does not matter here.
void ListBox::selectRowInternal (int row, bool dontScroll, bool deselectOthersFirst, bool /*isMouseClick*/)
{
    if (! multipleSelection)
        deselectOthersFirst = true;

    if (isRowSelected (row) && ! (deselectOthersFirst && getNumSelectedRows() > 1))
        return;

    if (! juce::isPositiveAndBelow (row, totalItems))
    {
        if (deselectOthersFirst)
            deselectAllRows();

        return;
    }

    if (deselectOthersFirst)
        selected.clear();

    selected.addRange ({ row, row + 1 });

    if (getHeight() == 0 || getWidth() == 0)
        dontScroll = true;

    // A scroll lays the rows out through the visible-area change; only a
    // list that did not move needs its own layout.
    viewport->hasUpdated = false;

    if (! dontScroll)
        scrollToEnsureRowIsOnscreen (row);

    if (! viewport->hasUpdated)
        viewport->layOutRows();

    lastRowSelected = row;

    if (model != nullptr)
        model->selectedRowsChanged (row);

    notifySelectionChanged (*this);
}

void ListBox::deselectRow (int row)
{
    if (! selected.contains (row))
        return;

    selected.removeRange ({ row, row + 1 });

    if (row == lastRowSelected)
        lastRowSelected = getSelectedRow (0);

    viewport->layOutRows();

    if (model != nullptr)
        model->selectedRowsChanged (lastRowSelected);

    notifySelectionChanged (*this);
}

void ListBox::setSelectedRows (const juce::SparseSet<int>& setOfRowsToBeSelected,
                               juce::NotificationType sendNotificationEventToModel)
{
    selected = setOfRowsToBeSelected;
    selected.removeRange ({ totalItems, std::numeric_limits<int>::max() });

    if (! isRowSelected (lastRowSelected))
        lastRowSelected = getSelectedRow (0);

    viewport->layOutRows();

    if (model != nullptr && sendNotificationEventToModel == juce::sendNotification)
        model->selectedRowsChanged (lastRowSelected);

    notifySelectionChanged (*this);
}

juce::SparseSet<int> ListBox::getSelectedRows() const
{
    return selected;
}

void ListBox::selectRangeOfRows (int firstRow, int lastRow, bool dontScrollToShowThisRange)
{
    if (multipleSelection && firstRow != lastRow)
    {
        const auto highest = std::max (0, totalItems - 1);
        firstRow = juce::jlimit (0, highest, firstRow);
        lastRow = juce::jlimit (0, highest, lastRow);

        selected.addRange ({ std::min (firstRow, lastRow), std::max (firstRow, lastRow) + 1 });
        // Taken out so that selecting it below makes it the last row selected.
        selected.removeRange ({ lastRow, lastRow + 1 });
    }

    selectRowInternal (lastRow, dontScrollToShowThisRange, false, true);
}

void ListBox::flipRowSelection (int row)
{
    if (isRowSelected (row))
        deselectRow (row);
    else
        selectRowInternal (row, false, false, true);
}

void ListBox::deselectAllRows()
{
    if (selected.isEmpty())
        return;

    selected.clear();
    lastRowSelected = -1;

    viewport->layOutRows();

    if (model != nullptr)
        model->selectedRowsChanged (lastRowSelected);

    notifySelectionChanged (*this);
}

void ListBox::selectRowsBasedOnModifierKeys (int row, juce::ModifierKeys mods, bool isMouseUpEvent)
{
    if (multipleSelection && (mods.isCommandDown() || alwaysFlipSelection))
        flipRowSelection (row);
    else if (multipleSelection && mods.isShiftDown() && lastRowSelected >= 0)
        selectRangeOfRows (lastRowSelected, row);
    else if (! mods.isPopupMenu() || ! isRowSelected (row))
        selectRowInternal (row, false, ! (multipleSelection && ! isMouseUpEvent && isRowSelected (row)), true);
}

int ListBox::getNumSelectedRows() const
{
    return selected.size();
}

int ListBox::getSelectedRow (int index) const
{
    return juce::isPositiveAndBelow (index, selected.size()) ? selected[index] : -1;
}

bool ListBox::isRowSelected (int row) const
{
    return selected.contains (row);
}

int ListBox::getLastRowSelected() const
{
    return isRowSelected (lastRowSelected) ? lastRowSelected : -1;
}

//==============================================================================
int ListBox::heightOfRow (int row) const noexcept
{
    // A negative height would fold the rows below back over this one.
    return std::max (0, model->getRowHeight (row));
}

int ListBox::sumOfRowHeights() const noexcept
{
    auto sum = 0;

    if (model != nullptr)
        for (auto r = 0; r < totalItems; ++r)
            sum += heightOfRow (r);

    return sum;
}

juce::Range<int> ListBox::getRowExtent (int row) const noexcept
{
    if (model == nullptr || row < 0)
        return {};

    auto top = 0;

    for (auto r = 0; r < std::min (row, totalItems); ++r)
        top += heightOfRow (r);

    if (row >= totalItems)
        return { top, top };

    return juce::Range<int>::withStartAndLength (top, heightOfRow (row));
}

int ListBox::getRowsHeight() const noexcept
{
    return sumOfRowHeights();
}

int ListBox::getRowContainingPosition (int x, int y) const noexcept
{
    if (! juce::isPositiveAndBelow (x, getWidth()) || model == nullptr)
        return -1;

    const auto position = y + viewport->getViewPositionY() - viewport->getY();
    auto top = 0;

    for (auto r = 0; r < totalItems && top <= position; ++r)
    {
        const auto bottom = top + heightOfRow (r);

        if (top <= position && position < bottom)
            return r;

        top = bottom;
    }

    return -1;
}

int ListBox::getInsertionIndexForPosition (int x, int y) const noexcept
{
    if (! juce::isPositiveAndBelow (x, getWidth()))
        return -1;

    if (model == nullptr)
        return 0;

    const auto position = y + viewport->getViewPositionY() - viewport->getY();
    auto top = 0;

    for (auto r = 0; r < totalItems; ++r)
    {
        const auto height = heightOfRow (r);

        // Above the row's middle: the item goes before it.
        if (2 * position < 2 * top + height)
            return r;

        top += height;
    }

    return totalItems;
}

juce::Component* ListBox::getComponentForRowNumber (int row) const noexcept
{
    if (auto* rowComponent = viewport->getRowComponent (row))
        return rowComponent->customComponent.get();

    return nullptr;
}

int ListBox::getRowNumberOfComponent (const juce::Component* rowComponent) const noexcept
{
    return viewport->getRowNumberOfComponent (rowComponent);
}

juce::Rectangle<int> ListBox::getRowPosition (int rowNumber, bool relativeToComponentTopLeft) const noexcept
{
    const auto extent = getRowExtent (rowNumber);
    auto y = viewport->getY() + extent.getStart();

    if (relativeToComponentTopLeft)
        y -= viewport->getViewPositionY();

    return { viewport->getX(), y, viewport->getViewedComponent()->getWidth(), extent.getLength() };
}

void ListBox::setVerticalPosition (double proportion)
{
    const auto offscreen = viewport->getViewedComponent()->getHeight() - viewport->getHeight();

    viewport->setViewPosition (viewport->getViewPositionX(), std::max (0, juce::roundToInt (proportion * offscreen)));
}

double ListBox::getVerticalPosition() const
{
    const auto offscreen = viewport->getViewedComponent()->getHeight() - viewport->getHeight();

    return offscreen > 0 ? viewport->getViewPositionY() / (double) offscreen : 0.0;
}

int ListBox::getVisibleRowWidth() const noexcept
{
    return viewport->getViewWidth();
}

void ListBox::scrollToEnsureRowIsOnscreen (int row)
{
    if (! juce::isPositiveAndBelow (row, totalItems))
        return;

    const auto extent = getRowExtent (row);
    const auto viewTop = viewport->getViewPositionY();
    const auto visibleHeight = viewport->getMaximumVisibleHeight();

    if (extent.getStart() < viewTop)
        viewport->setViewPosition (viewport->getViewPositionX(), extent.getStart());
    else if (extent.getEnd() > viewTop + visibleHeight)
        viewport->setViewPosition (viewport->getViewPositionX(),
                                   std::max (0, std::min (extent.getStart(), extent.getEnd() - visibleHeight)));
}

int ListBox::getNumRowsOnScreen() const noexcept
{
    if (model == nullptr)
        return 0;

    const auto viewTop = viewport->getViewPositionY();
    const auto viewBottom = viewTop + viewport->getMaximumVisibleHeight();
    auto count = 0;
    auto top = 0;

    for (auto r = 0; r < totalItems && top <= viewBottom; ++r)
    {
        const auto bottom = top + heightOfRow (r);

        if (top >= viewTop && bottom <= viewBottom)
            ++count;

        top = bottom;
    }

    return count;
}

//==============================================================================
bool ListBox::keyPressed (const juce::KeyPress& key)
{
    // Rows taller than the visible area would leave no whole row on screen;
    // paging then still moves by one row.
    const auto page = std::max (1, getNumRowsOnScreen());
    const auto last = lastRowSelected;
    const auto extend = multipleSelection && last >= 0 && key.getModifiers().isShiftDown();

    if (key.isKeyCode (juce::KeyPress::upKey))
    {
        if (extend)
            selectRangeOfRows (last, last - 1);
        else
            selectRow (std::max (0, last - 1));
    }
    else if (key.isKeyCode (juce::KeyPress::downKey))
    {
        if (extend)
            selectRangeOfRows (last, last + 1);
        else
            selectRow (std::min (totalItems - 1, std::max (0, last + 1)));
    }
    else if (key.isKeyCode (juce::KeyPress::pageUpKey))
    {
        if (extend)
            selectRangeOfRows (last, last - page);
        else
            selectRow (std::max (0, std::max (0, last) - page));
    }
    else if (key.isKeyCode (juce::KeyPress::pageDownKey))
    {
        if (extend)
            selectRangeOfRows (last, last + page);
        else
            selectRow (std::min (totalItems - 1, std::max (0, last) + page));
    }
    else if (key.isKeyCode (juce::KeyPress::homeKey))
    {
        if (extend)
            selectRangeOfRows (last, 0);
        else
            selectRow (0);
    }
    else if (key.isKeyCode (juce::KeyPress::endKey))
    {
        if (extend)
            selectRangeOfRows (last, totalItems - 1);
        else
            selectRow (totalItems - 1);
    }
    else if (key.isKeyCode (juce::KeyPress::returnKey) && isRowSelected (last))
    {
        if (model != nullptr)
            model->returnKeyPressed (last);
    }
    else if ((key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey))
             && isRowSelected (last))
    {
        if (model != nullptr)
            model->deleteKeyPressed (last);
    }
    else if (multipleSelection && key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0))
    {
        selectRangeOfRows (0, std::numeric_limits<int>::max());
    }
    else
    {
        return false;
    }

    return true;
}

bool ListBox::keyStateChanged (bool isKeyDown)
{
    using juce::KeyPress;

    return isKeyDown
           && (KeyPress::isKeyCurrentlyDown (KeyPress::upKey)
               || KeyPress::isKeyCurrentlyDown (KeyPress::pageUpKey)
               || KeyPress::isKeyCurrentlyDown (KeyPress::downKey)
               || KeyPress::isKeyCurrentlyDown (KeyPress::pageDownKey)
               || KeyPress::isKeyCurrentlyDown (KeyPress::homeKey)
               || KeyPress::isKeyCurrentlyDown (KeyPress::endKey)
               || KeyPress::isKeyCurrentlyDown (KeyPress::returnKey));
}

void ListBox::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    auto eventWasUsed = false;

    if (wheel.deltaX != 0.0f && getHorizontalScrollBar().isVisible())
    {
        eventWasUsed = true;
        getHorizontalScrollBar().mouseWheelMove (e, wheel);
    }

    if (wheel.deltaY != 0.0f && getVerticalScrollBar().isVisible())
    {
        eventWasUsed = true;
        getVerticalScrollBar().mouseWheelMove (e, wheel);
    }

    if (! eventWasUsed)
        juce::Component::mouseWheelMove (e, wheel);
}

void ListBox::mouseUp (const juce::MouseEvent& e)
{
    if (e.mouseWasClicked() && model != nullptr)
        model->backgroundClicked (e);
}

//==============================================================================
void ListBox::setRowHeight (int newHeight)
{
    rowHeight = std::max (1, newHeight);
    viewport->setSingleStepSizes (geometry::horizontalSingleStep, rowHeight);
    updateContent();
}

void ListBox::setMinimumContentWidth (int newMinimumWidth)
{
    minimumRowWidth = newMinimumWidth;
    updateContent();
}

int ListBox::getVisibleContentWidth() const noexcept        { return viewport->getMaximumVisibleWidth(); }

juce::ScrollBar& ListBox::getVerticalScrollBar() const noexcept   { return viewport->getVerticalScrollBar(); }
juce::ScrollBar& ListBox::getHorizontalScrollBar() const noexcept { return viewport->getHorizontalScrollBar(); }

void ListBox::colourChanged()
{
    setOpaque (findColour (juce::ListBox::backgroundColourId).isOpaque());
    viewport->setOpaque (isOpaque());
    repaint();
}

void ListBox::parentHierarchyChanged()
{
    colourChanged();
}

void ListBox::setOutlineThickness (int newThickness)
{
    outlineThickness = newThickness;
    resized();
}

void ListBox::setHeaderComponent (std::unique_ptr<juce::Component> newHeaderComponent)
{
    headerComponent = std::move (newHeaderComponent);

    if (headerComponent != nullptr)
        addAndMakeVisible (headerComponent.get());

    ListBox::resized();
    invalidateAccessibilityHandler();
}

bool ListBox::hasAccessibleHeaderComponent() const
{
    return headerComponent != nullptr && headerComponent->getAccessibilityHandler() != nullptr;
}

void ListBox::repaintRow (int rowNumber) noexcept
{
    repaint (getRowPosition (rowNumber, true));
}

juce::ScaledImage ListBox::createSnapshotOfRows (const juce::SparseSet<int>& rowsToShow, int& imageX, int& imageY)
{
    // The rows in view: those whose area meets the viewport's.
    std::vector<RowComponent*> shown;
    juce::Rectangle<int> imageArea;
    const auto viewArea = viewport->getBounds();

    for (auto r = 0; r < totalItems; ++r)
    {
        if (! rowsToShow.contains (r))
            continue;

        if (auto* rowComponent = viewport->getRowComponent (r))
        {
            const auto area = getLocalArea (rowComponent, rowComponent->getLocalBounds());

            if (area.intersects (viewArea))
            {
                shown.push_back (rowComponent);
                imageArea = imageArea.getUnion (area);
            }
        }
    }

    imageArea = imageArea.getIntersection (getLocalBounds());
    imageX = imageArea.getX();
    imageY = imageArea.getY();

    const auto listScale = juce::Component::getApproximateScaleFactorForComponent (this) * snapshot::additionalScale;
    const auto imageWidth = juce::roundToInt ((float) imageArea.getWidth() * listScale);
    const auto imageHeight = juce::roundToInt ((float) imageArea.getHeight() * listScale);

    // An image needs pixels; without any the drag container draws its own.
    if (imageWidth <= 0 || imageHeight <= 0)
        return {};

    juce::Image image (juce::Image::ARGB, imageWidth, imageHeight, true);

    for (auto* rowComponent : shown)
    {
        juce::Graphics g (image);
        g.setOrigin ((getLocalPoint (rowComponent, juce::Point<int>()) - imageArea.getPosition()) * snapshot::additionalScale);

        const auto rowScale = juce::Component::getApproximateScaleFactorForComponent (rowComponent) * snapshot::additionalScale;

        if (g.reduceClipRegion (rowComponent->getLocalBounds() * rowScale))
        {
            g.beginTransparencyLayer (snapshot::rowOpacity);
            g.addTransform (juce::AffineTransform::scale (rowScale));
            rowComponent->paintEntireComponent (g, false);
            g.endTransparencyLayer();
        }
    }

    return { image, snapshot::additionalScale };
}

void ListBox::startDragAndDrop (const juce::MouseEvent& e, const juce::SparseSet<int>& rowsToDrag,
                                const juce::var& dragDescription, bool allowDraggingToOtherWindows)
{
    auto* dragContainer = juce::DragAndDropContainer::findParentDragContainerFor (this);

    if (dragContainer == nullptr)
        return;

    int x = 0, y = 0;
    const auto dragImage = createSnapshotOfRows (rowsToDrag, x, y);

    auto offset = juce::Point<int> (x, y) - e.getEventRelativeTo (this).position.toInt();
    dragContainer->startDragging (dragDescription, this, dragImage, allowDraggingToOtherWindows, &offset, &e.source);
}

std::unique_ptr<juce::AccessibilityHandler> ListBox::createAccessibilityHandler()
{
    class TableInterface : public juce::AccessibilityTableInterface
    {
    public:
        explicit TableInterface (ListBox& listBoxToWrap) : listBox (listBoxToWrap) {}

        int getNumRows() const override
        {
            return listBox.model != nullptr ? listBox.model->getNumRows() : 0;
        }

        int getNumColumns() const override { return 1; }

        const juce::AccessibilityHandler* getHeaderHandler() const override
        {
            if (listBox.hasAccessibleHeaderComponent())
                return listBox.headerComponent->getAccessibilityHandler();

            return nullptr;
        }

        const juce::AccessibilityHandler* getRowHandler (int row) const override
        {
            if (auto* rowComponent = listBox.viewport->getRowComponent (row))
                return rowComponent->getAccessibilityHandler();

            return nullptr;
        }

        const juce::AccessibilityHandler* getCellHandler (int, int) const override { return nullptr; }

        juce::Optional<Span> getRowSpan (const juce::AccessibilityHandler& handler) const override
        {
            const auto rowNumber = listBox.getRowNumberOfComponent (&handler.getComponent());

            return rowNumber != -1 ? juce::makeOptional (Span { rowNumber, 1 }) : juce::nullopt;
        }

        juce::Optional<Span> getColumnSpan (const juce::AccessibilityHandler&) const override
        {
            return Span { 0, 1 };
        }

        void showCell (const juce::AccessibilityHandler& h) const override
        {
            if (const auto row = getRowSpan (h))
                listBox.scrollToEnsureRowIsOnscreen (row->begin);
        }

    private:
        ListBox& listBox;
    };

    return std::make_unique<juce::AccessibilityHandler> (*this,
                                                         juce::AccessibilityRole::list,
                                                         juce::AccessibilityActions {},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<TableInterface> (*this) });
}

} // namespace torvex
