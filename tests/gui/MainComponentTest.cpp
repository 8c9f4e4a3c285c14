// The main window's content as the document, the undo history and the
// project file make it: the title, the listing of tracks and clips, the
// arrangement's view state, the clipboard and selecting everything.

#include "gui/arrangement/MainComponent.h"
#include "support/InMemoryClipboard.h"

#include "engine/PlayListScheduler.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/Selectable.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ObjectClipboard.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectSerializer.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace torvex;
using namespace torvex::test;
using json = nlohmann::json;

namespace
{

    /** Runs the message loop until the condition holds or a generous
        deadline passes; the caller asserts on what it then sees. */
    void deliverUntil (const std::function<bool()>& condition)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;

        while (! condition() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    /** A new project of one two-channel track, and the main component in a
        plain parent that stands in for the main window. */
    struct MainComponentTest : public ::testing::Test
    {
        MainComponentTest()
        {
            setClipboardText (clipboard);
            std::shared_ptr<UserPrompter> prompter;
            engine = createEngineWithoutAutoAnalysis (prompter);
            engine->serializer->newProject (2);
            component = std::make_unique<MainComponent> (engine);
            window.addChildComponent (*component);
            deliverMessages();
        }

        ~MainComponentTest() override
        {
            component.reset();
            setClipboardText ({});
        }

        AudioTrackContainer& tracks() { return *engine->trackContainer; }

        void edit()
        {
            engine->undoManager->beginNewTransaction();
            engine->undoManager->perform (new NoOpAction(), "Note");
        }

        /** A track with a 0.5 s mono file as one clip at 1.25 s. */
        std::shared_ptr<AudioTrack> addTrackWithClip()
        {
            const auto source = sandbox / "tone.wav";
            EXPECT_TRUE (writeTestAudio (source, 1, 0.5));
            auto track = tracks().addTrack ("Drums");
            bool added = false;
            const auto clocks = engine->trackContainer->tempoProvider->toClocks (1.25);
            captureStdout ([&] { added = track->addFiles ({ source.getFullPathName() }, {}, false, clocks); });
            EXPECT_TRUE (added);
            return track;
        }

        juce::String awaitListing (const juce::String& expected)
        {
            deliverUntil ([&] { return component->getListingText() == expected; });
            return component->getListingText();
        }

        ScopedProjectFolders folders;
        TemporaryFolder sandbox;
        ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
        std::shared_ptr<InMemoryClipboard> clipboard = std::make_shared<InMemoryClipboard>();
        std::shared_ptr<TorvexEngine> engine;
        juce::Component window;
        std::unique_ptr<MainComponent> component;
    };
}

//==============================================================================
TEST_F (MainComponentTest, TitleFollowsTheProjectFileTheUndoHistoryAndTheAgentFlag)
{
    struct Case
    {
        const char* name;
        std::function<void (MainComponentTest&)> action;
        juce::String title;
    };

    const auto saveAs = [] (const juce::String& relativePath)
    {
        return [relativePath] (MainComponentTest& t)
        {
            t.edit();
            ASSERT_TRUE (t.engine->fileStore->save (t.sandbox.get().getChildFile (relativePath), {}));
        };
    };

    const std::vector<Case> cases {
        { "untitled", [] (MainComponentTest& t) { t.component->updateWindowTitle(); }, "Untitled" },
        { "one undoable edit", [] (MainComponentTest& t) { t.edit(); }, "Untitled - Edited" },
        { "edit undone", [] (MainComponentTest& t) { t.edit(); t.engine->undoManager->undo(); }, "Untitled" },
        { "package", saveAs ("Song.torvex/Project.json"), "Song.torvex" },
        { "plain project file", saveAs ("x.json"), "x.json" },
        { "edited by agent",
          [] (MainComponentTest& t)
          {
              t.engine->fileStore->setEditedByAgent (true);
              t.edit();
          },
          "Untitled - Edited By Agent" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine->fileStore->clearProjectFile();
        engine->fileStore->setEditedByAgent (false);
        engine->undoManager->clearUndoHistory();
        deliverMessages();
        window.setName ("stale");

        c.action (*this);
        deliverUntil ([&] { return window.getName() == c.title; });

        EXPECT_EQ (window.getName(), c.title);
    }
}

TEST_F (MainComponentTest, ListsTracksAndClipsInOrder)
{
    addTrackWithClip();
    component->refreshAll();

    EXPECT_EQ (component->getListingText(), "1. Track 1 - 2 channel(s)\n"
                                            "2. Drums - 1 channel(s)\n"
                                            "    tone at 1.250 s, 0.500 s long");
}

TEST_F (MainComponentTest, ListingFollowsTheDocumentOnEachBroadcastersMessages)
{
    struct Case
    {
        juce::ActionBroadcaster* broadcaster;
        const char* message;
    };

    const std::vector<Case> cases {
        { engine->trackContainer.get(), "update all" },
        { engine->trackContainer.get(), "rebuild all" },
        { engine->trackContainer.get(), "update arrangement" },
        { engine->trackContainer->tempoProvider.get(), "tempo changed" },
        { engine->resourceContainer.get(), "a text no view sends" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        const auto name = juce::String ("after ") + c.message;
        tracks().getTrack (0)->setName (name.toStdString());
        EXPECT_EQ (component->getListingText().upToFirstOccurrenceOf ("\n", false, false), "1. Track 1 - 2 channel(s)");

        c.broadcaster->sendActionMessage (c.message);

        EXPECT_EQ (awaitListing ("1. " + name + " - 2 channel(s)"), "1. " + name + " - 2 channel(s)");
        tracks().getTrack (0)->setName ("Track 1");
        component->refreshAll();
    }
}

TEST_F (MainComponentTest, UpdateAllAlsoRefreshesTheTitle)
{
    engine->fileStore->setEditedByAgent (true);

    tracks().sendActionMessage ("update all");
    deliverUntil ([this] { return window.getName() == "Untitled - Edited By Agent"; });

    EXPECT_EQ (window.getName(), "Untitled - Edited By Agent");
}

//==============================================================================
TEST_F (MainComponentTest, ViewStateRoundTripKeepsOtherMembers)
{
    const json saved { { "zoom_factor", 4.0 }, { "scroll_x", 120.5 }, { "scroll_y", 33.0 } };
    component->restoreViewState ({ { "arrangement", saved } });

    json state { { "other", { { "kept", true } } }, { "arrangement", "replaced" } };
    component->saveViewState (state);

    EXPECT_EQ (state["other"], (json { { "kept", true } }));
    ASSERT_TRUE (state["arrangement"].is_object());
    EXPECT_EQ (state["arrangement"].size(), 3u);

    for (const auto* key : { "scroll_x", "scroll_y", "zoom_factor" })
        EXPECT_TRUE (state["arrangement"][key].is_number_float()) << key;

    component->restoreViewState (json::object());
    EXPECT_EQ (component->getZoomFactor(), 1.0);

    component->restoreViewState (state);
    EXPECT_EQ (component->getZoomFactor(), 4.0);
    EXPECT_EQ (component->getScrollX(), 120.5);
    EXPECT_EQ (component->getScrollY(), 33.0);
}

TEST_F (MainComponentTest, RestoringTakesDefaultsForWhatIsMissingOrNotANumberAndLimitsTheZoom)
{
    struct Case
    {
        const char* name;
        json state;
        double zoom, x, y;
    };

    const std::vector<Case> cases {
        { "empty object", json::object(), 1.0, 0.0, 0.0 },
        { "not an object", json::array ({ 1, 2 }), 1.0, 0.0, 0.0 },
        { "arrangement not an object", { { "arrangement", 3 } }, 1.0, 0.0, 0.0 },
        { "only scroll x", { { "arrangement", { { "scroll_x", 10 } } } }, 1.0, 10.0, 0.0 },
        { "not numbers",
          { { "arrangement", { { "zoom_factor", "2" }, { "scroll_x", nullptr }, { "scroll_y", true } } } },
          1.0, 0.0, 0.0 },
        { "zoom above the limit", { { "arrangement", { { "zoom_factor", 5000.0 } } } }, MainComponent::maximumZoom, 0, 0 },
        { "zoom zero", { { "arrangement", { { "zoom_factor", 0 } } } }, MainComponent::minimumZoom, 0.0, 0.0 },
        { "zoom negative", { { "arrangement", { { "zoom_factor", -2.0 } } } }, MainComponent::minimumZoom, 0.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const json elsewhere { { "zoom_factor", 8.0 }, { "scroll_x", 50.0 }, { "scroll_y", 60.0 } };
        component->restoreViewState ({ { "arrangement", elsewhere } });

        component->restoreViewState (c.state);

        EXPECT_EQ (component->getZoomFactor(), c.zoom);
        EXPECT_EQ (component->getScrollX(), c.x);
        EXPECT_EQ (component->getScrollY(), c.y);
    }
}

//==============================================================================
TEST_F (MainComponentTest, CopyThenPasteAddsTheObjectAgainAndOneUndoRemovesIt)
{
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<Selectable> (const std::shared_ptr<AudioTrack>&)> pick;
        std::function<int (MainComponentTest&)> count;
    };

    const std::vector<Case> cases {
        { "clip",
          [] (const std::shared_ptr<AudioTrack>& track) { return track->getPlayList()->getItem (0); },
          [] (MainComponentTest& t) { return (int) t.tracks().getTrack (1)->getPlayList()->getItems().size(); } },
        { "track",
          [] (const std::shared_ptr<AudioTrack>& track) { return track; },
          [] (MainComponentTest& t) { return t.tracks().getNumTracks(); } },
    };

    const auto track = addTrackWithClip();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine->undoManager->clearUndoHistory();
        engine->trackContainer->selectionManager->deselectAll();
        c.pick (track)->setSelected (true);
        const int before = c.count (*this);

        captureStdout ([this] {
            component->copySelection();
            component->pasteClipboard();
        });

        EXPECT_EQ (c.count (*this), before + 1);
        EXPECT_TRUE (clipboard->text.contains ("drem"));

        captureStdout ([this] { engine->undoManager->undo(); });
        deliverMessages();

        EXPECT_EQ (c.count (*this), before);
        EXPECT_FALSE (engine->undoManager->canUndo());
    }
}

TEST_F (MainComponentTest, SelectAllSelectsEveryTrackInOrder)
{
    tracks().addTrack ("Bass");
    tracks().addTrack ("Keys");

    component->selectAll();

    const std::vector<std::shared_ptr<Selectable>> expected (tracks().tracks.begin(), tracks().tracks.end());
    EXPECT_EQ (engine->trackContainer->selectionManager->selected, expected);
}
