// How a torvex::ListBox and its rows show to accessibility clients: the
// list as a table of one column with a row per row component, each row a
// list item that can be focused (scrolled into view and selected),
// pressed (as Return) and toggled. The handlers are made and asked on the
// message thread and refer to their components, which outlive them.

#include "gui/ListBox.h"

#include "gui/ListBoxViewport.h"

namespace torvex
{

/** The list's rows as a table: one column, no cells, the header's handler
    as header. */
class ListBox::TableInterface : public juce::AccessibilityTableInterface
{
public:
    explicit TableInterface (ListBox& listToDescribe) : list (listToDescribe) {}

    int getNumRows() const override
    {
        return list.model != nullptr ? list.model->getNumRows() : 0;
    }

    int getNumColumns() const override { return 1; }

    const juce::AccessibilityHandler* getCellHandler (int, int) const override { return nullptr; }

    const juce::AccessibilityHandler* getRowHandler (int row) const override
    {
        if (auto* rowComponent = list.viewport->getRowComponent (row))
            return rowComponent->getAccessibilityHandler();

        return nullptr;
    }

    const juce::AccessibilityHandler* getHeaderHandler() const override
    {
        return list.headerComponent != nullptr ? list.headerComponent->getAccessibilityHandler() : nullptr;
    }

    juce::Optional<Span> getRowSpan (const juce::AccessibilityHandler& handler) const override
    {
        const auto row = list.getRowNumberOfComponent (&handler.getComponent());

        if (row < 0)
            return juce::nullopt;

        return Span { row, 1 };
    }

    juce::Optional<Span> getColumnSpan (const juce::AccessibilityHandler&) const override
    {
        return Span { 0, 1 };
    }

    void showCell (const juce::AccessibilityHandler& handler) const override
    {
        list.scrollToEnsureRowIsOnscreen (list.getRowNumberOfComponent (&handler.getComponent()));
    }

private:
    ListBox& list;
};

std::unique_ptr<juce::AccessibilityHandler> ListBox::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::list, juce::AccessibilityActions {},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<TableInterface> (*this) });
}

//==============================================================================
/** A row as a list item: named by the model, described by its tooltip,
    ignored while the model has no such row. */
class ListBox::RowComponent::RowAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit RowAccessibilityHandler (RowComponent& rowToDescribe)
        : juce::AccessibilityHandler (rowToDescribe, juce::AccessibilityRole::listItem, actionsOf (rowToDescribe),
                                      Interfaces { std::make_unique<RowCellInterface> (*this) }),
          rowComponent (rowToDescribe)
    {
    }

    juce::String getTitle() const override
    {
        if (auto* model = rowComponent.owner.getModel())
            return model->getNameForRow (rowComponent.row);

        return {};
    }

    juce::String getHelp() const override { return rowComponent.getTooltip(); }

    juce::AccessibleState getCurrentState() const override
    {
        const auto& list = rowComponent.owner;
        const auto numRows = list.model != nullptr ? list.model->getNumRows() : 0;
        auto state = juce::AccessibilityHandler::getCurrentState();

        if (rowComponent.row >= numRows)
            return state.withIgnored();

        state = state.withAccessibleOffscreen();
        state = list.multipleSelection ? state.withMultiSelectable() : state.withSelectable();

        return rowComponent.isSelected ? state.withSelected() : state;
    }

private:
    /** The row's place in the list's table. */
    class RowCellInterface : public juce::AccessibilityCellInterface
    {
    public:
        explicit RowCellInterface (RowAccessibilityHandler& rowHandler) : handler (rowHandler) {}

        int getDisclosureLevel() const override { return 0; }

        const juce::AccessibilityHandler* getTableHandler() const override
        {
            return handler.rowComponent.owner.getAccessibilityHandler();
        }

    private:
        RowAccessibilityHandler& handler;
    };

    static juce::AccessibilityActions actionsOf (RowComponent& row)
    {
        const auto focus = [&row] {
            row.owner.scrollToEnsureRowIsOnscreen (row.row);
            row.owner.selectRow (row.row);
        };

        return juce::AccessibilityActions()
            .addAction (juce::AccessibilityActionType::focus, focus)
            .addAction (juce::AccessibilityActionType::press,
                        [&row, focus] {
                            focus();
                            row.owner.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
                        })
            .addAction (juce::AccessibilityActionType::toggle, [&row] { row.owner.flipRowSelection (row.row); });
    }

    RowComponent& rowComponent;
};

std::unique_ptr<juce::AccessibilityHandler> ListBox::RowComponent::createAccessibilityHandler()
{
    return std::make_unique<RowAccessibilityHandler> (*this);
}

} // namespace torvex
