/*
 * Checks that a document survives being written as JSON text and read back, and that snapshot undo
 * steps built on that text restore it. buildKnownDocument() makes a two-track document whose text
 * must equal goldenDocument; other tests alter that text and read it to probe older keys, limits
 * and refusals. Reading runs in two modes, rebuilding the tracks or updating the existing objects
 * in place. UndoableContainerAction holds such texts from before and after an edit and reads one
 * of them to undo or redo. A plain read that fails can leave a half-read document, while the
 * action rolls back.
 */
#include "engine/TransportLoop.h"
#include "model/AudioRegion.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "model/UndoableContainerAction.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"
#include "support/AudioFixtures.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace torvex;
using namespace torvex::test;
using nlohmann::json;

namespace
{
    // Builds the string from an explicit length, because the written text ends in a zero byte that
    // belongs to the compared bytes.
    std::string streamText (Streamable& object)
    {
        juce::MemoryOutputStream out;
        object.writeToStream (out);
        return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
    }

    // The stream reads the caller's bytes without copying them, so text has to outlive the call.
    // With rebuild set the tracks are made anew; otherwise existing objects are updated where they
    // can be.
    bool readText (Streamable& object, const std::string& text, bool rebuild)
    {
        juce::MemoryInputStream in (text.data(), text.size(), false);
        return object.readFromStream (in, rebuild);
    }

    /** A project folder with two audio files in its media folder. */
    struct ProjectFixture : ::testing::Test
    {
        ProjectFixture()
        {
            // Channel counts and lengths here reappear in the golden text as number_of_channels
            // and length_in_seconds, so changing either means changing both.
            EXPECT_TRUE (writeTestAudio (media.getChildFile ("stereo.wav"), 2, 1.0));
            EXPECT_TRUE (writeTestAudio (media.getChildFile ("mono.wav"), 1, 0.5));
        }

        /** Two tracks (stereo and mono), regions, clips with gains, fades and
            speed, a minimized track, visible analyses and an active loop. */
        void buildKnownDocument (TestDocument& doc)
        {
            auto& container = *doc.container;
            auto drums = container.addTrack ("Drums");
            drums->viewState.colour = juce::Colour (0xFF70D6FFu);
            // The golden text lists sbic before beat, so the written order is not the order given
            // here.
            drums->viewState.visibleAnalysis = { beat, sbic };

            int channel = 0;
            auto drumGroup = drums->addResourceGroup();
            // The stereo file becomes two resources, source channel 0 to destination 0 and 1 to 1.
            auto drumResources = drums->addFilesAsResources (drumGroup, media.getChildFile ("stereo.wav"), channel);
            drums->addClipForResource (drumResources[0], drumGroup, timeunit::clocks, 0.0);
            auto hit = drumGroup->regions->addRegion ("hit", drums, drumGroup, 0.25, 0.75, timeunit::seconds);
            auto clip = drums->playList->addRegionAt (hit, timeunit::clocks, 96.0);
            clip->clipGain.gains = { 0.5, 0.8 };
            clip->clipGain.fadeIn = 12.0;
            clip->clipGain.fadeOutEnd = -6.0;
            clip->clipGain.fadeInCurve = 1.5;
            clip->setSpeedRatio (2.0);
            clip->setStretchMode (1);
            // A channel gain is a float, so 0.8 is written as 0.800000011920929; the clip gain
            // above is a double and is written as 0.8.
            drums->setChannelGain (0, 0.8f);

            auto bass = container.addTrack ("Bass");
            bass->viewState.minimized = true;
            // Bass numbers its channels from 0 again, as its resource's destination_channel in the
            // golden text requires.
            channel = 0;
            auto bassGroup = bass->addResourceGroup();
            auto bassResources = bass->addFilesAsResources (bassGroup, media.getChildFile ("mono.wav"), channel);
            auto bassClip = bass->addClipForResource (bassResources[0], bassGroup, timeunit::clocks, 48.0);
            bassClip->setClipTempo (100.0);
            bassClip->setTempoLocked (true);

            container.setMasterGain (0.8f);
            // The third value, the minimum length, is not part of the written loop data.
            doc.transportLoop->setLoopData ({ 96.0, 384.0, 1.0, true });
        }

        // Has to be declared before media, which is initialised from it. Documents are locals of
        // the tests, so they are gone before the project folder is.
        ScopedTemporaryProject project;
        juce::File media = project.media();
    };

    /** The known document's text, key for key. */
    const std::string goldenDocument = R"({
  "audio_tracks": [
    {
      "channels": [
        {
          "gain": 0.800000011920929,
          "height": 100,
          "input_channel": -1,
          "monitor": false,
          "mute": false,
          "output_channel": -1,
          "pan": -1.0,
          "record": false,
          "solo": false
        },
        {
          "gain": 1.0,
          "height": 100,
          "input_channel": -1,
          "monitor": false,
          "mute": false,
          "output_channel": -1,
          "pan": 1.0,
          "record": false,
          "solo": false
        }
      ],
      "colour": "ff70d6ff",
      "name": "Drums",
      "play_list_vector": [
        {
          "position_clocks": 0.0,
          "region_id": 0,
          "region_name": "stereo",
          "resource_group_id": 0,
          "selected": false,
          "track_id": 0
        },
        {
          "fade_in_clocks": 12.0,
          "fade_in_curve": 1.5,
          "fade_out_end_clocks": -6.0,
          "gain_vector": [
            0.5,
            0.8
          ],
          "position_clocks": 96.0,
          "region_id": 1,
          "region_name": "hit",
          "resource_group_id": 0,
          "selected": false,
          "speed_ratio": 2.0,
          "stretch_mode": 1,
          "track_id": 0
        }
      ],
      "resource_groups": [
        {
          "regions": [
            {
              "end": 1.0,
              "id": 0,
              "name": "stereo",
              "recording": false,
              "resource_group_id": 0,
              "start": 0.0,
              "track_id": 0
            },
            {
              "end": 0.75,
              "id": 1,
              "name": "hit",
              "recording": false,
              "resource_group_id": 0,
              "start": 0.25,
              "track_id": 0
            }
          ],
          "resources": [
            {
              "destination_channel": 0,
              "length_in_seconds": 1.0,
              "number_of_channels": 2,
              "relative_file_path": "Media/Audio/stereo.wav",
              "source_channel": 0
            },
            {
              "destination_channel": 1,
              "length_in_seconds": 1.0,
              "number_of_channels": 2,
              "relative_file_path": "Media/Audio/stereo.wav",
              "source_channel": 1
            }
          ]
        }
      ],
      "visible_analysis": [
        "sbic",
        "beat"
      ]
    },
    {
      "channels": [
        {
          "gain": 1.0,
          "height": 100,
          "input_channel": -1,
          "monitor": false,
          "mute": false,
          "output_channel": -1,
          "pan": 0.0,
          "record": false,
          "solo": false
        }
      ],
      "colour": "ffffc0cb",
      "minimized": true,
      "name": "Bass",
      "play_list_vector": [
        {
          "clip_tempo": 100.0,
          "position_clocks": 48.0,
          "region_id": 0,
          "region_name": "mono",
          "resource_group_id": 0,
          "selected": false,
          "tempo_locked": true,
          "track_id": 1
        }
      ],
      "resource_groups": [
        {
          "regions": [
            {
              "end": 0.5,
              "id": 0,
              "name": "mono",
              "recording": false,
              "resource_group_id": 0,
              "start": 0.0,
              "track_id": 1
            }
          ],
          "resources": [
            {
              "destination_channel": 0,
              "length_in_seconds": 0.5,
              "number_of_channels": 1,
              "relative_file_path": "Media/Audio/mono.wav",
              "source_channel": 0
            }
          ]
        }
      ],
      "visible_analysis": []
    }
  ],
  "loop_data": {
    "loopActive": true,
    "loopEndPositionClocks": 384.0,
    "loopStartPositionClocks": 96.0
  },
  "master_gain": 0.800000011920929
})" + std::string (1, '\0');
}

TEST_F (ProjectFixture, TheKnownDocumentIsWrittenKeyForKey)
{
    TestDocument doc;
    buildKnownDocument (doc);
    // An exact byte comparison: key order, indentation, number formatting and the closing zero
    // byte all count.
    EXPECT_EQ (streamText (*doc.container), goldenDocument);
}

TEST_F (ProjectFixture, ReadingTheTextBackAndWritingAgainGivesTheSameBytes)
{
    TestDocument doc;
    ASSERT_TRUE (readText (*doc.container, goldenDocument, true));
    EXPECT_TRUE (doc.container->tracksRebuilt);
    EXPECT_EQ (streamText (*doc.container), goldenDocument);

    // What was read is live: voices exist for every clip, channels reached the bus.
    EXPECT_EQ (doc.container->getTrack (0)->collectClipSchedule().size(), 4u);
    // Bus records run on across tracks: Drums takes 0 and 1, so record 2 is the single channel of
    // Bass. The four schedule entries above are two clips times two resources.
    EXPECT_FLOAT_EQ (doc.busRecord (0).pan, -1.0f);
    EXPECT_EQ (doc.busRecord (2).trackIndex, 1);
    EXPECT_TRUE (doc.transportLoop->getLoopData().active);
    // The text carries no minimum length, so 1.0 has to come from somewhere other than the file
    // contents.
    EXPECT_DOUBLE_EQ (doc.transportLoop->getLoopData().minLength, 1.0);
}

TEST_F (ProjectFixture, AnUnchangedDocumentIsReadWithoutTouchingAnything)
{
    TestDocument doc;
    buildKnownDocument (doc);
    const auto text = streamText (*doc.container);
    // These pointers are held to compare identity later; equal values would not show whether an
    // object had been replaced.
    const auto track = doc.container->getTrack (0);
    const auto channel = track->getChannel (0);
    const auto clip = track->playList->getItem (1);
    const auto region = clip->getRegion();

    // Reading with rebuild off must find everything equal and keep the objects, so that views or
    // voices holding them stay valid.
    std::string printed = captureStdout ([&] { EXPECT_TRUE (readText (*doc.container, text, false)); });

    EXPECT_EQ (printed, "");
    EXPECT_FALSE (doc.container->tracksRebuilt);
    EXPECT_EQ (doc.container->getTrack (0), track);
    EXPECT_EQ (track->getChannel (0), channel);
    EXPECT_EQ (track->playList->getItem (1), clip);
    EXPECT_EQ (clip->getRegion(), region);
}

TEST_F (ProjectFixture, AChangedTrackIsUpdatedInPlace)
{
    TestDocument doc;
    buildKnownDocument (doc);
    // The parser is given c_str(), which ends at the zero byte; handed the full string it would
    // meet that byte as stray input.
    auto state = json::parse (streamText (*doc.container).c_str());
    state["audio_tracks"][0]["name"] = "Kit";
    state["audio_tracks"][0]["play_list_vector"][1]["position_clocks"] = 192.0;
    state["audio_tracks"][0]["channels"][1].erase ("mute");
    // The mute is switched on after the text was taken and its key is erased from the state, so a
    // reader that skipped missing keys would leave the channel muted.
    doc.container->getTrack (0)->setChannelMute (true, 1);

    const auto track = doc.container->getTrack (0);
    const auto clip = track->playList->getItem (1);
    ASSERT_TRUE (doc.container->readFromJson (state, false));

    EXPECT_FALSE (doc.container->tracksRebuilt);
    EXPECT_EQ (doc.container->getTrack (0), track);
    EXPECT_EQ (track->getName(), "Kit");
    EXPECT_EQ (track->playList->getItem (1), clip);
    EXPECT_DOUBLE_EQ (clip->getPosition (timeunit::clocks), 192.0);
    EXPECT_FALSE (track->getChannelMute (1)); // a missing key sets the default back
}

TEST_F (ProjectFixture, OlderKeysAreRead)
{
    // Rewrites the golden text into the older layout: renamed groups and ids, a nested play list
    // and a channel mapping. Reading it and writing it again must give the current layout byte for
    // byte.
    auto state = json::parse (goldenDocument.c_str());
    auto& drums = state["audio_tracks"][0];
    drums["sub_groups"] = drums["resource_groups"];
    drums.erase ("resource_groups");
    for (auto& region : drums["sub_groups"][0]["regions"])
    {
        region["sub_group_id"] = region["resource_group_id"];
        region.erase ("resource_group_id");
    }
    drums["play_list"] = { { "play_list_items", drums["play_list_vector"] } };
    drums.erase ("play_list_vector");
    for (auto& resource : drums["sub_groups"][0]["resources"])
    {
        // Braces make json build an array, so the first case is [0] and not the number 0. The
        // mapping [-1, 1] must read back as source 1 to destination 1, with the -1 entry skipped.
        // It has to be derived before source_channel is erased.
        resource["channel_mapping"] = resource["source_channel"] == 0 ? json { 0 } : json { -1, 1 };
        resource.erase ("source_channel");
        resource.erase ("destination_channel");
    }
    // Done last, because drums and the loop references point into audio_tracks and would dangle
    // once that key is erased.
    state["groups"] = state["audio_tracks"];
    state.erase ("audio_tracks");

    TestDocument doc;
    ASSERT_TRUE (doc.container->readFromJson (state, true));
    EXPECT_EQ (streamText (*doc.container), goldenDocument);
}

TEST_F (ProjectFixture, ClipAndRegionValuesAreClampedOnReading)
{
    auto state = json::parse (goldenDocument.c_str());
    auto& clip = state["audio_tracks"][0]["play_list_vector"][1];
    struct Case { const char* key; json stored; };

    TestDocument doc;
    // clip refers into state, so values from earlier calls stay in place and each read sees one
    // more altered key. The clip is fetched again after the read because rebuilding replaces the
    // objects.
    const auto readClip = [&] (const char* key, const json& value)
    {
        clip[key] = value;
        EXPECT_TRUE (doc.container->readFromJson (state, true)) << key;
        return doc.container->getTrack (0)->playList->getItem (1);
    };

    EXPECT_DOUBLE_EQ (readClip ("speed_ratio", 10)->getStoredSpeedRatio(), 4.0);
    EXPECT_DOUBLE_EQ (readClip ("speed_ratio", 0)->getStoredSpeedRatio(), 0.25);
    // A stored 0 is raised to 20 here, unlike setClipTempo(), where 0 means that the clip has no
    // tempo.
    EXPECT_DOUBLE_EQ (readClip ("clip_tempo", 0)->getClipTempo(), 20.0);
    EXPECT_DOUBLE_EQ (readClip ("clip_tempo", 1500)->getClipTempo(), 999.0);
    // An unknown mode falls back to 0 instead of being limited to the nearest one, and 1.0 is
    // accepted as the whole number 1.
    EXPECT_EQ (readClip ("stretch_mode", 2)->getStretchMode(), 0);
    EXPECT_EQ (readClip ("stretch_mode", 1.0)->getStretchMode(), 1);
    EXPECT_DOUBLE_EQ (readClip ("fade_in_curve", 0)->clipGain.fadeInCurve, 0.1);
    EXPECT_DOUBLE_EQ (readClip ("fade_in_curve", 9)->clipGain.fadeInCurve, 4.0);

    auto& region = state["audio_tracks"][0]["resource_groups"][0]["regions"][1];
    // A start behind the end is pulled back to it, giving an empty region at 2.0. The end itself
    // is kept although the audio lasts just one second.
    region["start"] = 5.0;
    region["end"] = 2.0;
    ASSERT_TRUE (doc.container->readFromJson (state, true));
    const auto read = doc.container->getTrack (0)->getAudioRegion (1);
    EXPECT_EQ (read->getRegionData (timeunit::seconds), TimeRange (2.0, 2.0));
}

TEST_F (ProjectFixture, GainsAndPansAreKeptWithinTheirRangeOnReadingAndWriting)
{
    // 36 dB as a linear factor, about 63.1. It is the upper limit for master, channel and clip
    // gains alike.
    const auto maxGain = std::pow (10.0, 36.0 / 20.0);
    const auto infinity = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* pointer;
        double stored;
        double read;
    };

    // Read: values a float cannot hold, or the mixer cannot mean, end up at
    // the nearest end of their range.
    const Case cases[] {
        { "/master_gain", 1e39, maxGain },
        { "/master_gain", -0.5, 0.0 },
        { "/audio_tracks/0/channels/0/gain", 1e39, maxGain },
        { "/audio_tracks/0/channels/0/gain", 2.5, 2.5 },
        { "/audio_tracks/0/channels/0/pan", -1e39, -1.0 },
        { "/audio_tracks/0/channels/0/pan", 3.0, 1.0 },
        { "/audio_tracks/0/play_list_vector/1/gain_vector/0", 1e300, maxGain },
        { "/audio_tracks/0/play_list_vector/1/gain_vector/1", -1.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        auto state = json::parse (goldenDocument.c_str());
        // 1e39 is beyond the largest float, so it has to be limited while still a double;
        // converting first would not give a usable number.
        state[json::json_pointer (c.pointer)] = c.stored;
        TestDocument doc;
        ASSERT_TRUE (doc.container->readFromJson (state, true)) << c.pointer;

        json written;
        doc.container->writeToJson (written);
        // The tolerance covers values that pass through a float, whose steps near 63 are about
        // 4e-6.
        EXPECT_NEAR (written[json::json_pointer (c.pointer)].get<double>(), c.read, 1e-5) << c.pointer << " " << c.stored;
    }

    // Write: whatever an edit left in memory is written as a number within
    // the range, so the next read takes it.
    TestDocument doc;
    buildKnownDocument (doc);
    doc.container->setMasterGain ((float) infinity);
    doc.container->getTrack (0)->getChannel (0)->setGain (std::numeric_limits<float>::quiet_NaN());
    doc.container->getTrack (0)->getChannel (1)->setPan ((float) -infinity);
    // Infinities go to the nearest limit, but NaN has no nearest limit and is written as the
    // neutral gain 1.0.
    doc.container->getTrack (0)->playList->getItem (1)->clipGain.gains = { infinity, std::nan ("") };

    const auto text = streamText (*doc.container);
    // The JSON library writes NaN and infinity as null, which a later read expecting a number
    // would refuse.
    EXPECT_EQ (text.find ("null"), std::string::npos) << text;
    const auto written = json::parse (text.c_str());
    EXPECT_NEAR (written["master_gain"].get<double>(), maxGain, 1e-5);
    EXPECT_EQ (written["audio_tracks"][0]["channels"][0]["gain"], 1.0);
    EXPECT_EQ (written["audio_tracks"][0]["channels"][1]["pan"], -1.0);
    EXPECT_EQ (written["audio_tracks"][0]["play_list_vector"][1]["gain_vector"], json::parse ("[63.09573444801933, 1.0]"));
}

TEST_F (ProjectFixture, AClipNamingAMissingRegionIsDroppedAndTheRestFollowOn)
{
    auto state = json::parse (goldenDocument.c_str());
    auto& lane = state["audio_tracks"][0]["play_list_vector"];
    // The track has regions 0 and 1, so 7 matches nothing. The entry still carries region_name
    // "stereo", which does not rescue it.
    lane[0]["region_id"] = 7;

    TestDocument doc;
    std::string printed = captureStdout ([&] { EXPECT_TRUE (doc.container->readFromJson (state, true)); });

    // rfind with position 0 tests whether the text starts with the phrase, without searching
    // further in.
    EXPECT_EQ (printed.rfind ("error: could not load play list item, dropping it:\n{\n    \"position_clocks\"", 0), 0u) << printed;
    const auto& items = doc.container->getTrack (0)->playList->getItems();
    // The dropped entry leaves no gap: "hit" moves from index 1 to index 0.
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0]->getRegion()->getName(), "hit");
}

TEST_F (ProjectFixture, AMissingAudioFileReadsAsAResourceWithoutAudioThatWritesBackWhole)
{
    auto state = json::parse (goldenDocument.c_str());
    auto& stored = state["audio_tracks"][1]["resource_groups"][0]["resources"][0];
    stored["relative_file_path"] = "Media/Audio/gone.wav";

    TestDocument doc;
    captureStdout ([&] { ASSERT_TRUE (doc.container->readFromJson (state, true)); });

    const auto gone = media.getChildFile ("gone.wav");
    // A file that does not exist is reported as missing and not as unreadable; the two lists are
    // kept apart.
    EXPECT_EQ (doc.resourceContainer->findMissingFiles(), juce::Array<juce::File> { gone });
    EXPECT_TRUE (doc.resourceContainer->findUnreadableFiles().isEmpty());

    // Written back, its entry is as it was stored: length, channels, mapping.
    json written;
    doc.container->writeToJson (written);
    const auto& back = written["audio_tracks"][1]["resource_groups"][0]["resources"][0];

    // value() with a null default turns a key lost on writing into a plain mismatch, while
    // operator[] on a const object requires the key to exist.
    for (const auto* key : { "relative_file_path", "length_in_seconds", "number_of_channels", "source_channel", "destination_channel" })
        EXPECT_EQ (back.value (key, json()), stored.value (key, json())) << key;
}

TEST_F (ProjectFixture, AFolderWhereTheAudioFileShouldBeFailsTheReadWithItsPath)
{
    auto state = json::parse (goldenDocument.c_str());
    state["audio_tracks"][1]["resource_groups"][0]["resources"][0]["relative_file_path"] = "Media/Audio/folder.wav";
    ASSERT_TRUE (media.getChildFile ("folder.wav").createDirectory());

    TestDocument doc;
    try
    {
        // JSON errors do not derive from std::runtime_error, so the handler below accepts the file
        // error alone and a parsing error would fail the test.
        captureStdout ([&] { doc.container->readFromJson (state, true); });
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (std::string (e.what()).rfind (media.getChildFile ("folder.wav").getFullPathName().toStdString() + "\nError: ", 0), 0u) << e.what();
    }

    // The first track was read before the second failed.
    EXPECT_EQ (doc.container->getTrack (0)->getName(), "Drums");
}

TEST_F (ProjectFixture, HugeAndWronglyTypedNumbersAreRefused)
{
    const auto stateWith = [] (const json::json_pointer& where, const json& value)
    {
        auto state = json::parse (goldenDocument.c_str());
        state[where] = value;
        return state;
    };

    // Gains and pans out of range are limited, but these values make the whole read throw.
    // 4294967296 is 2 to the power of 32 and would wrap to 0 in a 32-bit integer, quietly
    // selecting another input; 9007199254740993 is one more than 2 to the power of 53 and a double
    // cannot hold it exactly.
    const std::pair<const char*, json> cases[] = {
        { "/audio_tracks/0/channels/0/height", 1e300 },
        { "/audio_tracks/0/channels/0/input_channel", 4294967296.0 },
        { "/audio_tracks/0/play_list_vector/0/region_id", 9007199254740993u },
        { "/audio_tracks/0/channels/0/mute", 1 },
        { "/audio_tracks/0/name", 5 },
        { "/audio_tracks/0/resource_groups/0/regions/0/start", "zero" },
    };

    for (const auto& [pointer, value] : cases)
    {
        TestDocument doc;
        const auto state = stateWith (json::json_pointer (pointer), value);
        EXPECT_THROW (captureStdout ([&] { doc.container->readFromJson (state, true); }), json::exception) << pointer;
    }
}

//==============================================================================
TEST_F (ProjectFixture, ASnapshotStepUndoesAndRedoesWithItsMessages)
{
    TestDocument doc;
    buildKnownDocument (doc);
    ActionRecorder actions;
    doc.container->juce::ActionBroadcaster::addActionListener (&actions);
    const auto before = streamText (*doc.container);

    // performEdit() records the text before and after running the lambda. The false asks for
    // updating in place, which is what makes the messages below "update all".
    UndoableContainerAction::performEdit (*doc.container, "Rename", false, [&] { doc.container->getTrack (1)->setName ("Sub"); });
    const auto after = streamText (*doc.container);
    ASSERT_NE (before, after);
    EXPECT_EQ (doc.undoManager->getUndoDescription(), "Rename");

    ASSERT_TRUE (doc.undoManager->undo());
    EXPECT_EQ (streamText (*doc.container), before);
    ASSERT_TRUE (doc.undoManager->redo());
    EXPECT_EQ (streamText (*doc.container), after);

    deliverMessages();
    // One message each for the edit, the undo and the redo. They are queued separately and not
    // merged, so a single pump at the end sees three.
    EXPECT_EQ (actions.messages, (std::vector<std::string> { "update all", "update all", "update all" }));
    doc.container->juce::ActionBroadcaster::removeActionListener (&actions);

    // Two edits of the same name are two steps.
    UndoableContainerAction::performEdit (*doc.container, "Rename", true, [&] { doc.container->getTrack (1)->setName ("A"); });
    UndoableContainerAction::performEdit (*doc.container, "Rename", true, [&] { doc.container->getTrack (1)->setName ("B"); });
    // Had the equal names been merged into one step, this undo would go back to "Sub" instead of
    // "A".
    ASSERT_TRUE (doc.undoManager->undo());
    EXPECT_EQ (doc.container->getTrack (1)->getName(), "A");
}

TEST_F (ProjectFixture, ARejectedStateIsRolledBackAndNotRecorded)
{
    TestDocument doc;
    buildKnownDocument (doc);
    const auto before = streamText (*doc.container);

    auto rejected = json::parse (before.c_str());
    // The damage sits in the second track, so the first has been read by the time the error
    // appears and the rollback has real work to do.
    rejected["audio_tracks"][1]["resource_groups"][0]["resources"][0].erase ("source_channel");
    const auto rejectedText = Streamable::toText (rejected);

    struct Case { std::string after; std::string line; };
    const Case cases[] = {
        { rejectedText + '\0', "UndoableContainerAction::perform -> state rejected\n" },
        { std::string (1, '\0'), "UndoableContainerAction::perform -> empty input string\n" },
    };

    for (const auto& c : cases)
    {
        auto action = std::make_unique<UndoableContainerAction> (doc.container.get(), true);
        action->recordBefore();
        // Replaces the after text directly, so the action performs a state that no edit could have
        // produced.
        action->after.replaceAll (c.after.data(), c.after.size());

        bool performed = true;
        // The UndoManager takes ownership of the action even when it fails, hence release().
        // performed starts as true so that a call that never ran would be noticed.
        const auto printed = captureStdout ([&] { performed = doc.undoManager->perform (action.release(), "Broken"); });

        EXPECT_FALSE (performed);
        EXPECT_EQ (printed.substr (0, c.line.size()), c.line);
        EXPECT_EQ (printed.find ("rollback"), std::string::npos) << printed;
        EXPECT_FALSE (doc.undoManager->canUndo());
        EXPECT_EQ (streamText (*doc.container), before);
    }
}

TEST_F (ProjectFixture, CorruptedCopiesOfTheDocumentNeverCrashAndLeaveItIntact)
{
    TestDocument doc;
    ASSERT_TRUE (readText (*doc.container, goldenDocument, true));
    const auto intact = streamText (*doc.container);
    // A fixed seed makes a failing round repeatable from its number.
    juce::Random random (4242);

    for (int round = 0; round < 60; ++round)
    {
        auto damaged = goldenDocument;

        // Even rounds cut the text to between one byte and one less than its full size, so at
        // least the zero byte goes. Odd rounds flip three single bits, sparing that last byte.
        if (round % 2 == 0)
            damaged.resize ((size_t) random.nextInt ((int) damaged.size() - 1) + 1);
        else
            for (int flips = 0; flips < 3; ++flips)
                damaged[(size_t) random.nextInt ((int) damaged.size() - 1)] ^= (char) (1 << random.nextInt (8));

        // Rounds 0 and 1 of every four rebuild, 2 and 3 update in place, so cut and flipped texts
        // both meet both modes.
        auto action = std::make_unique<UndoableContainerAction> (doc.container.get(), round % 4 < 2);
        action->recordBefore();
        action->after.replaceAll (damaged.data(), damaged.size());

        bool performed = false;
        captureStdout ([&] { performed = doc.undoManager->perform (action.release(), "Damaged"); });

        // A damaged text may still be valid, for instance with one letter of a name changed, and
        // then the document may differ. A refused one must leave it as it was.
        if (! performed)
        {
            EXPECT_EQ (streamText (*doc.container), intact) << "round " << round;
        }

        // A flip that still reads leaves a document that writes and reads again.
        captureStdout ([&] { EXPECT_TRUE (readText (*doc.container, goldenDocument, true)) << "round " << round; });
        // Rounds that succeeded left steps behind; clearing them keeps the rounds independent.
        doc.undoManager->clearUndoHistory();
    }
}

TEST (SnapshotSize, IsKilobytesOfBothStatesAtLeastOne)
{
    TestDocument doc;
    struct Case { size_t before, after; int units; };
    // The two sizes are added before dividing by 1024 and rounding down: 2048 + 1023 = 3071 gives
    // 2, and 200 gives 0, which is raised to 1.
    const Case cases[] = { { 2048, 1023, 2 }, { 100, 100, 1 }, { 0, 0, 1 }, { 4096, 4096, 8 } };

    for (const auto& c : cases)
    {
        UndoableContainerAction action (doc.container.get(), false);
        action.before.setSize (c.before);
        action.after.setSize (c.after);
        EXPECT_EQ (action.getSizeInUnits(), c.units);
        // The enlarged text would change the result, in the first case from 2 to 10, so an
        // unchanged value shows that it was cached. Sizes must therefore be final before the first
        // query.
        action.after.setSize (c.after * 4 + 5000);
        EXPECT_EQ (action.getSizeInUnits(), c.units); // computed once
    }
}

//==============================================================================
TEST_F (ProjectFixture, DeletingSelectedObjectsIsOneStepWhoseRebuildFollowsWhatWentLast)
{
    TestDocument doc;
    buildKnownDocument (doc);
    ActionRecorder actions;
    doc.container->juce::ActionBroadcaster::addActionListener (&actions);

    doc.container->getTrack (1)->setSelected (true);
    doc.container->deleteSelectedObjects();
    EXPECT_EQ (doc.container->getNumTracks(), 1);
    EXPECT_EQ (doc.undoManager->getUndoDescription(), "Delete Selected Objects(s)");
    EXPECT_TRUE (doc.selectionManager->selected.empty());

    doc.undoManager->undo();
    EXPECT_EQ (doc.container->getNumTracks(), 2);
    deliverMessages();
    EXPECT_EQ (actions.messages.back(), "update all"); // a track alone leaves the flag false

    // Cleared so that the last message examined below belongs to deleting the channel.
    actions.messages.clear();
    doc.container->getTrack (0)->getChannel (1)->setSelected (true);
    doc.container->deleteSelectedObjects();
    EXPECT_EQ (doc.container->getTrack (0)->getNumChannels(), 1);
    deliverMessages();
    EXPECT_EQ (actions.messages.back(), "rebuild all");
    doc.container->juce::ActionBroadcaster::removeActionListener (&actions);
}

TEST_F (ProjectFixture, DeletingUnusedRegionsDropsEmptyGroups)
{
    TestDocument doc;
    buildKnownDocument (doc);
    auto drums = doc.container->getTrack (0);
    // Taking the clip off the lane leaves its region "hit" in the group without a user, while
    // "stereo" is still played by the first clip.
    drums->playList->removeItem (drums->playList->getItem (1).get(), false);

    const auto printed = captureStdout ([&] { doc.container->deleteUnusedRegions(); });

    EXPECT_EQ (printed, "delete: Drums hit\n");
    EXPECT_EQ (doc.undoManager->getUndoDescription(), "Delete Unused Regions");
    // Fetched from the container again, so the count is that of the track it holds after the step
    // and not of an object held from before.
    drums = doc.container->getTrack (0);
    EXPECT_EQ (drums->getAudioRegions().size(), 1u);

    doc.undoManager->undo();
    EXPECT_EQ (doc.container->getTrack (0)->getAudioRegions().size(), 2u);
}
