#pragma once

#include <juce_core/juce_core.h>

#include <fstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace torvex::test
{

/** The file's lines without their line ends, as a fake tool wrote them;
    none when it cannot be read. */
inline std::vector<std::string> linesOf (const juce::File& file)
{
    std::vector<std::string> lines;
    std::ifstream in (file.getFullPathName().toStdString());

    for (std::string line; std::getline (in, line);)
        lines.push_back (line);

    return lines;
}

/** Whether the process has ended. A killed process may still be a zombie
    of whoever inherited it: that counts as gone. The loop only waits (up to
    five seconds) for the kernel to finish the kill. */
inline bool processIsGone (pid_t pid)
{
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        const juce::File stat ("/proc/" + juce::String (pid) + "/stat");

        if (! stat.exists())
            return true;

        const auto state = stat.loadFileAsString().fromLastOccurrenceOf (")", false, false).trim().substring (0, 1);

        if (state == "Z" || state == "X")
            return true;

        juce::Thread::sleep (10);
    }

    return false;
}

} // namespace torvex::test
