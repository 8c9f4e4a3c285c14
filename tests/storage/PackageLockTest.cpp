/*
 * Checks the lock that one holder at a time can have on a project folder. PackageLock::acquire()
 * returns an object that holds the lock until it is destroyed, or null with an outcome of busy or
 * failed. The tests take the lock twice on one folder, replace the project file under a held lock,
 * and ask for a folder that does not exist.
 */
#include "storage/PackageLock.h"

#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using torvex::PackageLock;
using namespace std::chrono_literals;

namespace
{
    // Drops the reason text and counts how often the wait callback runs; a null counter is
    // allowed.
    std::unique_ptr<PackageLock> tryLock (const juce::File& folder, std::chrono::milliseconds wait,
                                          PackageLock::Outcome& outcome, int* waits = nullptr)
    {
        std::string reason;
        return PackageLock::acquire (folder, wait, [waits] { if (waits != nullptr) ++*waits; }, outcome, reason);
    }
}

TEST (PackageLock, ASecondHolderWaitsItsTimeThenIsBusyAndGetsTheLockOnceTheFirstLetsGo)
{
    torvex::test::TemporaryFolder folder;
    PackageLock::Outcome outcome;
    auto first = tryLock (folder.get(), 0ms, outcome);
    ASSERT_EQ (outcome, PackageLock::Outcome::locked);
    ASSERT_NE (first, nullptr);

    int waits = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (tryLock (folder.get(), 150ms, outcome, &waits), nullptr);
    EXPECT_EQ (outcome, PackageLock::Outcome::busy);
    EXPECT_GE (std::chrono::steady_clock::now() - start, 150ms) << "it gave up before its wait";
    EXPECT_EQ (waits, 1) << "the wait is announced once";

    first.reset();
    // Back to 0, so the last check shows that a lock which is free at once announces no wait. With
    // 0 ms there is also no time for a late release.
    waits = 0;
    EXPECT_NE (tryLock (folder.get(), 0ms, outcome, &waits), nullptr);
    EXPECT_EQ (outcome, PackageLock::Outcome::locked);
    EXPECT_EQ (waits, 0);
}

TEST (PackageLock, AddsNothingToThePackageAndSurvivesItsProjectFileBeingReplaced)
{
    torvex::test::TemporaryFolder folder;
    const auto projectFile = folder.get().getChildFile ("Project.json");
    ASSERT_TRUE (projectFile.replaceWithText ("{}"));

    PackageLock::Outcome outcome;
    const auto lock = tryLock (folder.get(), 0ms, outcome);
    ASSERT_EQ (outcome, PackageLock::Outcome::locked);

    // The atomic save renames a new file over the project file.
    const auto replacement = folder.get().getChildFile ("Project.json.new");
    ASSERT_TRUE (replacement.replaceWithText ("{ \"saved\": true }"));
    // After the rename another file stands under the same name. A lock tied to the old file would
    // no longer stop a second holder, which the next attempt would show.
    ASSERT_TRUE (replacement.moveFileTo (projectFile));

    EXPECT_EQ (tryLock (folder.get(), 0ms, outcome), nullptr);
    EXPECT_EQ (outcome, PackageLock::Outcome::busy) << "the lock is the folder's, not the replaced file's";
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "no hidden file either";
}

TEST (PackageLock, AMissingFolderFailsWithTheReason)
{
    torvex::test::TemporaryFolder folder;
    PackageLock::Outcome outcome;
    std::string reason;
    const auto missing = folder.get().getChildFile ("gone.torvex");

    // The callback is empty here, so this failure has to come without a wait being announced.
    EXPECT_EQ (PackageLock::acquire (missing, 0ms, {}, outcome, reason), nullptr);
    EXPECT_EQ (outcome, PackageLock::Outcome::failed);
    EXPECT_NE (reason.find (missing.getFullPathName().toStdString()), std::string::npos) << reason;
}
