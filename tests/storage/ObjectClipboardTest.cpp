/*
 * Checks that the current selection is copied to the clipboard as JSON under a "drem" key and can
 * be pasted back into a document. The tests build tracks in a TestDocument, select objects, let
 * copy() fill an in-memory clipboard and then run paste() on that text, or pasteValue() on a JSON
 * value that skips the clipboard. Printed output is captured on the way, because parts of it are
 * checked. Results are read from the container, the selection and the undo history, often by
 * comparing the whole serialized document before and after. Project folder, colour palette and
 * clipboard are global, so the fixture sets them before each test body runs.
 */
#include "engine/PlayListScheduler.h"
#include "support/InMemoryClipboard.h"
#include "model/AudioRegion.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "model/TrackColourPalette.h"
#include "storage/AudioResource.h"
#include "storage/ObjectClipboard.h"
#include "storage/ProjectFolders.h"
#include "support/AudioFixtures.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;
using json = nlohmann::json;

namespace
{

    struct ClipboardFixture : ::testing::Test
    {
        ClipboardFixture()
        {
            // The palette's position outlives a test. Without the reset the expected colours,
            // colourAt (0) for the first pasted track and colourAt (1) for the second, would
            // depend on the tests that ran before.
            TrackColourPalette::reset();
            currentProjectFolder() = project.get();
            getMediaFolder (project.get()).createDirectory();
            setClipboardText (clipboard);
        }

        // Takes the fixture's clipboard out of the global slot again, so that code running after
        // this test does not write into it.
        ~ClipboardFixture() override { setClipboardText ({}); }

        /** A track with one file (a clip of its whole length at the position). */
        std::shared_ptr<AudioTrack> trackWithFile (const juce::String& name, const juce::String& fileName, double seconds,
                                                   double position = 0.0)
        {
            const auto file = sources / fileName;
            EXPECT_TRUE (writeTestAudio (file, 1, seconds));
            auto track = doc.container->addTrack (name);
            // The position is in clocks while the file length above is in seconds. In the
            // duplicate test a 4 s file at 96.0 with speed ratio 2 covers clocks 96 to 192.
            EXPECT_TRUE (track->addFiles ({ file.getFullPathName() }, {}, false, position));
            return track;
        }

        /** A track whose group holds regions but no files. */
        std::shared_ptr<AudioTrack> trackWithRegions (std::initializer_list<const char*> names, double start, double end)
        {
            auto track = doc.container->addTrack ("");
            // The group gets index 0 in its track, which is the resource_group_id that the copied
            // JSON and the hand-written region elements refer to.
            auto group = track->addResourceGroup();

            // The regions share one range in seconds, so a test that adds several can tell them
            // apart by name and index alone.
            for (auto* name : names)
                group->regions->addRegion (name, track, group, start, end, timeunit::seconds);

            return track;
        }

        // Returns what the copy printed; the copied text itself is read from clipboard->text.
        std::string copy()
        {
            return captureStdout ([this] { copySelectionToClipboard (*doc.selectionManager); });
        }

        // Runs the real path from the clipboard text. Output is captured even when the caller
        // passes no string, which keeps it out of the test log. With placeAfterSource a clip goes
        // behind its source instead of to the transport position.
        bool paste (bool placeAfterSource = false, std::string* printed = nullptr)
        {
            bool result = false;
            const auto out = captureStdout ([&] {
                result = pasteFromClipboard (*doc.selectionManager, *doc.container, *doc.scheduler, placeAfterSource);
            });

            if (printed != nullptr)
                *printed = out;

            return result;
        }

        // Starts from a parsed value, so no clipboard text is read or echoed. The region test
        // depends on this when it expects the captured output to be empty.
        bool pasteValue (const json& value, std::string* printed = nullptr)
        {
            bool result = false;
            const auto out = captureStdout ([&] {
                result = pasteObjects (*doc.selectionManager, value, *doc.container, *doc.scheduler, false);
            });

            if (printed != nullptr)
                *printed = out;

            return result;
        }

        // Selects in the order of the list, and that order matters: the first object decides which
        // kind is copied, and clips are written in selection order. Deselecting first makes the
        // list the whole selection.
        void select (std::initializer_list<std::shared_ptr<Selectable>> objects)
        {
            doc.selectionManager->deselectAll();

            for (const auto& object : objects)
                object->setSelected (true);
        }

        void setTransport (double clocks)
        {
            // The state is read, changed in one field and written back whole, so the other
            // transport values keep what they had.
            auto state = doc.scheduler->getState();
            state.transportPositionClocks = clocks;
            doc.scheduler->setState (state);
        }

        // Equal text before and after an action is how the tests show that nothing in the
        // container changed, without listing fields one by one.
        std::string documentText()
        {
            juce::MemoryOutputStream out;
            doc.container->writeToStream (out);
            return out.toString().toStdString();
        }

        // Looks the group up in the container on each call, so callers see the document as it
        // stands after a paste or an undo and not through a pointer taken earlier.
        std::shared_ptr<ResourceGroup> group (int track, int index = 0)
        {
            return doc.container->getTrack (track)->resourceGroups->items[(size_t) index];
        }

        // Declared first, so it is built before the constructor body assigns
        // currentProjectFolder() and destroyed after the document and the temporary folders are
        // gone.
        ScopedProjectFolders savedFolders;
        TemporaryFolder project, sources;
        // Declared after the folders, so it is destroyed before them, while the audio files it
        // refers to still have their folders.
        TestDocument doc;
        std::shared_ptr<InMemoryClipboard> clipboard = std::make_shared<InMemoryClipboard>();
    };
}

//==============================================================================
TEST_F (ClipboardFixture, ARegionIsCopiedAsItsObjectUnderDrem)
{
    auto track = trackWithRegions ({ "Kick" }, 0.5, 1.0);
    select ({ track->getAudioRegion (0) });

    const auto printed = copy();

    // The comparison is on exact text: nlohmann's default object type sorts its keys, the indent
    // is two spaces, and 1.0 keeps its decimal. All three ids are 0 because this is the first
    // region in the first group of the first track. A field added to a region's JSON has to be
    // added here too.
    const std::string expected = R"({
  "drem": {
    "audio_regions": [
      {
        "end": 1.0,
        "id": 0,
        "name": "Kick",
        "recording": false,
        "resource_group_id": 0,
        "start": 0.5,
        "track_id": 0
      }
    ]
  }
})";
    EXPECT_EQ (clipboard->text.toStdString(), expected);
    // The printed text carries a closing newline that the clipboard text does not have.
    EXPECT_EQ (printed, expected + "\n");
}

TEST_F (ClipboardFixture, OnlyObjectsOfTheFirstSelectedKindAreCopied)
{
    auto track = trackWithFile ("Bass", "bass.wav", 2.0);
    auto first = track->playList->getItem (0);
    // A second clip of the same region, later on the timeline, so that selection order and
    // timeline order can be made to differ.
    auto second = track->playList->addRegionAt (first->getRegion(), timeunit::clocks, 300.0);

    // A channel first: nothing is copied.
    select ({ track->getChannel (0), track });
    copy();
    // A first object of a kind that is not copied still replaces the clipboard text. The null
    // payload is one that canPasteFromClipboard() accepts.
    EXPECT_EQ (clipboard->text, "{\n  \"drem\": null\n}");

    // A clip first: the clips, in selection order, and not the track.
    select ({ second, track, first });
    copy();
    const auto payload = json::parse (clipboard->text.toStdString())["drem"];
    ASSERT_EQ (payload.size(), 1u);
    ASSERT_EQ (payload["play_list_items"].size(), 2u);
    // 300.0 comes before 0.0 because the second clip was selected first; sorting by time would
    // give the reverse.
    EXPECT_EQ (payload["play_list_items"][0]["position_clocks"], 300.0);
    EXPECT_EQ (payload["play_list_items"][1]["position_clocks"], 0.0);

    // A track first: the whole track object.
    select ({ track, first });
    copy();
    const auto tracks = json::parse (clipboard->text.toStdString())["drem"]["audio_tracks"];
    ASSERT_EQ (tracks.size(), 1u);
    json expected;
    // The expectation comes from the live track's own writer, so this check follows any change in
    // the track format by itself.
    track->writeToJson (expected);
    EXPECT_EQ (tracks[0], expected);
}

TEST_F (ClipboardFixture, APastedTrackIsACopyOfItsOwnWithCpyAndTheNextColour)
{
    trackWithFile ("Bass", "bass.wav", 2.0);
    select ({ doc.container->getTrack (0) });
    const auto copied = copy();

    std::string printed;
    EXPECT_TRUE (paste (false, &printed));
    // rfind() from position 0 can match only at the very start, which makes this a prefix test;
    // the paste may print more after it.
    EXPECT_EQ (printed.rfind (copied, 0), 0u) << "the clipboard text comes first";

    ASSERT_EQ (doc.container->getNumTracks(), 2);
    const auto source = doc.container->getTrack (0);
    const auto pasted = doc.container->getTrack (1);
    EXPECT_EQ (source->getName(), "Bass");
    EXPECT_EQ (pasted->getName(), "Bass-cpy");
    EXPECT_EQ (pasted->viewState.colour, TrackColourPalette::colourAt (0));
    EXPECT_EQ (doc.undoManager->getUndoDescription(), "Paste Objects(s)");

    // Its own channels, on their own bus slots, and its own groups, regions and clips.
    ASSERT_EQ (pasted->getNumChannels(), 1);
    EXPECT_NE (pasted->getChannel (0), source->getChannel (0));
    EXPECT_EQ (doc.container->getNumChannels(), 2);
    // The source's one channel holds slot 0, so the pasted channel takes slot 1, and that record
    // must name track index 1.
    EXPECT_EQ (doc.busRecord (1).trackIndex, 1);
    ASSERT_EQ (pasted->resourceGroups->items.size(), 1u);
    EXPECT_EQ (pasted->getAudioResources().size(), 1u);
    ASSERT_EQ (pasted->playList->getNumItems(), 1u);
    const auto clip = pasted->playList->getItem (0);
    ASSERT_NE (clip->getRegion(), nullptr);
    // The region has to belong to the pasted track and its group. If it still pointed into the
    // source, the two tracks would share it and an edit of one would reach the other.
    EXPECT_EQ (clip->getRegion()->getTrack(), pasted);
    EXPECT_EQ (clip->getRegion()->getResourceGroup(), pasted->resourceGroups->items[0]);
    EXPECT_EQ (pasted->collectClipSchedule().size(), 1u);
    // Still one region: the pasted regions were not added to the source track.
    EXPECT_EQ (source->getAudioRegions().size(), 1u);

    // The copy of the copy.
    select ({ pasted });
    copy();
    EXPECT_TRUE (paste());
    ASSERT_EQ (doc.container->getNumTracks(), 3);
    // The suffix is added to whatever name was copied, so "Bass-cpy" becomes "Bass-cpy-cpy", and
    // the palette has moved on by one.
    EXPECT_EQ (doc.container->getTrack (2)->getName(), "Bass-cpy-cpy");
    EXPECT_EQ (doc.container->getTrack (2)->viewState.colour, TrackColourPalette::colourAt (1));
}

TEST_F (ClipboardFixture, APasteIsOneStepThatUndoesAndRedoes)
{
    trackWithFile ("Bass", "bass.wav", 2.0);
    const auto before = documentText();
    select ({ doc.container->getTrack (0) });
    copy();

    ASSERT_TRUE (paste());
    const auto after = documentText();
    // Guards the comparisons below. If the paste had changed nothing, the checks after undo and
    // redo would hold without proving anything.
    ASSERT_NE (after, before);

    ASSERT_TRUE (doc.undoManager->undo());
    EXPECT_EQ (documentText(), before);
    EXPECT_EQ (doc.container->getNumTracks(), 1);

    ASSERT_TRUE (doc.undoManager->redo());
    EXPECT_EQ (documentText(), after);
    EXPECT_EQ (doc.container->getTrack (1)->getName(), "Bass-cpy");
    // One undo took the whole paste back and one redo used up the redo list, so the paste was
    // recorded as a single step.
    EXPECT_FALSE (doc.undoManager->canRedo());
}

TEST_F (ClipboardFixture, APastedRegionGetsTheNextFreeNameAndTheSameRange)
{
    auto track = trackWithRegions ({ "Kick-01" }, 0.5, 1.0);
    select ({ track->getAudioRegion (0) });
    copy();

    ASSERT_TRUE (paste());

    const auto regions = group (0)->regions;
    ASSERT_EQ (regions->getNumRegions(), 2);
    // The number at the end is counted on: "Kick-01" is taken, so the copy becomes "Kick-02" and
    // not "Kick-01-01".
    EXPECT_EQ (regions->getRegion (1)->getName(), "Kick-02");
    EXPECT_EQ (regions->getRegion (1)->getRegionData (timeunit::seconds), TimeRange (0.5, 1.0));
    EXPECT_EQ (regions->getRegion (1)->getTrack(), doc.container->getTrack (0));
    // A pasted region goes into its group alone; no clip is placed on the play list for it.
    EXPECT_EQ (doc.container->getTrack (0)->playList->getNumItems(), 0u);
    EXPECT_EQ (doc.undoManager->getUndoDescription(), "Paste Objects(s)");
}

// A region element that is no object, or whose track or group cannot be found, is passed over. The
// paste still succeeds and still records a step.
TEST_F (ClipboardFixture, RegionElementsAreReadOrSkippedOneByOne)
{
    trackWithRegions ({ "Kick" }, 0.5, 1.0);

    struct Case
    {
        const char* element;
        int regionsAdded;
        const char* name;
        TimeRange range;
    };

    // "Snare" has no number and gets "-01"; a missing name leaves just "-01". A start of 5.0
    // behind the end of 2.0 gives the empty range 2.0 to 2.0, and a track_id of 0.0 is read as 0.
    // Group 1, group -1 and track 3 do not exist, one element has no track_id and one is a plain
    // string, so these five add nothing.
    const Case cases[] = {
        { R"({"name": "Snare", "start": 1.0, "end": 2.0, "track_id": 0, "resource_group_id": 0})", 1, "Snare-01", { 1.0, 2.0 } },
        { R"({"name": "Snare", "start": 5.0, "end": 2.0, "track_id": 0, "resource_group_id": 0})", 1, "Snare-01", { 2.0, 2.0 } },
        { R"({"start": 1.0, "end": 2.0, "track_id": 0.0, "resource_group_id": 0})", 1, "-01", { 1.0, 2.0 } },
        { R"({"name": "Snare", "start": 1.0, "end": 2.0, "track_id": 0, "resource_group_id": 1})", 0, "", {} },
        { R"({"name": "Snare", "start": 1.0, "end": 2.0, "track_id": 0, "resource_group_id": -1})", 0, "", {} },
        { R"({"name": "Snare", "start": 1.0, "end": 2.0, "track_id": 3, "resource_group_id": 0})", 0, "", {} },
        { R"({"name": "Snare", "start": 1.0, "end": 2.0, "resource_group_id": 0})", 0, "", {} },
        { R"("Snare")", 0, "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.element);
        const auto value = json { { "drem", { { "audio_regions", json::array ({ json::parse (c.element) }) } } } };

        std::string printed;
        EXPECT_TRUE (pasteValue (value, &printed));
        EXPECT_EQ (printed, "");
        EXPECT_EQ (doc.undoManager->getUndoDescription(), "Paste Objects(s)");

        const auto regions = group (0)->regions;
        // "Kick" is there before each paste, hence the 1 in the sum.
        ASSERT_EQ (regions->getNumRegions(), 1 + c.regionsAdded);

        if (c.regionsAdded == 1)
        {
            EXPECT_EQ (regions->getRegion (1)->getName(), c.name);
            EXPECT_EQ (regions->getRegion (1)->getRegionData (timeunit::seconds), c.range);
        }

        // Undo brings the group back to "Kick" alone for the next case. Clearing the history as
        // well makes sure that the step description checked there comes from its own paste.
        ASSERT_TRUE (doc.undoManager->undo());
        doc.undoManager->clearUndoHistory();
    }
}

TEST_F (ClipboardFixture, AClipIsPastedAtTheTransportOrAfterTheClipsThatCoverIt)
{
    // 2 s = 96 clocks at 120 bpm.
    auto track = trackWithFile ("Keys", "keys.wav", 2.0);
    auto first = track->playList->getItem (0);
    auto next = track->playList->addRegionAt (first->getRegion(), timeunit::clocks, 96.0);
    auto far = track->playList->addRegionAt (first->getRegion(), timeunit::clocks, 1000.0);

    select ({ first, far });
    copy();

    struct Case
    {
        double transport;
        double expected;
    };

    // The lane is covered from 0 to 96, 96 to 192 and 1000 to 1096. Clock 500 is free and is used
    // as it is. Clock 10 lies in the first clip, whose end at 96 is where the next one starts, so
    // the paste moves on to 192. Clock 1010 lies in the far clip and moves to its end at 1096.
    for (const auto& c : { Case { 500.0, 500.0 }, Case { 10.0, 192.0 }, Case { 1010.0, 1096.0 } })
    {
        SCOPED_TRACE (c.transport);
        setTransport (c.transport);
        ASSERT_TRUE (paste());

        const auto lane = doc.container->getTrack (0)->playList;
        ASSERT_EQ (lane->getNumItems(), 4u) << "only the first copied clip is pasted";
        ASSERT_EQ (doc.selectionManager->selected.size(), 1u);
        const auto pasted = std::dynamic_pointer_cast<PlayListItem> (doc.selectionManager->selected[0]);
        ASSERT_NE (pasted, nullptr);
        EXPECT_DOUBLE_EQ (pasted->getPosition (timeunit::clocks), c.expected);
        // The selected object must be the very clip in the lane, not a separate copy of it.
        EXPECT_GE (lane->indexOfItem (pasted.get()), 0);
        EXPECT_EQ (pasted->getRegion(), lane->getItem (0)->getRegion());

        // The lane has to stay sorted by position. The pastes at 192 and 500 land in front of the
        // far clip, so appending at the end would break the order.
        for (size_t i = 1; i < lane->getNumItems(); ++i)
            EXPECT_LE (lane->getItem ((int) i - 1)->getPosition (timeunit::clocks), lane->getItem ((int) i)->getPosition (timeunit::clocks));

        ASSERT_TRUE (doc.undoManager->undo());
    }
}

TEST_F (ClipboardFixture, APastedClipDoesNotMakeRoomForItselfWhenItsSourceIsGone)
{
    auto track = trackWithFile ("Keys", "keys.wav", 2.0);
    auto clip = track->playList->getItem (0);
    select ({ clip });
    copy();
    // The clip now lives on in the clipboard text alone. The lane is empty, so nothing covers
    // clock 10 and the paste stays there instead of moving to 96.
    track->playList->removeItem (clip.get(), false);

    setTransport (10.0);
    ASSERT_TRUE (paste());
    EXPECT_DOUBLE_EQ (doc.container->getTrack (0)->playList->getItem (0)->getPosition (timeunit::clocks), 10.0);
}

TEST_F (ClipboardFixture, DuplicatePlacesTheCopyRightAfterItsSource)
{
    // 4 s = 192 clocks; at speed ratio 2 the clip is 96 clocks long.
    auto track = trackWithFile ("Pad", "pad.wav", 4.0, 96.0);
    auto clip = track->playList->getItem (0);
    clip->setSpeedRatio (2.0);
    ASSERT_EQ (clip->getTimelineExtent(), TimeRange (96.0, 192.0));

    select ({ clip });
    copy();
    // The transport stands at a free place on purpose: a paste that went by the transport would
    // land at 0 and not at the source's end.
    setTransport (0.0);
    ASSERT_TRUE (paste (true));

    auto lane = doc.container->getTrack (0)->playList;
    ASSERT_EQ (lane->getNumItems(), 2u);
    EXPECT_DOUBLE_EQ (lane->getItem (1)->getPosition (timeunit::clocks), 192.0);
    EXPECT_DOUBLE_EQ (lane->getItem (1)->getSpeedRatio(), 2.0);
    EXPECT_TRUE (lane->getItem (1)->isSelected());

    // When that place is taken, the first free one after it.
    ASSERT_TRUE (paste (true));
    lane = doc.container->getTrack (0)->playList;
    ASSERT_EQ (lane->getNumItems(), 3u);
    // The first copy covers 192 to 192 + 96 = 288, so the second starts at 288.
    EXPECT_DOUBLE_EQ (lane->getItem (2)->getPosition (timeunit::clocks), 288.0);
}

TEST_F (ClipboardFixture, CanPasteOnlyJsonObjectsWithDrem)
{
    // What counts is a single JSON object that has the key, whatever its value: null passes. Text
    // after the object, an array around it or another key in its place is refused.
    const std::pair<const char*, bool> cases[] = {
        { "", false },
        { "plain words", false },
        { "{\"drem\": null} and more", false },
        { "{}", false },
        { "[{\"drem\": 1}]", false },
        { "{\"other\": {\"audio_tracks\": []}}", false },
        { "{\"drem\": null}", true },
        { "{\"drem\": {\"audio_tracks\": []}}", true },
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text);
        clipboard->text = text;
        // Starts as the opposite of the expected value, so a result that was never assigned cannot
        // pass.
        bool result = ! expected;
        EXPECT_EQ (captureStdout ([&] { result = canPasteFromClipboard(); }), "");
        EXPECT_EQ (result, expected);
    }
}

TEST_F (ClipboardFixture, ClipboardTextNestedTooDeeplyIsRefusedWithoutAChange)
{
    trackWithFile ("Bass", "bass.wav", 2.0);
    const auto before = documentText();
    // The brackets balance, so the text is valid JSON and its depth is the one thing that can get
    // it refused.
    clipboard->text = "{\"drem\": {\"audio_tracks\": " + std::string (100000, '[') + std::string (100000, ']') + "}}";

    bool can = true;
    const auto printed = captureStdout ([&] { can = canPasteFromClipboard(); });
    EXPECT_FALSE (can);
    EXPECT_NE (printed.find ("nests deeper than"), std::string::npos) << printed;
    EXPECT_FALSE (paste());
    EXPECT_EQ (documentText(), before);
    // A refused text records no step, unlike a payload that is accepted but holds nothing to
    // paste.
    EXPECT_FALSE (doc.undoManager->canUndo());
}

TEST_F (ClipboardFixture, AnEmptyPayloadStillRecordsTheStep)
{
    trackWithFile ("Bass", "bass.wav", 2.0);
    select ({ doc.container->getTrack (0)->getChannel (0) });
    copy();
    const auto before = documentText();

    // Each text has the key but nothing usable under it: null, a number, an unknown list, an empty
    // list, and a clip that names track 9 in a document with one track. These count as successful
    // pastes.
    for (const auto* text : { "{\"drem\": null}", "{\"drem\": 5}", "{\"drem\": {\"other\": []}}",
                              "{\"drem\": {\"play_list_items\": []}}",
                              "{\"drem\": {\"play_list_items\": [{\"track_id\": 9, \"region_id\": 0}]}}" })
    {
        SCOPED_TRACE (text);
        clipboard->text = text;
        // Without this the description checked below could be left over from the case before.
        doc.undoManager->clearUndoHistory();

        EXPECT_TRUE (paste());
        EXPECT_EQ (doc.undoManager->getUndoDescription(), "Paste Objects(s)");
        EXPECT_EQ (documentText(), before);
    }
}

TEST_F (ClipboardFixture, AFailedPasteLeavesNoChangeAndNoStep)
{
    auto track = trackWithFile ("Bass", "bass.wav", 2.0);
    // Gives the track a second group, index 1, holding the region that the loop keeps selected.
    // goodRegion names this group too.
    track->addResourceGroup()->regions->addRegion ("Kick", track, track->resourceGroups->items[1], 0.0, 1.0, timeunit::seconds);

    // A track object to spoil in several ways.
    json trackObject;
    track->writeToJson (trackObject);
    json clipObject;
    track->playList->getItem (0)->writeToJson (clipObject);
    clipObject["selected"] = true;

    auto badName = trackObject;
    badName["name"] = 5;
    auto badMapping = trackObject;
    badMapping["resource_groups"][0]["resources"][0]["channel_mapping"] = "left";
    auto secondBad = trackObject;
    secondBad["channels"] = json::array ({ { { "mute", "yes" } } });
    auto badGain = clipObject;
    badGain["fade_in_clocks"] = "long";
    auto noRegionId = clipObject;
    noRegionId.erase ("region_id");

    const json goodRegion = { { "name", "Snare" }, { "start", 0.0 }, { "end", 1.0 }, { "track_id", 0 }, { "resource_group_id", 1 } };
    auto regionWithoutEnd = goodRegion;
    regionWithoutEnd.erase ("end");
    auto regionNamedByNumber = goodRegion;
    regionNamedByNumber["name"] = 7;

    struct Case
    {
        std::string what;
        std::string text;
        // find() matches an empty string in any text, so a case with "" here makes no demand on
        // what is printed.
        std::string printed;
    };

    // Wraps the elements as an object with one key under "drem" and returns it as clipboard text.
    const auto drem = [] (const char* key, json elements) { return json { { "drem", { { key, std::move (elements) } } } }.dump(); };

    // In several cases a good element stands before the bad one, so the paste has already taken
    // something in when it fails and has to drop that as well. Wrong types and a missing end fail
    // the whole paste, whereas an unknown track or group merely skips its element.
    const Case cases[] = {
        { "not JSON", "{\"drem\": ", "parse_error" },
        { "no drem", "{\"audio_tracks\": []}", "" },
        { "an array", "[1, 2]", "" },
        { "a track name that is no text", drem ("audio_tracks", json::array ({ trackObject, badName })), "type_error" },
        { "a mapping the reader rejects", drem ("audio_tracks", json::array ({ badMapping })), "error: pasted track rejected" },
        { "a channel flag that is no flag", drem ("audio_tracks", json::array ({ trackObject, secondBad })), "type_error" },
        { "a clip gain that is no number", drem ("play_list_items", json::array ({ badGain })), "type_error" },
        { "a clip without region", drem ("play_list_items", json::array ({ noRegionId })), "type_error" },
        { "a clip track that is no number", drem ("play_list_items", json::array ({ { { "track_id", "one" } } })), "type_error" },
        { "a region without end", drem ("audio_regions", json::array ({ goodRegion, regionWithoutEnd })), "out_of_range" },
        { "a region name that is no text", drem ("audio_regions", json::array ({ goodRegion, regionNamedByNumber })), "type_error" },
    };

    const auto before = documentText();
    const auto region = track->getAudioRegion (1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        select ({ region });
        clipboard->text = c.text;

        std::string printed;
        EXPECT_FALSE (paste (false, &printed));
        EXPECT_NE (printed.find (c.printed), std::string::npos) << printed;
        EXPECT_FALSE (doc.undoManager->canUndo());
        EXPECT_EQ (documentText(), before);
        EXPECT_EQ (doc.container->getNumTracks(), 1);
        ASSERT_EQ (doc.selectionManager->selected.size(), 1u);
        // Compared with the region fetched from the container now: after a failure the selected
        // object must be the one that the document holds.
        EXPECT_EQ (doc.selectionManager->selected[0], doc.container->getTrack (0)->getAudioRegion (1));
    }
}

TEST_F (ClipboardFixture, ATrackNamingAMissingFileIsNotPasted)
{
    auto track = trackWithFile ("Bass", "bass.wav", 2.0);
    trackWithFile ("Drums", "drums.wav", 2.0);
    select ({ doc.container->getTrack (0), doc.container->getTrack (1) });
    copy();

    // The second of the two copied tracks loses its audio, so the first could still be pasted. The
    // paste must refuse both, not stop half-way.
    const auto media = doc.container->getTrack (1)->getAudioResources()[0]->getFile();
    ASSERT_TRUE (media.deleteFile());
    ASSERT_TRUE ((sources / "drums.wav").deleteFile());
    // Taken after the files were deleted, so the comparison covers the paste alone.
    const auto before = documentText();

    std::string printed;
    EXPECT_FALSE (paste (false, &printed));
    EXPECT_NE (printed.find (media.getFullPathName().toStdString()), std::string::npos) << printed;
    EXPECT_EQ (documentText(), before);
    EXPECT_EQ (doc.container->getNumTracks(), 2);
    EXPECT_FALSE (doc.undoManager->canUndo());
}
