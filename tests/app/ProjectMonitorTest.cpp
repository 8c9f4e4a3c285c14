/*
 * Drives a ProjectMonitor by hand and counts its three reports: changed on disk, missing and
 * edited. The fixture saves a real project in a sandbox and stops the monitor's timer, so each
 * tick() stands for one timer period and a test can tell on which tick a report comes. A change on
 * disk takes two ticks, one to record the stamps and one to find them settled, and it lasts until
 * recordModificationTimes() accepts the new state. Edits go through the undo manager, whose change
 * message has to be delivered before the tick that should report them.
 */
#include "app/ProjectMonitor.h"
#include "app/UserPrompter.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "storage/FileStamp.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectFolders.h"
#include "storage/ProjectSerializer.h"
#include "support/FileTimes.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>


using namespace torvex;
using namespace torvex::test;

namespace
{
    /** An edit that changes nothing but the undo history. */
    struct NoteAction : juce::UndoableAction
    {
        // Must be true: the undo manager keeps only actions whose perform() succeeded, and without
        // one in the history there would be no edit to see.
        bool perform() override { return true; }
        bool undo() override { return true; }
    };

    /** An engine with a saved project, a monitor on it and counters of its
        callbacks. Ticks are driven by hand; the undo manager's change
        messages are delivered by letting the message loop run. */
    class ProjectMonitorTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            std::shared_ptr<UserPrompter> prompter;
            engine = createEngine (prompter);
            engine->serializer->newProject (2);
            projectFile = (sandbox / "song.torvex").getChildFile (ProjectFileStore::projectFileName);
            // Saved before the monitor is made, so that it starts on a project file that exists
            // and whose time the file store knows.
            ASSERT_TRUE (engine->fileStore->save (projectFile, {}));
            makeMonitor();
        }

        void makeMonitor()
        {
            monitor = std::make_unique<ProjectMonitor> (engine);
            // Delivering posted messages runs the message loop, where a live timer could add ticks
            // of its own and upset the counts.
            monitor->stopTimer();
            monitor->onChangedOnDisk = [this] { ++changed; };
            monitor->onMissing = [this] { ++missing; };
            monitor->onEdited = [this] { ++edited; };
        }

        void edit()
        {
            // Each edit gets its own transaction, so one undo() takes back exactly one edit. The
            // undo manager owns the action passed to it.
            engine->undoManager->beginNewTransaction();
            engine->undoManager->perform (new NoteAction());
            deliverChangeMessages();
        }

        void undo()
        {
            engine->undoManager->undo();
            deliverChangeMessages();
        }

        /** The undo manager's change message, posted with the change. */
        static void deliverChangeMessages() { deliverEverythingPosted(); }

        void tick() { monitor->timerCallback(); }

        /** Rewrites the file as another program would: other bytes, a new time. */
        static void rewrite (const juce::File& file, const juce::String& text)
        {
            ASSERT_TRUE (file.replaceWithText (text));
        }

        ScopedProjectFolders folders;
        TemporaryFolder sandbox;
        // Set before SetUp() creates the engine and restored only after the engine member is gone,
        // so temporary files stay inside the sandbox.
        ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
        std::shared_ptr<TorvexEngine> engine;
        juce::File projectFile;
        std::unique_ptr<ProjectMonitor> monitor;
        int changed = 0;
        int missing = 0;
        int edited = 0;
    };
}

TEST_F (ProjectMonitorTest, AnOutsideRewriteIsReportedOnceItHasSettledForATick)
{
    tick();
    EXPECT_EQ (changed, 0) << "nothing changed yet";

    rewrite (projectFile, "{\"torvex\":{}}");
    tick();
    EXPECT_EQ (changed, 0) << "the first sighting only records the stamps";
    tick();
    EXPECT_EQ (changed, 1);

    // Neither recorded nor reloaded: the same change comes back every second tick.
    tick();
    tick();
    EXPECT_EQ (changed, 2);

    // Accepts the file's present state as known; otherwise the next two ticks would bring a third
    // report.
    engine->fileStore->recordModificationTimes();
    tick();
    tick();
    EXPECT_EQ (changed, 2) << "recorded: the change is over";
}

TEST_F (ProjectMonitorTest, AFileStillBeingWrittenIsReportedOnlyAfterTheWritingStops)
{
    // Every round adds a space, so the size grows from 11 to 16 bytes and the stamps differ at
    // each tick even if the file times were equal.
    for (int i = 0; i < 6; ++i)
    {
        rewrite (projectFile, "{\"write\":" + juce::String (i) + "}" + juce::String::repeatedString (" ", i));
        tick();
    }

    EXPECT_EQ (changed, 0);
    // The first tick with no write before it: the stamps match those of the sixth tick, so the
    // change has settled.
    tick();
    EXPECT_EQ (changed, 1);
}

TEST_F (ProjectMonitorTest, ARewriteInTheSameSecondAsTheSaveIsStillSeen)
{
    // Same bytes, same whole second, only the nanoseconds differ: what a
    // second writer right after our save leaves.
    ASSERT_TRUE (touchWithinTheSameSecond (projectFile));
    ASSERT_EQ (projectFile.getLastModificationTime(), engine->fileStore->getProjectFileTime()) << "whole seconds agree";

    // The times JUCE reports are equal here, so the comparison has to use a finer one.
    EXPECT_TRUE (engine->fileStore->hasProjectFileChanged());
    tick();
    tick();
    EXPECT_EQ (changed, 1);
}

TEST_F (ProjectMonitorTest, OnlyTheAnalysisCacheChangingIsReportedTheSame)
{
    rewrite (currentProjectFolder().getChildFile ("AnalysisData.json"), "{}");
    // The project file itself is untouched, so the report below can only come from the stamp of
    // the analysis file.
    EXPECT_FALSE (engine->fileStore->hasProjectFileChanged());
    tick();
    tick();
    EXPECT_EQ (changed, 1);
}

TEST_F (ProjectMonitorTest, AMissingProjectFileIsReportedOnceUntilItComesBack)
{
    const auto bytes = projectFile.loadFileAsString();
    ASSERT_TRUE (projectFile.deleteFile());
    tick();
    tick();
    tick();
    EXPECT_EQ (missing, 1);

    ASSERT_TRUE (projectFile.replaceWithText (bytes));
    // Putting the file back gives it a new time. Recording it keeps the return from being reported
    // as a change, which the final check on changed relies on.
    engine->fileStore->recordModificationTimes();
    // This tick sees the file present again, and that allows a second report. Unlike a change, a
    // missing file is reported on the first tick that notices it.
    tick();
    ASSERT_TRUE (projectFile.deleteFile());
    tick();
    EXPECT_EQ (missing, 2);
    EXPECT_EQ (changed, 0);
}

TEST_F (ProjectMonitorTest, EditsAreSeenAtTheNextTickAndUndoingThemAllRemovesTheAutosave)
{
    edit();
    EXPECT_EQ (edited, 0) << "the work waits for the tick";
    tick();
    EXPECT_EQ (edited, 1);
    tick();
    EXPECT_EQ (edited, 1) << "one edit, one report";

    ASSERT_TRUE (engine->fileStore->autosave());
    const auto autosave = currentProjectFolder().getChildFile (ProjectFileStore::autosaveFileName);
    ASSERT_TRUE (autosave.existsAsFile());

    // Takes back the only edit, so the history is at its start again. The tick then removes the
    // autosave and does not count the undo as another edit.
    undo();
    tick();
    EXPECT_EQ (edited, 1);
    EXPECT_FALSE (autosave.exists()) << "every edit undone";
}

TEST_F (ProjectMonitorTest, AnUntitledProjectIsNotWatchedOnDiskButItsEditsAre)
{
    // The new project has not been saved, so it has no project file, and the monitor is made again
    // to start from that state.
    engine->serializer->clear();
    engine->serializer->newProject (2);
    ASSERT_EQ (engine->fileStore->getProjectFile(), juce::File());
    makeMonitor();

    edit();
    tick();
    EXPECT_EQ (edited, 1);
    ASSERT_TRUE (engine->fileStore->autosave());
    // Without a project file the autosave goes to the temporary project folder, not to a folder
    // beside a saved project.
    const auto autosave = temporaryProjectFolder().getChildFile (ProjectFileStore::autosaveFileName);
    ASSERT_TRUE (autosave.existsAsFile());

    undo();
    tick();
    EXPECT_FALSE (autosave.exists());
    EXPECT_EQ (missing + changed, 0);
}

TEST_F (ProjectMonitorTest, AChangeOnDiskHoldsBackTheEditsOfItsTicks)
{
    rewrite (projectFile, "{\"torvex\":{}}");
    // The edit is already known before both ticks, so a count of zero means it was held back, not
    // that it came late.
    edit();
    tick();
    tick();
    EXPECT_EQ (changed, 1);
    EXPECT_EQ (edited, 0) << "ticks tracking a change do not look at edits";

    // With the disk change settled, the next tick gets as far as the edit, which was kept and not
    // lost.
    engine->fileStore->recordModificationTimes();
    tick();
    EXPECT_EQ (edited, 1);
}

TEST_F (ProjectMonitorTest, PausedOrRenderingTheMonitorDoesNothingAndKeepsTheEditForLater)
{
    for (const bool rendering : { false, true })
    {
        SCOPED_TRACE (rendering ? "rendering" : "paused");
        // Both passes share one fixture, and the first leaves edited at 1.
        edited = 0;
        changed = 0;
        rewrite (projectFile, "{\"torvex\":" + juce::String ((int) rendering) + "}");
        edit();

        // A counter above zero stands for a running render; it is lowered again below, so the
        // second half of the pass runs unhindered.
        if (rendering)
            ++engine->scheduler->renderCounter;
        else
            monitor->paused = true;

        // Three ticks are one more than a disk change needs, so an active monitor would have
        // reported by now.
        for (int i = 0; i < 3; ++i)
            tick();

        EXPECT_EQ (edited + changed, 0);

        if (rendering)
            --engine->scheduler->renderCounter;
        else
            monitor->paused = false;

        // Done before the next tick, because a disk change still open would hold the edit back
        // once more.
        engine->fileStore->recordModificationTimes();
        tick();
        EXPECT_EQ (edited, 1) << "the edit flag survived";
        EXPECT_EQ (changed, 0);
    }
}
