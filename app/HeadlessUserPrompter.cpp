/*
 * Answers each prompt without a user by writing a line to standard error, and takes the refusing
 * answer where one is needed, so nothing waits for input.
 */
#include "app/UserPrompter.h"

#include <iostream>

namespace torvex
{

void HeadlessUserPrompter::showMessage (const juce::String& title, const juce::String& message)
{
    std::cerr << title << ": " << message << std::endl;
}

bool HeadlessUserPrompter::confirm (const juce::String& title, const juce::String&)
{
    std::cerr << title << " - declined (no user to ask)" << std::endl;
    return false;
}

void HeadlessUserPrompter::chooseFileToSave (const juce::String& title, const juce::String&,
                                             const juce::String&, std::function<void (juce::File)> callback)
{
    std::cerr << title << " - cancelled (no user to ask)" << std::endl;

    // Called before this method returns, unlike the asynchronous graphical chooser.
    if (callback)
        callback (juce::File());
}

} // namespace torvex
