/*
 * Exercises the text formats and rules that let a command line client and a running host find each
 * other: the marker file beside a project, the shared token, the JSON messages and the tolerant
 * readers of their members. Fixtures build a fresh package on disk for a test, write a marker by
 * hand or through writeHostMarker, and then read it back through readHostMarker. Tables of cases
 * change one property at a time from a valid starting value, so a failing row points at the rule
 * that broke. Expected JSON is compared as text in many places, which also pins key order and
 * spacing. Some tests change process-wide state, namely the umask and an environment variable,
 * inside a scope.
 */
#include "cli/agent/AgentMessages.h"
#include "AgentTestSupport.h"
#include "support/AudioFixtures.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace torvex::cli::agent;
using namespace torvex::test;
using json = nlohmann::json;

namespace
{
    /** A project package "Song.torvex" with its "Project.json". */
    struct Package
    {
        // The paths below are already set when this body runs, so it only has to create the folder
        // before the file inside it.
        Package()
        {
            folder.createDirectory();
            projectFile.replaceWithText ("{}");
        }

        // Stays first: members are initialised in declaration order, and the three paths below are
        // all derived from it.
        TemporaryFolder root;
        juce::File folder = root / "Song.torvex";
        juce::File projectFile = folder.getChildFile ("Project.json");
        // Only a path. No file is created here, so a test starts without a marker and decides
        // itself how one comes into being.
        juce::File marker = folder.getChildFile ("Host.json");
    };

    // Gives an empty string for a file that does not exist, so a comparison with expected text
    // fails instead of stopping the test.
    std::string bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes.toString().toStdString();
    }

    /** A marker that readHostMarker accepts, with members replaced or
        (for a null value) removed. */
    std::string markerText (const Package& package, const json& changes = json::object())
    {
        // The process id is that of the test itself, which is certain to be running, so the marker
        // is not taken for a stale one unless a case replaces the id.
        json marker = { { "app", "Kestrolin" },
                        { "pid", (int) ::getpid() },
                        { "port", 4711 },
                        { "project", package.folder.getFullPathName().toStdString() },
                        { "protocol", 1 },
                        { "token", std::string (64, 'a') } };

        // Because null stands for removal, a member with a JSON null as its value cannot be
        // produced through this helper.
        for (const auto& [key, value] : changes.items())
        {
            if (value.is_null())
                marker.erase (key);
            else
                marker[key] = value;
        }

        return marker.dump();
    }

    // Sorted, because a directory iterator returns entries in no particular order and the tests
    // compare whole lists.
    std::vector<std::string> namesIn (const juce::File& folder)
    {
        std::vector<std::string> names;

        for (const auto& entry : std::filesystem::directory_iterator (folder.getFullPathName().toStdString()))
            names.push_back (entry.path().filename().string());

        std::sort (names.begin(), names.end());
        return names;
    }

    // True for an empty text as well, so the length has to be checked separately.
    bool isLowerHex (const std::string& text)
    {
        return std::all_of (text.begin(), text.end(), [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    }

    // Uses lstat, which looks at the link itself; stat would follow it and describe the target. A
    // path that does not exist gives false.
    bool isSymbolicLink (const juce::File& file)
    {
        struct stat info {};
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
    }

    // The mask drops the file type bits and leaves the permission bits, so that the result can be
    // compared with a value such as 0600. If lstat fails, the zeroed structure makes the result 0.
    mode_t modeOf (const juce::File& file)
    {
        struct stat info {};
        ::lstat (file.getFullPathName().toRawUTF8(), &info);
        return info.st_mode & 07777;
    }

    /** Sets the process's umask while alive. */
    struct ScopedUmask
    {
        // umask sets the new mask and returns the previous one in a single call, which is the
        // value the destructor puts back.
        explicit ScopedUmask (mode_t mask) : saved (::umask (mask)) {}
        ~ScopedUmask() { ::umask (saved); }
        mode_t saved;
    };

    // The size is passed explicitly, so the block holds the characters alone, without a
    // terminating zero, and may be empty.
    juce::MemoryBlock payloadOf (const std::string& text)
    {
        return juce::MemoryBlock (text.data(), text.size());
    }
}

//==============================================================================
TEST (AgentPackage, FolderAndProjectFileNameOnePackageAndOneMarker)
{
    // The folder, the file inside it and the folder with a trailing slash must all lead to the
    // same directory, path and marker; otherwise a client and a host started with different
    // spellings would miss each other.
    Package package;
    const auto path = package.folder.getFullPathName();

    for (const auto& named : { package.folder, package.projectFile, juce::File (path + "/") })
    {
        SCOPED_TRACE (named.getFullPathName());
        EXPECT_EQ (packageDirectoryOf (named), package.folder);
        EXPECT_EQ (packagePathOf (named), path);
        EXPECT_EQ (hostMarkerFile (named), package.marker);
    }

    EXPECT_FALSE (packagePathOf (package.folder).endsWith ("/"));
    // A path that is no existing folder names a file inside its package.
    EXPECT_EQ (packagePathOf (package.folder.getChildFile ("Missing.json")), path);
}

//==============================================================================
TEST (AgentToken, IsSixtyFourLowerCaseHexDigitsAndFreshEachTime)
{
    // A set drops duplicates, so its final size of 8 shows that no token was repeated within the
    // eight rounds.
    std::set<std::string> seen;

    for (int i = 0; i < 8; ++i)
    {
        const auto token = makeAgentToken();
        EXPECT_EQ (token.size(), 64u);
        EXPECT_TRUE (isLowerHex (token)) << token;
        seen.insert (token);
    }

    EXPECT_EQ (seen.size(), 8u);
}

TEST (AgentToken, EqualOnlyWhenEveryDigitAndTheLengthAgree)
{
    const std::string token = makeAgentToken();
    auto firstDiffers = token;
    // Picks a digit that is certain to differ: '0' becomes '1' and anything else becomes '0'. The
    // result is still a hex digit, so only the value differs, not the form.
    firstDiffers[0] = firstDiffers[0] == '0' ? '1' : '0';
    auto lastDiffers = token;
    // Index 63 is the last of the 64 digits; a comparison that stops one digit early would call
    // these two equal.
    lastDiffers[63] = lastDiffers[63] == '0' ? '1' : '0';

    struct Case
    {
        std::string a, b;
        bool equal;
    };

    // The shortened token appears on both sides, because a comparison that runs over the length of
    // just one argument would accept a prefix in one of the two orders. Two empty texts count as
    // equal, so a caller cannot rely on this function to refuse an empty token.
    const Case cases[] = {
        { token, std::string (token), true },
        { token, firstDiffers, false },
        { token, lastDiffers, false },
        { token, token.substr (0, 63), false },
        { token.substr (0, 63), token, false },
        { token, token + "0", false },
        { token, "", false },
        { "", token, false },
        { "", "", true },
    };

    for (const auto& test : cases)
        EXPECT_EQ (tokensEqual (test.a, test.b), test.equal) << "'" << test.a << "' vs '" << test.b << "'";
}

//==============================================================================
TEST (HostMarkerFile, IsCompactSortedWithoutLineEndAndOnlyTheOwnerMayReadIt)
{
    TemporaryFolder root;
    // A folder name outside ASCII shows that the path goes into the marker as plain UTF-8: the
    // expected text below contains it without any escape sequences.
    const auto folder = root / juce::String::fromUTF8 ("S\xc3\xa5ng.torvex");
    ASSERT_TRUE (folder.createDirectory());
    folder.getChildFile ("Project.json").replaceWithText ("{}");
    const auto token = makeAgentToken();

    // A permissive umask must not loosen the marker's mode.
    {
        // A mask of 0 takes no permission bits away, so the 0600 checked below has to come from
        // the writer itself. The block ends right after the write, which restores the mask for the
        // rest of the test.
        ScopedUmask anyoneMayWrite (0);
        ASSERT_TRUE (writeHostMarker (folder.getChildFile ("Project.json"), 4711, token));
    }

    const auto marker = folder.getChildFile ("Host.json");
    // Put together by hand rather than with dump, so that it fixes the order of the keys, the
    // absence of spaces and the absence of a line end independently of the JSON library.
    const auto expected = "{\"app\":\"Kestrolin\",\"pid\":" + std::to_string (::getpid())
                          + ",\"port\":4711,\"project\":\"" + folder.getFullPathName().toStdString()
                          + "\",\"protocol\":1,\"token\":\"" + token + "\"}";
    EXPECT_EQ (bytesOf (marker), expected);
    EXPECT_EQ (modeOf (marker), (mode_t) 0600);
    // The temporary file is gone: only the project file and the marker remain.
    EXPECT_EQ (namesIn (folder), (std::vector<std::string> { "Host.json", "Project.json" }));

    // Written through the project file and read through the folder: both names must resolve to one
    // marker.
    const auto read = readHostMarker (folder);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->protocol, 1);
    EXPECT_EQ (read->pid, (int) ::getpid());
    EXPECT_EQ (read->port, 4711);
    EXPECT_EQ (read->project, folder);
    EXPECT_EQ (read->token, token);
}

TEST (HostMarkerFile, EveryPublicationReplacesTheMarkerWithItsOwnToken)
{
    Package package;
    const auto first = makeAgentToken();
    const auto second = makeAgentToken();
    // Without this the token check at the end could pass even if the second write had changed
    // nothing.
    ASSERT_NE (first, second);

    // The two writes differ in the name used for the package, the port and the token, so the
    // reading below tells which of them is on disk. The second must succeed although a marker
    // already exists.
    ASSERT_TRUE (writeHostMarker (package.folder, 4711, first));
    ASSERT_TRUE (writeHostMarker (package.projectFile, 4712, second));

    const auto read = readHostMarker (package.folder);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->port, 4712);
    EXPECT_EQ (read->token, second);
    // The mode is checked again after the replacement, since a file put in place of another brings
    // its own mode with it.
    EXPECT_EQ (modeOf (package.marker), (mode_t) 0600);
    EXPECT_EQ (namesIn (package.folder), (std::vector<std::string> { "Host.json", "Project.json" }));
}

TEST (HostMarkerFile, ALinkPlantedAsTheMarkerIsReplacedNeverFollowed)
{
    // The two link states fail differently: a writer that follows the link would overwrite an
    // existing target, and would create a missing one.
    for (const bool targetExists : { true, false })
    {
        SCOPED_TRACE (targetExists ? "link to a file" : "dangling link");
        Package package;
        const auto target = package.root / "Elsewhere.txt";

        if (targetExists)
            writeWithMode (target, "not yours", 0644);

        // The first argument is what the link points to and the second is where the link is made,
        // so the marker's own path is now the link.
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), package.marker.getFullPathName().toRawUTF8()), 0);
        ASSERT_TRUE (writeHostMarker (package.folder, 4711, makeAgentToken()));

        // The marker must have become a regular entry with the new content; the port shows that
        // the write went to this path.
        EXPECT_FALSE (isSymbolicLink (package.marker));
        EXPECT_EQ (json::parse (bytesOf (package.marker))["port"], 4711);

        if (targetExists)
        {
            // Both content and mode of the target are compared, because a writer could leave the
            // text alone and still tighten the permissions through the link.
            EXPECT_EQ (bytesOf (target), "not yours");
            EXPECT_EQ (modeOf (target), (mode_t) 0644);
        }
        else
        {
            EXPECT_FALSE (target.exists());
        }
    }
}

TEST (HostMarkerFile, IsNotWrittenIntoAMissingPackage)
{
    TemporaryFolder root;
    const auto missing = root / "Missing.torvex";

    // The parent folder is missing here, so the write has to report failure and must not create
    // the folder on the way. The last check also rules out a temporary file left beside it.
    EXPECT_FALSE (writeHostMarker (missing.getChildFile ("Project.json"), 4711, makeAgentToken()));
    EXPECT_FALSE (missing.exists());
    EXPECT_TRUE (namesIn (root.get()).empty());
}

//==============================================================================
TEST (HostMarkerRead, AcceptsALiveInstanceWhateverItsUserAndTheReadableModes)
{
    struct Case
    {
        const char* name;
        json changes;
        mode_t mode;
    };

    // Every row is a marker that must be accepted. Additional read permission does no harm to
    // acceptance, write permission for the owner is not required, and members the reader does not
    // know are passed over.
    const Case cases[] = {
        { "as written", json::object(), 0600 },
        { "readable by all", json::object(), 0644 },
        { "read-only", json::object(), 0400 },
        // init, or another user's live process: kill reports no "no such process"
        { "pid 1", { { "pid", 1 } }, 0600 },
        { "no protocol", { { "protocol", nullptr } }, 0600 },
        { "an unknown member", { { "colour", "teal" } }, 0600 },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        Package package;
        writeWithMode (package.marker, markerText (package, test.changes), test.mode);
        std::string why;

        const auto read = readHostMarker (package.projectFile, &why);

        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (read->port, 4711);
        // The expected values follow from the case: a changed pid is 1 in this table, and a
        // removed protocol reads as 0 rather than making the marker invalid.
        EXPECT_EQ (read->pid, test.changes.contains ("pid") ? 1 : (int) ::getpid());
        EXPECT_EQ (read->protocol, test.changes.contains ("protocol") ? 0 : 1);
        EXPECT_EQ (read->token, std::string (64, 'a'));
        // The reason is an output for refused markers only, so success must leave it empty.
        EXPECT_TRUE (why.empty()) << why;
    }
}

TEST (HostMarkerRead, RefusesAnInvalidOrStaleMarkerSilentlyAndLeavesIt)
{
    const int deadPid = deadProcessId();

    // A verbatim text replaces the generated marker completely. Null means there is none, which
    // keeps the empty text available as a case of its own.
    struct Case
    {
        const char* name;
        json changes;
        const char* verbatim;
    };

    // Each generated row breaks a single member of an otherwise valid marker, so no second fault
    // can hide a missing check. Numbers are not taken from strings, and the product name is
    // compared with regard to case.
    const Case cases[] = {
        { "port 0", { { "port", 0 } }, nullptr },
        { "no port", { { "port", nullptr } }, nullptr },
        { "port as a string", { { "port", "4711" } }, nullptr },
        { "negative port", { { "port", -4711 } }, nullptr },
        { "pid 0", { { "pid", 0 } }, nullptr },
        { "pid -1", { { "pid", -1 } }, nullptr },
        { "no pid", { { "pid", nullptr } }, nullptr },
        { "dead pid", { { "pid", deadPid } }, nullptr },
        { "product in lower case", { { "app", "kestrolin" } }, nullptr },
        { "no product", { { "app", nullptr } }, nullptr },
        { "project as a number", { { "project", 5 } }, nullptr },
        { "protocol as a string", { { "protocol", "1" } }, nullptr },
        { "token as a number", { { "token", 5 } }, nullptr },
        { "not JSON", json::object(), "{\"app\":\"Kestrolin\",\"pid\":" },
        { "a JSON array", json::object(), "[\"Kestrolin\",1,4711]" },
        { "empty", json::object(), "" },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        Package package;
        const auto text = test.verbatim != nullptr ? std::string (test.verbatim) : markerText (package, test.changes);
        writeWithMode (package.marker, text, 0600);
        std::string why;

        // These markers count as no host at all: the caller gets neither a value nor a reason to
        // show. The file must keep its bytes, because reading is not meant to clean up.
        EXPECT_FALSE (readHostMarker (package.folder, &why).has_value());
        EXPECT_TRUE (why.empty()) << why;
        EXPECT_EQ (bytesOf (package.marker), text);
    }

    // A package without any marker gives the same silent answer as one with a stale marker.
    Package withoutMarker;
    std::string why;
    EXPECT_FALSE (readHostMarker (withoutMarker.folder, &why).has_value());
    EXPECT_TRUE (why.empty()) << why;
}

TEST (HostMarkerRead, IgnoresAMarkerOthersCouldHaveWrittenAndSaysWhy)
{
    struct Case
    {
        const char* name;
        mode_t mode;
        bool asLink;
        bool otherOwner;
    };

    // The modes differ from the accepted 0600 in their write bits: 0620 adds the group's, 0602
    // that of others, and 0666 both together with read permission. The last two rows keep 0600 and
    // vary the kind of file and its owner instead.
    const Case cases[] = {
        { "anyone may write", 0666, false, false },
        { "the group may write", 0620, false, false },
        { "others may write", 0602, false, false },
        { "a link to a valid marker", 0600, true, false },
        { "another user's file", 0600, false, true },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);

        if (test.otherOwner && ::geteuid() != 0)
            continue; // only root can give a file away

        Package package;
        const auto text = markerText (package);
        // In the link case the valid marker lies under another name with the right mode and owner,
        // so the link itself is the only ground for refusal.
        const auto written = test.asLink ? package.root / "Real.json" : package.marker;
        writeWithMode (written, text, test.mode);

        if (test.asLink)
        {
            ASSERT_EQ (::symlink (written.getFullPathName().toRawUTF8(), package.marker.getFullPathName().toRawUTF8()), 0);
        }

        // The owner changes after the file has its content and mode. The case runs as root only,
        // so any id other than 0 makes the file belong to someone else.
        if (test.otherOwner)
        {
            ASSERT_EQ (::chown (written.getFullPathName().toRawUTF8(), 12345, 12345), 0);
        }

        std::string why;
        // Unlike the silent refusals above, these must give a reason, and it has to fit on one
        // line. The file that was written keeps its content.
        EXPECT_FALSE (readHostMarker (package.folder, &why).has_value());
        EXPECT_FALSE (why.empty());
        EXPECT_EQ (why.find ('\n'), std::string::npos) << why;
        EXPECT_EQ (bytesOf (written), text);

        if (test.asLink)
        {
            EXPECT_TRUE (isSymbolicLink (package.marker));
        }

        // Without a place for the reason the marker is ignored all the same.
        EXPECT_FALSE (readHostMarker (package.folder).has_value());
    }
}

TEST (HostMarkerRead, RemovingIsQuietWhenThereIsNothingToRemove)
{
    Package package;
    ASSERT_TRUE (writeHostMarker (package.folder, 4711, makeAgentToken()));

    // The first call removes the marker through the project file's name, and the second finds
    // nothing and must still return normally. The project file stays in both cases.
    removeHostMarker (package.projectFile);
    EXPECT_FALSE (package.marker.exists());
    removeHostMarker (package.projectFile);
    EXPECT_EQ (namesIn (package.folder), (std::vector<std::string> { "Project.json" }));
}

//==============================================================================
TEST (AgentRoutingSwitch, OnlyTheTextZeroTurnsRoutingOff)
{
    struct Case
    {
        const char* value;
        bool disabled;
    };

    // Only the exact text counts. Rows such as "00", " 0" and "0 " would switch routing off if the
    // value were read as a number or trimmed first.
    const Case cases[] = {
        { "0", true }, { "false", false }, { "1", false }, { "00", false },
        { " 0", false }, { "0 ", false }, { "", false },
    };

    for (const auto& test : cases)
    {
        ScopedEnv routing (kRoutingSwitch, juce::String (test.value));
        EXPECT_EQ (isRoutingDisabled(), test.disabled) << "'" << test.value << "'";
    }

    // An unset variable is a different state from the empty one in the table. It is set to the
    // disabling value first, so the check shows that removing it turns routing back on.
    ScopedEnv routing (kRoutingSwitch, juce::String ("0"));
    ::unsetenv (kRoutingSwitch);
    EXPECT_FALSE (isRoutingDisabled());
}

//==============================================================================
TEST (AgentHello, NamesTheHostAndItsPackage)
{
    Package package;

    // The keys come out in alphabetical order because the JSON library keeps objects sorted. The
    // path is passed through dump as well, so that it gets the same quoting and escaping as in the
    // message.
    EXPECT_EQ (makeHello (package.projectFile, 321).dump(),
               "{\"app\":\"Kestrolin\",\"appVersion\":\"1.6.4\",\"hostPid\":321,\"kind\":\"hello\",\"project\":"
                   + json (package.folder.getFullPathName().toStdString()).dump() + ",\"protocol\":1}");
}

TEST (AgentHello, IsAcceptedOnlyFromTheHostOfTheSameProjectAndProtocol)
{
    Package package;
    const auto linked = package.root / "Linked.torvex";
    ASSERT_EQ (::symlink (package.folder.getFullPathName().toRawUTF8(), linked.getFullPathName().toRawUTF8()), 0);
    // Makes sure that the link really leads to the folder, so the refusals below come from
    // comparing the path as written and not from a broken link.
    ASSERT_TRUE (linked.isDirectory());

    const auto hello = makeHello (package.folder, 321);
    const auto path = package.folder.getFullPathName().toStdString();

    struct Case
    {
        const char* name;
        json changes; // null removes the member
        bool compatible;
    };

    // A missing protocol and any number up to 1 are accepted, with true counting as 1, while 2 and
    // values that are no number are refused. The project must match the package folder's path
    // exactly: a longer name, the project file and a link to the same folder all fail.
    const Case cases[] = {
        { "as made", json::object(), true },
        { "no protocol", { { "protocol", nullptr } }, true },
        { "protocol 0", { { "protocol", 0 } }, true },
        { "negative protocol", { { "protocol", -3 } }, true },
        { "protocol true counts as 1", { { "protocol", true } }, true },
        { "protocol 2", { { "protocol", 2 } }, false },
        { "protocol as a string", { { "protocol", "1" } }, false },
        { "protocol as an object", { { "protocol", json::object() } }, false },
        { "an unknown member", { { "colour", "teal" } }, true },
        { "hostPid is not consulted", { { "hostPid", "x" } }, true },
        { "kind result", { { "kind", "result" } }, false },
        { "no kind", { { "kind", nullptr } }, false },
        { "kind as a number", { { "kind", 1 } }, false },
        { "product in lower case", { { "app", "kestrolin" } }, false },
        { "no product", { { "app", nullptr } }, false },
        { "another project", { { "project", path + "x" } }, false },
        { "the same folder through a link", { { "project", linked.getFullPathName().toStdString() } }, false },
        { "the project file", { { "project", path + "/Project.json" } }, false },
        { "no project", { { "project", nullptr } }, false },
        { "project as an array", { { "project", json::array ({ path }) } }, false },
    };

    for (const auto& test : cases)
    {
        // Works on a copy, so that a change made for one case does not carry over into the next.
        auto changed = hello;

        for (const auto& [key, value] : test.changes.items())
        {
            if (value.is_null())
                changed.erase (key);
            else
                changed[key] = value;
        }

        EXPECT_EQ (isCompatibleHello (changed, package.projectFile), test.compatible) << test.name;
    }

    // Both values contain a complete hello, once wrapped in an array and once as a string of JSON
    // text, but neither is an object itself.
    EXPECT_FALSE (isCompatibleHello (json::array ({ hello }), package.folder));
    EXPECT_FALSE (isCompatibleHello (json (hello.dump()), package.folder));
    // The client naming the package through a link names another package.
    EXPECT_FALSE (isCompatibleHello (hello, linked));
}

//==============================================================================
TEST (AgentCommand, CarriesTheArgumentsFolderPackageAndToken)
{
    Package package;
    const auto token = makeAgentToken();

    const auto command = makeCommand (package.projectFile, package.root.get(), { "split", "Song.torvex", "--at", "2" }, token);

    // Comparing the dumped texts also covers the types: a port or version turned into a string
    // would show up as quotes. The package was named by its project file, yet the message must
    // carry the folder.
    EXPECT_EQ (command.dump(),
               json ({ { "argv", { "split", "Song.torvex", "--at", "2" } },
                       { "cwd", package.root.get().getFullPathName().toStdString() },
                       { "kind", "command" },
                       { "project", package.folder.getFullPathName().toStdString() },
                       { "protocol", 1 },
                       { "token", token } })
                   .dump());

    // Without arguments the member must still be an empty list. A JSON value that was merely
    // declared and never filled would be null and would be written as such.
    const auto empty = makeCommand (package.folder, package.root.get(), {}, token);
    ASSERT_TRUE (empty.contains ("argv"));
    EXPECT_TRUE (empty["argv"].is_array());
    EXPECT_TRUE (empty["argv"].empty());
    EXPECT_TRUE (toMessage (empty).toString().startsWith ("{\"argv\":[],")) << toMessage (empty).toString();
}

TEST (AgentResult, CarriesTheEnvelopeUnchangedAndAnEmptyLogAsAList)
{
    // Nested objects, a null and a list of mixed types go in, so any conversion or filtering on
    // the way into the result would be visible.
    const json envelope = { { "ok", false },
                            { "error", { { "code", "project_changed" }, { "message", "x" } } },
                            { "extra", { 1, nullptr, "two" } } };

    const auto result = makeResult (3, envelope, { "first", "second" });
    // The two log lines become a JSON array: the library turns a braced list into an object only
    // if each of its elements is a pair that starts with a string.
    EXPECT_EQ (result.dump(),
               json ({ { "envelope", envelope },
                       { "exitCode", 3 },
                       { "kind", "result" },
                       { "log", { "first", "second" } },
                       { "protocol", 1 } })
                   .dump());

    const auto quiet = makeResult (0, json::object ({ { "ok", true } }), {});
    EXPECT_EQ (toMessage (quiet).toString().toStdString(),
               "{\"envelope\":{\"ok\":true},\"exitCode\":0,\"kind\":\"result\",\"log\":[],\"protocol\":1}");
}

//==============================================================================
TEST (AgentPayload, OnlyAnObjectDecodesAndBadJsonLeavesTheOutputAlone)
{
    // Two flags are needed because valid JSON that is no object gives false and yet changes the
    // output. For "42" the function returns false and the output is 42; for "not json" it returns
    // false and the output stays as it was.
    struct Case
    {
        std::string payload;
        bool decoded;
        bool parses;
    };

    const Case cases[] = {
        { "{}", true, true },
        { "{\"kind\":\"hello\",\"protocol\":1}", true, true },
        { "[{\"kind\":\"hello\"}]", false, true },
        { "\"hello\"", false, true },
        { "42", false, true },
        { "", false, false },
        { "{\"kind\":", false, false },
        { "not json", false, false },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE ("'" + test.payload + "'");
        // A recognisable earlier value, so that an untouched output can be told from one that was
        // cleared.
        json out = { { "before", true } };

        EXPECT_EQ (parseMessage (payloadOf (test.payload), out), test.decoded);

        const auto expected = test.parses ? json::parse (test.payload) : json ({ { "before", true } });
        EXPECT_EQ (out, expected);
    }
}

TEST (AgentPayload, IsCompactUtf8WithoutTerminatorAndRoundTrips)
{
    // The literal is split before the letter e because a hex escape takes in every hex digit that
    // follows it, and e is one; joined, the escape would no longer mean a single byte.
    const auto text = std::string ("Gr\xc3\xb6\xc3\x9f" "e \xe2\x80\x93 \xe2\x9c\x93");
    const json message = { { "kind", "result" }, { "log", { text } }, { "b", { 1, 2 } } };

    const auto payload = toMessage (message);
    // Built from the block's exact size, so a terminating zero in the payload would appear as an
    // additional byte and fail the comparison.
    const std::string bytes ((const char*) payload.getData(), payload.getSize());

    // The keys were given as kind, log, b and come out sorted, and the characters outside ASCII
    // stand as they are instead of as escapes.
    EXPECT_EQ (bytes, "{\"b\":[1,2],\"kind\":\"result\",\"log\":[\"" + text + "\"]}");

    json back;
    ASSERT_TRUE (parseMessage (payload, back));
    EXPECT_EQ (back, message);
}

//==============================================================================
TEST (AgentMembers, IntegersReadAsThirtyTwoBitWithBooleansAndFractionsCut)
{
    struct Case
    {
        const char* name;
        const char* object;
        MemberRead outcome;
        int value;
    };

    // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2 rather than -3. A member
    // that is present but null is of the wrong type, which is a different outcome from absent.
    const Case cases[] = {
        { "integer", R"({"v":5})", MemberRead::ok, 5 },
        { "negative", R"({"v":-7})", MemberRead::ok, -7 },
        { "true", R"({"v":true})", MemberRead::ok, 1 },
        { "false", R"({"v":false})", MemberRead::ok, 0 },
        { "fraction", R"({"v":2.9})", MemberRead::ok, 2 },
        { "negative fraction", R"({"v":-2.9})", MemberRead::ok, -2 },
        { "string", R"({"v":"5"})", MemberRead::wrongType, 99 },
        { "null", R"({"v":null})", MemberRead::wrongType, 99 },
        { "array", R"({"v":[5]})", MemberRead::wrongType, 99 },
        { "object", R"({"v":{"n":5}})", MemberRead::wrongType, 99 },
        { "absent", R"({"w":5})", MemberRead::absent, 99 },
    };

    for (const auto& test : cases)
    {
        // 99 occurs in no input, so finding it afterwards shows that the reader left the variable
        // alone.
        int value = 99;
        EXPECT_EQ (readIntMember (json::parse (test.object), "v", value), test.outcome) << test.name;
        EXPECT_EQ (value, test.value) << test.name;
    }
}

TEST (AgentMembers, StringsReadOnlyFromStrings)
{
    struct Case
    {
        const char* name;
        const char* object;
        MemberRead outcome;
        std::string value;
    };

    // An empty string is a proper value and overwrites the earlier one. A list with a single
    // string is not unwrapped.
    const Case cases[] = {
        { "string", R"({"v":"split"})", MemberRead::ok, "split" },
        { "empty string", R"({"v":""})", MemberRead::ok, "" },
        { "number", R"({"v":5})", MemberRead::wrongType, "kept" },
        { "boolean", R"({"v":true})", MemberRead::wrongType, "kept" },
        { "null", R"({"v":null})", MemberRead::wrongType, "kept" },
        { "array of one string", R"({"v":["split"]})", MemberRead::wrongType, "kept" },
        { "absent", R"({})", MemberRead::absent, "kept" },
    };

    for (const auto& test : cases)
    {
        std::string value = "kept";
        EXPECT_EQ (readStringMember (json::parse (test.object), "v", value), test.outcome) << test.name;
        EXPECT_EQ (value, test.value) << test.name;
    }
}

TEST (AgentMembers, ListsKeepEveryStringMetInOrder)
{
    struct Case
    {
        const char* name;
        const char* object;
        juce::StringArray list;
    };

    // Only strings directly in the list count: of the mixed array, "a", "b" and the empty string
    // remain, while those nested in "c" and "d" are skipped. The object's values follow its sorted
    // keys a, k, m, z, and the number under m drops out, which leaves first, middle, last.
    const Case cases[] = {
        { "array with mixed entries", R"({"v":["a",1,"b",null,["c"],{"d":"e"},true,""]})", { "a", "b", "" } },
        { "object values in key order", R"({"v":{"z":"last","a":"first","m":3,"k":"middle"}})", { "first", "middle", "last" } },
        { "single string", R"({"v":"alone"})", { "alone" } },
        { "number", R"({"v":5})", {} },
        { "boolean", R"({"v":true})", {} },
        { "null", R"({"v":null})", {} },
        { "empty array", R"({"v":[]})", {} },
        { "absent", R"({})", {} },
    };

    for (const auto& test : cases)
        EXPECT_EQ (readStringList (json::parse (test.object), "v"), test.list) << test.name;
}
