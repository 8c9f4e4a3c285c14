#pragma once

#include <juce_core/juce_core.h>

namespace torvex
{

/** A fresh name beside a target under which this process writes the
    target's next contents before renaming them into place: "." + the
    target's name + ".kestrolin-" + this process's id + "-" + random hex
    digits + ".tmp". Nothing is made on disk. The process id in the name
    lets a later run tell a leftover of a killed writer from a file that a
    live process is still writing. */
juce::File makeTemporarySibling (const juce::File& target);

/** Whether a file name has the form makeTemporarySibling gives; the
    writer's process id goes into processId when it does. */
bool isTemporarySiblingName (const juce::String& fileName, int& processId);

/** Copies a file to a target that must not exist yet: the bytes go into a
    temporary sibling (makeTemporarySibling), which then takes the target's
    name only if nothing has taken it meanwhile. The target is therefore
    either absent or a whole copy, never a part of one; on failure nothing
    of the copy is left. */
bool copyFileThroughTemporary (const juce::File& source, const juce::File& target);

/** Deletes the leftovers of writers that died in the folder (not below
    it): files of this program's temporary name form that belong to the
    current user and whose writing process is gone. Files of live
    processes, of other users and of other names stay. */
void removeStaleTemporaries (const juce::File& folder);

} // namespace torvex
