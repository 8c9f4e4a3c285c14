#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** A label edited by double-click whose presses and drags belong to its
    parent: a click or a drag on the text acts on the component the label
    names (selection, menu, drag), while a double-click still opens the
    editor. Message thread only. */
class TorvexLabel : public juce::Label
{
public:
    TorvexLabel (const juce::String& name, const juce::String& text) : juce::Label (name, text)
    {
        setEditable (false, true, true);
    }

    void mouseDown (const juce::MouseEvent& event) override
    {
        if (auto* parent = getParentComponent())
            parent->mouseDown (event.getEventRelativeTo (parent));
    }

    void mouseDrag (const juce::MouseEvent& event) override
    {
        if (auto* parent = getParentComponent())
            parent->mouseDrag (event.getEventRelativeTo (parent));
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorvexLabel)
};

} // namespace torvex
