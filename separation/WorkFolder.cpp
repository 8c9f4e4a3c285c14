#include "separation/WorkFolder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <fcntl.h>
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

    /** The hidden file in a job folder that names the process that made it. */
    constexpr const char* ownerRecordName = ".owner";

    /** The start of a small file, not through a symlink; empty when it
        cannot be read. /proc's files report no size, so this reads until
        the end rather than asking for one. */
    juce::String readSmallFile (const juce::String& path)
    {
        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

        if (fd < 0)
            return {};

        std::string text;
        char bytes[512];

        while (text.size() < 4096)
        {
            const auto got = ::read (fd, bytes, sizeof (bytes));

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                break;

            text.append (bytes, (size_t) got);
        }

        ::close (fd);
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    /** A process's start in clock ticks after boot (field 22 of its stat
        line, counted after the name, which may hold spaces); "-" when it
        cannot be read. Together with the id this tells a process from a
        later one that was given the same id. */
    juce::String processStartTime (pid_t pid)
    {
        const auto stat = readSmallFile ("/proc/" + juce::String (pid) + "/stat");
        juce::StringArray fields;
        fields.addTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});
        fields.removeEmptyStrings();

        // The first field after the name is the third, the state.
        return fields.size() > 19 && fields[19].containsOnly ("0123456789") ? fields[19] : juce::String ("-");
    }

    /** The process ids of a record mean something only on the same host and
        in the same process id namespace as the reader: a home folder may be
        shared with another machine or a sandbox. */
    juce::String hostName()
    {
        char name[256] {};
        return ::gethostname (name, sizeof (name) - 1) == 0 && name[0] != 0 ? juce::String::fromUTF8 (name).removeCharacters (" \t\n")
                                                                            : juce::String ("-");
    }

    juce::String processIdNamespace()
    {
        char target[128] {};
        const auto length = ::readlink ("/proc/self/ns/pid", target, sizeof (target) - 1);
        return length > 0 ? juce::String::fromUTF8 (target, (int) length).removeCharacters (" \t\n") : juce::String ("-");
    }

    /** One line: process id, start time, host name and process id namespace. */
    juce::String ownerRecordOfThisProcess()
    {
        const auto pid = ::getpid();
        return juce::String (pid) + " " + processStartTime (pid) + " " + hostName() + " " + processIdNamespace() + "\n";
    }

    bool writeOwnerRecord (const juce::File& folder)
    {
        const auto path = folder.getChildFile (ownerRecordName).getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

        if (fd < 0)
            return false;

        // One write, so that a reader sees the whole line or none of its end.
        const auto line = ownerRecordOfThisProcess().toStdString();
        const bool written = ::write (fd, line.data(), line.size()) == (ssize_t) line.size();
        return ::close (fd) == 0 && written;
    }

    /** Whether the folder's record names a process of this host and
        namespace that is gone: no process has its id, or the one that has it
        started at another time. A missing, unfinished or foreign record
        says nothing, and the folder is then kept. */
    bool ownerIsGone (const juce::File& folder)
    {
        const auto record = readSmallFile (folder.getChildFile (ownerRecordName).getFullPathName());

        if (! record.endsWithChar ('\n'))
            return false;

        juce::StringArray fields;
        fields.addTokens (record.trim(), " ", {});

        if (fields.size() != 4 || fields[0].isEmpty() || fields[0].length() > 9 || ! fields[0].containsOnly ("0123456789"))
            return false;

        if (fields[2] == "-" || fields[2] != hostName() || fields[3] == "-" || fields[3] != processIdNamespace())
            return false;

        const auto pid = (pid_t) fields[0].getIntValue();

        if (pid <= 0)
            return false;

        if (::kill (pid, 0) != 0 && errno == ESRCH)
            return true;

        const auto started = processStartTime (pid);
        return fields[1] != "-" && started != "-" && started != fields[1];
    }

    bool isJobFolderName (const juce::String& name)
    {
        return name.length() == 32 && name.containsOnly ("0123456789abcdef");
    }

    /** Removes the job folders in the root whose owner is gone: a job that
        was killed leaves its source and stems behind, up to a gigabyte. */
    void removeStaleJobFolders (const juce::File& root)
    {
        for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
        {
            if (! isJobFolderName (folder.getFileName()) || ! isPrivateFolder (folder))
                continue;

            {
                auto& made = madeFolders();
                const std::scoped_lock hold (made.lock);

                if (made.paths.count (folder.getFullPathName()) != 0)
                    continue;
            }

            if (ownerIsGone (folder))
                folder.deleteRecursively (false);
        }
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

    removeStaleJobFolders (separation);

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

    // Without its record the folder could never be told from a live one.
    if (! writeOwnerRecord (folder))
    {
        const auto reason = juce::String (": could not write its owner record (") + juce::String (std::strerror (errno)) + ")";
        deleteSeparationWorkFolder (folder);
        return fail (error, folder, reason);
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
