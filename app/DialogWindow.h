#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace torvex::dialogwindow
{

/** What the first button and "Cancel" answer. */
inline constexpr int firstButtonResult = 1;
inline constexpr int cancelResult = 0;

/** Adds a dialog's two buttons: the first answers 1 and is pressed by
    Return, "Cancel" answers 0 and is pressed by Escape. */
inline void addButtons (juce::AlertWindow& window, const juce::String& firstButton)
{
    window.addButton (firstButton, firstButtonResult, juce::KeyPress (juce::KeyPress::returnKey));
    window.addButton ("Cancel", cancelResult, juce::KeyPress (juce::KeyPress::escapeKey));
}

/** Enters the modal state of the dialog's current window (getWindow())
    with keyboard focus; the window is not deleted when dismissed. Its answer
    closes and hides it and reaches onAnswer, but only while the dialog
    lives and still shows that window: the answer of a window that a later
    invocation replaced would act on the one now showing. Message thread
    only. */
template <typename Dialog>
void enterModalState (Dialog& dialog, std::function<void (Dialog&, int result)> onAnswer)
{
    auto* window = dialog.getWindow();
    jassert (window != nullptr);

    juce::WeakReference<Dialog> self (&dialog);
    juce::Component::SafePointer<juce::AlertWindow> shown (window);

    window->enterModalState (true, juce::ModalCallbackFunction::create ([self, shown, onAnswer = std::move (onAnswer)] (int result)
    {
        if (self == nullptr || shown == nullptr || shown.getComponent() != self->getWindow())
            return;

        shown->exitModalState (result);
        shown->setVisible (false);
        onAnswer (*self, result);
    }), false);
}

} // namespace torvex::dialogwindow
