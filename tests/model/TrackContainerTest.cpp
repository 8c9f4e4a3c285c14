/*
 * Checks how the track container names and finds tracks, assigns bus slots to their channels and
 * picks track colours. Channels take consecutive slots in track order, so adding or removing some
 * shifts those of later tracks. The tests read the records on the bus side back to see that gain,
 * mute and indices follow the shift and that freed slots return to defaults.
 */
#include "model/TrackColourPalette.h"
#include "support/AudioFixtures.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    struct ContainerFixture : ::testing::Test
    {
        // The palette's position is static and outlives the document, so without the reset a
        // colour test would depend on which tests ran before it.
        ContainerFixture() { TrackColourPalette::reset(); }

        // Gives all channels of the track the same gain, so the gain found in a slot tells which
        // track it belongs to.
        std::shared_ptr<AudioTrack> trackWithChannels (int n, float gain = 1.0f)
        {
            auto track = doc.container->addTrack ("");
            for (int i = 0; i < n; ++i)
                track->addChannel()->setGain (gain);
            return track;
        }

        TestDocument doc;
    };

    bool isDefaultRecord (const AudioChannelData& record) { return record == AudioChannelData {}; }
}

TEST_F (ContainerFixture, UnnamedTracksAreNumberedFromTheTrackCount)
{
    for (int i = 0; i < 3; ++i)
        doc.container->addTrack ("");

    auto fourth = doc.container->addTrack ("");
    EXPECT_EQ (fourth->getName(), "Track 4");
    EXPECT_EQ (doc.container->addTrack ("Drums")->getName(), "Drums");

    // Removing the first track and "Drums" leaves three tracks, so the next number is 3 + 1 = 4
    // although a "Track 4" is still there. Names are therefore not unique.
    doc.container->removeTrack (doc.container->getTrack (0));
    doc.container->removeTrack (doc.container->getTrack (3));
    EXPECT_EQ (doc.container->addTrack ("")->getName(), "Track 4");
}

TEST_F (ContainerFixture, TrackLookupsHandleBadIndicesAndStrangers)
{
    auto a = doc.container->addTrack ("a");
    // Made by the container but not added to it, so lookups must treat it as unknown.
    auto stranger = doc.container->makeTrack (doc.resourceContainer);

    EXPECT_EQ (doc.container->getTrack (0), a);
    EXPECT_EQ (doc.container->getTrack (-1), nullptr);
    EXPECT_EQ (doc.container->getTrack (1), nullptr);
    EXPECT_EQ (doc.container->indexOfTrack (stranger), -1);
    EXPECT_EQ (stranger->getIndex(), -1);
    EXPECT_FALSE (doc.container->removeTrack (stranger));
    EXPECT_EQ (doc.container->getNumTracks(), 1);
}

TEST_F (ContainerFixture, SelectedTrackFallsBackToTheFirst)
{
    EXPECT_EQ (doc.container->getSelectedTrack(), nullptr);

    auto a = doc.container->addTrack ("a");
    auto b = doc.container->addTrack ("b");
    auto c = doc.container->addTrack ("c");
    EXPECT_EQ (doc.container->getSelectedTrack(), a);

    juce::SparseSet<int> rows;
    // The range is half open and covers rows 1 and 2. The first selected track, b, then takes
    // precedence over the fallback to track 0.
    rows.addRange ({ 1, 3 });
    rows.addRange ({ 7, 8 }); // past the end: skipped
    doc.container->selectTracks (rows);

    EXPECT_EQ (doc.container->getSelectedTrack(), b);
    EXPECT_EQ (doc.container->getSelectedTrackRows(), ([] { juce::SparseSet<int> s; s.addRange ({ 1, 3 }); return s; })());
    ASSERT_EQ (doc.selectionManager->selected.size(), 2u);
    EXPECT_EQ (doc.selectionManager->selected[0], b);
    EXPECT_EQ (doc.selectionManager->selected[1], c);
}

TEST_F (ContainerFixture, ChannelsOccupyConsecutiveBusSlotsInTrackOrder)
{
    auto a = trackWithChannels (2, 0.5f);
    auto b = trackWithChannels (3, 0.25f);

    EXPECT_EQ (doc.container->getChannelOffset (a), 0);
    EXPECT_EQ (doc.container->getChannelOffset (b), 2);
    // A track outside the container gets the slot after the last one in use: 2 + 3 = 5.
    EXPECT_EQ (doc.container->getChannelOffset (doc.container->makeTrack (doc.resourceContainer)), 5);
    EXPECT_EQ (b->getChannel (2)->getBusChannel(), 4);

    for (int slot = 0; slot < 5; ++slot)
    {
        const auto record = doc.busRecord (slot);
        EXPECT_EQ (record.trackIndex, slot < 2 ? 0 : 1) << slot;
        EXPECT_EQ (record.channelIndex, slot < 2 ? slot : slot - 2) << slot;
        EXPECT_FLOAT_EQ (record.gain, slot < 2 ? 0.5f : 0.25f) << slot;
    }
}

TEST_F (ContainerFixture, AddingAChannelToAnEarlierTrackMovesTheLaterChannelsUp)
{
    auto a = trackWithChannels (1, 0.5f);
    auto b = trackWithChannels (2, 0.25f);

    // Now a fills slots 0 and 1, so b's channels move from slots 1 and 2 to slots 2 and 3. Their
    // channel indices still count from 0 within the track.
    a->addChannel()->setGain (0.75f);

    EXPECT_FLOAT_EQ (doc.busRecord (0).gain, 0.5f);
    EXPECT_FLOAT_EQ (doc.busRecord (1).gain, 0.75f);
    for (int slot = 2; slot < 4; ++slot)
    {
        EXPECT_FLOAT_EQ (doc.busRecord (slot).gain, 0.25f) << slot;
        EXPECT_EQ (doc.busRecord (slot).trackIndex, 1) << slot;
        EXPECT_EQ (doc.busRecord (slot).channelIndex, slot - 2) << slot;
    }
}

TEST_F (ContainerFixture, RemovingATrackResendsLaterChannelsAndResetsFreedSlots)
{
    auto a = trackWithChannels (2, 0.5f);
    auto b = trackWithChannels (3, 0.25f);
    // Channel 2 of b sits in slot 4 before the removal and in slot 2 after it. The flag shows that
    // the mute state moves along with the gain.
    b->setChannelMute (true, 2);

    EXPECT_TRUE (doc.container->removeTrack (a));
    EXPECT_EQ (doc.container->numChannels, 3);
    EXPECT_EQ (a->getNumChannels(), 0); // detached

    for (int slot = 0; slot < 3; ++slot)
    {
        const auto record = doc.busRecord (slot);
        EXPECT_FLOAT_EQ (record.gain, 0.25f) << slot;
        EXPECT_EQ (record.trackIndex, 0) << slot;
        EXPECT_EQ (record.channelIndex, slot) << slot;
        EXPECT_EQ (record.mute, slot == 2) << slot;
    }
    // Three channels remain, so slots 3 and 4 are free and must not keep b's old values.
    EXPECT_TRUE (isDefaultRecord (doc.busRecord (3)));
    EXPECT_TRUE (isDefaultRecord (doc.busRecord (4)));
}

TEST_F (ContainerFixture, ClearResetsEveryUsedSlotAndKeepsTheMasterGain)
{
    trackWithChannels (2, 0.5f);
    auto b = trackWithChannels (3, 0.25f);
    b->setSelected (true);
    doc.container->setMasterGain (0.5f);

    doc.container->clear();

    EXPECT_EQ (doc.container->getNumTracks(), 0);
    EXPECT_EQ (doc.container->numChannels, 0);
    EXPECT_TRUE (doc.selectionManager->selected.empty());
    EXPECT_FLOAT_EQ (doc.container->getMasterGain(), 0.5f);
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_TRUE (isDefaultRecord (doc.busRecord (slot))) << slot;
}

TEST_F (ContainerFixture, AnUnchangedMasterGainQueuesNoCommand)
{
    doc.container->setMasterGain (0.5f);
    // Setting the gain queues a command; draining applies it, which is why the renderer's target
    // is read only afterwards.
    doc.busInterface->drainCommands();
    EXPECT_FLOAT_EQ (doc.renderer->getGainTarget (AudioBusRenderer<float>::masterGainIndex), 0.5f);

    // Move the renderer behind the container's back: an equal value must not send again.
    doc.renderer->setMasterGain (0.25f);
    doc.container->setMasterGain (0.5f);
    doc.busInterface->drainCommands();
    EXPECT_FLOAT_EQ (doc.renderer->getGainTarget (AudioBusRenderer<float>::masterGainIndex), 0.25f);
}

TEST_F (ContainerFixture, SoloIsReportedForAnyChannel)
{
    trackWithChannels (2);
    auto b = trackWithChannels (2);
    EXPECT_FALSE (doc.container->isAnyChannelSoloed());
    b->setChannelSolo (true, 1);
    EXPECT_TRUE (doc.container->isAnyChannelSoloed());
}

TEST_F (ContainerFixture, TheDocumentHoldsAtMost128Channels)
{
    auto a = doc.container->addTrack ("");
    // The exact text also shows that adding stops at the first refusal: a line for each of the 72
    // surplus channels would not match.
    std::string printed = captureStdout ([&] { a->ensureNumChannels (200); });

    EXPECT_EQ (a->getNumChannels(), 128);
    EXPECT_EQ (printed, "error: max audio channels reached: 128\n");

    // The limit counts the whole document, so even an empty track is refused its first channel and
    // gets a null pointer.
    auto b = doc.container->addTrack ("");
    std::shared_ptr<AudioChannel> refused;
    printed = captureStdout ([&] { refused = b->addChannel(); });

    EXPECT_EQ (refused, nullptr);
    EXPECT_EQ (printed, "error: max audio channels reached: 128\n");
    EXPECT_EQ (b->getNumChannels(), 0);
    EXPECT_EQ (doc.container->getNumChannels(), 128);
    EXPECT_EQ (doc.busRecord (127).channelIndex, 127);
}

TEST_F (ContainerFixture, The128thChannelIsAccepted)
{
    auto a = doc.container->addTrack ("");
    // Leaves exactly one slot, 127, which goes to the second track.
    a->ensureNumChannels (127);
    auto b = doc.container->addTrack ("");
    EXPECT_NE (b->addChannel(), nullptr);
    EXPECT_EQ (doc.container->getNumChannels(), 128);
    EXPECT_EQ (doc.busRecord (127).trackIndex, 1);
}

TEST_F (ContainerFixture, RejectedStateSendsNoMessages)
{
    ActionRecorder actions;
    ChangeCounter changes;
    doc.container->juce::ActionBroadcaster::addActionListener (&actions);
    doc.container->juce::ChangeBroadcaster::addChangeListener (&changes);

    // A resource without any channel mapping is refused by its group.
    TemporaryFolder folder;
    const auto file = folder / "kick.wav";
    // The audio file really exists, so a missing file cannot be the reason for the refusal.
    ASSERT_TRUE (writeTestAudio (file, 1, 0.1));
    const nlohmann::json resource { { "relative_file_path", file.getFullPathName().toStdString() },
                                    { "number_of_channels", 1 } };
    const nlohmann::json state { { "audio_tracks", { { { "name", "a" },
                                                        { "resource_groups", { { { "resources", { resource } } } } } } } } };
    const auto text = state.dump();
    // With false the stream reads from text without copying it, so text must outlive the stream.
    juce::MemoryInputStream in (text.data(), text.size(), false);
    EXPECT_FALSE (doc.container->readFromStream (in, true));
    // Broadcasts are asynchronous. Without this call the checks below would pass even if messages
    // were still pending.
    deliverMessages();

    EXPECT_TRUE (actions.messages.empty());
    EXPECT_EQ (changes.count, 0);
    // These listeners are locals and die before the fixture's document, so they must be removed
    // here.
    doc.container->juce::ActionBroadcaster::removeActionListener (&actions);
    doc.container->juce::ChangeBroadcaster::removeChangeListener (&changes);
}

TEST_F (ContainerFixture, MinimizedTracksHaveNoHeight)
{
    auto a = trackWithChannels (3);
    AudioTrack::setChannelHeights (a, 40);
    EXPECT_EQ (AudioTrack::getTotalHeight (a), 120);

    // The flag hides the height without overwriting it: 3 * 40 = 120 becomes 0, and the stored 40
    // returns when the flag is cleared.
    a->viewState.minimized = true;
    EXPECT_EQ (AudioTrack::getTotalHeight (a), 0);
    EXPECT_EQ (a->getChannel (0)->getHeight(), 0);

    a->viewState.minimized = false;
    EXPECT_EQ (a->getChannel (0)->getHeight(), 40);
}

//==============================================================================
TEST (TrackColourPalette, CyclesThroughFifteenColours)
{
    const uint32_t expected[] = { 0xFF70D6FF, 0xFFFF70A6, 0xFFFF9770, 0xFFFFD670, 0xFFE9FF70,
                                  0xFFFBF8CC, 0xFFFDE4CF, 0xFFFFCFD2, 0xFFF1C0E8, 0xFFCFBAF0,
                                  0xFFA3C4F3, 0xFF90DBF4, 0xFF8EECF5, 0xFF98F5E1, 0xFFB9FBC0,
                                  0xFF70D6FF };
    TrackColourPalette::reset();

    // next() returns the current colour and then moves on, so both calls agree within a step. The
    // sixteenth entry repeats the first and proves the wrap.
    for (auto argb : expected)
    {
        EXPECT_EQ (TrackColourPalette::current().getARGB(), argb);
        EXPECT_EQ (TrackColourPalette::next().getARGB(), argb);
    }
}

TEST (TrackColourPalette, ContrastingColourInvertsRgbAndKeepsAlpha)
{
    // Each colour byte becomes 0xFF minus itself: 70 turns into 8F, D6 into 29 and FF into 00.
    EXPECT_EQ (TrackColourPalette::contrastingColour (juce::Colour (0xFF70D6FFu)).getARGB(), 0xFF8F2900u);
    EXPECT_EQ (TrackColourPalette::contrastingColour (juce::Colour (0x80000000u)).getARGB(), 0x80FFFFFFu);
}

TEST_F (ContainerFixture, NextTrackColourSkipsColoursInUseInOnePass)
{
    EXPECT_EQ (doc.container->getNextTrackColour().getARGB(), 0xFF70D6FFu);
    EXPECT_EQ (doc.container->getNextTrackColour().getARGB(), 0xFFFF70A6u);

    TrackColourPalette::reset();
    auto only = doc.container->addTrack ("");
    only->viewState.colour = juce::Colour (0xFF70D6FFu);
    EXPECT_EQ (doc.container->getNextTrackColour().getARGB(), 0xFFFF70A6u);

    // A single pass: a replacement is not compared with tracks already passed.
    TrackColourPalette::reset();
    only->viewState.colour = juce::Colour (0xFFFF70A6u);
    doc.container->addTrack ("")->viewState.colour = juce::Colour (0xFF70D6FFu);
    // The candidate FF70D6FF differs from the first track's colour but equals the second's, so it
    // is replaced by FFFF70A6. The first track already uses that colour but has been passed, so a
    // colour in use is returned.
    EXPECT_EQ (doc.container->getNextTrackColour().getARGB(), 0xFFFF70A6u);
}
