#pragma once

#include <juce_core/juce_core.h>

namespace torvex
{

/** The folder of the open saved project; empty for untitled work. */
juce::File& currentProjectFolder();
/** The temporary project folder of untitled work; empty until made. */
juce::File& temporaryProjectFolder();

/** The current project folder when it is set and is a directory, else the
    temporary project folder. */
juce::File getProjectFolder();

/** "Media/Audio" inside a project folder; the empty File for an empty folder. */
juce::File getMediaFolder (const juce::File& projectFolder);
juce::File getCurrentMediaFolder();
/** The current project's media folder when it exists, else the temporary
    project folder's (made when missing). */
juce::File getMediaFolderInUse();

/** Makes the temporary project folder when there is none: a new private
    folder "temp-<hex>.torvex" in the system temporary directory, with its
    media folder. With reset, a folder this process made is deleted first.
    True when the media folder exists afterwards. */
bool ensureTempProjectFolder (bool reset);
/** Deletes the temporary project folder (only one this process made) and
    forgets it. */
void resetTempProjectFolder();

/** The file for a new recording take; makes nothing on disk. */
juce::File makeTakeFile (int takeIndex, int busChannel);

/** The local time as "[%Y-%m-%d_%H-%M-%S]". */
juce::String formatTakeTimeStamp (const juce::Time& time);

} // namespace torvex
