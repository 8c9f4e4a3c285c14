// The pieces of the window's start-up and project handling that need no
// display: the per-user instance lock, the mapping of alert answers to
// buttons, package names and the overwrite question, and which folders may
// be offered or deleted as left-over untitled work.

#include "app/MessageBoxes.h"
#include "app/SingleInstanceLock.h"
#include "app/TorvexApplication.h"
#include "storage/ProjectFileStore.h"
#include "support/AudioFixtures.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace torvex;
using namespace torvex::test;

TEST (SingleInstanceLock, OneHolderPerFileUntilItGoes)
{
    TemporaryFolder sandbox;
    const auto lockFile = (sandbox / "settings").getChildFile ("Kestrolin.lock");

    auto first = std::make_unique<SingleInstanceLock> (lockFile);
    ASSERT_TRUE (first->isHeld()) << "the folder is made when missing";

    {
        SingleInstanceLock second (lockFile);
        EXPECT_FALSE (second.isHeld());
        EXPECT_EQ (second.getState(), SingleInstanceLock::State::heldByAnother);
        EXPECT_EQ (second.getError(), "");
    }

    EXPECT_TRUE (SingleInstanceLock (sandbox / "other.lock").isHeld()) << "another user's file is another lock";

    first.reset();
    EXPECT_TRUE (SingleInstanceLock (lockFile).isHeld()) << "released with its holder";
}

TEST (SingleInstanceLock, NeverThroughALink)
{
    TemporaryFolder sandbox;
    const auto target = sandbox / "elsewhere";
    ASSERT_TRUE (target.replaceWithText ("keep"));
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), (sandbox / "Kestrolin.lock").getFullPathName().toRawUTF8()), 0);

    const SingleInstanceLock lock (sandbox / "Kestrolin.lock");
    EXPECT_FALSE (lock.isHeld());
    EXPECT_EQ (lock.getState(), SingleInstanceLock::State::unavailable) << "a link is no other instance";
    EXPECT_EQ (lock.getError(), (sandbox / "Kestrolin.lock").getFullPathName() + ": it is a symbolic link");
    EXPECT_EQ (target.loadFileAsString(), "keep");
}

TEST (SingleInstanceLock, LivesInTheUsersSettingsFolder)
{
    TemporaryFolder home;
    ScopedEnv homeEnv { "HOME", home.get() };
    EXPECT_EQ (SingleInstanceLock::defaultLockFile(), home.get().getChildFile (".config/quillfern/Kestrolin.lock"));
}

TEST (MessageBoxes, AlertResultsBecomeButtonIndices)
{
    struct Case { int alertResult; int numButtons; int index; };

    // The alert numbers buttons 1, 2, ... and gives 0 to the last one
    // (Escape); anything else falls to the last one too.
    const Case cases[] = {
        { 0, 1, 0 },
        { 1, 2, 0 }, { 0, 2, 1 }, { 7, 2, 1 },
        { 1, 3, 0 }, { 2, 3, 1 }, { 0, 3, 2 }, { -1, 3, 2 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (messageboxes::buttonIndexForAlertResult (c.alertResult, c.numButtons), c.index)
            << c.alertResult << " of " << c.numButtons;
}

TEST (ProjectPackages, ChosenNamesBecomeProjectFilesInPackages)
{
    const juce::File folder ("/music/work");

    struct Case { const char* chosen; const char* project; };

    const Case cases[] = {
        { "Song", "/music/work/Song.torvex/Project.json" },
        { "Song.torvex", "/music/work/Song.torvex/Project.json" },
        { "Song.json", "/music/work/Song.torvex/Project.json" },
        { "My Song.v2.torvex", "/music/work/My Song.v2.torvex/Project.json" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TorvexApplication::withProjectExtension (folder.getChildFile (c.chosen)).getFullPathName(), juce::String (c.project));
}

TEST (ProjectPackages, TheOverwriteQuestionNamesTheFullPath)
{
    const auto options = TorvexApplication::makeOverwriteConfirmation (juce::File ("/music/work/Song.torvex"));

    EXPECT_EQ (options.getTitle(), "File already exists");
    EXPECT_EQ (options.getMessage(), "There's already a file called: /music/work/Song.torvex\n\nAre you sure you want to overwrite it?");
    EXPECT_EQ (options.getIconType(), juce::MessageBoxIconType::WarningIcon);
    ASSERT_EQ (options.getNumButtons(), 2);
    EXPECT_EQ (options.getButtonText (0), "Overwrite");
    EXPECT_EQ (options.getButtonText (1), "Cancel");
}

TEST (LeftOverUntitledWork, OnlyRealFoldersOfThisUserInTheTemporaryDirectory)
{
    TemporaryFolder sandbox;
    ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    ASSERT_EQ (temp, sandbox.get());

    const auto real = temp.getChildFile ("temp-1a2b.torvex");
    ASSERT_TRUE (real.createDirectory());
    const auto outside = (sandbox / "keep");
    ASSERT_TRUE (outside.createDirectory());
    const auto link = temp.getChildFile ("temp-link.torvex");
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto nested = real.getChildFile ("temp-inner.torvex");
    ASSERT_TRUE (nested.createDirectory());
    const auto otherName = temp.getChildFile ("project.torvex");
    ASSERT_TRUE (otherName.createDirectory());
    const auto plainFile = temp.getChildFile ("temp-file.torvex");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));

    EXPECT_TRUE (isTemporaryProjectFolderOfThisUser (real));
    EXPECT_FALSE (isTemporaryProjectFolderOfThisUser (link)) << "a link is never followed";
    EXPECT_FALSE (isTemporaryProjectFolderOfThisUser (nested)) << "only right inside the temporary directory";
    EXPECT_FALSE (isTemporaryProjectFolderOfThisUser (otherName));
    EXPECT_FALSE (isTemporaryProjectFolderOfThisUser (plainFile));
    EXPECT_FALSE (isTemporaryProjectFolderOfThisUser (temp.getChildFile ("temp-gone.torvex")));
}
