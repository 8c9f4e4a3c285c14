#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace torvex
{

/** The boxes with which the window asks and reports.

    A question's callback gets the index of the pressed button, 0 for the
    first, whatever number the platform's alert hands back (on Linux JUCE's
    own alert answers 1, 0 for two buttons and 1, 2, 0 for three). Return
    and Escape press the first and the last of two buttons; on three, each
    button's first letter presses it and Escape the last.

    Message thread only. */
namespace messageboxes
{
    /** Shows the question and returns at once; the answer arrives later on
        the message thread. */
    void ask (const juce::MessageBoxOptions& options, std::function<void (int buttonIndex)> onAnswer);

    /** Shows the question modally and returns the index of the pressed
        button once it is closed; the message loop runs meanwhile. */
    int askModally (const juce::MessageBoxOptions& options);

    /** An asynchronous warning box with one "OK" button. */
    void showError (const juce::String& title, const juce::String& message);

    /** The button index for what the alert returned, given its button count. */
    int buttonIndexForAlertResult (int alertResult, int numButtons);
}

} // namespace torvex
