#include "app/TorvexApplication.h"

namespace torvex
{

void TorvexApplication::askToSaveIfDirtyAndInvoke (std::function<void()> action) { if (action) action(); }
void TorvexApplication::createNewProject() {}
void TorvexApplication::askUserToOpenFile() {}
void TorvexApplication::openFile (const juce::File&) {}
void TorvexApplication::openFileInternal (const juce::File&, const juce::File&) {}
void TorvexApplication::openStartupProject() {}
bool TorvexApplication::saveProjectAs() { return false; }
bool TorvexApplication::saveProjectToFile (const juce::File&) { return false; }
juce::File TorvexApplication::withProjectExtension (const juce::File& file) { return file; }
juce::MessageBoxOptions TorvexApplication::makeOverwriteConfirmation (const juce::File&) { return {}; }
void TorvexApplication::rememberLastProject (const juce::File&) {}
void TorvexApplication::revertProject() {}
void TorvexApplication::offerOrphanedTempProjectRestore() {}
void TorvexApplication::restoreOrphanedTempProject (const juce::File&) {}
void TorvexApplication::onProjectFileMissing() {}
void TorvexApplication::onProjectChangedOnDisk() {}
void TorvexApplication::onProjectEdited() {}
bool TorvexApplication::hasUnsavedChanges() const { return false; }
bool TorvexApplication::isInTemporaryProjectFolder() const { return false; }

} // namespace torvex
