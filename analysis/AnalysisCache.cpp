/*
 * Keeps analysis results in one hash map whose key text holds the type, path, size and
 * modification time, so a file that changed on disk stops matching its old entry. Lookups and
 * stores examine the file and build the key afresh, while relocate and load rebuild the whole map
 * and swap it in. Saving goes through toJson and loading through entriesFromJson, which mirror
 * each other's fields. The mutex is not recursive, so a method releases it before calling another
 * that locks. Methods that change the entries also raise changeCounter.
 */
#include "analysis/AnalysisCache.h"

#include "analysis/AnalysisType.h"
#include "model/ConsoleLines.h"
#include "storage/JsonFiles.h"

#include <algorithm>
#include <iostream>
#include <set>

namespace torvex
{

namespace
{
    /** The file's size and modification time as the key uses them: whole
        seconds in milliseconds, both 0 when the file cannot be examined. */
    std::pair<std::int64_t, std::int64_t> examine (const juce::File& file)
    {
        if (! file.existsAsFile())
            return { 0, 0 };

        const auto milliseconds = file.getLastModificationTime().toMilliseconds();
        // Rounds down on both sides of 1970: 1234567 ms gives 1234 and the key holds 1234000,
        // while -1 ms gives -1000 / 1000 = -1 and the key holds -1000. Plain division would turn
        // -1 into 0, the value that stands for a file that cannot be examined.
        const auto seconds = milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000;
        return { file.getSize(), seconds * 1000 };
    }
}

juce::String AnalysisCache::makeKey (const juce::String& path, std::int64_t size, std::int64_t mtime, int type)
{
    // The type comes first, so keys sorted as text group the entries by type. Type 3 for /a/b.wav
    // with 1024 bytes and time 5000 gives "3|/a/b.wav|1024|5000".
    return juce::String (type) + "|" + path + "|" + juce::String (size) + "|" + juce::String (mtime);
}

juce::String AnalysisCache::makeKey (const juce::File& file, int type)
{
    const auto [size, mtime] = examine (file);
    return makeKey (file.getFullPathName(), size, mtime, type);
}

std::optional<std::vector<float>> AnalysisCache::lookup (const juce::File& file, int type) const
{
    const std::lock_guard<std::mutex> guard (mutex);
    const auto found = entries.find (makeKey (file, type));

    if (found == entries.end())
        return std::nullopt;

    return found->second.segments;
}

std::optional<float> AnalysisCache::lookupBpm (const juce::File& file, int type) const
{
    const std::lock_guard<std::mutex> guard (mutex);
    const auto found = entries.find (makeKey (file, type));

    if (found == entries.end())
        return std::nullopt;

    return found->second.bpm;
}

void AnalysisCache::store (const juce::File& file, int type, std::vector<float> segments, float bpm)
{
    const std::lock_guard<std::mutex> guard (mutex);
    // Size and time are read once and used for both the entry and its key, so the two cannot
    // disagree. An entry for an earlier version of the file has a different key and stays in the
    // map.
    const auto [size, mtime] = examine (file);
    Entry entry { type, file.getFullPathName(), size, mtime, std::move (segments), bpm };
    const auto key = makeKey (entry.path, size, mtime, type);
    entries.insert_or_assign (key, std::move (entry));
    ++changeCounter;
}

std::unordered_map<std::string, std::vector<float>> AnalysisCache::getEntriesOfType (int type) const
{
    const std::lock_guard<std::mutex> guard (mutex);
    std::unordered_map<std::string, std::vector<float>> result;

    for (const auto& [key, entry] : entries)
        if (entry.type == type)
            result[entry.path.toStdString()] = entry.segments;

    return result;
}

size_t AnalysisCache::getNumEntries() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return entries.size();
}

void AnalysisCache::clear()
{
    const std::lock_guard<std::mutex> guard (mutex);
    entries.clear();
    ++changeCounter;
}

void AnalysisCache::relocate (const juce::File& folder)
{
    relocate (folder, {});
}

void AnalysisCache::relocate (const juce::File& folder, const std::map<juce::File, juce::File>& copies)
{
    // A file in the folder belongs to the entry of its own source only: a
    // copy to the file it was copied from, and the file that holds a copied
    // file's name without being its copy to someone else altogether.
    std::set<juce::File> claimed;

    for (const auto& [source, copy] : copies)
    {
        // If /x/a.wav was copied to a-1.wav, both a-1.wav and a.wav in the folder are claimed. The
        // entry of /x/a.wav then moves to a-1.wav, while an entry of /y/a.wav, which was not
        // copied, finds a.wav claimed and keeps its old path.
        claimed.insert (copy);

        if (const auto byName = folder.getChildFile (source.getFileName()); byName != copy)
            claimed.insert (byName);
    }

    const std::lock_guard<std::mutex> guard (mutex);
    // The key contains the path, size and time, so changing entries in place would leave them
    // under stale keys; a second map is filled instead.
    EntryMap moved;
    moved.reserve (entries.size());

    for (auto& [key, entry] : entries)
    {
        const juce::File original (entry.path);
        juce::File target;

        // A copied file is matched by its copy alone: when that copy does not exist, the name is
        // not tried as a fallback.
        if (const auto copy = copies.find (original); copy != copies.end())
            target = copy->second;
        else if (const auto byName = folder.getChildFile (original.getFileName()); claimed.count (byName) == 0)
            target = byName;

        // Without an existing target the entry goes into the new map unchanged. Otherwise it takes
        // the target's own size and time, since lookup will build its key from those.
        if (target != juce::File() && target.existsAsFile())
        {
            const auto [size, mtime] = examine (target);
            entry.path = target.getFullPathName();
            entry.size = size;
            entry.mtime = mtime;
        }

        // A later entry of the same key replaces an earlier one.
        moved.insert_or_assign (makeKey (entry.path, entry.size, entry.mtime, entry.type), std::move (entry));
    }

    entries = std::move (moved);
    ++changeCounter;
}

nlohmann::json AnalysisCache::toJson (const juce::File& folder) const
{
    const std::lock_guard<std::mutex> guard (mutex);

    // Written in key order, so that an unchanged cache saves the same bytes.
    std::vector<const EntryMap::value_type*> sorted;
    // Pointers avoid copying the event lists, and they stay valid because the lock is held until
    // the document is built.
    sorted.reserve (entries.size());

    for (const auto& item : entries)
        sorted.push_back (&item);

    std::sort (sorted.begin(), sorted.end(), [] (auto* a, auto* b) { return a->first < b->first; });

    auto list = nlohmann::json::array();

    for (const auto* item : sorted)
    {
        const auto& entry = item->second;
        const auto path = folder != juce::File() ? juce::File (entry.path).getRelativePathFrom (folder) : entry.path;

        list.push_back ({ { "type", analysisTypeToString (entry.type) },
                          { "path", path.toStdString() },
                          { "size", entry.size },
                          { "mtime", entry.mtime },
                          { "segments", entry.segments },
                          { "bpm", (double) entry.bpm } });
    }

    return { { "version", formatVersion }, { "entries", std::move (list) } };
}

AnalysisCache::EntryMap AnalysisCache::entriesFromJson (const nlohmann::json& json, const juce::File& folder)
{
    // value() on anything but an object throws the library's type error,
    // and a "version" of the wrong type its conversion error.
    const auto version = json.value ("version", (std::int64_t) 0);
    EntryMap result;

    if (version != formatVersion)
    {
        printConsoleLine (std::cout, "AnalysisCache: discarding analysis data written by version "
                                         + juce::String (version) + " (this build expects "
                                         + juce::String (formatVersion) + "); affected files will be analysed again.");
        return result;
    }

    const auto list = json.find ("entries");

    if (list == json.end() || ! list->is_array())
        return result;

    for (const auto& element : *list)
    {
        // An incomplete element is skipped, but a field that is present with the wrong type makes
        // get() or value() throw, which rejects the whole document.
        if (! element.is_object() || ! element.contains ("type") || ! element.contains ("path")
            || ! element.contains ("segments"))
            continue;

        const auto type = analysisTypeFromString (element["type"].get<std::string>());

        if (! type.has_value())
            continue;

        const auto storedPath = juce::String::fromUTF8 (element["path"].get<std::string>().c_str());

        Entry entry;
        entry.type = (int) *type;
        // getChildFile returns an absolute path as it is, so relative and absolute stored paths
        // both load.
        entry.path = folder != juce::File() ? folder.getChildFile (storedPath).getFullPathName() : storedPath;
        // A missing size or time becomes 0, the same value examine gives for a file it cannot
        // examine.
        entry.size = element.value ("size", (std::int64_t) 0);
        entry.mtime = element.value ("mtime", (std::int64_t) 0);
        entry.segments = element["segments"].get<std::vector<float>>();
        entry.bpm = element.value ("bpm", 0.0f);

        // The key is the stored version of the file, not the one on disk.
        auto key = makeKey (entry.path, entry.size, entry.mtime, entry.type);
        result.insert_or_assign (std::move (key), std::move (entry));
    }

    return result;
}

bool AnalysisCache::writeToJson (nlohmann::json& json)
{
    juce::File folder;

    {
        // toJson locks the same mutex, so the folder is copied in a scope of its own; keeping the
        // lock across the call would deadlock.
        const std::lock_guard<std::mutex> guard (mutex);
        folder = baseFolder;
    }

    json = toJson (folder);
    return true;
}

bool AnalysisCache::readFromJson (const nlohmann::json& json, bool)
{
    juce::File folder;

    {
        const std::lock_guard<std::mutex> guard (mutex);
        folder = baseFolder;
    }

    EntryMap read;

    try
    {
        read = entriesFromJson (json, folder);
    }
    catch (...)
    {
        // A document of the wrong shape replaces the entries with nothing.
        const std::lock_guard<std::mutex> guard (mutex);
        entries.clear();
        ++changeCounter;
        throw;
    }

    const std::lock_guard<std::mutex> guard (mutex);
    entries = std::move (read);
    ++changeCounter;
    return true;
}

bool AnalysisCache::save (const juce::File& projectFolder)
{
    // Returns before the folder is checked, so with nothing cached an existing file keeps its
    // content and a missing folder is no error.
    if (getNumEntries() == 0)
        return true;

    if (! projectFolder.isDirectory())
        return false;

    // Stores between the count and the snapshot are written too.
    std::string error;
    return writeJsonAtomically (projectFolder.getChildFile (fileName), toJson (projectFolder), error);
}

bool AnalysisCache::load (const juce::File& projectFolder)
{
    const auto replaceWithNothing = [this]
    {
        const std::lock_guard<std::mutex> guard (mutex);
        entries.clear();
        ++changeCounter;
    };

    const auto file = projectFolder.getChildFile (fileName);

    if (! file.existsAsFile() || file.getSize() == 0)
    {
        replaceWithNothing();
        return true;
    }

    juce::FileInputStream stream (file);

    if (stream.failedToOpen())
    {
        replaceWithNothing();
        return false;
    }

    {
        const std::lock_guard<std::mutex> guard (mutex);
        // readFromJson takes no folder, so it is handed over through this member, which must be
        // set before reading starts.
        baseFolder = projectFolder;
    }

    // Clears the folder on every way out, including the catch branch below, since it is declared
    // outside the try. It locks the mutex, so load must not hold it when returning.
    const juce::ScopeGuard forgetFolder { [this]
                                          {
                                              const std::lock_guard<std::mutex> guard (mutex);
                                              baseFolder = juce::File();
                                          } };

    try
    {
        // Read through a buffer: the file stream alone would fetch the text
        // one byte per system call.
        juce::BufferedInputStream buffered (stream, 1 << 16);
        return readFromStream (buffered, true);
    }
    catch (const std::exception& e)
    {
        printConsoleLine (std::cout, juce::String ("AnalysisCache: ignoring unreadable ") + fileName + " ("
                                         + juce::String::fromUTF8 (e.what()) + ")");
        replaceWithNothing();
        return false;
    }
}

} // namespace torvex
