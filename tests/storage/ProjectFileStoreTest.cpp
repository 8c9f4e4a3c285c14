/*
 * Checks how the project store saves, loads, autosaves and replaces a document, and above all what
 * is left on disk and in memory when that fails. One fixture sets up an untitled document in a
 * sandbox and wraps save and load so that error texts come back as strings. The tests then compare
 * media files, project bytes, serialized state, undo history and the global folder paths. A second
 * fixture starts from unsaved work with an undo step, which refused loads and replacements must
 * leave intact. Cases that need another user, a file size limit or a kill run in a child process.
 */
#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisType.h"
#include "model/PlayListContainer.h"
#include "model/UndoableContainerAction.h"
#include "storage/AudioResource.h"
#include "storage/JsonFiles.h"
#include "storage/ProjectFolders.h"
#include "support/FileTimes.h"
#include "support/AnalysisJobWatcher.h"
#include "support/AudioFixtures.h"
#include "support/ChildProcessRun.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace torvex;
using namespace torvex::test;
using json = nlohmann::json;

namespace
{
    // The result of the read is not checked, so a missing file gives an empty block and not a
    // failure.
    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    /** A project store over its own document, with the system temporary
        directory moved into a sandbox so untitled work and orphan searches
        only ever see this test's folders. */
    struct StoreTest : ::testing::Test
    {
        // The temporary directory is made and both folder paths are cleared before the document is
        // built, so it starts as untitled work; ensureTempProjectFolder() then provides its
        // folder. Mode 0755 lets other users enter the sandbox, which the child running as
        // "nobody" needs in the permission test.
        StoreTest()
        {
            ::chmod (sandbox.get().getFullPathName().toRawUTF8(), 0755);
            tempDirectory.createDirectory();
            currentProjectFolder() = juce::File();
            temporaryProjectFolder() = juce::File();
            doc = std::make_unique<TestDocument>();
            ensureTempProjectFolder (false);
        }

        std::shared_ptr<ProjectFileStore> store() const { return doc->fileStore; }

        juce::File audio (const juce::String& name, int channels = 1, double seconds = 0.2)
        {
            // Sources are kept apart from the project folders, so a file of this name in a media
            // folder is a copy and not the original.
            const auto file = sandbox / ("sources/" + name);
            file.getParentDirectory().createDirectory();
            EXPECT_TRUE (writeTestAudio (file, channels, seconds));
            return file;
        }

        /** Adds a track playing a fresh audio file, copied into the media
            folder in use like any file a user adds. */
        void addTrackWithAudio (const juce::String& name)
        {
            // A fatal gtest assertion leaves just the function it stands in. If adding the file
            // fails, the calling test is marked as failed but runs on.
            std::string error;
            ASSERT_TRUE (doc->container->addTrackWithFiles (juce::StringArray (audio (name).getFullPathName()),
                                                            [&] (std::string e) { error = e; }, true, 0.0))
                << error;
        }

        std::vector<juce::File> resourceFiles() const
        {
            // Files come in track order and then in resource order, so two results can be compared
            // directly as vectors.
            std::vector<juce::File> files;

            for (const auto& track : doc->container->tracks)
                for (const auto& resource : track->getAudioResources())
                    files.push_back (resource->getFile());

            return files;
        }

        // The error text is assigned when the callback runs and is not cleared before. A string
        // used for several calls keeps the older text if the callback stays silent.
        bool save (const juce::File& target, std::string* error = nullptr)
        {
            return store()->save (target, [error] (std::string e) { if (error != nullptr) *error = e; });
        }

        bool load (const juce::File& target, std::string* error = nullptr)
        {
            return store()->load (target, [error] (std::string e) { if (error != nullptr) *error = e; });
        }

        // The members build on each other in this order: tempDirectory needs the sandbox, and the
        // TMPDIR setting needs tempDirectory. Destruction runs backwards, so the document goes
        // first while the folders and the environment still stand, and savedFolders goes last.
        ScopedProjectFolders savedFolders;
        TemporaryFolder sandbox;
        juce::File tempDirectory = sandbox / "tmp";
        ScopedEnv tmpdir { "TMPDIR", tempDirectory };
        std::unique_ptr<TestDocument> doc;
    };
}

//==============================================================================
TEST_F (StoreTest, SavingUntitledWorkMovesItsMediaIntoTheNewFolder)
{
    addTrackWithAudio ("kick.wav");
    const auto tempFolder = temporaryProjectFolder();
    const auto tempCopy = getMediaFolder (tempFolder).getChildFile ("kick.wav");
    ASSERT_TRUE (tempCopy.existsAsFile());
    // Leaves an autosave and its pid file in the untitled folder, which the save below has to
    // clear away.
    ASSERT_TRUE (store()->autosave());
    ASSERT_TRUE (tempFolder.getChildFile ("Autosave.pid").existsAsFile());
    // Adding the track left an undo step. This makes the later check, that a successful save
    // empties the history, mean something.
    ASSERT_TRUE (doc->undoManager->canUndo());

    const auto folder = sandbox / "Song.torvex";
    const auto target = folder.getChildFile ("Project.json");
    std::string error;
    ASSERT_TRUE (save (target, &error)) << error;

    EXPECT_TRUE (getMediaFolder (folder).getChildFile ("kick.wav").existsAsFile());
    EXPECT_FALSE (tempCopy.exists()) << "the untitled copy moves into the project";
    EXPECT_FALSE (tempFolder.getChildFile ("Autosave.json").exists());
    EXPECT_FALSE (tempFolder.getChildFile ("Autosave.pid").exists());
    EXPECT_FALSE (doc->undoManager->canUndo());
    EXPECT_EQ (store()->getProjectFile(), target);
    EXPECT_EQ (currentProjectFolder(), folder);
    // The resource itself must now name the file in the project folder. If it still named the
    // untitled copy, it would point to a file that has just been moved away.
    EXPECT_EQ (resourceFiles(), std::vector<juce::File> { getMediaFolder (folder).getChildFile ("kick.wav") });

    // The bytes: the sorted, indented text and exactly one closing zero.
    const auto bytes = bytesOf (target);
    ASSERT_GT (bytes.getSize(), 2u);
    EXPECT_EQ (bytes[bytes.getSize() - 1], 0);
    EXPECT_NE (bytes[bytes.getSize() - 2], 0);
    // The state is written out after the save, because the save changed the resource paths; a text
    // taken before it would still name the untitled folder.
    json state;
    ASSERT_TRUE (doc->serializer->writeState (state));
    const auto text = Streamable::toText (state);
    EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize() - 1), text);

    ASSERT_TRUE (save (target));
    EXPECT_EQ (bytesOf (target), bytes) << "an unchanged document saves the same bytes";
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());
}

TEST_F (StoreTest, SavingIntoTheOpenFolderCopiesNothing)
{
    addTrackWithAudio ("snare.wav");
    const auto target = sandbox / "Song.torvex/Project.json";
    ASSERT_TRUE (save (target));
    const auto media = getMediaFolder (target.getParentDirectory());
    const auto before = resourceFiles();

    // The media already lie in the target folder. A needless copy would show up as a changed
    // resource path or as a second file.
    ASSERT_TRUE (save (target));
    EXPECT_EQ (resourceFiles(), before);
    EXPECT_EQ (media.getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (StoreTest, SaveAsCopiesTheMediaAndTheCopyOpensElsewhereWithItsAudio)
{
    addTrackWithAudio ("bass.wav");
    const auto first = sandbox / "First.torvex";
    ASSERT_TRUE (save (first.getChildFile ("Project.json")));

    // The second folder already holds a different file of the same name.
    const auto second = sandbox / "Second.torvex";
    const auto stranger = getMediaFolder (second).getChildFile ("bass.wav");
    stranger.getParentDirectory().createDirectory();
    // Two channels and 0.05 s, against one channel and 0.2 s for the project's own file. The bytes
    // differ, and the channel count tells the two apart after reopening.
    ASSERT_TRUE (writeTestAudio (stranger, 2, 0.05));
    const auto strangerBytes = bytesOf (stranger);

    std::string error;
    ASSERT_TRUE (save (second.getChildFile ("Project.json"), &error)) << error;
    EXPECT_EQ (bytesOf (stranger), strangerBytes) << "the file already there is not replaced";
    EXPECT_TRUE (getMediaFolder (first).getChildFile ("bass.wav").existsAsFile()) << "a saved project keeps its media";

    const auto files = resourceFiles();
    ASSERT_EQ (files.size(), 1u);
    EXPECT_TRUE (files[0].isAChildOf (getMediaFolder (second)));
    EXPECT_NE (files[0], stranger) << "the resource is copied under a sibling name";
    EXPECT_EQ (bytesOf (files[0]), bytesOf (getMediaFolder (first).getChildFile ("bass.wav")));

    // Moved elsewhere as a whole, the project opens with its audio.
    const auto moved = sandbox / "elsewhere/Moved.torvex";
    moved.getParentDirectory().createDirectory();
    ASSERT_TRUE (second.copyDirectoryTo (moved));
    // Without the reset the assignment would build the new document while the old one is alive,
    // and the old one's destructor would run after the new one's constructor.
    doc.reset();
    doc = std::make_unique<TestDocument>();
    ASSERT_TRUE (load (moved, &error)) << error;
    const auto reopened = resourceFiles();
    ASSERT_EQ (reopened.size(), 1u);
    EXPECT_TRUE (reopened[0].isAChildOf (getMediaFolder (moved)));
    // One channel means the project's own audio was opened; the other file, which was copied along
    // in the same media folder, has two.
    EXPECT_EQ (doc->container->tracks[0]->getAudioResources()[0]->getNumChannels(), 1);
}

TEST_F (StoreTest, SaveAsGivesEachCopyItsOwnAnalysisAndNoneToAForeignFileOfItsName)
{
    addTrackWithAudio ("a.wav");
    const auto first = sandbox / "First.torvex";
    ASSERT_TRUE (save (first.getChildFile ("Project.json")));
    const auto ours = getMediaFolder (first).getChildFile ("a.wav");
    ASSERT_EQ (resourceFiles(), std::vector<juce::File> { ours });
    // Entries are kept per file and type. These two are the ones counted after the failed save,
    // and the second also carries a tempo.
    doc->analysisCache->store (ours, 0, { 1.0f, 2.0f }, 0.0f);
    doc->analysisCache->store (ours, 3, { 0.5f }, 120.0f);

    // Puts different audio under the name the copy would take, so that the save must choose a
    // sibling name and the analysis could go to the wrong file if it were matched by name.
    const auto foreignIn = [] (const juce::File& folder)
    {
        const auto foreign = getMediaFolder (folder).getChildFile ("a.wav");
        foreign.getParentDirectory().createDirectory();
        EXPECT_TRUE (writeTestAudio (foreign, 2, 0.05));
        return foreign;
    };

    // A save that fails after the media were copied puts the analysis back.
    const auto blocked = sandbox / "Blocked.torvex";
    const auto blockedForeign = foreignIn (blocked);
    // A folder with something in it stands under the project file's name, so writing the state
    // fails after the media have been copied.
    ASSERT_TRUE (blocked.getChildFile ("Project.json/keep").createDirectory());
    EXPECT_FALSE (save (blocked.getChildFile ("Project.json")));
    EXPECT_EQ (doc->analysisCache->lookup (ours, 0), (std::vector<float> { 1.0f, 2.0f }));
    EXPECT_EQ (doc->analysisCache->lookupBpm (ours, 3), 120.0f);
    EXPECT_FALSE (doc->analysisCache->lookup (blockedForeign, 0).has_value());
    // Two, as before the save: the analysis went back to the first folder's file and nothing
    // remained under the paths of the copies.
    EXPECT_EQ (doc->analysisCache->getNumEntries(), 2u);

    // Saved where a different "a.wav" waits, the copy takes a sibling name
    // and the analysis; the file already there gets none.
    const auto second = sandbox / "Second.torvex";
    const auto foreign = foreignIn (second);
    std::string error;
    ASSERT_TRUE (save (second.getChildFile ("Project.json"), &error)) << error;
    ASSERT_EQ (resourceFiles().size(), 1u);
    const auto copy = resourceFiles()[0];
    ASSERT_TRUE (copy.isAChildOf (getMediaFolder (second)));
    ASSERT_NE (copy, foreign);
    EXPECT_EQ (doc->analysisCache->lookup (copy, 0), (std::vector<float> { 1.0f, 2.0f }));
    EXPECT_EQ (doc->analysisCache->lookupBpm (copy, 3), 120.0f);
    EXPECT_FALSE (doc->analysisCache->lookup (foreign, 0).has_value());
    EXPECT_FALSE (doc->analysisCache->lookup (foreign, 3).has_value());

    // So does the file the save wrote.
    AnalysisCache reread;
    // Read back by a fresh cache, so the answers come from the file in the second folder and not
    // from the cache in memory.
    ASSERT_TRUE (reread.load (second));
    EXPECT_EQ (reread.lookup (copy, 0), (std::vector<float> { 1.0f, 2.0f }));
    EXPECT_FALSE (reread.lookup (foreign, 0).has_value());
}

TEST_F (StoreTest, AFailedStateWriteRemovesTheNewFolderAndKeepsTheOldOneCurrent)
{
    addTrackWithAudio ("pad.wav");
    const auto tempFolder = temporaryProjectFolder();
    const auto before = resourceFiles();
    // A step without effect, so that there is certainly an undo history for the failed save to
    // keep.
    doc->undoManager->perform (new NoOpAction());

    // A folder standing where "Project.json" should go cannot be replaced.
    const auto folder = sandbox / "Blocked.torvex";
    ASSERT_TRUE (folder.getChildFile ("Project.json/keep").createDirectory());
    std::string error;
    EXPECT_FALSE (save (folder.getChildFile ("Project.json"), &error));
    EXPECT_EQ (error, "could not replace " + folder.getChildFile ("Project.json").getFullPathName().toStdString());
    // The rollback takes back what the save made and no more: the copied media go, while the
    // folder and the "keep" folder inside it were there before and stay.
    EXPECT_FALSE (getMediaFolder (folder).exists()) << "the media copied for the save are gone again";
    EXPECT_TRUE (folder.getChildFile ("Project.json/keep").isDirectory());
    EXPECT_EQ (currentProjectFolder(), juce::File());
    EXPECT_EQ (resourceFiles(), before);
    EXPECT_TRUE (getMediaFolder (tempFolder).getChildFile ("pad.wav").existsAsFile());
    EXPECT_TRUE (doc->undoManager->canUndo()) << "a failed save keeps the undo history";
    EXPECT_EQ (store()->getProjectFile(), juce::File());

    // A folder that did not exist before goes completely, even when nothing
    // could be made in it: here its parent is a plain file.
    const auto plain = sandbox / "plain";
    // Nothing can be created below a plain file, whoever runs the test. A folder without write
    // permission would not do here, because root may write into it all the same.
    ASSERT_TRUE (plain.replaceWithText ("x"));
    EXPECT_FALSE (save (plain.getChildFile ("New.torvex/Project.json"), &error));
    EXPECT_EQ (error, "Failed to copy audio files.");
    EXPECT_EQ (plain.loadFileAsString(), "x");
    EXPECT_EQ (resourceFiles(), before);
}

TEST_F (StoreTest, AFailedMediaCopyLeavesTheUsersFilesAlone)
{
    addTrackWithAudio ("lead.wav");
    const auto before = resourceFiles();

    // A file of the user's stands where the media folder would go.
    const auto folder = sandbox / "Taken.torvex";
    folder.createDirectory();
    ASSERT_TRUE (folder.getChildFile ("Media").replaceWithText ("mine"));

    std::string error;
    EXPECT_FALSE (save (folder.getChildFile ("Project.json"), &error));
    EXPECT_EQ (error, "Failed to copy audio files.");
    // The rollback must not delete by name: what is called "Media" here was not made by the save.
    EXPECT_EQ (folder.getChildFile ("Media").loadFileAsString(), "mine");
    EXPECT_TRUE (folder.isDirectory()) << "a folder that existed before stays";
    EXPECT_FALSE (folder.getChildFile ("Project.json").exists());
    EXPECT_EQ (resourceFiles(), before);
    EXPECT_EQ (currentProjectFolder(), juce::File());
}

TEST_F (StoreTest, AnExceptionWhileSavingIsPrintedReportedAndRolledBack)
{
    // The byte 0xff cannot occur in UTF-8, so nlohmann's dump() throws when the state is turned
    // into text. This drives the save into its exception path.
    doc->serializer->uiState = json { { "label", std::string ("\xff") } };
    const auto folder = sandbox / "Bad.torvex";
    std::string error;
    const auto printed = captureStdout ([&] { EXPECT_FALSE (save (folder.getChildFile ("Project.json"), &error)); });

    EXPECT_NE (error.find ("invalid UTF-8"), std::string::npos) << error;
    EXPECT_EQ (printed, error + "\n");
    // The folder did not exist before the save, so it has to be gone completely afterwards.
    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (currentProjectFolder(), juce::File());
}

TEST_F (StoreTest, WritesWithoutPermissionFailWithTheirTexts)
{
    // An open project whose folder became read-only while its file did not.
    const auto locked = sandbox / "Locked.torvex";
    const auto existing = locked.getChildFile ("Project.json");
    ASSERT_TRUE (save (existing));
    // The modes set next leave the file writable (0666) and its folder not (0555). The save fails
    // even so, because it creates a new file beside the target, and that takes write access to the
    // folder.
    const auto savedBytes = bytesOf (existing);
    ::chmod (existing.getFullPathName().toRawUTF8(), 0666);
    ::chmod (locked.getFullPathName().toRawUTF8(), 0555);

    const auto readOnly = sandbox / "readonly";
    readOnly.createDirectory();
    ::chmod (readOnly.getFullPathName().toRawUTF8(), 0555);

    struct Case
    {
        juce::File target;
        std::string expected;
    };

    const Case cases[] {
        { readOnly.getChildFile ("New.torvex/Project.json"), "No write access. Please select a different location." },
        { existing, "could not create " + locked.getFullPathName().toStdString() + "/" },
    };

    for (const auto& c : cases)
    {
        // Root passes every permission check, so the save runs as "nobody".
        const auto result = runInChild (true, [&]
        {
            std::string error;
            const auto saved = save (c.target, &error);
            // The outcome leaves the child as this text, "failed:" and then the message; variables
            // set in the child would not reach the parent.
            return std::string (saved ? "saved" : "failed") + ":" + error;
        });

        // Just the beginning is compared: in the second case the message goes on with the name of
        // the temporary file, which the test does not know.
        EXPECT_EQ (result.rfind ("failed:" + c.expected, 0), 0u) << result;
    }

    EXPECT_EQ (bytesOf (existing), savedBytes);
    EXPECT_EQ (locked.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file is left";
    // After this check the modes go back to 0755; otherwise a user other than root could not
    // delete the contents of the locked folder with the sandbox.
    EXPECT_FALSE (readOnly.getChildFile ("New.torvex").exists());
    ::chmod (readOnly.getFullPathName().toRawUTF8(), 0755);
    ::chmod (locked.getFullPathName().toRawUTF8(), 0755);
}

TEST_F (StoreTest, AShortOrFailedWriteLeavesTheTargetUntouched)
{
    const auto target = sandbox / "Project.json";
    ASSERT_TRUE (target.replaceWithText ("old"));
    // 2000 characters, far more than the 100 bytes that the second case allows, so the text cannot
    // fit under either limit.
    const json value { { "text", std::string (2000, 'x') } };

    struct Case
    {
        rlim_t limit;
        std::string expected;
    };

    // With no room at all the stream fails with the system's text; with a
    // little room the write stops short and the length gives it away.
    const Case cases[] {
        { 0, "File too large" },
        { 100, "could not write " + sandbox.get().getFullPathName().toStdString() + "/" },
    };

    // The writer does not create the parent folder; a missing one is an error that names the file
    // it tried to create.
    std::string error;
    EXPECT_FALSE (writeJsonAtomically (sandbox / "missing/Project.json", value, error));
    EXPECT_EQ (error.rfind ("could not create " + (sandbox / "missing").getFullPathName().toStdString() + "/", 0), 0u) << error;

    for (const auto& c : cases)
    {
        // A file size limit holds for the whole process, and a lowered hard limit cannot be raised
        // again without privileges, so it is set in a child.
        const auto result = runInChild (false, [&]
        {
            ::signal (SIGXFSZ, SIG_IGN);
            // With SIGXFSZ ignored, going over the limit makes the write fail with EFBIG, whose
            // text is "File too large". By default the signal would end the child before it could
            // report.
            const rlimit limit { c.limit, c.limit };
            ::setrlimit (RLIMIT_FSIZE, &limit);
            std::string error;
            return std::string (writeJsonAtomically (target, value, error) ? "written" : "failed") + ":" + error;
        });

        EXPECT_EQ (result.rfind ("failed:" + c.expected, 0), 0u) << result;
        EXPECT_EQ (target.loadFileAsString(), "old");
        // The one file is the target itself.
        EXPECT_EQ (sandbox.get().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file is left";
    }
}

//==============================================================================
TEST_F (StoreTest, LoadingOpensFoldersFilesAndAudio)
{
    addTrackWithAudio ("one.wav");
    doc->container->tracks[0]->setName ("Drums");
    const auto folder = sandbox / "Song.torvex";
    ASSERT_TRUE (save (folder.getChildFile ("Project.json")));

    doc.reset();
    doc = std::make_unique<TestDocument>();
    // Gives the new document a step that the load has to clear, as checked below.
    doc->undoManager->perform (new NoOpAction());

    std::string error;
    const auto printed = captureStdout ([&] { EXPECT_TRUE (load (folder, &error)) << error; });
    EXPECT_EQ (printed.rfind ("loading: " + folder.getChildFile ("Project.json").getFullPathName().toStdString() + "\n", 0), 0u);
    EXPECT_EQ (printed.find ("loading: ", 1), std::string::npos) << "one line only";
    ASSERT_EQ (doc->container->getNumTracks(), 1);
    EXPECT_EQ (doc->container->getTrack (0)->getName(), "Drums");
    EXPECT_FALSE (doc->undoManager->canUndo());
    EXPECT_EQ (store()->getProjectFile(), folder.getChildFile ("Project.json"));
    EXPECT_FALSE (store()->hasProjectFileChanged());

    // An audio file becomes a track of its own.
    ASSERT_TRUE (load (audio ("two.wav", 2)));
    // Two tracks and not one: audio is added to the open project, whereas loading a project
    // replaces what is open.
    ASSERT_EQ (doc->container->getNumTracks(), 2);
    EXPECT_EQ (doc->container->getTrack (1)->getNumChannels(), 2);

    // Nothing to load is no error.
    EXPECT_TRUE (load (juce::File()));
}

namespace
{
    /** Polls until the condition holds, for at most a minute. */
    template <typename Condition>
    bool waitUntil (Condition&& condition)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;

        // The condition is tested before the clock, so one that already holds returns at once,
        // however late the call comes.
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }
}

TEST_F (StoreTest, AnAnalysedProjectOpensWithItsResultsAndTheWorkerAnalysesNothingAgain)
{
    for (const auto* name : { "a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav" })
        addTrackWithAudio (name);

    const auto folder = sandbox / "Song.torvex";
    ASSERT_TRUE (save (folder.getChildFile ("Project.json")));
    const auto files = resourceFiles();
    ASSERT_EQ (files.size(), 6u);

    // Every file gets a result for each default type. With two types, six files make the 12
    // entries counted at the end. A tempo is stored for beat_degara and 0 for the rest.
    for (const auto& file : files)
        for (const auto type : defaultAnalysisTypes())
            doc->analysisCache->store (file, type, { 0.5f, 1.0f }, type == AnalysisType::beat_degara ? 120.0f : 0.0f);

    // The project was saved before these results existed, so the analysis is written to its folder
    // separately.
    ASSERT_TRUE (doc->analysisCache->save (folder));
    doc.reset();

    // A document whose worker analyses what is added, as the engine's does.
    doc = std::make_unique<TestDocument>();
    // Switched on before the load, so tracks that come in with the project can queue jobs. That is
    // what would expose an analysis loaded too late.
    doc->analysisWorker->autoAnalysisEnabled = true;
    doc->analysisWorker->setJobsHeld (false);

    // The worker prints inside the capture: idle, it has printed its last line.
    int jobsWithoutResult = 0;
    const auto printed = captureStdout ([&]
    {
        // Watches from before the load begins. A job seen without a cached result means that the
        // track arrived before its analysis did.
        JobWatcher watcher (*doc->analysisWorker, *doc->analysisCache);
        EXPECT_TRUE (load (folder));
        jobsWithoutResult = watcher.stop();
        EXPECT_TRUE (waitUntil ([&] { return doc->analysisWorker->getNumJobs() == 0; }));
    });

    EXPECT_EQ (jobsWithoutResult, 0) << "jobs were queued before the analysis was loaded";
    // Jobs may be queued, but the cache must answer them: the provider starts no analysis at all.
    EXPECT_EQ (doc->analysisProvider->getNumAnalysesStarted(), 0) << printed;

    for (const auto& file : files)
    {
        EXPECT_EQ (doc->analysisProvider->getCachedResult (AnalysisType::sbic, file), (std::vector<float> { 0.5f, 1.0f }));
        EXPECT_EQ (doc->analysisProvider->getCachedBpm (AnalysisType::beat_degara, file), 120.0f);
    }

    EXPECT_EQ (doc->analysisCache->getNumEntries(), 12u) << "the opened project's analysis only";
}

TEST_F (StoreTest, AFailedLoadKeepsTheCurrentWork)
{
    addTrackWithAudio ("take.wav");
    const auto tempFolder = temporaryProjectFolder();
    const auto take = getMediaFolder (tempFolder).getChildFile ("take.wav");
    doc->undoManager->perform (new NoOpAction());
    json before;
    doc->serializer->writeState (before);

    const auto empty = sandbox / "Empty.torvex/Project.json";
    // A file of no length gets an error of its own and not the parser's.
    empty.create();
    const auto garbage = sandbox / "Garbage.json";
    garbage.replaceWithText ("{ not json");
    const auto missingAudio = sandbox / "Missing.torvex/Project.json";
    {
        // A project whose audio cannot be opened: a folder stands where
        // its file should be. (A file that is gone opens without audio.)
        TestDocument other;
        // This document is destroyed at the end of the block while the first one still uses the
        // temporary project folder, so it must not count as that folder's owner.
        other.resourceContainer->ownsTemporaryProjectFolder = false;
        json state;
        doc->serializer->writeState (state);
        missingAudio.getParentDirectory().createDirectory();
        std::string ignored;
        ASSERT_TRUE (writeJsonAtomically (missingAudio, state, ignored));
        // Its one resource points into a media folder that is not there.
        auto text = missingAudio.loadFileAsString().replace (tempFolder.getFullPathName(), (sandbox / "gone").getFullPathName());
        missingAudio.replaceWithText (text);
        // A folder called take.wav stands both in the project's own media folder and at the path
        // named in the state, so neither place offers a file to open.
        ASSERT_TRUE (missingAudio.getSiblingFile ("Media/Audio/take.wav").createDirectory());
        ASSERT_TRUE ((sandbox / "gone").getChildFile ("Media/Audio/take.wav").createDirectory());
    }

    struct Case
    {
        juce::File file;
        std::string expected;
    };

    // "nowhere.json" does not exist, and "NoProject.torvex" is a folder without a project file in
    // it; both report the same text. The empty expectation of the last case matches any message.
    const Case cases[] {
        { sandbox / "nowhere.json", "file not found" },
        { sandbox / "NoProject.torvex", "file not found" },
        { empty, "empty project file" },
        { garbage, "parse error" },
        { missingAudio, "" },
    };
    (sandbox / "NoProject.torvex").createDirectory();

    for (const auto& c : cases)
    {
        std::string error;
        captureStdout ([&] { EXPECT_FALSE (load (c.file, &error)) << c.file.getFullPathName(); });
        EXPECT_NE (error.find (c.expected), std::string::npos) << error;
        // This is the check that makes the case with the empty expectation demand a message, since
        // find() accepts "" in any text.
        EXPECT_FALSE (error.empty());

        json after;
        doc->serializer->writeState (after);
        // The whole state is compared, so a load that got as far as changing one value before it
        // failed would show.
        EXPECT_EQ (after, before) << c.file.getFullPathName();
        EXPECT_TRUE (doc->undoManager->canUndo());
        EXPECT_EQ (temporaryProjectFolder(), tempFolder);
        EXPECT_TRUE (take.existsAsFile()) << "the untitled recordings stay";
        EXPECT_EQ (currentProjectFolder(), juce::File());
        EXPECT_EQ (store()->getProjectFile(), juce::File());
    }
}

namespace
{
    /** Untitled work with a recording in the temporary project folder and an
        undoable rename: what a refused load or replacement must not lose. */
    struct OpenWorkTest : StoreTest
    {
        OpenWorkTest()
        {
            addTrackWithAudio ("take.wav");
            take = getMediaFolder (temporaryProjectFolder()).getChildFile ("take.wav");
            auto track = doc->container->getTrack (0);
            originalName = track->getName();
            // performEdit() records the rename as a step called "Rename". It is the newest step,
            // and expectOpenWorkIntact() finds it again by that name.
            UndoableContainerAction::performEdit (*doc->container, "Rename", false, [track] { track->setName ("Vocals"); });
            // Taken after the rename, so it equals the state that the work must have when a load
            // has been refused.
            doc->serializer->writeState (before);
        }

        /** A project folder whose state is the open work changed by 'change',
            with the take in its media folder so that its audio checks pass. */
        juce::File writeProject (const juce::String& name, const std::function<void (json&)>& change)
        {
            const auto folder = sandbox / name;
            EXPECT_TRUE (getMediaFolder (folder).createDirectory().wasOk());
            EXPECT_TRUE (take.copyFileTo (getMediaFolder (folder).getChildFile ("take.wav")));
            // Works on a copy, so 'before' stays usable for the comparison and for the next
            // project.
            auto state = before;
            change (state);
            std::string error;
            EXPECT_TRUE (writeJsonAtomically (folder.getChildFile ("Project.json"), state, error)) << error;
            return folder;
        }

        /** The open work, its undo step and its recording are all still there. */
        void expectOpenWorkIntact (const std::string& label)
        {
            json after;
            doc->serializer->writeState (after);
            EXPECT_EQ (after, before) << label;
            EXPECT_TRUE (take.existsAsFile()) << label;
            EXPECT_EQ (doc->undoManager->getUndoDescription(), "Rename") << label;
            // Undo and redo are carried out and not just looked up. A history whose steps refer to
            // objects that have been thrown away would keep its description and yet not change the
            // track any more. The redo at the end leaves the work as it was found, so this can run
            // once per case.
            EXPECT_TRUE (doc->undoManager->undo()) << label;
            EXPECT_EQ (doc->container->getTrack (0)->getName(), originalName) << label;
            EXPECT_TRUE (doc->undoManager->redo()) << label;
            EXPECT_EQ (doc->container->getTrack (0)->getName(), "Vocals") << label;
        }

        /** An audio callback that never leaves: the serializer must refuse. */
        void holdCallback (bool held)
        {
            // With no waiting time the refusal comes at once instead of after a timeout.
            doc->linkDevice->maxWaitMilliseconds = 0;
            doc->linkDevice->inCallback = held;
        }

        juce::File take;
        std::string originalName;
        json before;
    };

    // Returns a reference, so the callers can spoil the take's resource in place. The path has to
    // match the state's layout: operator[] on a non-const json adds a missing key instead of
    // failing, and the change would then end up where no reader looks.
    json& firstResource (json& state)
    {
        return state["torvex"]["audio_tracks"][0]["resource_groups"][0]["resources"][0];
    }
}

TEST_F (OpenWorkTest, ALoadRefusedAfterTheWorkWasClearedPutsItBack)
{
    struct Case
    {
        const char* name;
        std::function<void (json&)> change;
        std::string error;
        bool callbackHeld = false;
    };

    // The first state has a wrong type, which brings the JSON library's message. The second is
    // turned down without a text of its own, so the store reports "unknown error". The third state
    // is good and fails solely because the audio callback is held.
    const Case cases[] {
        { "Typed.torvex", [] (json& s) { s["torvex"]["audio_tracks"][0]["name"] = 5; }, "type must be string" },
        { "Refused.torvex", [] (json& s) { firstResource (s)["channel_mapping"] = "left"; }, "unknown error" },
        { "Paused.torvex", [] (json&) {}, "the audio device did not pause", true },
    };

    for (const auto& c : cases)
    {
        const auto folder = writeProject (c.name, c.change);
        holdCallback (c.callbackHeld);
        std::string error;
        captureStdout ([&] { EXPECT_FALSE (load (folder, &error)) << c.name; });
        // Released before the checks, since those run undo and redo on the same document.
        holdCallback (false);

        EXPECT_NE (error.find (c.error), std::string::npos) << error;
        EXPECT_EQ (currentProjectFolder(), juce::File()) << c.name;
        EXPECT_EQ (store()->getProjectFile(), juce::File()) << c.name;
        expectOpenWorkIntact (c.name);
    }
}

TEST_F (OpenWorkTest, ALoadRefusedAfterItsAnalysisCameInPutsBackTheOpenWorksAnalysis)
{
    // 0.25 for the open work and 9.0 for the refused project, so the values tell whose analysis is
    // in the cache.
    doc->analysisCache->store (take, AnalysisType::sbic, { 0.25f }, 0.0f);
    const auto folder = writeProject ("Typed.torvex", [] (json& s) { s["torvex"]["audio_tracks"][0]["name"] = 5; });

    // The refused project's own analysis, of its copy of the take.
    {
        AnalysisCache theirs;
        theirs.store (getMediaFolder (folder).getChildFile ("take.wav"), AnalysisType::sbic, { 9.0f }, 0.0f);
        ASSERT_TRUE (theirs.save (folder));
    }

    captureStdout ([&] { EXPECT_FALSE (load (folder)); });

    // The refused project's result is stored under the path in its own folder, so if it had stayed
    // there would be two entries.
    EXPECT_EQ (doc->analysisCache->getNumEntries(), 1u);
    EXPECT_EQ (doc->analysisCache->lookup (take, AnalysisType::sbic), (std::vector<float> { 0.25f }));
    expectOpenWorkIntact ("analysis");
}

TEST_F (OpenWorkTest, WorkThatCannotBePutBackFallsBackAndKeepsItsRecordings)
{
    // A second file of the open work turns into a folder on disk, so that
    // the work can no longer be read back once the refused load has cleared
    // it. (A file that is merely gone reads back as a resource without audio.)
    addTrackWithAudio ("gone.wav");
    ASSERT_TRUE (getMediaFolder (temporaryProjectFolder()).getChildFile ("gone.wav").deleteFile());
    ASSERT_TRUE (getMediaFolder (temporaryProjectFolder()).getChildFile ("gone.wav").createDirectory());
    const auto tempFolder = temporaryProjectFolder();
    // The project is made from 'before', which was taken ahead of adding "gone.wav". Its wrong
    // name is therefore what gets it refused, not the folder on disk.
    const auto folder = writeProject ("Typed.torvex", [] (json& s) { s["torvex"]["audio_tracks"][0]["name"] = 5; });

    captureStdout ([&] { EXPECT_FALSE (load (folder)); });

    // The fallback is a plain document with the single track "Track 1"; neither the refused
    // project nor "Vocals" is left.
    ASSERT_EQ (doc->container->getNumTracks(), 1);
    EXPECT_EQ (doc->container->getTrack (0)->getName(), "Track 1");
    EXPECT_EQ (temporaryProjectFolder(), tempFolder);
    EXPECT_TRUE (take.existsAsFile()) << "the untitled recordings stay on disk";
}

TEST_F (OpenWorkTest, AReplacementTheSerializerRefusesLeavesTheWorkAndItsHistory)
{
    const auto refusedFile = sandbox / "refused.json";
    {
        auto refused = before;
        firstResource (refused)["channel_mapping"] = "left";
        std::string error;
        ASSERT_TRUE (writeJsonAtomically (refusedFile, refused, error)) << error;
    }

    // The tempo is read separately because the third case tries to change it, along with the view,
    // in a state that is otherwise good.
    const auto tempoBefore = doc->tempoProvider->getTempo();

    struct Case
    {
        const char* label;
        std::function<bool (ProjectFileStore::ErrorCallback)> replace;
        bool callbackHeld;
    };

    // Two replacements are refused for their content, once as a value and once from a file. The
    // third has good content and fails because the callback is held, so even its tempo and view
    // must not get through.
    const Case cases[] {
        { "apply, refused", [&] (auto onError)
          {
              auto state = before;
              firstResource (state)["channel_mapping"] = "left";
              return store()->applyState (state, false, true, "Agent: edit", onError);
          }, false },
        { "reload, refused", [&] (auto onError) { return store()->reloadFromFile (refusedFile, false, true, "Reload", onError); }, false },
        { "apply, callback held", [&] (auto onError)
          {
              auto state = before;
              state["torvex"]["tempo"] = tempoBefore + 30.0;
              state["torvex"]["ui_state"] = { { "zoom", 4 } };
              return store()->applyState (state, false, true, "Agent: edit", onError);
          }, true },
    };

    for (const auto& c : cases)
    {
        // Only a replacement that goes ahead may end a recording in progress.
        if (c.callbackHeld)
        {
            // Starts a recording in the case with the held callback, so that a replacement refused
            // this late can be seen to leave it running.
            doc->recording->setSampleRate (48000.0);
            doc->busInterface->setRecordEnabled (0, true);
            captureStdout ([&] { doc->busInterface->setRecording (true, 0, 0.0); });
            ASSERT_TRUE (doc->busInterface->isRecording());
        }

        holdCallback (c.callbackHeld);
        // Starts as true, so the check below depends on the call having returned false.
        bool replaced = true;
        // The error callback is empty here, so the store also has to get through a failure that
        // nobody listens to.
        captureStdout ([&] { replaced = c.replace ({}); });
        holdCallback (false);

        // callbackHeld serves as the expected value because a recording was started in that case
        // and in no other.
        EXPECT_EQ (doc->busInterface->isRecording(), c.callbackHeld) << c.label;
        // Ends the recording before the state is compared and the history is tried out.
        doc->busInterface->setRecording (false, -1, -1.0);
        EXPECT_FALSE (replaced) << c.label;
        EXPECT_DOUBLE_EQ (doc->tempoProvider->getTempo(), tempoBefore) << c.label;
        EXPECT_FALSE (store()->isEditedByAgent()) << c.label;
        expectOpenWorkIntact (c.label);
    }
}

TEST_F (StoreTest, AnAudioFileThatAddsNothingIsAFailedLoad)
{
    const auto broken = sandbox / "broken.wav";
    ASSERT_TRUE (broken.replaceWithText ("not audio at all"));
    std::string error;
    // The file exists and can be read, but it yields no track. That has to count as a failure with
    // a message and not as a load that happened to add nothing.
    EXPECT_FALSE (load (broken, &error));
    EXPECT_FALSE (error.empty());
    EXPECT_EQ (doc->container->getNumTracks(), 0);
}

TEST_F (StoreTest, ChangesOnDiskAreSeenEvenInTheSecondOfTheSave)
{
    const auto target = sandbox / "Song.torvex/Project.json";
    EXPECT_FALSE (store()->hasProjectFileChanged()) << "no file, no change";
    ASSERT_TRUE (save (target));
    EXPECT_FALSE (store()->hasProjectFileChanged());

    // A second writer right after the save: the whole second is the same,
    // only the nanoseconds of the modification time tell.
    ASSERT_TRUE (touchWithinTheSameSecond (target));
    // Makes sure of the premise: the two times are equal as JUCE reports them, so a comparison at
    // that resolution would miss the second writer.
    ASSERT_EQ (target.getLastModificationTime(), store()->getProjectFileTime());
    EXPECT_TRUE (store()->hasProjectFileChanged());

    // Takes the time now on disk as known without reading the file's content.
    store()->recordModificationTimes();
    EXPECT_FALSE (store()->hasProjectFileChanged()) << "acknowledged";
    target.setLastModificationTime (store()->getProjectFileTime() + juce::RelativeTime::seconds (2));
    EXPECT_TRUE (store()->hasProjectFileChanged());

    // The analysis file is tracked apart from the project file. Here it did not exist at the save
    // and appears afterwards, which counts as a change until it is reloaded.
    EXPECT_FALSE (store()->hasAnalysisDataChanged());
    (sandbox / "Song.torvex/AnalysisData.json").replaceWithText ("{}");
    EXPECT_TRUE (store()->hasAnalysisDataChanged());
    store()->reloadAnalysisData();
    EXPECT_FALSE (store()->hasAnalysisDataChanged());
}

//==============================================================================
TEST_F (StoreTest, AutosaveWritesThePidOnlyInsideTheTemporaryDirectory)
{
    const auto tempFolder = temporaryProjectFolder();
    ASSERT_TRUE (store()->autosave());
    EXPECT_TRUE (tempFolder.getChildFile ("Autosave.json").existsAsFile());
    EXPECT_EQ (tempFolder.getChildFile ("Autosave.pid").loadFileAsString(), juce::String ((int) ::getpid()));
    // Autosaving must not bring a project file into being; untitled work stays untitled.
    EXPECT_FALSE (tempFolder.getChildFile ("Project.json").exists());

    // A saved project outside the temporary directory: no pid file.
    const auto home = sandbox / "home/Song.torvex";
    // "home" lies beside "tmp", the directory that TMPDIR names in this test, and so outside the
    // temporary directory.
    ASSERT_TRUE (save (home.getChildFile ("Project.json")));
    const auto savedBytes = bytesOf (home.getChildFile ("Project.json"));
    // The save emptied the history, so a new step is added. It has to outlast the autosave, which
    // is no save in the user's sense.
    doc->undoManager->perform (new NoOpAction());
    ASSERT_TRUE (store()->autosave());
    EXPECT_TRUE (home.getChildFile ("Autosave.json").existsAsFile());
    EXPECT_FALSE (home.getChildFile ("Autosave.pid").exists());
    EXPECT_EQ (bytesOf (home.getChildFile ("Project.json")), savedBytes);
    EXPECT_TRUE (doc->undoManager->canUndo());

    // A saved project kept inside the temporary directory gets one.
    const auto inside = tempDirectory.getChildFile ("Kept.torvex");
    ASSERT_TRUE (save (inside.getChildFile ("Project.json")));
    ASSERT_TRUE (store()->autosave());
    EXPECT_TRUE (inside.getChildFile ("Autosave.pid").existsAsFile());

    // Clears the pid file together with the autosave. A pid left behind would go on marking the
    // folder as belonging to a writer.
    store()->removeAllAutosaveFiles();
    EXPECT_FALSE (inside.getChildFile ("Autosave.json").exists());
    EXPECT_FALSE (inside.getChildFile ("Autosave.pid").exists());

    // With neither folder there is nowhere to write.
    currentProjectFolder() = juce::File();
    // Both paths have to be empty: with either one set, the autosave would have a folder to go to.
    temporaryProjectFolder() = juce::File();
    EXPECT_FALSE (store()->autosave());
}

TEST_F (StoreTest, OrphanSearchOffersOnlyFoldersOfDeadOrUnknownWriters)
{
    const auto now = juce::Time::getCurrentTime();

    // pid text, project file newer?, autosave age in seconds
    struct Case
    {
        const char* name;
        const char* pid;
        bool projectAsNew;
        int age;
        bool offerable;
    };

    // A process id that cannot be alive: above the kernel's maximum.
    const auto deadPid = juce::String (4194305 + 100);
    // No pid file, "0" and a process id that is not running leave the folder open to an offer.
    // "garbage" cannot be judged and process 1 is running, so both are passed over. "temp-f" has a
    // project file as new as its autosave, and "temp-g" lacks the ending. The four that must not
    // be offered are 5 s old against 30 to 50 s, so accepting one by mistake would change the
    // winner.
    const Case cases[] {
        { "temp-a.torvex", nullptr, false, 50, true },
        { "temp-b.torvex", "0", false, 40, true },
        { "temp-c.torvex", "4194405", false, 30, true },
        { "temp-d.torvex", "garbage", false, 5, false },
        { "temp-e.torvex", "1", false, 5, false },
        { "temp-f.torvex", nullptr, true, 5, false },
        { "temp-g.folder", nullptr, false, 5, false },
    };

    juce::File newest;

    for (const auto& c : cases)
    {
        const auto folder = tempDirectory.getChildFile (c.name);
        folder.createDirectory();
        const auto autosave = folder.getChildFile ("Autosave.json");
        autosave.replaceWithText ("{}");
        const auto time = now - juce::RelativeTime::seconds (c.age);
        autosave.setLastModificationTime (time);

        // A null pid means that no pid file is written at all, which is a different case from one
        // with unusable text.
        if (c.pid != nullptr)
            folder.getChildFile ("Autosave.pid").replaceWithText (c.pid);

        if (c.projectAsNew)
        {
            // Gets exactly the autosave's time. The autosave is then not newer than the project,
            // so there is nothing in it to rescue.
            folder.getChildFile ("Project.json").replaceWithText ("{}");
            folder.getChildFile ("Project.json").setLastModificationTime (time);
        }
    }

    // "temp-c" (dead writer, newest of the offerable ones) wins.
    EXPECT_EQ (findOrphanedTempProject ({}), tempDirectory.getChildFile ("temp-c.torvex"));
    // The argument names a folder to leave out. Without "temp-c" the newest one left is "temp-b",
    // at 40 s against 50 s.
    EXPECT_EQ (findOrphanedTempProject (tempDirectory.getChildFile ("temp-c.torvex")), tempDirectory.getChildFile ("temp-b.torvex"));

    // A live writer's folder, also this process's own, is never offered.
    tempDirectory.getChildFile ("temp-c.torvex/Autosave.pid").replaceWithText (juce::String ((int) ::getpid()));
    EXPECT_EQ (findOrphanedTempProject ({}), tempDirectory.getChildFile ("temp-b.torvex"));

    // The store skips the folder this process uses.
    ASSERT_TRUE (store()->autosave());
    // This process's autosave is the newest of all, and without its pid file nothing on disk
    // protects it. Only the store's own exclusion can keep it from being offered.
    temporaryProjectFolder().getChildFile ("Autosave.pid").deleteFile();
    EXPECT_EQ (store()->findOrphanedAutosave(), tempDirectory.getChildFile ("temp-b.torvex"));
}

TEST_F (StoreTest, NewerAutosaveAndLivingProcesses)
{
    const auto project = sandbox / "Song.torvex/Project.json";
    ASSERT_TRUE (save (project));
    const auto autosave = project.getSiblingFile ("Autosave.json");
    autosave.replaceWithText ("{}");
    const auto saved = project.getLastModificationTime();

    // Five seconds newer is not enough by itself. The second argument tells whether there is
    // something to undo, and without that the autosave holds nothing unsaved.
    autosave.setLastModificationTime (saved + juce::RelativeTime::seconds (5));
    EXPECT_TRUE (hasNewerAutosave (project, true));
    EXPECT_FALSE (hasNewerAutosave (project, false)) << "nothing to undo, nothing unsaved";

    autosave.setLastModificationTime (saved);
    EXPECT_FALSE (hasNewerAutosave (project, true)) << "the same second is not newer";

    // For POSIX kill(), 0 and negative numbers stand for process groups and not for one process,
    // so neither may pass as a living writer.
    EXPECT_FALSE (isProcessAlive (0));
    EXPECT_FALSE (isProcessAlive (-5));
    EXPECT_TRUE (isProcessAlive ((int) ::getpid()));
    EXPECT_TRUE (isProcessAlive (1)) << "another user's process counts as alive";
}

//==============================================================================
TEST_F (StoreTest, ReloadFromDiskIsOneUndoableAgentStep)
{
    doc->container->addTrack ("Original")->addChannel();
    doc->serializer->uiState = json { { "zoom", 2 } };
    const auto project = sandbox / "Song.torvex/Project.json";
    ASSERT_TRUE (save (project));

    // Another program rewrites the file with two tracks and its own view.
    {
        auto state = readJsonFile (project);
        // A copy by value, so renaming it leaves the first track in the state as it is.
        auto track = state["torvex"]["audio_tracks"][0];
        track["name"] = "Added";
        state["torvex"]["audio_tracks"].push_back (track);
        state["torvex"]["ui_state"] = json { { "zoom", 9 } };
        std::string ignored;
        ASSERT_TRUE (writeJsonAtomically (project, state, ignored));
        // Moves the time well past the recorded one, so the change is noticed however quickly the
        // rewrite followed the save.
        project.setLastModificationTime (store()->getProjectFileTime() + juce::RelativeTime::seconds (3));
    }
    ASSERT_TRUE (store()->hasProjectFileChanged());

    ActionRecorder views;
    doc->container->juce::ActionBroadcaster::addActionListener (&views);
    std::string error;
    ASSERT_TRUE (store()->reloadFromDisk ([&] (std::string e) { error = e; })) << error;
    // JUCE's ActionBroadcaster delivers its messages later, through the message loop. They have to
    // be pumped before the listener is removed, or "rebuild all" would never reach it.
    deliverMessages();
    doc->container->juce::ActionBroadcaster::removeActionListener (&views);

    EXPECT_EQ (doc->container->getNumTracks(), 2);
    EXPECT_EQ (doc->serializer->uiState, (json { { "zoom", 2 } })) << "the view is kept";
    EXPECT_TRUE (store()->isEditedByAgent());
    EXPECT_FALSE (store()->hasProjectFileChanged());
    EXPECT_EQ (doc->undoManager->getUndoDescription(), "Reload changes from disk");
    EXPECT_NE (std::find (views.messages.begin(), views.messages.end(), "rebuild all"), views.messages.end());

    ASSERT_TRUE (doc->undoManager->undo());
    EXPECT_EQ (doc->container->getNumTracks(), 1);
    EXPECT_EQ (doc->container->getTrack (0)->getName(), "Original");
    // The flag belongs to the step: undo takes it back together with the tracks, and redo sets it
    // again.
    EXPECT_FALSE (store()->isEditedByAgent());

    ASSERT_TRUE (doc->undoManager->redo());
    EXPECT_EQ (doc->container->getNumTracks(), 2);
    EXPECT_TRUE (store()->isEditedByAgent());
}

TEST_F (StoreTest, RestoringTheAutosaveTakesItsViewAndLeavesTheFlag)
{
    doc->container->addTrack ("Kept")->addChannel();
    const auto project = sandbox / "Song.torvex/Project.json";
    ASSERT_TRUE (save (project));

    doc->container->addTrack ("Unsaved")->addChannel();
    doc->serializer->uiState = json { { "zoom", 7 } };
    // The autosave now holds two tracks and a zoom of 7. The lines after it bring the document to
    // one track and a zoom of 1, so both values must come from the autosave to pass the checks.
    ASSERT_TRUE (store()->autosave());
    doc->serializer->uiState = json { { "zoom", 1 } };
    doc->container->removeTrack (doc->container->getTrack (1));
    const auto fileTime = store()->getProjectFileTime();

    ASSERT_TRUE (store()->restoreAutosave ({}));
    EXPECT_EQ (doc->container->getNumTracks(), 2);
    EXPECT_EQ (doc->serializer->uiState, (json { { "zoom", 7 } }));
    EXPECT_FALSE (store()->isEditedByAgent());
    // The restore reads the autosave and not the project file, so the recorded time of the project
    // file has to stay. A new one could hide a change made by another program.
    EXPECT_EQ (store()->getProjectFileTime(), fileTime);
    EXPECT_EQ (doc->undoManager->getUndoDescription(), "Restore autosave");

    ASSERT_TRUE (doc->undoManager->undo());
    EXPECT_EQ (doc->container->getNumTracks(), 1);
}

TEST_F (StoreTest, ReplacementsThatCannotRunAddNoStep)
{
    std::string error;
    // Makes a callback that writes into the shared string. Each failing call overwrites it, so a
    // check belongs to the call right before it.
    const auto errorOf = [&] { return [&] (std::string e) { error = e; }; };

    EXPECT_FALSE (store()->reloadFromDisk (errorOf()));
    EXPECT_EQ (error, "no project file open");

    const auto project = sandbox / "Song.torvex/Project.json";
    ASSERT_TRUE (save (project));
    // A count above 0 stands for a running render. Both the reload and applyState() have to
    // refuse, and with the same text.
    doc->scheduler->renderCounter = 1;
    EXPECT_FALSE (store()->reloadFromDisk (errorOf()));
    EXPECT_EQ (error, "a render is in progress");
    json state;
    doc->serializer->writeState (state);
    EXPECT_FALSE (store()->applyState (state, true, true, "Agent: test", errorOf()));
    EXPECT_EQ (error, "a render is in progress");
    // Back to 0, otherwise the cases below would stop at the render check and never reach the
    // file.
    doc->scheduler->renderCounter = 0;

    EXPECT_FALSE (store()->reloadFromFile (sandbox / "missing.json", true, true, "x", errorOf()));
    EXPECT_EQ (error, "file missing on disk");

    // Invalid JSON on disk: the parse error, no step, but the new times.
    project.replaceWithText ("{ broken");
    project.setLastModificationTime (store()->getProjectFileTime() + juce::RelativeTime::seconds (4));
    const auto printed = captureStdout ([&] { EXPECT_FALSE (store()->reloadFromDisk (errorOf())); });
    EXPECT_NE (error.find ("parse error"), std::string::npos) << error;
    EXPECT_EQ (printed, error + "\n");
    // The times are recorded although parsing failed. If they were not, the same broken file would
    // count as a new change each time the store looked.
    EXPECT_FALSE (store()->hasProjectFileChanged());
    EXPECT_FALSE (doc->undoManager->canUndo());
}

//==============================================================================
TEST_F (StoreTest, AKilledSaveNeverLeavesABrokenProjectFile)
{
    const auto folder = sandbox / "Crash.torvex";
    const auto target = folder.getChildFile ("Project.json");
    // The fixed seed gives the same delays on each run; where in a save the kill lands still
    // depends on the machine.
    juce::Random random (20261217);

    // The rounds share one folder, so each save loop starts on what the killed one before it left
    // behind.
    for (int round = 0; round < 12; ++round)
    {
        int out[2];
        ASSERT_EQ (::pipe (out), 0);
        const auto pid = ::fork();
        ASSERT_GE (pid, 0);

        // The child's standard output goes into the pipe. If execl() fails, _exit (127) ends the
        // child without running destructors or exit handlers, which would otherwise act on the
        // parent's sandbox; the parent then sees the pipe close.
        if (pid == 0)
        {
            ::dup2 (out[1], STDOUT_FILENO);
            ::close (out[0]);
            ::close (out[1]);
            ::execl (KESTROLIN_SAVE_LOOP, KESTROLIN_SAVE_LOOP, folder.getFullPathName().toRawUTF8(), (char*) nullptr);
            ::_exit (127);
        }

        ::close (out[1]);

        // Wait for the first complete save of this round, then let a few
        // more start before the kill lands somewhere inside one.
        std::string seen;
        char buffer[256];

        // The parent closed its own write end above. Had it kept that open, read() would block for
        // good when the child dies early instead of returning 0.
        while (seen.find ('\n') == std::string::npos)
        {
            const auto n = ::read (out[0], buffer, sizeof (buffer));
            ASSERT_GT (n, 0) << "the save loop ended early";
            seen.append (buffer, (size_t) n);
        }

        ::usleep ((useconds_t) random.nextInt (20000));
        ::kill (pid, SIGKILL);
        // SIGKILL cannot be caught, so the loop has no chance to finish or tidy up. Once waitpid()
        // has returned the child is gone, and nothing writes to the file while it is examined.
        int status = 0;
        ::waitpid (pid, &status, 0);
        ::close (out[0]);
        ASSERT_TRUE (WIFSIGNALED (status)) << "the loop must still have been running";

        // The file on disk is always one whole save.
        const auto bytes = bytesOf (target);
        ASSERT_GT (bytes.getSize(), 1u);
        EXPECT_EQ (bytes[bytes.getSize() - 1], 0);
        const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize() - 1);
        // A zero inside the text would mean that the closing zero of one save is followed by
        // remains of another.
        EXPECT_EQ (text.find ('\0'), std::string::npos);
        EXPECT_TRUE (json::accept (text)) << "round " << round;

        // A new document for each round, so the tracks counted below come from this load and not
        // from the round before.
        doc.reset();
        doc = std::make_unique<TestDocument>();
        std::string error;
        captureStdout ([&] { EXPECT_TRUE (load (folder, &error)) << error; });
        EXPECT_GT (doc->container->getNumTracks(), 0);
    }
}
