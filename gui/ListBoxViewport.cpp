#include "gui/ListBoxViewport.h"

namespace torvex
{

namespace
{
    /** Accessibility clients hear of a changed structure once scrolling
        has paused this long, not at every step. */
    constexpr int listStructureSettleMs = 50;
}

ListBox::ListViewport::IgnoredComponent::IgnoredComponent()
{
    setWantsKeyboardFocus (false);
}

std::unique_ptr<juce::AccessibilityHandler> ListBox::ListViewport::IgnoredComponent::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler (*this);
}

//==============================================================================
ListBox::ListViewport::ListViewport (ListBox& listToLayOut)
    : owner (listToLayOut)
{
    setWantsKeyboardFocus (false);
    setViewedComponent (&content, false);
}

ListBox::ListViewport::~ListViewport()
{
    // The rows go first, each with its custom component, while the
    // content they sit on still exists; the viewport must not keep
    // pointing at the member content afterwards.
    rows.clear();
    setViewedComponent (nullptr, false);
}

void ListBox::ListViewport::layOutContent (bool andRows)
{
    hasUpdated = false;

    const auto& layout = owner.measureRows();
    const auto margin = owner.model != nullptr ? owner.model->getBottomMargin() : 0;
    const auto width = juce::jmax (owner.minimumRowWidth, getMaximumVisibleWidth());
    const auto height = layout.getRowsHeight() + margin;
    const auto y = ListRowLayout::pullBackContentY (content.getY(), height, getMaximumVisibleHeight());

    content.setBounds (content.getX(), y, width, height);

    if (andRows && ! hasUpdated)
        layOutRows();
}

void ListBox::ListViewport::layOutRows()
{
    hasUpdated = true;

    const auto numRows = owner.totalItems;

    while (static_cast<int> (rows.size()) > numRows)
        rows.pop_back();

    rows.reserve (static_cast<size_t> (juce::jmax (0, numRows)));

    while (static_cast<int> (rows.size()) < numRows)
    {
        rows.push_back (std::make_unique<RowComponent> (owner));
        content.addAndMakeVisible (*rows.back());
    }

    const auto& layout = owner.measureRows();
    const auto width = content.getWidth();

    for (int row = 0; row < numRows; ++row)
    {
        auto& rowComponent = *rows[static_cast<size_t> (row)];
        rowComponent.setBounds (layout.getRowBounds (row, width));
        rowComponent.update (row, owner.isRowSelected (row));
    }

    if (auto* header = owner.headerComponent.get())
    {
        const auto outline = owner.outlineThickness;
        header->setBounds (outline + content.getX(), outline,
                           juce::jmax (owner.getWidth() - 2 * outline, content.getWidth()), header->getHeight());
    }
}

ListBox::RowComponent* ListBox::ListViewport::getRowComponent (int row) const noexcept
{
    return juce::isPositiveAndBelow (row, getNumRowComponents()) ? rows[static_cast<size_t> (row)].get() : nullptr;
}

void ListBox::ListViewport::paint (juce::Graphics& g)
{
    // An opaque viewport covers the list, whose own paint is then skipped:
    // the first paint of either must bring the rows.
    if (! owner.hasDoneInitialUpdate)
        owner.updateContent();

    if (isOpaque())
        g.fillAll (owner.findColour (juce::ListBox::backgroundColourId));
}

bool ListBox::ListViewport::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers().withoutMouseButtons();
    const auto listNavigates = modifiers == juce::ModifierKeys()
                               || (owner.multipleSelection && modifiers == juce::ModifierKeys (juce::ModifierKeys::shiftModifier));

    // Returning false hands the key on to the parents, the list among them.
    if (listNavigates && juce::Viewport::respondsToKey (key))
        return false;

    return juce::Viewport::keyPressed (key);
}

std::unique_ptr<juce::AccessibilityHandler> ListBox::ListViewport::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler (*this);
}

void ListBox::ListViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    // Letting go of the content on the way out moves the visible area too;
    // the list is being destroyed then and must not call its model.
    if (getViewedComponent() != &content)
        return;

    layOutContent (true);

    if (owner.model != nullptr)
        owner.model->listWasScrolled();

    startTimer (listStructureSettleMs);
}

void ListBox::ListViewport::timerCallback()
{
    stopTimer();

    if (auto* handler = owner.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
}

} // namespace torvex
