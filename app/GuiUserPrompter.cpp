/*
 * Puts each prompt into a native JUCE box or chooser. The save folder lives in the application
 * object: it is read when a chooser opens and updated when a choice arrives, so the next save
 * starts where the last one went.
 */
#include "app/GuiUserPrompter.h"

#include "app/TorvexApplication.h"

namespace torvex
{

void GuiUserPrompter::showMessage (const juce::String& title, const juce::String& message)
{
    juce::NativeMessageBox::showMessageBox (juce::MessageBoxIconType::WarningIcon, title, message);
}

bool GuiUserPrompter::confirm (const juce::String& title, const juce::String& message)
{
    return juce::NativeMessageBox::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, title, message);
}

void GuiUserPrompter::chooseFileToSave (const juce::String& title, const juce::String& suggestedName,
                                        const juce::String& patterns, std::function<void (juce::File)> callback)
{
    auto* application = TorvexApplication::getInstance();
    const auto folder = application != nullptr ? application->initialSaveDirectory : juce::File();
    const auto initialFile = suggestedName.isNotEmpty() ? folder.getChildFile (suggestedName) : folder;

    // Assigning here destroys the previous chooser. The member must hold the new one, since
    // launchAsync returns while it is still open.
    fileChooser = std::make_shared<juce::FileChooser> (title, initialFile, patterns, true, false, nullptr);

    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                     | juce::FileBrowserComponent::warnAboutOverwriting;

    fileChooser->launchAsync (flags, [callback = std::move (callback)] (const juce::FileChooser& chooser)
    {
        const auto result = chooser.getResult();

        // For a file that does not exist yet, hasWriteAccess asks about its parent folder, so a
        // new name in a writable folder counts too.
        if (result != juce::File() && result.hasWriteAccess())
            if (auto* app = TorvexApplication::getInstance())
                app->initialSaveDirectory = result.getParentDirectory();

        if (callback)
            callback (result);
    });
}

} // namespace torvex
