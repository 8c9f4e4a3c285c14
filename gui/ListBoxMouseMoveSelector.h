#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

class ListBox;

/** Makes the row under the mouse the selection of a torvex::ListBox as the
    mouse moves over the list or leaves it, without scrolling: a list that
    follows the pointer, as a menu does. Off the rows nothing stays
    selected.

    It listens to the list and all the list's children from construction
    to destruction. The list makes and owns it (setMouseMoveSelectsRows),
    on the message thread. */
class ListBoxMouseMoveSelector : public juce::MouseListener
{
public:
    explicit ListBoxMouseMoveSelector (ListBox& listToFollow);
    ~ListBoxMouseMoveSelector() override;

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

private:
    void selectRowUnder (const juce::MouseEvent& event);

    ListBox& list;

    JUCE_DECLARE_NON_COPYABLE (ListBoxMouseMoveSelector)
};

} // namespace torvex
