#pragma once

#include "engine/TakeCounter.h"
#include "storage/ProjectFolders.h"
#include "support/AudioFixtures.h"

#include <juce_core/juce_core.h>
#include <cstdlib>
#include <optional>
#include <string>

namespace torvex::test
{

/** Sets an environment variable while alive, then puts the old value back. */
class ScopedEnv
{
public:
    ScopedEnv (const char* variable, const juce::String& value) : name (variable)
    {
        if (const char* old = std::getenv (name))
            saved = old;

        ::setenv (name, value.toRawUTF8(), 1);
    }

    ScopedEnv (const char* variable, const juce::File& value) : ScopedEnv (variable, value.getFullPathName()) {}

    ~ScopedEnv()
    {
        if (saved)
            ::setenv (name, saved->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> saved;
};

/** Keeps the process-wide project folders as they were when made. */
struct ScopedProjectFolders
{
    ~ScopedProjectFolders()
    {
        currentProjectFolder() = current;
        temporaryProjectFolder() = temporary;
    }

    juce::File current = currentProjectFolder();
    juce::File temporary = temporaryProjectFolder();
};

/** Sets the process-wide take counter while alive, then puts the old value
    back, so that each test numbers its takes from a known value. */
struct ScopedTakeCounter
{
    explicit ScopedTakeCounter (int value) : saved (takeCounter.exchange (value)) {}
    ~ScopedTakeCounter() { takeCounter = saved; }
    int saved;
};

/** Points the current project at a fresh folder with an empty media folder
    while alive. */
struct ScopedTemporaryProject
{
    ScopedTemporaryProject()
    {
        getMediaFolder (folder.get()).createDirectory();
        currentProjectFolder() = folder.get();
    }

    juce::File media() const { return getMediaFolder (folder.get()); }

    ScopedProjectFolders saved;
    TemporaryFolder folder;
};

} // namespace torvex::test
