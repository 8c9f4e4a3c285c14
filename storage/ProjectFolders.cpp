/*
 * Decides where project media lives, using two process-wide folder variables: one for the open
 * saved project, one for untitled work. Lookups prefer the saved project and fall back to the
 * temporary folder, which is made on demand under a random name. A third, file-private variable
 * remembers which folder this process created, and reset deletes that one only. The variables have
 * no lock, so callers must not change them from several threads at once.
 */
#include "storage/ProjectFolders.h"

#include "model/AudioRegion.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sys/stat.h>
#include <sys/types.h>

namespace torvex
{

namespace
{
    /** The temporary project folder this process made last; only this one
        is ever deleted. */
    juce::File& createdTemporaryFolder()
    {
        static juce::File folder;
        return folder;
    }

    juce::String randomFolderName()
    {
        // The cast keeps the hex digits free of a sign: -1 becomes ffffffff, giving
        // "temp-ffffffff.torvex".
        const auto value = (uint32_t) juce::Random::getSystemRandom().nextInt();
        char hex[16];
        std::snprintf (hex, sizeof (hex), "%x", (unsigned int) value);
        return "temp-" + juce::String (hex) + ".torvex";
    }

    /** Makes a new folder that only this user can enter. An existing folder
        is never taken over: a name clash picks another name. */
    bool makePrivateFolder (juce::File& result)
    {
        const auto parent = juce::File::getSpecialLocation (juce::File::tempDirectory);

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            result = parent.getChildFile (randomFolderName());

            // mkdir tests and creates in one step, so a folder that appears in between makes it
            // fail instead of being reused. The chmod restores owner bits that the umask may have
            // removed.
            if (::mkdir (result.getFullPathName().toRawUTF8(), 0700) == 0)
            {
                ::chmod (result.getFullPathName().toRawUTF8(), 0700);
                return true;
            }

            // Only a name clash is worth another try; a missing or unwritable parent would fail
            // for the next name too.
            if (errno != EEXIST)
                return false;
        }

        return false;
    }
}

juce::File& currentProjectFolder()
{
    static juce::File folder;
    return folder;
}

juce::File& temporaryProjectFolder()
{
    static juce::File folder;
    return folder;
}

juce::File getProjectFolder()
{
    const auto& current = currentProjectFolder();

    if (current.getFullPathName().isNotEmpty() && current.isDirectory())
        return current;

    return temporaryProjectFolder();
}

juce::File getMediaFolder (const juce::File& projectFolder)
{
    if (projectFolder.getFullPathName().isEmpty())
        return {};

    return projectFolder.getChildFile ("Media").getChildFile ("Audio");
}

juce::File getCurrentMediaFolder()
{
    return getMediaFolder (currentProjectFolder());
}

juce::File getMediaFolderInUse()
{
    const auto current = getCurrentMediaFolder();

    // A saved project without "Media/Audio" on disk also falls through to the temporary folder.
    if (current.isDirectory())
        return current;

    ensureTempProjectFolder (false);
    return getMediaFolder (temporaryProjectFolder());
}

bool ensureTempProjectFolder (bool reset)
{
    if (reset)
        resetTempProjectFolder();

    auto& folder = temporaryProjectFolder();

    // Also true when the remembered folder has vanished from disk, so a new one replaces it.
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
    {
        juce::File made;

        if (! makePrivateFolder (made))
        {
            folder = juce::File();
            std::cout << "create: " << getMediaFolder (made).getFullPathName().toStdString() << std::endl;
            return false;
        }

        folder = made;
        // Marks the folder as ours; without this, reset would forget it but leave it on disk.
        createdTemporaryFolder() = made;
    }

    const auto media = getMediaFolder (folder);

    // Checked for an existing folder too, so a lost media subfolder is made again.
    if (media.isDirectory())
        return true;

    const auto created = media.createDirectory();
    std::cout << "create: " << media.getFullPathName().toStdString() << std::endl;
    return created.wasOk() && media.isDirectory();
}

void resetTempProjectFolder()
{
    auto& folder = temporaryProjectFolder();
    auto& ours = createdTemporaryFolder();

    // A folder set from elsewhere (a restored orphan) is only forgotten.
    if (folder.getFullPathName().isNotEmpty() && folder == ours)
    {
        // False means symbolic links are not followed, so files they point to outside the folder
        // survive.
        if (folder.isDirectory())
            folder.deleteRecursively (false);

        ours = juce::File();
    }

    folder = juce::File();
}

juce::File makeTakeFile (int takeIndex, int busChannel)
{
    auto folder = getMediaFolder (currentProjectFolder());

    if (! folder.isDirectory())
        folder = getMediaFolder (temporaryProjectFolder());

    // Empty when no temporary folder has been set up either; callers must handle an empty File.
    if (folder.getFullPathName().isEmpty())
        return {};

    // Indexes count from zero but names from one: takeIndex 0 on busChannel 1 is numbered 1 and 2.
    const auto name = "take" + formatTwoDigits ((long) takeIndex + 1)
                    + "-chan" + formatTwoDigits ((long) busChannel + 1)
                    + "-" + formatTakeTimeStamp (juce::Time::getCurrentTime()).toStdString() + ".wav";

    return folder.getChildFile (juce::String::fromUTF8 (name.c_str()));
}

juce::String formatTakeTimeStamp (const juce::Time& time)
{
    return time.formatted ("[%Y-%m-%d_%H-%M-%S]");
}

} // namespace torvex
