#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <string>
#include <vector>

namespace torvex
{

/** The settings store: string values under case-sensitive string keys in
    one properties file per user, ~/.config/<folder>/<application>.settings.
    Booleans are the texts "true" and "false", numbers decimal text.
    Every operation is safe from any thread. Before create() the store is
    empty and writes nothing. */
class Preferences
{
public:
    Preferences();
    ~Preferences();

    Preferences (const Preferences&) = delete;
    Preferences& operator= (const Preferences&) = delete;

    /** Opens (or re-opens) the file of the application in the folder under
        ~/.config, loading what it holds. Changes are written 3000 ms after
        the last one, by save(), and when the store goes. */
    void create (const std::string& applicationName, const std::string& folderName);

    std::string getValue (const std::string& key, const std::string& defaultValue) const;
    /** Stores the value and marks the file for writing; always true. */
    bool setValue (const std::string& key, const std::string& value);
    /** A key holding the empty text counts as present. */
    bool containsKey (const std::string& key) const;
    /** Does nothing (and marks nothing for writing) when the key is absent. */
    void removeValue (const std::string& key);
    /** Writes now if anything changed; false only when a needed write failed. */
    bool save();

private:
    std::unique_ptr<juce::PropertiesFile> properties;
};

/** Every key of the settings file. */
namespace settingskeys
{
    inline constexpr const char* RecentProjectFiles = "RecentProjectFiles";
    inline constexpr const char* InitialOpenDirectory = "InitialOpenDirectory";
    inline constexpr const char* InitialSaveDirectory = "InitialSaveDirectory";
    inline constexpr const char* AudioDeviceSettings = "AudioDeviceSettings";
    inline constexpr const char* DefaultProjectFile = "DefaultProjectFile";
    inline constexpr const char* LastProjectFile = "LastProjectFile";
    inline constexpr const char* OpenLastProjectOnLaunch = "OpenLastProjectOnLaunch";
    inline constexpr const char* AboutWindowPosition = "AboutWindowPosition";
    inline constexpr const char* MainWindowState = "MainWindowState";
    inline constexpr const char* BrowserWindowOpen = "BrowserWindowOpen";
    inline constexpr const char* BrowserWindowState = "BrowserWindowState";
    inline constexpr const char* BrowserRoot = "BrowserRoot";
    inline constexpr const char* FileTreeState = "FileTreeState";
    inline constexpr const char* AutoAnalysisEnabled = "AutoAnalysisEnabled";
    inline constexpr const char* AutoAnalysisTypes = "AutoAnalysisTypes";
    inline constexpr const char* AutoEditCrossfadesEnabled = "AutoEditCrossfadesEnabled";
    inline constexpr const char* AutoEditCrossfadeMs = "AutoEditCrossfadeMs";
    inline constexpr const char* AutoEditCrossfadeType = "AutoEditCrossfadeType";
    inline constexpr const char* SeparationThreads = "SeparationThreads";
    inline constexpr const char* SeparationMuteSource = "SeparationMuteSource";
    inline constexpr const char* AssembleMinutes = "AssembleMinutes";
    inline constexpr const char* AssembleSeconds = "AssembleSeconds";
    inline constexpr const char* UsageStatsEnabled = "UsageStatsEnabled";
    inline constexpr const char* AnalyticsClientId = "AnalyticsClientId";
    inline constexpr const char* AnalyticsUnsentEvents = "AnalyticsUnsentEvents";
    inline constexpr const char* UpdateCheckEnabled = "UpdateCheckEnabled";
    inline constexpr const char* LastUpdateCheckTime = "LastUpdateCheckTime";
    inline constexpr const char* LastNotifiedVersion = "LastNotifiedVersion";
    /** The analytics property, its secret and its collection host: nothing
        is sent or stored while any is empty, and none is part of the
        program. */
    inline constexpr const char* AnalyticsMeasurementId = "AnalyticsMeasurementId";
    inline constexpr const char* AnalyticsApiSecret = "AnalyticsApiSecret";
    /** The collection host's address (https), to which "/mp/collect" is
        appended. */
    inline constexpr const char* AnalyticsEndpoint = "AnalyticsEndpoint";
    /** The release server's latest-release resource and the release page
        opened when its answer names none usable; without the first there
        is no update check. */
    inline constexpr const char* UpdateCheckUrl = "UpdateCheckUrl";
    inline constexpr const char* UpdateReleasePage = "UpdateReleasePage";
}

/** What the text-valued keys mean when they are absent. */
namespace settingsdefaults
{
    inline constexpr const char* AutoEditCrossfadeMs = "20";
    inline constexpr const char* AutoEditCrossfadeType = "equalPower";
    inline constexpr const char* AssembleMinutes = "2";
    inline constexpr const char* AssembleSeconds = "0";
    inline constexpr const char* LastUpdateCheckTime = "0";
    inline constexpr const char* LastNotifiedVersion = "";
}

/** A flag whose absence means true: present, only the exact text "true" is true. */
bool readFlagAbsentMeansTrue (const Preferences& preferences, const std::string& key);
/** A flag that is true only when it holds exactly "true". */
bool readFlagOnlyTrue (const Preferences& preferences, const std::string& key);

bool getOpenLastProjectOnLaunch (Preferences& preferences);
bool getAutoAnalysisEnabled (Preferences& preferences);
/** The stored type list (empty text: none), or sbic and beat_degara when absent. */
std::vector<int> getAutoAnalysisTypes (Preferences& preferences);

} // namespace torvex
