// The new-track, new-region and assemble windows of the main window on a
// virtual display, answered through the X server as a user answers them
// (keys, typed text, clicks), and the document and settings they leave.

#include "app/AssembleDialog.h"
#include "app/AssembleLengthComponent.h"
#include "app/CommandIds.h"
#include "app/NewAudioTrackDialog.h"
#include "app/NewRegionDialog.h"
#include "app/Preferences.h"
#include "model/AudioRegion.h"
#include "model/ClipGain.h"
#include "model/ResourceGroup.h"
#include "model/Selectable.h"
#include "gui/MainWindowFixture.h"
#include "gui/support/WindowDriver.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // The titles are what findAlert() looks a window up by, so each must match the shown title
    // exactly. The sequential and random windows differ in title, so waiting for one cannot pick
    // up the other.
    const juce::String trackTitle = "Create Audio Track";
    const juce::String regionTitle = "Create New Region";
    const juce::String sequentialTitle = "Assemble Sequential Sequence";
    const juce::String randomTitle = "Assemble Random Sequence";

    /** The alert with that title once it shows and differs from the one
        given (a window shown again is a new one); null on time-out. */
    juce::AlertWindow* waitForAlert (const juce::String& title, const juce::AlertWindow* other = nullptr)
    {
        // Holds what the last poll saw. The result of the wait is not used; the pointer itself
        // tells the outcome.
        juce::AlertWindow* found = nullptr;
        runMessageLoopUntil ([&]
        {
            found = findAlert (title);
            return found != nullptr && found != other && found->isShowing();
        });

        // When the wait runs out, the old window may still be the one found; it is turned into
        // null here, so a caller that passes a window never gets the same one back. The other
        // pointer is only compared, not followed, so it may belong to a window already deleted.
        return found != other ? found : nullptr;
    }

    /** Waits until the window has closed and its answer has reached its
        callback. */
    bool waitUntilGone (const juce::String& title, int ms = windowDeadlineMs)
    {
        // The posted messages are delivered only if the window went in time, so false can mean
        // either a time-out or a failed delivery.
        return runMessageLoopUntil ([&] { return findAlert (title) == nullptr; }, ms) && deliverPostedMessages();
    }

    /** Replaces the text of the editor that has the focus. */
    void replaceFocusedText (const juce::Component& window, const juce::String& text)
    {
        // Selecting everything first makes the result independent of the caret and of the proposed
        // text. ASSERT macros return from the function they stand in, which is why the helper is
        // void and callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE (pressKeys (window, "ctrl+a BackSpace"));

        // For an empty text the work is done once the old text is deleted; there is nothing to
        // type.
        if (text.isNotEmpty())
        {
            ASSERT_TRUE (typeText (window, text));
        }
    }

    /** A left click in the middle of the component, through the X server. */
    bool clickOn (const juce::Component& target)
    {
        auto* top = target.getTopLevelComponent();
        // The centre is expressed in coordinates of the top-level window, since xdotool measures a
        // mousemove with --window from that window's corner, not from the component or the screen.
        const auto centre = top->getLocalArea (&target, target.getLocalBounds()).getCentre();
        return runXdotool ({ "mousemove", "--window", nativeWindowId (*top), juce::String (centre.x), juce::String (centre.y),
                             "click", "1" });
    }

    AssembleDialog::LengthComponent* lengthComponentOf (juce::AlertWindow* window)
    {
        // A null window and a custom component of another type both give null, so one check of the
        // result also covers a window that failed to appear.
        return window != nullptr ? dynamic_cast<AssembleDialog::LengthComponent*> (window->getCustomComponent (0)) : nullptr;
    }

    /** Types a value into a length slider as a user does: a click opens its
        text box, Return takes the typed number. */
    void typeSliderValue (juce::Slider& slider, int value)
    {
        ASSERT_TRUE (clickOn (slider));
        // Keys are sent to the native window, so the slider's top-level component is passed; the
        // text box opened by the click receives them through its focus.
        ASSERT_NO_FATAL_FAILURE (replaceFocusedText (*slider.getTopLevelComponent(), juce::String (value)));
        ASSERT_TRUE (pressKeys (*slider.getTopLevelComponent(), "Return"));
        // The keys arrive through the message loop, so the value changes some time after
        // pressKeys() returns. Waiting here lets the caller read the slider or press Return in the
        // dialog at once.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (int) slider.getValue() == value; })) << slider.getName();
    }

    // Gathers the set-up and read-out steps the tests share on top of the main window fixture.
    // They are protected because TEST_F derives a class from this one for each test.
    class CreateDialogs : public MainWindowFixture
    {
    protected:
        /** A track with the number of channels. */
        void addTrackWithChannels (int numChannels)
        {
            // Works on the document directly, without the dialog under test; what the calls print
            // is captured to keep it out of the test output.
            captureStdout ([&] { document().addTrack ({})->ensureNumChannels (numChannels); });
        }

        juce::UndoManager& undoManager() { return *engine().undoManager; }

        /** Invokes the command as its key in the main window does: a closed
            dialog leaves no window focused on a display without a window
            manager, so the main window is focused first, as a click would. */
        bool invokeInMainWindow (juce::CommandID id)
        {
            // If the focus cannot be set the command is not invoked, and the caller's assertion
            // fails here instead of at a later wait for a window.
            return focusWindow (window()) && invoke (id);
        }

        /** A track named "Drums" in a known colour whose one clip plays a
            generated file of the length; the clip is selected. */
        std::shared_ptr<PlayListItem> addSelectedDrumClip (double seconds)
        {
            auto clip = addClip (seconds, 0.0);
            // Takes the last track as the one the clip was put on, whereas drumLane() reads track
            // 0. The two mean the same track only when this is called on a document without
            // tracks.
            auto track = document().getTrack (document().getNumTracks() - 1);
            track->setName ("Drums");
            track->viewState.colour = drumColour;
            clip->setSelected (true);
            return clip;
        }

        // Reads the lane anew at each call, because assembling replaces its clips. Keep the
        // returned vector only for looking at one state, and call again after a command or an
        // undo.
        std::vector<std::shared_ptr<PlayListItem>> drumLane() { return document().getTrack (0)->getPlayList()->getItems(); }

        // The fallback text tells a key that was never stored from one stored with an empty value.
        std::string setting (const char* key) { return preferences().getValue (key, "<absent>"); }

        const juce::Colour drumColour { 0xff33aa55 };
    };
}

//==============================================================================
TEST_F (CreateDialogs, TheTrackDialogProposesTwoChannelsAndTheNextNameAndEscapeAddsNothing)
{
    // The proposed number is one more than the tracks present: three tracks give "Track 4" here,
    // and the single track of the next test gives "Track 2".
    for (int i = 0; i < 3; ++i)
        addTrackWithChannels (1);

    ASSERT_TRUE (invokeInMainWindow (commandids::createAudioTrack));
    auto* alert = waitForAlert (trackTitle);
    ASSERT_NE (alert, nullptr);

    EXPECT_EQ (alert->getTextEditorContents ("Channels"), "2");
    EXPECT_EQ (alert->getTextEditorContents ("Name"), "Track 4");
    // A password character of 0 means the editor shows its text as typed.
    EXPECT_EQ (alert->getTextEditor ("Channels")->getPasswordCharacter(), 0);

    ASSERT_TRUE (pressKeys (*alert, "Escape"));
    ASSERT_TRUE (waitUntilGone (trackTitle));
    // The answer reaches its callback in a message posted as the window
    // leaves; a track it added would stand once that is delivered.
    ASSERT_TRUE (deliverPostedMessages());
    ASSERT_TRUE (deliverPostedMessages());

    EXPECT_EQ (document().getNumTracks(), 3);
    // Cancelling must not leave an empty step behind either, which the track count alone would not
    // show.
    EXPECT_FALSE (undoManager().canUndo());
}

// An entry is refused by showing a fresh window, not by keeping the old one open, so each case
// deals with two windows of the same title and must tell them apart.
TEST_F (CreateDialogs, RejectedTrackEntriesShowTheWindowAgainWithTheDefaults)
{
    addTrackWithChannels (2);

    // The first four cases spoil only the channel count: zero, negative, no number, empty. The
    // last two keep a valid count of 2 and spoil only the name, so a refusal there can come from
    // nothing but the name.
    const struct
    {
        const char* channels;
        const char* name; // null keeps the proposed name
    } cases[] = {
        { "0", nullptr }, { "-2", nullptr }, { "abc", nullptr }, { "", nullptr }, { "2", "   " }, { "2", "" },
    };

    for (const auto& c : cases)
    {
        const auto label = juce::String ("channels '") + c.channels + "' name '" + (c.name != nullptr ? c.name : "<kept>") + "'";
        ASSERT_TRUE (invokeInMainWindow (commandids::createAudioTrack));
        auto* first = waitForAlert (trackTitle);
        ASSERT_NE (first, nullptr) << label;

        // Relies on the focus starting in the Channels editor and on Tab moving it to Name; a
        // change in the order of the editors would send the texts to the wrong fields.
        ASSERT_NO_FATAL_FAILURE (replaceFocusedText (*first, c.channels));

        if (c.name != nullptr)
        {
            ASSERT_TRUE (pressKeys (*first, "Tab"));
            ASSERT_NO_FATAL_FAILURE (replaceFocusedText (*first, c.name));
        }

        ASSERT_TRUE (pressKeys (*first, "Return"));
        // Passing the first window makes the wait pass over it while it is still closing, so the
        // checks below read the newly shown one.
        auto* again = waitForAlert (trackTitle, first);
        ASSERT_NE (again, nullptr) << label;

        // The fields must hold the proposed values, not the refused entry: after "-2" the channel
        // field reads "2" again.
        EXPECT_EQ (again->getTextEditorContents ("Channels"), "2") << label;
        EXPECT_EQ (again->getTextEditorContents ("Name"), "Track 2") << label;
        EXPECT_EQ (document().getNumTracks(), 1) << label;

        // The second window has to go before the next case, whose first wait names no window to
        // skip and would accept this one.
        ASSERT_TRUE (pressKeys (*again, "Escape"));
        ASSERT_TRUE (waitUntilGone (trackTitle)) << label;
    }

    EXPECT_EQ (document().getNumTracks(), 1);
    EXPECT_FALSE (undoManager().canUndo());
}

TEST_F (CreateDialogs, TheLeadingNumberOfTheChannelTextAndTheTypedNameMakeOneUndoableTrack)
{
    ASSERT_TRUE (invokeInMainWindow (commandids::createAudioTrack));
    auto* alert = waitForAlert (trackTitle);
    ASSERT_NE (alert, nullptr);

    // The text is read up to its first non-digit, so "3x" asks for three channels; the blanks
    // around the name typed next are cut off, leaving "Bass".
    ASSERT_NO_FATAL_FAILURE (replaceFocusedText (*alert, "3x"));
    ASSERT_TRUE (pressKeys (*alert, "Tab"));
    ASSERT_NO_FATAL_FAILURE (replaceFocusedText (*alert, "  Bass  "));
    ASSERT_TRUE (pressKeys (*alert, "Return"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return document().getNumTracks() == 1; }));

    const auto track = document().getTrack (0);
    EXPECT_EQ (track->getName(), "Bass");
    EXPECT_EQ (track->getNumChannels(), 3);
    EXPECT_EQ (undoManager().getUndoDescription(), "create track");
    // Three channels are well below the limit of 128, so the warning must stay away.
    EXPECT_EQ (findAlert ("Error"), nullptr);

    // A single undo has to remove the track together with its name and channels, which shows that
    // they were made as one step.
    undoManager().undo();
    EXPECT_EQ (document().getNumTracks(), 0);
}

TEST_F (CreateDialogs, ReachingTheChannelLimitWarnsAndKeepsTheTrackWithWhatFitted)
{
    // With 126 channels present, 128 - 126 = 2 of the 4 asked for fit. With 120 present all 8 fit
    // and the total is exactly 128, so the warning belongs to reaching the limit, not only to
    // exceeding it.
    const struct
    {
        int existing;
        const char* asked;
        int added;
    } cases[] = {
        { 126, "4", 2 },
        { 120, "8", 8 },
    };

    for (const auto& c : cases)
    {
        const auto label = juce::String (c.existing) + " + " + c.asked;
        // Each case starts from an empty document, so the track filled beforehand is track 0 and
        // the one from the dialog is track 1.
        captureStdout ([&] { document().clear(); });
        addTrackWithChannels (c.existing);
        // With the history empty at this point, the canUndo() check after one undo proves that the
        // dialog added exactly one step.
        undoManager().clearUndoHistory();
        ASSERT_EQ (document().getNumChannels(), c.existing) << label;

        ASSERT_TRUE (invokeInMainWindow (commandids::createAudioTrack));
        auto* alert = waitForAlert (trackTitle);
        ASSERT_NE (alert, nullptr) << label;
        ASSERT_NO_FATAL_FAILURE (replaceFocusedText (*alert, c.asked));
        ASSERT_TRUE (pressKeys (*alert, "Return"));

        // Declared outside the lambda so that the answer outlives the output capture and can be
        // checked after it.
        AlertAnswer warning;
        captureStdout ([&] { warning = answerAlert ("Error", "OK"); });
        ASSERT_TRUE (warning.answered) << label;
        EXPECT_EQ (warning.message, "Maximum number of 128 audio channels reached.") << label;

        // The warning does not take the track back: it stays with the channels that fitted, and
        // only the undo below removes it.
        ASSERT_EQ (document().getNumTracks(), 2) << label;
        EXPECT_EQ (document().getTrack (1)->getNumChannels(), c.added) << label;
        EXPECT_EQ (document().getNumChannels(), 128) << label;
        EXPECT_EQ (undoManager().getUndoDescription(), "create track") << label;

        captureStdout ([&] { undoManager().undo(); });
        EXPECT_EQ (document().getNumTracks(), 1) << label;
        EXPECT_EQ (document().getNumChannels(), c.existing) << label;
        EXPECT_FALSE (undoManager().canUndo()) << label;
    }
}

//==============================================================================
TEST_F (CreateDialogs, TheRegionDialogProposesAUniqueNameFromTheFirstTrackUnderTheRange)
{
    // Both clips start at 0 and lie under the range, so only the order of the tracks can decide
    // that the suggestion builds on "Verse" and not on "Chorus".
    auto verse = addClip (4.0, 0.0);
    auto chorus = addClip (4.0, 0.0);
    verse->getRegion()->setName ("Verse");
    chorus->getRegion()->setName ("Chorus");
    document().timeRange.setRange (timeunit::clocks, 48.0, 96.0);

    // The expected name comes from the region list itself, so the test does not fix how the name
    // is made unique. The assertion after it makes sure that it is a real variation of "Verse",
    // since that name is already taken.
    const auto expected = verse->getRegion()->getResourceGroup()->getRegions()->getUniqueRegionName ("Verse");
    ASSERT_TRUE (expected.startsWith ("Verse") && expected != "Verse") << expected;

    // In edit mode the window opens with an empty name; otherwise it offers the unique one.
    const struct
    {
        bool editMode;
        juce::String suggestion;
    } cases[] = {
        { false, expected },
        { true, {} },
    };

    for (const auto& c : cases)
    {
        engine().scheduler->getState().editMode = c.editMode;
        ASSERT_TRUE (invokeInMainWindow (commandids::createRegion)) << c.editMode;
        auto* alert = waitForAlert (regionTitle);
        ASSERT_NE (alert, nullptr) << c.editMode;

        EXPECT_EQ (messageOf (*alert), "Please enter the name for the new region");
        EXPECT_EQ (alert->getTextEditorContents ("Region Name"), c.suggestion) << c.editMode;

        ASSERT_TRUE (pressKeys (*alert, "Escape"));
        ASSERT_TRUE (waitUntilGone (regionTitle));
    }

    EXPECT_FALSE (undoManager().canUndo());
}

TEST_F (CreateDialogs, AnEmptyRegionNameAsksAgainAndANameCreatesTheRegionsInOneStep)
{
    auto first = addClip (4.0, 0.0);
    auto second = addClip (4.0, 0.0);
    // The range lies inside both 4 s clips. 48 clocks are one second here, so 48 to 96 clocks
    // become the 1.0 s and 2.0 s expected of the new regions below.
    document().timeRange.setRange (timeunit::clocks, 48.0, 96.0);
    // The clips bring regions of their own, so the test counts from this number instead of from
    // zero.
    const auto regionsBefore = document().timeRange.getAllRegions().size();

    ASSERT_TRUE (invokeInMainWindow (commandids::createRegion));
    auto* alert = waitForAlert (regionTitle);
    ASSERT_NE (alert, nullptr);
    const auto suggestion = alert->getTextEditorContents ("Region Name");
    ASSERT_TRUE (suggestion.isNotEmpty());

    ASSERT_NO_FATAL_FAILURE (replaceFocusedText (*alert, "   "));
    ASSERT_TRUE (pressKeys (*alert, "Return"));
    // A name made only of blanks counts as empty: a new window appears with the earlier
    // suggestion, and no region has been made.
    auto* again = waitForAlert (regionTitle, alert);
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getTextEditorContents ("Region Name"), suggestion);
    EXPECT_EQ (document().timeRange.getAllRegions().size(), regionsBefore);

    ASSERT_NO_FATAL_FAILURE (replaceFocusedText (*again, "Hook"));
    ASSERT_TRUE (pressKeys (*again, "Return"));
    // One name yields two regions, one for each clip under the range.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return document().timeRange.getAllRegions().size() == regionsBefore + 2; }));

    // Each clip's resource now has two regions, the one it came with and the new one, which is
    // last in the list. The pair from getRegionData() is start and end, not start and length.
    for (const auto& clip : { first, second })
    {
        const auto regions = clip->getRegion()->getResourceGroup()->getRegions()->getRegions();
        ASSERT_EQ (regions.size(), 2u);
        EXPECT_EQ (regions.back()->getName(), "Hook");
        EXPECT_NEAR (regions.back()->getRegionData (timeunit::seconds).first, 1.0, 1.0e-6);
        EXPECT_NEAR (regions.back()->getRegionData (timeunit::seconds).second, 2.0, 1.0e-6);
    }

    EXPECT_EQ (undoManager().getUndoDescription(), "Create Region(s)");
    // One undo must take back the regions of both clips, as they were created by one answer.
    undoManager().undo();
    EXPECT_EQ (document().timeRange.getAllRegions().size(), regionsBefore);
}

//==============================================================================
TEST_F (CreateDialogs, AssembleStartsFromTwoMinutesWithCrossfadesAndNamesTheTrackInItsColour)
{
    addSelectedDrumClip (2.0);

    ASSERT_TRUE (invokeInMainWindow (commandids::assembleSequential));
    auto* alert = waitForAlert (sequentialTitle);
    auto* length = lengthComponentOf (alert);
    ASSERT_NE (length, nullptr);

    EXPECT_EQ (length->getMinutesSlider().getValue(), 2.0);
    EXPECT_EQ (length->getSecondsSlider().getValue(), 0.0);
    EXPECT_TRUE (length->getCrossfades());
    EXPECT_EQ (length->getDescriptionLabel().getText(),
               "Builds a new sequence of the chosen length from the track's segments, keeping their original order and leaving some out to fit.");

    const auto caption = length->getCaptionText();
    EXPECT_EQ (caption.getText(), "Length of the new sequence for Drums");
    // The caption has two stretches: the wording in the normal text colour, and the track name in
    // bold and in the track's colour.
    ASSERT_EQ (caption.getNumAttributes(), 2);
    EXPECT_EQ (caption.getAttribute (0).colour, length->getLookAndFeel().findColour (juce::AlertWindow::textColourId));
    EXPECT_FALSE (caption.getAttribute (0).font.isBold());
    EXPECT_EQ (caption.getAttribute (1).colour, drumColour);
    EXPECT_TRUE (caption.getAttribute (1).font.isBold());
    // "Length of the new sequence for " has 31 characters, so the five letters of "Drums" take 31
    // up to but not including 36. A change of the wording moves this range.
    EXPECT_EQ (caption.getAttribute (1).range, juce::Range<int> (31, 36));

    ASSERT_TRUE (pressKeys (*alert, "Escape"));
    ASSERT_TRUE (waitUntilGone (sequentialTitle));

    // Random mode: its own title and description.
    ASSERT_TRUE (invokeInMainWindow (commandids::assembleRandom));
    alert = waitForAlert (randomTitle);
    length = lengthComponentOf (alert);
    ASSERT_NE (length, nullptr);
    EXPECT_EQ (length->getDescriptionLabel().getText(),
               "Builds a new sequence of the chosen length from the track's segments, picked at random - segments may repeat or be left out.");
    ASSERT_TRUE (pressKeys (*alert, "Escape"));
    ASSERT_TRUE (waitUntilGone (randomTitle));

    EXPECT_EQ (drumLane().size(), 1u);
    // Opening and cancelling must not store the proposed two minutes; the length is written only
    // by an accepted run.
    EXPECT_EQ (setting (settingskeys::AssembleMinutes), "<absent>");
}

TEST_F (CreateDialogs, AnAssembledLengthIsUsedStoredAndOfferedAgainAfterAReload)
{
    // One 59 s region: 3659 s take 63 clips where 3658 s would take 62.
    addSelectedDrumClip (59.0);

    ASSERT_TRUE (invokeInMainWindow (commandids::assembleSequential));
    auto* alert = waitForAlert (sequentialTitle);
    auto* length = lengthComponentOf (alert);
    ASSERT_NE (length, nullptr);

    // Both sliders go to their upper ends, so this is also the longest length the window can ask
    // for: 60 * 60 + 59 = 3659 s.
    ASSERT_NO_FATAL_FAILURE (typeSliderValue (length->getMinutesSlider(), 60));
    ASSERT_NO_FATAL_FAILURE (typeSliderValue (length->getSecondsSlider(), 59));
    ASSERT_TRUE (pressKeys (*alert, "Return"));
    // The lane starts with one clip, so any other size shows that the run has replaced it; the
    // exact count is checked afterwards.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return drumLane().size() != 1; }));

    EXPECT_EQ (drumLane().size(), 63u);
    EXPECT_EQ (undoManager().getUndoDescription(), "Assemble");
    EXPECT_EQ (setting (settingskeys::AssembleMinutes), "60");
    EXPECT_EQ (setting (settingskeys::AssembleSeconds), "59");
    // "Assemble" is the title of the message shown when a run cannot start, so none may be open
    // after a successful one.
    EXPECT_EQ (findAlert ("Assemble"), nullptr);

    // The first pass reads the settings object the run wrote to; the second recreates it first, so
    // the length must come back from what was stored. Both passes open the random window although
    // the sequential one saved the length, which shows that the two modes share it.
    for (int reload = 0; reload < 2; ++reload)
    {
        if (reload == 1)
            application->createPreferences();

        // The assembled lane holds new clips, none of them selected yet.
        drumLane().front()->setSelected (true);

        ASSERT_TRUE (invokeInMainWindow (commandids::assembleRandom)) << reload;
        alert = waitForAlert (randomTitle);
        length = lengthComponentOf (alert);
        ASSERT_NE (length, nullptr) << reload;
        EXPECT_EQ (length->getMinutesSlider().getValue(), 60.0) << reload;
        EXPECT_EQ (length->getSecondsSlider().getValue(), 59.0) << reload;
        ASSERT_TRUE (pressKeys (*alert, "Escape"));
        ASSERT_TRUE (waitUntilGone (randomTitle));
    }
}

TEST_F (CreateDialogs, AZeroLengthAsksAgainWithTheStoredLengthAndStoresNothing)
{
    addSelectedDrumClip (2.0);

    ASSERT_TRUE (invokeInMainWindow (commandids::assembleSequential));
    auto* alert = waitForAlert (sequentialTitle);
    auto* length = lengthComponentOf (alert);
    ASSERT_NE (length, nullptr);

    // The seconds already stand at 0, so setting the minutes to 0 makes the total zero.
    ASSERT_NO_FATAL_FAILURE (typeSliderValue (length->getMinutesSlider(), 0));
    ASSERT_EQ (length->getSecondsSlider().getValue(), 0.0);
    ASSERT_TRUE (pressKeys (*alert, "Return"));

    auto* again = waitForAlert (sequentialTitle, alert);
    length = lengthComponentOf (again);
    ASSERT_NE (length, nullptr);
    // Nothing is stored, so the new window falls back to two minutes instead of repeating the
    // refused zero.
    EXPECT_EQ (length->getMinutesSlider().getValue(), 2.0);
    EXPECT_EQ (length->getSecondsSlider().getValue(), 0.0);
    EXPECT_FALSE (preferences().containsKey (settingskeys::AssembleMinutes));
    EXPECT_FALSE (preferences().containsKey (settingskeys::AssembleSeconds));
    EXPECT_EQ (drumLane().size(), 1u);
    EXPECT_FALSE (undoManager().canUndo());

    ASSERT_TRUE (pressKeys (*again, "Escape"));
    ASSERT_TRUE (waitUntilGone (sequentialTitle));
}

// The cases run one after another on the same track, so each sets its own settings and selects a
// clip of the lane the case before it left.
TEST_F (CreateDialogs, TheJointsAreCrossfadedAsTheSettingsSayUnlessTheToggleIsSwitchedOffForTheRun)
{
    addSelectedDrumClip (2.0);
    // 10 s of a 2 s region: five clips, four joints.
    preferences().setValue (settingskeys::AssembleMinutes, "0");
    // With the length stored beforehand every window opens at 0 min 10 s, and no case has to type
    // into the sliders.
    preferences().setValue (settingskeys::AssembleSeconds, "10");

    // A crossfade is centred on its joint, so the fade-in starts half its length before the clip:
    // 40 ms give -0.02 s, and the -0.01 s without a setting stand for 20 ms. Only the exact text
    // "linear" gives exponent 1.0; "Linear" or no setting gives 0.5. A length that is no number
    // makes no crossfade, and the exponent then stays at 0.5 even with "linear", just as when
    // switched off.
    const struct
    {
        const char* milliseconds; // null: absent
        const char* curve;        // null: absent
        bool switchOff;
        double fadeInStart;       // relative to the clip, 0 without a crossfade
        double exponent;
    } cases[] = {
        { nullptr, nullptr, false, -0.01, 0.5 },
        { "40", "linear", false, -0.02, 1.0 },
        { "40", "Linear", false, -0.02, 0.5 },
        { "40", "linear", true, 0.0, 0.5 },
        { "abc", "linear", false, 0.0, 0.5 },
    };

    for (const auto& c : cases)
    {
        const auto label = juce::String (c.milliseconds != nullptr ? c.milliseconds : "<absent>") + " ms, "
                         + (c.curve != nullptr ? c.curve : "<absent>") + (c.switchOff ? ", switched off" : "");

        // A null value removes the key instead of skipping it, so a setting from the case before
        // cannot leak into this one.
        for (const auto& [key, value] : { std::pair { settingskeys::AutoEditCrossfadeMs, c.milliseconds },
                                          std::pair { settingskeys::AutoEditCrossfadeType, c.curve } })
        {
            if (value != nullptr)
                preferences().setValue (key, value);
            else
                preferences().removeValue (key);
        }

        // After the first case the lane already has five clips, so its size cannot show that a new
        // run is finished. One more undo step can.
        const auto stepsBefore = undoManager().getUndoDescriptions().size();
        drumLane().front()->setSelected (true);
        ASSERT_TRUE (invokeInMainWindow (commandids::assembleSequential)) << label;
        auto* alert = waitForAlert (sequentialTitle);
        auto* length = lengthComponentOf (alert);
        ASSERT_NE (length, nullptr) << label;
        EXPECT_TRUE (length->getCrossfades()) << label << ": starts on while the setting is absent";

        if (c.switchOff)
        {
            // The toggle is clicked while the window is open, and the wait below makes sure the
            // change has arrived before Return reads it.
            ASSERT_TRUE (clickOn (length->getCrossfadeToggle())) << label;
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! length->getCrossfades(); })) << label;
        }

        ASSERT_TRUE (pressKeys (*alert, "Return"));
        ASSERT_TRUE (waitUntilGone (sequentialTitle)) << label;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return undoManager().getUndoDescriptions().size() == stepsBefore + 1; })) << label;

        const auto lane = drumLane();
        ASSERT_EQ (lane.size(), 5u) << label;
        // The second clip is the first with a joint at its start; lane[0] has no clip before it to
        // fade from.
        EXPECT_NEAR (lane[1]->clipGain.getFadeInStartRelative(), c.fadeInStart, 1.0e-9) << label;
        EXPECT_EQ (lane[1]->clipGain.fadeInCurve, c.exponent) << label;
        // Switching the toggle off counts for that run alone. The setting stays absent, which is
        // why the next case finds the toggle on again.
        EXPECT_FALSE (preferences().containsKey (settingskeys::AutoEditCrossfadesEnabled)) << label;
    }
}

TEST_F (CreateDialogs, AnAssembledSequenceIsTheLengthTypedAndItsLastClipPlaysANewShorterRegion)
{
    // A 12 s region: 34 s take two whole clips and the first 10 s of a third.
    const auto clip = addSelectedDrumClip (12.0);
    const auto name = clip->getRegion()->getName();
    const auto range = clip->getRegion()->getRegionData (timeunit::seconds);

    ASSERT_TRUE (invokeInMainWindow (commandids::assembleSequential));
    auto* alert = waitForAlert (sequentialTitle);
    auto* length = lengthComponentOf (alert);
    ASSERT_NE (length, nullptr);
    ASSERT_NO_FATAL_FAILURE (typeSliderValue (length->getMinutesSlider(), 0));
    // 34 s are 12 + 12 + 10, so the last clip has to be cut and cannot reuse the whole region.
    ASSERT_NO_FATAL_FAILURE (typeSliderValue (length->getSecondsSlider(), 34));
    ASSERT_TRUE (pressKeys (*alert, "Return"));
    ASSERT_TRUE (waitUntilGone (sequentialTitle));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return undoManager().getUndoDescription() == "Assemble"; }));

    const auto lane = drumLane();
    ASSERT_EQ (lane.size(), 3u);
    const auto& last = lane.back();
    // The clips follow each other, so the end of the last one is the length of the whole sequence.
    const auto end = last->getPosition (timeunit::seconds) + last->getLength (timeunit::seconds);
    EXPECT_NEAR (end, 34.0, 1.0e-6);

    // The region the whole clips play is as it was (the step reads the
    // document anew, so it is known by its name); the last clip plays a new
    // one, the region's first 10 s.
    for (const auto& whole : { lane[0], lane[1] })
    {
        EXPECT_EQ (whole->getRegion()->getName(), name);
        EXPECT_EQ (whole->getRegion()->getRegionData (timeunit::seconds), range);
    }

    EXPECT_NE (last->getRegion()->getName(), name);
    // The track has the original region and the 10 s piece; the two whole clips share the original
    // and add none.
    EXPECT_EQ (document().getTrack (0)->getAudioRegions().size(), 2u);
    const auto piece = last->getRegion()->getRegionData (timeunit::seconds);
    // The piece keeps the start of the original region and is shortened at its end, so start and
    // length are checked separately.
    EXPECT_NEAR (piece.first, range.first, 1.0e-9);
    EXPECT_NEAR (piece.second - piece.first, 10.0, 1.0e-6);
}

TEST_F (CreateDialogs, WithoutASelectedClipAssembleReportsThatThereIsNoTrack)
{
    // With a track in the document AutoEdit falls back to the selected (or
    // first) track, so only an empty document leaves Assemble without one;
    // the command is disabled then, so the window is opened as it would,
    // from the focused main window.
    auto& dialog = window().getAssembleDialog();
    // Mode 1 is the sequential one, as the title waited for below shows. It is set by hand because
    // the window is opened here without the command.
    dialog.mode = 1;
    ASSERT_TRUE (focusWindow (window()));
    dialog.assembleInternal (application->engine);
    auto* alert = waitForAlert (sequentialTitle);
    auto* length = lengthComponentOf (alert);
    ASSERT_NE (length, nullptr);

    const auto caption = length->getCaptionText();
    // Without a track the caption drops "for" and the name but keeps its trailing blank, and its
    // second attribute is white in place of a track colour.
    EXPECT_EQ (caption.getText(), "Length of the new sequence ");
    EXPECT_EQ (caption.getAttribute (1).colour, juce::Colours::white);
    // The length is left at its proposed value, which is not zero, so the refusal can only be
    // about the track.
    ASSERT_TRUE (pressKeys (*alert, "Return"));

    const auto answer = answerAlert ("Assemble", "OK");
    ASSERT_TRUE (answer.answered);
    EXPECT_EQ (answer.message, "Please select a valid track to assemble.");
    EXPECT_EQ (document().getNumTracks(), 0);
    EXPECT_FALSE (undoManager().canUndo());
}

//==============================================================================
TEST_F (CreateDialogs, TheLengthComponentLaysOutItsControlsAt280By164)
{
    // Built on its own, without a window or the X server. The 187 s are split into 3 min and 7 s,
    // and the false leaves the crossfades off, unlike the windows above, which start with them on.
    AssembleDialog::LengthComponent length (3 * 60 + 7, false, "Length of the new sequence for", "Keys",
                                            juce::Colours::orange, "Some description");
    ASSERT_EQ (length.getBounds(), juce::Rectangle<int> (0, 0, 280, 164));

    // The rows are stacked from top to bottom, and the description ends at 116 + 48 = 164, the
    // full height. The hint begins 6 pixels after the toggle, which ends at 38, and shares the
    // right edge 278 with the sliders; the description alone spans all 280.
    const struct
    {
        const char* what;
        juce::Rectangle<int> actual, expected;
    } cases[] = {
        { "name area", length.getNameArea(), { 2, 0, 276, 30 } },
        { "minutes", length.getMinutesSlider().getBounds(), { 2, 36, 276, 20 } },
        { "seconds", length.getSecondsSlider().getBounds(), { 2, 60, 276, 20 } },
        { "toggle", length.getCrossfadeToggle().getBounds(), { 2, 86, 36, 26 } },
        { "hint", length.getHintLabel().getBounds(), { 44, 86, 234, 26 } },
        { "description", length.getDescriptionLabel().getBounds(), { 0, 116, 280, 48 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.what;

    EXPECT_EQ (length.getMinutesSlider().getName(), "Minutes Slider Font 13");
    EXPECT_EQ (length.getSecondsSlider().getName(), "Seconds Slider Font 13");
    EXPECT_EQ (length.getMinutesSlider().getTextFromValue (60.0), "60 min");
    EXPECT_EQ (length.getSecondsSlider().getTextFromValue (59.0), "59 s");
    EXPECT_EQ (length.getMinutesSlider().getMaximum(), 60.0);
    EXPECT_EQ (length.getSecondsSlider().getMaximum(), 59.0);
    EXPECT_EQ (length.getMinutesSlider().getValue(), 3.0);
    EXPECT_EQ (length.getSecondsSlider().getValue(), 7.0);
    // A double click returns to the default of 2 min 0 s, not to the 3 min 7 s this component was
    // opened with.
    EXPECT_EQ (length.getMinutesSlider().getDoubleClickReturnValue(), 2.0);
    EXPECT_EQ (length.getSecondsSlider().getDoubleClickReturnValue(), 0.0);
    // The two sliders add up to the length passed in again: 3 * 60 + 7 = 187.
    EXPECT_EQ (length.getTotalSeconds(), 187);
    EXPECT_FALSE (length.getCrossfades());
    EXPECT_EQ (length.getCrossfadeToggle().getName(), "Xfade");
    EXPECT_EQ (length.getCrossfadeToggle().findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xff12a4e2));
    EXPECT_EQ (length.getHintLabel().getText(), "Crossfade the joints");
}
