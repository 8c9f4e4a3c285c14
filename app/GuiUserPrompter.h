#pragma once

#include "app/UserPrompter.h"
#include "gui/NotImplemented.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

/** The graphical application's prompter: modal alert boxes and the native
    save-file chooser. Call it on the message thread only. */
class GuiUserPrompter : public UserPrompter
{
public:
    /** A warning box with one "OK" button; returns once it is closed. */
    void showMessage (const juce::String& title, const juce::String& message) override;
    /** A warning box with "OK" and "Cancel"; true only for "OK". */
    bool confirm (const juce::String& title, const juce::String& message) override;
    /** Opens the native save chooser in the application's save folder and
        returns at once; the choice (the empty File when cancelled) arrives
        through the callback. A chosen file the program may write makes its
        folder the new save folder. */
    void chooseFileToSave (const juce::String& title, const juce::String& suggestedName,
                           const juce::String& patterns, std::function<void (juce::File)> callback) override;

private:
    /** Keeps the open chooser alive; the next chooser replaces it. */
    std::shared_ptr<juce::FileChooser> fileChooser;
};

} // namespace torvex
