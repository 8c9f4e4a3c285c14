/*
 * Exercises the functions that choose, make, name and delete project folders, and the clean-up of
 * leftover temporary files, against real directories on disk. The folder code works on two
 * process-wide values, the current and the temporary project folder, and on TMPDIR, so the fixture
 * empties the two values and points TMPDIR at a sandbox before each of its tests. The tests then
 * create directories step by step and check which folder is picked at each stage. Two plain tests
 * at the end need none of that state.
 */
#include "storage/ProjectFolders.h"
#include "storage/TemporaryFiles.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    struct FoldersFixture : ::testing::Test
    {
        FoldersFixture()
        {
            // savedFolders is constructed before this body runs, so it exists before both
            // process-wide values are emptied here.
            currentProjectFolder() = juce::File();
            temporaryProjectFolder() = juce::File();
        }

        ~FoldersFixture() override
        {
            // This body runs before the members are destroyed, so the reset happens while TMPDIR
            // and the sandbox are still in place.
            captureStdout ([] { resetTempProjectFolder(); });
        }

        static bool ensure (bool reset, std::string* output = nullptr)
        {
            // Making a folder prints a line, so the output is captured on each call, which also
            // lets a test compare the text. The caller's string is overwritten, not appended to.
            bool result = false;
            const auto text = captureStdout ([&] { result = ensureTempProjectFolder (reset); });
            if (output != nullptr)
                *output = text;
            return result;
        }

        /** The names the next folders made will try, in order: the folder
            names come from the system random generator. */
        static std::vector<juce::String> predictNextFolderNames (int count)
        {
            // Drawing from a copy leaves the shared generator where it was, so the code under test
            // will draw the same numbers. The prediction holds as long as nothing else draws in
            // between.
            auto copy = juce::Random::getSystemRandom();
            std::vector<juce::String> names;

            // nextInt can be negative; going through uint32_t before widening keeps the name to at
            // most eight hex digits. For example, -1 becomes ffffffff instead of sixteen f's.
            for (int i = 0; i < count; ++i)
                names.push_back ("temp-" + juce::String::toHexString ((juce::int64) (uint32_t) copy.nextInt()) + ".torvex");

            return names;
        }

        ScopedProjectFolders savedFolders;
        // Has to be declared before tempDir, whose initialiser takes its path.
        TemporaryFolder sandbox;
        ScopedEnv tempDir { "TMPDIR", sandbox.get() };
    };

    int permissionsOf (const juce::File& folder)
    {
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits,
        // so a stray special bit also fails a comparison with 0700. A failed stat gives -1, which
        // no real mode can equal.
        struct stat info {};
        return ::stat (folder.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    }
}

TEST_F (FoldersFixture, MediaFolderOfAProject)
{
    EXPECT_EQ (getMediaFolder (juce::File()), juce::File());
    EXPECT_EQ (getMediaFolder (sandbox / "Song"), sandbox / "Song/Media/Audio");

    currentProjectFolder() = sandbox / "Song";
    EXPECT_EQ (getCurrentMediaFolder(), sandbox / "Song/Media/Audio");

    // A project folder that is not on disk does not count.
    temporaryProjectFolder() = sandbox / "temp-1.torvex";
    // Neither folder exists at this point: the current project is passed over for that reason,
    // while the temporary one is returned all the same.
    EXPECT_EQ (getProjectFolder(), sandbox / "temp-1.torvex");
    (sandbox / "Song").createDirectory();
    EXPECT_EQ (getProjectFolder(), sandbox / "Song");
}

TEST_F (FoldersFixture, MediaFolderInUseFallsBackToAFreshTemporaryProject)
{
    currentProjectFolder() = sandbox / "Song";
    (sandbox / "Song").createDirectory();

    // Song exists but its Media/Audio does not, and that alone is enough for the fallback, which
    // makes a temporary project together with its media folder.
    juce::File inUse;
    captureStdout ([&] { inUse = getMediaFolderInUse(); });
    EXPECT_EQ (inUse, getMediaFolder (temporaryProjectFolder()));
    EXPECT_TRUE (inUse.isDirectory());
    EXPECT_EQ (temporaryProjectFolder().getParentDirectory(), sandbox.get());

    getMediaFolder (sandbox / "Song").createDirectory();
    // Once Song has a media folder it wins, although the temporary project is still set.
    EXPECT_EQ (getMediaFolderInUse(), sandbox / "Song/Media/Audio");
}

TEST_F (FoldersFixture, TemporaryProjectIsANewPrivateFolder)
{
    std::string output;
    ASSERT_TRUE (ensure (false, &output));

    const auto temp = temporaryProjectFolder();
    EXPECT_EQ (temp.getParentDirectory(), sandbox.get());
    // The hex number is written without leading zeros, hence one to eight digits rather than
    // exactly eight.
    EXPECT_TRUE (std::regex_match (temp.getFileName().toStdString(), std::regex ("temp-[0-9a-f]{1,8}\\.torvex")))
        << temp.getFileName();
    EXPECT_EQ (permissionsOf (temp), 0700);
    EXPECT_EQ (output, "create: " + getMediaFolder (temp).getFullPathName().toStdString() + "\n");
    EXPECT_TRUE (getMediaFolder (temp).isDirectory());

    // Made once; a reset deletes it and makes another.
    EXPECT_TRUE (ensure (false, &output));
    // Empty text shows that the second call found the folder and made nothing.
    EXPECT_EQ (output, "");
    EXPECT_EQ (temporaryProjectFolder(), temp);

    EXPECT_TRUE (ensure (true));
    EXPECT_FALSE (temp.exists());
    EXPECT_NE (temporaryProjectFolder(), temp);
    EXPECT_TRUE (temporaryProjectFolder().isDirectory());
}

TEST_F (FoldersFixture, AnExistingFolderOfTheChosenNameIsNeverTakenOver)
{
    // Two names are needed: the first is about to be occupied, so the code has to draw a second
    // time.
    const auto names = predictNextFolderNames (2);
    const auto squatted = sandbox / names[0];
    const auto marker = squatted.getChildFile ("Media/Audio/someone-elses.wav");
    // create also makes the missing parent directories, which brings the squatted folder itself
    // into being.
    marker.create();
    ::chmod (squatted.getFullPathName().toRawUTF8(), 0755);

    ASSERT_TRUE (ensure (false));

    // The first name tried was the squatted one; the folder made has the next.
    EXPECT_EQ (temporaryProjectFolder(), sandbox / names[1]);
    EXPECT_EQ (permissionsOf (temporaryProjectFolder()), 0700);
    EXPECT_EQ (permissionsOf (squatted), 0755);

    resetTempProjectFolder();
    EXPECT_TRUE (marker.existsAsFile());
}

TEST_F (FoldersFixture, ResetOnlyDeletesTheFolderThisProcessMade)
{
    const auto orphan = sandbox / "temp-5eed.torvex";
    const auto autosave = orphan.getChildFile ("Autosave.json");
    autosave.create();

    // Setting the value by hand makes this the temporary project without this process having made
    // the directory. A reset goes by that difference: it forgets the orphan but leaves its files.
    temporaryProjectFolder() = orphan;
    resetTempProjectFolder();
    EXPECT_TRUE (autosave.existsAsFile());
    EXPECT_EQ (temporaryProjectFolder(), juce::File());

    // An existing folder in use is kept (and given its media folder) until a reset forgets it.
    temporaryProjectFolder() = orphan;
    EXPECT_TRUE (ensure (false));
    EXPECT_EQ (temporaryProjectFolder(), orphan);
    EXPECT_TRUE (getMediaFolder (orphan).isDirectory());

    // With reset set, the orphan is dropped undeleted and a folder of the process's own takes its
    // place, which the last reset then does delete.
    EXPECT_TRUE (ensure (true));
    EXPECT_TRUE (autosave.existsAsFile());
    EXPECT_NE (temporaryProjectFolder(), orphan);

    const auto ours = temporaryProjectFolder();
    resetTempProjectFolder();
    EXPECT_FALSE (ours.exists());
    EXPECT_EQ (temporaryProjectFolder(), juce::File());
}

TEST_F (FoldersFixture, FailureToMakeTheFolderIsReported)
{
    ::setenv ("TMPDIR", (sandbox / "missing").getFullPathName().toRawUTF8(), 1);

    std::string output;
    EXPECT_FALSE (ensure (false, &output));
    // The line is printed although no folder could be made, so it announces an attempt and not a
    // success.
    EXPECT_TRUE (output.starts_with ("create: " + (sandbox / "missing").getFullPathName().toStdString() + "/temp-")) << output;
    EXPECT_EQ (temporaryProjectFolder(), juce::File());
}

TEST_F (FoldersFixture, TakeFileNames)
{
    // Take and bus count from zero but are shown from one, padded to at least two digits: take 8
    // becomes take09 and take 99 becomes take100.
    const std::tuple<int, int, const char*> cases[] = {
        { 0, 0, "take01-chan01-" },
        { 8, 9, "take09-chan10-" },
        { 99, 2, "take100-chan03-" },
    };

    ASSERT_TRUE (ensure (false));
    const std::regex stamp (R"(\[\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\]\.wav)");

    for (const auto& [take, bus, prefix] : cases)
    {
        const auto file = makeTakeFile (take, bus);
        const auto name = file.getFileName().toStdString();
        EXPECT_TRUE (name.starts_with (prefix)) << name;
        EXPECT_TRUE (std::regex_match (name.substr (std::string (prefix).size()), stamp)) << name;
        EXPECT_EQ (file.getParentDirectory(), getMediaFolder (temporaryProjectFolder()));
        // makeTakeFile yields a name in the media folder and creates no file there.
        EXPECT_FALSE (file.exists());
    }

    // A saved project's media folder is used once it exists.
    currentProjectFolder() = sandbox / "Song";
    (sandbox / "Song").createDirectory();
    EXPECT_EQ (makeTakeFile (0, 0).getParentDirectory(), getMediaFolder (temporaryProjectFolder()));

    getMediaFolder (sandbox / "Song").createDirectory();
    EXPECT_EQ (makeTakeFile (0, 0).getParentDirectory(), sandbox / "Song/Media/Audio");

    // With no folder at all there is no place for a take.
    currentProjectFolder() = juce::File();
    resetTempProjectFolder();
    EXPECT_EQ (makeTakeFile (0, 0), juce::File());
}

TEST (TakeTimeStamp, IsLocalTimeInBrackets)
{
    // juce::Time counts months from zero, so 4 is May and shows as 05. The last argument asks for
    // local time, which keeps the expected text the same in any time zone.
    const juce::Time time (2024, 4, 1, 10, 20, 30, 0, true);
    EXPECT_EQ (formatTakeTimeStamp (time), "[2024-05-01_10-20-30]");
}

TEST (TemporaryFiles, OnlyLeftoversOfThisUsersDeadWritersAreRemoved)
{
    TemporaryFolder folder;

    // A process that has ended: its id names no live writer.
    const auto child = ::fork();
    ASSERT_GE (child, 0);

    // _exit ends the child without running the exit handlers or flushing the buffers it inherited
    // from the test process. The waitpid below then reaps it; until that happens the id would
    // still belong to a zombie.
    if (child == 0)
        ::_exit (0);

    ::waitpid (child, nullptr, 0);

    const auto named = [] (const juce::String& target, int pid)
    {
        return "." + target + ".kestrolin-" + juce::String (pid) + "-1f2e.tmp";
    };

    const auto dead = named ("Project.json", child);
    const auto liveParent = named ("Project.json", (int) ::getppid());
    const auto ownProcess = named ("take.wav", (int) ::getpid());
    const auto link = named ("link.wav", child);
    const auto otherUser = named ("other.wav", child);

    struct Case
    {
        juce::String name;
        bool removed;
    };

    // The rows that must survive each miss a condition: the writer is alive, the name has another
    // form or no leading dot, the process id is not a number, the suffix is not hex, or the entry
    // is a link.
    const Case cases[] {
        { dead, true },
        { liveParent, false },
        { ownProcess, false },
        { "Project_temp1f2e.json", false },
        { ".Project.json.kestrolin-x-1f2e.tmp", false },
        { ".Project.json.kestrolin-12-zz.tmp", false },
        { "Project.json.kestrolin-" + juce::String (child) + "-1f2e.tmp", false },
        { link, false },
    };

    for (const auto& c : cases)
    {
        // The link is made further down; writing here would put a regular file under its name.
        if (c.name != link)
        {
            ASSERT_TRUE ((folder / c.name).replaceWithText ("partial")) << c.name;
        }
    }

    ASSERT_TRUE ((folder / "target.wav").replaceWithText ("kept"));
    ASSERT_TRUE ((folder / "target.wav").createSymbolicLink (folder / link, true));

    // Root owns every file it makes: another user's file is made by handing one over.
    const auto asRoot = ::geteuid() == 0;

    if (asRoot)
    {
        ASSERT_TRUE ((folder / otherUser).replaceWithText ("partial"));
        ASSERT_EQ (::chown ((folder / otherUser).getFullPathName().toRawUTF8(), 65534, 65534), 0);
    }

    removeStaleTemporaries (folder.get());

    // existsAsFile follows links, so the second test makes a surviving link count even if its
    // target had been deleted.
    for (const auto& c : cases)
        EXPECT_EQ ((folder / c.name).existsAsFile() || (folder / c.name).isSymbolicLink(), ! c.removed) << c.name;

    EXPECT_TRUE ((folder / "target.wav").existsAsFile());

    if (asRoot)
    {
        EXPECT_TRUE ((folder / otherUser).existsAsFile());
    }

    // A name made for a target has the form the clean-up looks for.
    int pid = 0;
    EXPECT_TRUE (isTemporarySiblingName (makeTemporarySibling (folder / "Project.json").getFileName(), pid));
    EXPECT_EQ (pid, (int) ::getpid());
}
