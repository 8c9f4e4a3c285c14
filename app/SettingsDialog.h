#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class TorvexEngine;
class ProjectSettingsComponent;
class AnalysisSettingsComponent;
class AutoEditSettingsComponent;
class SeparationSettingsComponent;
class PrivacySettingsComponent;

/** The "Settings" window: six tabs ("Audio", "Project", "Analysis",
    "Auto Edit", "Separation", "Privacy") and a "Close" button. There is no
    OK and no Cancel: every control writes its key and saves the settings
    file the moment it changes; closing writes nothing. Every opening
    re-reads the pages from the store. Made once, on the first
    "Settings...", and kept; it reopens on the tab last selected.

    Message thread only. */
class SettingsDialog
{
public:
    explicit SettingsDialog (std::shared_ptr<TorvexEngine> engine);
    ~SettingsDialog();

    /** Loads every page from the store and shows the window over parent,
        modal, without blocking the caller. */
    void invokeInternal (juce::Component* parent);

    juce::AlertWindow* getWindow() const noexcept { return alertWindow.get(); }
    juce::TabbedComponent* getTabs() const noexcept { return tabs.get(); }

private:
    std::unique_ptr<juce::AlertWindow> alertWindow;
    std::unique_ptr<juce::AudioDeviceSelectorComponent> audioSettings;
    /** The "Audio" tab itself: the device selector grows to the height of
        the controls its device has, which can be taller than the tab, so it
        is shown at the tab's width and scrolls. */
    std::unique_ptr<juce::Viewport> audioPage;
    std::unique_ptr<ProjectSettingsComponent> projectPage;
    std::unique_ptr<AnalysisSettingsComponent> analysisPage;
    std::unique_ptr<AutoEditSettingsComponent> autoEditPage;
    std::unique_ptr<SeparationSettingsComponent> separationPage;
    std::unique_ptr<PrivacySettingsComponent> privacyPage;
    std::unique_ptr<juce::TabbedComponent> tabs;
    std::shared_ptr<TorvexEngine> engine;
    juce::Component* parentComponent = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SettingsDialog)
};

} // namespace torvex
