// The agent host inside the test program: an engine holding a project made
// by the built kestrolin, published on that project, with the test's main
// thread running the message loop. Clients are the real binary (on a helper
// thread) and a hand-made client that sends frames the binary never would.

#include "cli/ProjectSummary.h"
#include "cli/agent/AgentHost.h"
#include "cli/agent/AgentMessages.h"
#include "engine/AudioBusInterface.h"
#include "engine/LinkEngine.h"
#include "engine/PlayListScheduler.h"
#include "engine/Recording.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrackContainer.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectFolders.h"
#include "storage/ProjectSerializer.h"
#include "AgentTestSupport.h"
#include "support/CaptureOutput.h"
#include "support/EditingWorkspace.h"
#include "support/FolderSnapshot.h"
#include "support/LinkSession.h"
#include "support/ScopedState.h"

#include "InProcessHost.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace torvex;
using namespace torvex::cli;
using namespace torvex::cli::agent;
using namespace torvex::test;
using namespace std::chrono_literals;

namespace
{
    // One text serves the missing, wrong, empty and numeric token cases alike, so a client cannot
    // tell from the answer which of these it was.
    const std::string notAuthorized = "the command did not carry this project's agent token; nothing was run";
    // Shared by the cases where protocol or cwd has the wrong JSON type. A token of the wrong type
    // is answered with notAuthorized instead.
    const std::string wrongType = "the command message has a member of the wrong type";

    // Reads the whole file so that two readings can be compared as text. The result of the load is
    // not looked at: a file that cannot be read gives an empty string.
    std::string fileText (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes.toString().toStdString();
    }

    // Fixture that owns the engine and the host published on it. A test calls openInHost itself,
    // because several need their own dispatcher or hooks first. Table tests call TearDown after
    // each case and open again, so TearDown must also work when engine and host are already gone:
    // the framework calls it once more at the end.
    class AgentHostTest : public EditingWorkspace
    {
    protected:
        // Makes the package on disk but no engine. It runs once per test, not once per table case,
        // so a loop that reopens the project relies on its earlier cases having left Project.json
        // as it was.
        void SetUp() override
        {
            makeProject ("song.torvex", { "a.wav" });
            projectFile = file ("song.torvex/Project.json");
        }

        void TearDown() override
        {
            // First of all, while the engine and its Link session still exist. It returns at once
            // when the engine is already null.
            stopTransport();

            // A held job goes on once released; its connection's thread
            // leaves the dispatcher once the job has run here.
            scripted.release();
            // The loop has to run here: a released job is posted to this very thread, and blocking
            // instead would keep the count from reaching zero. With no scripted dispatcher in use
            // the count is not expected to rise, and the wait ends at once.
            EXPECT_TRUE (runMessageLoopUntil ([this] { return scripted.inside.load() == 0; }));
            host.reset();
            // A job the host gave up on may still wait in the queue; it must
            // run (and do nothing) while the dispatcher it names still exists.
            EXPECT_TRUE (deliverPostedMessages());
            // Dropped after the queue is drained, since jobs still waiting may refer to it. The
            // null pointer it leaves is what stopTransport and stopRecording test for.
            engine.reset();
        }

        /** Loads the project into an engine of the test's own, as the
            application holds it, and publishes it. */
        void openInHost (AgentHost::Dispatcher dispatcher = {})
        {
            std::shared_ptr<UserPrompter> prompter;
            engine = createEngine (prompter);
            std::string error;
            // The loader hands over its error as text, which is kept just to be printed with the
            // failed assertion. An ASSERT in this helper leaves the helper, not the test that
            // called it.
            ASSERT_TRUE (engine->fileStore->load (projectFile, [&] (std::string text) { error = text; })) << error;
            host = std::make_unique<AgentHost> (engine, std::move (dispatcher));
            // Both hooks are set before publish, so an error in the very first publication is
            // already recorded. A test may replace onProjectApplied afterwards.
            host->onProjectApplied = [this] { ++applied; };
            host->onPublishError = [this] (const juce::File& project) { publishErrors.push_back (project); };
            host->publish (projectFile);
            // Port 0 is how the host says that nothing is published; the publishing tests rely on
            // the same value.
            ASSERT_GT (host->getPort(), 0);
            ASSERT_TRUE (hostMarkerFile (projectFile).existsAsFile());
        }

        // Serialises the open document, unsaved edits included. Tests take it before and after a
        // command and compare the two to show that the document did not change.
        nlohmann::json documentState() const
        {
            nlohmann::json state;
            engine->serializer->writeState (state);
            return state;
        }

        // Tracks count from 0. The split tests look at track 1, the second of the two in the
        // project, which holds one clip before a split at 2 and two after it.
        size_t clipsOnTrack (const nlohmann::json& summary, int track) const
        {
            return summary["tracks"][(size_t) track]["clips"].size();
        }

        // Counts in the live engine. For what is on disk, pass savedSummary() to clipsOnTrack
        // instead; many tests need the two to differ.
        size_t openClipsOnTrack (int track) const { return clipsOnTrack (projectSummaryJson (engine), track); }

        /** The built kestrolin in the workspace on a helper thread, while
            this thread runs the loop the host needs. The client's own result
            wait is shortened below the loop's bound, so neither can hang. */
        ProgramRun besideHost (const std::vector<std::string>& arguments, ProgramOptions options = {})
        {
            // The options came by value, so the added variable stays out of the caller's copy.
            // Tests that need a shorter wait start the client themselves.
            options.environment.push_back ({ "KESTROLIN_AGENT_RESULT_WAIT_MS", "60000" });
            // The arguments and options are copied into the task because it runs on another
            // thread. A wait of 0s in the loop's condition polls the future without blocking, so
            // host jobs keep running in between.
            auto run = std::async (std::launch::async, [this, arguments, options] { return kestrolin (arguments, options); });
            EXPECT_TRUE (runMessageLoopUntil ([&] { return run.wait_for (0s) == std::future_status::ready; }))
                << "the client did not end";

            // The host's end of the finished conversation stays in close-wait
            // until its thread is back to reading, which is after the command
            // released busy; the next client then cannot meet that busy.
            if (const auto port = host != nullptr ? host->getPort() : 0; port > 0)
            {
                // The state codes given to countSockets are hexadecimal TCP states: "08" is
                // close-wait, and other tests use "01" for established and "0A" for listening. A
                // client that is still connected is established and does not hold this wait up.
                EXPECT_TRUE (runMessageLoopUntil ([port] { return countSockets (port, "08") == 0; }, 10000));
            }

            return run.get();
        }

        /** The project's summary as saved on disk, read without routing. */
        nlohmann::json savedSummary()
        {
            // Called directly on this thread, without the message loop. That works because routing
            // is off: a routed client would wait for jobs that this blocked thread could not run.
            ProgramOptions options;
            options.environment.push_back ({ "KESTROLIN_AGENT_ROUTING", "0" });
            const auto run = kestrolin ({ "info", "song.torvex", "--json" }, options);
            return envelopeOf (run)["result"];
        }

        // Read from the marker at each call, so a command built after a new publication carries
        // the new token. Without a readable marker the result is an empty string.
        std::string token() const
        {
            const auto marker = readHostMarker (projectFile);
            return marker ? marker->token : std::string();
        }

        // Builds a command the host accepts, with the workspace as the client's folder, so
        // "song.torvex" resolves there. Tests of bad messages start from this and spoil one
        // member, which leaves a single reason for a refusal.
        nlohmann::json commandFor (const juce::StringArray& argv) const
        {
            return makeCommand (projectFile, workspace.get(), argv, token());
        }

        // Busy states of the open document ------------------------------------

        /** Starts a take on bus slot 0 whose file goes to a scratch folder,
            not into the project. */
        void startRecording()
        {
            // The function returns a reference to state shared by the process, so this redirects
            // where the take's file goes until stopRecording sets the folder back.
            currentProjectFolder() = scratch.get();
            getMediaFolder (scratch.get()).createDirectory();
            engine->busInterface->getRenderer().getRecording().setSampleRate (48000.0);
            engine->busInterface->setRecordEnabled (0, true);
            // The enabling is drained before recording starts. stopRecording goes the other way
            // round: it ends the take, disables the slot, then drains.
            engine->busInterface->drainCommands();
            engine->busInterface->setRecording (true, 0, 0.0);
            ASSERT_TRUE (engine->busInterface->isRecording());
        }

        void stopRecording()
        {
            // Makes the call harmless when nothing records, so a table loop can call it after each
            // case whether or not that case started a take.
            if (engine == nullptr || ! engine->busInterface->isRecording())
                return;

            engine->busInterface->setRecording (false, 0, 0.0);
            engine->busInterface->setRecordEnabled (0, false);
            engine->busInterface->drainCommands();
            // Undoes the redirection made by startRecording. It comes after the take has ended, so
            // the folder does not change under a running recording.
            currentProjectFolder() = projectFile.getParentDirectory();
        }

        /** The test thread stands in for the audio thread, which takes
            Link's start request; the application side sees the session play
            once Link's own thread took the state. */
        void startTransport()
        {
            auto& link = *engine->scheduler->getLinkEngine();
            link.requestStart();
            // Hands the request to Link with the session's present clock time. Without this call
            // nothing would take the request, as no audio thread runs in the test.
            link.processRequests (linkClockNow (link), 480);
            // Waiting without the message loop is enough, because the change arrives through
            // Link's own thread.
            ASSERT_TRUE (waitWithoutLoop ([&] { return engine->scheduler->isPlaying(); }, 5000));
        }

        void stopTransport()
        {
            // Covers a second TearDown, where the engine is null, and the many tests that never
            // start the transport.
            if (engine == nullptr || ! engine->scheduler->isPlaying())
                return;

            // Link orders commits by its clock, and for a grace period after
            // the start the engine's own commit outweighs what Link reports:
            // the stop is dated past both.
            auto& link = *engine->scheduler->getLinkEngine();
            link.requestStop();
            // Twice the grace period puts the stop clearly beyond it; a stop dated now could be
            // outweighed by the start that came just before.
            link.processRequests (linkClockNow (link) + LinkEngine::localChangeGrace * 2, 480);
            waitWithoutLoop ([&] { return ! engine->scheduler->isPlaying(); }, 5000);
        }

        // Members are destroyed in reverse order: the host before the engine, and both before the
        // dispatcher and the temporary folders. Keep that order when adding members, since the
        // later ones use the earlier ones.
        ScopedProjectFolders folders;
        TemporaryFolder sandbox;
        TemporaryFolder scratch;
        // Must stand after sandbox, whose path it takes when it is constructed. While the fixture
        // lives, code that asks the environment for the temporary folder is sent into the sandbox.
        ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
        // Takes part only in tests that pass scripted.make() to openInHost; the others use the
        // host's default dispatcher.
        ScriptedDispatcher scripted;
        juce::File projectFile;
        std::shared_ptr<TorvexEngine> engine;
        std::unique_ptr<AgentHost> host;
        // Counts calls of onProjectApplied, the sign that a command replaced the open document.
        // TearDown does not reset it, so table loops set it to 0 between cases.
        int applied = 0;
        std::vector<juce::File> publishErrors;
    };
}

//==============================================================================
// Routed verbs from the real binary

TEST_F (AgentHostTest, ARoutedInfoReportsTheUnsavedDocumentInJsonAndInPlainMode)
{
    openInHost();
    // The open document now says 0.5 while the file still says 1.0, so the answer shows which of
    // the two the command read.
    engine->trackContainer->setMasterGain (0.5f);
    // Taken after publishing, so the marker file is part of both snapshots and does not count as a
    // difference.
    const auto before = snapshot (workspace.get());

    const auto json = besideHost ({ "info", "song.torvex", "--json" });
    EXPECT_EQ (json.exitCode, 0) << json.out << json.err;
    EXPECT_DOUBLE_EQ (envelopeOf (json)["result"].value ("masterGain", 0.0), 0.5) << json.out;

    const auto plain = besideHost ({ "info", "song.torvex" });
    EXPECT_EQ (plain.exitCode, 0) << plain.err;
    ASSERT_TRUE (nlohmann::json::accept (plain.out)) << plain.out;
    const auto printed = nlohmann::json::parse (plain.out);
    // Parsing the output and dumping it again with an indent of 2 must give the same bytes plus
    // one newline. That checks the layout without a fixed expected text.
    EXPECT_EQ (plain.out, printed.dump (2) + "\n") << "indented as a local run prints it";
    EXPECT_DOUBLE_EQ (printed.value ("masterGain", 0.0), 0.5);

    EXPECT_EQ (snapshot (workspace.get()), before);
    EXPECT_DOUBLE_EQ (savedSummary().value ("masterGain", 0.0), 1.0) << "the saved file never had the edit";
    EXPECT_EQ (applied, 0) << "a read-only verb replaces nothing";
}

// Follows one split through the open document, the undo history and the disk. The clip count on
// track 1 goes from 1 to 2 and back to 1 with a single undo, while the saved file stays at 1
// throughout.
TEST_F (AgentHostTest, ARoutedSplitIsOneUndoableAgentStepOnTheOpenDocumentAndWritesNothing)
{
    openInHost();
    const auto stateBefore = documentState();
    const auto before = snapshot (workspace.get());
    ASSERT_EQ (openClipsOnTrack (1), 1u);
    ASSERT_FALSE (engine->fileStore->isEditedByAgent());

    const auto run = besideHost ({ "split", "song.torvex", "--at", "2", "--json" });
    EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ (envelopeOf (run)["ok"], true) << run.out;

    EXPECT_EQ (snapshot (workspace.get()), before) << "nothing is saved";
    EXPECT_EQ (openClipsOnTrack (1), 2u);
    EXPECT_EQ (engine->undoManager->getUndoDescription(), "Agent: split");
    // The mark belongs to the undoable step: it is set along with the split and is expected to be
    // gone again after undo.
    EXPECT_TRUE (engine->fileStore->isEditedByAgent());
    EXPECT_EQ (applied, 1);

    ASSERT_TRUE (engine->undoManager->undo());
    EXPECT_EQ (documentState(), stateBefore);
    EXPECT_FALSE (engine->fileStore->isEditedByAgent());
    EXPECT_FALSE (engine->undoManager->canUndo()) << "the command was one step";
    EXPECT_EQ (clipsOnTrack (savedSummary(), 1), 1u);
}

// A routed command reaches the message thread as two jobs, with time between them in which the
// user can act. Each case makes one change just before the second job. A change to the project's
// content must stop the command, whereas a change of view or start position must not be mistaken
// for one.
TEST_F (AgentHostTest, AnEditBetweenTheJobsAppliesNothingButAViewOrTransportChangeStillApplies)
{
    struct Case
    {
        const char* label;
        std::function<void (TorvexEngine&)> edit;
        // True when the split is still expected to go through in spite of the edit.
        bool applies;
        /** What the open document shows afterwards, when the case checks it. */
        const char* expectation;
        // Null when a case has nothing to check, as with the start position. Otherwise it shows
        // that the user's own change survived the command, whether the split was applied or
        // refused.
        std::function<bool (TorvexEngine&)> holds;
    };

    // The gain of 0.5 is exact in binary, so comparing with == is sound. The track case expects 3,
    // the two tracks loaded plus the user's own.
    const std::vector<Case> cases {
        { "the user changes the master gain", [] (TorvexEngine& e) { e.trackContainer->setMasterGain (0.5f); }, false,
          "the user's gain", [] (TorvexEngine& e) { return e.trackContainer->getMasterGain() == 0.5f; } },
        { "the user adds a track", [] (TorvexEngine& e) { e.trackContainer->addTrack ("Mine"); }, false,
          "the user's track", [] (TorvexEngine& e) { return e.trackContainer->getNumTracks() == 3; } },
        { "the user moves the start position", [] (TorvexEngine& e) { e.scheduler->getState().startPositionClocks = 96.0; }, true,
          nullptr, nullptr },
        { "the user zooms", [] (TorvexEngine& e) { e.serializer->uiState["zoomedBy"] = "the user"; }, true,
          "the user's view", [] (TorvexEngine& e)
          {
              const auto& view = e.serializer->uiState;
              return view.is_object() && view.value ("zoomedBy", "") == "the user";
          } },
    };

    for (const auto& c : cases)
    {
        // Set before the host opens, so the hook is in place for the first command. It holds a
        // reference to the loop's case and is therefore cleared before the next one begins.
        scripted.beforeJob = [this, &c] (int job)
        {
            if (job == 2)
                c.edit (*engine);
        };

        openInHost (scripted.make());
        // Confirms that the case starts from the file and not from the document an earlier case
        // edited; the track count check depends on it.
        ASSERT_EQ (engine->trackContainer->getNumTracks(), 2);
        const auto package = snapshot (file ("song.torvex"));

        const auto run = besideHost ({ "split", "song.torvex", "--at", "2", "--json" });
        const auto envelope = envelopeOf (run);
        EXPECT_EQ (snapshot (file ("song.torvex")), package) << c.label;

        if (c.applies)
        {
            EXPECT_EQ (run.exitCode, 0) << c.label << run.out;
            EXPECT_EQ (openClipsOnTrack (1), 2u) << c.label;
            EXPECT_EQ (engine->undoManager->getUndoDescription(), "Agent: split") << c.label;
            EXPECT_EQ (applied, 1) << c.label;
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1) << c.label;
            EXPECT_EQ (envelope["error"]["code"], "project_changed") << c.label << run.out;
            EXPECT_EQ (envelope["error"]["message"],
                       "the project changed in Kestrolin while the command was running; nothing was applied - run it again");
            EXPECT_EQ (openClipsOnTrack (1), 1u) << c.label << ": the split is not applied";
            // The user's edit may have left an undo step of its own, so the test asks what the
            // latest step is called instead of expecting an empty history.
            EXPECT_NE (engine->undoManager->getUndoDescription(), "Agent: split") << c.label;
            EXPECT_FALSE (engine->fileStore->isEditedByAgent()) << c.label;
            EXPECT_EQ (applied, 0) << c.label;
        }

        if (c.holds != nullptr)
        {
            EXPECT_TRUE (c.holds (*engine)) << c.label << ": the document shows " << c.expectation;
        }

        // Closes the host and engine so that the next case loads the project afresh. No case
        // saves, so the file on disk is still the original.
        TearDown();
        applied = 0;
        scripted.beforeJob = {};
        // The count of posted jobs starts over, so that the second job of the next case is again
        // number 2.
        scripted.posted = 0;
    }
}

// Three clients meet at one host. The first is held mid-command, the second is the real binary and
// the third is hand-made; the last two must both be answered while the first is still unfinished.
TEST_F (AgentHostTest, ASecondClientIsRefusedAsBusyAtOnceWhileTheFirstRuns)
{
    // Holds the first command on its connection's thread before its job is posted. The message
    // loop stays free, so the host is busy without this thread being blocked.
    scripted.holdBeforePosting (1);
    openInHost (scripted.make());

    TestAgentClient first;
    ASSERT_TRUE (first.connect (host->getPort()));
    ASSERT_TRUE (first.send (commandFor ({ "info", "song.torvex" })));
    // Only once the job is held is the first command known to be under way. Starting the second
    // client earlier would leave open which of them came first.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return scripted.held.load(); }, 10000));

    // The first client is still connected, so its socket is established and not in close-wait; the
    // socket check at the end of besideHost therefore does not wait for it.
    const auto second = besideHost ({ "info", "song.torvex", "--json" });
    EXPECT_EQ (second.exitCode, 1);
    EXPECT_EQ (envelopeOf (second)["error"], (nlohmann::json { { "code", "host_busy" },
                                                              { "message", "Kestrolin is already running a command for an agent" } }))
        << second.out;
    // Shows that the refusal did not come from the first command having ended in some way.
    EXPECT_EQ (first.numResults(), 0u) << "the first is still held";

    // Refused on the connection's own thread: the message loop need not run.
    TestAgentClient third;
    ASSERT_TRUE (third.connect (host->getPort()));
    ASSERT_TRUE (third.send (commandFor ({ "info", "song.torvex" })));
    ASSERT_TRUE (waitWithoutLoop ([&] { return third.numResults() == 1; }, 10000));
    EXPECT_EQ (third.resultAt (0)["envelope"]["error"].value ("code", ""), "host_busy");

    scripted.release();
    // Here the loop must run again, because the released job needs this thread before the first
    // client can get its result.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return first.numResults() == 1; }));
    EXPECT_EQ (first.resultAt (0)["envelope"]["ok"], true) << first.resultAt (0);

    // The connection reads its next frame only after the first command
    // released busy, so this cannot race with the release.
    EXPECT_EQ (first.ask (commandFor ({ "info", "song.torvex" })).value ("exitCode", -1), 0)
        << "busy ends with the first command";
}

//==============================================================================
// Command messages from a hand-made client

TEST_F (AgentHostTest, EachCommandMessageIsCheckedBeforeAnythingRunsAndTheConnectionStaysUsable)
{
    // The scripted dispatcher is used for its count of posted jobs, which tells a message refused
    // on the connection's thread from one that got as far as the message thread.
    openInHost (scripted.make());
    const auto stateBefore = documentState();
    const auto package = snapshot (file ("song.torvex"));

    TestAgentClient client;
    ASSERT_TRUE (client.connect (host->getPort()));

    // A split would change the document if it ran, so a refusal that came too late would show up
    // in the state comparison as well.
    const juce::StringArray split { "split", "song.torvex", "--at", "2" };
    // Starts from a valid command and replaces one member, so the answer can be put down to that
    // member alone.
    auto withMember = [&] (const char* key, nlohmann::json value)
    {
        auto command = commandFor (split);
        command[key] = std::move (value);
        return command;
    };
    auto without = [&] (const char* key)
    {
        auto command = commandFor (split);
        command.erase (key);
        return command;
    };
    // Changes one digit and keeps the length. A token starting with 0 then starts with 1, and one
    // starting with anything else, such as f, then starts with 0, so the result always differs
    // from the real token.
    auto otherToken = token();
    otherToken[0] = otherToken[0] == '0' ? '1' : '0';

    struct Case
    {
        const char* label;
        nlohmann::json command;
        int exitCode;
        std::string code;
        std::string message;
        // False means that no job may be posted. The unknown verb is the one case set to true: its
        // message is well formed and the error comes from running it.
        bool dispatches;
    };

    // Malformed messages end with exit code 2 and the other refusals with 1. Arguments that are
    // all numbers are answered like an empty list. An empty message cell means that only the start
    // of the text is checked.
    const std::vector<Case> cases {
        { "protocol 2", withMember ("protocol", 2), 1, "protocol_mismatch", "this Kestrolin is older than the client; update the app", false },
        { "another token", withMember ("token", otherToken), 1, "not_authorized", notAuthorized, false },
        { "no token", without ("token"), 1, "not_authorized", notAuthorized, false },
        { "a token that is a number", withMember ("token", 7), 1, "not_authorized", notAuthorized, false },
        { "an empty token", withMember ("token", ""), 1, "not_authorized", notAuthorized, false },
        { "protocol as text", withMember ("protocol", "1"), 2, "usage", wrongType, false },
        { "cwd as a number", withMember ("cwd", 5), 2, "usage", wrongType, false },
        { "no arguments", withMember ("argv", nlohmann::json::array()), 2, "usage", "no command given", false },
        { "only numbers as arguments", withMember ("argv", nlohmann::json::array ({ 1, 2 })), 2, "usage", "no command given", false },
        { "create", withMember ("argv", nlohmann::json::array ({ "create", "song.torvex" })), 1, "verb_not_hosted",
          "\"create\" cannot run against the open document", false },
        { "an unknown verb", withMember ("argv", nlohmann::json::array ({ "frobnicate", "song.torvex" })), 1, "unknown_command", {}, true },
    };

    for (const auto& c : cases)
    {
        // The info command at the end of the previous round posted jobs too, so the count is
        // cleared before it is used.
        scripted.posted = 0;
        const auto result = client.ask (c.command);
        ASSERT_FALSE (result.is_null()) << c.label << ": no answer";

        EXPECT_EQ (result.value ("exitCode", -1), c.exitCode) << c.label;
        EXPECT_EQ (result["envelope"]["ok"], false) << c.label;
        EXPECT_EQ (result["envelope"]["error"]["code"], c.code) << c.label << result;

        const auto message = result["envelope"]["error"].value ("message", "");

        if (c.message.empty())
        {
            // A search from the back that is limited to position 0 tests whether the text begins
            // this way; whatever follows the quoted verb is left open.
            EXPECT_EQ (message.rfind ("unknown command \"frobnicate\"", 0), 0u) << message;
        }
        else
        {
            EXPECT_EQ (message, c.message) << c.label;
        }

        if (! c.dispatches)
        {
            EXPECT_EQ (scripted.posted.load(), 0) << c.label << ": nothing may run";
        }

        EXPECT_EQ (documentState(), stateBefore) << c.label;
        EXPECT_EQ (applied, 0) << c.label;

        // The same connection takes the next command, and busy was left alone.
        const auto next = client.ask (commandFor ({ "info", "song.torvex" }));
        EXPECT_EQ (next.value ("exitCode", -1), 0) << c.label << ": " << next;
    }

    // A missing protocol member is accepted, unlike the protocol 2 and text cases in the table,
    // which are refused.
    auto unversioned = commandFor ({ "info", "song.torvex" });
    unversioned.erase ("protocol");
    EXPECT_EQ (client.ask (unversioned).value ("exitCode", -1), 0) << "a command without protocol runs";
    EXPECT_FALSE (client.lost.load());
    EXPECT_EQ (snapshot (file ("song.torvex")), package);
}

// Sends four frames that are not commands, each for a different reason, then one real command on
// the same connection. A reply to any of the four would bring the number of results above one.
TEST_F (AgentHostTest, FramesThatAreNoCommandGetNoReplyAndTheConnectionStaysUsable)
{
    openInHost();
    TestAgentClient client;
    ASSERT_TRUE (client.connect (host->getPort()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client.numHellos() == 1; }, 10000));
    const auto hello = client.helloAt (0);
    EXPECT_TRUE (isCompatibleHello (hello, projectFile)) << hello;
    EXPECT_EQ (hello.value ("hostPid", 0), (int) ::getpid());
    EXPECT_FALSE (hello.contains ("token")) << "anyone may connect; only the marker's reader may command";

    // Well-formed JSON of the host's own greeting kind, sent in the wrong direction.
    ASSERT_TRUE (client.send (makeHello (projectFile, (int) ::getpid())));
    // The array and the plain text that follows look like an info command but are not JSON objects
    // with members, and the second is not JSON at all.
    ASSERT_TRUE (client.send (nlohmann::json::array ({ "info", "song.torvex" })));
    ASSERT_TRUE (client.sendText ("info song.torvex"));
    // Otherwise complete and correctly authorised, so the missing kind is the sole reason for it
    // to be passed over.
    auto noKind = commandFor ({ "info", "song.torvex" });
    noKind.erase ("kind");
    ASSERT_TRUE (client.send (noKind));

    const auto result = client.ask (commandFor ({ "info", "song.torvex" }));
    EXPECT_EQ (result.value ("exitCode", -1), 0) << result;
    // The host reads a connection's frames in order on one thread and
    // answers each before it reads the next: an answer to an earlier frame
    // would have come before this result, or be among the jobs posted
    // before now.
    ASSERT_TRUE (deliverPostedMessages());
    EXPECT_EQ (client.numResults(), 1u) << "only the command was answered";
    EXPECT_FALSE (client.lost.load());
}

TEST_F (AgentHostTest, ACommandFrameAboveOneMebibyteOrWithAWrongMagicEndsTheConnection)
{
    openInHost();
    // 1,048,576 bytes of payload. The limit itself is still accepted, and the first length refused
    // is one byte more.
    constexpr uint32_t limit = 1024u * 1024u;

    /** A valid info command padded with an unknown member to the length. */
    auto paddedCommand = [this] (size_t length)
    {
        // The command is first measured with an empty padding. Each x adds one byte to the JSON
        // text, as it needs no escaping, so length minus bare gives the exact number. With a bare
        // text of 300 bytes, the limit takes 1,048,276 of them.
        auto command = commandFor ({ "info", "song.torvex" });
        command["padding"] = "";
        const auto bare = command.dump().size();
        command["padding"] = std::string (length - bare, 'x');
        const auto text = command.dump();
        EXPECT_EQ (text.size(), length);
        return text;
    };

    const auto infoText = commandFor ({ "info", "song.torvex" }).dump();

    struct Case
    {
        const char* label;
        uint32_t magic;
        // The length written in the frame's header, kept apart from the payload so that a case can
        // announce more than it sends.
        uint32_t announced;
        std::string payload;
        bool answered;
    };

    // The two oversized cases send no payload, so the host has to decide on the header alone. The
    // wrong magic differs in a single bit and comes with a correct length and a valid command,
    // which leaves the magic as the reason for the drop.
    const std::vector<Case> cases {
        { "exactly the limit", kFrameMagic, limit, paddedCommand (limit), true },
        { "one byte above the limit, announced only", kFrameMagic, limit + 1, "", false },
        { "a huge length, announced only", kFrameMagic, 0xfffffff0u, "", false },
        { "a wrong magic", kFrameMagic ^ 1u, (uint32_t) infoText.size(), infoText, false },
    };

    for (const auto& c : cases)
    {
        RawAgentSocket peer (host->getPort());
        ASSERT_TRUE (peer.isOpen()) << c.label;
        // The greeting has to be taken off the socket first; otherwise the later read would return
        // it in place of the command's reply.
        EXPECT_FALSE (peer.readFrame (10000).empty()) << c.label << ": the hello";
        ASSERT_TRUE (peer.writeFrame (c.magic, c.announced, c.payload)) << c.label;

        if (c.answered)
        {
            // The reply depends on jobs for this thread, so the loop runs until data has arrived,
            // and only then does the test read.
            ASSERT_TRUE (runMessageLoopUntil ([&] { return peer.hasData(); }, 30000)) << c.label;
            const auto reply = peer.readFrame (10000);
            ASSERT_TRUE (nlohmann::json::accept (reply)) << c.label;
            EXPECT_EQ (nlohmann::json::parse (reply).value ("exitCode", -1), 0) << c.label;
        }
        else
        {
            // No loop runs here: the connection is expected to end without any help from the
            // message thread.
            EXPECT_TRUE (peer.closedByPeer (5000)) << c.label << ": the host drops the connection";
        }
    }

    TestAgentClient next;
    ASSERT_TRUE (next.connect (host->getPort()));
    EXPECT_EQ (next.ask (commandFor ({ "info", "song.torvex" })).value ("exitCode", -1), 0) << "the host serves on";
}

// The command reaches the host and has its first job queued, and then the client disappears. The
// host must finish with it, leave the document alone and be free for the next client.
TEST_F (AgentHostTest, AClientThatGoesAwayMidCommandLeavesTheHostServing)
{
    openInHost();

    {
        // Sent while this thread holds the loop back; the client is gone
        // before the command's jobs run and its result is sent.
        const auto threadsBefore = threadIds();
        // Declared in the inner scope so that its destruction is the disconnect, at a moment when
        // this thread has not yet let any job run.
        TestAgentClient gone;
        ASSERT_TRUE (gone.connect (host->getPort()));
        ASSERT_TRUE (gone.send (commandFor ({ "split", "song.torvex", "--at", "2" })));
        ASSERT_TRUE (waitUntilANewThreadWaitsForItsJob (threadsBefore)) << "the command's first job was never posted";
    }

    // The host's end of the connection is established, or in close-wait
    // once the client's close arrives, until the result is sent to nobody,
    // which is after the command released busy.
    const auto port = host->getPort();
    // Adding the two states covers both moments, before and after the host's side notices the
    // close. A sum of 0 means that the conversation is over on both ends.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return countSockets (port, "01") + countSockets (port, "08") == 0; }, 30000))
        << "the command ended";

    // Nobody was left to hear of the change, so none was made.
    EXPECT_EQ (openClipsOnTrack (1), 1u);
    EXPECT_FALSE (engine->undoManager->canUndo());
    EXPECT_EQ (applied, 0);

    TestAgentClient next;
    ASSERT_TRUE (next.connect (host->getPort()));
    const auto result = next.ask (commandFor ({ "info", "song.torvex" }));
    EXPECT_EQ (result.value ("exitCode", -1), 0) << "not busy any more: " << result;
}

TEST_F (AgentHostTest, ACommandSentTheMomentTheLastResultArrivedIsNeverRefusedAsBusy)
{
    // Forty rounds give a gap between sending a result and releasing busy many chances to show. A
    // host that released after sending would at times refuse the next command.
    openInHost();

    // As a script runs one verb after another: each on a new connection,
    // sent as soon as the one before has its result.
    for (int i = 0; i < 40; ++i)
    {
        TestAgentClient client;
        ASSERT_TRUE (client.connect (host->getPort()));
        const auto result = client.ask (commandFor ({ "info", "song.torvex" }));
        ASSERT_EQ (result.value ("exitCode", -1), 0) << "command " << i << ": " << result;
    }
}

// The client's patience ends while its split is still held back. It reports a failure, so the
// split must not be made afterwards, and a later retry must find one clip to split and not two.
TEST_F (AgentHostTest, AClientThatGaveUpWaitingHasNothingChangedAfterItsFailure)
{
    // The verb's job waits on its connection's thread until the client has
    // given up, as a long separate outlasts the client's patience.
    scripted.holdBeforePosting (2);
    openInHost (scripted.make());
    const auto stateBefore = documentState();

    ProgramOptions options;
    options.environment.push_back ({ "KESTROLIN_AGENT_RESULT_WAIT_MS", "1500" });
    // besideHost does not fit here: it adds the long wait, and it then expects the host's end of
    // the conversation to close, which cannot happen while that connection's thread is held.
    auto client = std::async (std::launch::async, [this, options]
                              { return kestrolin ({ "split", "song.torvex", "--at", "2", "--json" }, options); });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client.wait_for (0s) == std::future_status::ready; }));
    const auto run = client.get();
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (envelopeOf (run)["error"]["code"], "host_unavailable") << run.out;
    EXPECT_TRUE (scripted.held.load()) << "the client gave up while the verb waited";

    scripted.release();
    // Both counts are needed: two jobs have run, and no thread is still inside the dispatcher.
    // Checking the document earlier could miss a change that comes late.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return scripted.run.load() == 2 && scripted.inside.load() == 0; }))
        << "the held job ran";

    EXPECT_EQ (documentState(), stateBefore) << "the failure the client reported stays true";
    EXPECT_EQ (openClipsOnTrack (1), 1u);
    EXPECT_FALSE (engine->undoManager->canUndo());
    EXPECT_EQ (applied, 0);

    const auto again = besideHost ({ "split", "song.torvex", "--at", "2", "--json" });
    EXPECT_EQ (again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ (openClipsOnTrack (1), 2u) << "a retry makes the change once";
}

// One case throws in a job on the message thread, the other while a job is being handed over on
// the connection's thread. In both the client must get the exception's own text, and the next
// command must not be refused as busy.
TEST_F (AgentHostTest, AnExceptionInACommandReachesItsClientAndLeavesTheLinkFree)
{
    struct Case
    {
        // Each case opens the host itself because the exception goes in at a different place: a
        // hook set after opening, or a dispatcher given to it.
        const char* label;
        /** Opens the host so that the first command meets the exception. */
        std::function<void()> open;
        std::string text;
    };

    const std::vector<Case> cases {
        { "a job on the message thread throws",
          [this]
          {
              openInHost();
              host->onProjectApplied = [] { throw std::runtime_error ("the window could not refresh"); };
          },
          "the window could not refresh" },
        { "handing a job over throws on the connection's thread",
          [this]
          {
              // The counter is shared through a pointer, so copies of this function still count
              // together. The first job handed over throws and later ones go on to the scripted
              // dispatcher, which lets the follow-up command succeed.
              openInHost ([inner = scripted.make(), calls = std::make_shared<int> (0)] (std::function<void()> job)
                          {
                              if ((*calls)++ == 0)
                                  throw std::runtime_error ("no message thread to run on");

                              inner (std::move (job));
                          });
          },
          "no message thread to run on" },
    };

    for (const auto& c : cases)
    {
        c.open();

        const auto failed = besideHost ({ "split", "song.torvex", "--at", "2", "--json" });
        EXPECT_EQ (failed.exitCode, 1) << c.label << failed.out << failed.err;
        EXPECT_EQ (envelopeOf (failed)["error"], (nlohmann::json { { "code", "exception" }, { "message", c.text } }))
            << c.label << ": " << failed.out;

        // Takes the throwing hook away before the host is used again. The counting hook goes with
        // it, which does no harm as this test does not look at applied.
        host->onProjectApplied = nullptr;
        const auto next = besideHost ({ "info", "song.torvex", "--json" });
        EXPECT_EQ (next.exitCode, 0) << c.label << ": the link is free again; " << next.out;

        TearDown();
        applied = 0;
    }
}

// The client runs in a folder that is neither the workspace nor the host's own, and both of its
// paths are relative. The project is found one level up, and the output must land beside the
// client.
TEST_F (AgentHostTest, ARelativeOutputPathResolvesAgainstTheClientsFolder)
{
    openInHost (scripted.make());
    const auto elsewhere = file ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());

    const auto package = snapshot (file ("song.torvex"));

    ProgramOptions options;
    options.workingDirectory = elsewhere;
    const auto run = besideHost ({ "export", "../song.torvex", "-o", "out.wav", "--json" }, options);
    EXPECT_EQ (snapshot (file ("song.torvex")), package) << "the project is not written";

    EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
    // Two jobs show that the export was routed. A local run would leave the same file in the same
    // place and pass the other checks.
    EXPECT_EQ (scripted.run.load(), 2) << "the host ran it";
    EXPECT_TRUE (elsewhere.getChildFile ("out.wav").existsAsFile());
    // Together with the next two checks this rules out the workspace, the package and the host's
    // working directory, the places a wrongly resolved path would most likely point to.
    EXPECT_FALSE (file ("out.wav").exists());
    EXPECT_FALSE (file ("song.torvex/out.wav").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("out.wav").exists()) << "not the host's folder";
    EXPECT_EQ (applied, 0);
}

//==============================================================================
// The real binary beside the host, not routed

TEST_F (AgentHostTest, AStaleMarkerLetsTheVerbRunLocallyAndStays)
{
    // The host keeps running and listening, and only the process number in its marker is replaced.
    // Had the client trusted the marker, the split would have gone to the open document and not to
    // the file.
    openInHost();
    const auto marker = hostMarkerFile (projectFile);
    auto stale = nlohmann::json::parse (fileText (marker));
    stale["pid"] = deadProcessId();
    writeWithMode (marker, stale.dump());
    const auto staleText = fileText (marker);

    std::string why;
    ASSERT_FALSE (readHostMarker (projectFile, &why).has_value());
    // The reason is filled in when a marker is distrusted and stays empty when its process is
    // simply gone. Without this check a marker rejected for its file mode could pass for a stale
    // one.
    ASSERT_EQ (why, "") << "stale for the ordinary reason, not distrusted";
    const auto stateBefore = documentState();

    const auto run = besideHost ({ "split", "song.torvex", "--at", "2", "--json" });
    EXPECT_EQ (run.exitCode, 0) << run.out << run.err;

    EXPECT_EQ (clipsOnTrack (savedSummary(), 1), 2u) << "the split was saved to the file";
    EXPECT_EQ (fileText (marker), staleText) << "the marker stays as it was";
    EXPECT_EQ (documentState(), stateBefore);
}

// Here the marker is valid and the host reachable, so the switch alone decides. The split must
// reach the file while the open document, its undo history and the marker stay as they were.
TEST_F (AgentHostTest, WithRoutingSwitchedOffTheVerbRunsOnTheSavedFile)
{
    openInHost();
    const auto markerText = fileText (hostMarkerFile (projectFile));
    const auto stateBefore = documentState();

    ProgramOptions options;
    options.environment.push_back ({ "KESTROLIN_AGENT_ROUTING", "0" });
    const auto run = besideHost ({ "split", "song.torvex", "--at", "2", "--json" }, options);
    EXPECT_EQ (run.exitCode, 0) << run.out << run.err;

    EXPECT_EQ (clipsOnTrack (savedSummary(), 1), 2u) << "saved";
    EXPECT_EQ (documentState(), stateBefore) << "the host's document is untouched";
    EXPECT_FALSE (engine->undoManager->canUndo());
    EXPECT_EQ (fileText (hostMarkerFile (projectFile)), markerText);
    EXPECT_EQ (applied, 0);
}

// The host would refuse create as well, and also without posting a job, so the error code is what
// tells the two apart: "exists" comes from the local verb, "verb_not_hosted" from the host.
TEST_F (AgentHostTest, CreateIsNeverRouted)
{
    openInHost (scripted.make());
    const auto before = snapshot (workspace.get());

    const auto run = besideHost ({ "create", "song.torvex", "--json" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (envelopeOf (run)["error"]["code"], "exists") << "the local verb's refusal, not the host's" << run.out;
    EXPECT_EQ (scripted.posted.load(), 0);
    EXPECT_EQ (snapshot (workspace.get()), before);
}

//==============================================================================
// Publishing

TEST_F (AgentHostTest, PublishingTheSameFileTwiceKeepsTheListenerAndTheMarker)
{
    openInHost();
    const auto port = host->getPort();
    const auto markerText = fileText (hostMarkerFile (projectFile));
    const auto marker = nlohmann::json::parse (markerText);
    EXPECT_EQ (marker["port"], port);
    EXPECT_EQ (marker["pid"], (int) ::getpid());

    // A second publication of the same file must change nothing, since clients may already have
    // read the port and token from the marker.
    host->publish (projectFile);

    EXPECT_EQ (host->getPort(), port);
    // An unchanged port could still hide a second socket listening on it, so the listeners are
    // counted too.
    EXPECT_EQ (countSockets (port, "0A"), 1) << "one listener";
    EXPECT_EQ (host->getPublishedFile(), projectFile);
    EXPECT_EQ (fileText (hostMarkerFile (projectFile)), markerText) << "same bytes, same token";
    EXPECT_TRUE (publishErrors.empty());

    TestAgentClient client;
    ASSERT_TRUE (client.connect (port));
    EXPECT_EQ (client.ask (commandFor ({ "info", "song.torvex" })).value ("exitCode", -1), 0);
}

TEST_F (AgentHostTest, AnEmptyMissingOrFolderPathUnpublishesSilently)
{
    // None of these paths names an existing file. Publishing one ends the earlier publication and
    // is not an error, unlike a marker that cannot be written.
    const std::vector<std::pair<const char*, juce::File>> cases {
        { "empty", juce::File() },
        { "missing", file ("song.torvex/Missing.json") },
        { "folder", file ("song.torvex") },
    };

    for (const auto& [label, path] : cases)
    {
        // Opened again for each case, so that there is always an earlier publication that has to
        // end.
        openInHost();
        const auto oldPort = host->getPort();

        host->publish (path);

        EXPECT_EQ (host->getPort(), 0) << label;
        EXPECT_EQ (host->getPublishedFile(), juce::File()) << label;
        EXPECT_FALSE (hostMarkerFile (projectFile).exists()) << label << ": the earlier publication ends";
        EXPECT_TRUE (publishErrors.empty()) << label;
        TestAgentClient client;
        // A port of 0 is only what the host reports; the failed connection shows that the old
        // listener is really closed.
        EXPECT_FALSE (client.connect (oldPort)) << label;

        TearDown();
    }
}

// Publishing moves from a working project to one whose marker cannot be written. The host must
// report one error, end up publishing nothing, and not claim the marker path it failed to take.
TEST_F (AgentHostTest, AMarkerThatCannotBeWrittenIsAPublishErrorAndStopThenRemovesNoMarker)
{
    struct Case
    {
        const char* label;
        /** Root writes into any folder, so only an ordinary user sees the refusal. */
        bool needsOrdinaryUser;
        // Makes the marker unwritable, and restore puts that right. Restoring comes before the
        // test writes a marker of its own, and it also lets the package be deleted later.
        std::function<void (const juce::File& package)> spoil;
        std::function<void (const juce::File& package)> restore;
    };

    // Mode 0555 lets the folder be read and entered but not written, and 0755 gives its owner that
    // right back. The second case puts a folder with something in it under the marker's name,
    // where no file can then be put.
    const std::vector<Case> cases {
        { "a package folder nobody may write", true,
          [] (const juce::File& package) { ASSERT_EQ (::chmod (package.getFullPathName().toRawUTF8(), 0555), 0); },
          [] (const juce::File& package) { ASSERT_EQ (::chmod (package.getFullPathName().toRawUTF8(), 0755), 0); } },
        { "a folder in the marker's place", false,
          [] (const juce::File& package) { ASSERT_TRUE (package.getChildFile ("Host.json/inside").createDirectory()); },
          [] (const juce::File& package) { ASSERT_TRUE (package.getChildFile ("Host.json").deleteRecursively()); } },
    };

    for (const auto& c : cases)
    {
        if (c.needsOrdinaryUser && ::geteuid() == 0)
            continue;

        openInHost();
        const auto package = file ("other.torvex");
        package.deleteRecursively();
        // The song package is published at this moment, so the copy would bring its marker along;
        // that is why the marker is removed before the folder is spoiled.
        ASSERT_TRUE (file ("song.torvex").copyDirectoryTo (package));
        package.getChildFile ("Host.json").deleteFile();
        const auto otherProject = package.getChildFile ("Project.json");
        c.spoil (package);
        // The list lives as long as the test, so errors from the case before would otherwise be
        // counted.
        publishErrors.clear();

        host->publish (otherProject);

        ASSERT_EQ (publishErrors.size(), 1u) << c.label;
        EXPECT_EQ (publishErrors[0], otherProject) << c.label;
        EXPECT_EQ (host->getPort(), 0) << c.label;
        EXPECT_EQ (host->getPublishedFile(), juce::File()) << c.label;
        EXPECT_FALSE (hostMarkerFile (projectFile).exists()) << c.label << ": the earlier publication ended first";

        // A marker that appears there afterwards is not this host's to remove.
        c.restore (package);
        // Stands for a marker that someone else wrote after the failure. A host that removed
        // markers by path alone would delete it on stop.
        writeWithMode (package.getChildFile ("Host.json"), "{}");
        host->stop();
        EXPECT_TRUE (package.getChildFile ("Host.json").existsAsFile()) << c.label;
        // Still the one error from publish: stopping adds none.
        EXPECT_EQ (publishErrors.size(), 1u) << c.label;

        TearDown();
    }
}

TEST_F (AgentHostTest, StopRemovesTheMarkerAndClosesThePort)
{
    openInHost();
    const auto port = host->getPort();

    host->stop();

    EXPECT_FALSE (hostMarkerFile (projectFile).exists());
    EXPECT_EQ (host->getPort(), 0);
    EXPECT_EQ (host->getPublishedFile(), juce::File());
    TestAgentClient client;
    EXPECT_FALSE (client.connect (port));

    host->stop();
    EXPECT_TRUE (publishErrors.empty()) << "stopping twice is harmless";
}

TEST_F (AgentHostTest, PublishingAgainAfterStopDrawsAFreshTokenAndRefusesTheOldOne)
{
    openInHost();
    // Built before the stop because commandFor reads the token from the marker, which stop
    // removes. Built later, it would carry no token or the new one.
    const auto oldCommand = commandFor ({ "info", "song.torvex" });
    host->stop();

    host->publish (projectFile);
    ASSERT_GT (host->getPort(), 0);
    const auto freshToken = token();
    EXPECT_EQ (freshToken.size(), 64u);
    EXPECT_NE (freshToken, oldCommand.value ("token", ""));

    TestAgentClient client;
    ASSERT_TRUE (client.connect (host->getPort()));
    // Port, project and arguments are all right for the new publication, so the token is the only
    // thing left to refuse. The next command on the same connection shows that the refusal did not
    // end it.
    const auto refused = client.ask (oldCommand);
    EXPECT_EQ (refused["envelope"]["error"].value ("code", ""), "not_authorized") << refused;
    EXPECT_EQ (client.ask (commandFor ({ "info", "song.torvex" })).value ("exitCode", -1), 0);
}

// Identifies the two sockets of one conversation by comparing the process's open sockets before
// and after connecting, then follows the host's end. It must outlive the client and go away when
// another client connects.
TEST_F (AgentHostTest, AConnectionWhoseClientWentAwayIsClosedWhenTheNextClientConnects)
{
    openInHost();
    const auto port = host->getPort();
    const auto socketsBefore = openSockets();
    std::set<std::string> conversation;
    const auto threadsBeforeGone = threadIds();

    {
        TestAgentClient gone;
        ASSERT_TRUE (gone.connect (port));
        // The greeting proves that the host has accepted the connection, so its end is among the
        // open sockets by the time they are listed.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return gone.numHellos() == 1; }, 10000));

        for (const auto& socket : openSockets())
            if (socketsBefore.count (socket) == 0)
                conversation.insert (socket);

        // Client and host share this process, which is why both ends show up in the same list.
        ASSERT_EQ (conversation.size(), 2u) << "the client's end and the host's end";
    }

    // What is left of the conversation is the host's end, kept until pruned.
    std::set<std::string> hostEnd;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        // The condition is tried many times, so the set is rebuilt on each try; otherwise the
        // client's end, once seen, would never drop out.
        hostEnd.clear();

        for (const auto& socket : openSockets())
            if (conversation.count (socket) != 0)
                hostEnd.insert (socket);

        return hostEnd.size() == 1;
    }, 10000));

    // The host's reading thread has seen the end of the conversation once
    // it has ended, with the client's reader; a prune of its own would
    // have come then, or in a job it posted.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return threadsNotIn (threadIds(), threadsBeforeGone).empty(); }, 10000));
    ASSERT_TRUE (deliverPostedMessages());
    EXPECT_EQ (openSockets().count (*hostEnd.begin()), 1u) << "nothing prunes before the next connect";

    TestAgentClient next;
    ASSERT_TRUE (next.connect (port));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return openSockets().count (*hostEnd.begin()) == 0; }, 10000))
        << "pruned at the next connect";
    EXPECT_EQ (next.ask (commandFor ({ "info", "song.torvex" })).value ("exitCode", -1), 0);
}

//==============================================================================
// Busy

TEST_F (AgentHostTest, RecordingExportingAndPlayingRefuseWhatTheyMust)
{
    openInHost();

    struct Case
    {
        const char* label;
        bool recording, rendering, playing;
        const char* verb;
        std::string code;
    };

    // Cases with two states fix the order of precedence: recording comes before rendering, and
    // rendering before playing. Playing alone stops export but not info or split. The idle export
    // stands last because it writes busy.wav, which the refused cases expect not to exist.
    const std::vector<Case> cases {
        { "recording and rendering, info", true, true, false, "info", "recording_in_progress" },
        { "recording, export", true, false, false, "export", "recording_in_progress" },
        { "rendering, info", false, true, false, "info", "render_in_progress" },
        { "rendering and playing, export", false, true, true, "export", "render_in_progress" },
        { "playing, export", false, false, true, "export", "transport_busy" },
        { "playing, info", false, false, true, "info", "" },
        { "playing, split", false, false, true, "split", "" },
        { "idle, export", false, false, false, "export", "" },
    };

    const std::map<std::string, std::string> messages {
        { "recording_in_progress", "Kestrolin is recording; applying a change would stop the take" },
        { "render_in_progress", "Kestrolin is exporting; wait for it to finish, then run the command again" },
        { "transport_busy", "Kestrolin is playing; stop the transport before exporting" },
    };

    const std::map<std::string, juce::StringArray> commands {
        { "info", { "info", "song.torvex" } },
        { "export", { "export", "song.torvex", "-o", "busy.wav" } },
        { "split", { "split", "song.torvex", "--at", "2" } },
    };

    TestAgentClient client;
    ASSERT_TRUE (client.connect (host->getPort()));

    for (const auto& c : cases)
    {
        if (c.recording)
            startRecording();

        // A counter above 0 makes the host take an export to be running, so no real render is
        // needed.
        engine->scheduler->renderCounter = c.rendering ? 1 : 0;

        if (c.playing)
            startTransport();

        const auto refusal = host->checkBusy (c.verb);
        EXPECT_EQ (refusal.code, c.code) << c.label;
        EXPECT_EQ (refusal.message, c.code.empty() ? std::string() : messages.at (c.code)) << c.label;

        // Read after the case's state is set up, and anew for each case, since the split case
        // changes the document. Parts that move by themselves, as while playing, are left out of
        // the comparison.
        const auto stateBefore = withoutVolatileState (documentState());
        const auto package = snapshot (file ("song.torvex"));
        const auto result = client.ask (commandFor (commands.at (c.verb)));
        ASSERT_FALSE (result.is_null()) << c.label;
        EXPECT_EQ (snapshot (file ("song.torvex")), package) << c.label;

        if (c.code.empty())
        {
            EXPECT_EQ (result.value ("exitCode", -1), 0) << c.label << result;
        }
        else
        {
            EXPECT_EQ (result.value ("exitCode", -1), 1) << c.label;
            EXPECT_EQ (result["envelope"]["error"], (nlohmann::json { { "code", c.code }, { "message", messages.at (c.code) } }))
                << c.label;
            // An empty log shows that the verb was turned away before it could report anything.
            EXPECT_EQ (result["log"], nlohmann::json::array()) << c.label;
            EXPECT_EQ (withoutVolatileState (documentState()), stateBefore) << c.label;
            EXPECT_FALSE (file ("busy.wav").exists()) << c.label;
        }

        stopTransport();
        engine->scheduler->renderCounter = 0;
        stopRecording();
    }
}

// The first job finds the host idle, and the take starts before the second. The busy state must
// therefore be checked again before the verb runs; a check at the start alone would let the split
// stop the take.
TEST_F (AgentHostTest, RecordingThatStartsBetweenTheJobsKeepsTheVerbFromRunning)
{
    scripted.beforeJob = [this] (int job)
    {
        if (job == 2)
            startRecording();
    };
    openInHost (scripted.make());
    const auto stateBefore = documentState();
    const auto package = snapshot (file ("song.torvex"));

    const auto run = besideHost ({ "split", "song.torvex", "--at", "2", "--json" });

    EXPECT_EQ (snapshot (file ("song.torvex")), package);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (envelopeOf (run)["error"]["code"], "recording_in_progress") << run.out;
    EXPECT_EQ (run.err, "") << "the verb logged nothing: it never ran";
    // Two jobs ran, so the refusal came from the second and not from the check at the start.
    EXPECT_EQ (scripted.run.load(), 2);
    // The take ends before the state is compared, so that recording itself does not count as a
    // difference from the state read at the beginning.
    stopRecording();
    EXPECT_EQ (documentState(), stateBefore);
    EXPECT_FALSE (engine->undoManager->canUndo());
    EXPECT_EQ (applied, 0);
}

//==============================================================================
// Stopping with a command in flight

TEST_F (AgentHostTest, StopWithAJobPostedButNotRunReturnsAndTheClientSeesTheConnectionLost)
{
    // The hand-made client shows what happens on the connection, a loss with no result, and the
    // real binary shows how its user is told of it.
    for (const bool realBinary : { false, true })
    {
        const auto label = realBinary ? "the real binary" : "a hand-made client";
        openInHost();
        const auto stateBefore = documentState();
        const auto port = host->getPort();
        auto package = snapshot (file ("song.torvex"));
        package.erase ("Host.json"); // stop removes it

        // The client sends its command while this thread holds the message
        // loop back, so the command's first job waits in the queue.
        TestAgentClient client;
        std::future<ProgramRun> binary;
        const auto threadsBefore = threadIds();

        if (realBinary)
        {
            ProgramOptions options;
            options.environment.push_back ({ "KESTROLIN_AGENT_RESULT_WAIT_MS", "60000" });
            // Started without besideHost, which would run the message loop at once and let the
            // queued job go ahead.
            binary = std::async (std::launch::async, [this, options]
            {
                return kestrolin ({ "split", "song.torvex", "--at", "2", "--json" }, options);
            });
            EXPECT_TRUE (waitWithoutLoop ([&] { return countSockets (port, "01") == 1; }, 30000)) << "the binary connected";
        }
        else
        {
            ASSERT_TRUE (client.connect (port));
            ASSERT_TRUE (client.send (commandFor ({ "split", "song.torvex", "--at", "2" })));
        }

        ASSERT_TRUE (waitUntilANewThreadWaitsForItsJob (threadsBefore)) << label << ": the command's first job was never posted";

        // Stopped from a helper thread while this one still keeps the loop
        // back, so that a stop which waits for the queued job fails here
        // instead of hanging the test program.
        const auto stopped = std::make_shared<std::atomic<bool>> (false);
        std::string stderrText;
        {
            const StreamCapture errors (std::cerr);
            // Takes the bare pointer, so the host must outlive the call. The flag is set after
            // stop returns, which makes it the sign that the host may be used again here.
            std::thread ([h = host.get(), stopped] { h->stop(); *stopped = true; }).detach();

            if (! waitWithoutLoop ([&] { return stopped->load(); }, 30000))
            {
                // Gives up ownership on purpose: TearDown would otherwise destroy the host while
                // the other thread is still inside it.
                host.release(); // still inside stop on its own thread
                FAIL() << label << ": stop did not return while a job waited for the message thread";
            }

            stderrText = errors.text();
        }

        // JUCE writes this text when a thread does not end in time and has to be killed. Its
        // absence shows that the connections' threads ended by themselves.
        EXPECT_EQ (stderrText.find ("killing thread by force"), std::string::npos) << label << stderrText;

        if (realBinary)
        {
            // The stop is over, so the loop may run again. The job left in the queue can run from
            // here on, and the checks below show that it changes nothing.
            ASSERT_TRUE (runMessageLoopUntil ([&] { return binary.wait_for (0s) == std::future_status::ready; }));
            const auto run = binary.get();
            EXPECT_EQ (run.exitCode, 1);
            EXPECT_EQ (envelopeOf (run)["error"]["code"], "host_unavailable") << run.out;
        }
        else
        {
            EXPECT_TRUE (runMessageLoopUntil ([&] { return client.lost.load(); }, 10000)) << label;
            EXPECT_EQ (client.numResults(), 0u) << label;
        }

        // The stop has ended the connections' threads: the jobs they left
        // in the queue run here and must do nothing.
        ASSERT_TRUE (deliverPostedMessages());
        EXPECT_EQ (documentState(), stateBefore) << label;
        EXPECT_EQ (snapshot (file ("song.torvex")), package) << label;
        EXPECT_FALSE (engine->undoManager->canUndo()) << label;
        EXPECT_EQ (applied, 0) << label;
        TearDown();
    }
}
