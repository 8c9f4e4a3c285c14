#include "separation/WorkFolder.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace torvex
{

namespace
{
    /** The job folders this process made and has not deleted yet. */
    struct MadeFolders
    {
        std::mutex lock;
        std::set<juce::String> paths;
    };

    MadeFolders& madeFolders()
    {
        static MadeFolders made;
        return made;
    }

    juce::File getCacheHome()
    {
        const char* xdg = std::getenv ("XDG_CACHE_HOME");

        // A relative value is invalid and ignored, as the base directory rules say.
        if (xdg != nullptr && juce::File::isAbsolutePath (juce::String::fromUTF8 (xdg)))
            return juce::File (juce::String::fromUTF8 (xdg));

        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");
    }

    /** The cache home belongs to the user's setup and may be a symlink; it
        must still be a folder this user owns. */
    bool isUsersFolder (const juce::File& folder)
    {
        struct stat info {};
        return ::stat (folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode)
            && info.st_uid == ::geteuid();
    }

    /** A level of our own: a real folder of this user that no one else may
        write into. */
    bool isPrivateFolder (const juce::File& folder)
    {
        struct stat info {};
        return ::lstat (folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode)
            && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }

    bool makeFolder (const juce::File& folder)
    {
        return ::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0 || errno == EEXIST;
    }

    /** Makes the cache home and whatever is missing above it, each 0700. */
    bool makeCacheHome (const juce::File& folder)
    {
        if (folder.isDirectory())
            return true;

        const auto parent = folder.getParentDirectory();

        if (parent != folder && ! makeCacheHome (parent))
            return false;

        return makeFolder (folder);
    }

    bool fail (juce::String& error, const juce::File& folder, const juce::String& reason)
    {
        error = "could not create " + folder.getFullPathName() + reason;
        return false;
    }

    bool makePrivateLevel (const juce::File& level, const juce::File& job, juce::String& error)
    {
        if (! makeFolder (level))
            return fail (error, job, {});

        if (! isPrivateFolder (level))
            return fail (error, job, ": " + level.getFullPathName() + " is not a private folder of this user");

        return true;
    }
}

juce::File getSeparationWorkRoot()
{
    return getCacheHome().getChildFile ("Kestrolin").getChildFile ("Separation");
}

juce::File makeSeparationWorkFolderPath()
{
    return getSeparationWorkRoot().getChildFile (juce::Uuid().toString());
}

bool createSeparationWorkFolder (const juce::File& folder, juce::String& error)
{
    const auto separation = getSeparationWorkRoot();
    const auto kestrolin = separation.getParentDirectory();
    const auto cacheHome = kestrolin.getParentDirectory();

    if (folder.getParentDirectory() != separation)
        return fail (error, folder, ": it is not in " + separation.getFullPathName());

    if (! makeCacheHome (cacheHome))
        return fail (error, folder, {});

    if (! isUsersFolder (cacheHome))
        return fail (error, folder, ": " + cacheHome.getFullPathName() + " is not a folder of this user");

    if (! makePrivateLevel (kestrolin, folder, error) || ! makePrivateLevel (separation, folder, error))
        return false;

    // The job folder must be new: an existing one may hold anyone's files.
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0)
        return fail (error, folder, errno == EEXIST ? juce::String (": it exists already") : juce::String());

    {
        auto& made = madeFolders();
        const std::scoped_lock hold (made.lock);
        made.paths.insert (folder.getFullPathName());
    }

    if (! isPrivateFolder (folder))
    {
        deleteSeparationWorkFolder (folder);
        return fail (error, folder, ": it is not a private folder of this user");
    }

    return true;
}

void deleteSeparationWorkFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    {
        auto& made = madeFolders();
        const std::scoped_lock hold (made.lock);

        if (path.isEmpty() || made.paths.erase (path) == 0)
            return;
    }

    folder.deleteRecursively (false);
}

} // namespace torvex
