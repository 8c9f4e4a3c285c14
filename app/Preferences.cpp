/*
 * Wraps a JUCE properties file behind standard strings. Until create() has run there is no file:
 * reads give the default, changes are dropped and save() reports success. The flag readers below
 * accept only the exact text "true" and differ in what an absent key means.
 */
#include "app/Preferences.h"

#include "analysis/AnalysisType.h"

namespace torvex
{

Preferences::Preferences() = default;
Preferences::~Preferences() = default;

void Preferences::create (const std::string& applicationName, const std::string& folderName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = juce::String (applicationName);
    options.filenameSuffix = "settings";
    options.folderName = "~/.config/" + juce::String (folderName);
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // A change reaches the disk about three seconds later unless save() is called first.
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    // The old file object goes first, because its destructor writes pending changes; the new one,
    // which may name the same file, then reads them.
    properties.reset();
    properties = std::make_unique<juce::PropertiesFile> (options);
}

std::string Preferences::getValue (const std::string& key, const std::string& defaultValue) const
{
    if (properties == nullptr)
        return defaultValue;

    return properties->getValue (juce::String (key), juce::String (defaultValue)).toStdString();
}

// The result is true in each case, also when there is no file to hold the value.
bool Preferences::setValue (const std::string& key, const std::string& value)
{
    if (properties != nullptr)
        properties->setValue (juce::String (key), juce::var (juce::String (value)));

    return true;
}

bool Preferences::containsKey (const std::string& key) const
{
    return properties != nullptr && properties->containsKey (juce::String (key));
}

void Preferences::removeValue (const std::string& key)
{
    if (properties != nullptr)
        properties->removeValue (juce::String (key));
}

bool Preferences::save()
{
    // Also true when nothing has changed since the last write.
    return properties == nullptr || properties->saveIfNeeded();
}

//==============================================================================
bool readFlagAbsentMeansTrue (const Preferences& preferences, const std::string& key)
{
    // An absent key gives true, but a stored "1" or "True" gives false.
    return ! preferences.containsKey (key) || preferences.getValue (key, {}) == "true";
}

bool readFlagOnlyTrue (const Preferences& preferences, const std::string& key)
{
    return preferences.getValue (key, {}) == "true";
}

bool getOpenLastProjectOnLaunch (Preferences& preferences)
{
    return readFlagAbsentMeansTrue (preferences, settingskeys::OpenLastProjectOnLaunch);
}

bool getAutoAnalysisEnabled (Preferences& preferences)
{
    return readFlagAbsentMeansTrue (preferences, settingskeys::AutoAnalysisEnabled);
}

std::vector<int> getAutoAnalysisTypes (Preferences& preferences)
{
    // Only an absent key brings the default types here; a stored list goes to the parser, whatever
    // it holds.
    if (! preferences.containsKey (settingskeys::AutoAnalysisTypes))
        return defaultAnalysisTypes();

    return parseAnalysisTypeList (preferences.getValue (settingskeys::AutoAnalysisTypes, {}));
}

} // namespace torvex
