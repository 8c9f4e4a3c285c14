/*
 * Shows native boxes and turns the alert's own result numbers into button indices from 0; both
 * ways of asking share that one conversion.
 */
#include "app/MessageBoxes.h"

namespace torvex::messageboxes
{

int buttonIndexForAlertResult (int alertResult, int numButtons)
{
    // The alert numbers its buttons 1, 2, ... from the first and gives 0 to
    // the last (the one Escape presses).
    if (numButtons <= 1)
        return 0;

    // With three buttons, 1 gives 0, 2 gives 1 and 0 gives 2. A result outside the expected range
    // also counts as the last button.
    if (alertResult <= 0 || alertResult >= numButtons)
        return numButtons - 1;

    return alertResult - 1;
}

void ask (const juce::MessageBoxOptions& options, std::function<void (int)> onAnswer)
{
    // Read now and captured by value, since the caller's options may be gone when the answer
    // arrives.
    const auto numButtons = options.getNumButtons();

    juce::NativeMessageBox::showAsync (options, [numButtons, onAnswer = std::move (onAnswer)] (int result)
    {
        if (onAnswer)
            onAnswer (buttonIndexForAlertResult (result, numButtons));
    });
}

int askModally (const juce::MessageBoxOptions& options)
{
    return buttonIndexForAlertResult (juce::NativeMessageBox::show (options), options.getNumButtons());
}

void showError (const juce::String& title, const juce::String& message)
{
    juce::NativeMessageBox::showAsync (juce::MessageBoxOptions()
                                           .withIconType (juce::MessageBoxIconType::WarningIcon)
                                           .withTitle (title)
                                           .withMessage (message)
                                           .withButton ("OK"),
                                       nullptr);
}

} // namespace torvex::messageboxes
