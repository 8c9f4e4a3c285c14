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
#include "support/BrowsedFolder.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    const juce::String failureTitle = "Failed to open File.";

    class LaneDropsWindow : public MainWindowFixture
    {
    protected:
        AudioTrackListBox& lanes() { return window().getMainComponent()->getMiddlePanel().getArrangement().getLanes(); }

        /** Answers every failure box in turn; their messages, in order. */
        juce::StringArray answerFailures (int expected)
        {
            juce::StringArray messages;

            for (int i = 0; i < expected; ++i)
            {
                const auto answer = answerAlert (failureTitle, "OK");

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
    const auto tracks = document().getNumTracks();
    const auto bad = (sandbox / "broken.wav").getFullPathName();
    ASSERT_TRUE (juce::File (bad).replaceWithText ("no audio here"));

    lanes().filesDropped ({ bad }, 100, lanes().getHoverTop() + 20);

    EXPECT_EQ (answerFailures (1), juce::StringArray ("Failed to open: " + bad));
    EXPECT_EQ (document().getNumTracks(), tracks);
    EXPECT_FALSE (engine().undoManager->canUndo());
}

TEST_F (LaneDropsWindow, BrowserFilesThatAllFailLeaveNoTrackAndNoStepAndEachIsReported)
{
    const auto folder = sandbox / "browse";
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("one.wav").replaceWithText ("x"));
    ASSERT_TRUE (folder.getChildFile ("two.wav").replaceWithText ("y"));

    BrowsedFolder browser (folder);
    ASSERT_TRUE (browser.selectFiles (2));

    const auto tracks = document().getNumTracks();
    lanes().itemDropped ({ "FileTreeComponent", &browser.tree, { 100, lanes().getHoverTop() + 20 } });

    const auto messages = answerFailures (2);
    ASSERT_EQ (messages.size(), 2);
    EXPECT_TRUE (messages.contains ("Failed to open: " + folder.getChildFile ("one.wav").getFullPathName()));
    EXPECT_TRUE (messages.contains ("Failed to open: " + folder.getChildFile ("two.wav").getFullPathName()));
    EXPECT_EQ (document().getNumTracks(), tracks);
    EXPECT_FALSE (engine().undoManager->canUndo());
}
