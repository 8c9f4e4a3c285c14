// The editor and the project on disk: autosave and recovery after a crash,
// unsaved changes newer than the saved project, writes by other programs,
// and the marker through which command-line runs reach the open project.

#include "gui/EditorWindowFixture.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace torvex::test;

namespace
{
    using EditorProjects = EditorWindowFixture;

    /** The monitor autosaves at its first tick after an edit; ticks are a
        second apart, and this allows for a slow machine besides. */
    constexpr int autosaveDeadline = 5000;
    /** Long enough for the monitor to see a change twice and react. */
    constexpr int severalTicks = 4000;

    /** True when the window keeps the name for the whole time. */
    bool keepsName (const juce::String& window, const juce::String& name, int milliseconds)
    {
        return ! pollUntil ([&] { return windowName (window) != name; }, milliseconds);
    }

    juce::File temporaryProjectWithAutosave (const juce::File& temporaryFolder)
    {
        for (const auto& folder : temporaryFolder.findChildFiles (juce::File::findDirectories, false, "temp-*.torvex"))
            if (folder.getChildFile ("Autosave.json").existsAsFile())
                return folder;

        return {};
    }

    /** The tracks an "info" answer lists; an impossible count when the
        answer holds none, so that it never matches an expectation. */
    size_t trackCount (const nlohmann::json& info)
    {
        return info.contains ("result") ? info["result"]["tracks"].size() : 999u;
    }
}

TEST_F (EditorProjects, AnEditIsAutosavedAndComesBackAfterACrash)
{
    auto editor = startEditor ("Untitled");
    ASSERT_TRUE (editor.window.isNotEmpty());

    // The untitled project starts with one track; the edit deletes it.
    ASSERT_TRUE (editor.program->sendKeys (editor.window, "ctrl+a"));
    ASSERT_TRUE (editor.program->sendKeys (editor.window, "Delete"));
    ASSERT_TRUE (waitForWindowName (editor.window, "Untitled - Edited", deadline::reaction)) << windowName (editor.window);

    juce::File orphan;
    EXPECT_TRUE (pollUntil ([&] { return (orphan = temporaryProjectWithAutosave (temporary)) != juce::File(); },
                            autosaveDeadline))
        << "no Autosave.json in a temporary project folder of " << temporary.getFullPathName();
    ASSERT_NE (orphan, juce::File());
    editor.program->kill();

    auto restarted = startEditor ("Untitled");
    const auto question = restarted.program->waitForWindow ("Restore unsaved project?", deadline::reaction);
    ASSERT_TRUE (question.isNotEmpty()) << "windows:" << windowNames (*restarted.program);
    ASSERT_TRUE (restarted.program->sendKeys (question, "Return"));

    EXPECT_TRUE (restarted.program->waitForWindow ("Project restored", deadline::reaction).isNotEmpty())
        << "windows:" << windowNames (*restarted.program);
    EXPECT_EQ (trackCount (infoThroughEditor (orphan)), 0u) << "the deleted track came back";
}

TEST_F (EditorProjects, UnsavedChangesNewerThanThePackageAreOffered)
{
    // The autosave holds one track; the saved project, written later, two.
    const struct
    {
        const char* answer;
        const char* title;
        size_t tracks;
        bool autosaveKept;
    } cases[] = {
        { "Return", "Song.torvex - Edited", 1, true },
        { "Escape", "Song.torvex", 2, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answer);
        const auto package = makePackage ("Song", false);
        const auto saved = package.getChildFile ("Project.json");
        const auto autosave = package.getChildFile ("Autosave.json");
        const auto oneTrack = projects.getChildFile ("one-track.json");
        ASSERT_TRUE (saved.copyFileTo (oneTrack));
        const auto tone = projects.getChildFile ("tone.wav");
        ASSERT_TRUE (writeTestAudio (tone, 2, 1.0));
        ASSERT_EQ (kestrolin ({ "import", package.getFullPathName().toStdString(), tone.getFullPathName().toStdString() }).exitCode, 0);
        ASSERT_TRUE (oneTrack.moveFileTo (autosave));
        ASSERT_TRUE (autosave.setLastModificationTime (saved.getLastModificationTime() + juce::RelativeTime::seconds (10)));

        auto editor = startEditor ("Song.torvex", opening (package));
        const auto question = editor.program->waitForWindow ("Restore unsaved changes?", deadline::reaction);
        ASSERT_TRUE (question.isNotEmpty()) << "windows:" << windowNames (*editor.program);
        ASSERT_TRUE (editor.program->sendKeys (question, c.answer));

        EXPECT_TRUE (waitForWindowName (editor.window, c.title, deadline::reaction)) << windowName (editor.window);
        EXPECT_EQ (trackCount (infoThroughEditor (package)), c.tracks);
        EXPECT_TRUE (saved.existsAsFile());

        if (! c.autosaveKept)
        {
            EXPECT_TRUE (pollUntil ([&] { return ! autosave.exists(); }, deadline::reaction));
        }

        // Restored changes are unsaved, and quitting would ask about them.
        editor.program->kill();
        package.deleteRecursively();
    }
}

TEST_F (EditorProjects, OutsideRewritesReloadAsOneUndoStepAndAnalysisDataAsNone)
{
    const auto package = makePackage ("Song", true);
    const auto run = kestrolin ({ "analyze", package.getFullPathName().toStdString() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto analysis = package.getChildFile ("AnalysisData.json");
    ASSERT_TRUE (analysis.existsAsFile());

    auto editor = startEditor ("Song.torvex", opening (package));
    ASSERT_TRUE (editor.window.isNotEmpty());

    // Only the analysis data: reloaded without a question or an undo step.
    ASSERT_TRUE (analysis.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5)));
    EXPECT_TRUE (keepsName (editor.window, "Song.torvex", severalTicks)) << windowName (editor.window);

    // The project file: one undoable step, flagged as an agent's.
    const auto tone = projects.getChildFile ("second.wav");
    ASSERT_TRUE (writeTestAudio (tone, 2, 1.0));
    ASSERT_EQ (kestrolin ({ "import", package.getFullPathName().toStdString(), tone.getFullPathName().toStdString() }).exitCode, 0);
    EXPECT_TRUE (waitForWindowName (editor.window, "Song.torvex - Edited By Agent", deadline::reaction)) << windowName (editor.window);
    EXPECT_EQ (trackCount (infoThroughEditor (package)), 3u);

    // One undo goes back to the clean project as it was opened. Under load
    // a key press at times goes missing: the undo is pressed again until
    // the title follows, which cannot undo more than the one step there is.
    bool undone = false;

    for (int attempt = 0; attempt < menuAttempts && ! undone; ++attempt)
    {
        ASSERT_TRUE (editor.program->sendKeys (editor.window, "ctrl+z"));
        undone = waitForWindowName (editor.window, "Song.torvex", deadline::reaction / menuAttempts);
    }

    EXPECT_TRUE (undone) << windowName (editor.window);
    EXPECT_EQ (trackCount (infoThroughEditor (package)), 2u);
}

TEST_F (EditorProjects, AnOutsideRewriteOverUnsavedEditsAsksFirst)
{
    const auto package = makePackage ("Song", true);
    auto editor = startEditor ("Song.torvex", opening (package));
    ASSERT_TRUE (editor.window.isNotEmpty());

    ASSERT_TRUE (editor.program->sendKeys (editor.window, "ctrl+a"));
    ASSERT_TRUE (editor.program->sendKeys (editor.window, "Delete"));
    ASSERT_TRUE (waitForWindowName (editor.window, "Song.torvex - Edited", deadline::reaction)) << windowName (editor.window);

    const auto tone = projects.getChildFile ("second.wav");
    ASSERT_TRUE (writeTestAudio (tone, 2, 1.0));
    ASSERT_EQ (kestrolin ({ "import", package.getFullPathName().toStdString(), tone.getFullPathName().toStdString() }).exitCode, 0);

    const auto question = editor.program->waitForWindow ("Project changed on disk", deadline::reaction);
    ASSERT_TRUE (question.isNotEmpty()) << "windows:" << windowNames (*editor.program);

    // "Keep mine": the edits stay and the same change is not asked again.
    ASSERT_TRUE (editor.program->sendKeys (question, "Escape"));
    EXPECT_TRUE (pollUntil ([&] { return ! editor.program->visibleWindows().contains (question); }, deadline::reaction));
    EXPECT_TRUE (keepsName (editor.window, "Song.torvex - Edited", severalTicks)) << windowName (editor.window);
    EXPECT_TRUE (editor.program->waitForWindow ("Project changed on disk", 0).isEmpty());
}

TEST_F (EditorProjects, AProjectFileThatNoLongerParsesIsReportedAndKept)
{
    const auto package = makePackage ("Song", true);
    auto editor = startEditor ("Song.torvex", opening (package));
    ASSERT_TRUE (editor.window.isNotEmpty());

    ASSERT_TRUE (package.getChildFile ("Project.json").replaceWithText ("{ not a project"));
    EXPECT_TRUE (editor.program->waitForOutput ("external reload failed: ", deadline::reaction)) << editor.program->standardOutput();
    EXPECT_EQ (windowName (editor.window), "Song.torvex");
    EXPECT_EQ (trackCount (infoThroughEditor (package)), 2u);
}

TEST_F (EditorProjects, AMissingLastProjectIsForgottenAndANewOneMade)
{
    juce::StringPairArray values (false);
    values.set ("UsageStatsEnabled", "false");
    values.set ("LastProjectFile", projects.getChildFile ("Gone.torvex").getFullPathName());
    ASSERT_TRUE (writeSettings (settingsFileOf (home), values));

    auto editor = startEditor ("Untitled");
    ASSERT_TRUE (editor.window.isNotEmpty());
    EXPECT_TRUE (pollUntil ([&] { return ! settings().containsKey ("LastProjectFile"); }, deadline::reaction))
        << settings().getDescription();

    // The new project, saved as it started: one track of two channels.
    pressUntilWindow (editor, "ctrl+shift+s", "Save As...");
    chooseInFileChooser (*editor.program, "Save As...", projects.getChildFile ("Fresh"));
    const auto package = projects.getChildFile ("Fresh.torvex");
    ASSERT_TRUE (pollUntil ([&] { return package.getChildFile ("Project.json").existsAsFile(); }, deadline::reaction));
    const auto run = kestrolin ({ "info", package.getFullPathName().toStdString(), "--json" });
    const auto info = nlohmann::json::parse (run.out, nullptr, false);
    ASSERT_TRUE (info.contains ("result")) << run.out << run.err;
    ASSERT_EQ (info["result"]["tracks"].size(), 1u);
    EXPECT_EQ (info["result"]["tracks"][0]["numChannels"], 2);
}

TEST_F (EditorProjects, AnOpenPackageHoldsTheAgentMarkerUntilQuit)
{
    const auto package = makePackage ("Song", false);
    auto editor = startEditor ("Song.torvex", opening (package));
    ASSERT_TRUE (editor.window.isNotEmpty());

    const auto marker = package.getChildFile ("Host.json");
    EXPECT_TRUE (pollUntil ([&] { return marker.existsAsFile(); }, deadline::reaction));
    quit (editor);
    EXPECT_FALSE (marker.exists());
}

TEST_F (EditorProjects, ARoutedCommandEditsTheOpenDocumentNotTheFile)
{
    const auto package = makePackage ("Song", true);
    const auto project = package.getChildFile ("Project.json");
    const auto before = project.loadFileAsString();
    auto editor = startEditor ("Song.torvex", opening (package));
    ASSERT_TRUE (editor.window.isNotEmpty());
    ASSERT_TRUE (pollUntil ([&] { return package.getChildFile ("Host.json").existsAsFile(); }, deadline::reaction));

    const auto run = kestrolin ({ "split", package.getFullPathName().toStdString(), "--at", "1", "--unit", "seconds" }, true);
    EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE (waitForWindowName (editor.window, "Song.torvex - Edited By Agent", deadline::reaction)) << windowName (editor.window);
    EXPECT_EQ (project.loadFileAsString(), before);
}

TEST_F (EditorProjects, AnUnwritablePackageWarnsThatAgentsCannotReachIt)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder, so no package is unwritable";

    const auto package = makePackage ("Song", false);
    ASSERT_EQ (::chmod (package.getFullPathName().toRawUTF8(), 0555), 0);
    auto editor = startEditor ("Song.torvex", opening (package));

    EXPECT_TRUE (editor.program->waitForWindow ("Agent access unavailable", deadline::reaction).isNotEmpty())
        << "windows:" << windowNames (*editor.program);
    EXPECT_TRUE (editor.program->waitForOutput ("agent access unavailable for Song.torvex", deadline::reaction))
        << editor.program->standardOutput();

    editor.program->kill();
    ::chmod (package.getFullPathName().toRawUTF8(), 0755);
}
