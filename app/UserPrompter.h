#pragma once

#include <juce_core/juce_core.h>
#include <functional>

namespace torvex
{

/** How engine services tell the user something, ask yes or no, or ask for
    a file name, with or without a window. */
class UserPrompter
{
public:
    virtual ~UserPrompter() = default;

    virtual void showMessage (const juce::String& title, const juce::String& message) = 0;
    virtual bool confirm (const juce::String& title, const juce::String& message) = 0;
    /** The choice arrives through the callback; the empty File means cancelled. */
    virtual void chooseFileToSave (const juce::String& title, const juce::String& suggestedName,
                                   const juce::String& patterns, std::function<void (juce::File)> callback) = 0;
};

/** The prompter of command-line runs and engines without a window: prints
    what it would have asked on standard error and answers no. */
class HeadlessUserPrompter : public UserPrompter
{
public:
    void showMessage (const juce::String& title, const juce::String& message) override;
    bool confirm (const juce::String& title, const juce::String& message) override;
    void chooseFileToSave (const juce::String& title, const juce::String& suggestedName,
                           const juce::String& patterns, std::function<void (juce::File)> callback) override;
};

} // namespace torvex
