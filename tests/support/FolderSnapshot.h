#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace torvex::test
{

using FolderContents = std::map<std::string, std::string>;

/** Every file and folder below the root with its bytes (folders as
    "<folder>"), to show that a run changed nothing on disk. */
inline FolderContents snapshot (const juce::File& root)
{
    FolderContents contents;

    for (const auto& entry : root.findChildFiles (juce::File::findFilesAndDirectories, true))
    {
        juce::MemoryBlock bytes;

        if (! entry.isDirectory())
            entry.loadFileAsData (bytes);

        contents[entry.getRelativePathFrom (root).toStdString()]
            = entry.isDirectory() ? std::string ("<folder>") : std::string ((const char*) bytes.getData(), bytes.getSize());
    }

    return contents;
}

} // namespace torvex::test
