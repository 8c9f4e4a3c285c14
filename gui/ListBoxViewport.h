#pragma once

#include "gui/ListBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace torvex
{

/** The viewport of a torvex::ListBox and the keeper of its row
    components: element i of the rows shows row i, from the list's first
    content update until the row count drops to i or below.

    It lays the list out. The content layout sizes the content to the rows
    plus the model's bottom margin and pulls content scrolled beyond its
    end back; the row layout gives every row its place and selected state
    and hands every custom component to the model. Moving or resizing the
    content makes juce::Viewport report a changed visible area, which runs
    the content layout again from inside the first: hasUpdated lets the
    outer layout skip rows that the inner one has laid out already.

    Used by the list's own files only; message thread only. Neither the
    viewport nor its content component takes keyboard focus or shows to
    accessibility clients: the list and its rows do. */
class ListBox::ListViewport : public juce::Viewport,
                              private juce::Timer
{
public:
    explicit ListViewport (ListBox& owner);
    ~ListViewport() override;

    /** Sizes and places the content; lays out the rows too when asked and
        the layout has not done so on its way. */
    void layOutContent (bool andRows);

    /** Makes one row component per row, places them one below the other,
        refreshes each with its row and selected state, and places the
        header above them. */
    void layOutRows();

    /** The row component of a row, or null when the row has none. */
    RowComponent* getRowComponent (int row) const noexcept;

    /** The number of row components. */
    int getNumRowComponents() const noexcept { return static_cast<int> (rows.size()); }

    /** Runs the list's first content update when none has run yet, and
        fills itself with the list's background colour when opaque. */
    void paint (juce::Graphics& g) override;

    /** Lets the list have the keys it navigates by; the viewport scrolls by
        every other key it knows. */
    bool keyPressed (const juce::KeyPress& key) override;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** Lays out again, tells the model of the scroll, and soon after tells
        accessibility clients that the list's structure changed. */
    void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea) override;

private:
    /** The plain component the rows sit on. */
    class IgnoredComponent : public juce::Component
    {
    public:
        IgnoredComponent();
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    };

    void timerCallback() override;

    ListBox& owner;
    IgnoredComponent content;
    std::vector<std::unique_ptr<RowComponent>> rows;
    bool hasUpdated = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListViewport)
};

} // namespace torvex
