/*
 * Opens projects in the test process through openProjectSession() and checks what each kind of
 * access may change. Without a hosted run, a session loads the project file into its own engine
 * and commit() saves it back. After beginHostedRun(), a read-only session works on the published
 * engine itself, while export and modify sessions get a copy, and commit() stages the result for
 * takeStagedProject() instead of saving it. The hosted run and commandLineMode are shared by the
 * whole process, so a test has to put them back. The last tests follow the same paths to see when
 * audio is queued for analysis.
 */
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisWorker.h"
#include "app/UserPrompter.h"
#include "cli/CliContext.h"
#include "cli/CommandDispatcher.h"
#include "cli/HeadlessEngine.h"
#include "cli/ProjectSession.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectFolders.h"
#include "storage/ProjectSerializer.h"
#include "support/AudioFixtures.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

using namespace torvex;
using namespace torvex::cli;
using namespace torvex::test;

namespace
{
    /** A context whose envelopes are collected instead of printed. */
    struct CollectingContext
    {
        // The sink captures this, so a context has to stay where it was constructed; a copy would
        // go on adding its envelopes to the original's list.
        CollectingContext()
        {
            context.json = true;
            context.envelopeSink = [this] (const nlohmann::json& envelope) { envelopes.push_back (envelope); };
            context.logSink = [] (const juce::String&) {};
        }

        CliContext context;
        std::vector<nlohmann::json> envelopes;
    };

    // Each test starts from a saved project with one track, and keeps the bytes of its file to
    // prove later that nothing was written.
    class ProjectSessionTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            projectFile = makeProject (sandbox / "song.torvex", 2);
            savedBytes = bytesOf (projectFile);
        }

        // Runs even when a fatal assertion has left the test early, so a published engine cannot
        // leak into the next test. It also follows tests that began no hosted run or have already
        // ended theirs.
        void TearDown() override
        {
            endHostedRun();
        }

        /** A project on disk with one track of the channels. */
        static juce::File makeProject (const juce::File& folder, int channels)
        {
            std::shared_ptr<UserPrompter> prompter;
            auto engine = createEngine (prompter);
            engine->serializer->newProject (channels);
            const auto file = folder.getChildFile (ProjectFileStore::projectFileName);
            // A non-fatal check, since GoogleTest's ASSERT macros cannot be used in a function
            // that returns a value.
            EXPECT_TRUE (engine->fileStore->save (file, {}));
            return file;
        }

        // The result of the load is ignored, so a file that cannot be read gives an empty block,
        // which differs from the bytes of a saved project.
        static juce::MemoryBlock bytesOf (const juce::File& file)
        {
            juce::MemoryBlock block;
            file.loadFileAsData (block);
            return block;
        }

        ScopedProjectFolders folders;
        TemporaryFolder sandbox;
        // Has to follow sandbox, whose path it uses. Members are destroyed in reverse order, so
        // this one goes before the folder that TMPDIR names.
        ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
        juce::File projectFile;
        juce::MemoryBlock savedBytes;
    };
}

TEST_F (ProjectSessionTest, OnlyModifyAccessCommitsAndTheCommitSavesThroughTheFileStore)
{
    for (const auto access : { CommandAccess::ReadOnly, CommandAccess::Export })
    {
        CollectingContext out;
        int exitCode = 1;
        auto session = openProjectSession (projectFile, access, out.context, exitCode, {});
        ASSERT_NE (session, nullptr);
        EXPECT_FALSE (session->isHosted());
        EXPECT_EQ (session->getAccess(), access);

        // Access does not guard the engine: the gain can be changed in memory under either kind,
        // and the refusal comes from commit().
        session->engine()->trackContainer->setMasterGain (0.5f);
        // Starts with text in it to show that commit() replaces the string rather than adding to
        // it.
        std::string error = "earlier text";
        EXPECT_FALSE (session->commit (error));
        EXPECT_EQ (error, "this command is not allowed to change the project");
        // A refused commit is reported through its return value and the error string alone, so the
        // caller decides what to print.
        EXPECT_TRUE (out.envelopes.empty());
    }

    EXPECT_EQ (bytesOf (projectFile), savedBytes);

    {
        CollectingContext out;
        int exitCode = 1;
        auto session = openProjectSession (projectFile, CommandAccess::Modify, out.context, exitCode, {});
        ASSERT_NE (session, nullptr);
        session->engine()->trackContainer->setMasterGain (0.5f);
        session->engine()->trackContainer->addTrack ("Drums");

        std::string error;
        EXPECT_TRUE (session->commit (error)) << error;
        EXPECT_EQ (error, "");
    }

    // Opened after the modifying session has closed, so the values come from disk: gain 0.5, and
    // two tracks, the one from makeProject() plus "Drums".
    CollectingContext out;
    int exitCode = 1;
    const auto reopened = openProjectSession (projectFile, CommandAccess::ReadOnly, out.context, exitCode, {});
    ASSERT_NE (reopened, nullptr);
    EXPECT_FLOAT_EQ (reopened->engine()->trackContainer->getMasterGain(), 0.5f);
    EXPECT_EQ (reopened->engine()->trackContainer->getNumTracks(), 2);
}

TEST_F (ProjectSessionTest, TheReadyCallbackSeesTheEngineBeforeTheProjectIsLoaded)
{
    CollectingContext out;
    int exitCode = 1;
    // Empty until the callback runs, which tells a callback that was never called from one that
    // saw 0 tracks.
    std::optional<int> tracksWhenReady;
    TorvexEngine* readyEngine = nullptr;

    auto session = openProjectSession (projectFile, CommandAccess::Modify, out.context, exitCode, [&] (TorvexEngine& engine)
    {
        tracksWhenReady = engine.trackContainer->getNumTracks();
        readyEngine = &engine;
    });

    ASSERT_NE (session, nullptr);
    EXPECT_EQ (tracksWhenReady, 0);
    EXPECT_EQ (readyEngine, session->engine());
    EXPECT_EQ (session->engineShared().get(), session->engine());
    // The same engine that had 0 tracks in the callback now has the saved one, so loading took
    // place in between.
    EXPECT_EQ (session->engine()->trackContainer->getNumTracks(), 1);
    EXPECT_EQ (session->getProjectFile(), projectFile);
    EXPECT_EQ (session->engine()->fileStore->getProjectFile(), projectFile);
}

TEST_F (ProjectSessionTest, AProjectThatCannotBeLoadedFailsWithOpenFailed)
{
    const auto vanished = sandbox / "gone.torvex/Project.json";
    const auto broken = sandbox / "broken.torvex/Project.json";
    broken.create();
    // Well-formed JSON with text where the tempo belongs, so opening gets past the parser and
    // fails on the content, unlike the vanished file, which fails before any reading.
    broken.replaceWithText (R"({"torvex": {"tempo": "fast"}})");

    for (const auto& file : { vanished, broken })
    {
        CollectingContext out;
        // Neither 0 nor 1, so the 1 expected below must have been written by the failed call.
        int exitCode = 7;
        bool readyCalled = false;
        const auto session = openProjectSession (file, CommandAccess::Modify, out.context, exitCode,
                                                 [&] (TorvexEngine&) { readyCalled = true; });

        EXPECT_EQ (session, nullptr);
        EXPECT_EQ (exitCode, 1);
        // The callback comes before loading, so it has run even though no session is returned.
        // Code that keeps the engine from a callback must still check the session.
        EXPECT_TRUE (readyCalled);
        ASSERT_EQ (out.envelopes.size(), 1u);
        EXPECT_EQ (out.envelopes[0]["error"]["code"], "open_failed");
        EXPECT_FALSE (out.envelopes[0]["error"]["message"].get<std::string>().empty());
    }

    CollectingContext out;
    int exitCode = 1;
    EXPECT_EQ (openProjectSession (vanished, CommandAccess::ReadOnly, out.context, exitCode, {}), nullptr);
    EXPECT_EQ (out.envelopes.at (0)["error"]["message"], "file not found");
    // A failed open must not create the file it was looking for.
    EXPECT_FALSE (vanished.exists());
}

TEST_F (ProjectSessionTest, ABareSessionHasAnEmptyDocumentAndCannotCommit)
{
    // Has neither a file nor a hosted run behind it. Its access is read-only, so commit() refuses
    // with the same text as for a project that was opened read-only.
    const auto session = makeProjectSession();

    EXPECT_EQ (session->getAccess(), CommandAccess::ReadOnly);
    EXPECT_EQ (session->getProjectFile(), juce::File());
    EXPECT_EQ (session->engine()->trackContainer->getNumTracks(), 0);

    std::string error;
    EXPECT_FALSE (session->commit (error));
    EXPECT_EQ (error, "this command is not allowed to change the project");
}

TEST_F (ProjectSessionTest, AHeadlessEngineTakesTheMessageManagerLockOnlyOutsideTheCommandLine)
{
    // The flag is global to the process. The first half relies on it being false, and the test
    // sets it back to false after the second half.
    ASSERT_FALSE (commandLineMode.load());

    {
        const HeadlessEngine holder;
        EXPECT_NE (holder.lock, nullptr);
        EXPECT_FALSE (holder.ownsMessageManager) << "the test program made the message manager";
        EXPECT_NE (holder.engine, nullptr);
    }

    commandLineMode.exchange (true);
    {
        const HeadlessEngine holder;
        EXPECT_EQ (holder.lock, nullptr);
        EXPECT_FALSE (holder.ownsMessageManager);
    }
    commandLineMode.exchange (false);

    // Neither holder owned the message manager, so destroying them must leave the one made by the
    // test program in place.
    EXPECT_NE (juce::MessageManager::getInstanceWithoutCreating(), nullptr);
}

namespace
{
    // The verb is called through a plain function pointer and cannot capture anything, so the test
    // passes it the project in this variable and must set it before the call.
    juce::File verbProject;

    /** A verb that changes the project and then throws before it commits. */
    int changesThenThrows (const juce::ArgumentList&, CliContext& context)
    {
        int exitCode = 1;
        const auto session = openProjectSession (verbProject, CommandAccess::Modify, context, exitCode, {});

        if (session == nullptr)
            return exitCode;

        session->engine()->trackContainer->addTrack ("half done");
        session->engine()->trackContainer->setMasterGain (0.1f);
        // Unwinding destroys the session with its changes uncommitted; the added track and the
        // gain of 0.1 are lost with its engine.
        throw std::runtime_error ("interrupted");
    }
}

TEST_F (ProjectSessionTest, AVerbThatThrowsReportsAnExceptionAndSavesNothing)
{
    verbProject = projectFile;
    CollectingContext out;
    const CommandEntry entry { "throwing", {}, {}, {}, &changesThenThrows };

    // callHandler() turns the exception into exit code 1 and one envelope, so nothing is thrown
    // into the test.
    EXPECT_EQ (callHandler (entry, juce::ArgumentList ("Kestrolin", juce::StringArray { "throwing" }), out.context), 1);

    ASSERT_EQ (out.envelopes.size(), 1u);
    EXPECT_EQ (out.envelopes[0], (nlohmann::json { { "ok", false },
                                                   { "error", { { "code", "exception" }, { "message", "interrupted" } } } }));
    EXPECT_EQ (bytesOf (projectFile), savedBytes);
}

//==============================================================================
namespace
{
    /** The running application's side of a hosted run: its own engine with
        an unsaved edit, published under its project file. */
    struct RunningApplication
    {
        explicit RunningApplication (const juce::File& file) : publishedFile (file)
        {
            std::shared_ptr<UserPrompter> prompter;
            engine = createEngine (prompter);
            std::string message;
            EXPECT_TRUE (engine->fileStore->load (file, [&] (std::string text) { message = text; })) << message;
            engine->trackContainer->setMasterGain (0.25f);

            // Written after the gain is set, so the published state carries 0.25 while the file on
            // disk does not. Hosted copies are built from this state, which is how a test can tell
            // a copy of the open document from one loaded from disk.
            nlohmann::json before;
            engine->serializer->writeState (before);
            beginHostedRun (engine, publishedFile, before);
        }

        // The destructor body runs before the members are destroyed, so the hosted run ends while
        // the engine still exists.
        ~RunningApplication() { endHostedRun(); }

        juce::File publishedFile;
        std::shared_ptr<TorvexEngine> engine;
    };
}

TEST_F (ProjectSessionTest, AHostedReadOnlySessionWorksOnTheOpenDocumentItself)
{
    const RunningApplication application (projectFile);
    ASSERT_TRUE (isHostedRun());

    CollectingContext out;
    int exitCode = 1;
    bool readyCalled = false;
    // Asks for another path, one that was never created. A hosted session ignores it and works on
    // the published project, so the call succeeds.
    const auto session = openProjectSession (sandbox / "other.torvex/Project.json", CommandAccess::ReadOnly, out.context,
                                             exitCode, [&] (TorvexEngine&) { readyCalled = true; });

    ASSERT_NE (session, nullptr);
    // No engine is created or loaded for this session, and the callback is not called for the one
    // already running.
    EXPECT_FALSE (readyCalled);
    EXPECT_TRUE (session->isHosted());
    EXPECT_EQ (session->engine(), application.engine.get());
    EXPECT_EQ (session->getProjectFile(), projectFile) << "always the published project";
    EXPECT_FLOAT_EQ (session->engine()->trackContainer->getMasterGain(), 0.25f) << "unsaved edits included";

    std::string error;
    EXPECT_FALSE (session->commit (error));
    EXPECT_EQ (error, "the project is open in Kestrolin and is the user's to save");
}

TEST_F (ProjectSessionTest, HostedExportAndModifySessionsWorkOnACopyAndOnlyModifyStages)
{
    const RunningApplication application (projectFile);
    const auto temporaryFolder = temporaryProjectFolder();
    ASSERT_TRUE (temporaryFolder.isDirectory());

    {
        CollectingContext out;
        int exitCode = 1;
        const auto session = openProjectSession (projectFile, CommandAccess::Export, out.context, exitCode, {});
        ASSERT_NE (session, nullptr);
        // A different engine with the same unsaved gain of 0.25: the copy reflects the open
        // document, not the file.
        EXPECT_NE (session->engine(), application.engine.get());
        EXPECT_FLOAT_EQ (session->engine()->trackContainer->getMasterGain(), 0.25f);

        std::string error;
        EXPECT_FALSE (session->commit (error));
        EXPECT_EQ (error, "the project is open in Kestrolin and is the user's to save");
        EXPECT_FALSE (hasStagedProject());
    }

    {
        CollectingContext out;
        int exitCode = 1;
        std::optional<int> tracksWhenReady;
        const auto session = openProjectSession (projectFile, CommandAccess::Modify, out.context, exitCode,
                                                 [&] (TorvexEngine& copy) { tracksWhenReady = copy.trackContainer->getNumTracks(); });
        ASSERT_NE (session, nullptr);
        // The reverse of a session without a host, where the callback sees 0 tracks: here it comes
        // after the copy is filled. A callback that must act before loading cannot count on that
        // in a hosted run.
        EXPECT_EQ (tracksWhenReady, 1) << "the ready callback sees the loaded copy";
        EXPECT_TRUE (session->isHosted());

        std::string error;
        session->engine()->trackContainer->setMasterGain (0.75f);
        EXPECT_TRUE (session->commit (error));
        session->engine()->trackContainer->setMasterGain (0.5f);
        // Committing twice is allowed, and the second state replaces the first: 0.75 is staged,
        // then 0.5, and 0.5 is what gets taken below.
        EXPECT_TRUE (session->commit (error));
        EXPECT_TRUE (hasStagedProject());
    }

    EXPECT_FLOAT_EQ (application.engine->trackContainer->getMasterGain(), 0.25f) << "the open document is not touched";
    EXPECT_EQ (bytesOf (projectFile), savedBytes) << "nothing is written to disk";
    EXPECT_TRUE (temporaryFolder.isDirectory()) << "discarding a copy leaves the application's folders";

    // Taking the staged project also clears it, so it can be collected once and a second call
    // returns null. 0.5 is exact in both float and double, so the comparison needs no wider
    // tolerance.
    const auto staged = takeStagedProject();
    EXPECT_FALSE (hasStagedProject());
    EXPECT_DOUBLE_EQ (staged["torvex"]["master_gain"].get<double>(), 0.5) << "the last commit wins";
    EXPECT_TRUE (takeStagedProject().is_null());
}

TEST_F (ProjectSessionTest, AHostedCopyThatCannotBeBuiltFailsWithHostFailed)
{
    std::shared_ptr<UserPrompter> prompter;
    auto engine = createEngine (prompter);
    // The engine itself is usable; the state published with it has text for the tempo. The copy is
    // built from that state, so building it fails before the callback is reached.
    beginHostedRun (engine, projectFile, nlohmann::json { { "torvex", { { "tempo", "fast" } } } });

    CollectingContext out;
    int exitCode = 5;
    bool readyCalled = false;
    const auto session = openProjectSession (projectFile, CommandAccess::Modify, out.context, exitCode,
                                             [&] (TorvexEngine&) { readyCalled = true; });

    EXPECT_EQ (session, nullptr);
    EXPECT_FALSE (readyCalled);
    EXPECT_EQ (exitCode, 1);
    ASSERT_EQ (out.envelopes.size(), 1u);
    EXPECT_EQ (out.envelopes[0]["error"], (nlohmann::json { { "code", "host_failed" },
                                                            { "message", "could not copy the open document to work on" } }));

    // Called here to check that it also clears the published state; TearDown() then calls it a
    // second time.
    endHostedRun();
    EXPECT_FALSE (isHostedRun());
    EXPECT_TRUE (hostedRun().before.is_null());
}

//==============================================================================
// Background analysis: only a verb that reads analysis results has the audio
// of its session analysed in the background.

namespace
{
    /** A project on disk with a track playing a short tone from its media
        folder; nothing analyses it on the way. */
    juce::File makeProjectWithAudio (const juce::File& folder)
    {
        std::shared_ptr<UserPrompter> prompter;
        auto engine = createEngine (prompter);
        // Has to be switched off before the file is added, since it is a new file that would be
        // queued.
        engine->resourceContainer->getAnalysisWorker()->autoAnalysisEnabled = false;
        engine->serializer->newProject (2);
        const auto tone = folder.getSiblingFile ("tone.wav");
        EXPECT_TRUE (writeTestAudio (tone, 1, 0.5));
        // newProject() has already made track 0, so the tone lands on track 1, where the tests
        // look for it.
        EXPECT_TRUE (engine->trackContainer->addTrackWithFiles ({ tone.getFullPathName() }, {}, false, 0.0));
        const auto file = folder.getChildFile (ProjectFileStore::projectFileName);
        EXPECT_TRUE (engine->fileStore->save (file, {}));
        return file;
    }
}

TEST_F (ProjectSessionTest, OnlyASessionThatAsksForBackgroundAnalysisQueuesItsAudio)
{
    const auto withAudio = makeProjectWithAudio (sandbox / "tone.torvex");

    struct Case
    {
        CommandAccess access;
        // Empty means that the argument is left out of the call, so that the function's own
        // default is tested and not a value the test picked.
        std::optional<BackgroundAnalysis> analysis;
        // One file times two analysis types gives 2.
        int queued;
    };

    // Per file the default types: sbic and beat_degara.
    const Case cases[] {
        { CommandAccess::ReadOnly, std::nullopt, 0 },
        { CommandAccess::Export, std::nullopt, 0 },
        { CommandAccess::Modify, std::nullopt, 0 },
        { CommandAccess::Export, BackgroundAnalysis::off, 0 },
        { CommandAccess::ReadOnly, BackgroundAnalysis::on, 2 },
        { CommandAccess::Modify, BackgroundAnalysis::on, 2 },
    };

    for (const auto& c : cases)
    {
        const auto label = "access " + std::to_string ((int) c.access) + ", analysis "
                         + (c.analysis.has_value() ? std::to_string ((int) *c.analysis) : std::string ("default"));
        CollectingContext out;
        int exitCode = 1;
        std::shared_ptr<AnalysisWorker> worker;

        // Held from before the load, the queue stays as the load leaves it.
        const auto holdJobs = [&] (TorvexEngine& engine)
        {
            // Keeping the worker in an outer variable lets the test count its queue after the
            // call. Without the hold, jobs could start before they are counted and the number
            // would depend on timing.
            worker = engine.resourceContainer->getAnalysisWorker();
            worker->setJobsHeld (true);
        };

        const auto session = c.analysis.has_value()
                               ? openProjectSession (withAudio, c.access, out.context, exitCode, holdJobs, *c.analysis)
                               : openProjectSession (withAudio, c.access, out.context, exitCode, holdJobs);

        ASSERT_NE (session, nullptr) << label;
        ASSERT_NE (worker, nullptr) << label;
        // Shows that the audio was loaded in every case, so a queue of 0 means that analysis was
        // not asked for and not that there was nothing to analyse.
        EXPECT_EQ (session->engine()->trackContainer->getTrack (1)->getAudioResources().size(), 1u) << label;
        EXPECT_EQ (worker->getNumQueued(), c.queued) << label;
        // An empty optional never equals a value, so the cases that leave the argument out expect
        // false here.
        EXPECT_EQ (worker->autoAnalysisEnabled.load(), c.analysis == BackgroundAnalysis::on) << label;
    }
}

TEST_F (ProjectSessionTest, AHostedCopyIsAnalysedInTheBackgroundOnlyWhenAskedAndTheOpenDocumentStaysAsItWas)
{
    const auto withAudio = makeProjectWithAudio (sandbox / "tone.torvex");
    const RunningApplication application (withAudio);
    const auto& applicationWorker = application.engine->resourceContainer->getAnalysisWorker();

    // Adds the jobs still with the worker to the analyses already started. These jobs are not
    // held, so one may have left the worker by the time it is counted; the sum still shows it.
    const auto jobsOf = [] (TorvexEngine& engine)
    {
        // A job that ran has started its analysis: nothing is cached for the file.
        return engine.resourceContainer->getAnalysisWorker()->getNumJobs()
             + engine.trackContainer->analysisProvider->getNumAnalysesStarted();
    };

    for (const auto access : { CommandAccess::Export, CommandAccess::Modify })
    {
        CollectingContext out;
        int exitCode = 1;
        // Filled in the callback, which for a hosted copy runs after loading, when jobs for its
        // audio would already exist.
        std::optional<int> jobs;
        const auto session = openProjectSession (withAudio, access, out.context, exitCode,
                                                 [&] (TorvexEngine& copy) { jobs = jobsOf (copy); });
        ASSERT_NE (session, nullptr);
        EXPECT_EQ (jobs, 0) << "access " << (int) access;
        EXPECT_FALSE (session->engine()->resourceContainer->getAnalysisWorker()->autoAnalysisEnabled.load());
    }

    {
        CollectingContext out;
        int exitCode = 1;
        std::optional<int> jobs;
        const auto session = openProjectSession (withAudio, CommandAccess::Modify, out.context, exitCode,
                                                 [&] (TorvexEngine& copy) { jobs = jobsOf (copy); },
                                                 BackgroundAnalysis::on);
        ASSERT_NE (session, nullptr);
        ASSERT_TRUE (jobs.has_value());
        // Asks for more than 0 and not for an exact number, because the worker is running while
        // the two counts are read.
        EXPECT_GT (*jobs, 0);
    }

    {
        CollectingContext out;
        int exitCode = 1;
        const auto session = openProjectSession (withAudio, CommandAccess::ReadOnly, out.context, exitCode, {});
        ASSERT_NE (session, nullptr);
        EXPECT_EQ (session->engine(), application.engine.get());
    }

    // Checked after copies with analysis off and on and a session on the open document itself: the
    // setting belongs to each engine's worker, and switching it for a copy must not reach this
    // one.
    EXPECT_TRUE (applicationWorker->autoAnalysisEnabled.load()) << "the application's own worker is left alone";
}
