/*
 * Checks how a whole project is written to JSON, read back, restored in place, cleared and started
 * anew, with a scheduler and a device object wired to a test document. Reading clears the document
 * first and then fills it, while restoring checks the tempo before it touches anything and can
 * keep the view state and transport. Both bypass the device while they work and lift the bypass
 * again even when they throw. Change and action messages arrive later through the message queue,
 * so tests pump it before looking at what was recorded.
 */
#include "engine/LinkAudioDevice.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "engine/PlayListScheduler.h"
#include "model/TrackColourPalette.h"
#include "storage/ProjectFolders.h"
#include "storage/ProjectSerializer.h"
#include "support/AudioFixtures.h"
#include "support/NetworkIsolation.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

using namespace torvex;
using namespace torvex::test;
using json = nlohmann::json;

namespace
{
    struct SerializerTest : ::testing::Test
    {
        SerializerTest()
        {
            // The colour palette and the current project folder outlive a test, so the palette
            // starts over here and the folder is remembered for the destructor to put back.
            TrackColourPalette::reset();
            savedProjectFolder = currentProjectFolder();

            scheduler = std::make_shared<PlayListScheduler> (doc.container, doc.resourceContainer, doc.tempoProvider,
                                                             doc.linkEngine, std::make_shared<AudioClipContainer>(),
                                                             doc.voiceSources, doc.playback, doc.busInterface,
                                                             doc.transportLoop);
            device = std::make_shared<LinkAudioDevice> (doc.linkEngine, scheduler);
            // The last argument is called in the course of a clear. It counts the calls and notes
            // whether the device was bypassed at that very moment, which a test could not see from
            // outside.
            serializer = std::make_shared<ProjectSerializer> (doc.container, doc.resourceContainer, scheduler, device,
                                                              doc.busInterface, doc.undoManager,
                                                              [this]
                                                              {
                                                                  ++forgetCalls;
                                                                  bypassedWhileClearing = device->isBypassed();
                                                              });

            doc.tempoProvider->addActionListener (&tempoMessages);
            doc.container->juce::ActionBroadcaster::addActionListener (&containerMessages);
            doc.container->juce::ChangeBroadcaster::addChangeListener (&containerChanges);
            // Messages queued while the objects were being built are delivered here, not in the
            // middle of a test.
            deliverMessages();
        }

        ~SerializerTest() override
        {
            // The recorders are declared after doc and so are destroyed before it; without these
            // removals the document's broadcasters would keep pointers to dead listeners.
            doc.tempoProvider->removeActionListener (&tempoMessages);
            doc.container->juce::ActionBroadcaster::removeActionListener (&containerMessages);
            doc.container->juce::ChangeBroadcaster::removeChangeListener (&containerChanges);
            currentProjectFolder() = savedProjectFolder;
        }

        std::shared_ptr<AudioTrack> addTrack (const juce::String& name, std::initializer_list<float> gains)
        {
            auto track = doc.container->addTrack (name);

            for (auto gain : gains)
                track->addChannel()->setGain (gain);

            return track;
        }

        /** A state whose document is the given track layout. */
        json stateWithTracks (std::initializer_list<std::initializer_list<float>> layout, double tempo = 120.0)
        {
            // The layout is built in a second document, so the fixture's own tracks stay as the
            // test set them up.
            TestDocument other;
            // The temporary project folder is process-wide and shared with the fixture's document,
            // so this short-lived one is marked as not owning it.
            other.resourceContainer->ownsTemporaryProjectFolder = false;
            int n = 0;

            for (const auto& gains : layout)
            {
                // Names run T1, T2 and so on, which lets a test tell a restored track from one it
                // added by hand.
                auto track = other.container->addTrack ("T" + juce::String (++n));

                for (auto gain : gains)
                    track->addChannel()->setGain (gain);
            }

            // The result has tracks and a tempo but no scheduler or ui_state entry. Tests that
            // need those add them, and others rely on their absence.
            json state;
            other.container->writeToJson (state);
            state["tempo"] = tempo;
            return json { { "torvex", state } };
        }

        /** A one-channel track with one clip of a real file at the position. */
        std::shared_ptr<AudioTrack> addClipTrack (const juce::File& file, double positionClocks)
        {
            // An ASSERT cannot be used in a function that returns a value, so a failed write is
            // recorded and the function carries on.
            EXPECT_TRUE (writeTestAudio (file, 1, 0.5));
            auto track = addTrack ("Audio", { 1.0f });
            auto group = track->addResourceGroup();
            std::shared_ptr<juce::AudioFormatReader> reader (doc.resourceContainer->getFormatManager().createReaderFor (file));
            auto resource = doc.resourceContainer->addResource (juce::URL (file), reader, track, group, 0, 0);
            track->addClipForResource (resource, group, timeunit::clocks, positionClocks);
            return track;
        }

        void fillUndoHistory()
        {
            // The undo manager takes ownership of the action. Starting a new transaction
            // afterwards keeps later edits from joining this one.
            doc.undoManager->perform (new NoOpAction(), "edit");
            doc.undoManager->beginNewTransaction();
            ASSERT_TRUE (doc.undoManager->canUndo());
        }

        /** Messages delivered since the last call. */
        std::vector<std::string> takeMessages (ActionRecorder& recorder)
        {
            // The queue is pumped before the copy so that messages already sent but not yet
            // delivered are included. Clearing afterwards means that the next call starts from
            // nothing.
            deliverMessages();
            auto result = recorder.messages;
            recorder.messages.clear();
            return result;
        }

        TestDocument doc;
        std::shared_ptr<PlayListScheduler> scheduler;
        std::shared_ptr<LinkAudioDevice> device;
        std::shared_ptr<ProjectSerializer> serializer;
        ActionRecorder tempoMessages, containerMessages;
        ChangeCounter containerChanges;
        int forgetCalls = 0;
        // Written by the callback given to the serializer. Tests set it back to false before a
        // read, so true proves that the clear ran with the device bypassed.
        bool bypassedWhileClearing = false;
        juce::File savedProjectFolder;
    };

    SchedulerState someTransport()
    {
        // The values differ from the defaults, which are false for editMode, true for
        // followTransport and zero for the positions. A test can therefore tell a kept record from
        // one that was reset.
        SchedulerState s;
        s.editMode = true;
        s.followTransport = false;
        s.transportPositionClocks = 480.0;
        s.startPositionClocks = 96.0;
        s.recordEnabled = true;
        s.recording = true;
        s.recordStartPositionClocks = 12.0;
        return s;
    }

    void expectStoredFields (const SchedulerState& actual, bool edit, bool follow, double transport, double start)
    {
        // These four are the fields that go into the project; recording fields are not stored, so
        // tests check them separately. The comparison is exact because the values pass through
        // JSON unchanged.
        EXPECT_EQ (actual.editMode, edit);
        EXPECT_EQ (actual.followTransport, follow);
        EXPECT_EQ (actual.transportPositionClocks, transport);
        EXPECT_EQ (actual.startPositionClocks, start);
    }

    template <typename Fn>
    std::string typeErrorOf (Fn&& fn)
    {
        // Exceptions other than type_error pass through and fail the test. If nothing is thrown,
        // the returned text matches none of the messages the tests search for.
        try
        {
            fn();
        }
        catch (const json::type_error& e)
        {
            return e.what();
        }

        return "no type error";
    }
}

//==============================================================================
TEST_F (SerializerTest, WrittenStateReadsBackAsTheSameProject)
{
    addTrack ("Drums", { 0.5f, 0.25f });
    addTrack ("Bass", { 0.75f });
    doc.container->setMasterGain (0.5f);
    doc.transportLoop->setLoopData ({ 48.0, 960.0, 1.0, true });
    doc.tempoProvider->tempo = 97.5;
    serializer->uiState = json { { "zoom", 3.5 }, { "scroll", 12 } };
    scheduler->setState (someTransport());

    // The old value under torvex is a string, so writing must replace it outright and not merge
    // into it, while the neighbouring key has to survive.
    json root { { "torvex", "earlier content" }, { "other", 1 } };
    ASSERT_TRUE (serializer->writeState (root));

    const auto& state = root["torvex"];
    std::vector<std::string> keys;
    for (const auto& item : state.items())
        keys.push_back (item.key());
    // JSON objects keep their keys sorted, so the list is alphabetical whatever order they were
    // written in. A new stored key has to be added here as well.
    EXPECT_EQ (keys, (std::vector<std::string> { "audio_tracks", "file_version", "loop_data", "master_gain",
                                                 "scheduler", "tempo", "ui_state" }));
    EXPECT_EQ (root["other"], 1);
    EXPECT_TRUE (state["file_version"].is_number_integer());
    EXPECT_EQ (state["file_version"], 1);
    EXPECT_EQ (state["tempo"], 97.5);
    EXPECT_EQ (state["ui_state"], serializer->uiState);
    EXPECT_EQ (state["scheduler"], (json { { "editMode", true }, { "followTransport", false },
                                           { "transportPositionClocks", 480.0 }, { "startPositionClocks", 96.0 } }));
    // Guards the text form: the version must come out as 1 and not 1.0.
    EXPECT_NE (root.dump (2).find ("\"file_version\": 1,"), std::string::npos);

    // Scramble everything the state holds, then read it back.
    const auto written = root;
    // The copy is taken before the read, so the later comparisons hold whatever readState does to
    // root. The track added next has neither name nor channels and must be gone afterwards.
    doc.container->clear();
    addTrack ("", {});
    doc.tempoProvider->tempo = 60.0;
    serializer->uiState = json::array();
    scheduler->setState ({});

    ASSERT_TRUE (serializer->readState (root, true));

    EXPECT_EQ (doc.container->getNumTracks(), 2);
    EXPECT_EQ (doc.tempoProvider->getTempo(), 97.5);
    EXPECT_EQ (serializer->uiState, written["torvex"]["ui_state"]);
    expectStoredFields (scheduler->getState(), true, false, 480.0, 96.0);
    // The stored record replaced the whole one, recording fields included.
    EXPECT_FALSE (scheduler->getState().recordEnabled);
    EXPECT_FALSE (scheduler->getState().recording);
    EXPECT_EQ (scheduler->getState().recordStartPositionClocks, 0.0);

    // Writing once more compares the whole state at once, gains, names and loop included, without
    // a check for each.
    json again;
    serializer->writeState (again);
    EXPECT_EQ (again["torvex"], written["torvex"]);
    EXPECT_FALSE (device->isBypassed());
}

TEST_F (SerializerTest, SchedulerObjectTakesDefaultsAndRejectsWrongTypes)
{
    struct Case { const char* text; bool edit, follow; double transport, start; };
    // A null counts as an empty object, a missing field takes its default, an unknown key is
    // ignored, and an integer such as 48 is read as 48.0.
    const Case accepted[] {
        { "null", false, true, 0.0, 0.0 },
        { "{}", false, true, 0.0, 0.0 },
        { R"({"editMode": true})", true, true, 0.0, 0.0 },
        { R"({"followTransport": false, "transportPositionClocks": 48})", false, false, 48.0, 0.0 },
        { R"({"startPositionClocks": 2.5, "unknown": "x"})", false, true, 0.0, 2.5 },
    };

    for (const auto& c : accepted)
    {
        SCOPED_TRACE (c.text);
        // Starting from a filled record shows that absent fields are overwritten. In the fourth
        // row editMode goes from true to false and the start position from 96 to 0, though the
        // text mentions neither.
        auto record = someTransport();
        SchedulerState::fromJson (json::parse (c.text), record);
        expectStoredFields (record, c.edit, c.follow, c.transport, c.start);
    }

    // The first three are not objects at all and fail on the field lookup; the others are objects
    // with a field of the wrong type. An explicit null field is an error, unlike a missing one.
    const std::pair<const char*, const char*> rejected[] {
        { "5", "cannot use value() with number" },
        { "\"x\"", "cannot use value() with string" },
        { "[]", "cannot use value() with array" },
        { R"({"editMode": 1})", "type must be boolean, but is number" },
        { R"({"followTransport": null})", "type must be boolean, but is null" },
        { R"({"startPositionClocks": "0"})", "type must be number, but is string" },
    };

    for (const auto& [text, message] : rejected)
    {
        SCOPED_TRACE (text);
        SchedulerState record;
        const auto parsed = json::parse (text);
        EXPECT_NE (typeErrorOf ([&] { SchedulerState::fromJson (parsed, record); }).find (message), std::string::npos);
    }
}

TEST_F (SerializerTest, MistypedSchedulerOrVersionFailsTheRead)
{
    for (const auto* extra : { R"({"scheduler": 5})", R"({"file_version": "1"})", R"({"scheduler": {"editMode": 0}})" })
    {
        SCOPED_TRACE (extra);
        addTrack ("", { 1.0f });
        auto root = stateWithTracks ({ { 1.0f } });
        // update lays the extra keys over the valid state, so the mistyped entry is the one thing
        // that can make the read fail.
        root["torvex"].update (json::parse (extra));

        EXPECT_THROW (serializer->readState (root, true), json::type_error);
        // The track added in this round is gone: the clear comes before the failure and is not
        // undone.
        EXPECT_EQ (doc.container->getNumTracks(), 0);
        EXPECT_FALSE (device->isBypassed());
    }

    // A boolean version is accepted and not used.
    auto root = stateWithTracks ({ { 1.0f } });
    root["torvex"]["file_version"] = true;
    EXPECT_TRUE (serializer->readState (root, true));
}

TEST_F (SerializerTest, FileTempoIsRaisedToThirtyWhileLinkIsOff)
{
    // There is a lower limit of 30 but no upper one, as the million shows. Not-a-number also ends
    // up at 30; it can be tested because the JSON stays in memory, where the value survives.
    const std::pair<double, double> cases[] {
        { 20.0, 30.0 }, { 30.0, 30.0 }, { 30.5, 30.5 }, { 300.0, 300.0 }, { 0.0, 30.0 },
        { -5.0, 30.0 }, { 1.0e6, 1.0e6 }, { std::numeric_limits<double>::quiet_NaN(), 30.0 },
    };

    for (const auto& [stored, expected] : cases)
    {
        SCOPED_TRACE (stored);
        auto root = stateWithTracks ({}, stored);
        // No expected value is 120, so in each round the read itself has to set the tempo.
        doc.tempoProvider->tempo = 120.0;

        ASSERT_TRUE (serializer->readState (root, true));

        EXPECT_EQ (doc.tempoProvider->getTempo(), expected);
        // Link is asked for the raised tempo, not the stored one: a stored 20 gives a request for
        // 30.
        EXPECT_EQ (doc.linkEngine->getRequests().requestedTempo, expected);
        EXPECT_EQ (takeMessages (tempoMessages), std::vector<std::string> { "tempo changed" });
    }

    // An integer tempo is a number too; restoring applies it the same way.
    auto root = stateWithTracks ({});
    root["torvex"]["tempo"] = 140;
    ASSERT_TRUE (serializer->restoreState (root, false));
    EXPECT_EQ (doc.tempoProvider->getTempo(), 140.0);
    EXPECT_EQ (takeMessages (tempoMessages), std::vector<std::string> { "tempo changed" });
}

TEST_F (SerializerTest, LinkTempoStaysWhileLinkIsOn)
{
    if (! isNetworkIsolated())
        GTEST_SKIP() << "switching Link networking on needs a network namespace of the test's own";

    doc.linkEngine->setEnabled (true);
    doc.tempoProvider->tempo = 133.0;
    // Enabling Link and setting the tempo may have left requests and messages behind. Both are
    // emptied so that what is seen below comes from the read and the restore.
    doc.linkEngine->takeRequests();
    takeMessages (tempoMessages);

    auto root = stateWithTracks ({ { 1.0f } }, 90.0);
    ASSERT_TRUE (serializer->readState (root, true));
    ASSERT_TRUE (serializer->restoreState (root, false));

    EXPECT_EQ (doc.tempoProvider->getTempo(), 133.0);
    EXPECT_EQ (doc.linkEngine->getRequests().requestedTempo, 0.0);
    EXPECT_TRUE (takeMessages (tempoMessages).empty());
    // Just the tempo is skipped while Link is on; the tracks of the stored state are still loaded.
    EXPECT_EQ (doc.container->getNumTracks(), 1);
}

TEST_F (SerializerTest, StateWithoutUsableTempoFailsAfterClearingAndResumesAudio)
{
    struct Case { const char* name; json root; const char* message; };
    // A boolean is refused as a tempo, although it is accepted as a file version. In the fourth
    // case the lookup finds nothing and yields null, hence the same message as for a missing
    // tempo.
    const Case cases[] {
        { "missing tempo", json { { "torvex", { { "audio_tracks", json::array() } } } }, "type must be number, but is null" },
        { "text tempo", json { { "torvex", { { "tempo", "fast" } } } }, "type must be number, but is string" },
        { "boolean tempo", json { { "torvex", { { "tempo", true } } } }, "type must be number, but is boolean" },
        { "no torvex key", json::object(), "type must be number, but is null" },
        { "torvex not an object", json { { "torvex", json::array() } }, "cannot use operator[]" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        addTrack ("Keep?", { 1.0f });
        serializer->uiState = json { { "zoom", 2 } };
        forgetCalls = 0;
        bypassedWhileClearing = false;
        // The read can change the JSON it is given, so it works on a copy of the constant case.
        auto root = c.root;

        EXPECT_NE (typeErrorOf ([&] { serializer->readState (root, true); }).find (c.message), std::string::npos);

        EXPECT_EQ (doc.container->getNumTracks(), 0);
        EXPECT_EQ (serializer->uiState, json::object());
        EXPECT_EQ (forgetCalls, 1);
        EXPECT_TRUE (bypassedWhileClearing);
        EXPECT_FALSE (device->isBypassed());
        // For the case with no torvex key this holds because looking the key up in a mutable
        // object inserts it.
        EXPECT_TRUE (root.contains ("torvex"));
    }
}

TEST_F (SerializerTest, MissingViewStateAndTransportKeepTheClearedOnes)
{
    serializer->uiState = json { { "zoom", 2 } };
    scheduler->setState (someTransport());

    auto root = stateWithTracks ({ { 1.0f } });
    ASSERT_TRUE (serializer->readState (root, true));

    EXPECT_EQ (serializer->uiState, json::object());
    // Clearing resets the view state but not the transport, so with no scheduler entry the old
    // record stays, recording flags included. An empty scheduler object would have reset it to the
    // defaults.
    expectStoredFields (scheduler->getState(), true, false, 480.0, 96.0);
    EXPECT_TRUE (scheduler->getState().recording);
}

TEST_F (SerializerTest, ReadAndRestoreWaitForTheAudioCallbackBeforeTouchingTheDocument)
{
    const std::pair<const char*, std::function<bool (json&)>> readers[] {
        { "read", [this] (json& root) { return serializer->readState (root, true); } },
        { "restore", [this] (json& root) { return serializer->restoreState (root, false); } },
    };

    for (const auto& [name, reader] : readers)
    {
        SCOPED_TRACE (name);
        doc.container->clear();
        addTrack ("", { 1.0f });
        auto root = stateWithTracks ({ { 1.0f }, { 1.0f, 1.0f } });

        // Pretend the audio thread is inside its callback. The bypass waits
        // for the callback to leave, which here happens when the test says
        // so: however slowly this thread gets there, the wait must not run
        // out first.
        device->inCallback = true;
        device->maxWaitMilliseconds = std::numeric_limits<int>::max();
        bool result = false;
        // The thread plays the message thread while the test itself plays the audio thread. The
        // reader is a structured binding, so it is passed in through a capture of its own.
        std::thread messageThread ([&, read = reader] { result = read (root); });

        // The deadline keeps the loop from spinning forever if the bypass is never requested; the
        // expectation after it then fails.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! device->isBypassed() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();

        EXPECT_TRUE (device->isBypassed());
        // The bypass flag is already up but the callback has not left, so the document must still
        // hold its single old track. The stored state has two, which makes any early change
        // visible.
        EXPECT_EQ (doc.container->getNumTracks(), 1);

        // Has to come before the join: the reader waits for this flag with a practically endless
        // limit, so joining first would hang the test.
        device->inCallback = false;
        messageThread.join();

        EXPECT_TRUE (result);
        EXPECT_EQ (doc.container->getNumTracks(), 2);
        EXPECT_FALSE (device->isBypassed());
    }
}

TEST_F (SerializerTest, RestoreAsksForRebuildOnlyWhenTheLayoutChanged)
{
    struct Case { const char* name; std::initializer_list<std::initializer_list<float>> layout; const char* message; };
    // The open document has two tracks with two channels and one. The second row has too few
    // tracks; the third has the right number, but its first track has one channel instead of two.
    const Case cases[] {
        { "same layout", { { 0.5f, 0.5f }, { 0.25f } }, "update all" },
        { "track count differs", { { 1.0f, 1.0f } }, "rebuild all" },
        { "channel count differs", { { 1.0f }, { 1.0f } }, "rebuild all" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        doc.container->clear();
        addTrack ("A", { 1.0f, 1.0f });
        addTrack ("B", { 1.0f });
        fillUndoHistory();
        // Adding the tracks may have queued messages of its own. The change counter is zeroed
        // after this call because pumping the queue can also raise it.
        takeMessages (containerMessages);
        containerChanges.count = 0;

        auto root = stateWithTracks (c.layout);
        ASSERT_TRUE (serializer->restoreState (root, false));

        EXPECT_EQ (takeMessages (containerMessages), std::vector<std::string> { c.message });
        EXPECT_EQ (containerChanges.count, 1);
        EXPECT_EQ (doc.container->getNumTracks(), (int) c.layout.size());
        // Unlike a read, a restore keeps the undo history and does not run the clear callback.
        EXPECT_TRUE (doc.undoManager->canUndo());
        EXPECT_EQ (forgetCalls, 0);
    }

    // In place: the track objects survive and take the stored settings.
    const auto first = doc.container->getTrack (0);
    // The last round left two tracks of one channel each, and this state has the same shape, so
    // the existing track objects are updated rather than replaced.
    auto root = stateWithTracks ({ { 0.125f }, { 1.0f } });
    ASSERT_TRUE (serializer->restoreState (root, false));
    EXPECT_EQ (doc.container->getTrack (0), first);
    EXPECT_EQ (first->getChannelGain (0), 0.125f);
    EXPECT_EQ (first->getName(), "T1");
}

TEST_F (SerializerTest, RestoreKeepsViewAndTransportOnlyWhenAsked)
{
    for (const bool keepView : { true, false })
    {
        SCOPED_TRACE (keepView);
        serializer->uiState = json { { "zoom", 1.5 }, { "scroll", 40 } };
        scheduler->setState (someTransport());

        auto root = stateWithTracks ({ { 1.0f } });
        root["torvex"]["ui_state"] = json { { "zoom", 8 } };
        // editMode and followTransport are left out on purpose: when the stored record is applied
        // they fall back to false and true, which differs from the record set above.
        root["torvex"]["scheduler"] = json { { "transportPositionClocks", 24.0 }, { "startPositionClocks", 12.0 } };

        ASSERT_TRUE (serializer->restoreState (root, keepView));

        if (keepView)
        {
            EXPECT_EQ (serializer->uiState, (json { { "zoom", 1.5 }, { "scroll", 40 } }));
            expectStoredFields (scheduler->getState(), true, false, 480.0, 96.0);
            EXPECT_TRUE (scheduler->getState().recording);
        }
        else
        {
            EXPECT_EQ (serializer->uiState, (json { { "zoom", 8 } }));
            expectStoredFields (scheduler->getState(), false, true, 24.0, 12.0);
            EXPECT_FALSE (scheduler->getState().recording);
        }
    }
}

TEST_F (SerializerTest, RestoreWithBadTempoChangesNothingAndLeavesAudioRunning)
{
    addTrack ("Keep", { 1.0f });
    serializer->uiState = json { { "zoom", 2 } };
    auto root = stateWithTracks ({ { 1.0f }, { 1.0f } });
    root["torvex"].erase ("tempo");

    // The tempo is checked before the bypass and before any change, so a failed restore leaves the
    // open project as it was. A read with the same state would have emptied it.
    EXPECT_THROW (serializer->restoreState (root, false), json::type_error);
    EXPECT_EQ (doc.container->getNumTracks(), 1);
    EXPECT_EQ (serializer->uiState, (json { { "zoom", 2 } }));
    EXPECT_FALSE (device->isBypassed());
    EXPECT_TRUE (takeMessages (containerMessages).empty());
}

TEST_F (SerializerTest, ClearEmptiesDocumentHistoryAndViewStateKeepingItsType)
{
    // Clearing empties the view state but keeps its JSON type: an object becomes an empty object,
    // an array an empty array, and null stays null.
    const std::pair<json, json> viewStates[] {
        { json { { "zoom", 2 } }, json::object() },
        { json(), json() },
        { json::array ({ 1, 2 }), json::array() },
    };

    for (const auto& [before, after] : viewStates)
    {
        SCOPED_TRACE (before.dump());
        addTrack ("", { 1.0f, 1.0f });
        fillUndoHistory();
        serializer->uiState = before;
        forgetCalls = 0;

        serializer->clear();

        EXPECT_EQ (doc.container->getNumTracks(), 0);
        EXPECT_EQ (doc.container->getNumChannels(), 0);
        EXPECT_EQ (doc.resourceContainer->getNumResources(), 0);
        EXPECT_FALSE (doc.undoManager->canUndo());
        EXPECT_EQ (serializer->uiState, after);
        EXPECT_EQ (forgetCalls, 1);
    }
}

TEST_F (SerializerTest, NewProjectAfterClearIsOneUntitledTrack)
{
    // The folder has to be one this process made, because a reset deletes no other and the last
    // expectation wants it gone.
    ASSERT_TRUE (ensureTempProjectFolder (false));
    const auto oldTemporary = temporaryProjectFolder();
    // Any existing directory will do here; it makes the later check for an empty current folder
    // meaningful.
    currentProjectFolder() = oldTemporary.getParentDirectory();
    int cacheClears = 0;
    serializer->clearAnalysisCache = [&] { ++cacheClears; };
    addTrack ("Old", { 1.0f });
    // Moves the palette on by two, so the new track can have the first colour only if the palette
    // was reset on the way.
    TrackColourPalette::next();
    TrackColourPalette::next();

    serializer->clear();
    serializer->newProject (2);

    ASSERT_EQ (doc.container->getNumTracks(), 1);
    const auto track = doc.container->getTrack (0);
    EXPECT_EQ (track->getName(), "Track 1");
    EXPECT_EQ (track->viewState.colour, TrackColourPalette::colourAt (0));
    EXPECT_EQ (track->getNumChannels(), 2);
    EXPECT_EQ (doc.container->getNumChannels(), 2);
    EXPECT_EQ (cacheClears, 1);
    EXPECT_EQ (currentProjectFolder(), juce::File());
    EXPECT_TRUE (temporaryProjectFolder().isDirectory());
    EXPECT_NE (temporaryProjectFolder(), oldTemporary);
    EXPECT_FALSE (oldTemporary.exists());
}

TEST_F (SerializerTest, NewProjectAddsToWhatIsOpenAndIgnoresNonPositiveChannelCounts)
{
    addTrack ("Open", { 1.0f });
    fillUndoHistory();
    forgetCalls = 0;

    // Each call adds one track, and neither clears anything. Zero and negative counts both give a
    // track without channels.
    serializer->newProject (0);
    serializer->newProject (-3);

    ASSERT_EQ (doc.container->getNumTracks(), 3);
    EXPECT_EQ (doc.container->getTrack (0)->getName(), "Open");
    // The name does not count the tracks already open: this is the second track and is still
    // called Track 1.
    EXPECT_EQ (doc.container->getTrack (1)->getName(), "Track 1");
    EXPECT_EQ (doc.container->getTrack (1)->getNumChannels(), 0);
    EXPECT_EQ (doc.container->getTrack (2)->getNumChannels(), 0);
    EXPECT_TRUE (doc.undoManager->canUndo());
    EXPECT_EQ (forgetCalls, 0);
}

//==============================================================================
TEST_F (SerializerTest, SchedulerReportsThePlayPositionInTheUnit)
{
    auto transport = scheduler->getState();
    transport.transportPositionClocks = 480.0;
    scheduler->setState (transport);
    doc.tempoProvider->tempo = 60.0;

    EXPECT_EQ (scheduler->getTransportPosition (timeunit::clocks), 480.0);
    // There are 24 clocks to a beat, so 480 clocks are 20 beats, and at 60 beats a minute that
    // takes 20 seconds.
    EXPECT_DOUBLE_EQ (scheduler->getTransportPosition (timeunit::seconds), 20.0);
    // A unit number that is neither of the two above gives zero instead of an error.
    EXPECT_EQ (scheduler->getTransportPosition (7), 0.0);
    EXPECT_EQ (scheduler->getTempoProvider(), doc.tempoProvider);
}

TEST_F (SerializerTest, ClearingTheBypassDoesNotWaitForTheCallback)
{
    ASSERT_TRUE (device->setBypassed (true));
    ASSERT_TRUE (device->isBypassed());

    // A callback is inside its work and may stay there: a lift that waited
    // for it would run out of its (zero) wait and report false.
    device->inCallback = true;
    device->maxWaitMilliseconds = 0;
    EXPECT_TRUE (device->setBypassed (false));
    EXPECT_FALSE (device->isBypassed());
    device->inCallback = false;
}

//==============================================================================
TEST_F (SerializerTest, SchedulerCollectsEveryClipOnTheContainersChangeMessage)
{
    TemporaryFolder folder;
    addClipTrack (folder / "a.wav", 96.0);
    addTrack ("Empty", { 1.0f });
    addClipTrack (folder / "b.wav", 48.0);
    EXPECT_TRUE (scheduler->getSchedule().empty());

    // The change message is asynchronous, so the schedule is filled by the delivery on the next
    // line and not by the send.
    doc.container->sendChangeMessage();
    deliverMessages();

    ASSERT_EQ (scheduler->getSchedule().size(), 2u);
    // Clips are listed in track order and not sorted by position, so 96 comes before 48. The track
    // without clips adds nothing.
    EXPECT_EQ (scheduler->getSchedule()[0].positionClocks, 96.0);
    EXPECT_EQ (scheduler->getSchedule()[1].positionClocks, 48.0);
}

TEST_F (SerializerTest, ProjectWithClipsRoundTripsAndRestoreReschedulesAtOnce)
{
    TemporaryFolder folder;
    currentProjectFolder() = folder.get();
    ASSERT_TRUE (getCurrentMediaFolder().createDirectory());
    addClipTrack (getCurrentMediaFolder().getChildFile ("a.wav"), 96.0);

    json root;
    serializer->writeState (root);
    const auto written = root;

    captureStdout ([&] { ASSERT_TRUE (serializer->readState (root, true)); });
    json again;
    serializer->writeState (again);
    EXPECT_EQ (again["torvex"], written["torvex"]);
    ASSERT_EQ (doc.container->getTrack (0)->playList->getItems().size(), 1u);

    // The restored state moves the clip; the schedule follows without
    // waiting for the change message.
    deliverMessages();
    // Discards what the read sent, so that the final check sees just the messages of the two
    // restores.
    takeMessages (containerMessages);
    // The clip is moved to make a second state that differs from the first in its position alone:
    // root has it at 96 and moved has it at 480.
    doc.container->getTrack (0)->playList->getItems()[0]->setPosition (timeunit::clocks, 480.0);
    json moved;
    serializer->writeState (moved);
    captureStdout ([&] { ASSERT_TRUE (serializer->restoreState (root, false)); });
    // No messages are delivered between the restore and this check, so the schedule must have been
    // rebuilt inside the restore itself.
    ASSERT_EQ (scheduler->getSchedule().size(), 1u);
    EXPECT_EQ (scheduler->getSchedule()[0].positionClocks, 96.0);

    captureStdout ([&] { ASSERT_TRUE (serializer->restoreState (moved, false)); });
    ASSERT_EQ (scheduler->getSchedule().size(), 1u);
    EXPECT_EQ (scheduler->getSchedule()[0].positionClocks, 480.0);
    // The track and channel counts are the same in both states, so neither restore asks for a
    // rebuild.
    EXPECT_EQ (takeMessages (containerMessages), (std::vector<std::string> { "update all", "update all" }));
}

TEST_F (SerializerTest, BypassIsLiftedWhenTheDocumentReadThrows)
{
    TemporaryFolder folder;
    currentProjectFolder() = folder.get();
    ASSERT_TRUE (getCurrentMediaFolder().createDirectory());
    const auto file = getCurrentMediaFolder().getChildFile ("gone.wav");
    addClipTrack (file, 0.0);
    json root;
    serializer->writeState (root);
    // A folder where the file was cannot be read: the read throws.
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (file.createDirectory());

    // Both paths read the document under the bypass but reach it differently: the first clears
    // before reading, the second restores in place. Each gets its own copy of the state.
    for (const bool restore : { false, true })
    {
        SCOPED_TRACE (restore);
        auto copy = root;
        captureStdout ([&]
        {
            if (restore)
                EXPECT_THROW (serializer->restoreState (copy, false), std::runtime_error);
            else
                EXPECT_THROW (serializer->readState (copy, true), std::runtime_error);
        });
        EXPECT_FALSE (device->isBypassed());
    }
}
