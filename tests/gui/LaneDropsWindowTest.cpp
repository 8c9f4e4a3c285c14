// Files that cannot be opened, dropped on the lanes of the main window: each
// is reported in a box of its own, and a drop that placed nothing leaves
// neither a track nor an undo step behind.

#include "gui/MainWindowFixture.h"
#include "gui/arrangement/ArrangementComponent.h"
#include "gui/arrangement/AudioTrackComponent.h"
#include "gui/arrangement/AudioTrackListBox.h"
#include "gui/arrangement/MainComponent.h"
#include "gui/arrangement/MiddlePanelComponent.h"
#include "gui/support/WindowDriver.h"
#include "engine/AudioExporter.h"
#include "engine/ExportAudioConfig.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "support/AudioFixtures.h"
#include "support/BrowsedFolder.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    const juce::String failureTitle = "Failed to open File.";

    // Calls the drop handlers directly with made-up drop data, so no mouse drag is needed; the
    // tests then read the message boxes, the document and the undo history.
    class LaneDropsWindow : public MainWindowFixture
    {
    protected:
        // Walks down from the window at every call and keeps no reference, so a caller gets the
        // list that is there now.
        AudioTrackListBox& lanes() { return window().getMainComponent()->getMiddlePanel().getArrangement().getLanes(); }

        /** Answers every failure box in turn; their messages, in order. */
        juce::StringArray answerFailures (int expected)
        {
            juce::StringArray messages;

            for (int i = 0; i < expected; ++i)
            {
                const auto answer = answerAlert (failureTitle, "OK");

                // Stops at the first box that is not answered. The list is then shorter than
                // expected, which the callers' comparisons catch.
                if (! answer.answered)
                    break;

                messages.add (answer.message);
            }

            return messages;
        }
    };
}

TEST_F (LaneDropsWindow, AFileFromTheDesktopThatCannotBeOpenedIsReportedWithItsPath)
{
    // Counted before the drop, so the check holds however many tracks the document starts with.
    const auto tracks = document().getNumTracks();
    const auto bad = (sandbox / "broken.wav").getFullPathName();
    // Plain text under an audio extension: the file exists, but its content is not a WAV.
    ASSERT_TRUE (juce::File (bad).replaceWithText ("no audio here"));

    lanes().filesDropped ({ bad }, 100, lanes().getHoverTop() + 20);

    // Compares the whole list, so a box that never came fails here as well as a wrong message.
    EXPECT_EQ (answerFailures (1), juce::StringArray ("Failed to open: " + bad));
    EXPECT_EQ (document().getNumTracks(), tracks);
    // This can hold only if the history was empty before the drop too.
    EXPECT_FALSE (engine().undoManager->canUndo());
}

TEST_F (LaneDropsWindow, BrowserFilesThatAllFailLeaveNoTrackAndNoStepAndEachIsReported)
{
    const auto folder = sandbox / "browse";
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("one.wav").replaceWithText ("x"));
    ASSERT_TRUE (folder.getChildFile ("two.wav").replaceWithText ("y"));

    BrowsedFolder browser (folder);
    // Both files must be selected, or fewer than two failures would be reported below.
    ASSERT_TRUE (browser.selectFiles (2));

    const auto tracks = document().getNumTracks();
    // The details name the browser's tree as the source component, and the position is given in
    // the list's own coordinates.
    lanes().itemDropped ({ "FileTreeComponent", &browser.tree, { 100, lanes().getHoverTop() + 20 } });

    const auto messages = answerFailures (2);
    ASSERT_EQ (messages.size(), 2);
    // Looks for each message anywhere in the list, so the order in which the files are reported
    // does not matter.
    EXPECT_TRUE (messages.contains ("Failed to open: " + folder.getChildFile ("one.wav").getFullPathName()));
    EXPECT_TRUE (messages.contains ("Failed to open: " + folder.getChildFile ("two.wav").getFullPathName()));
    EXPECT_EQ (document().getNumTracks(), tracks);
    EXPECT_FALSE (engine().undoManager->canUndo());
}

TEST_F (LaneDropsWindow, AMonoFileFromTheBrowserDroppedOnAStereoTrackIsHeardOnBothItsChannels)
{
    // A stereo track as a stereo import leaves it: channels panned hard left
    // and right, one clip at the start.
    const auto stereo = sandbox / "stereo.wav";
    ASSERT_TRUE (writeTestAudio (stereo, 2, 1.0));
    captureStdout ([&] { ASSERT_TRUE (document().addTrackWithFiles ({ stereo.getFullPathName() }, {}, false, 0.0)); });
    // The new track is expected at the end of the list; the channel count below confirms that it
    // is a stereo one.
    const auto trackIndex = document().getNumTracks() - 1;
    const auto track = document().getTrack (trackIndex);
    ASSERT_EQ (track->getNumChannels(), 2);

    document().sendActionMessage ("update all");
    AudioTrackComponent* lane = nullptr;
    // The row's component may not exist or have its size yet. The lane is fetched again on each
    // pass, and a width above 700 makes sure that the drop at x 600 falls inside it.
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        lane = dynamic_cast<AudioTrackComponent*> (lanes().getComponentForRowNumber (trackIndex));
        return lane != nullptr && lane->getWidth() > 700;
    }));

    const auto folder = sandbox / "browse";
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (writeTestAudio (folder.getChildFile ("mono.wav"), 1, 1.0));
    BrowsedFolder browser (folder);
    ASSERT_TRUE (browser.selectFiles (1));
    lane->itemDropped ({ "FileTreeComponent", &browser.tree, { 600, lane->getHeight() / 2 } });

    // The drop is an undoable step, which reads the document anew.
    const auto clips = document().getTrack (trackIndex)->getPlayList()->getItems();
    // The imported clip and the dropped one; the last is taken as the dropped clip.
    ASSERT_EQ (clips.size(), 2u);
    const auto& dropped = clips.back();
    ASSERT_NE (dropped->getRegion(), nullptr);
    const auto resources = dropped->getRegion()->getResourceGroup()->getAudioResources();
    ASSERT_EQ (resources.size(), 2u) << "one resource per channel of the track";

    for (int i = 0; i < 2; ++i)
    {
        // Both resources read channel 0, the only one a mono file has, and write to different
        // channels: the first to 0, the second to 1.
        EXPECT_EQ (resources[(size_t) i]->getChannelMapping().getSourceChannel(), 0);
        EXPECT_EQ (resources[(size_t) i]->getChannelMapping().getDestinationChannel(), i);
    }

    // Rendered, the dropped clip sounds the same on the left and the right.
    auto settings = std::make_shared<ExportAudioConfig>();
    settings->bitDepth = 32;
    settings->outputFile = sandbox / "mix.wav";
    AudioExporter exporter (engine(), settings);
    ASSERT_TRUE (exporter.bounce ({})) << settings->errorMessage;
    const auto mix = readAudio (settings->outputFile);
    // Turns the clip's start into a sample index of the mix: a start at 2 seconds gives 88200.
    const auto from = (int) std::lround (dropped->getPosition (timeunit::seconds) * 44100.0);
    // The level is measured over one second, the length of the mono file, so the mix must reach
    // that far past the clip's start.
    ASSERT_GE (mix.getNumSamples(), from + 44100);

    const auto left = mix.getRMSLevel (0, from, 44100);
    const auto right = mix.getRMSLevel (1, from, 44100);
    // Two silent channels would also be equal, so the left one must first be shown to carry sound.
    EXPECT_GT (left, 0.05f);
    EXPECT_NEAR (right, left, 1e-6f);
}
