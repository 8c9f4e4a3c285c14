/*
 * Checks the path from raw command-line tokens to values a verb can use. Options are taken out of
 * the argument list first, since what stays behind is read as positional arguments, one of which
 * is looked up as a project under the base directory. Option text passes through the number
 * parsers and, with a unit and the tempo, becomes clocks. An address by position or region name is
 * then resolved to clips of a small document. Many tests are tables whose failing rows also fix
 * the exact error text. The stored base directory outlives a test, so tests that set it clear it
 * again.
 */
#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "engine/TempoProvider.h"
#include "model/AudioRegion.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "support/AudioFixtures.h"
#include "support/CommandLines.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace torvex;
using namespace torvex::cli;
using namespace torvex::test;

namespace
{
    // The texts of all tokens left in the list, verb included and in order, so that a comparison
    // shows both what a call removed and that it disturbed nothing else.
    juce::StringArray remaining (const juce::ArgumentList& args)
    {
        juce::StringArray tokens;

        for (const auto& a : args.arguments)
            tokens.add (a.text);

        return tokens;
    }

    /** Keeps the stored base directory empty around a test. */
    struct ScopedBaseDirectory
    {
        // The stored base belongs to no object and would outlast the test, so it is cleared at
        // both ends: a value left by an earlier test must not decide how this one resolves
        // relative paths.
        ScopedBaseDirectory() { clearBaseDirectory(); }
        ~ScopedBaseDirectory() { clearBaseDirectory(); }
    };
}

//==============================================================================
TEST (TakeOption, ReadsEveryFormAndRemovesWhatItTook)
{
    struct Case
    {
        juce::StringArray tokens;
        const char* names;
        const char* fallback;
        const char* value;
        juce::StringArray left;
    };

    // The token after the name counts as its value unless it looks like an option. A minus that
    // starts a number does not, so "-6" and "-.5" are taken, while "-x", "--json" and a lone "-"
    // stay in the list. An option with no value gives an empty string, not the fallback, so a
    // caller can tell it from an absent one. "--position=" followed by "5" reads the next token
    // and removes both.
    const Case cases[] = {
        { { "import", "p.torvex", "--position", "5", "a.wav" }, "--position", "0", "5", { "import", "p.torvex", "a.wav" } },
        { { "import", "--position=5", "p.torvex" }, "--position", "0", "5", { "import", "p.torvex" } },
        { { "import", "--position=", "5", "p.torvex" }, "--position", "0", "5", { "import", "p.torvex" } },
        { { "export", "p", "-o", "out.wav" }, "--output|-o", "", "out.wav", { "export", "p" } },
        { { "export", "p", "--output", "out.wav" }, "--output|-o", "", "out.wav", { "export", "p" } },
        { { "clip-gain", "p", "--gain", "-6" }, "--gain", "1", "-6", { "clip-gain", "p" } },
        { { "clip-gain", "p", "--gain", "-.5" }, "--gain", "1", "-.5", { "clip-gain", "p" } },
        // an option after the name is not its value
        { { "clip-gain", "p", "--gain", "-x" }, "--gain", "1", "", { "clip-gain", "p", "-x" } },
        { { "clip-gain", "p", "--gain", "--json" }, "--gain", "1", "", { "clip-gain", "p", "--json" } },
        { { "clip-gain", "p", "--gain" }, "--gain", "1", "", { "clip-gain", "p" } },
        { { "clip-gain", "p", "--gain", "-" }, "--gain", "1", "", { "clip-gain", "p", "-" } },
        // absent: the fallback, nothing removed
        { { "split", "p", "--at", "3" }, "--unit", "bars", "bars", { "split", "p", "--at", "3" } },
        // only the first occurrence is taken
        { { "split", "p", "--at", "3", "--at", "4" }, "--at", "", "3", { "split", "p", "--at", "4" } },
        // a longer option with the same start is another option
        { { "export", "p", "--bit-depth-x", "3" }, "--bit-depth", "16", "16", { "export", "p", "--bit-depth-x", "3" } },
    };

    for (const auto& test : cases)
    {
        auto args = argumentsOf (test.tokens);
        EXPECT_EQ (takeOption (args, test.names, test.fallback), juce::String (test.value)) << test.tokens.joinIntoString (" ");
        EXPECT_EQ (remaining (args), test.left) << test.tokens.joinIntoString (" ");
    }
}

TEST (TakeOption, UnknownOptionIsIgnoredAndItsValueBecomesPositional)
{
    // Nothing marks "red" as the value of "--colour", so it moves into the first positional place,
    // where a verb would look for its project, and pushes the others back by one.
    auto args = argumentsOf ({ "import", "--colour", "red", "p.torvex", "a.wav" });
    EXPECT_EQ (takeOption (args, "--position", "0"), "0");
    EXPECT_EQ (positionalArguments (args), (juce::StringArray { "red", "p.torvex", "a.wav" }));
}

TEST (PositionalArguments, SkipTheVerbOptionsAndNegativeNumbers)
{
    // A leading dash is enough for a token to be skipped here, so "-3" is lost unless takeOption
    // has read it as an option's value beforehand.
    const auto args = argumentsOf ({ "move-clip", "p.torvex", "-3", "--json", "x", "--quiet" });
    EXPECT_EQ (positionalArguments (args), (juce::StringArray { "p.torvex", "x" }));
    EXPECT_TRUE (positionalArguments (argumentsOf ({ "info" })).isEmpty());
}

//==============================================================================
TEST (ProjectFileArgument, FindsProjectFoldersAndFilesOnly)
{
    ScopedBaseDirectory base;
    TemporaryFolder folder;
    const auto project = folder / "Song.torvex";
    project.createDirectory();
    project.getChildFile ("Project.json").replaceWithText ("{}");
    const auto bare = folder / "Bare.torvex";
    bare.createDirectory();
    const auto json = folder / "state.json";
    json.replaceWithText ("{}");
    // The audio file has to exist, so that its refusal below is due to what it is and not to a
    // missing file.
    const auto audio = folder / "a.wav";
    ASSERT_TRUE (writeTestAudio (audio, 1, 0.1));

    setBaseDirectory (folder.get());

    struct Case { juce::String argument; juce::File expected; };
    // A project folder is answered with the Project.json inside it, whether named relatively, in
    // full or through "./sub/..", though no "sub" was created. A folder without that file is no
    // project, whatever its extension. A JSON file given directly is returned as it is.
    const Case cases[] = {
        { "Song.torvex", project.getChildFile ("Project.json") },
        { project.getFullPathName(), project.getChildFile ("Project.json") },
        { "./sub/../Song.torvex", project.getChildFile ("Project.json") },
        { "Bare.torvex", {} },
        { "Missing.torvex", {} },
        { "a.wav", {} },
        { "state.json", json },
    };

    for (const auto& test : cases)
        EXPECT_EQ (projectFileArgument (argumentsOf ({ "info", test.argument }), 0), test.expected) << test.argument;

    // An index past the last positional argument gives an empty File, the same answer as for a
    // file that is no project. Indexes count after the verb, so 1 means "a.wav" in the second
    // call.
    EXPECT_EQ (projectFileArgument (argumentsOf ({ "info" }), 0), juce::File());
    EXPECT_EQ (projectFileArgument (argumentsOf ({ "import", "Song.torvex", "a.wav" }), 1), juce::File());
}

TEST (BaseDirectory, StoredBaseThenPwdNamingTheWorkingDirectoryThenTheWorkingDirectory)
{
    ScopedBaseDirectory base;
    TemporaryFolder elsewhere, stored, links;
    const auto working = juce::File::getCurrentWorkingDirectory();

    // A link to the working directory is the path a shell keeps in PWD.
    const auto link = links / "here";
    ASSERT_TRUE (working.createSymbolicLink (link, true));

    {
        ScopedEnv pwd ("PWD", link);
        // PWD is believed because the link leads to the working directory, and the answer keeps
        // the link's path rather than that of the folder behind it.
        EXPECT_EQ (baseDirectory(), link);

        setBaseDirectory (stored.get());
        EXPECT_EQ (baseDirectory(), stored.get());

        setBaseDirectory (stored / "missing"); // not a directory: ignored
        EXPECT_EQ (baseDirectory(), stored.get());

        clearBaseDirectory();
        EXPECT_EQ (baseDirectory(), link);
    }

    // A PWD that names another existing folder is not where the process
    // works: relative paths never resolve under it.
    (elsewhere / "P.torvex").createDirectory();
    (elsewhere / "P.torvex").getChildFile ("Project.json").replaceWithText ("{}");

    // Another real folder, a relative path, an empty value, a missing folder and "~": whichever of
    // these PWD holds, the answer falls back to the working directory.
    for (const auto& value : { elsewhere.get().getFullPathName(), juce::String ("relative/path"), juce::String(),
                               juce::String ("/no/such/folder/anywhere"), juce::String ("~") })
    {
        ScopedEnv pwd ("PWD", value);
        EXPECT_EQ (baseDirectory(), working) << value;
        // P.torvex exists under `elsewhere`, so finding it would mean that PWD had been followed.
        EXPECT_EQ (projectFileArgument (argumentsOf ({ "info", "P.torvex" }), 0), juce::File()) << value;
    }
}

//==============================================================================
TEST (ParseNumber, AcceptsWholeNumbersWithinTheBoundAndNamesTheOption)
{
    struct Case
    {
        const char* text;
        // True refuses the minimum itself: "0" with minimum 0 passes when this is false and fails
        // when it is true.
        bool exclusive;
        double minimum;
        bool ok;
        const char* error;
    };

    // The text is checked as a number first and against the bound second, so "nan" with an
    // exclusive bound is reported as no number. Hexadecimal, infinity and NaN are refused although
    // the C library's strtod would read them, and so are 1e999 and 1e-999, which a double cannot
    // hold. A minimum of 0 has its own wording, "must be positive" or "must not be negative";
    // other minimums are quoted, as in "at least 0.5".
    const Case cases[] = {
        { "2.5", false, 0, true, "" },
        { "  7 \t", false, 0, true, "" },
        { "0", false, 0, true, "" },
        { "0", true, 0, false, "--position must be positive" },
        { "-1", false, 0, false, "--position must not be negative" },
        { "-1", true, 0, false, "--position must be positive" },
        { "0.5", false, 1, false, "--position must be at least 1" },
        { "0.5", true, 1, false, "--position must be greater than 1" },
        { "0.25", false, 0.5, false, "--position must be at least 0.5" },
        { "", false, 0, false, "--position must be a number" },
        { "   ", false, 0, false, "--position must be a number" },
        { "abc", false, 0, false, "--position must be a number" },
        { "1x", false, 0, false, "--position must be a number" },
        { "1 2", false, 0, false, "--position must be a number" },
        { "1e999", false, 0, false, "--position must be a number" },
        { "1e-999", false, 0, false, "--position must be a number" },
        { "inf", false, 0, false, "--position must be a number" },
        { "-inf", false, 0, false, "--position must be a number" },
        { "Infinity", false, 0, false, "--position must be a number" },
        { "nan", true, 0, false, "--position must be a number" },
        { "NaN", false, 0, false, "--position must be a number" },
        { "0x10", false, 0, false, "--position must be a number" },
        { "0x1p3", false, 0, false, "--position must be a number" },
        { ".", false, 0, false, "--position must be a number" },
        { "+", false, 0, false, "--position must be a number" },
        { "1e", false, 0, false, "--position must be a number" },
        { "e5", false, 0, false, "--position must be a number" },
        { "+-1", false, 0, false, "--position must be a number" },
        { "1.5.2", false, 0, false, "--position must be a number" },
        { "1e5", false, 0, true, "" },
        { "2.5E-1", false, 0, true, "" },
        { ".5", false, 0, true, "" },
        { "5.", false, 0, true, "" },
        { "+3", false, 0, true, "" },
    };

    for (const auto& test : cases)
    {
        double value = -99.0;
        std::string error;
        EXPECT_EQ (parseNumber ("--position", test.text, test.exclusive, value, error, test.minimum), test.ok) << test.text;

        if (test.ok)
            EXPECT_DOUBLE_EQ (value, juce::String (test.text).trim().getDoubleValue()) << test.text;
        else
            EXPECT_EQ (error, test.error) << test.text;
    }
}

// A false return does not mean that the value is untouched. "-4" is stored although it is below 0,
// while "abc" leaves the 3 from before, so a caller must go by the return value.
TEST (ParseNumber, KeepsAParsedNumberThatFailsTheBound)
{
    double value = 0.0;
    std::string error;
    EXPECT_FALSE (parseNumber ("--start", "-4", false, value, error, 0));
    EXPECT_DOUBLE_EQ (value, -4.0);

    value = 3.0;
    EXPECT_FALSE (parseNumber ("--start", "abc", false, value, error, 0));
    EXPECT_DOUBLE_EQ (value, 3.0);
}

TEST (ParseInteger, NothingButAWholeNumberPasses)
{
    struct Case { const char* text; bool ok; int value; };
    // The number has to fit an int: 99999999999 is refused rather than cut to 32 bits, and "1.5"
    // is refused rather than rounded. Surrounding blanks and a sign are accepted.
    const Case cases[] = {
        { "3", true, 3 }, { " -1 ", true, -1 }, { "+2", true, 2 }, { "0", true, 0 },
        { "abc", false, 0 }, { "", false, 0 }, { "1.5", false, 0 }, { "2x", false, 0 },
        { "0x10", false, 0 }, { "99999999999", false, 0 },
    };

    for (const auto& test : cases)
    {
        int value = -42;
        std::string error;
        EXPECT_EQ (parseInteger ("--track", test.text, value, error), test.ok) << test.text;

        if (test.ok)
            EXPECT_EQ (value, test.value) << test.text;
        else
            EXPECT_EQ (error, "--track must be a whole number") << test.text;
    }
}

TEST (ParseFiniteNumber, AnySignButOnlyFiniteDecimalNumbers)
{
    struct Case { const char* text; bool ok; double value; };
    // There is no bound here, so negative numbers pass like positive ones; a unit written onto the
    // number, as in "3dB", is refused.
    const Case cases[] = {
        { "-6", true, -6 }, { " 2.5 ", true, 2.5 }, { "1e3", true, 1000 }, { "0", true, 0 },
        { "abc", false, 0 }, { "", false, 0 }, { "nan", false, 0 }, { "inf", false, 0 },
        { "-inf", false, 0 }, { "1e999", false, 0 }, { "0x10", false, 0 }, { "3dB", false, 0 },
    };

    for (const auto& test : cases)
    {
        double value = 42.0;
        std::string error;
        EXPECT_EQ (parseFiniteNumber ("--gain", test.text, value, error), test.ok) << test.text;

        if (test.ok)
            EXPECT_EQ (value, test.value) << test.text;
        else
            EXPECT_EQ (error, "--gain must be a number") << test.text;
    }
}

//==============================================================================
TEST (TimeUnits, PositionsCountBarsAndBeatsFromOne)
{
    TempoProvider tempo;
    // The seconds rows need this: at 120 beats a minute a second is 2 beats of 24 clocks, so 2
    // seconds are 96 clocks. Bars and beats convert the same at any tempo.
    tempo.tempo = 120.0;

    struct Case { const char* text; const char* unit; bool ok; double clocks; const char* error; };
    // Bars have 96 clocks and beats 24, and both count from 1: "1.5" bars is (1.5 - 1) x 96 = 48
    // and "3" beats is (3 - 1) x 24 = 48. Seconds and clocks count from 0, so "0" is a position
    // there, while bar 0 would lie 96 clocks before the start. Unit names are matched with case.
    // 1e308 is a valid double but overflows when multiplied by 96, so the converted value needs a
    // check of its own.
    const Case cases[] = {
        { "1", "bars", true, 0, "" },
        { "2", "bars", true, 96, "" },
        { "1.5", "bars", true, 48, "" },
        { "1", "beats", true, 0, "" },
        { "3", "beats", true, 48, "" },
        { "2", "seconds", true, 96, "" },
        { "0", "seconds", true, 0, "" },
        { "37.5", "clocks", true, 37.5, "" },
        { "0", "bars", false, 0, "position is before the start of the timeline" },
        { "-1", "clocks", false, 0, "position is before the start of the timeline" },
        { "2", "Bars", false, 0, "--unit must be bars, beats, seconds or clocks" },
        { "2", "", false, 0, "--unit must be bars, beats, seconds or clocks" },
        { "abc", "seconds", false, 0, "position must be a number" },
        { "1x", "bars", false, 0, "position must be a number" },
        { "", "bars", false, 0, "position must be a number" },
        { "inf", "clocks", false, 0, "position must be a number" },
        { "1e308", "bars", false, 0, "position is out of range" },
        { "1e307", "seconds", false, 0, "position is out of range" },
    };

    for (const auto& test : cases)
    {
        double clocks = -1.0;
        std::string error;
        EXPECT_EQ (positionToClocks (test.text, test.unit, tempo, clocks, error), test.ok) << test.text << " " << test.unit;

        if (test.ok)
            EXPECT_DOUBLE_EQ (clocks, test.clocks) << test.text << " " << test.unit;
        else
            EXPECT_EQ (error, test.error) << test.text << " " << test.unit;
    }
}

TEST (TimeUnits, DurationsHaveNoOffset)
{
    TempoProvider tempo;
    tempo.tempo = 90.0;

    struct Case { const char* text; const char* unit; bool ok; double clocks; const char* error; };
    // A duration of 1 bar is the full 96 clocks, where position 1 would be clock 0. Zero is
    // refused like a negative length. Overflow is reported ahead of the sign, so -1e308 seconds is
    // out of range rather than not positive.
    const Case cases[] = {
        { "1", "bars", true, 96, "" },
        { "0.5", "beats", true, 12, "" },
        { "2", "seconds", true, 72, "" }, // 2 x 90 x 0.4
        { "5", "clocks", true, 5, "" },
        { "0", "bars", false, 0, "duration must be positive" },
        { "-2", "beats", false, 0, "duration must be positive" },
        { "1", "minutes", false, 0, "--unit must be bars, beats, seconds or clocks" },
        { "two", "bars", false, 0, "duration must be a number" },
        { "1e308", "bars", false, 0, "duration is out of range" },
        { "-1e308", "seconds", false, 0, "duration is out of range" },
    };

    for (const auto& test : cases)
    {
        double clocks = -1.0;
        std::string error;
        EXPECT_EQ (durationToClocks (test.text, test.unit, tempo, clocks, error), test.ok) << test.text << " " << test.unit;

        if (test.ok)
            EXPECT_DOUBLE_EQ (clocks, test.clocks) << test.text;
        else
            EXPECT_EQ (error, test.error) << test.text;
    }
}

TEST (TimeUnits, ClipFractionsAcceptZeroAndNegativeValues)
{
    TempoProvider tempo;
    tempo.tempo = 120.0;

    struct Case { const char* text; const char* unit; bool ok; double fraction; const char* error; };
    // The converted length is divided by the clip's, here 192 clocks, and like a duration it has
    // no offset. Neither zero nor a negative value is refused, so a caller that needs a limit has
    // to apply it.
    const Case cases[] = {
        { "1", "bars", true, 0.5, "" },       // 96 of 192 clocks
        { "0", "beats", true, 0.0, "" },
        { "-0.25", "seconds", true, -0.0625, "" }, // -12 clocks
        { "48", "clocks", true, 0.25, "" },
        { "1", "bar", false, 0, "--unit must be bars, beats, seconds or clocks" },
        { "1x", "bars", false, 0, "--fade-in must be a number" },
        { "-1e308", "seconds", false, 0, "--fade-in is out of range" },
        { "nan", "bars", false, 0, "--fade-in must be a number" },
    };

    for (const auto& test : cases)
    {
        double fraction = 99.0;
        std::string error;
        EXPECT_EQ (toClipFraction ("--fade-in", test.text, test.unit, tempo, 192.0, fraction, error), test.ok) << test.text;

        if (test.ok)
            EXPECT_DOUBLE_EQ (fraction, test.fraction) << test.text;
        else
            EXPECT_EQ (error, test.error) << test.text;
    }
}

//==============================================================================
namespace
{
    /** Two tracks: track 0 plays region "A" at clocks 0 and 200 and "B" at
        100; track 1 has its own "A" at clock 50 and an unplayed "C". */
    struct ClipDocument : ::testing::Test
    {
        ClipDocument()
        {
            first = doc.container->addTrack ("one");
            second = doc.container->addTrack ("two");
            // Each track gets its own resource group, so the two regions called "A" are separate
            // objects, and a search by name has to tell them apart by track.
            const auto g0 = first->addResourceGroup();
            const auto g1 = second->addResourceGroup();
            a0 = g0->regions->addRegion ("A", first, g0, 0, 96, timeunit::clocks);
            b0 = g0->regions->addRegion ("B", first, g0, 0, 96, timeunit::clocks);
            a1 = g1->regions->addRegion ("A", second, g1, 0, 96, timeunit::clocks);
            c1 = g1->regions->addRegion ("C", second, g1, 0, 96, timeunit::clocks);
            // With regions of 96 clocks the clips span 0 to 96, 100 to 196 and 200 to 296 on track
            // 0, and 50 to 146 on track 1. The position tests rely on the gaps of 4 clocks and on
            // the overlap between the tracks.
            clipA0 = first->playList->addRegionAt (a0, timeunit::clocks, 0).get();
            clipB0 = first->playList->addRegionAt (b0, timeunit::clocks, 100).get();
            clipA0b = first->playList->addRegionAt (a0, timeunit::clocks, 200).get();
            clipA1 = second->playList->addRegionAt (a1, timeunit::clocks, 50).get();
        }

        // Runs the resolver on a JSON context whose output goes to a string. Returns the exit
        // code; `envelope` gets what was printed, which is empty on success. The unit defaults to
        // clocks, so that "--at" can be read directly against the clip positions.
        int resolve (const juce::StringArray& tokens, std::vector<ClipRef>& clips, std::string& envelope,
                     const juce::String& unit = "clocks")
        {
            auto args = argumentsOf (tokens);
            CliContext context;
            context.json = true;
            std::ostringstream out;
            context.out.rdbuf (out.rdbuf());
            const auto code = resolveClipAddress (args, context, doc.container->tracks, *doc.tempoProvider,
                                                  "clip-gain", unit, clips);
            envelope = out.str();
            return code;
        }

        TestDocument doc;
        std::shared_ptr<AudioTrack> first, second;
        std::shared_ptr<AudioRegion> a0, b0, a1, c1;
        PlayListItem* clipA0 = nullptr;
        PlayListItem* clipB0 = nullptr;
        PlayListItem* clipA0b = nullptr;
        PlayListItem* clipA1 = nullptr;
    };
}

TEST_F (ClipDocument, RegionsAreFoundByExactNameTrackByTrack)
{
    // -1 searches all tracks; 0 and up is the index of the one to search. Case matters, so "a"
    // finds nothing, and a region counts even when no clip plays it, as "C" shows.
    auto found = findRegionsByName (*doc.container, "A", -1);
    ASSERT_EQ (found.size(), 2u);
    EXPECT_EQ (found[0].track, first);
    EXPECT_EQ (found[0].region, a0);
    EXPECT_EQ (found[1].region, a1);

    found = findRegionsByName (*doc.container, "A", 1);
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0].region, a1);

    EXPECT_TRUE (findRegionsByName (*doc.container, "a", -1).empty());
    EXPECT_TRUE (findRegionsByName (*doc.container, "C", 0).empty());
    EXPECT_EQ (findRegionsByName (*doc.container, "C", -1).size(), 1u);
}

TEST_F (ClipDocument, ClipsOfARegionNameInLaneOrder)
{
    // The order is track by track, and by position within a track: clocks 0 and 200 of track 0
    // come before clock 50 of track 1.
    const auto clips = findClipsByRegionName (doc.container->tracks, "A", -1);
    ASSERT_EQ (clips.size(), 3u);
    EXPECT_EQ (clips[0].clip, clipA0);
    EXPECT_EQ (clips[1].clip, clipA0b);
    EXPECT_EQ (clips[2].clip, clipA1);
    EXPECT_EQ (clips[2].track, second);

    EXPECT_TRUE (findClipsByRegionName (doc.container->tracks, "C", -1).empty());
    EXPECT_EQ (findClipsByRegionName (doc.container->tracks, "A", 1).size(), 1u);
}

TEST_F (ClipDocument, RegionNamesOfTheWholeProjectWithoutDuplicates)
{
    // "A" is in the groups of both tracks but once in the set, and "C" is listed though it has no
    // clip.
    EXPECT_EQ (collectRegionNames (doc.container->timeRange), (std::set<juce::String> { "A", "B", "C" }));
}

TEST_F (ClipDocument, ClipAddressByPositionTakesOneClipPerTrack)
{
    std::vector<ClipRef> clips;
    std::string envelope;

    EXPECT_EQ (resolve ({ "clip-gain", "p", "--at", "60" }, clips, envelope), 0);
    ASSERT_EQ (clips.size(), 2u);
    EXPECT_EQ (clips[0].clip, clipA0);
    EXPECT_EQ (clips[1].clip, clipA1);
    EXPECT_EQ (envelope, "");

    // The same vector is passed again and ends with one clip: the resolver replaces earlier
    // contents instead of adding to them.
    EXPECT_EQ (resolve ({ "clip-gain", "p", "--at", "60", "--track", "1" }, clips, envelope), 0);
    ASSERT_EQ (clips.size(), 1u);
    EXPECT_EQ (clips[0].clip, clipA1);

    // the end of a clip is not part of it: clock 96 ends the first clip of track 0
    EXPECT_EQ (resolve ({ "clip-gain", "p", "--at", "96" }, clips, envelope), 0);
    // Track 0 has nothing from clock 96 up to 100, so the clip of track 1 is the one left.
    ASSERT_EQ (clips.size(), 1u);
    EXPECT_EQ (clips[0].clip, clipA1);

    // bars count from 1: bar 1.5 is clock 48
    EXPECT_EQ (resolve ({ "clip-gain", "p", "--at", "1.5" }, clips, envelope, "bars"), 0);
    // Clock 48 is two clocks before the clip on track 1 begins.
    ASSERT_EQ (clips.size(), 1u);
    EXPECT_EQ (clips[0].clip, clipA0);
}

TEST_F (ClipDocument, ClipAddressByRegionTakesEveryPlacement)
{
    std::vector<ClipRef> clips;
    std::string envelope;

    // Unlike a position, a region name may select several clips of one track.
    EXPECT_EQ (resolve ({ "clip-gain", "p", "--region", "A", "--track", "0" }, clips, envelope), 0);
    ASSERT_EQ (clips.size(), 2u);
    EXPECT_EQ (clips[0].clip, clipA0);
    EXPECT_EQ (clips[1].clip, clipA0b);

    EXPECT_EQ (resolve ({ "clip-gain", "p", "--region", "A" }, clips, envelope), 0);
    EXPECT_EQ (clips.size(), 3u);
}

TEST_F (ClipDocument, ClipAddressFailures)
{
    struct Case { juce::StringArray tokens; int code; const char* envelope; };
    // Code 2 stands for a malformed command line, code 1 for a well-formed address that no clip
    // answers to. "--at" with no value reads as empty and counts as not given, whereas "--track"
    // with no value is an error and not a search of all tracks. "-5" is taken as a value and then
    // refused as a position. Region "C" exists but is not placed, and 5000 lies past the end of
    // the last clip at 296.
    const Case cases[] = {
        { { "clip-gain", "p" }, 2,
          R"({"error":{"code":"usage","message":"clip-gain requires exactly one of --at or --region"},"ok":false})" },
        { { "clip-gain", "p", "--at", "5", "--region", "A" }, 2,
          R"({"error":{"code":"usage","message":"clip-gain requires exactly one of --at or --region"},"ok":false})" },
        { { "clip-gain", "p", "--at" }, 2,
          R"({"error":{"code":"usage","message":"clip-gain requires exactly one of --at or --region"},"ok":false})" },
        { { "clip-gain", "p", "--at", "5", "--track", "abc" }, 2,
          R"({"error":{"code":"usage","message":"--track must be a whole number"},"ok":false})" },
        { { "clip-gain", "p", "--region", "A", "--track" }, 2,
          R"({"error":{"code":"usage","message":"--track must be a whole number"},"ok":false})" },
        { { "clip-gain", "p", "--at", "1x" }, 2,
          R"({"error":{"code":"usage","message":"position must be a number"},"ok":false})" },
        { { "clip-gain", "p", "--at", "-5" }, 2,
          R"({"error":{"code":"usage","message":"position is before the start of the timeline"},"ok":false})" },
        { { "clip-gain", "p", "--at", "5000" }, 1,
          R"({"error":{"code":"no_clip_found","message":"no clip matches the given address"},"ok":false})" },
        { { "clip-gain", "p", "--region", "C" }, 1,
          R"({"error":{"code":"no_clip_found","message":"no clip matches the given address"},"ok":false})" },
        { { "clip-gain", "p", "--region", "B", "--track", "1" }, 1,
          R"({"error":{"code":"no_clip_found","message":"no clip matches the given address"},"ok":false})" },
    };

    for (const auto& test : cases)
    {
        std::vector<ClipRef> clips;
        std::string envelope;
        EXPECT_EQ (resolve (test.tokens, clips, envelope), test.code) << test.tokens.joinIntoString (" ");
        EXPECT_EQ (envelope, std::string (test.envelope) + "\n") << test.tokens.joinIntoString (" ");
    }
}

TEST_F (ClipDocument, ClipAddressTakesItsOptionsOutOfTheList)
{
    auto args = argumentsOf ({ "clip-gain", "p", "--region", "A", "--track", "0", "--gain", "2" });
    CliContext context;
    std::vector<ClipRef> clips;
    EXPECT_EQ (resolveClipAddress (args, context, doc.container->tracks, *doc.tempoProvider, "clip-gain", "bars", clips), 0);
    // The address options are gone and "--gain 2" is kept, so a verb can read its own options
    // after the call.
    EXPECT_EQ (remaining (args), (juce::StringArray { "clip-gain", "p", "--gain", "2" }));
}
