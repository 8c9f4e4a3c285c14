#pragma once

#include "model/Streamable.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace torvex
{

/** The result of every analysis run in the project, keyed by the analysed
    file's path, size, modification time and analysis type, so that a file
    is analysed once per type and version of the file. Persistent as
    "AnalysisData.json" in the project folder.

    Used from the "analysis worker" thread (lookups and stores through the
    provider) and from the message thread (queries, load, save, relocate).
    One mutex guards the entries and baseFolder; it is never held while an
    analysis runs, nor while a file is read or written. */
class AnalysisCache : public Streamable
{
public:
    /** One analysed (file, type). */
    struct Entry
    {
        int type = 0;
        /** Full path of the audio file. */
        juce::String path;
        /** Bytes when the result was stored; 0 when the file could not be examined. */
        std::int64_t size = 0;
        /** Modification time in milliseconds since 1970, whole seconds; 0 when
            the file could not be examined. */
        std::int64_t mtime = 0;
        /** Event times in seconds from the start of the file. */
        std::vector<float> segments;
        /** Detected tempo; 0 for boundaries and onsets. */
        float bpm = 0.0f;
    };

    /** The cached events of the file's current version, if any. */
    std::optional<std::vector<float>> lookup (const juce::File& file, int type) const;
    /** The cached tempo of the file's current version, if any. */
    std::optional<float> lookupBpm (const juce::File& file, int type) const;
    /** Inserts or replaces the entry of the file's current version. */
    void store (const juce::File& file, int type, std::vector<float> segments, float bpm);
    /** Path to events for every entry of the type. */
    std::unordered_map<std::string, std::vector<float>> getEntriesOfType (int type) const;
    size_t getNumEntries() const;
    /** Removes every entry. */
    void clear();

    /** Re-points every entry to the file of its name in the folder, when that
        exists, with that file's size and time. */
    void relocate (const juce::File& folder);
    /** As relocate (folder), except that an entry of a file that `copies`
        maps moves to its copy, and a file in the folder that is the copy of
        another file, or that stands where a copied file's name would lead
        but is not its copy, never takes an entry by its name: a copy that
        took a sibling name ("a-1.wav") keeps its own analysis, and the
        foreign "a.wav" beside it gets none. */
    void relocate (const juce::File& folder, const std::map<juce::File, juce::File>& copies);

    /** Writes "AnalysisData.json" into the project folder, paths relative to
        it, entries in key order; an empty cache writes nothing and returns
        true. False when the folder does not exist or the write fails (the
        target then stays as it was). */
    bool save (const juce::File& projectFolder);
    /** Replaces the entries with those of the folder's "AnalysisData.json".
        A missing or empty file gives an empty cache and true; an unreadable
        one is reported on standard output and gives an empty cache and
        false. The file is read and parsed without the lock, and the entries
        swapped in under it, so nothing stored after the swap is lost. */
    bool load (const juce::File& projectFolder);

    /** The document of the file: "version" 2 and "entries" in key order. */
    bool writeToJson (nlohmann::json& json) override;
    /** Replaces the entries with the document's; throws the JSON library's
        errors for a document of the wrong shape. */
    bool readFromJson (const nlohmann::json& json, bool rebuild) override;

    /** Raised by every store, clear, load and relocate. */
    std::int64_t getChangeCounter() const noexcept { return changeCounter.load(); }

    /** "type|path|size|mtime". */
    static juce::String makeKey (const juce::String& path, std::int64_t size, std::int64_t mtime, int type);
    /** The key of the file's current size and modification time. */
    static juce::String makeKey (const juce::File& file, int type);

    static constexpr const char* fileName = "AnalysisData.json";
    static constexpr int formatVersion = 2;

private:
    using EntryMap = std::unordered_map<juce::String, Entry>;

    nlohmann::json toJson (const juce::File& folder) const;
    static EntryMap entriesFromJson (const nlohmann::json& json, const juce::File& folder);

    mutable std::mutex mutex;
    EntryMap entries;
    /** The project folder paths are written relative to and read against;
        empty except while a save or load runs. */
    juce::File baseFolder;
    std::atomic<std::int64_t> changeCounter { 0 };
};

} // namespace torvex
