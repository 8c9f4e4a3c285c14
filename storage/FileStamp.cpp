/*
 * Reads a file's size and modification time through POSIX stat, giving an empty stamp for an unset
 * path or failed call.
 */
#include "storage/FileStamp.h"

#include <sys/stat.h>

namespace torvex
{

FileStamp stampOf (const juce::File& file)
{
    struct stat status {};

    if (file == juce::File() || ::stat (file.getFullPathName().toRawUTF8(), &status) != 0)
        return {};

    return { true, (juce::int64) status.st_size, (juce::int64) status.st_mtim.tv_sec,
             (juce::int64) status.st_mtim.tv_nsec };
}

} // namespace torvex
