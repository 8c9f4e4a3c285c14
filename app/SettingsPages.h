#pragma once

#include "separation/ModelStore.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace torvex
{

class Preferences;
class TorvexEngine;

/** What every page of the Settings dialog shares: the settings store it
    reads and writes, and a background in the look and feel's window colour.

    A page reads its controls from the store when the dialog opens (load(),
    which sends no notifications and so writes nothing) and writes its keys,
    saving the file at once, whenever the user changes a control. Message
    thread only; the store outlives the pages. */
class SettingsPage : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;

protected:
    explicit SettingsPage (Preferences& preferences);

    /** Adds and shows a control of the page. Return pressed while it has
        the focus goes to the window, whose "Close" it is. */
    void addControl (juce::Component& control);

    /** Writes a flag as "true" or "false". */
    void storeFlag (const char* key, bool state);

    Preferences& preferences;
};

//==============================================================================
/** The "Project" tab: whether the last project opens at launch, and the
    default project with the button that forgets it. */
class ProjectSettingsComponent : public SettingsPage
{
public:
    explicit ProjectSettingsComponent (Preferences& preferences);

    /** Sets the switch and the default project line from the store. */
    void load();

    /** Shows the stored default project (as stored, unchecked) and enables
        the clear button, or "No default project set" with it disabled. */
    void updateDefaultProjectLabel();

    /** Removes the default project from the store, saves, and updates the
        line; no confirmation. */
    void clearDefaultProject();

    void resized() override;

private:
    juce::ToggleButton openLastButton;
    juce::Label helpLabel;
    juce::TextButton clearButton;
    juce::Label defaultProjectLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectSettingsComponent)
};

//==============================================================================
/** The "Analysis" tab: the master switch of automatic analysis and one
    switch per analysis type. Changes reach the engine's analysis worker at
    once when it has one. Type ticks are kept while the master switch is off. */
class AnalysisSettingsComponent : public SettingsPage
{
public:
    AnalysisSettingsComponent (std::shared_ptr<TorvexEngine> engine, Preferences& preferences);

    /** Sets the master switch and the type switches from the store; the
        type switches are enabled only with the master switch. */
    void load();

    /** Stores the switches, saves, and hands the flag and the ticked types
        to the running analysis worker. */
    void save();

    void resized() override;

private:
    std::vector<int> tickedTypes() const;

    std::shared_ptr<TorvexEngine> engine;
    juce::ToggleButton masterButton;
    /** (analysis type, its switch) in display order. */
    std::vector<std::pair<int, std::unique_ptr<juce::ToggleButton>>> typeButtons;
    juce::Label helpLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalysisSettingsComponent)
};

//==============================================================================
/** The "Auto Edit" tab: whether segment joints are cross-faded, how long
    (0 to 200 ms) and with which curve. */
class AutoEditSettingsComponent : public SettingsPage
{
public:
    explicit AutoEditSettingsComponent (Preferences& preferences);

    /** Sets the controls from the store; the stored time is clamped for
        display only. */
    void load();

    /** Stores all three values (every step of a slider drag included) and
        saves. */
    void save();

    void resized() override;

private:
    void enableCrossfadeControls (bool enabled);

    juce::ToggleButton crossfadeButton;
    juce::Slider timeSlider;
    juce::Label timeLabel;
    juce::ComboBox typeBox;
    juce::Label typeLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoEditSettingsComponent)
};

//==============================================================================
/** The "Separation" tab: threads and source muting of stem separation, and
    the separation model: its status, its folder, and the buttons that
    download, remove and show it. */
class SeparationSettingsComponent : public SettingsPage
{
public:
    explicit SeparationSettingsComponent (Preferences& preferences);

    /** Sets the thread count (a stored count above 0, at most the core
        count; otherwise the core count) and the mute switch from the store,
        then the model status. */
    void load();

    /** Stores the thread count and the mute switch and saves. */
    void save();

    /** Reads whether the model is installed and sets the status, the folder
        line and which buttons are enabled. A store that cannot download
        shows why instead of an offer, with "Download" disabled. */
    void updateModelStatus();

    /** Runs the model download window until the download has ended (a
        failure shows the "Download failed" box over the page), then
        refreshes the status whatever the outcome. */
    void downloadModel();

    /** Deletes the model and any partial download, then refreshes the
        status; reports nothing. */
    void removeModel();

    /** Asks for a model file the user has and installs a copy of it through
        the store, which checks it (an "Import failed" box over the page
        says why it was refused); then refreshes the status. Choosing
        nothing changes nothing. */
    void importModel();

    /** Creates the models folder when missing and hands it to the desktop's
        file manager as one argument, without a shell. */
    void showModelFolder();

    void resized() override;

    /** The number of physical processor cores, at least 1. */
    static int getCoreCount();

    /** Makes the model store that the status, the download and the model
        buttons work on: the built-in model's, unless a test serves its own. */
    std::function<ModelStore()> makeModelStore = [] { return ModelStore(); };

    /** Asks for the model file to import; an empty file when the user chose
        none. A file chooser, unless a test answers for the user. */
    std::function<juce::File()> chooseModelFile;

private:
    juce::ToggleButton muteButton;
    juce::Label threadsCaption;
    juce::ComboBox threadsBox;
    juce::Label threadsHelp;
    juce::Label modelCaption;
    juce::Label modelStatus;
    juce::Label modelFolder;
    juce::TextButton downloadButton;
    juce::TextButton removeButton;
    juce::TextButton importButton;
    juce::TextButton showFolderButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SeparationSettingsComponent)
};

//==============================================================================
/** The "Privacy" tab: consent to usage statistics (handed to the function
    given, which goes through the usage analytics service; the page stores
    nothing of it) and the automatic update check. */
class PrivacySettingsComponent : public SettingsPage
{
public:
    PrivacySettingsComponent (Preferences& preferences, std::function<void (bool)> onUsageStatsChanged);

    /** Sets both switches from the store. */
    void load();

    void resized() override;

    /** Called with the usage switch's state whenever the user clicks it. */
    std::function<void (bool)> onUsageStatsChanged;

private:
    juce::ToggleButton usageButton;
    juce::Label usageHelp;
    juce::ToggleButton updateButton;
    juce::Label updateHelp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PrivacySettingsComponent)
};

} // namespace torvex
