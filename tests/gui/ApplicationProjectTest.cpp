// The application's operations on the open project, in process: what is
// asked before the document is replaced, saving and opening through the
// choosers, the recoveries after a crash, the start-up project and the
// reactions to changes on disk.

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisType.h"
#include "analysis/AnalysisWorker.h"
#include "app/CommandIds.h"
#include "app/ProjectMonitor.h"
#include "app/TorvexMainWindow.h"
#include "engine/AudioBusInterface.h"
#include "engine/PlayListScheduler.h"
#include "engine/Recording.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "gui/FooterComponent.h"
#include "gui/RightPanelComponent.h"
#include "gui/arrangement/HeaderComponent.h"
#include "gui/arrangement/MainComponent.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/TimeUnit.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectFolders.h"
#include "gui/support/ApplicationFixture.h"
#include "support/AnalysisJobWatcher.h"
#include "support/AudioFixtures.h"
#include "support/FakeAudioDevice.h"
#include "support/FileTimes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // The titles here are the keys by which the helpers find an alert or a chooser, so they have
    // to match the application's text to the letter. After a change of wording a window is
    // reported as never shown, although it is on screen.
    constexpr const char* saveQuestion = "Save the changes?";
    constexpr const char* saveAsTitle = "Save As...";
    constexpr const char* openTitle = "Open File";

    // Gives the full message, which the tests compare as a whole. The name is that of the project
    // file or "Untitled": saveQuestionText ("Untitled") yields: Do you want to save the changes to
    // "Untitled"?
    juce::String saveQuestionText (const juce::String& name)
    {
        return "Do you want to save the changes to \"" + name + "\"?";
    }

    // Goes through the command target, as a key or a menu item would. True means the command was
    // handled, not that its work is done: an untitled save returns true while its chooser has yet
    // to be answered.
    bool runsCommand (TorvexApplication& app, juce::CommandID command)
    {
        return app.perform (juce::ApplicationCommandTarget::InvocationInfo (command));
    }

    /** The ways to replace the document or end the program, told apart by
        what each leaves behind. */
    enum class Action { newProject, open, openRecent, quit };

    // Starts the action and leaves the waiting to the caller, since a question may come first.
    // What follows is seen through answerAlert or through actionRan.
    void begin (TorvexApplication& app, Action action)
    {
        switch (action)
        {
            case Action::newProject: app.createNewProject(); break;
            case Action::open: app.askUserToOpenFile(); break;
            // The base id with nothing added stands for the first entry of the recent list, so the
            // wanted package has to be put there beforehand.
            case Action::openRecent: app.handleMainMenuCommand (TorvexApplication::recentFilesMenuBase); break;
            case Action::quit: app.systemRequestedQuit(); break;
        }
    }

    // Reads a quit from the stop message posted to the message manager, so a test can see that the
    // program would end while the test process runs on.
    bool quitRequested()
    {
        return juce::MessageManager::getInstance()->hasStopMessageBeenSent();
    }

    // Reads the file afresh at each call, so a condition that is polled sees a later write.
    juce::String textOf (const juce::File& file)
    {
        return file.loadFileAsString();
    }
}

//==============================================================================
// The question before the document is replaced or the program quits.

namespace
{
    // The two edited states differ in what "Save" can do: an untitled document has no file to
    // write to and ends in the Save As chooser, an opened package is written where it is.
    enum class Document { clean, editedUntitled, editedPackage };

    // One row of the table: the state the document is brought into, the action tried on it and the
    // text of the button pressed in the question.
    struct QuestionCase
    {
        const char* name;
        Document document;
        Action action;
        /** Empty: no question is expected. */
        const char* answer;
    };

    /** Names the case in test listings. */
    void PrintTo (const QuestionCase& c, std::ostream* stream) { *stream << c.name; }

    // Keeps what actionRan compares with. Both members have to be set before the action begins, or
    // its traces could not be told from the state before it.
    class ProjectSaveQuestion : public ApplicationFixture, public ::testing::WithParamInterface<QuestionCase>
    {
    protected:
        /** The first entry of the recent list, for the action that opens it. */
        void prepareRecentEntry()
        {
            // The file added last comes first in the list, ahead of a package the test has opened
            // earlier. The track name tells this package from the others.
            recent = makePackage (work, "Recent", "From the list");
            app->recentFiles.addFile (recent);
        }

        /** Whether the action ran, by its own traces. */
        bool actionRan (Action action)
        {
            // Each action is known by something that was not there before it: a new folder, a
            // chooser, another project file or a stop message. Waiting for a mere absence would
            // succeed too early.
            switch (action)
            {
                case Action::newProject:
                    // A new project lives in a fresh temporary folder.
                    return runMessageLoopUntil ([this] { return temporaryProjectFolder() != folderBefore && ! canUndo(); })
                        && projectFile() == juce::File() && numTracks() == 1 && trackNames() != std::vector<std::string> { "Edited" };
                // The chooser on screen is trace enough. It is not answered here, so the document
                // behind it is still the old one.
                case Action::open:
                    return runMessageLoopUntil ([] { return findFileChooser (openTitle) != nullptr; });
                // The path is awaited first and the track name read after it, so that a package
                // that was named but not loaded fails as well.
                case Action::openRecent:
                    return runMessageLoopUntil ([this] { return projectFile() == recent.getChildFile ("Project.json"); })
                        && trackNames() == std::vector<std::string> { "From the list" };
                case Action::quit:
                    return runMessageLoopUntil (quitRequested);
            }

            // Not reached for the four actions, as each case above returns; it gives the function
            // a result for a value outside the enum.
            return false;
        }

        // Stays an empty File unless the case opens a recent entry.
        juce::File recent;
        // The temporary folder in use before the action; a new project is recognised by a
        // different one.
        juce::File folderBefore;
    };
}

// Brings the document into the wanted state, begins the action and then follows one of four
// courses: no question, "Cancel", "Discard changes" or "Save", the last split by whether there is
// a file to save into.
TEST_P (ProjectSaveQuestion, AsksOnlyWithUnsavedEditsAndActsOnTheAnswer)
{
    const auto c = GetParam();
    start();
    juce::File package;

    // For the other documents the package stays an empty File, and the checks that read it are not
    // reached.
    if (c.document == Document::editedPackage)
    {
        package = makePackage (work, "Song", "Saved");
        // The project is expected to be in place when openFile returns, so the path is checked
        // without running the message loop.
        app->openFile (package);
        ASSERT_EQ (projectFile(), package.getChildFile ("Project.json"));
    }

    if (c.document != Document::clean)
    {
        // The name serves as the mark of the edit: it is looked for in the document after "Cancel"
        // and in the file after "Save".
        renameFirstTrack ("Edited");
        // The monitor's next tick autosaves the edit.
        app->projectMonitor->timerCallback();
        // Confirmed here so that its absence after a discard proves a removal and not a file that
        // was never written.
        ASSERT_TRUE (ProjectFileStore::getProjectFolder().getChildFile ("Autosave.json").existsAsFile());
    }

    // The path is worked out before the action, because afterwards the project folder may be that
    // of the new document and the check would look in the wrong place.
    const auto autosave = ProjectFileStore::getProjectFolder().getChildFile ("Autosave.json");

    // Done after the package has been opened, so that the entry for this action is the first of
    // the list.
    if (c.action == Action::openRecent)
        prepareRecentEntry();

    folderBefore = temporaryProjectFolder();
    begin (*app, c.action);

    // An empty answer marks the clean cases: the action has to run by itself, and no alert may be
    // on screen once it has.
    if (juce::String (c.answer).isEmpty())
    {
        EXPECT_TRUE (actionRan (c.action)) << "a clean document is replaced without a question";
        EXPECT_EQ (titleOfShowingAlert(), "");
        return;
    }

    const auto answer = answerAlert (saveQuestion, c.answer);
    ASSERT_TRUE (answer.answered) << "no \"Save the changes?\" question";
    // A package is named by the file inside it, "Project.json", and not by its folder
    // "Song.torvex"; the window title and the other questions use the folder.
    EXPECT_EQ (answer.message, saveQuestionText (c.document == Document::editedPackage ? "Project.json" : "Untitled"));
    EXPECT_EQ (answer.buttons, juce::StringArray ("Save", "Discard changes", "Cancel"));

    const juce::String chosen (c.answer);

    if (chosen == "Cancel")
    {
        // Work still under way is finished first, since the checks below look for things that must
        // not happen. Without this, a chooser or a quit that came late would go unnoticed.
        ASSERT_NO_FATAL_FAILURE (settle());
        EXPECT_EQ (trackNames(), std::vector<std::string> { "Edited" });
        EXPECT_TRUE (canUndo());
        // Cancelling must not cost the user the recovery file: the edits are still unsaved.
        EXPECT_TRUE (autosave.existsAsFile());
        EXPECT_EQ (findFileChooser (openTitle), nullptr);
        EXPECT_EQ (findFileChooser (saveAsTitle), nullptr);
        EXPECT_FALSE (quitRequested());
    }
    else if (chosen == "Discard changes")
    {
        // The action goes on after the discard by itself, without being asked for again.
        EXPECT_TRUE (actionRan (c.action));
        EXPECT_FALSE (autosave.existsAsFile()) << "the autosave files go before the action";
    }
    else if (c.document == Document::editedUntitled)
    {
        // Nowhere to save to yet: the Save As chooser, and the action waits
        // for the user to repeat it.
        EXPECT_TRUE (runMessageLoopUntil ([] { return findFileChooser (saveAsTitle) != nullptr; }));
        ASSERT_NO_FATAL_FAILURE (settle());
        // The quit or the new project that led here must not follow once the chooser is up, or the
        // edits would be lost while the user is still choosing a place.
        EXPECT_FALSE (quitRequested());
        EXPECT_EQ (findFileChooser (openTitle), nullptr);
        EXPECT_EQ (trackNames(), std::vector<std::string> { "Edited" });
        // Closes the chooser so that it does not outlast the test; the result also confirms that
        // it was still open.
        EXPECT_TRUE (cancelFileChooser (saveAsTitle));
    }
    else
    {
        // Here there is a file to write to, so "Save" needs no further answer and the action
        // follows it.
        EXPECT_TRUE (actionRan (c.action));
        // The package was made with a track called "Saved", so finding "Edited" in the file proves
        // that this answer wrote it.
        EXPECT_TRUE (textOf (package.getChildFile ("Project.json")).contains ("\"Edited\"")) << "saved before the action";
    }
}

// The last argument turns the name of a row into part of the test's name. The names therefore have
// to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (
    Cases, ProjectSaveQuestion,
    ::testing::Values (
        QuestionCase { "CleanNew", Document::clean, Action::newProject, "" },
        QuestionCase { "CleanOpen", Document::clean, Action::open, "" },
        QuestionCase { "CleanOpenRecent", Document::clean, Action::openRecent, "" },
        QuestionCase { "CleanQuit", Document::clean, Action::quit, "" },
        QuestionCase { "UntitledSaveGoesToSaveAsOnNew", Document::editedUntitled, Action::newProject, "Save" },
        QuestionCase { "UntitledSaveGoesToSaveAsOnQuit", Document::editedUntitled, Action::quit, "Save" },
        QuestionCase { "UntitledDiscardThenNew", Document::editedUntitled, Action::newProject, "Discard changes" },
        QuestionCase { "UntitledDiscardThenQuit", Document::editedUntitled, Action::quit, "Discard changes" },
        QuestionCase { "PackageCancelOpen", Document::editedPackage, Action::open, "Cancel" },
        QuestionCase { "PackageCancelQuit", Document::editedPackage, Action::quit, "Cancel" },
        QuestionCase { "PackageCancelOpenRecent", Document::editedPackage, Action::openRecent, "Cancel" },
        QuestionCase { "UntitledDiscardThenOpenRecent", Document::editedUntitled, Action::openRecent, "Discard changes" },
        QuestionCase { "PackageDiscardThenOpen", Document::editedPackage, Action::open, "Discard changes" },
        QuestionCase { "PackageSaveThenNew", Document::editedPackage, Action::newProject, "Save" },
        QuestionCase { "PackageSaveThenQuit", Document::editedPackage, Action::quit, "Save" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Save As.

namespace
{
    class ProjectSaveAs : public ApplicationFixture {};
}

// Covers a whole Save As: the file written, the document's new identity, the folders and settings
// remembered, the lines printed and, at the end, where the next chooser opens.
TEST_F (ProjectSaveAs, APlainNameBecomesAPackageInTheChosenFolder)
{
    start();
    renameFirstTrack ("Song one");
    // Started before the save, because the two lines checked below are printed while it runs.
    captureStandardOutput();

    // False here means that nothing has been saved yet, not that something failed: the chooser
    // answers later, through the message loop.
    EXPECT_FALSE (app->saveProjectAs());
    ASSERT_TRUE (answerFileChooser (saveAsTitle, work.getChildFile ("Song")));

    // The chosen name gets the package extension and the project file goes inside: "Song" becomes
    // Song.torvex/Project.json.
    const auto package = work.getChildFile ("Song.torvex");
    const auto saved = package.getChildFile ("Project.json");
    // The new path of the document is the sign that the save is complete, so what follows can be
    // read without further waiting.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return projectFile() == saved; }));
    EXPECT_TRUE (textOf (saved).contains ("\"Song one\""));
    EXPECT_EQ (titleOfShowingAlert(), "") << "nothing stood in the way: nothing to ask";
    // The rename was one undo step before the save, and none is left after it.
    EXPECT_FALSE (canUndo());
    EXPECT_EQ (windowTitle(), "Song.torvex");

    // The folder remembered is the one that holds the package, not the package itself, which is a
    // folder too.
    EXPECT_EQ (app->initialSaveDirectory, work);
    // The setting keeps the package folder, without the "Project.json" in it. The start-up tests
    // seed it in the same form.
    EXPECT_EQ (setting (settingskeys::LastProjectFile), package.getFullPathName().toStdString());
    EXPECT_EQ (app->recentFiles.getFile (0), package);
    EXPECT_TRUE (juce::String (setting (settingskeys::RecentProjectFiles)).contains (package.getFullPathName()));
    EXPECT_TRUE (capturedOutput().contains ("file saved: " + saved.getFullPathName() + "\n"));
    EXPECT_TRUE (capturedOutput().contains ("initialSaveDirectory: " + work.getFullPathName() + "\n"));

    // The next Save As starts where this one saved.
    app->saveProjectAs();
    // This chooser is opened to read its starting folder and is then cancelled, so no second save
    // takes place.
    ASSERT_TRUE (runMessageLoopUntil ([] { return findFileChooser (saveAsTitle) != nullptr; }));
    EXPECT_EQ (folderShownBy (saveAsTitle), work);
    EXPECT_TRUE (cancelFileChooser (saveAsTitle));
}

namespace
{
    // The answer is the button pressed, and "written" says whether the package on disk may differ
    // afterwards.
    struct OverwriteCase
    {
        const char* name;
        const char* answer;
        bool written;
    };

    /** Names the case in test listings. */
    void PrintTo (const OverwriteCase& c, std::ostream* stream) { *stream << c.name; }

    // Nothing is shared beyond the application fixture; each case makes its own package to collide
    // with.
    class ProjectSaveAsOverAPackage : public ApplicationFixture, public ::testing::WithParamInterface<OverwriteCase> {};
}

// The chooser is given "Song", a name that does not exist as such. The clash arises once the
// extension is added and Song.torvex is found, so it is the application that has to ask.
TEST_P (ProjectSaveAsOverAPackage, AsksBeforeOverwritingAndWritesOnlyWhenAllowed)
{
    const auto c = GetParam();
    start();
    const auto package = makePackage (work, "Song", "Before");
    const auto saved = package.getChildFile ("Project.json");
    // The whole text is kept, so that after "Cancel" even a small rewrite of the file would show.
    const auto before = textOf (saved);
    renameFirstTrack ("After");

    // The question is modal: it runs its own message loop, so it is
    // answered from a timer.
    ScheduledAlertAnswer overwrite ("File already exists", c.answer);
    // The answer is scheduled before this call: once the modal question is up, the test's own code
    // does not get to run until it is closed.
    app->saveProjectAs();
    ASSERT_TRUE (answerFileChooser (saveAsTitle, work.getChildFile ("Song"), windowDeadlineMs));
    ASSERT_TRUE (overwrite.waitUntilAnswered());
    // Counts the showings, so a second question for the same package would fail the test although
    // both were answered.
    EXPECT_EQ (overwrite.timesShown, 1);
    EXPECT_EQ (overwrite.result.message,
               "There's already a file called: " + package.getFullPathName() + "\n\nAre you sure you want to overwrite it?");
    EXPECT_EQ (overwrite.result.buttons, juce::StringArray ("Overwrite", "Cancel"));

    if (c.written)
    {
        // Waits for the path and the contents together. The file existed before with the name
        // "Before", so its mere presence would prove nothing.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return projectFile() == saved && textOf (saved).contains ("\"After\""); }))
            << projectFile().getFullPathName();
    }
    else
    {
        // A write that was coming would have landed once all under way is done.
        ASSERT_NO_FATAL_FAILURE (settle());
        // A refused overwrite leaves no trace on either side: the file is the same, the document
        // is still untitled with its edit, and no last project is recorded.
        EXPECT_EQ (textOf (saved), before);
        EXPECT_EQ (projectFile(), juce::File());
        EXPECT_TRUE (canUndo());
        EXPECT_FALSE (hasSetting (settingskeys::LastProjectFile));
    }
}

INSTANTIATE_TEST_SUITE_P (Answers, ProjectSaveAsOverAPackage,
                          ::testing::Values (OverwriteCase { "Overwrite", "Overwrite", true },
                                             OverwriteCase { "Cancel", "Cancel", false }),
                          [] (const auto& info) { return std::string (info.param.name); });

// An existing file that is no folder is taken as it stands: the project is written into it,
// without the package extension and without a folder around it.
TEST_F (ProjectSaveAs, AnExistingRegularFileIsSavedInto)
{
    start();
    const auto plain = work.getChildFile ("plain.json");
    // The file starts as a project with another track name, so the later check tells a save from a
    // file left alone.
    writeProject (plain, "Before");
    renameFirstTrack ("Into the file");

    // The chooser itself warns about an existing file before it answers.
    ScheduledAlertAnswer chooserWarning ("File already exists", "Overwrite");
    app->saveProjectAs();
    ASSERT_TRUE (answerFileChooser (saveAsTitle, plain));
    ASSERT_TRUE (chooserWarning.waitUntilAnswered());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return projectFile() == plain; }));
    EXPECT_EQ (chooserWarning.timesShown, 1) << "asked once, by the chooser: no package of that name stands in the way";
    EXPECT_TRUE (textOf (plain).contains ("\"Into the file\""));
    // Rules out both ways of making a package of the name: putting the extension after ".json" and
    // putting it in place of ".json".
    EXPECT_FALSE (work.getChildFile ("plain.json.torvex").exists());
    EXPECT_FALSE (work.getChildFile ("plain.torvex").exists());
}

// With no file to save to, the save command turns into Save As. Cancelling that has to leave the
// document as it was, untitled and with its undo step.
TEST_F (ProjectSaveAs, TheSaveCommandOnAnUntitledProjectOpensTheChooser)
{
    start();
    renameFirstTrack ("Unsaved");

    EXPECT_TRUE (runsCommand (*app, commandids::save));
    ASSERT_TRUE (runMessageLoopUntil ([] { return findFileChooser (saveAsTitle) != nullptr; }));
    EXPECT_TRUE (cancelFileChooser (saveAsTitle));
    EXPECT_EQ (projectFile(), juce::File());
    EXPECT_TRUE (canUndo());
}

// Has three stages: a place chosen before the take began is refused, a new request during the take
// is refused without a chooser, and after the stop the same request saves the take with the
// project.
TEST_F (ProjectSaveAs, WhileATakeRecordsItIsRefusedAndOnceItStopsTheTakeGoesIntoThePackage)
{
    start();
    auto& engine = *app->engine;
    // Uses a fake device, so the test depends on no sound hardware. The rate is the same one given
    // to the recording below.
    ASSERT_TRUE (openFakeDevice (*engine.deviceManager, 44100.0));
    auto& bank = engine.busInterface->getRenderer().getRecording();
    bank.setSampleRate (44100.0);

    const auto track = engine.trackContainer->getTrack (0);
    ASSERT_NE (track, nullptr);
    track->setChannelRecord (0, true);
    // The queued commands are carried out here by hand, so that the recorder for the armed channel
    // exists when it is looked up two lines below.
    engine.busInterface->drainCommands();
    // The bank is indexed by slot and not by track. Channel 0 of the track sits at the track's
    // channel offset.
    const auto slot = track->getChannelOffset();
    ASSERT_NE (bank.getRecorder (slot), nullptr);

    // The chooser was already open when the recording started.
    app->saveProjectAs();
    ASSERT_TRUE (runMessageLoopUntil ([] { return findFileChooser (saveAsTitle) != nullptr; }));

    engine.scheduler->setStartPosition (timeunit::clocks, 0.0);
    // The output printed by the start is captured to keep it out of the test log.
    captureStdout ([&] { engine.scheduler->startRecording (-1); });
    ASSERT_TRUE (engine.scheduler->isRecording());

    // A second of a loud square wave, fed as the audio thread would.
    constexpr int fed = 44100;
    // Blocks of 441 samples, so 44100 samples make exactly 100 blocks and none is left over for
    // the length check at the end.
    std::vector<float> block (441);

    for (int b = 0; b < fed / (int) block.size(); ++b)
    {
        // The sign changes every 220 samples, counted from the start of the take: samples 0 to 219
        // are 0.5, 220 to 439 are -0.5. Counting through b * 441 keeps the wave running across
        // blocks; the first sample of block 1 is number 441, and 441 / 220 is 2, even, so 0.5.
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = ((b * 441 + (int) i) / 220) % 2 == 0 ? 0.5f : -0.5f;

        bank.getRecorder (slot)->writeBlock (block.data(), (int) block.size());

        // Posted messages are handled after every tenth block, that is after b = 9, 19 and so on
        // up to 99. The feeding loop would otherwise keep them waiting until the whole second is
        // written.
        if (b % 10 == 9)
        {
            ASSERT_TRUE (deliverPostedMessages());
        }
    }

    // Dismisses the error and then checks that the refusal had no effect: no package, no project
    // file and a take still running. The message is passed in because it names the target file
    // only when a place had been chosen.
    const auto refused = [&] (const char* what, const juce::File& package, const juce::String& message)
    {
        SCOPED_TRACE (what);
        const auto error = answerAlert ("Error", "OK");
        EXPECT_TRUE (error.answered);
        EXPECT_EQ (error.message, message);
        EXPECT_FALSE (package.exists()) << "nothing written where it was to go";
        EXPECT_EQ (projectFile(), juce::File());
        EXPECT_TRUE (engine.scheduler->isRecording()) << "the take goes on";
    };

    // The path the chosen name "Early" would lead to. The same path is checked after both
    // refusals, so it must not come into being at either.
    const auto first = work.getChildFile ("Early.torvex");
    ASSERT_TRUE (answerFileChooser (saveAsTitle, work.getChildFile ("Early")));
    refused ("a place chosen before the take started", first,
             "Failed to save " + first.getChildFile ("Project.json").getFullPathName() + "\n\n"
                 + ProjectFileStore::recordingRefusal);

    // Asked again while the take records: no place is asked for at all.
    EXPECT_FALSE (app->saveProjectAs());
    refused ("asked while the take records", first, ProjectFileStore::recordingRefusal);
    // Checked after the error has been answered: the refusal takes the place of the chooser and
    // does not come before it.
    EXPECT_EQ (findFileChooser (saveAsTitle), nullptr);

    // Once it has stopped, the finished take goes into the new package.
    engine.scheduler->stopRecording (-1);
    // The save waits until each entry has a reader, the sign that the recorded file can be read.
    // The test for an empty list is needed because all_of is true for no entries, and the wait
    // would end before the take had arrived.
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        const auto& entries = engine.resourceContainer->getEntries();
        return ! entries.empty() && std::all_of (entries.begin(), entries.end(), [] (const auto& e) { return e.resource->reader != nullptr; });
    }));

    app->saveProjectAs();
    ASSERT_TRUE (answerFileChooser (saveAsTitle, work.getChildFile ("Take")));
    const auto package = work.getChildFile ("Take.torvex");
    const auto saved = package.getChildFile ("Project.json");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return projectFile() == saved; }));

    // Looks at the files directly in the media folder. Exactly one is expected, as one channel was
    // armed for one take.
    const auto takes = package.getChildFile ("Media/Audio").findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (takes.size(), 1);
    // The project refers to the take by a path relative to the package, so the package can be
    // moved.
    EXPECT_TRUE (textOf (saved).contains ("\"Media/Audio/" + takes[0].getFileName() + "\""));
    // A path into the temporary folder left in the file would break the project as soon as that
    // folder goes.
    EXPECT_FALSE (textOf (saved).contains (temporary.getFullPathName()));

    // createReaderFor hands the reader over to the caller, hence the unique_ptr.
    std::unique_ptr<juce::AudioFormatReader> reader (engine.resourceContainer->getFormatManager().createReaderFor (takes[0]));
    ASSERT_NE (reader, nullptr);
    // Counts every sample fed, 100 blocks of 441, so one dropped or doubled block shows as a
    // difference of 441.
    EXPECT_EQ (reader->lengthInSamples, fed);
    juce::AudioBuffer<float> samples (1, fed);
    reader->read (&samples, 0, fed, 0, true, false);
    // A square wave between 0.5 and -0.5 has an RMS of 0.5 whatever its phase, while silence would
    // give 0. The tolerance leaves room for rounding in the file format.
    EXPECT_NEAR (samples.getRMSLevel (0, 0, fed), 0.5f, 0.01f);

    // And the project opens again from there.
    EXPECT_TRUE (app->projectFileStore->load (package, {}));
    EXPECT_EQ (projectFile(), saved);
}

//==============================================================================
// Opening.

namespace
{
    // The first two picks lead to the same project by different paths; the third leads to an
    // import into the open document.
    enum class Pick { packageFolder, projectFile, audioFile };

    struct OpenCase
    {
        const char* name;
        Pick pick;
    };

    /** Names the case in test listings. */
    void PrintTo (const OpenCase& c, std::ostream* stream) { *stream << c.name; }

    class ProjectOpenChooser : public ApplicationFixture, public ::testing::WithParamInterface<OpenCase> {};
}

// One chooser serves projects and audio. The checks before the branch hold for each pick, those in
// it tell opening a project from importing a track.
TEST_P (ProjectOpenChooser, OpensProjectsAndImportsAudio)
{
    const auto c = GetParam();
    start();
    const auto package = makePackage (work, "Song", "Opened");
    const auto audio = work.getChildFile ("tone.wav");
    ASSERT_TRUE (writeTestAudio (audio, 2, 0.5));
    // An import is seen as one track more than this count.
    const auto tracksBefore = numTracks();

    const auto chosen = c.pick == Pick::packageFolder ? package
                      : c.pick == Pick::projectFile   ? package.getChildFile ("Project.json")
                                                      : audio;
    // Capturing begins before the chooser is opened, as the folder is printed while its answer is
    // handled.
    captureStandardOutput();
    app->askUserToOpenFile();
    ASSERT_TRUE (answerFileChooser (openTitle, chosen));

    // The list starts out empty, so its first entry serves as the common sign that the pick was
    // handled, whichever kind it was.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return app->recentFiles.getNumFiles() > 0; }));
    EXPECT_EQ (app->recentFiles.getFile (0), chosen);
    // The parent is taken of the very path picked: for the package and the audio file it is the
    // work folder, for the project file inside the package it is the package itself.
    EXPECT_EQ (app->initialOpenDirectory, chosen.getParentDirectory());
    EXPECT_TRUE (capturedOutput().contains ("initialOpenDirectory = " + chosen.getParentDirectory().getFullPathName() + "\n"));
    EXPECT_EQ (titleOfShowingAlert(), "");

    if (c.pick == Pick::audioFile)
    {
        EXPECT_EQ (numTracks(), tracksBefore + 1) << "imported as a track of the open document";
        // An import gives the document no file: it stays untitled, and nothing is recorded to be
        // opened at the next start.
        EXPECT_EQ (projectFile(), juce::File());
        EXPECT_FALSE (hasSetting (settingskeys::LastProjectFile));
    }
    else
    {
        EXPECT_EQ (projectFile(), package.getChildFile ("Project.json"));
        EXPECT_EQ (trackNames(), std::vector<std::string> { "Opened" });
        EXPECT_FALSE (canUndo());
        // Both ways of picking record the package folder here, although the recent list keeps the
        // exact path that was picked.
        EXPECT_EQ (setting (settingskeys::LastProjectFile), package.getFullPathName().toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P (Picks, ProjectOpenChooser,
                          ::testing::Values (OpenCase { "PackageFolder", Pick::packageFolder },
                                             OpenCase { "ProjectFileInPackage", Pick::projectFile },
                                             OpenCase { "AudioFile", Pick::audioFile }),
                          [] (const auto& info) { return std::string (info.param.name); });

namespace
{
    class ProjectOpen : public ApplicationFixture {};
}

// Everything a successful open would change is noted first and compared once the application has
// come to rest.
TEST_F (ProjectOpen, ADismissedChooserChangesNothing)
{
    start();
    const auto openFolder = app->initialOpenDirectory;
    const auto names = trackNames();

    app->askUserToOpenFile();
    ASSERT_TRUE (cancelFileChooser (openTitle));
    // There is no event to wait for after a dismissal, so pending work is run out before the
    // checks for no change.
    ASSERT_NO_FATAL_FAILURE (settle());

    EXPECT_EQ (app->initialOpenDirectory, openFolder);
    EXPECT_EQ (app->recentFiles.getNumFiles(), 0);
    EXPECT_EQ (trackNames(), names);
    EXPECT_EQ (projectFile(), juce::File());
    EXPECT_FALSE (hasSetting (settingskeys::LastProjectFile));
    EXPECT_EQ (titleOfShowingAlert(), "");
}

// A good package is opened first, so that the failure has a document, an edit, a recent entry and
// a setting that it could damage.
TEST_F (ProjectOpen, AFailedOpenReportsAndKeepsTheDocument)
{
    start();
    const auto package = makePackage (work, "Song", "Saved");
    app->openFile (package);
    ASSERT_EQ (projectFile(), package.getChildFile ("Project.json"));
    // Leaves one undo step behind; losing it would show that the document was cleared before the
    // open was known to fail.
    renameFirstTrack ("Mine");

    const auto missing = work.getChildFile ("gone.torvex");
    app->openFile (missing);

    const auto error = answerAlert ("Error", "OK");
    ASSERT_TRUE (error.answered);
    const auto prefix = "Failed to open:\n" + missing.getFullPathName() + "\n\n";
    EXPECT_TRUE (error.message.startsWith (prefix)) << error.message;
    // The wording of the reason is left open; the test asks just that some text follows the fixed
    // part.
    EXPECT_TRUE (error.message.fromFirstOccurrenceOf (prefix, false, false).isNotEmpty()) << "a reason follows";

    EXPECT_EQ (projectFile(), package.getChildFile ("Project.json"));
    EXPECT_EQ (trackNames(), std::vector<std::string> { "Mine" });
    EXPECT_TRUE (canUndo()) << "the edit can still be undone";
    EXPECT_EQ (app->initialOpenDirectory, work);
    // The one entry is the package opened before. A path that failed to open does not enter the
    // list.
    EXPECT_EQ (app->recentFiles.getNumFiles(), 1);
    EXPECT_EQ (setting (settingskeys::LastProjectFile), package.getFullPathName().toStdString());
}

// A project whose audio file was deleted opens all the same, saying which
// file is gone; its clip stays, silent, and a save keeps it.
TEST_F (ProjectOpen, AProjectWhoseAudioFileIsGoneOpensAndNamesTheFile)
{
    start();
    const auto other = makePackage (work, "Other", "Other");
    const auto tone = work.getChildFile ("tone.wav");
    ASSERT_TRUE (writeTestAudio (tone, 2, 1.0));
    // The new track comes after the one a fresh project starts with, so it is the track with index
    // 1 that is looked at in the end.
    ASSERT_TRUE (app->engine->trackContainer->addTrackWithFiles ({ tone.getFullPathName() }, {}, false, 0.0));
    const auto package = work.getChildFile ("Song.torvex");
    // Saving brings the audio into the package, and from then on the project uses that copy. This
    // is why the copy, and not the original in the work folder, is deleted below.
    ASSERT_TRUE (app->saveProjectToFile (package.getChildFile ("Project.json")));
    const auto media = package.getChildFile ("Media/Audio/tone.wav");
    ASSERT_TRUE (media.existsAsFile());
    const auto tracks = trackNames();

    // Another project is opened in between, so that the file is deleted while its project is
    // closed and the next open has to read the package afresh.
    app->openFile (other);
    ASSERT_EQ (projectFile(), other.getChildFile ("Project.json"));
    ASSERT_TRUE (media.deleteFile());
    app->openFile (package);

    const auto box = answerAlert ("Missing audio files", "OK");
    ASSERT_TRUE (box.answered);
    EXPECT_EQ (numAlertsShowing ("Missing audio files"), 0) << "said once";
    EXPECT_TRUE (box.message.contains (media.getFullPathName())) << box.message;
    EXPECT_EQ (projectFile(), package.getChildFile ("Project.json"));
    EXPECT_EQ (trackNames(), tracks);
    // The clip is still in the play list of its track; dropping it would make the next save lose
    // it for good.
    EXPECT_EQ (app->engine->trackContainer->getTrack (1)->getPlayList()->getItems().size(), 1u);
}

// An analysed project opens with its analysis in place, so the worker
// answers every file it is given from the cache and analyses nothing again.
TEST_F (ProjectOpen, AnAnalysedProjectIsNotAnalysedAgain)
{
    start();
    const auto& worker = app->engine->resourceContainer->getAnalysisWorker();
    const auto& provider = app->engine->trackContainer->analysisProvider;
    ASSERT_NE (worker, nullptr);
    ASSERT_NE (provider, nullptr);
    // Off while the project is built, so that the cache receives just the values stored by hand
    // below and no real results.
    worker->autoAnalysisEnabled = false;

    const auto package = work.getChildFile ("Song.torvex");
    std::vector<juce::File> media;

    // Notes where each file will lie inside the package. Those paths do not exist until the save
    // copies the audio there.
    for (const auto* name : { "a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav" })
    {
        const auto tone = work.getChildFile (name);
        ASSERT_TRUE (writeTestAudio (tone, 2, 0.5));
        ASSERT_TRUE (app->engine->trackContainer->addTrackWithFiles ({ tone.getFullPathName() }, {}, false, 0.0));
        media.push_back (package.getChildFile ("Media/Audio").getChildFile (name));
    }

    ASSERT_TRUE (app->saveProjectToFile (package.getChildFile ("Project.json")));

    // The results are stored under the paths in the package, since these are the files the
    // reopened project will ask about. Stored under the originals they would never be found.
    for (const auto& file : media)
    {
        ASSERT_TRUE (file.existsAsFile());
        // The values are invented, so that a later match proves they came from the cache: a real
        // analysis would hardly give just these.
        provider->getCache()->store (file, AnalysisType::sbic, { 0.5f }, 0.0f);
        provider->getCache()->store (file, AnalysisType::beat_degara, { 0.25f, 0.75f }, 120.0f);
    }

    // The cache is written into the package and then has to be empty after the other project is
    // opened. Without that check the hits below could come from memory and prove nothing about
    // loading.
    ASSERT_TRUE (provider->getCache()->save (package));
    const auto other = makePackage (work, "Other", "Other");
    app->openFile (other);
    ASSERT_EQ (projectFile(), other.getChildFile ("Project.json"));
    ASSERT_EQ (provider->getCache()->getNumEntries(), 0u);
    // Switched on before the package is opened, so that the worker is free to analyse its files if
    // the stored results are not there in time.
    worker->autoAnalysisEnabled = true;
    const auto startedBefore = provider->getNumAnalysesStarted();

    // Has to watch from before the open, as the order in question, analysis loaded first and jobs
    // queued after, is decided during it.
    JobWatcher watcher (*worker, *provider->getCache());
    app->askUserToOpenFile();
    ASSERT_TRUE (answerFileChooser (openTitle, package));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return projectFile() == package.getChildFile ("Project.json"); }));
    EXPECT_EQ (watcher.stop(), 0) << "jobs were queued before the analysis was loaded";
    // The queue is emptied before the counter is compared; a job still waiting could start an
    // analysis after the check.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return worker->getNumJobs() == 0; }));

    EXPECT_EQ (provider->getNumAnalysesStarted(), startedBefore);

    for (const auto& file : media)
    {
        EXPECT_EQ (provider->getCachedResult (AnalysisType::sbic, file), std::vector<float> { 0.5f });
        EXPECT_EQ (provider->getCachedBpm (AnalysisType::beat_degara, file), 120.0f);
    }
}

//==============================================================================
// Unsaved changes of a saved project.

namespace
{
    // The two answers to the offer. One leads to the autosaved track, the other to the removal of
    // the autosave.
    struct RestoreCase
    {
        const char* name;
        const char* answer;
    };

    /** Names the case in test listings. */
    void PrintTo (const RestoreCase& c, std::ostream* stream) { *stream << c.name; }

    class ProjectNewerAutosave : public ApplicationFixture, public ::testing::WithParamInterface<RestoreCase> {};
}

// The order matters: the saved project is in place before the question, so the changes can be put
// on top of it as a step that undo takes back.
TEST_P (ProjectNewerAutosave, OpensTheSavedProjectThenOffersTheChanges)
{
    const auto c = GetParam();
    start();
    const auto package = makePackage (work, "Song", "Saved");
    const auto saved = package.getChildFile ("Project.json");
    const auto autosave = package.getChildFile ("Autosave.json");
    writeProject (autosave, "Autosaved");
    // Moves the project file's time back, so that the autosave is clearly the newer of the two,
    // even if both were written within the resolution of the clock.
    ASSERT_TRUE (setFileAge (saved, -10));

    app->openFile (package);
    EXPECT_EQ (trackNames(), std::vector<std::string> { "Saved" }) << "the saved project is loaded first";

    const auto answer = answerAlert ("Restore unsaved changes?", c.answer);
    ASSERT_TRUE (answer.answered);
    EXPECT_EQ (answer.message, "\"Song.torvex\" has unsaved changes from a previous session (the app may have quit "
                               "unexpectedly).\n\nDo you want to restore them?");
    EXPECT_EQ (answer.buttons, juce::StringArray ("Restore", "Discard"));

    if (juce::String (c.answer) == "Restore")
    {
        ASSERT_TRUE (runMessageLoopUntil ([this] { return trackNames() == std::vector<std::string> { "Autosaved" }; }));
        // One undo leads straight back to the saved state, and nothing remains to be undone after
        // it.
        EXPECT_TRUE (undo());
        EXPECT_EQ (trackNames(), std::vector<std::string> { "Saved" }) << "restored as one undo step";
        EXPECT_FALSE (canUndo());
    }
    else
    {
        // Discarding removes the autosave, so the same offer does not return at the next open. The
        // project file beside it stays.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! autosave.exists(); }));
        EXPECT_TRUE (saved.existsAsFile());
        EXPECT_EQ (trackNames(), std::vector<std::string> { "Saved" });
        EXPECT_FALSE (canUndo());
    }
}

INSTANTIATE_TEST_SUITE_P (Answers, ProjectNewerAutosave,
                          ::testing::Values (RestoreCase { "Restore", "Restore" }, RestoreCase { "Discard", "Discard" }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Revert to Saved.

namespace
{
    class ProjectRevert : public ApplicationFixture {};
}

// Reverting differs from reloading after a change on disk: it asks first, removes the autosave and
// leaves nothing to undo.
TEST_F (ProjectRevert, NamesThePackageRemovesTheAutosaveAndReloads)
{
    start();
    const auto package = makePackage (work, "Song", "Saved");
    app->openFile (package);
    renameFirstTrack ("Mine");
    // The tick writes the autosave that reverting has to remove. If it stayed, the next open could
    // offer the discarded edits again.
    app->projectMonitor->timerCallback();
    const auto autosave = package.getChildFile ("Autosave.json");
    ASSERT_TRUE (autosave.existsAsFile());

    app->revertProject();
    const auto answer = answerAlert ("Revert to Saved?", "Revert");
    ASSERT_TRUE (answer.answered);
    EXPECT_EQ (answer.message, "Do you want to discard all changes to \"Song.torvex\" and reopen the last saved version?"
                               "\n\nThis cannot be undone.");
    EXPECT_EQ (answer.buttons, juce::StringArray ("Revert", "Cancel"));

    ASSERT_TRUE (runMessageLoopUntil ([this] { return trackNames() == std::vector<std::string> { "Saved" }; }));
    EXPECT_FALSE (autosave.exists());
    EXPECT_FALSE (canUndo());
    EXPECT_EQ (projectFile(), package.getChildFile ("Project.json"));
    // A second question could still be on its way after the reload, so the pending work is run out
    // before looking for one.
    ASSERT_NO_FATAL_FAILURE (settle());
    EXPECT_EQ (titleOfShowingAlert(), "") << "reverting does not ask to save first";
}

// The document keeps both its contents and its undo step, so cancelling is no half-done revert.
TEST_F (ProjectRevert, CancelKeepsTheEdits)
{
    start();
    const auto package = makePackage (work, "Song", "Saved");
    app->openFile (package);
    renameFirstTrack ("Mine");

    app->revertProject();
    ASSERT_TRUE (answerAlert ("Revert to Saved?", "Cancel").answered);
    ASSERT_NO_FATAL_FAILURE (settle());
    EXPECT_EQ (trackNames(), std::vector<std::string> { "Mine" });
    EXPECT_TRUE (canUndo());
}

//==============================================================================
// The project at start-up.

namespace
{
    class StartupProject : public ApplicationFixture {};
}

// The first start provides the folders and the means to make packages; the settings are then
// seeded and take effect at the restart. Both settings name a usable project, so the outcome shows
// which comes first.
TEST_F (StartupProject, TheDefaultProjectComesBeforeTheLastOne)
{
    start();
    const auto preferred = makePackage (work, "Default", "Default track");
    const auto last = makePackage (work, "Last", "Last track");
    seed (settingskeys::DefaultProjectFile, preferred.getFullPathName().toStdString());
    seed (settingskeys::LastProjectFile, last.getFullPathName().toStdString());
    restart();

    EXPECT_EQ (projectFile(), preferred.getChildFile ("Project.json"));
    EXPECT_EQ (trackNames(), std::vector<std::string> { "Default track" });
}

// The default setting is left unset, so the start-up goes on to the last project.
TEST_F (StartupProject, TheLastProjectOpensWhenThereIsNoDefault)
{
    start();
    const auto last = makePackage (work, "Last", "Last track");
    seed (settingskeys::LastProjectFile, last.getFullPathName().toStdString());
    restart();

    EXPECT_EQ (projectFile(), last.getChildFile ("Project.json"));
    EXPECT_EQ (trackNames(), std::vector<std::string> { "Last track" });
}

TEST_F (StartupProject, ALastProjectThatIsNoProjectFolderIsForgotten)
{
    start();
    // Once a package, now a plain file of that name.
    const auto formerPackage = work.getChildFile ("Former.torvex");
    // The path exists but is a file, which makes this case different from a package that has
    // merely been deleted.
    ASSERT_TRUE (formerPackage.replaceWithText ("not a folder"));
    seed (settingskeys::LastProjectFile, formerPackage.getFullPathName().toStdString());
    restart();

    // The setting is removed, so the next start does not try the same path again.
    EXPECT_FALSE (hasSetting (settingskeys::LastProjectFile));
    EXPECT_EQ (projectFile(), juce::File());
    // Start-up falls back to a fresh document: one track with two channels, untitled, without undo
    // steps and without an alert.
    ASSERT_EQ (numTracks(), 1);
    EXPECT_EQ (numChannelsOfTrack (0), 2);
    EXPECT_FALSE (canUndo());
    EXPECT_EQ (titleOfShowingAlert(), "");
}

//==============================================================================
// An untitled project left behind by a process that ended.

namespace
{
    // The orphan has to be complete before the application starts, because it is looked for at
    // start-up. The tests therefore begin with the question already on its way.
    class OrphanedProject : public ApplicationFixture
    {
    protected:
        /** A temporary project folder as a killed process leaves it: an
            autosave newer than its project file and the pid of a process
            that has gone; and, inside, a link to a folder of the user's. */
        void leaveOrphanAndRestart()
        {
            // This first start is needed for the temporary folder in which the orphan is laid out.
            start();
            orphan = temporary.getChildFile ("temp-0123456789abcdef.torvex");
            // createDirectory makes the missing parents as well, so the orphan's own folder comes
            // into being here and the files below can be written into it.
            getMediaFolder (orphan).createDirectory();
            writeProject (orphan.getChildFile ("Project.json"), "Old");
            writeProject (orphan.getChildFile ("Autosave.json"), "Orphaned");
            ASSERT_TRUE (setFileAge (orphan.getChildFile ("Project.json"), -10));
            ASSERT_TRUE (orphan.getChildFile ("Autosave.pid").replaceWithText (juce::String (deadProcessId())));

            keep = work.getChildFile ("keep");
            // Creating the file also creates the folder "keep" around it, which is the target of
            // the link below.
            ASSERT_TRUE (keep.getChildFile ("keep.txt").create());
            // The argument is the link to be made and the object is its target: the entry "link"
            // in the orphan points to "keep", not the other way round.
            ASSERT_TRUE (keep.createSymbolicLink (orphan.getChildFile ("link"), true));

            restart();
        }

        // Both paths are set by leaveOrphanAndRestart; before that they are empty.
        juce::File orphan;
        juce::File keep;
    };
}

// Deleting the orphan has to take away the link itself and not what it points to, and has to spare
// the other folders beside it.
TEST_F (OrphanedProject, DiscardDeletesThatFolderOnlyAndFollowsNoLink)
{
    leaveOrphanAndRestart();
    // Another process's untitled project beside it, with nothing to restore.
    const auto neighbour = temporary.getChildFile ("temp-fedcba9876543210.torvex").getChildFile ("Project.json");
    // Made after the restart and without an autosave, so it is a bystander during the deletion and
    // no second orphan to ask about.
    ASSERT_TRUE (neighbour.create());

    const auto answer = answerAlert ("Restore unsaved project?", "Discard");
    ASSERT_TRUE (answer.answered);
    EXPECT_EQ (answer.message, "A previous session ended unexpectedly with an unsaved project.\n\nDo you want to restore it?");
    EXPECT_EQ (answer.buttons, juce::StringArray ("Restore", "Discard"));

    // The deletion takes place after the answer returns, so its end is awaited before the
    // survivors are counted.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! orphan.exists(); }));
    EXPECT_TRUE (keep.getChildFile ("keep.txt").existsAsFile()) << "the link's target is the user's";
    EXPECT_TRUE (neighbour.existsAsFile());
    EXPECT_TRUE (temporaryProjectFolder().isDirectory()) << "this session's own temporary folder stays";
    EXPECT_EQ (projectFile(), juce::File());
}

// The folder found at start-up may be something else by the time the user answers. The test makes
// that change between the question and the answer.
TEST_F (OrphanedProject, DiscardLooksAgainAndFollowsNoLinkPutInTheFolderPlace)
{
    leaveOrphanAndRestart();
    // The swap must not come before the question is up, or the start-up search would meet the link
    // and not the folder.
    ASSERT_TRUE (runMessageLoopUntil ([] { return findAlert ("Restore unsaved project?") != nullptr; }));

    // While the question is open, the folder is swapped for a link to a
    // folder of the user's.
    const auto victim = work.getChildFile ("victim");
    ASSERT_TRUE (victim.getChildFile ("precious.txt").create());
    // Moving the real folder away frees its path, and the next line puts a link to "victim" there
    // under the same name.
    ASSERT_TRUE (orphan.moveFileTo (work.getChildFile ("moved-away")));
    ASSERT_TRUE (victim.createSymbolicLink (orphan, true));

    ASSERT_TRUE (answerAlert ("Restore unsaved project?", "Discard").answered);
    // The outcome to be seen is that nothing is deleted, which has no event to wait for, so the
    // application is left to finish first.
    ASSERT_NO_FATAL_FAILURE (settle());
    EXPECT_TRUE (victim.getChildFile ("precious.txt").existsAsFile());
}

// A restored project has a project file and is still treated as untitled, because that file lies
// in the temporary folder. Each way out, a new project, the save command and quitting, has to lead
// to Save As.
TEST_F (OrphanedProject, RestoreOpensItAndItCountsAsUnsaved)
{
    leaveOrphanAndRestart();

    ASSERT_TRUE (answerAlert ("Restore unsaved project?", "Restore").answered);
    // "Later" closes the notice without choosing a place, which leaves the project in the state
    // the rest of the test needs.
    const auto restored = answerAlert ("Project restored", "Later");
    ASSERT_TRUE (restored.answered);
    EXPECT_EQ (restored.message, "Check that everything was recovered, then choose where to save the project.\n\n"
                                 "Until it is saved it remains in a temporary location.");
    EXPECT_EQ (restored.buttons, juce::StringArray ("Save As...", "Later"));

    EXPECT_EQ (trackNames(), std::vector<std::string> { "Orphaned" });
    // The project is opened where it was found, in the orphan's folder, and is not copied to this
    // session's temporary folder.
    EXPECT_EQ (projectFile(), orphan.getChildFile ("Project.json"));
    EXPECT_TRUE (app->hasUnsavedChanges());

    // It exists nowhere but in the temporary folder: a new project asks
    // first, names it "Untitled", and its Save goes to Save As.
    app->createNewProject();
    const auto question = answerAlert (saveQuestion, "Save");
    ASSERT_TRUE (question.answered) << "a restored project must not drop out of sight unasked";
    // The project file has a name at this point, yet the question says "Untitled", since a name in
    // a temporary folder would mean nothing to the user.
    EXPECT_EQ (question.message, saveQuestionText ("Untitled"));
    ASSERT_TRUE (runMessageLoopUntil ([] { return findFileChooser (saveAsTitle) != nullptr; }));
    EXPECT_TRUE (cancelFileChooser (saveAsTitle));
    // The new project did not go ahead after the chooser was cancelled, so the restored document
    // is still there.
    EXPECT_EQ (trackNames(), std::vector<std::string> { "Orphaned" });

    // So does the Save command.
    EXPECT_TRUE (runsCommand (*app, commandids::save));
    ASSERT_TRUE (runMessageLoopUntil ([] { return findFileChooser (saveAsTitle) != nullptr; }));
    EXPECT_TRUE (cancelFileChooser (saveAsTitle));

    // And so does quitting: "Save" there goes to Save As, and no quit.
    app->systemRequestedQuit();
    const auto onQuit = answerAlert (saveQuestion, "Save");
    ASSERT_TRUE (onQuit.answered);
    EXPECT_EQ (onQuit.message, saveQuestionText ("Untitled"));
    ASSERT_TRUE (runMessageLoopUntil ([] { return findFileChooser (saveAsTitle) != nullptr; }));
    // Checked while the chooser is still open: a quit at this moment would take the only copy out
    // of sight.
    EXPECT_FALSE (quitRequested());
    EXPECT_TRUE (cancelFileChooser (saveAsTitle));
}

// The counterpart of the test before: once the project lies in a folder the user chose, it is no
// longer unsaved, and replacing it needs no question.
TEST_F (OrphanedProject, SavedElsewhereItIsAnOrdinaryProject)
{
    leaveOrphanAndRestart();

    ASSERT_TRUE (answerAlert ("Restore unsaved project?", "Restore").answered);
    ASSERT_TRUE (answerAlert ("Project restored", "Save As...").answered);
    ASSERT_TRUE (answerFileChooser (saveAsTitle, work.getChildFile ("Rescued")));

    const auto saved = work.getChildFile ("Rescued.torvex").getChildFile ("Project.json");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return projectFile() == saved; }));
    EXPECT_TRUE (textOf (saved).contains ("\"Orphaned\""));
    EXPECT_FALSE (app->hasUnsavedChanges());

    app->createNewProject();
    // The path becomes empty again when the new project has replaced the rescued one. The check
    // for an alert comes after that, when a question would have had to appear.
    EXPECT_TRUE (runMessageLoopUntil ([this] { return projectFile() == juce::File(); }));
    EXPECT_EQ (titleOfShowingAlert(), "");
}

//==============================================================================
// Changes on disk, by another program.

namespace
{
    // Shared by the tests in which another program touches an opened package. They write to the
    // same paths the application has open.
    class ProjectChangedOnDisk : public ApplicationFixture
    {
    protected:
        // Leaves a clean document behind. That is a precondition of the tests: with an edit in it,
        // a change on disk leads to a question and not to a silent reload.
        void openSavedPackage()
        {
            start();
            package = makePackage (work, "Song", "Saved");
            saved = package.getChildFile ("Project.json");
            app->openFile (package);
            ASSERT_EQ (projectFile(), saved);
            ASSERT_FALSE (canUndo());
        }

        juce::File package;
        juce::File saved;
    };
}

// The reload replaces the contents without asking but stays reversible, which is what makes it
// acceptable to do unasked.
TEST_F (ProjectChangedOnDisk, ACleanDocumentReloadsAsOneUndoStep)
{
    openSavedPackage();
    writeProject (saved, "Outside");
    tickMonitorTwice();

    ASSERT_TRUE (runMessageLoopUntil ([this] { return trackNames() == std::vector<std::string> { "Outside" }; }));
    EXPECT_EQ (titleOfShowingAlert(), "") << "a clean document is reloaded without a question";
    // The title shows that the contents came from outside, as no alert tells the user of the
    // reload.
    EXPECT_EQ (windowTitle(), "Song.torvex - Edited By Agent");

    EXPECT_TRUE (undo());
    // One undo brings back the version before the outside write, and no second step lies beneath
    // it.
    EXPECT_EQ (trackNames(), std::vector<std::string> { "Saved" });
    EXPECT_FALSE (canUndo());
}

namespace
{
    // The name expected for the single track after the answer, together with whether an autosave
    // newer than the outside version lies beside it.
    struct DiskQuestionCase
    {
        const char* name;
        const char* answer;
        const char* namesAfter;
        bool newerAutosave;
    };

    /** Names the case in test listings. */
    void PrintTo (const DiskQuestionCase& c, std::ostream* stream) { *stream << c.name; }

    class ProjectChangedOnDiskWithEdits : public ProjectChangedOnDisk, public ::testing::WithParamInterface<DiskQuestionCase> {};
}

// The edit in memory is what calls for the question. An autosave on disk, newer or missing, must
// make no difference.
TEST_P (ProjectChangedOnDiskWithEdits, AsksWithOrWithoutANewerAutosave)
{
    const auto c = GetParam();
    openSavedPackage();
    renameFirstTrack ("Mine");
    writeProject (saved, "Outside");
    const auto autosave = package.getChildFile ("Autosave.json");

    if (c.newerAutosave)
    {
        writeProject (autosave, "Mine");
        // Moves the autosave's time forward, so that it is newer than the outside version written
        // just before it.
        ASSERT_TRUE (setFileAge (autosave, 10));
    }
    else
    {
        // Whatever autosave a tick of the monitor's own timer wrote goes:
        // the question must not depend on one.
        autosave.deleteFile();
    }

    tickMonitorTwice();

    // While the question is open the monitor reports nothing more.
    ASSERT_TRUE (runMessageLoopUntil ([] { return findAlert ("Project changed on disk") != nullptr; }));
    // Further ticks while the question is open must not stack up more of them; the count below has
    // to stay at one.
    tickMonitorTwice();
    ASSERT_NO_FATAL_FAILURE (settle());
    EXPECT_EQ (numAlertsShowing ("Project changed on disk"), 1);

    const auto answer = answerAlert ("Project changed on disk", c.answer);
    ASSERT_TRUE (answer.answered) << "unsaved edits would be replaced unasked";
    EXPECT_EQ (answer.message, "The project file was changed by an agent, but you have unsaved edits it did not see.\n\n"
                               "Reloading replaces your edits with the version on disk (Undo restores them). Keeping "
                               "yours leaves the file untouched until you save.");
    EXPECT_EQ (answer.buttons, juce::StringArray ("Reload", "Keep mine"));

    const std::vector<std::string> expected { c.namesAfter };
    // After "Reload" this waits for the version from disk. After "Keep mine" the condition holds
    // from the start, as the document was never changed.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return trackNames() == expected; }));

    if (juce::String (c.answer) == "Reload")
    {
        // Reloading is one undo step as well, so a user who chose it by mistake gets the edits
        // back.
        EXPECT_TRUE (undo());
        EXPECT_EQ (trackNames(), std::vector<std::string> { "Mine" }) << "undo gives the edits back";
    }
    else
    {
        // Keeping the edits touches neither side: the undo step is still there, and the file keeps
        // the outside version until the next save.
        EXPECT_TRUE (canUndo());
        EXPECT_TRUE (textOf (saved).contains ("\"Outside\"")) << "the file stays as the other program left it";

        // The same change is not asked about again.
        tickMonitorTwice();
        // The monitor has had two more ticks by now; what they may have set off is finished before
        // looking for a second question.
        ASSERT_NO_FATAL_FAILURE (settle());
        EXPECT_EQ (titleOfShowingAlert(), "");
        EXPECT_EQ (trackNames(), expected);
    }
}

// Both answers are tried with and without the newer autosave, four rows in all, and each answer
// expects the same name in both settings.
INSTANTIATE_TEST_SUITE_P (Answers, ProjectChangedOnDiskWithEdits,
                          ::testing::Values (DiskQuestionCase { "Reload", "Reload", "Outside", false },
                                             DiskQuestionCase { "KeepMine", "Keep mine", "Mine", false },
                                             DiskQuestionCase { "ReloadOverANewerAutosave", "Reload", "Outside", true },
                                             DiskQuestionCase { "KeepMineOverANewerAutosave", "Keep mine", "Mine", true }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Analysis data is no edit of the document, so taking it in must leave the undo history and the
// tracks alone and ask nothing.
TEST_F (ProjectChangedOnDisk, OnlyTheAnalysisDataReloadsWithoutAnUndoStep)
{
    openSavedPackage();
    const auto analysis = package.getChildFile ("AnalysisData.json");
    ASSERT_TRUE (analysis.replaceWithText ("{}"));
    tickMonitorTwice();

    // Waits until the store no longer reports a difference, which is the sign that it has taken in
    // the new file.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! app->projectFileStore->hasAnalysisDataChanged(); }));
    ASSERT_NO_FATAL_FAILURE (settle());
    EXPECT_FALSE (canUndo());
    EXPECT_EQ (trackNames(), std::vector<std::string> { "Saved" });
    EXPECT_EQ (titleOfShowingAlert(), "");
}

namespace
{
    // The moment of our own last access to the file: after a load, or after a save of our own.
    struct SameSecondCase
    {
        const char* name;
        bool afterOwnSave;
    };

    /** Names the case in test listings. */
    void PrintTo (const SameSecondCase& c, std::ostream* stream) { *stream << c.name; }

    class ProjectChangedInTheSameSecond : public ProjectChangedOnDisk, public ::testing::WithParamInterface<SameSecondCase> {};
}

// A comparison of size and whole seconds would miss such a write. The test makes both equal and
// leaves a difference below the second.
TEST_P (ProjectChangedInTheSameSecond, AnOutsideWriteIsStillSeen)
{
    openSavedPackage();

    if (GetParam().afterOwnSave)
    {
        // "Ours!" has five letters like "Saved" and "Other", so the files come out the same size
        // in both cases; a longer name would give the change away.
        renameFirstTrack ("Ours!");
        ASSERT_TRUE (app->saveProjectToFile (saved));
    }

    // Another program writes a file of the same size within the same second
    // as our own load or save: only the nanoseconds of its time tell.
    struct stat ours {};
    // Taken after our own load or save and before the outside write, so it holds the size and
    // times the application last saw.
    ASSERT_EQ (::stat (saved.getFullPathName().toRawUTF8(), &ours), 0);
    writeProject (saved, "Other");
    // utimensat expects the access time first and the modification time second. Putting back the
    // old values hides the outside write completely, before the next step adds the small
    // difference.
    const timespec times[2] { ours.st_atim, ours.st_mtim };
    ASSERT_EQ (::utimensat (AT_FDCWD, saved.getFullPathName().toRawUTF8(), times, 0), 0);
    // Guards the premise: if the sizes differed, the change could be found without looking at the
    // time, and the test would prove nothing.
    ASSERT_EQ (saved.getSize(), (juce::int64) ours.st_size);
    // Has to come after the times were put back, or it would be undone by them.
    ASSERT_TRUE (touchWithinTheSameSecond (saved));

    tickMonitorTwice();
    EXPECT_TRUE (runMessageLoopUntil ([this] { return trackNames() == std::vector<std::string> { "Other" }; }))
        << "the next save would overwrite what the other program wrote";
}

INSTANTIATE_TEST_SUITE_P (Moments, ProjectChangedInTheSameSecond,
                          ::testing::Values (SameSecondCase { "AfterOurLoad", false }, SameSecondCase { "AfterOurSave", true }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A deletion is not taken as a change to be loaded: the document stays open with its edits, and
// the user is told how to get the file back.
TEST_F (ProjectChangedOnDisk, AMissingProjectFileIsReportedOnce)
{
    openSavedPackage();
    renameFirstTrack ("Mine");
    ASSERT_TRUE (saved.deleteFile());
    // A single tick is enough for this report.
    app->projectMonitor->timerCallback();

    const auto report = answerAlert ("Project file missing", "OK");
    ASSERT_TRUE (report.answered);
    EXPECT_EQ (report.message, "The project file was moved or deleted on disk:\n" + saved.getFullPathName()
                                   + "\n\nSave the project to recreate it.");
    // The edit made before the deletion is still there, so saving again can write the complete
    // project.
    EXPECT_EQ (trackNames(), std::vector<std::string> { "Mine" });

    tickMonitorTwice();
    ASSERT_NO_FATAL_FAILURE (settle());
    EXPECT_EQ (titleOfShowingAlert(), "") << "reported once while the file stays missing";
}

//==============================================================================
// Autosave of edits.

namespace
{
    class ProjectAutosave : public ApplicationFixture {};
}

// The document is untitled, so the autosave goes to the temporary project folder; a restore after
// a crash starts from such a file.
TEST_F (ProjectAutosave, AnEditIsAutosavedAtTheNextTick)
{
    start();
    const auto autosave = temporaryProjectFolder().getChildFile ("Autosave.json");
    // Makes sure the file found later was written for this edit and is no leftover from the start.
    ASSERT_FALSE (autosave.exists());

    renameFirstTrack ("Autosaved edit");
    app->projectMonitor->timerCallback();

    // No message loop is run in between: the file has to be written by the time the callback
    // returns.
    ASSERT_TRUE (autosave.existsAsFile());
    EXPECT_TRUE (textOf (autosave).contains ("\"Autosaved edit\""));
}

//==============================================================================
// The footer's total length.

namespace
{
    using TotalLength = ApplicationFixture;
}

// Follows the label through three states: a clip placed at 120 beats per minute, the same clip at
// 60, and an empty new project.
TEST_F (TotalLength, FollowsATempoChangeAndANewProjectWithinAFooterTick)
{
    start();
    auto& document = *app->engine->trackContainer;
    auto& main = *app->mainWindow->getMainComponent();
    auto& footer = main.getRightPanel().getFooter();
    // Reads the label at each call, so the polled conditions and the failure messages show the
    // current text.
    const auto shown = [&] { return footer.getTotalLengthLabel().getText(); };

    // 3 s of audio at 4 s, that is at 192 clocks at 120 beats per minute.
    const auto file = work.getChildFile ("three.wav");
    ASSERT_TRUE (writeTestAudio (file, 1, 3.0));
    bool added = false;
    // The output is captured, so the result has to be brought out through a variable. 192 clocks
    // are 4 s at 120 beats per minute, which makes 24 clocks a beat, and the 3 s of audio end at 7
    // s.
    captureStdout ([&] { added = document.addTrackWithFiles ({ file.getFullPathName() }, {}, false, 192.0); });
    ASSERT_TRUE (added);
    // Tells the listeners of the document that it has changed; the message is delivered once the
    // loop below runs.
    document.sendChangeMessage();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return shown() == "Total Length: 0:00:07"; })) << shown();

    // At half the tempo the clip starts at 8 s and its audio still lasts 3 s.
    main.getHeader().getTempoField().setValue (60.0, juce::sendNotificationSync);
    // The field notifies synchronously, so the tempo is already set here. The 192 clocks are 8
    // beats and now last 8 s; with the 3 s of audio, which are not stretched, the end comes at 11
    // s.
    ASSERT_EQ (app->engine->scheduler->getTempoProvider()->getTempo(), 60.0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return shown() == "Total Length: 0:00:11"; })) << shown();

    // The edit may or may not count as unsaved; when it asks, the changes go.
    ScheduledAlertAnswer discard (saveQuestion, "Discard changes");
    app->createNewProject();
    // The reference taken at the start is used again, so the new project has to refill the same
    // container and not replace it. One track without clips is the sign that it has.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return document.getNumTracks() == 1 && document.getTrack (0)->getPlayList()->getItems().empty(); }));
    // The length has to go back to zero as well; a label refreshed only when clips are added would
    // still show 11 s.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return shown() == "Total Length: 0:00:00"; })) << shown();
}
