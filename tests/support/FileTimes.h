#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace torvex::test
{

/** Moves the file's modification time by one nanosecond within its second:
    what a second writer right after our own leaves, invisible in the whole
    seconds juce::File reports. */
inline bool touchWithinTheSameSecond (const juce::File& file)
{
    struct stat status {};

    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0)
        return false;

    const auto nanoseconds = status.st_mtim.tv_nsec == 999999999 ? status.st_mtim.tv_nsec - 1 : status.st_mtim.tv_nsec + 1;
    const timespec times[2] { status.st_atim, { status.st_mtim.tv_sec, nanoseconds } };
    return ::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0) == 0;
}

} // namespace torvex::test
