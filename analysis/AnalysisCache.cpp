#include "analysis/AnalysisCache.h"

#include "storage/JsonFiles.h"

#include <iostream>

namespace torvex
{

void AnalysisCache::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    entries = nlohmann::json::object();
    ++changeCounter;
}

bool AnalysisCache::load (const juce::File& projectFolder)
{
    const std::lock_guard<std::mutex> guard (lock);
    entries = nlohmann::json::object();
    ++changeCounter;

    const auto file = projectFolder.getChildFile (fileName);

    if (! file.existsAsFile() || file.getSize() == 0)
        return true;

    try
    {
        auto value = readJsonFile (file);

        if (value.is_object())
            entries = std::move (value);

        return true;
    }
    catch (const std::exception& e)
    {
        std::cout << "AnalysisCache: ignoring unreadable AnalysisData.json (" << e.what() << ")" << std::endl;
        entries = nlohmann::json::object();
        return false;
    }
}

bool AnalysisCache::save (const juce::File& projectFolder)
{
    nlohmann::json copy;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (entries.empty())
            return true;

        copy = entries;
    }

    if (! projectFolder.isDirectory())
        return false;

    std::string error;
    return writeJsonAtomically (projectFolder.getChildFile (fileName), copy, error);
}

void AnalysisCache::relocate (const juce::File& mediaFolder)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto moved = nlohmann::json::object();

    for (const auto& [path, entry] : entries.items())
    {
        const auto candidate = mediaFolder.getChildFile (juce::File (juce::String::fromUTF8 (path.c_str())).getFileName());
        moved[candidate.existsAsFile() ? candidate.getFullPathName().toStdString() : path] = entry;
    }

    entries = std::move (moved);
    ++changeCounter;
}

bool AnalysisCache::isEmpty() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return entries.empty();
}

void AnalysisCache::setEntry (const juce::File& file, nlohmann::json entry)
{
    const std::lock_guard<std::mutex> guard (lock);
    entries[file.getFullPathName().toStdString()] = std::move (entry);
    ++changeCounter;
}

nlohmann::json AnalysisCache::getEntry (const juce::File& file) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto key = file.getFullPathName().toStdString();
    return entries.contains (key) ? entries[key] : nlohmann::json();
}

} // namespace torvex
