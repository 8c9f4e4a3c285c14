#pragma once

#include <juce_core/juce_core.h>

namespace torvex
{

// Where stem separations keep their files between render and commit: one
// folder per job in a per-user cache folder that nobody else can read or
// write into. Every folder made on the way is made with mode 0700;
// "Kestrolin", "Separation" and the job folder must each be a real folder
// (not a symlink) owned by this user that no one else may write into, and
// the job folder must be new. A process deletes only job folders it made
// itself, whatever path a record hands it, and stale ones: each job folder
// holds a hidden record ".owner" of the process that made it (its id and
// start time), and a process that was killed mid-job leaves its folder
// behind, so the next job folder made by any process of this user removes
// the folders whose owner is gone. A folder whose owner still runs, or
// whose owner is unknown, is left alone. All of these may be called from
// any thread.

/** "Kestrolin" / "Separation" in $XDG_CACHE_HOME when that names an absolute
    path, else in ~/.cache. */
juce::File getSeparationWorkRoot();

/** A path for a new job folder in the root, named by a random (version 4)
    UUID as 32 lowercase hexadecimal digits; nothing is created. */
juce::File makeSeparationWorkFolderPath();

/** Makes the job folder and the folders above it, checking each as said
    above, and records this process as its owner; first removes the stale
    job folders in the root. The folder must lie directly in the root as it
    is now. False with "could not create <folder>" (and the reason)
    otherwise. */
bool createSeparationWorkFolder (const juce::File& folder, juce::String& error);

/** Deletes the folder and everything in it when this process made it with
    createSeparationWorkFolder and has not deleted it yet; leaves any other
    path alone. Symlinks inside are removed, never followed. */
void deleteSeparationWorkFolder (const juce::File& folder);

} // namespace torvex
