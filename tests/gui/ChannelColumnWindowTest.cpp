// The channel column of the main window on a virtual display, as the X
// server shows it and worked with xdotool as a user works it: where it
// stands beside the lanes and in which colours, the mute and solo lights,
// the fader and the pan bar, the header's menu, minimising, renaming,
// tracks and channels dragged to new places, record arming, the channel
// selection, Delete, and the meters of a playing clip.

#include "engine/AudioBusInterface.h"
#include "engine/LinkAudioDevice.h"
#include "engine/PlayListScheduler.h"
#include "gui/ChannelComponent.h"
#include "gui/ChannelGroupComponent.h"
#include "gui/ChannelGroupHeaderComponent.h"
#include "gui/ChannelsComponent.h"
#include "gui/DrivenDevice.h"
#include "gui/LaneWindowFixture.h"
#include "model/AudioChannel.h"
#include "storage/AudioResourceContainer.h"
#include "support/CaptureOutput.h"
#include "support/FakeAudioDevice.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr int columnWidth = 140;
    constexpr int columnTop = 65; // in the main component, below the header bar and the overview

    /** The hue of a colour in degrees. */
    float hueOf (juce::Colour c) { return c.getHue() * 360.0f; }

    // Tests address the column by track and channel index through the lookups below. The column is
    // a list of lists: a row of the outer list box is a track's group, and the group's own list
    // box has the track's header on top and one row per channel. Components are looked up again
    // after a rebuild, since a list box may replace or reuse them.
    class ChannelColumnWindow : public LaneWindowFixture
    {
    protected:
        // A failed ASSERT leaves a test at once and may skip its own stop, so playback is ended
        // here, before the base class tears down. The null checks come first because a failed
        // set-up can leave no application or engine.
        void TearDown() override
        {
            if (application != nullptr && application->engine != nullptr && engine().scheduler->isPlaying())
                engine().scheduler->stop();

            LaneWindowFixture::TearDown();
        }

        ChannelsComponent& column() { return main().getMiddlePanel().getChannelColumn(); }

        /** A new track playing a generated file of that many channels. */
        std::shared_ptr<AudioTrack> addTrack (int channels, double seconds = 2.0)
        {
            // The counter goes up before it is used, so the first file is track1.wav and no two
            // tracks of a test share a file.
            const auto file = sandbox / ("track" + juce::String (++numTrackFiles) + ".wav");
            // EXPECT instead of ASSERT, because gtest's ASSERT macros return without a value and
            // cannot stand in a function that returns a track.
            EXPECT_TRUE (writeTestAudio (file, channels, seconds));
            bool added = false;
            // The capture keeps what the import prints out of the test's output. Its result comes
            // out through the reference to added.
            captureStdout ([&] { added = document().addTrackWithFiles ({ file.getFullPathName() }, {}, false, 0.0); });
            EXPECT_TRUE (added);
            // Relies on a new track being appended: with three tracks afterwards it is the one at
            // index 2.
            return document().getTrack (document().getNumTracks() - 1);
        }

        /** Tracks named "T0", "T1", … of that many channels each, shown. */
        void addTracks (int count, int channels)
        {
            for (int i = 0; i < count; ++i)
                addTrack (channels)->setName ("T" + std::to_string (i));

            // A fatal failure inside a helper leaves only that helper. The wrapper makes this
            // function stop too, and the tests wrap their calls to it for the same reason.
            ASSERT_NO_FATAL_FAILURE (showDocument());
            ASSERT_NO_FATAL_FAILURE (showColumn());
        }

        /** Waits until the column has a row component per track, after the
            rebuild an undo or a drop may have asked for. */
        void showColumn()
        {
            deliverPostedMessages();
            deliverPostedMessages();
            // Comes after the pending messages, so that the list is brought up to date with the
            // document they leave behind.
            column().updateContent();
            // A row counts as ready when its group and the group's header both exist. A list box
            // makes components only for rows in or near view, so a track scrolled far out would
            // let this wait run out. With no tracks it succeeds at once.
            ASSERT_TRUE (runMessageLoopUntil ([this]
            {
                for (int t = 0; t < document().getNumTracks(); ++t)
                    if (headerOf (t) == nullptr)
                        return false;

                return true;
            }));
        }

        std::vector<std::string> trackNames()
        {
            std::vector<std::string> names;

            for (int i = 0; i < document().getNumTracks(); ++i)
                names.push_back (document().getTrack (i)->getName());

            return names;
        }

        ChannelGroupComponent* groupOf (int track)
        {
            // Null both when the row has no component at the moment and when the component is of
            // another type, so callers that wait can simply ask again.
            return dynamic_cast<ChannelGroupComponent*> (column().getListBox().getComponentForRowNumber (track));
        }

        ChannelGroupHeaderComponent* headerOf (int track)
        {
            auto* group = groupOf (track);
            return group != nullptr ? dynamic_cast<ChannelGroupHeaderComponent*> (group->getListBox().getHeaderComponent()) : nullptr;
        }

        ChannelComponent* stripOf (int track, int channel)
        {
            auto* group = groupOf (track);
            // The channel's index is its row in the group's own list box, not in the column's, so
            // it starts at 0 again in each track.
            return group != nullptr ? dynamic_cast<ChannelComponent*> (group->getListBox().getComponentForRowNumber (channel)) : nullptr;
        }

        /** A point of a component on the screen. */
        static Point on (juce::Component& c, int x, int y) { return c.localPointToGlobal (Point (x, y)); }
        // xdotool and the screenshots work in screen coordinates, so component points are
        // converted before use.
        static Point middleOf (juce::Component& c) { return c.localPointToGlobal (c.getLocalBounds().getCentre()); }

        /** Right-clicks at the point and waits for the menu. */
        void rightClick (Point p)
        {
            // The xdotool click carries no position and lands where the pointer is, so the pointer
            // has to be there first. Button 3 is the right one.
            ASSERT_TRUE (moveTo (p));
            ASSERT_TRUE (runXdotool ({ "click", "3" }));
            ASSERT_TRUE (runMessageLoopUntil ([] { return findMenuWindow() != nullptr; }));
        }

        /** The item of the deepest open menu with the text, or null. */
        static juce::Component* menuItem (const juce::String& text)
        {
            const auto windows = findMenuWindows();

            // Goes from the last window to the first, so that an item of an open submenu wins over
            // one with the same text in the menu it came from.
            for (auto w = windows.rbegin(); w != windows.rend(); ++w)
                for (const auto& [title, item] : itemsOf (**w))
                    if (title == text)
                        return item;

            return nullptr;
        }

        /** Opens the submenus on the path by resting the pointer on their
            items and clicks the last item. */
        void chooseFromMenu (const juce::StringArray& path)
        {
            // For { "Waveform Size", "large" } the first pass rests on "Waveform Size", which
            // opens its submenu, and the second waits for "large", moves there and clicks. An
            // empty path clicks nothing, so the wait for the menu to close would fail.
            for (int i = 0; i < path.size(); ++i)
            {
                // A submenu shows once the pointer has rested on its item
                // for a while; the next item is waited for here.
                const auto text = path[i];
                ASSERT_TRUE (runMessageLoopUntil ([&] { return menuItem (text) != nullptr; })) << text;
                // The item is looked up by its text each time and no pointer is kept, because menu
                // windows come and go while the pointer moves.
                ASSERT_TRUE (moveTo (middleOf (*menuItem (text))));

                if (i == path.size() - 1)
                {
                    ASSERT_TRUE (waitUntilMenuTakesClickOn (*menuItem (text))) << text;
                    ASSERT_TRUE (runXdotool ({ "click", "1" }));
                }
            }

            // The chosen command may run from a posted message after the menu has closed, so both
            // are waited for and the caller can check the outcome straight away.
            ASSERT_TRUE (runMessageLoopUntil ([] { return findMenuWindow() == nullptr; }));
            deliverPostedMessages();
        }

        /** Drags from a component's point to another's, the pointer passing
            a few pixels on first so that the drag starts. */
        void dragBetween (Point from, Point to)
        {
            // From (200, 300) to (200, 500) the pointer goes through y 300, 306, 312, 400, 500 and
            // 501. The last pixel gives the target one more move before the button is released.
            ASSERT_NO_FATAL_FAILURE (drag ({ from, from + Point (0, 6), from + Point (0, 12), (from + to) / 2, to, to + Point (0, 1) }));
            deliverPostedMessages();
        }

        // gtest makes a new fixture object for each test, so the numbering starts again from 0.
        int numTrackFiles = 0;
    };
}

//==============================================================================
TEST_F (ChannelColumnWindow, TheColumnStandsLeftOfTheLanesInItsColoursAndItsRowsStayLevelWithTheLanes)
{
    // Six stereo tracks: the lanes scroll.
    ASSERT_NO_FATAL_FAILURE (addTracks (6, 2));
    // Set on the model directly, not by a click, so the window has to be refreshed before the
    // selection can show in the screenshot.
    document().getTrack (1)->getChannel (0)->setSelected (true);
    main().refreshAll();
    ASSERT_NO_FATAL_FAILURE (showColumn());
    ASSERT_TRUE (focusWindow (window()));

    // The column is nested inside other components, so its bounds are converted to the main
    // component's coordinates before they are compared.
    EXPECT_EQ (main().getLocalArea (&column(), column().getLocalBounds()).getX(), 0);
    EXPECT_EQ (main().getLocalArea (&column(), column().getLocalBounds()).getY(), columnTop);
    EXPECT_EQ (column().getWidth(), columnWidth);

    const auto shot = screen();
    ASSERT_TRUE (shot.isValid());

    // The strip on top, level with the ruler.
    for (const auto y : { columnTop + 2, columnTop + 12, columnTop + 22 })
        EXPECT_TRUE (nearlyEqual (pixel (shot, 70, y), juce::Colour (0xff323232))) << y << ": " << pixel (shot, 70, y).toDisplayString (false);

    // A strip away from its controls, plain and selected.
    auto* plain = stripOf (0, 0);
    auto* selected = stripOf (1, 0);
    ASSERT_TRUE (plain != nullptr && selected != nullptr);
    // The point (60, 92) of a strip lies clear of its controls. The other tests use it too, to
    // click, right-click and grab a strip without touching a button or a slider.
    const auto inside = [&] (juce::Component& strip) { const auto p = on (strip, 60, 92); return shot.getPixelAt (p.x, p.y); };
    EXPECT_TRUE (nearlyEqual (inside (*plain), panelBackground)) << inside (*plain).toDisplayString (false);
    // Compared with the plain strip in the same shot, not with a fixed colour: the selected one
    // has to be brighter by more than 10.
    EXPECT_GT (brightness (inside (*selected)), brightness (inside (*plain)) + 10) << inside (*selected).toDisplayString (false);

    // Each track's row stands level with its lane, before and after the
    // lanes scroll.
    const auto level = [&]
    {
        // Screen positions are compared because lanes and groups have different parents. A missing
        // component counts as not level, so a row that was never built cannot pass unnoticed.
        for (int t = 0; t < document().getNumTracks(); ++t)
        {
            auto* lane = laneOf (t);
            auto* group = groupOf (t);

            if (lane == nullptr || group == nullptr || lane->getScreenY() != group->getScreenY())
                return false;
        }

        return true;
    };

    EXPECT_TRUE (level());
    // Only the lanes are scrolled, and the column has to follow. A scroll bar limits its start to
    // its range, so with too few tracks to scroll by 150 pixels the wait for 150 would fail.
    lanes().getVerticalScrollBar().setCurrentRangeStart (150.0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return column().getListBox().getViewport()->getViewPositionY() == 150; }));
    EXPECT_TRUE (level());
}

TEST_F (ChannelColumnWindow, MuteLightsOrangeAndSoloYellowAndASoloImpliesTheOthersMute)
{
    ASSERT_NO_FATAL_FAILURE (addTracks (2, 1));
    ASSERT_TRUE (focusWindow (window()));
    // Taken before either button is on, as the reference for the rise in saturation checked at the
    // end.
    const auto before = screen();

    ASSERT_NO_FATAL_FAILURE (click (middleOf (stripOf (0, 0)->getMuteButton())));
    EXPECT_TRUE (document().getTrack (0)->getChannelMute (0));
    EXPECT_EQ (undo().getUndoDescription(), "Mute");

    ASSERT_NO_FATAL_FAILURE (click (middleOf (stripOf (1, 0)->getSoloButton())));
    EXPECT_TRUE (document().getTrack (1)->getChannelSolo (0));
    EXPECT_EQ (undo().getUndoDescription(), "Solo");
    // Takes the pointer off the button just clicked, so that a highlight under the mouse cannot
    // colour the pixels read.
    ASSERT_NO_FATAL_FAILURE (restMouse());
    main().refreshAll();
    ASSERT_NO_FATAL_FAILURE (showColumn());
    const auto after = screen();

    const auto at = [] (const juce::Image& shot, juce::Component& c)
    {
        // Reads three pixels in from the left edge, halfway down, instead of the centre, where a
        // button's text usually stands.
        const auto p = c.localPointToGlobal (Point (3, c.getHeight() / 2));
        return shot.getPixelAt (p.x, p.y);
    };

    auto& mute = stripOf (0, 0)->getMuteButton();
    auto& solo = stripOf (1, 0)->getSoloButton();
    // The hue of ffa500 is 60 x 165 / 255, about 38.8 degrees, and that of yellow is 60. With a
    // tolerance of 8 the accepted ranges are about 30.8 to 46.8 and 52 to 68, so one light cannot
    // pass for the other.
    EXPECT_NEAR (hueOf (at (after, mute)), hueOf (juce::Colour (0xffffa500)), 8.0f) << at (after, mute).toDisplayString (false);
    EXPECT_NEAR (hueOf (at (after, solo)), hueOf (juce::Colour (0xffffff00)), 8.0f) << at (after, solo).toDisplayString (false);
    // Hue says little about a nearly grey pixel, so the rise in saturation shows that the button
    // really lit up.
    EXPECT_GT (at (after, mute).getSaturation(), at (before, mute).getSaturation() + 0.3f);

    // Every "M" is disabled, and on for the channel not soloed.
    EXPECT_FALSE (stripOf (0, 0)->getMuteButton().isEnabled());
    EXPECT_FALSE (stripOf (1, 0)->getMuteButton().isEnabled());
    EXPECT_TRUE (stripOf (0, 0)->getMuteButton().getToggleState());
    EXPECT_FALSE (stripOf (1, 0)->getMuteButton().getToggleState());
}

TEST_F (ChannelColumnWindow, AFaderDragIsOneSetGainStepAndADragBackToItsStartIsNone)
{
    ASSERT_NO_FATAL_FAILURE (addTracks (1, 1));
    ASSERT_TRUE (focusWindow (window()));
    auto& fader = stripOf (0, 0)->getVolumeSlider();
    // Both drags begin here. Screen y grows downwards, so subtracting 20 from it means 20 pixels
    // up.
    const auto start = middleOf (fader);
    const auto gain = document().getTrack (0)->getChannelGain (0);

    // A vertical bar: up raises the gain.
    ASSERT_NO_FATAL_FAILURE (drag ({ start, start - Point (0, 10), start - Point (0, 20) }));
    EXPECT_GT (document().getTrack (0)->getChannelGain (0), gain);
    EXPECT_EQ (undo().getUndoDescription(), "Set Gain");
    // One undo has to empty the history. If the moves of the drag had been recorded separately,
    // steps would be left after it.
    ASSERT_TRUE (undo().undo());
    EXPECT_FALSE (undo().canUndo());
    EXPECT_FLOAT_EQ (document().getTrack (0)->getChannelGain (0), gain);

    // Up and down again by the same steps: back where it began, no step.
    ASSERT_NO_FATAL_FAILURE (showColumn());
    // The moves are 10 up, 10 up, 10 down and 10 down, which add up to zero. The gain changes on
    // the way, so this checks that a step depends on where the drag ends, not on whether the fader
    // moved.
    ASSERT_NO_FATAL_FAILURE (drag ({ start, start - Point (0, 10), start - Point (0, 20), start - Point (0, 10), start }));
    EXPECT_FLOAT_EQ (document().getTrack (0)->getChannelGain (0), gain);
    EXPECT_FALSE (undo().canUndo());
}

TEST_F (ChannelColumnWindow, APanDragReadsItsSideAndIsOneSetPanStep)
{
    ASSERT_NO_FATAL_FAILURE (addTracks (1, 1));
    ASSERT_TRUE (focusWindow (window()));
    auto& pan = stripOf (0, 0)->getPanSlider();
    EXPECT_EQ (pan.getTextFromValue (pan.getValue()), "C");
    auto p = middleOf (pan);
    ASSERT_TRUE (moveTo (p));
    // The button is pressed and released by hand because the number of pixels to "25 R" is not
    // known beforehand. The shared drag helper needs its points in advance.
    ASSERT_TRUE (button ("mousedown"));

    // Right until the bar reads "25 R".
    for (int i = 0; i < 80 && pan.getTextFromValue (pan.getValue()) != "25 R"; ++i)
    {
        // Goes one pixel at a time so as not to jump over the wanted text. The limit of 80 moves
        // ends the loop if the text never comes up, and the check after the release then fails.
        p += Point (1, 0);
        ASSERT_TRUE (moveTo (p));
    }

    ASSERT_TRUE (button ("mouseup"));
    deliverPostedMessages();
    EXPECT_EQ (pan.getTextFromValue (pan.getValue()), "25 R");
    // The text shows whole numbers, so the pan behind "25 R" need not be exactly 0.5. The
    // tolerance of 0.02 is 0.5 / 25, the share of one unit of the text.
    EXPECT_NEAR (document().getTrack (0)->getChannelPan (0), 0.5f, 0.02f);
    EXPECT_EQ (undo().getUndoDescription(), "Set Pan");
    ASSERT_TRUE (undo().undo());
    // The pan went through many one-pixel moves, yet a single undo has to take back the whole
    // drag.
    EXPECT_FALSE (undo().canUndo()) << "one step";
}

TEST_F (ChannelColumnWindow, TheHeadersMenuSetsTheHeightOfAMinimisedTracksChannelsInOneStep)
{
    ASSERT_NO_FATAL_FAILURE (addTracks (2, 2));
    ASSERT_TRUE (focusWindow (window()));

    // Minimised: a 19-pixel row in the column and a 19-pixel lane.
    ASSERT_NO_FATAL_FAILURE (click (middleOf (headerOf (0)->getMinimizeButton())));
    EXPECT_TRUE (document().getTrack (0)->viewState.minimized);
    EXPECT_EQ (undo().getUndoDescription(), "minimize audio track");
    // The row is rebuilt some time after the click and may have no component meanwhile, hence the
    // null check before its height is read.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return groupOf (0) != nullptr && groupOf (0)->getHeight() == 19; }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return laneOf (0) != nullptr && laneOf (0)->getHeight() == 19; }));
    // Drops the minimising step, so that the count of steps below concerns the menu command alone.
    undo().clearUndoHistory();

    // The menu: both submenus; "large" restores the track with 200-pixel
    // channels.
    ASSERT_NO_FATAL_FAILURE (rightClick (on (*headerOf (0), 60, 9)));
    std::vector<juce::String> titles;

    // No submenu is open yet, so these are the items of the top menu, compared in their order as
    // well as by name.
    for (const auto& [title, item] : itemsOf (*findMenuWindow()))
        titles.push_back (title);

    EXPECT_EQ (titles, (std::vector<juce::String> { "Waveform Size", "Show Analysis" }));
    ASSERT_NO_FATAL_FAILURE (chooseFromMenu ({ "Waveform Size", "large" }));

    const auto track = document().getTrack (0);
    EXPECT_FALSE (track->viewState.minimized);
    EXPECT_EQ (track->getChannel (0)->getHeight(), 200);
    EXPECT_EQ (track->getChannel (1)->getHeight(), 200);
    EXPECT_EQ (undo().getUndoDescription(), "Set audio track height");
    ASSERT_TRUE (undo().undo());
    EXPECT_FALSE (undo().canUndo()) << "one step";
    // The undone command changed three things, the minimised state and two channel heights. The
    // state is read from the document again, so the check holds even if the undo put another track
    // object in place.
    EXPECT_TRUE (document().getTrack (0)->viewState.minimized);
}

TEST_F (ChannelColumnWindow, ADoubleClickRenamesTheTrackAndBackspaceInTheEditorEditsTheText)
{
    ASSERT_NO_FATAL_FAILURE (addTracks (1, 1));
    ASSERT_TRUE (focusWindow (window()));

    // A clip selected elsewhere must survive Backspace in the editor.
    const auto clip = document().getTrack (0)->getPlayList()->getItems().front();
    // Gives a stray Backspace something to delete: if the key got past the editor to the
    // arrangement, the track would lose its only clip.
    clip->setSelected (true);
    auto& label = headerOf (0)->getNameLabel();
    ASSERT_TRUE (moveTo (middleOf (label)));
    ASSERT_TRUE (runXdotool ({ "click", "--repeat", "2", "--delay", "80", "1" }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return label.isBeingEdited(); }));

    // Selects the old name "T0" so that typing replaces it. "Drumsx" less one Backspace then gives
    // "Drums", which shows that the editor handled the key.
    ASSERT_TRUE (runXdotool ({ "key", "ctrl+a" }));
    ASSERT_TRUE (typeText (window(), "Drumsx"));
    ASSERT_TRUE (runXdotool ({ "key", "BackSpace" }));
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        // Asked for on each pass, because the label has a text editor only while it is being
        // edited and returns null otherwise.
        auto* editor = label.getCurrentTextEditor();
        return editor != nullptr && editor->getText() == "Drums";
    })) << "the editor did not take Backspace";
    EXPECT_EQ (document().getTrack (0)->getPlayList()->getItems().size(), 1u) << "Backspace deleted the selection";
    // Return ends the editing and commits the text. Until then the track keeps its old name.
    ASSERT_TRUE (runXdotool ({ "key", "Return" }));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return document().getTrack (0)->getName() == "Drums"; }))
        << document().getTrack (0)->getName();
    EXPECT_EQ (undo().getUndoDescription(), "Set audio track name");
}

TEST_F (ChannelColumnWindow, ATrackHeaderDroppedOnAnotherPutsItsTrackBeforeThatOne)
{
    // Source and target are track indices before the drop, after holds the names expected from top
    // to bottom, and step says whether the drop may be undone.
    struct Case
    {
        const char* what;
        int source, target;
        std::vector<std::string> after;
        bool step;
    };

    // The target index counts the dragged track as still in its place. In the second case T0 goes
    // before T2, which is at index 2, and ends up at index 1 once its old place closes: T1, T0,
    // T2, T3. In the third case, before T1 is where T0 already stands.
    const Case cases[] = {
        { "the last onto the first", 3, 0, { "T3", "T0", "T1", "T2" }, true },
        { "the first onto the third", 0, 2, { "T1", "T0", "T2", "T3" }, true },
        { "the first onto the second: it stands there already", 0, 1, { "T0", "T1", "T2", "T3" }, false },
    };

    ASSERT_NO_FATAL_FAILURE (addTracks (4, 1));
    ASSERT_TRUE (focusWindow (window()));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // With an empty history, canUndo tells whether this one drop made a step.
        undo().clearUndoHistory();
        // The move prints its indices, and the captured text is compared with the source and
        // target below.
        const auto printed = captureStdout ([&]
        {
            dragBetween (on (*headerOf (c.source), 60, 9), on (*headerOf (c.target), 60, 9));
        });
        ASSERT_NO_FATAL_FAILURE (showColumn());

        EXPECT_EQ (trackNames(), c.after);
        EXPECT_EQ (undo().canUndo(), c.step);

        if (c.step)
        {
            EXPECT_EQ (undo().getUndoDescription(), "Channels changed");
            EXPECT_NE (printed.find ("ChannelGroupHeaderComponent::MoveItemBefore -> currentIndex: " + std::to_string (c.source)
                                     + " indexOfItemToPlaceBefore " + std::to_string (c.target)),
                       std::string::npos) << printed;
            // Brings back the order T0 to T3, from which the next case starts. A case without a
            // step has left that order as it was.
            ASSERT_TRUE (undo().undo());
            ASSERT_NO_FATAL_FAILURE (showColumn());
            EXPECT_EQ (trackNames(), (std::vector<std::string> { "T0", "T1", "T2", "T3" }));
        }
    }
}

TEST_F (ChannelColumnWindow, BelowTheRowsAHeaderTakesItsTrackToTheEndAndAStripItsChannelsToANewTrack)
{
    ASSERT_NO_FATAL_FAILURE (addTracks (2, 2));
    ASSERT_TRUE (focusWindow (window()));
    // A function, not a fixed point, because the end of the rows may shift as tracks are added and
    // taken away. The point is 60 pixels below it, in the middle of the 140-pixel column.
    const auto below = [&] { return column().localPointToGlobal (Point (70, column().getRowsBottom() + 60)); };

    // The header of the first track.
    ASSERT_NO_FATAL_FAILURE (dragBetween (on (*headerOf (0), 60, 9), below()));
    // From here on T1 is at index 0, so the strips dragged in the loop below belong to T1.
    EXPECT_EQ (trackNames(), (std::vector<std::string> { "T1", "T0" }));
    EXPECT_EQ (undo().getUndoDescription(), "track dragged");
    ASSERT_NO_FATAL_FAILURE (showColumn());

    // The source track starts each case with two channels: a move leaves 2 - 1 = 1, a copy leaves
    // both.
    struct Case
    {
        const char* what;
        bool alt;
        int channelsLeft;
    };

    for (const auto& c : { Case { "moved", false, 1 }, Case { "copied with Alt", true, 2 } })
    {
        SCOPED_TRACE (c.what);
        const auto numTracks = document().getNumTracks();

        // The second channel of the first track, selected by its press.
        auto* strip = stripOf (0, 1);
        ASSERT_NE (strip, nullptr);

        // A drag and drop may leave the keyboard focus elsewhere.
        ASSERT_TRUE (focusWindow (window()));

        if (c.alt)
        {
            // Pressed before the drag and released after the drop, so that Alt is down both when
            // the drag starts and when it ends.
            ASSERT_TRUE (key ("keydown", "alt"));
        }

        ASSERT_NO_FATAL_FAILURE (dragBetween (on (*strip, 60, 92), below()));

        if (c.alt)
        {
            ASSERT_TRUE (key ("keyup", "alt"));
        }

        ASSERT_TRUE (runMessageLoopUntil ([&] { return document().getNumTracks() == numTracks + 1; }));
        EXPECT_EQ (document().getTrack (0)->getNumChannels(), c.channelsLeft);
        // The old track count is the index of the new last track: with two tracks before, the new
        // one is at index 2.
        EXPECT_EQ (document().getTrack (numTracks)->getNumChannels(), 1);
        // Puts the channel back or takes the copy away, so that the next case finds two channels
        // in the first track again.
        ASSERT_TRUE (undo().undo());
        ASSERT_NO_FATAL_FAILURE (showColumn());
    }
}

TEST_F (ChannelColumnWindow, AStripDroppedOnTheLowerHalfOfAnotherOfItsTrackMovesItAfterThatOne)
{
    ASSERT_NO_FATAL_FAILURE (addTracks (1, 3));
    ASSERT_TRUE (focusWindow (window()));
    const auto track = document().getTrack (0);
    // Three different gains serve as marks: after the drop they tell which channel stands where.
    const auto gains = std::vector<float> { 0.25f, 0.5f, 0.75f };

    for (int i = 0; i < 3; ++i)
        track->setChannelGain (i, gains[(size_t) i]);

    main().refreshAll();
    ASSERT_NO_FATAL_FAILURE (showColumn());

    const auto printed = captureStdout ([&]
    {
        // The drop point is 20 pixels above the lower edge of the last strip, so in its lower
        // half, which means after that strip. After index 2 is the same as before index 3, one
        // past the last channel, and this is the index printed.
        dragBetween (on (*stripOf (0, 0), 60, 92), on (*stripOf (0, 2), 60, stripOf (0, 2)->getHeight() - 20));
    });

    EXPECT_NE (printed.find ("MoveItemBefore -> currentIndex: 0 indexOfItemToPlaceBefore 3"), std::string::npos) << printed;
    EXPECT_EQ (undo().getUndoDescription(), "Channels changed");
    const auto after = document().getTrack (0);
    // The gains 0.25, 0.5, 0.75 become 0.5, 0.75, 0.25: the first channel goes to the end and the
    // other two move up without changing their order.
    EXPECT_FLOAT_EQ (after->getChannelGain (0), 0.5f);
    EXPECT_FLOAT_EQ (after->getChannelGain (1), 0.75f);
    EXPECT_FLOAT_EQ (after->getChannelGain (2), 0.25f);
}

TEST_F (ChannelColumnWindow, ShiftOnRecordArmsTheWholeTrackInOneStepAndWithoutAnInputAnAlertSaysSo)
{
    ASSERT_NO_FATAL_FAILURE (addTracks (1, 2));
    ASSERT_TRUE (focusWindow (window()));

    // No device: no input.
    ASSERT_NO_FATAL_FAILURE (click (middleOf (stripOf (0, 0)->getRecordButton())));
    ASSERT_TRUE (runMessageLoopUntil ([] { return findAlert ("No audio input available at this channel.") != nullptr; }));
    EXPECT_EQ (messageOf (*findAlert ("No audio input available at this channel.")), "Please check: Settings ... -> Audio Device Settings");
    // The alert has to be closed before the test can go on, and only then is it checked that the
    // refused click left no record flag and no undo step.
    EXPECT_TRUE (answerAlert ("No audio input available at this channel.", "OK").answered);
    EXPECT_FALSE (document().getTrack (0)->getChannelData (0).record);
    EXPECT_FALSE (undo().canUndo());

    // Two inputs: Shift arms both channels in one step.
    ASSERT_TRUE (openFakeDevice (*engine().deviceManager, 44100.0));
    // Shift stays down over the whole click, since it is what extends the click on the first
    // channel's button to the second channel.
    ASSERT_TRUE (key ("keydown", "shift"));
    ASSERT_NO_FATAL_FAILURE (click (middleOf (stripOf (0, 0)->getRecordButton())));
    ASSERT_TRUE (key ("keyup", "shift"));
    EXPECT_TRUE (document().getTrack (0)->getChannelData (0).record);
    EXPECT_TRUE (document().getTrack (0)->getChannelData (1).record);
    EXPECT_EQ (undo().getUndoDescription(), "Record");
    ASSERT_TRUE (undo().undo());
    EXPECT_FALSE (undo().canUndo()) << "one step";
    EXPECT_FALSE (document().getTrack (0)->getChannelData (1).record);
}

TEST_F (ChannelColumnWindow, ClickAndCtrlClickSelectTheStripsOfATrackAndTheArrangementRefreshes)
{
    ASSERT_NO_FATAL_FAILURE (addTracks (1, 2));
    ASSERT_TRUE (focusWindow (window()));
    const auto track = document().getTrack (0);

    ASSERT_NO_FATAL_FAILURE (click (on (*stripOf (0, 0), 60, 92)));
    EXPECT_TRUE (track->getChannel (0)->isSelected());
    EXPECT_FALSE (track->getChannel (1)->isSelected());

    // Noted before the second click, so that the wait at the end needs at least one further
    // refresh and not just those already counted.
    const auto refreshes = arrangement().getNumRefreshes();
    ASSERT_TRUE (key ("keydown", "ctrl"));
    ASSERT_NO_FATAL_FAILURE (click (on (*stripOf (0, 1), 60, 92)));
    ASSERT_TRUE (key ("keyup", "ctrl"));
    EXPECT_TRUE (track->getChannel (0)->isSelected());
    EXPECT_TRUE (track->getChannel (1)->isSelected());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return arrangement().getNumRefreshes() > refreshes; }));
}

TEST_F (ChannelColumnWindow, DeleteInTheFocusedColumnDeletesTheDocumentsSelection)
{
    ASSERT_NO_FATAL_FAILURE (addTracks (2, 1));
    ASSERT_TRUE (focusWindow (window()));

    // A click on the second track's header selects it and gives the
    // column the keys.
    ASSERT_NO_FATAL_FAILURE (click (on (*headerOf (1), 60, 9)));
    // Delete acts on the selection, so without this track selected the rest of the test would say
    // nothing.
    ASSERT_TRUE (document().getTrack (1)->isSelected());
    ASSERT_TRUE (pressKeys (window(), "Delete"));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return document().getNumTracks() == 1; }));
    EXPECT_EQ (trackNames(), (std::vector<std::string> { "T0" }));
}

TEST_F (ChannelColumnWindow, TheMetersRiseWhileAClipPlaysAndGreyWhileArmedWithoutMonitoring)
{
    ASSERT_NO_FATAL_FAILURE (addTracks (1, 1));
    // Audio moves on here when the test runs blocks. That is why the waits below run a few in each
    // pass: the level needs new audio as well as a running message loop.
    DrivenDevice device (engine());
    ASSERT_TRUE (device.isOpen());
    const auto runBlocks = [&] (int count) { device.runBlocks (count); };

    auto& meter = stripOf (0, 0)->getLevelMeter();
    runBlocks (8);
    // Running blocks while stopped sets the baseline, so the later rise comes from the clip and
    // not from the device.
    EXPECT_LT (meter.getLevel(), -60.0f) << "stopped";

    engine().scheduler->setStartPosition (timeunit::clocks, 0.0);
    engine().scheduler->play();
    runBlocks (40);
    // The wait asks for a level above -30, well clear of the -60 that counts as silence, so a
    // faint remainder cannot pass for the clip.
    EXPECT_TRUE (runMessageLoopUntil ([&] { runBlocks (4); return meter.getLevel() > -30.0f; })) << meter.getLevel();
    EXPECT_FALSE (meter.getScale().isGreyed());

    // Armed without monitoring the meter shows the (silent) input, greyed.
    document().getTrack (0)->setChannelRecord (0, true);
    EXPECT_TRUE (runMessageLoopUntil ([&] { runBlocks (4); return meter.getScale().isGreyed(); }));
    // The scale may turn grey before the clip's level has died away, so the fall to silence is
    // waited for separately.
    EXPECT_TRUE (runMessageLoopUntil ([&] { runBlocks (4); return meter.getLevel() < -60.0f; })) << meter.getLevel();

    // The device is a local object and is gone before TearDown runs, so playback ends here while
    // there is still a device to run the last blocks.
    engine().scheduler->stop();
    runBlocks (4);
}

TEST_F (ChannelColumnWindow, TheStripsMenuCopiesTheSelectedChannelsToANewTrackAndKeepsThem)
{
    ASSERT_NO_FATAL_FAILURE (addTracks (1, 2));
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_NO_FATAL_FAILURE (click (on (*stripOf (0, 1), 60, 92)));
    // The menu command works on the selected channels, so the selection is made sure of before the
    // menu opens.
    ASSERT_TRUE (document().getTrack (0)->getChannel (1)->isSelected());

    ASSERT_NO_FATAL_FAILURE (rightClick (on (*stripOf (0, 1), 60, 92)));
    ASSERT_NO_FATAL_FAILURE (chooseFromMenu ({ "Copy selected channel(s) to new track" }));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return document().getNumTracks() == 2; }));
    // The source still has both channels, which tells the copy from a move: that would have left
    // it one.
    EXPECT_EQ (document().getTrack (0)->getNumChannels(), 2);
    EXPECT_EQ (document().getTrack (1)->getNumChannels(), 1);
    EXPECT_TRUE (undo().canUndo());
}

TEST_F (ChannelColumnWindow, ACopyOrMoveOfChannelsWhoseAudioHasGoneIsReportedAndChangesNothing)
{
    struct Case
    {
        const char* what;
        bool fromMenu;
    };

    ASSERT_NO_FATAL_FAILURE (addTracks (1, 2));
    ASSERT_TRUE (focusWindow (window()));

    // The audio of the track's channels goes from disk behind the program's back.
    const auto files = engine().resourceContainer->getLocalFiles();
    // Both channels come from one stereo file, so deleting this single file takes the audio of the
    // whole track.
    ASSERT_EQ (files.size(), 1);
    ASSERT_TRUE (files[0].deleteFile());
    const auto below = [&] { return column().localPointToGlobal (Point (70, column().getRowsBottom() + 60)); };

    for (const auto& c : { Case { "copied from the strip's menu", true }, Case { "moved by a drop below the rows", false } })
    {
        SCOPED_TRACE (c.what);
        // Empties the history so that canUndo at the end speaks for this case alone. The second
        // case also relies on the first having changed nothing, since it uses the same track.
        engine().undoManager->clearUndoHistory();
        ASSERT_TRUE (focusWindow (window()));
        ASSERT_NO_FATAL_FAILURE (click (on (*stripOf (0, 1), 60, 92)));
        ASSERT_TRUE (document().getTrack (0)->getChannel (1)->isSelected());

        if (c.fromMenu)
        {
            ASSERT_NO_FATAL_FAILURE (rightClick (on (*stripOf (0, 1), 60, 92)));
            ASSERT_NO_FATAL_FAILURE (chooseFromMenu ({ "Copy selected channel(s) to new track" }));
        }
        else
        {
            ASSERT_NO_FATAL_FAILURE (dragBetween (on (*stripOf (0, 1), 60, 92), below()));
        }

        const auto error = answerAlert ("Error", "OK");
        ASSERT_TRUE (error.answered);
        EXPECT_TRUE (error.message.contains (files[0].getFullPathName())) << error.message;
        // Lets any work still pending run first, so that a late change to the document would show
        // in the checks that follow.
        deliverPostedMessages();
        EXPECT_EQ (document().getNumTracks(), 1) << "no half-made track stays";
        EXPECT_EQ (document().getTrack (0)->getNumChannels(), 2);
        EXPECT_FALSE (undo().canUndo());
        ASSERT_NO_FATAL_FAILURE (showColumn());
    }
}

TEST_F (ChannelColumnWindow, AStripDraggedBelowTheRowsLightsTheColumnFromTheirEndUntilItLeaves)
{
    // Two tracks of two channels at 100 and 50: the rows end at 363.
    for (int i = 0; i < 2; ++i)
    {
        const auto track = addTrack (2);
        // The heights are set on the data before the document is shown, so the first layout
        // already uses them.
        track->getChannel (0)->data.height = 100;
        track->getChannel (1)->data.height = 50;
    }

    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_NO_FATAL_FAILURE (showColumn());
    // The channels take 2 x (100 + 50) = 300 of the 363 pixels, and the other 63 belong to what
    // the column has besides them. The points read below are chosen around this number.
    ASSERT_EQ (column().getRowsBottom(), 363);
    ASSERT_TRUE (focusWindow (window()));
    const auto before = screen();

    const auto inColumn = [&] (int y) { return column().localPointToGlobal (Point (70, y)); };
    const auto from = on (*stripOf (0, 0), 60, 92);
    // To y 400, then further down, so that the drag image (the strip as
    // grabbed, 92 pixels above the pointer) clears the pixels read.
    ASSERT_NO_FATAL_FAILURE (drag ({ from, from + Point (0, 6), from + Point (0, 12), inColumn (380), inColumn (400) }, [&]
    {
        EXPECT_TRUE (column().isDropIndicatorShown());
        // The strip was grabbed at its y 92, so with the pointer at 700 the drag image begins at
        // 700 - 92 = 608. The lowest pixel read is at 590, just above it.
        ASSERT_TRUE (moveTo (inColumn (700)));
        const auto lit = screen();
        const auto at = [] (const juce::Image& shot, Point p) { return shot.getPixelAt (p.x, p.y); };

        // From three pixels below the end of the rows to far down, which shows that the light
        // covers the area and is not just a line at its top.
        for (const auto y : { 366, 450, 590 })
            EXPECT_GT (brightness (at (lit, inColumn (y))), brightness (at (before, inColumn (y))) + 20) << y;

        // Five pixels above the end of the rows, so still in the last row, where the colour has to
        // match the earlier shot within 6.
        EXPECT_TRUE (nearlyEqual (at (lit, inColumn (358)), at (before, inColumn (358)), 6)) << "the last row is not lit";

        // Over the lanes, another target: the light goes.
        ASSERT_TRUE (moveTo (main().localPointToGlobal (Point (600, 500))));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! column().isDropIndicatorShown(); }));
    }));
}

TEST_F (ChannelColumnWindow, CtrlClickingASelectedTrackHeaderDeselectsOnlyThatTrack)
{
    ASSERT_NO_FATAL_FAILURE (addTracks (3, 1));
    ASSERT_TRUE (focusWindow (window()));

    ASSERT_NO_FATAL_FAILURE (click (on (*headerOf (0), 60, 9)));
    ASSERT_TRUE (key ("keydown", "shift"));
    ASSERT_NO_FATAL_FAILURE (click (on (*headerOf (1), 60, 9)));
    ASSERT_NO_FATAL_FAILURE (click (on (*headerOf (2), 60, 9)));
    ASSERT_TRUE (key ("keyup", "shift"));
    // All three have to be selected first, or the checks after the Ctrl-click could pass without
    // the click having spared anything.
    ASSERT_TRUE (document().getTrack (0)->isSelected() && document().getTrack (1)->isSelected() && document().getTrack (2)->isSelected());

    ASSERT_TRUE (key ("keydown", "ctrl"));
    ASSERT_NO_FATAL_FAILURE (click (on (*headerOf (1), 60, 9)));
    ASSERT_TRUE (key ("keyup", "ctrl"));
    EXPECT_TRUE (document().getTrack (0)->isSelected());
    EXPECT_FALSE (document().getTrack (1)->isSelected());
    EXPECT_TRUE (document().getTrack (2)->isSelected());
    // The list box keeps its own row selection beside the tracks' flags and may catch up later, so
    // it is waited for.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return column().getListBox().isRowSelected (0) && ! column().getListBox().isRowSelected (1); }));
}

TEST_F (ChannelColumnWindow, AStripDroppedOnAStripOfAnotherTrackOnlySaysItIsNotImplemented)
{
    ASSERT_NO_FATAL_FAILURE (addTracks (2, 1));
    ASSERT_TRUE (focusWindow (window()));
    const auto names = trackNames();

    // Set up before the drop, so that the answer is ready whenever the alert appears, even while
    // the drag is still being carried out.
    ScheduledAlertAnswer answer ("no implementation", "OK");
    ASSERT_NO_FATAL_FAILURE (dragBetween (on (*stripOf (0, 0), 60, 92), on (*stripOf (1, 0), 60, 30)));
    ASSERT_TRUE (answer.waitUntilAnswered());
    EXPECT_EQ (answer.result.message, "not yet implemented");
    // One drop has to bring up one alert. A second one would mean that the drop was handled twice.
    EXPECT_EQ (answer.timesShown, 1);
    EXPECT_EQ (trackNames(), names);
    EXPECT_EQ (document().getTrack (0)->getNumChannels(), 1);
    EXPECT_FALSE (undo().canUndo());
}
