/*
 * Checks the analysis cache against files in temporary folders: how entries are keyed, saved to
 * AnalysisData.json, read back, moved to another folder and kept while two threads use them. The
 * usual path is to make a file with known bytes and time, store a result for it, save, load or
 * relocate, and look it up again. A lookup builds its key from the file as it is on disk at that
 * moment, so the tests steer hits and misses through a file's size and modification time.
 */
#include "analysis/AnalysisCache.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // Milliseconds since 1970, as juce::Time counts them. The same number stands literally in
    // validEntry, the expected JSON and the expected key, so changing it here alone makes those
    // checks fail.
    constexpr juce::int64 fixedTime = 1700000000000;

    /** A file of the given bytes with a fixed modification time, so that its
        key is known in advance. */
    juce::File makeFile (const juce::File& file, const char* bytes = "abcd")
    {
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (file.replaceWithText (bytes));
        // Writing sets the time to now, so the fixed time must come after the bytes.
        EXPECT_TRUE (file.setLastModificationTime (juce::Time (fixedTime)));
        return file;
    }

    // Keeps the byte count, so that the zero byte at the end of a saved file takes part in the
    // comparison.
    std::string bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    // Returns void because ASSERT_TRUE leaves the function with a plain return. The length is
    // passed along, so a text with a zero byte reaches the disk whole.
    void writeBytes (const juce::File& file, const std::string& bytes)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    }

    // Describes the Media/a.wav that makeFile gives: "abcd" is 4 bytes and the time is fixedTime.
    // If either differed, the entry would still be counted after a load, but a lookup for the file
    // would miss.
    const std::string validEntry = R"({ "type": "sbic", "path": "Media/a.wav", "size": 4, "mtime": 1700000000000, "segments": [1.0], "bpm": 0 })";
}

TEST (AnalysisCache, WritesItsFileInKeyOrderWithPathsRelativeToTheProject)
{
    TemporaryFolder project;
    const auto audio = makeFile (project / "Media/a.wav");

    AnalysisCache cache;
    // Type 3 is stored before type 0, yet 0 comes first in the file: the order follows the key,
    // which begins with the type number.
    cache.store (audio, 3, { 0.5f, 1.0f }, 120.5f);
    cache.store (audio, 0, { 0.0f, 1.5f, 3.25f }, 0.0f);

    // In memory the entries keep the full path.
    EXPECT_EQ (cache.getEntriesOfType (3).count (audio.getFullPathName().toStdString()), 1u);

    ASSERT_TRUE (cache.save (project.get()));

    // The JSON library sorts an object's members by name, hence bpm first and type last. The final
    // zero byte is added as a string of length one, because a std::string made from a plain
    // literal ends before its first zero.
    const std::string expected = R"({
  "entries": [
    {
      "bpm": 0.0,
      "mtime": 1700000000000,
      "path": "Media/a.wav",
      "segments": [
        0.0,
        1.5,
        3.25
      ],
      "size": 4,
      "type": "sbic"
    },
    {
      "bpm": 120.5,
      "mtime": 1700000000000,
      "path": "Media/a.wav",
      "segments": [
        0.5,
        1.0
      ],
      "size": 4,
      "type": "beat_degara"
    }
  ],
  "version": 2
})" + std::string (1, '\0');

    EXPECT_EQ (bytesOf (project / "AnalysisData.json"), expected);

    // Read in another folder, the paths resolve against that folder.
    TemporaryFolder elsewhere;
    const auto moved = makeFile (elsewhere / "Media/a.wav");
    ASSERT_TRUE ((project / "AnalysisData.json").copyFileTo (elsewhere / "AnalysisData.json"));

    AnalysisCache reread;
    ASSERT_TRUE (reread.load (elsewhere.get()));
    EXPECT_EQ (reread.lookup (moved, 0), (std::vector<float> { 0.0f, 1.5f, 3.25f }));
    EXPECT_EQ (reread.lookupBpm (moved, 3), 120.5f);
    // The first file still exists, but the loaded entry now belongs to the other folder; a hit
    // here would mean that the full path had been saved.
    EXPECT_FALSE (reread.lookup (audio, 0).has_value());
}

TEST (AnalysisCache, AnUnchangedCacheSavesTheSameBytesWhateverTheOrderOfItsStores)
{
    TemporaryFolder project;
    std::vector<juce::File> files;

    for (int i = 0; i < 12; ++i)
        files.push_back (makeFile (project / ("Media/f" + juce::String (i) + ".wav")));

    AnalysisCache forwards, backwards;

    for (size_t i = 0; i < files.size(); ++i)
    {
        forwards.store (files[i], (int) i % 4, { (float) i }, 0.0f);
        // The index alone fixes file, type and value, so f5 gets type 1 and { 5.0 } in both
        // caches. With j = 11 - i the second cache stores f11 first and f0 last.
        const auto j = files.size() - 1 - i;
        backwards.store (files[j], (int) j % 4, { (float) j }, 0.0f);
    }

    ASSERT_TRUE (forwards.save (project.get()));
    const auto first = bytesOf (project / "AnalysisData.json");
    ASSERT_TRUE (forwards.save (project.get()));
    EXPECT_EQ (bytesOf (project / "AnalysisData.json"), first);

    ASSERT_TRUE (backwards.save (project.get()));
    EXPECT_EQ (bytesOf (project / "AnalysisData.json"), first);
}

// The result of a load tells whether the text could be read, not whether entries were taken: data
// of another version gives true, one printed line and no entries.
TEST (AnalysisCache, LoadingDamagedOrForeignFiles)
{
    // The library's error 306 comes from calling value() on something that is not an object. These
    // texts are compared word for word, so a library that phrases them differently fails the rows.
    const auto type306 = "[json.exception.type_error.306] cannot use value() with array";
    const auto discarding = [] (const char* version)
    {
        return std::string ("AnalysisCache: discarding analysis data written by version ") + version
               + " (this build expects 2); affected files will be analysed again.\n";
    };
    const auto unreadable = [] (const std::string& reason)
    {
        return "AnalysisCache: ignoring unreadable AnalysisData.json (" + reason + ")\n";
    };

    struct Case
    {
        const char* name;
        std::string text;
        bool result;
        /** The start of what is printed: a whole line, or none. */
        std::string printed;
        size_t entries;
    };

    // An entry without a type or path, or with an unknown type, is passed over alone, but segments
    // of the wrong type discard the whole file, the valid entry before them included. A version of
    // 2.9 is cut to 2 and accepted. A lone zero byte fails as an empty text, whereas a file of no
    // bytes succeeds silently.
    const Case cases[] = {
        { "current version", R"({ "version": 2, "entries": [)" + validEntry + "] }", true, "", 1 },
        { "version 1", R"({ "version": 1, "entries": [)" + validEntry + "] }", true, discarding ("1"), 0 },
        { "no version", R"({ "entries": [)" + validEntry + "] }", true, discarding ("0"), 0 },
        { "version truncated", R"({ "version": 2.9, "entries": [)" + validEntry + "] }", true, "", 1 },
        { "version as text", R"({ "version": "2", "entries": [] })", false,
          unreadable ("[json.exception.type_error.302] type must be number, but is string"), 0 },
        { "top level array", "[]", false, unreadable (type306), 0 },
        { "segments as text fails everything",
          R"({ "version": 2, "entries": [)" + validEntry + R"(, { "type": "onset", "path": "b.wav", "segments": "x" }] })",
          false, unreadable ("[json.exception.type_error.302] type must be array, but is string"), 0 },
        { "entries skipped silently",
          R"({ "version": 2, "entries": [ 7, { "type": "nope", "path": "b.wav", "segments": [] },
              { "path": "b.wav", "segments": [] }, { "type": "beat", "segments": [] }, )" + validEntry + "] }",
          true, "", 1 },
        { "entries not a list", R"({ "version": 2, "entries": {} })", true, "", 0 },
        { "not JSON", "{", false, "AnalysisCache: ignoring unreadable AnalysisData.json ([json.exception.parse_error", 0 },
        { "only a zero byte", std::string (1, '\0'), false, unreadable ("empty input string"), 0 },
        { "empty file", "", true, "", 0 },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        TemporaryFolder project;
        makeFile (project / "Media/a.wav");
        writeBytes (project / "AnalysisData.json", test.text);

        AnalysisCache cache;
        // Stored before the load, so that the failing rows too must show the old contents gone.
        cache.store (makeFile (project / "old.wav"), 0, { 9.0f }, 0.0f);
        // Starts as the opposite of the expected value, so the check passes only if the call has
        // set it.
        bool result = ! test.result;
        const auto printed = captureStdout ([&] { result = cache.load (project.get()); });

        EXPECT_EQ (result, test.result);
        EXPECT_EQ (cache.getNumEntries(), test.entries);
        EXPECT_FALSE (cache.lookup (project / "old.wav", 0).has_value()) << "a load replaces what was there";

        // Position 0 means that the output starts with the expected text. An empty expectation
        // matches any output, so the silent rows rest on the line count below.
        EXPECT_EQ (printed.rfind (test.printed, 0), 0u) << printed;
        EXPECT_EQ (std::count (printed.begin(), printed.end(), '\n'), test.printed.empty() ? 0 : 1) << printed;
    }

    // No file at all: an empty cache and success.
    TemporaryFolder empty;
    AnalysisCache cache;
    cache.store (empty / "x.wav", 0, { 1.0f }, 0.0f);
    EXPECT_TRUE (cache.load (empty.get()));
    EXPECT_EQ (cache.getNumEntries(), 0u);
}

TEST (AnalysisCache, KeysFollowTheFileVersionAndAMissingFileHasSizeAndTimeZero)
{
    TemporaryFolder project;
    const auto audio = makeFile (project / "a.wav");

    AnalysisCache cache;
    cache.store (audio, 3, { 1.0f }, 100.0f);
    EXPECT_EQ (cache.lookupBpm (audio, 3), 100.0f);
    EXPECT_FALSE (cache.lookup (audio, 0).has_value()) << "another type";

    // Another modification time, then another size: a different file version.
    ASSERT_TRUE (audio.setLastModificationTime (juce::Time (fixedTime + 2000)));
    EXPECT_FALSE (cache.lookup (audio, 3).has_value());
    // Sets the fixed time again, so only the size, 5 bytes instead of 4, differs from the stored
    // version.
    makeFile (audio, "abcde");
    EXPECT_FALSE (cache.lookup (audio, 3).has_value());
    // Back at the stored size and time the entry is found again, so the misses did not remove it.
    makeFile (audio, "abcd");
    EXPECT_TRUE (cache.lookup (audio, 3).has_value());

    // Type, full path, size and time joined by bars; the content of the file plays no part.
    EXPECT_EQ (AnalysisCache::makeKey (audio, 3), "3|" + audio.getFullPathName() + "|4|1700000000000");
    EXPECT_EQ (AnalysisCache::makeKey (project / "gone.wav", 1), "1|" + (project / "gone.wav").getFullPathName() + "|0|0");

    // An entry without size and time is found for a file that does not exist.
    writeBytes (project / "AnalysisData.json",
                R"({ "version": 2, "entries": [ { "type": "sbic", "path": "gone.wav", "segments": [2.5] } ] })");
    // Absent size, mtime and bpm are read as 0, which gives the same key as a missing gone.wav.
    ASSERT_TRUE (cache.load (project.get()));
    EXPECT_EQ (cache.lookup (project / "gone.wav", 0), (std::vector<float> { 2.5f }));
    EXPECT_EQ (cache.lookupBpm (project / "gone.wav", 0), 0.0f);
    EXPECT_FALSE (cache.lookup (project / "other.wav", 0).has_value());
}

TEST (AnalysisCache, EveryChangeRaisesTheCounter)
{
    TemporaryFolder project;
    const auto audio = makeFile (project / "Media/a.wav");
    AnalysisCache cache;

    // The steps share one cache and depend on their order: save writes the file that load reads
    // later. The counter rises even where no entry is left to change, as when an empty cache is
    // cleared again.
    const std::pair<const char*, std::function<void()>> changes[] = {
        { "store", [&] { cache.store (audio, 0, { 1.0f }, 0.0f); } },
        { "save (no change)", [&] { cache.save (project.get()); } },
        { "relocate", [&] { cache.relocate (project / "Media"); } },
        { "load", [&] { cache.load (project.get()); } },
        { "clear", [&] { cache.clear(); } },
        { "clear again", [&] { cache.clear(); } },
    };

    for (const auto& [name, change] : changes)
    {
        const auto before = cache.getChangeCounter();
        change();
        // The name decides which way the check goes, so renaming the save row means changing this
        // text too. By how much the counter rises is left open.
        EXPECT_EQ (cache.getChangeCounter() > before, std::string (name) != "save (no change)") << name;
    }
}

TEST (AnalysisCache, SavingNothingOrIntoNoFolderWritesNothing)
{
    TemporaryFolder project;
    writeBytes (project / "AnalysisData.json", "older");

    AnalysisCache cache;
    EXPECT_TRUE (cache.save (project.get()));
    EXPECT_EQ (bytesOf (project / "AnalysisData.json"), "older") << "an empty cache keeps an existing file";

    // The audio file is never made; its entry still gives the cache something to save, so the
    // failure below comes from the missing folder.
    cache.store (project / "a.wav", 0, { 1.0f }, 0.0f);
    EXPECT_FALSE (cache.save (project / "missing"));
    EXPECT_FALSE ((project / "missing").exists());
}

TEST (AnalysisCache, RelocationFollowsCopiesAndNamesButNeverAForeignFile)
{
    TemporaryFolder root;
    // All six files share one time, so their sizes tell them apart: ours and its copy have 4
    // bytes, b.wav and its copy 3, the stray 5 and the foreign one 7.
    const auto ours = makeFile (root / "Old/Media/a.wav", "ours");
    const auto kept = makeFile (root / "Old/Media/b.wav", "bee");
    const auto stray = makeFile (root / "Stray/a.wav", "stray");
    const auto foreign = makeFile (root / "New/Media/a.wav", "foreign");
    const auto copy = makeFile (root / "New/Media/a-1.wav", "ours");
    const auto keptCopy = makeFile (root / "New/Media/b.wav", "bee");

    AnalysisCache cache;
    cache.store (ours, 0, { 1.0f }, 0.0f);
    cache.store (kept, 0, { 2.0f }, 0.0f);
    cache.store (stray, 0, { 3.0f }, 0.0f);

    // b.wav follows its name; a.wav follows its copy; the stray a.wav is
    // kept off the foreign file that holds its name.
    cache.relocate (root / "New/Media", { { ours, copy } });
    EXPECT_EQ (cache.lookup (copy, 0), (std::vector<float> { 1.0f }));
    EXPECT_EQ (cache.lookup (keptCopy, 0), (std::vector<float> { 2.0f }));
    EXPECT_FALSE (cache.lookup (foreign, 0).has_value());
    // By name this entry could only move to New/Media/a.wav, which has 7 bytes instead of 5, so it
    // keeps its old path.
    EXPECT_EQ (cache.lookup (stray, 0), (std::vector<float> { 3.0f }));

    // The way back uses the reverse map.
    cache.relocate (root / "Old/Media", { { copy, ours } });
    // Old/Media holds no a-1.wav, so the name alone could not lead back here.
    EXPECT_EQ (cache.lookup (ours, 0), (std::vector<float> { 1.0f }));
    EXPECT_EQ (cache.lookup (kept, 0), (std::vector<float> { 2.0f }));
    EXPECT_EQ (cache.getNumEntries(), 3u);

    // Two files of one name and type, relocated by name, become one entry.
    AnalysisCache twins;
    twins.store (makeFile (root / "x/t.wav"), 1, { 1.0f }, 0.0f);
    twins.store (makeFile (root / "y/t.wav"), 1, { 2.0f }, 0.0f);
    const auto target = makeFile (root / "z/t.wav");
    // The three t.wav files agree in size and time, so both entries end at the same key. Which
    // result wins is left open.
    twins.relocate (root / "z");
    EXPECT_EQ (twins.getNumEntries(), 1u);
    EXPECT_TRUE (twins.lookup (target, 1).has_value());
}

// One thread loads and saves in turn while the other stores numbered entries. If the last swap
// falls between stores 149 and 150 of 200, then 150 to 199 must all be found, and earlier ones may
// be gone.
TEST (AnalysisCache, NothingStoredAfterALoadSwappedItsEntriesInIsLost)
{
    // The loop loads a fixed file and saves elsewhere, so a load never
    // brings back what was stored; what a store adds after the last swap
    // must therefore all be there at the end: a suffix of the stores.
    TemporaryFolder source, target;
    makeFile (source / "Media/a.wav");
    writeBytes (source / "AnalysisData.json", R"({ "version": 2, "entries": [)" + validEntry + "] }");

    AnalysisCache cache;
    std::atomic<bool> storesDone { false };
    std::atomic<int> cycles { 0 };
    // Written by the storer alone and read here after its join, so it needs no atomic.
    int numStores = 0;
    // These files are never made, so their keys have size and time 0, and the number in the name
    // keeps them apart.
    const auto storedFile = [&] (int i) { return target / ("stored/" + juce::String (i) + ".wav"); };

    std::thread loader ([&]
    {
        do
        {
            // Load comes before save in each cycle, so the file in target holds the entry of a.wav
            // that the last check reads.
            cache.load (source.get());
            cache.save (target.get());
            ++cycles;
        } while (! storesDone.load());
    });

    // The stores go on until they have spanned many load and save cycles.
    std::thread storer ([&]
    {
        // Both limits must be met. A store count alone could be reached within one cycle, with no
        // swap between the stores.
        while (numStores < 200 || cycles.load() < 30)
        {
            cache.store (storedFile (numStores), 0, { (float) numStores }, 0.0f);
            ++numStores;
        }

        storesDone = true;
    });

    storer.join();
    loader.join();
    // No load can follow the joins, so this entry must be there even if the last swap dropped all
    // others.
    cache.store (storedFile (numStores), 0, { 0.0f }, 0.0f);

    EXPECT_TRUE (cache.lookup (storedFile (numStores), 0).has_value());
    EXPECT_EQ (cache.lookup (source / "Media/a.wav", 0), (std::vector<float> { 1.0f }));

    // Stays at numStores when no entry of the loop was kept; the loop over the kept ones then has
    // nothing to check.
    int firstKept = numStores;

    for (int i = 0; i < numStores; ++i)
        if (cache.lookup (storedFile (i), 0).has_value())
        {
            firstKept = i;
            break;
        }

    for (int i = firstKept; i < numStores; ++i)
        EXPECT_TRUE (cache.lookup (storedFile (i), 0).has_value()) << i << " after " << firstKept;

    // Every save wrote a whole, readable file.
    AnalysisCache reread;
    ASSERT_TRUE (reread.load (target.get()));
    // The audio lies outside the target folder, so its saved path must still lead back to the
    // source folder.
    EXPECT_EQ (reread.lookup (source / "Media/a.wav", 0), (std::vector<float> { 1.0f }));
}
