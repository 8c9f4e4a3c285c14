// The channel strip of a real engine, without a display: its pan text,
// routing read-outs and menus against a stand-in device (and against none),
// the steps its controls record, the solo-implied mute, record arming, the
// meter's greyed state, the layout, the reordering of a track's channels by
// drag and drop, and strips whose track left the document. Strips stand
// alone (no list row around them) and are driven by calling their handlers.

#include "engine/TorvexEngine.h"
#include "gui/ChannelComponent.h"
#include "gui/TorvexLookAndFeel.h"
#include "model/AudioChannel.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "storage/AudioResource.h"
#include "support/ArrangementDocument.h"
#include "support/TestDocument.h"
#include "support/CaptureOutput.h"
#include "support/FakeAudioDevice.h"
#include "support/ScopedModifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace torvex
{
namespace
{

using namespace test;

// The fixture owns the look-and-feel and the strips; the engine and the tracks come from its
// bases. A test adds a track, binds a strip to one channel through makeStrip, calls the strip's
// handlers directly, then reads the model, the undo steps or the strip's children. A strip does
// not follow model changes by itself: after writing to a track directly, a test must call
// setChannel or timerCallback before it looks at the strip again.
struct ChannelStripTest : ::testing::Test, ArrangementDocument
{
    ChannelStripTest()
    {
        // The default look-and-feel is process-wide and has to be in place before the first strip
        // is built, since the colour tests compare against what this object answers.
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    }

    ~ChannelStripTest() override
    {
        // The strips must go while the look-and-feel is still installed. Member destruction would
        // come only after this body, when the default has already been reset.
        strips.clear();
        // The global default points at a member of this fixture, so leaving it set would hand the
        // next test a dangling pointer.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // The returned reference stays good while more strips are added: growing the vector moves the
    // unique_ptrs, not the components they own. It ends with the fixture.
    ChannelComponent& makeStrip (const std::shared_ptr<AudioTrack>& track, int index)
    {
        strips.push_back (std::make_unique<ChannelComponent> (track, engine, index));
        return *strips.back();
    }

    // Asks the container anew on each call. Tests use it after a drop or an undo, when the track
    // at that index may be another object than the one they first created.
    std::shared_ptr<AudioTrack> trackAt (int index) const { return engine->trackContainer->getTrack (index); }

    // Tests compare this whole list with an expected one, so an extra step fails them just as a
    // wrong name does.
    juce::StringArray steps() const { return engine->undoManager->getUndoDescriptions(); }

    // Called after the setup and between cases, so that steps() afterwards holds just what the
    // action under test recorded.
    void forgetSteps() { engine->undoManager->clearUndoHistory(); }

    /** Delivers what has been posted, such as a triggered click. */
    static void pump() { deliverEverythingPosted(); }

    // Opens two inputs and two outputs at 48 kHz. Zero-based channels 0 and 1 therefore exist, and
    // an index of 2 or more is what the tests use for a channel the device lacks.
    void openDevice() { ASSERT_TRUE (openFakeDevice (*engine->deviceManager, 48000.0, 2, 2)); }

    // Searches one level only, by exact text, and gives null when no item matches. The result
    // belongs to the item inside the given menu, so that menu must outlive it.
    static juce::PopupMenu* subMenu (juce::PopupMenu& menu, const juce::String& text)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().text == text)
                return it.getItem().subMenu.get();

        return nullptr;
    }

    // A plain copy of the four properties the tests care about. It can be compared as a whole list
    // and remains usable after its menu is gone.
    struct Item
    {
        int id;
        juce::String text;
        bool enabled, ticked;

        bool operator== (const Item& other) const
        {
            return id == other.id && text == other.text && enabled == other.enabled && ticked == other.ticked;
        }

        // GoogleTest picks this operator up to print a failed comparison. Only the unusual states
        // are spelled out, for example: 1005 "Input 5 (not available)" disabled ticked.
        friend std::ostream& operator<< (std::ostream& out, const Item& item)
        {
            return out << item.id << " \"" << item.text << "\"" << (item.enabled ? "" : " disabled")
                       << (item.ticked ? " ticked" : "");
        }
    };

    // A null menu yields an empty list, so an absent sub-menu shows up as a failed comparison
    // instead of a crash. The iterator does not descend into nested menus.
    static std::vector<Item> itemsOf (juce::PopupMenu* menu)
    {
        std::vector<Item> items;

        if (menu != nullptr)
            for (juce::PopupMenu::MenuItemIterator it (*menu); it.next();)
                items.push_back ({ it.getItem().itemID, it.getItem().text, it.getItem().isEnabled, it.getItem().isTicked });

        return items;
    }

    static std::vector<Item> routingItems (ChannelComponent& strip, const juce::String& which)
    {
        // The menu has to stay in a local: both sub-menu pointers below point into it until
        // itemsOf has made its copies.
        auto menu = strip.makeContextMenu();
        auto* routing = subMenu (menu, "Routing");
        return itemsOf (routing != nullptr ? subMenu (*routing, which) : nullptr);
    }

    /** A drop of the source strip onto the target at the height y. */
    static void drop (ChannelComponent& source, ChannelComponent& target, int y)
    {
        // Calls the drop handler with no enter or move before it, so the place of insertion must
        // follow from this y alone. The x of 10 is the same for each drop.
        target.itemDropped ({ "ChannelComponent", &source, { 10, y } });
    }

    // Declared before the strips, so that it is destroyed after them.
    TorvexLookAndFeel lookAndFeel;
    std::vector<std::unique_ptr<ChannelComponent>> strips;
};

//==============================================================================
TEST (ChannelStripPanText, TruncatesFiftyStepsTowardTheCentre)
{
    // The text is the value times fifty with the fraction cut off: 0.019 gives 0.95, which becomes
    // 0 and reads "C", while 0.02 gives exactly 1 and reads "1 R". Negative values mirror this, so
    // rounding down instead of toward zero would turn -0.019 into "1 L".
    const struct { double value; const char* text; } cases[] {
        { 0.0, "C" }, { 0.019, "C" }, { -0.019, "C" }, { 0.02, "1 R" }, { -0.02, "1 L" },
        { 0.5, "25 R" }, { -0.5, "25 L" }, { 1.0, "50 R" }, { -1.0, "50 L" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (panTextFromValue (c.value), c.text);
    }
}

TEST_F (ChannelStripTest, TheSliderAndPanReadTheChannelsRecord)
{
    const auto track = addTrackWithClip ("a.wav", 0.0, 2);
    // Set before the strip exists, so the first check covers what the constructor reads without a
    // setChannel call.
    track->setChannelGain (1, 0.5f);
    auto& strip = makeStrip (track, 1);

    // The slider works in decibels while the track stores a linear gain: 0.5 is about -6.02 dB.
    EXPECT_NEAR (strip.getVolumeSlider().getValue(), 20.0 * std::log10 (0.5), 1.0e-4);
    EXPECT_DOUBLE_EQ (strip.getPanSlider().getValue(), 1.0) << "a stereo file pans its second channel right";
    EXPECT_EQ (strip.getPanSlider().getTextFromValue (strip.getPanSlider().getValue()), "50 R");

    // A gain of zero has no finite decibel value, so it needs an end stop of its own. The strip
    // shows the change only after setChannel binds it again.
    track->setChannelGain (1, 0.0f);
    strip.setChannel (track, 1);
    EXPECT_DOUBLE_EQ (strip.getVolumeSlider().getValue(), -80.0) << "silence sits at the bottom";
}

//==============================================================================
TEST_F (ChannelStripTest, AnInputTheDeviceLacksReadsRedAndEndsTheInputMenu)
{
    openDevice();
    const auto track = addTrackWithClip ("a.wav", 0.0, 2);
    auto& strip = makeStrip (track, 0);
    // An available channel keeps the look-and-feel's label colour at 70 percent opacity; this is
    // the reference that the red of an unavailable one is told apart from.
    const auto normal = lookAndFeel.findColour (juce::Label::textColourId).withAlpha (0.7f);

    // Stored channels count from zero and labels from one, so input 1 reads "In 2" and takes the
    // tooltip of the second device channel.
    track->getChannel (0)->setInputChannel (1);
    strip.setChannel (track, 0);
    EXPECT_TRUE (strip.getInputLabel().isVisible());
    EXPECT_EQ (strip.getInputLabel().getText(), "In 2");
    EXPECT_EQ (strip.getInputLabel().findColour (juce::Label::textColourId), normal);
    EXPECT_EQ (strip.getInputLabel().getTooltip(), "channel 2") << "the device's own name";

    // Index 4 lies beyond the two inputs of the device. The choice is kept and shown as "In 5",
    // not replaced by one that exists.
    track->getChannel (0)->setInputChannel (4);
    strip.setChannel (track, 0);
    EXPECT_EQ (strip.getInputLabel().getText(), "In 5");
    EXPECT_EQ (strip.getInputLabel().findColour (juce::Label::textColourId), juce::Colour (0xffff0000));
    EXPECT_EQ (strip.getInputLabel().getTooltip(), "In 5 (not available)");

    // An item's id is 1001 plus the zero-based input, and 1000 stands for the default. The chosen
    // input 4 thus gets id 1005 and is appended after the device's own two, ticked but disabled;
    // inputs 3 and 4 of the menu's numbering are not listed.
    EXPECT_EQ (routingItems (strip, "Input"), (std::vector<Item> {
        { 1000, "Default (input 1)", true, false },
        { 1001, "channel 1", true, false },
        { 1002, "channel 2", true, false },
        { 1005, "Input 5 (not available)", false, true },
    }));

    // A stored -1 means the default input, which for channel 0 is the device's first.
    track->getChannel (0)->setInputChannel (-1);
    strip.setChannel (track, 0);
    EXPECT_FALSE (strip.getInputLabel().isVisible()) << "the default input shows no label";
    EXPECT_EQ (routingItems (strip, "Input").front(), (Item { 1000, "Default (input 1)", true, true }));
}

TEST_F (ChannelStripTest, ADeviceOutputDisablesPanAndTheMainBusHidesTheLabel)
{
    openDevice();
    const auto track = addTrackWithClip ("a.wav", 0.0, 1);
    auto& strip = makeStrip (track, 0);

    // Output 2 is the third one and the device has two. Pan is disabled because a device output is
    // chosen at all, whether or not the device offers it.
    track->getChannel (0)->setOutputChannel (2);
    strip.setChannel (track, 0);
    EXPECT_TRUE (strip.getOutputLabel().isVisible());
    EXPECT_EQ (strip.getOutputLabel().getText(), "Out 3");
    EXPECT_FALSE (strip.getPanSlider().isEnabled());
    // Outputs follow the same scheme from 2000: the main bus is 2000 and output n is 2001 + n, so
    // the absent output 2 becomes 2003.
    EXPECT_EQ (routingItems (strip, "Output"), (std::vector<Item> {
        { 2000, "Main Bus", true, false },
        { 2001, "channel 1", true, false },
        { 2002, "channel 2", true, false },
        { 2003, "Output 3 (not available)", false, true },
    }));

    // With -1 the channel goes to the main bus again, where pan applies.
    track->getChannel (0)->setOutputChannel (-1);
    strip.setChannel (track, 0);
    EXPECT_FALSE (strip.getOutputLabel().isVisible());
    EXPECT_TRUE (strip.getPanSlider().isEnabled());
}

TEST_F (ChannelStripTest, TheTimerRefreshesTheLabelsAboutOnceASecond)
{
    openDevice();
    const auto track = addTrackWithClip ("a.wav", 0.0, 1);
    auto& strip = makeStrip (track, 0);
    // Changed after the strip was bound and with no setChannel to follow, so only the timer can
    // bring it to the label.
    track->getChannel (0)->setOutputChannel (1);

    // Runs ticks 1 to 59, which must leave the label alone; the single call after the loop is the
    // sixtieth and refreshes it.
    for (int tick = 1; tick < 60; ++tick)
        strip.timerCallback();

    EXPECT_FALSE (strip.getOutputLabel().isVisible()) << "59 ticks";
    strip.timerCallback();
    EXPECT_TRUE (strip.getOutputLabel().isVisible());
    EXPECT_EQ (strip.getOutputLabel().getText(), "Out 2");
}

TEST_F (ChannelStripTest, WithoutADeviceEveryChosenChannelIsUnavailableAndArmingIsRefused)
{
    const auto track = addTrackWithClip ("a.wav", 0.0, 2);
    // Both routings are set before the strip is built, so its labels are right from construction
    // on.
    track->getChannel (1)->setInputChannel (0);
    track->getChannel (1)->setOutputChannel (1);
    auto& strip = makeStrip (track, 1);
    forgetSteps();

    const auto red = juce::Colour (0xffff0000);
    EXPECT_EQ (strip.getInputLabel().getText(), "In 1");
    EXPECT_EQ (strip.getInputLabel().findColour (juce::Label::textColourId), red);
    EXPECT_EQ (strip.getInputLabel().getTooltip(), "In 1 (not available)");
    EXPECT_EQ (strip.getOutputLabel().getText(), "Out 2");
    EXPECT_EQ (strip.getOutputLabel().findColour (juce::Label::textColourId), red);
    EXPECT_EQ (strip.getOutputLabel().getTooltip(), "Out 2 (not available)");

    // With no device there are no channels to list between the default and the chosen one. The
    // default names the input matching the channel's own position, here input 2 for channel 1.
    EXPECT_EQ (routingItems (strip, "Input"), (std::vector<Item> {
        { 1000, "Default (input 2)", true, false },
        { 1001, "Input 1 (not available)", false, true },
    }));
    // Channel 0 still has its default output, so no unavailable entry is appended and the main bus
    // carries the tick.
    EXPECT_EQ (routingItems (makeStrip (track, 0), "Output"), (std::vector<Item> { { 2000, "Main Bus", true, true } }));

    // The whole record is compared, not just the record flag, so that a side effect of the refused
    // arming is caught too.
    const auto before = track->getChannelData (1);
    const auto output = captureStdout ([&] { strip.recordArmClicked (1, true); });

    EXPECT_EQ (track->getChannelData (1), before);
    EXPECT_TRUE (output.empty()) << "the strip refuses before the model is asked: " << output;
    EXPECT_TRUE (steps().isEmpty());

    // Sets the button as a click would leave it but runs no handler. The tick then has to restore
    // it from the track, which was never armed.
    strip.getRecordButton().setToggleState (true, juce::dontSendNotification);
    strip.timerCallback();
    EXPECT_FALSE (strip.getRecordButton().getToggleState()) << "the tick takes the refused toggle back";
}

//==============================================================================
TEST_F (ChannelStripTest, MenuResultsBecomeOneStepOfThisChannel)
{
    openDevice();
    const auto track = addTrackWithClip ("a.wav", 0.0, 2);
    auto& strip = makeStrip (track, 0);

    // Gives both channels the same known state, neither default nor absent from the device, and
    // writes it straight to the data so that no step arises. Input 1 matters: it makes menu result
    // 1002 a choice that changes nothing.
    const auto reset = [&]
    {
        for (int i = 0; i < 2; ++i)
        {
            auto& data = track->getChannel (i)->data;
            data.height = 60;
            data.inputChannel = 1;
            data.outputChannel = 1;
        }

        forgetSteps();
    };

    // A height result is the height itself. Results 1000 and 2000 store -1, and the ones above
    // them store the id minus 1001 or 2001, so 1001 gives input 0. A null step means that none may
    // be recorded: for 1002, which picks the present input, and for 0, which JUCE reports when a
    // menu is dismissed.
    const struct { int result; const char* step; int height, input, output; } cases[] {
        { 25, "Set audio track height", 25, 1, 1 },
        { 50, "Set audio track height", 50, 1, 1 },
        { 100, "Set audio track height", 100, 1, 1 },
        { 200, "Set audio track height", 200, 1, 1 },
        { 400, "Set audio track height", 400, 1, 1 },
        { 1000, "Set channel routing", 60, -1, 1 },
        { 1001, "Set channel routing", 60, 0, 1 },
        { 1002, nullptr, 60, 1, 1 }, // the input it has already
        { 2000, "Set channel routing", 60, 1, -1 },
        { 2001, "Set channel routing", 60, 1, 0 },
        { 0, nullptr, 60, 1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.result);
        reset();

        strip.contextMenuCallback (c.result);

        const auto shown = trackAt (0);
        // Comparing the full list proves that a change is exactly one step.
        EXPECT_EQ (steps(), c.step != nullptr ? juce::StringArray (c.step) : juce::StringArray());
        EXPECT_EQ (shown->getChannel (0)->data.height, c.height);
        EXPECT_EQ (shown->getChannel (0)->getInputChannel(), c.input);
        EXPECT_EQ (shown->getChannel (0)->getOutputChannel(), c.output);

        // The second channel started from the same values, so a routing or height applied to the
        // whole track would show here.
        const auto& other = shown->getChannel (1)->data;
        EXPECT_EQ (other.height, 60) << "only this channel";
        EXPECT_EQ (other.inputChannel, 1);
        EXPECT_EQ (other.outputChannel, 1);
    }

    // From output 1, result 2001 selects output 0, and one undo has to bring back 1. The track is
    // fetched from the container again because the undo may have put another object there.
    reset();
    strip.contextMenuCallback (2001);
    engine->undoManager->undo();
    EXPECT_EQ (trackAt (0)->getChannel (0)->getOutputChannel(), 1) << "the step undoes";
}

TEST_F (ChannelStripTest, TheSizeMenuTicksTheChannelsHeight)
{
    const auto track = addTrackWithClip ("a.wav", 0.0, 1);
    auto& strip = makeStrip (track, 0);

    // Builds a new menu each time, since the ticks reflect the state at the moment the menu is
    // made.
    const auto tickedSizes = [&]
    {
        auto menu = strip.makeContextMenu();
        std::vector<int> ticked;

        for (const auto& item : itemsOf (subMenu (menu, "Waveform Size")))
            if (item.ticked)
                ticked.push_back (item.id);

        return ticked;
    };

    // A newly added track has a channel height of 100, which is why "medium" is ticked here.
    auto menu = strip.makeContextMenu();
    EXPECT_EQ (itemsOf (subMenu (menu, "Waveform Size")), (std::vector<Item> {
        { 25, "micro", true, false }, { 50, "small", true, false }, { 100, "medium", true, true },
        { 200, "large", true, false }, { 400, "huge", true, false },
    }));

    track->getChannel (0)->data.height = 200;
    EXPECT_EQ (tickedSizes(), std::vector<int> { 200 });

    // A tick needs an exact match; 75 is not rounded to a neighbouring size.
    track->getChannel (0)->data.height = 75;
    EXPECT_TRUE (tickedSizes().empty()) << "a height off the menu";

    // Back to a height that would tick "medium", so the empty result below can only come from the
    // minimized state.
    track->getChannel (0)->data.height = 100;
    track->viewState.minimized = true;
    EXPECT_TRUE (tickedSizes().empty()) << "a minimized track";
}

//==============================================================================
TEST_F (ChannelStripTest, ASoloMutesTheOtherStripsOnceTheyAreReBound)
{
    const auto first = addTrackWithClip ("a.wav", 0.0, 2);
    const auto second = addTrackWithClip ("b.wav", 0.0, 1);
    // This channel has a mute of its own, which must be told apart from the implied one: it has to
    // be still there once the solo ends.
    second->setChannelMute (true, 0);

    std::vector<ChannelComponent*> all { &makeStrip (first, 0), &makeStrip (first, 1), &makeStrip (second, 0) };
    // A solo on one strip changes what the others should show, and each of them picks that up when
    // it is bound again.
    const auto rebind = [&]
    {
        for (auto* strip : all)
            strip->setChannel (strip->getTrack(), strip->getChannelIndex());
    };

    all[0]->getSoloButton().triggerClick();
    // triggerClick only posts the click, so the solo is not set until the queue has been
    // delivered.
    pump();
    ASSERT_TRUE (first->getChannelSolo (0));
    rebind();

    // The soloed channel itself reads unmuted and both others read muted, even the one in the same
    // track. The mute button is disabled on all three, as its state is then implied.
    const bool mutedWhileSoloed[] { false, true, true };

    for (size_t i = 0; i < all.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_FALSE (all[i]->getMuteButton().isEnabled());
        EXPECT_EQ (all[i]->getMuteButton().getToggleState(), mutedWhileSoloed[i]);
    }

    all[0]->getSoloButton().triggerClick();
    pump();
    ASSERT_FALSE (first->getChannelSolo (0));
    rebind();

    // Without a solo each button shows its channel's stored mute again, so only the strip of b.wav
    // stays on.
    const bool ownMute[] { false, false, true };

    for (size_t i = 0; i < all.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_TRUE (all[i]->getMuteButton().isEnabled());
        EXPECT_EQ (all[i]->getMuteButton().getToggleState(), ownMute[i]);
    }
}

TEST_F (ChannelStripTest, EachGestureIsOneNamedStep)
{
    const auto track = addTrackWithClip ("a.wav", 0.0, 2);
    auto& strip = makeStrip (track, 1);
    forgetSteps();

    auto& gain = strip.getVolumeSlider();
    // The start and end handlers bracket the gesture: the values set between them reach the track
    // at once, yet together they leave one step.
    gain.onDragStart();
    // The synchronous notification runs the slider's handler before setValue returns, so the gain
    // can be read on the next line. -20 dB is 10^(-20/20) = 0.1.
    gain.setValue (-20.0, juce::sendNotificationSync);
    EXPECT_NEAR (track->getChannelGain (1), 0.1f, 1.0e-6f) << "the gain follows the drag";
    gain.setValue (-80.0, juce::sendNotificationSync);
    gain.onDragEnd();
    // The bottom of the slider stores 10^(-80/20) = 0.0001, not zero.
    EXPECT_NEAR (track->getChannelGain (1), 0.0001f, 1.0e-9f);
    EXPECT_EQ (track->getChannelGain (0), 1.0f);
    EXPECT_EQ (steps(), juce::StringArray ("Set Gain"));

    forgetSteps();
    auto& pan = strip.getPanSlider();
    pan.onDragStart();
    pan.setValue (-0.25, juce::sendNotificationSync);
    pan.onDragEnd();
    // Pan goes to the track unscaled, as the slider's own value from -1 to 1.
    EXPECT_FLOAT_EQ (track->getChannelPan (1), -0.25f);
    EXPECT_EQ (steps(), juce::StringArray ("Set Pan"));

    const struct { juce::Button* button; const char* step; } clicks[] {
        { &strip.getMuteButton(), "Mute" }, { &strip.getSoloButton(), "Solo" }, { &strip.getMonitorButton(), "Monitor" },
    };

    for (const auto& click : clicks)
    {
        SCOPED_TRACE (click.step);
        // Cleared before each click, so the list compared below holds that click's step alone.
        forgetSteps();
        click.button->triggerClick();
        pump();
        EXPECT_EQ (steps(), juce::StringArray (click.step));
    }

    // The three clicks add up on channel 1, and none of them may touch channel 0.
    const auto data = track->getChannelData (1);
    EXPECT_TRUE (data.mute);
    EXPECT_TRUE (data.solo);
    EXPECT_TRUE (data.monitor);
    EXPECT_FALSE (track->getChannelMute (0) || track->getChannelSolo (0) || track->getChannelData (0).monitor);

    // The history was last cleared before the Monitor click, so this one undo takes back just the
    // monitoring.
    engine->undoManager->undo();
    EXPECT_FALSE (track->getChannelData (1).monitor);
}

TEST_F (ChannelStripTest, AGainDragWhoseTrackLeftRecordsNothingOnTheTrackNowInItsPlace)
{
    // Fills index 0, so that the dragged track sits at index 1, the place its successor takes over
    // later.
    addTrackWithClip ("a.wav", 0.0, 1);
    const auto dragged = addTrackWithClip ("b.wav", 0.0, 1);
    dragged->setChannelGain (0, 0.5f);
    auto& strip = makeStrip (dragged, 0);
    forgetSteps();

    strip.getVolumeSlider().onDragStart();
    strip.getVolumeSlider().setValue (-6.0, juce::sendNotificationSync);
    // The track leaves in the middle of the gesture, after a start and one move that were valid.
    engine->trackContainer->removeTrack (dragged);
    // This track now answers to index 1. A strip that found its track by index alone would write
    // the rest of the drag into it.
    const auto successor = addTrackWithClip ("c.wav", 0.0, 1);
    ASSERT_EQ (successor->getIndex(), 1) << "another track holds the dragged track's index";

    strip.getVolumeSlider().setValue (-12.0, juce::sendNotificationSync);
    strip.getVolumeSlider().onDragEnd();

    // Even the move made while the track was still present leaves no step, because the gesture
    // ended without its track.
    EXPECT_TRUE (steps().isEmpty());
    EXPECT_EQ (successor->getChannelGain (0), 1.0f);
}

//==============================================================================
TEST_F (ChannelStripTest, ArmingWithAnInputIsOneRecordStepAndShiftArmsTheTrack)
{
    openDevice();
    const auto track = addTrackWithClip ("a.wav", 0.0, 2);
    auto& strip = makeStrip (track, 1);
    forgetSteps();

    // The arguments are the channel and the wanted state. Without Shift only channel 1 is armed.
    strip.recordArmClicked (1, true);
    EXPECT_FALSE (track->isChannelRecordEnabled (0));
    EXPECT_TRUE (track->isChannelRecordEnabled (1));
    EXPECT_EQ (steps(), juce::StringArray ("Record"));

    forgetSteps();
    strip.recordArmClicked (1, false);
    EXPECT_FALSE (track->isChannelRecordEnabled (-1));
    EXPECT_TRUE (steps().isEmpty()) << "disarming records no step";

    {
        // Holds Shift down until the end of the block. Both calls have to lie inside it, since
        // disarming the whole track depends on the key as well.
        ScopedModifiers shift (juce::ModifierKeys::shiftModifier);
        strip.recordArmClicked (1, true);
        EXPECT_TRUE (track->isChannelRecordEnabled (0));
        EXPECT_TRUE (track->isChannelRecordEnabled (1));
        // Arming two channels at once is still a single step.
        EXPECT_EQ (steps(), juce::StringArray ("Record"));

        forgetSteps();
        strip.recordArmClicked (1, false);
        EXPECT_FALSE (track->isChannelRecordEnabled (0));
        EXPECT_FALSE (track->isChannelRecordEnabled (1));
        EXPECT_TRUE (steps().isEmpty());
    }
}

TEST_F (ChannelStripTest, TheMeterIsGreyedWhileArmedWithoutMonitoring)
{
    openDevice();
    const auto track = addTrackWithClip ("a.wav", 0.0, 1);
    auto& strip = makeStrip (track, 0);

    // Greyed is true only for record on and monitor off; the four rows cover each combination.
    const struct { bool record, monitor, greyed; } cases[] {
        { false, false, false }, { true, false, true }, { true, true, false }, { false, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.record) + " " + juce::String ((int) c.monitor));
        track->setChannelRecord (0, c.record);
        // If the arming had not been taken, the meter check below would prove nothing, hence the
        // hard assertion.
        ASSERT_EQ (track->isChannelRecordEnabled (0), c.record);
        // The record is read, changed and written back whole, so the other settings of the channel
        // are kept.
        auto data = track->getChannelData (0);
        data.monitor = c.monitor;
        track->setChannelData (0, data);

        // A single tick is enough for the meter and the record button, unlike the routing labels,
        // which wait for the sixtieth.
        strip.timerCallback();
        EXPECT_EQ (strip.getLevelMeter().getScale().isGreyed(), c.greyed);
        EXPECT_EQ (strip.getRecordButton().getToggleState(), c.record);
    }
}

//==============================================================================
TEST_F (ChannelStripTest, TheChildrenSitWhereTheTableSays)
{
    const auto track = addTrackWithClip ("a.wav", 0.0, 1);
    auto& strip = makeStrip (track, 0);
    // The table below holds only for this initial size, so a different one ends the test at once.
    ASSERT_EQ (strip.getBounds(), juce::Rectangle<int> (0, 0, 140, 100));

    // The controls sit at fixed places from the left, while the meter and the scale hang on the
    // right edge: 140 - 20 = 120 and 140 - 10 = 130. The meter leaves 3 pixels free above and
    // below, so its height is 100 - 6 = 94.
    const struct { juce::Component* child; juce::Rectangle<int> bounds; } cases[] {
        { &strip.getChannelSizeComboBox(), { 7, 5, 15, 15 } },
        { &strip.getRecordButton(), { 31, 5, 15, 15 } },
        { &strip.getMonitorButton(), { 53, 5, 15, 15 } },
        { &strip.getSoloButton(), { 75, 5, 15, 15 } },
        { &strip.getMuteButton(), { 97, 5, 15, 15 } },
        { &strip.getVolumeSlider(), { 7, 27, 106, 15 } },
        { &strip.getPanSlider(), { 7, 50, 106, 15 } },
        { &strip.getInputLabel(), { 7, 73, 53, 12 } },
        { &strip.getOutputLabel(), { 60, 73, 53, 12 } },
        { &strip.getLevelMeter(), { 120, 3, 7, 94 } },
        { &strip.getVolumeScale(), { 130, 0, 10, 100 } },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (cases[i].child->getBounds(), cases[i].bounds);
    }

    // Checks those right-edge rules with other numbers: the meter moves to 200 - 20 = 180 and
    // shrinks to 25 - 6 = 19.
    strip.setSize (200, 25);
    EXPECT_EQ (strip.getLevelMeter().getBounds(), juce::Rectangle<int> (180, 3, 7, 19));
    EXPECT_EQ (strip.getVolumeScale().getBounds(), juce::Rectangle<int> (190, 0, 10, 25));

    EXPECT_EQ (strip.getChannelSizeComboBox().getName(), "channel size combo box");
    EXPECT_EQ (strip.getVolumeScale().getName(), "volume scale");
    // Both start as true, so the false read afterwards must come from the scale itself.
    bool clicks = true, childClicks = true;
    strip.getVolumeScale().getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks || childClicks) << "the scale takes no clicks";
}

//==============================================================================
TEST (ChannelStripDropTarget, TheLineAndTheNoOpRule)
{
    // The insertion index counts the gaps before the moved channel is taken out: the target's
    // index in the upper half, one more from the middle on, so y 50 of 100 already belongs to the
    // lower half. Within one track, an insertion equal to the source or the source plus one leaves
    // the order as it was. Source 1 onto target 2 at 10 gives 2 = 1 + 1, hence nothing; at 50 it
    // gives 3 and moves.
    const struct { bool sameTrack; int source, target, y; int insertion; bool above, below, nothing; } cases[] {
        // Another track: a line on the half the drag is over.
        { false, 1, 1, 10, 1, true, false, false },
        { false, 1, 1, 50, 2, false, true, false },
        { false, 0, 2, 49, 2, true, false, false },
        // The same track: no line where the channel would stay.
        { true, 1, 1, 10, 1, false, false, true },
        { true, 1, 1, 90, 2, false, false, true },
        { true, 1, 0, 50, 1, false, false, true },
        { true, 1, 2, 10, 2, false, false, true }, // right after itself: it stays
        { true, 1, 0, 49, 0, true, false, false },
        { true, 1, 2, 50, 3, false, true, false },
        { true, 0, 2, 99, 3, false, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " onto " + juce::String (c.target) + " at " + juce::String (c.y)
                      + (c.sameTrack ? " (same track)" : ""));
        const auto drop = channelDropTarget (c.sameTrack, c.source, c.target, c.y, 100);
        EXPECT_EQ (drop.insertionIndex, c.insertion);
        EXPECT_EQ (drop.lineAbove, c.above);
        EXPECT_EQ (drop.lineBelow, c.below);
        EXPECT_EQ (drop.changesNothing, c.nothing);
    }
}

TEST (ChannelStripDropTarget, PositionsRotateAsTheChannelsDo)
{
    // Each list names, by new position, the old channel that ends up there. Moving 0 before 3
    // gives { 1, 2, 0 }: the channel lands at position 2, since its own removal shifts the gap by
    // one. For three channels a source runs from 0 to 2 and an insertion from 0 to 3; anything
    // outside gives the unchanged order.
    const struct { int source, insertion; std::vector<int> positions; } cases[] {
        { 0, 3, { 1, 2, 0 } },
        { 0, 2, { 1, 0, 2 } },
        { 2, 0, { 2, 0, 1 } },
        { 2, 1, { 0, 2, 1 } },
        { 1, 1, { 0, 1, 2 } },
        { 1, 2, { 0, 1, 2 } },
        { 3, 0, { 0, 1, 2 } }, // no such channel
        { 0, 4, { 0, 1, 2 } }, // no such place
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " before " + juce::String (c.insertion));
        EXPECT_EQ (channelPositionsAfterMove (3, c.source, c.insertion), c.positions);
    }
}

TEST_F (ChannelStripTest, DragOverShowsTheLineAndExitClearsIt)
{
    const auto track = addTrackWithClip ("a.wav", 0.0, 3);
    const auto other = addTrackWithClip ("b.wav", 0.0, 1);
    auto& first = makeStrip (track, 0);
    auto& third = makeStrip (track, 2);
    auto& foreign = makeStrip (other, 0);

    // Interest depends on the component being dragged, not on the description: a strip is accepted
    // under an arbitrary text, and a button is refused under the usual one.
    EXPECT_TRUE (third.isInterestedInDragSource ({ "anything", &first, {} }));
    EXPECT_FALSE (third.isInterestedInDragSource ({ "ChannelComponent", &third.getMuteButton(), {} }));

    // The strip is 100 high, so 70 is its lower half: channel 0 would go to insertion 3, which is
    // a real move and gets a line.
    third.itemDragEnter ({ "ChannelComponent", &first, { 10, 70 } });
    EXPECT_TRUE (third.isDropLineBelow());
    EXPECT_FALSE (third.isDropLineAbove());

    third.itemDragMove ({ "ChannelComponent", &first, { 10, 20 } });
    EXPECT_TRUE (third.isDropLineAbove());
    EXPECT_FALSE (third.isDropLineBelow());

    // The previous move left a line above, so this one also has to take an old line away.
    third.itemDragMove ({ "ChannelComponent", &third, { 10, 20 } });
    EXPECT_FALSE (third.isDropLineAbove() || third.isDropLineBelow()) << "over itself";

    // Both channels have index 0. In one track that would change nothing, but between two tracks
    // the line is drawn.
    first.itemDragMove ({ "ChannelComponent", &foreign, { 10, 20 } });
    EXPECT_TRUE (first.isDropLineAbove()) << "another track's channel";

    // Brings the line back first, so that the exit has something to clear.
    third.itemDragMove ({ "ChannelComponent", &first, { 10, 70 } });
    third.itemDragExit ({ "ChannelComponent", &first, {} });
    EXPECT_FALSE (third.isDropLineAbove() || third.isDropLineBelow());
}

// Adds a three-channel track whose gains and clip gains all differ, with one strip per channel.
// After a reordering, shown() turns those values back into the old channel numbers, so a test can
// state the expected result as a plain order such as { 1, 2, 0 }.
struct ChannelReorderTest : ChannelStripTest
{
    void SetUp() override
    {
        track = addTrackWithClip ("a.wav", 0.0, 3);
        // A failed assertion in SetUp keeps the test body from running, so the tests may rely on
        // three channels.
        ASSERT_EQ (track->getNumChannels(), 3);

        // Each channel is known by its gain, and each clip gain by its value.
        for (int i = 0; i < 3; ++i)
            track->setChannelGain (i, gains[i]);

        const auto clip = track->getPlayList()->getItems().front();
        // Written directly to the clip item, one gain for each channel in order.
        clip->clipGain.gains = { clipGains[0], clipGains[1], clipGains[2] };

        for (int i = 0; i < 3; ++i)
            makeStrip (track, i);

        forgetSteps();
    }

    /** Per channel now: the old channel it is, the old channel whose
        resource plays on it, and the old channel whose clip gain it has. */
    struct Shown
    {
        std::vector<int> channels, resources, clipGains;
    };

    // Works on the track the container holds now and not on the member, because a drop can replace
    // the object.
    Shown shown() const
    {
        Shown result;
        const auto now = trackAt (0);
        const auto oldIndexOfGain = [this] (float gain)
        {
            // Compares with a small tolerance and gives -1 when no gain fits, so a changed value
            // fails the test instead of passing for a channel.
            const auto it = std::find_if (std::begin (gains), std::end (gains), [gain] (float g) { return std::abs (g - gain) < 1.0e-6f; });
            return it == std::end (gains) ? -1 : (int) std::distance (std::begin (gains), it);
        };
        const auto oldIndexOfClipGain = [this] (double gain)
        {
            // Exact comparison works here because 0.125, 0.375 and 0.625 have exact binary forms.
            const auto it = std::find (std::begin (clipGains), std::end (clipGains), gain);
            return it == std::end (clipGains) ? -1 : (int) std::distance (std::begin (clipGains), it);
        };

        // Maps each track channel to the file channel that plays on it. After channel 0 has moved
        // to the end, destination 2 holds source 0.
        std::map<int, int> sourceOnChannel;

        for (const auto& resource : now->getAudioResources())
            sourceOnChannel[resource->getChannelMapping().getDestinationChannel()] = resource->getChannelMapping().getSourceChannel();

        const auto clip = now->getPlayList()->getItems().front();

        for (int i = 0; i < now->getNumChannels(); ++i)
        {
            result.channels.push_back (oldIndexOfGain (now->getChannelGain (i)));
            // The count comes first because operator[] would insert a 0 for an absent channel, and
            // that would read as file channel 0.
            result.resources.push_back (sourceOnChannel.count (i) != 0 ? sourceOnChannel[i] : -1);
            result.clipGains.push_back (oldIndexOfClipGain (clip->clipGain.getGain (i)));
        }

        return result;
    }

    // Strip and channel numbers agree because SetUp makes the strips in channel order before a
    // test can add others.
    ChannelComponent& strip (int index) { return *strips[(size_t) index]; }

    // The track as SetUp created it. After a drop it may no longer be the one in the document;
    // comparing the two tells whether the document was read again.
    std::shared_ptr<AudioTrack> track;
    const float gains[3] { 0.25f, 0.5f, 0.75f };
    const double clipGains[3] { 0.125, 0.375, 0.625 };
};

TEST_F (ChannelReorderTest, ADropMovesTheChannelWithItsAudioAndClipGain)
{
    // The order lists old channels by new position, and the line is the exact console output of
    // the move. Dropping 0 onto 2 at 60 hits the lower half, so the insertion is 2 + 1 = 3 and the
    // order becomes 1, 2, 0.
    const struct { int source, target, y; std::vector<int> order; const char* line; } cases[] {
        { 0, 2, 60, { 1, 2, 0 }, "MoveItemBefore -> currentIndex: 0 indexOfItemToPlaceBefore 3\n" },
        { 2, 0, 10, { 2, 0, 1 }, "MoveItemBefore -> currentIndex: 2 indexOfItemToPlaceBefore 0\n" },
        { 1, 2, 50, { 0, 2, 1 }, "MoveItemBefore -> currentIndex: 1 indexOfItemToPlaceBefore 3\n" },
        { 0, 1, 99, { 1, 0, 2 }, "MoveItemBefore -> currentIndex: 0 indexOfItemToPlaceBefore 2\n" },
    };

    // The expected orders count from this state, so the loop makes sense only if it holds.
    ASSERT_EQ (shown().channels, (std::vector<int> { 0, 1, 2 }));
    ASSERT_EQ (shown().resources, (std::vector<int> { 0, 1, 2 }));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " onto " + juce::String (c.target) + " at " + juce::String (c.y));

        // Strips are re-bound to the re-read track, as the channel list does.
        for (int i = 0; i < 3; ++i)
            strip (i).setChannel (trackAt (0), i);

        const auto output = captureStdout ([&] { drop (strip (c.source), strip (c.target), c.y); });
        // The printed numbers show that the strip passed on the right source and insertion index,
        // and that the move ran once.
        EXPECT_EQ (output, c.line);
        EXPECT_EQ (steps(), juce::StringArray ("Channels changed"));
        EXPECT_FALSE (strip (c.target).isDropLineAbove() || strip (c.target).isDropLineBelow());

        const auto now = shown();
        EXPECT_EQ (now.channels, c.order);
        EXPECT_EQ (now.resources, c.order) << "every file channel plays on the channel it played on";
        EXPECT_EQ (now.clipGains, c.order) << "every clip gain stays with its channel";

        // This index is renumbered to the new position. Unlike the gain and the audio, it must not
        // travel with the channel.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (trackAt (0)->getChannel (i)->data.channelIndex, i) << "bus slot of channel " << i;

        // One undo has to restore the channels and the resource mappings together; the next case
        // starts from that order.
        engine->undoManager->undo();
        EXPECT_EQ (shown().channels, (std::vector<int> { 0, 1, 2 }));
        EXPECT_EQ (shown().resources, (std::vector<int> { 0, 1, 2 }));
        forgetSteps();
    }
}

TEST_F (ChannelReorderTest, ADropWhereTheChannelStaysRecordsNothing)
{
    // The insertions come out as 1, 2, 1 and 2, each either the source 1 itself or the gap right
    // after it.
    const struct { int source, target, y; } cases[] {
        { 1, 1, 10 }, { 1, 1, 90 }, { 1, 0, 50 }, { 1, 2, 49 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " onto " + juce::String (c.target) + " at " + juce::String (c.y));
        const auto output = captureStdout ([&] { drop (strip (c.source), strip (c.target), c.y); });

        EXPECT_TRUE (output.empty());
        EXPECT_TRUE (steps().isEmpty());
        EXPECT_EQ (shown().channels, (std::vector<int> { 0, 1, 2 }));
        // Compares the pointers, not the contents: with no move, the document must still hold the
        // very same object.
        EXPECT_EQ (trackAt (0), track) << "the document was not re-read";
    }
}

//==============================================================================
TEST_F (ChannelStripTest, AStripWhoseTrackLeftTheDocumentDoesNothing)
{
    openDevice();
    const auto kept = addTrackWithClip ("a.wav", 0.0, 2);
    const auto removed = addTrackWithClip ("b.wav", 0.0, 2);
    auto& keptStrip = makeStrip (kept, 1);
    auto& first = makeStrip (removed, 0);
    auto& second = makeStrip (removed, 1);
    // Leaves a line above the first strip while its track is still present. The check at the end
    // thus shows that the line is taken away afterwards.
    first.itemDragEnter ({ "ChannelComponent", &second, { 10, 10 } });
    forgetSteps();

    ASSERT_TRUE (engine->trackContainer->removeTrack (removed));

    const auto output = captureStdout ([&]
    {
        // Covers each pairing with a removed track: both strips orphaned, only the source, and
        // only the target.
        drop (second, first, 10);
        drop (second, keptStrip, 10);
        drop (keptStrip, first, 10);
        first.itemDragMove ({ "ChannelComponent", &second, { 10, 10 } });
        first.timerCallback();
        first.setChannel (removed, 0);
        // Index 5 is also beyond the track's two channels, so binding must cope with both
        // conditions at once.
        first.setChannel (removed, 5);
        first.recordArmClicked (0, true);
        // These results would set the height to 50 and the output to 0 on a strip whose track is
        // in the document.
        first.contextMenuCallback (50);
        first.contextMenuCallback (2001);
        first.getMuteButton().triggerClick();
        first.getVolumeSlider().onDragStart();
        first.getVolumeSlider().setValue (-10.0, juce::sendNotificationSync);
        first.getVolumeSlider().onDragEnd();
        // Delivered inside the capture, so that the posted mute click runs before the output and
        // the steps are examined.
        pump();
    });

    EXPECT_TRUE (output.empty()) << output;
    EXPECT_TRUE (steps().isEmpty());
    EXPECT_FALSE (first.isDropLineAbove() || first.isDropLineBelow());
    EXPECT_FALSE (first.isChannelSelected());
    // The remaining track was source and target of a drop, so it is checked for a lost, added or
    // altered channel.
    EXPECT_EQ (kept->getNumChannels(), 2);
    EXPECT_EQ (kept->getChannelGain (0), 1.0f);
}

} // namespace
} // namespace torvex
