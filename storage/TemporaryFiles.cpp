#include "storage/TemporaryFiles.h"

#include "storage/ProjectFileStore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvex
{

namespace
{
    constexpr const char* marker = ".kestrolin-";
    constexpr const char* suffix = ".tmp";

    /** Renames without replacing: fails when the target exists. Where the
        file system cannot rename that way, a hard link gives the same
        promise. */
    bool renameWithoutReplacing (const juce::File& from, const juce::File& to)
    {
        const auto* source = from.getFullPathName().toRawUTF8();
        const auto* target = to.getFullPathName().toRawUTF8();

        if (::renameat2 (AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
            return true;

        if (errno != EINVAL && errno != ENOSYS)
            return false;

        return ::link (source, target) == 0 && ::unlink (source) == 0;
    }
}

juce::File makeTemporarySibling (const juce::File& target)
{
    const auto random = (juce::uint32) juce::Random::getSystemRandom().nextInt();
    return target.getSiblingFile ("." + target.getFileName() + marker + juce::String ((int) ::getpid()) + "-"
                                  + juce::String::toHexString ((int) random) + suffix);
}

bool isTemporarySiblingName (const juce::String& fileName, int& processId)
{
    if (! fileName.startsWithChar ('.') || ! fileName.endsWith (suffix))
        return false;

    const auto at = fileName.lastIndexOf (marker);

    if (at <= 1)
        return false;

    const auto tail = fileName.substring (at + (int) std::strlen (marker), fileName.length() - (int) std::strlen (suffix));
    const auto pid = tail.upToFirstOccurrenceOf ("-", false, false);
    const auto hex = tail.fromFirstOccurrenceOf ("-", false, false);

    if (pid.isEmpty() || pid.length() > 9 || ! pid.containsOnly ("0123456789")
        || hex.isEmpty() || hex.length() > 8 || ! hex.containsOnly ("0123456789abcdef"))
        return false;

    processId = pid.getIntValue();
    return true;
}

bool copyFileThroughTemporary (const juce::File& source, const juce::File& target)
{
    const auto temporary = makeTemporarySibling (target);

    // The copy's stream drops the result of its last short write (a full
    // disk, a file size limit): only the length on disk proves a whole copy.
    if (source.copyFileTo (temporary) && temporary.getSize() == source.getSize()
        && renameWithoutReplacing (temporary, target))
        return true;

    temporary.deleteFile();
    return false;
}

void removeStaleTemporaries (const juce::File& folder)
{
    if (! folder.isDirectory())
        return;

    const auto self = (int) ::getpid();

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        int writer = 0;

        if (! isTemporarySiblingName (file.getFileName(), writer) || writer == self || isProcessAlive (writer))
            continue;

        // Only plain files of this user: never a link, and never another
        // user's file in a shared folder.
        struct stat info {};

        if (::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid())
            file.deleteFile();
    }
}

} // namespace torvex
