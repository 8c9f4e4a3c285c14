// The header of one track in the channel column, without a display: what it
// shows and where, its menu and the steps its results record, minimizing,
// renaming, the track selection a click makes, Delete, and reordering the
// tracks by dropping one header on another (the document's order, each
// track's channels and their bus slots, after the drop and after undo).
// Four tracks T0..T3 of 1, 2, 1 and 2 channels; every channel's gain names
// its track and channel.

#include "engine/AudioBusInterface.h"
#include "engine/TorvexEngine.h"
#include "gui/ChannelGroupHeaderComponent.h"
#include "gui/TorvexLookAndFeel.h"
#include "model/AudioChannel.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/Selectable.h"
#include "support/ArrangementDocument.h"
#include "support/CaptureOutput.h"

#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <set>

namespace torvex
{
namespace
{

using namespace test;

// The index is the number in a track's first name, not its current position. The six channels fill
// bus slots 0 to 5 in the starting order: T0 has slot 0, T1 slots 1 and 2, T2 slot 3, T3 slots 4
// and 5.
constexpr int channelCounts[] = { 1, 2, 1, 2 };

/** The gain that marks channel c of the track first named Tn. */
float markGain (int track, int channel) { return 0.1f * (float) (track + 1) + 0.01f * (float) channel; }

// The fixture listens to the document itself. Changes to the model and the undo steps can be
// checked at once, but action messages are posted, so a test has to run deliverEverythingPosted()
// before it reads messages.
struct ChannelGroupHeaderTest : ::testing::Test, ArrangementDocument, juce::ActionListener
{
    void SetUp() override
    {
        for (int i = 0; i < 4; ++i)
        {
            auto track = addTrackWithClip ("t" + juce::String (i) + ".wav", 0.0, channelCounts[i]);
            // A fatal failure here ends SetUp and gtest then skips the test body, so no test runs
            // on a half-built document.
            ASSERT_NE (track, nullptr);
            ASSERT_EQ (track->getNumChannels(), channelCounts[i]);
            track->setName ("T" + std::to_string (i));

            // With these counts the gains are 0.10, 0.20, 0.21, 0.30, 0.40 and 0.41. No two are
            // alike, so a gain alone tells which channel landed somewhere.
            for (int c = 0; c < track->getNumChannels(); ++c)
                track->getChannel (c)->setGain (markGain (i, c));
        }

        // Tests compare the undo list with exact contents, so building the tracks must leave no
        // step behind. The listener comes last for the same reason: a message goes to the
        // listeners registered when it is sent, so those of the set-up are not recorded.
        engine->undoManager->clearUndoHistory();
        document().addActionListener (this);
    }

    // The member messages is destroyed before the inherited parts, so the document has to let go
    // of this listener while the fixture is still whole.
    void TearDown() override { document().removeActionListener (this); }

    void actionListenerCallback (const juce::String& message) override { messages.add (message); }

    AudioTrackContainer& document() { return *engine->trackContainer; }
    // Looks up by current position. After a move or a deletion track (0) need not be T0; use
    // getName() to tell which one it is.
    std::shared_ptr<AudioTrack> track (int index) { return document().getTrack (index); }

    /** The undo steps, the latest first. */
    juce::StringArray steps() const { return engine->undoManager->getUndoDescriptions(); }

    /** The tracks' names in document order, joined by spaces. */
    std::string order()
    {
        std::string names;

        for (const auto& t : document().tracks)
            names += (names.empty() ? "" : " ") + t->getName();

        return names;
    }

    // Holds positions in the document, not the numbers in the names. The two agree while the
    // tracks stand in their starting order.
    std::set<int> selectedTracks()
    {
        std::set<int> rows;

        for (int i = 0; i < document().getNumTracks(); ++i)
            if (track (i)->isSelected())
                rows.insert (i);

        return rows;
    }

    /** Every track keeps the channels of its name, and the bus slots hold
        them in document order. */
    void expectChannelsFollowTheirTracks()
    {
        // The renderer is compared below, so the commands still queued for it are applied first;
        // without this its records could be those from before the drop or the undo.
        engine->busInterface->drainCommands();
        const auto& renderer = engine->busInterface->getRenderer();
        // Runs on across the tracks and is not reset for the next one. In the order T3 T0 T1 T2,
        // T3 has slots 0 and 1, T0 slot 2, T1 slots 3 and 4, and T2 slot 5.
        int slot = 0;

        for (int i = 0; i < document().getNumTracks(); ++i)
        {
            const auto t = track (i);
            // Recovers the starting number from the name, "T3" giving 3. A test that renames a
            // track cannot use this helper: for "Drums" std::stoi would get "rums" and throw.
            const auto original = std::stoi (t->getName().substr (1));
            ASSERT_EQ (t->getNumChannels(), channelCounts[original]) << t->getName();

            for (int c = 0; c < t->getNumChannels(); ++c, ++slot)
            {
                // The model is checked first and the bus record after it, so a failure tells
                // whether the channels themselves went wrong or just their slots.
                EXPECT_FLOAT_EQ (t->getChannel (c)->getGain(), markGain (original, c)) << t->getName() << " " << c;
                const auto& record = renderer.getChannelData (slot);
                EXPECT_FLOAT_EQ (record.gain, markGain (original, c)) << "slot " << slot;
                // The record must carry the track's present position, while its gain still belongs
                // to the original number. With T3 moved to the front, slot 0 has trackIndex 0 and
                // gain 0.40.
                EXPECT_EQ (record.trackIndex, i) << "slot " << slot;
                EXPECT_EQ (record.channelIndex, c) << "slot " << slot;
            }
        }
    }

    static juce::MouseEvent press (juce::Component& on, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        // One click without a drag. The same component is both the event's target and its
        // originator, and the press lies inside a header of the usual height of 19.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 40.0f, 9.0f }, mods, 0.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &on, &on, now, { 40.0f, 9.0f }, now, 1, false);
    }

    static juce::DragAndDropTarget::SourceDetails dragOf (juce::Component* source)
    {
        // The description is the same whatever the source, so a target that tells sources apart
        // has to look at the component. A null source is allowed and stands for a component that
        // has gone.
        return { "ChannelGroupHeaderComponent", source, { 40, 9 } };
    }

    // The header takes keys and label edits as a private listener of its
    // own; an explicit conversion reaches them as the key and label
    // dispatch would.
    static bool pressKey (ChannelGroupHeaderComponent& header, int keyCode)
    {
        return ((juce::KeyListener&) header).keyPressed (juce::KeyPress (keyCode), &header);
    }

    static void labelEdited (ChannelGroupHeaderComponent& header)
    {
        ((juce::Label::Listener&) header).labelTextChanged (&header.getNameLabel());
    }

    // Kept in order of arrival with repeats, so a test can count how often a message came.
    juce::StringArray messages;
};

TEST_F (ChannelGroupHeaderTest, ShowsTheTrackAndFollowsARebind)
{
    // Declared before the header so that it is destroyed after it; the header refers to it without
    // owning it.
    TorvexLookAndFeel lookAndFeel;
    // The second track differs from the first in name, colour and minimized state, so the rebind
    // below has a visible effect on the label's text, its colour and the button.
    track (1)->viewState.colour = juce::Colour (0xFF12A4E2);
    track (1)->viewState.minimized = true;

    ChannelGroupHeaderComponent header (track (0));
    header.setLookAndFeel (&lookAndFeel);
    auto& label = header.getNameLabel();
    auto& button = header.getMinimizeButton();

    EXPECT_EQ (label.getText(), "T0");
    EXPECT_EQ (label.findColour (juce::Label::textColourId), track (0)->viewState.colour);
    EXPECT_FALSE (button.getToggleState());
    // Editing starts with a double click, which leaves the single click free for selecting the
    // track. Losing the focus keeps the typed text instead of dropping it.
    EXPECT_TRUE (label.isEditableOnDoubleClick());
    EXPECT_FALSE (label.isEditableOnSingleClick());
    EXPECT_FALSE (label.doesLossOfFocusDiscardChanges());
    EXPECT_TRUE (button.getClickingTogglesState());

    // The button's colours are the look and feel's, also after it changes.
    const auto background = lookAndFeel.findColour (juce::ComboBox::backgroundColourId);
    // On and off share one background, so the toggle state does not show in the button's fill.
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), background);
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), background);
    // The image is checked through its concrete type because the fill colour belongs to the path;
    // the assertion keeps a failed cast from being dereferenced.
    const auto* arrow = dynamic_cast<juce::DrawablePath*> (button.getNormalImage());
    ASSERT_NE (arrow, nullptr);
    EXPECT_EQ (arrow->getFill().colour, lookAndFeel.findColour (juce::ComboBox::arrowColourId).withAlpha (0.9f));

    // A rebind reads the other track without telling anyone.
    header.setTrack (track (1));
    EXPECT_EQ (header.getTrack(), track (1));
    EXPECT_EQ (label.getText(), "T1");
    // The text colour is also needed for the editor that opens over the label, otherwise the name
    // would change colour while it is being typed.
    for (const auto id : { (int) juce::Label::textColourId, (int) juce::TextEditor::textColourId,
                           (int) juce::Label::textWhenEditingColourId })
        EXPECT_EQ (label.findColour (id), juce::Colour (0xFF12A4E2)) << id;
    EXPECT_TRUE (button.getToggleState());
    // Setting the label's text with a notification would run the rename path and record a step, so
    // an empty list shows that the rebind stayed silent.
    EXPECT_TRUE (steps().isEmpty());

    header.setLookAndFeel (nullptr);
}

TEST_F (ChannelGroupHeaderTest, TheNameTakesTheBarRightOfTheButton)
{
    struct Case
    {
        int width;
        juce::Rectangle<int> label;
    };

    // The label starts at x 26 and leaves one pixel free at the right, top and bottom. Width 200
    // gives 200 - 26 - 1 = 173 and height 19 gives 17. At 27 nothing is left, and at 10 the sum
    // would be -17, which has to be held at 0. The button keeps its place and size throughout.
    const Case cases[] = {
        { 200, { 26, 1, 173, 17 } },
        { 28, { 26, 1, 1, 17 } },
        { 27, { 26, 1, 0, 17 } },
        { 10, { 26, 1, 0, 17 } },
    };

    ChannelGroupHeaderComponent header (track (0));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        header.setSize (c.width, 19);
        EXPECT_EQ (header.getNameLabel().getBounds(), c.label);
        EXPECT_EQ (header.getMinimizeButton().getBounds(), juce::Rectangle<int> (5, 2, 15, 15));
    }
}

TEST_F (ChannelGroupHeaderTest, TheMenuOffersSizesAndTicksTheShownAnalysis)
{
    // Two of the four analyses are shown and they are not neighbours, so ticks shifted by one
    // entry would be noticed.
    track (0)->viewState.visibleAnalysis = { AnalysisType::sbic, AnalysisType::beat };
    ChannelGroupHeaderComponent header (track (0));

    struct Item
    {
        juce::String text;
        int id;
        bool ticked;
    };

    // Copies the compared fields out of the menu, so the expected entries can be written as plain
    // tables.
    const auto itemsOf = [] (const juce::PopupMenu& menu)
    {
        std::vector<Item> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            items.push_back ({ it.getItem().text, it.getItem().itemID, it.getItem().isTicked });
        return items;
    };

    const auto menu = header.makeMenu();
    juce::StringArray subMenus;
    std::vector<std::vector<Item>> contents;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        // The top level holds nothing but submenus; the pointer is followed two lines below, so a
        // plain item has to stop the test here.
        ASSERT_NE (it.getItem().subMenu, nullptr) << it.getItem().text;
        subMenus.add (it.getItem().text);
        contents.push_back (itemsOf (*it.getItem().subMenu));
    }

    // Besides the titles and their order this fixes the number of submenus at two, which the
    // access to contents[0] and contents[1] relies on.
    ASSERT_EQ (subMenus, juce::StringArray ({ "Waveform Size", "Show Analysis" }));

    // The id of a size is the channel height it sets, so the menu's result needs no table to be
    // turned into a height. No size is ticked.
    const std::vector<Item> sizes = { { "micro", 25, false }, { "small", 50, false }, { "medium", 100, false },
                                      { "large", 200, false }, { "huge", 400, false } };
    // These ids count up from 0x500010 in menu order, far above any height offered, so one result
    // number can carry either kind of choice.
    const std::vector<Item> analysis = { { "SBic", 0x500010, true }, { "Onsets", 0x500011, false },
                                         { "Beats", 0x500012, true }, { "Beats (Degara)", 0x500013, false } };

    for (const auto& [got, expected] : { std::pair (contents[0], sizes), std::pair (contents[1], analysis) })
    {
        // Has to hold before the loop, which indexes both lists with the same i.
        ASSERT_EQ (got.size(), expected.size());

        for (size_t i = 0; i < got.size(); ++i)
        {
            SCOPED_TRACE (expected[i].text);
            EXPECT_EQ (got[i].text, expected[i].text);
            EXPECT_EQ (got[i].id, expected[i].id);
            EXPECT_EQ (got[i].ticked, expected[i].ticked);
        }
    }
}

TEST_F (ChannelGroupHeaderTest, MenuResultsMapToTheirActions)
{
    using Kind = TrackMenuAction::Kind;

    struct Case
    {
        int result;
        Kind kind;
        int value;
    };

    // 0 means that the menu was closed without a choice. From 0x500010 to 0x500013 the value is
    // the distance from the first id, so 0x500012 gives 2. Any other result tried here is a size
    // taken as it stands, including the direct neighbours 0x50000F and 0x500014, which fix both
    // ends of the analysis range.
    const Case cases[] = {
        { 0, Kind::none, 0 },
        { 25, Kind::waveformSize, 25 },
        { 400, Kind::waveformSize, 400 },
        { 0x500010, Kind::toggleAnalysis, 0 },
        { 0x500012, Kind::toggleAnalysis, 2 },
        { 0x500013, Kind::toggleAnalysis, 3 },
        { 0x500014, Kind::waveformSize, 0x500014 },
        { 0x50000F, Kind::waveformSize, 0x50000F },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.result);
        const auto action = trackMenuAction (c.result);
        EXPECT_EQ (action.kind, c.kind);

        // With kind none the value carries no meaning, so it is left unchecked.
        if (c.kind != Kind::none)
        {
            EXPECT_EQ (action.value, c.value);
        }
    }

    // Nothing chosen records nothing.
    ChannelGroupHeaderComponent header (track (0));
    header.setWaveformSize (0);
    EXPECT_TRUE (steps().isEmpty());
}

TEST_F (ChannelGroupHeaderTest, ChoosingBeatsTwiceShowsThenHidesTheBeatsAsTwoSteps)
{
    ChannelGroupHeaderComponent header (track (0));
    // A reference to the live set, so it shows the state after each choice and after the undo
    // without being read again.
    auto& shown = track (0)->viewState.visibleAnalysis;

    // setWaveformSize takes the raw result of the menu, analysis ids included, and sorts it out
    // through the mapping tested above.
    header.setWaveformSize (0x500012);
    EXPECT_EQ (shown, std::set<AnalysisType> { AnalysisType::beat });
    header.setWaveformSize (0x500012);
    EXPECT_TRUE (shown.empty());

    // Two equal choices in a row must stay two steps. If they were merged, one undo would jump
    // over the state in which the beats are shown.
    EXPECT_EQ (steps(), juce::StringArray ({ "toggle analysis visibility", "toggle analysis visibility" }));
    deliverEverythingPosted();
    EXPECT_EQ (std::count (messages.begin(), messages.end(), "update arrangement"), 2);

    // Takes back the second choice alone, the one that hid the beats.
    engine->undoManager->undo();
    EXPECT_EQ (shown, std::set<AnalysisType> { AnalysisType::beat });
}

TEST_F (ChannelGroupHeaderTest, LargeRestoresAMinimizedTrackAndSizesEveryChannelInOneStep)
{
    auto t = track (1);
    // Written straight into the view state, so the track is minimized before the step under test
    // and the undo has that state to return to.
    t->viewState.minimized = true;
    engine->undoManager->clearUndoHistory();
    ChannelGroupHeaderComponent header (t);

    header.setWaveformSize (200);

    EXPECT_FALSE (t->viewState.minimized);
    // A minimized track reports height 0 for its channels, so 200 shows both that the size was set
    // and that the track was restored.
    for (int c = 0; c < t->getNumChannels(); ++c)
        EXPECT_EQ (t->getChannel (c)->getHeight(), 200) << c;
    EXPECT_EQ (steps(), juce::StringArray ({ "Set audio track height" }));

    // One undo has to bring back the minimized state and the old heights together.
    engine->undoManager->undo();
    EXPECT_TRUE (t->viewState.minimized);
    // Reads the stored height, because getHeight() gives 0 while the track is minimized and would
    // say nothing about the undo.
    EXPECT_EQ (t->getChannel (1)->data.height, 100);
}

TEST_F (ChannelGroupHeaderTest, TheMinimizeButtonMinimizesAndRestoresAsSteps)
{
    auto t = track (1);
    ChannelGroupHeaderComponent header (t);
    auto& button = header.getMinimizeButton();

    // A real click flips the toggle before the click handler runs. The test does the same in two
    // moves: it sets the state silently, then calls the handler, which takes the wanted state from
    // the button.
    button.setToggleState (true, juce::dontSendNotification);
    header.minimizeClicked();
    EXPECT_TRUE (t->viewState.minimized);
    EXPECT_EQ (t->getChannel (0)->getHeight(), 0);
    EXPECT_EQ (AudioTrack::getTotalHeight (t), 0);
    EXPECT_EQ (steps(), juce::StringArray ({ "minimize audio track" }));

    // The same state again changes nothing and records nothing.
    header.minimizeClicked();
    // The handler compares the button with the track before it records anything, so calling it
    // twice is harmless to the undo list.
    EXPECT_EQ (steps().size(), 1);

    button.setToggleState (false, juce::dontSendNotification);
    header.minimizeClicked();
    EXPECT_FALSE (t->viewState.minimized);
    // Two channels of 100 each: the stored heights survived the time in which the track was
    // minimized.
    EXPECT_EQ (AudioTrack::getTotalHeight (t), 200);
    EXPECT_EQ (steps().size(), 2);
}

TEST_F (ChannelGroupHeaderTest, RenamingIsOneStepAndAnUnchangedNameNone)
{
    ChannelGroupHeaderComponent header (track (2));
    auto& label = header.getNameLabel();

    // The synchronous notification runs the header's listener inside this call, as the end of an
    // edit would, so the name can be checked on the next line.
    label.setText ("Drums", juce::sendNotificationSync);
    EXPECT_EQ (track (2)->getName(), "Drums");
    EXPECT_EQ (steps(), juce::StringArray ({ "Set audio track name" }));

    // A label does not notify when setText gets the text it already has. Calling the listener
    // directly is the way to reach the case of an edit that ends with the same name.
    labelEdited (header);
    EXPECT_EQ (steps().size(), 1);

    // An empty name is stored as it is.
    label.setText ("", juce::sendNotificationSync);
    EXPECT_EQ (track (2)->getName(), "");
    EXPECT_EQ (steps().size(), 2);

    // Goes back one rename, from the empty name to "Drums" and not as far as T2, so the two edits
    // were not joined into one step.
    engine->undoManager->undo();
    EXPECT_EQ (track (2)->getName(), "Drums");
}

TEST_F (ChannelGroupHeaderTest, AClickSelectsByItsModifiers)
{
    using Mods = juce::ModifierKeys;
    const auto left = Mods::leftButtonModifier;

    struct Case
    {
        const char* what;
        std::set<int> before;
        int modifiers;
        std::set<int> after;
    };

    // A plain click replaces the selection unless the track is already in it; then the whole set
    // stays. Ctrl toggles the clicked track and leaves the others alone. Shift and Alt add it and
    // take nothing away, so from row 2 an Alt-click on row 0 gives rows 0 and 2.
    const Case cases[] = {
        { "plain click on unselected", { 1, 2 }, left, { 0 } },
        { "plain click with nothing selected", {}, left, { 0 } },
        { "plain click on selected", { 0, 1, 2 }, left, { 0, 1, 2 } },
        { "ctrl-click on selected", { 0, 1, 3 }, left | Mods::ctrlModifier, { 1, 3 } },
        { "ctrl-click on unselected", { 1 }, left | Mods::ctrlModifier, { 0, 1 } },
        { "shift-click on unselected", { 1 }, left | Mods::shiftModifier, { 0, 1 } },
        { "shift-click on selected", { 0, 1 }, left | Mods::shiftModifier, { 0, 1 } },
        { "alt-click on unselected", { 2 }, left | Mods::altModifier, { 0, 2 } },
    };

    // The header stands for row 0 in each case, so the sets differ in whether they hold 0 before
    // and after the click.
    ChannelGroupHeaderComponent header (track (0));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        document().selectionManager->deselectAll();
        for (const auto row : c.before)
            track (row)->setSelected (true);
        // Preparing the selection may post messages of its own. They are delivered and thrown away
        // here, so that "update all" below can come from the click alone.
        deliverEverythingPosted();
        messages.clear();

        header.mouseDown (press (header, Mods (c.modifiers)));

        // The selection changes inside mouseDown, before any message is delivered.
        EXPECT_EQ (selectedTracks(), c.after);
        deliverEverythingPosted();
        // Expected even where the set stays the same, as for a plain click on a selected track.
        EXPECT_TRUE (messages.contains ("update all")) << messages.joinIntoString (", ");
    }

    // A press on the name is the header's.
    document().selectionManager->deselectAll();
    header.getNameLabel().mouseDown (press (header.getNameLabel(), Mods (left)));
    EXPECT_EQ (selectedTracks(), std::set<int> { 0 });
    // Stands for the whole test: no kind of click leaves an undo step.
    EXPECT_TRUE (steps().isEmpty());
}

TEST_F (ChannelGroupHeaderTest, DeleteAndBackspaceDeleteTheSelectionOtherKeysPass)
{
    // The header belongs to T0 while other tracks are selected below. The keys act on the
    // document's selection, not on the header's own track.
    ChannelGroupHeaderComponent header (track (0));

    for (const auto key : { (int) 'x', juce::KeyPress::returnKey, juce::KeyPress::escapeKey })
    {
        track (1)->setSelected (true);
        // False leaves the key to other listeners; the selection must survive it, since the Delete
        // below removes T1, selected in this loop.
        EXPECT_FALSE (pressKey (header, key)) << key;
        EXPECT_EQ (document().getNumTracks(), 4) << key;
    }

    EXPECT_TRUE (pressKey (header, juce::KeyPress::deleteKey));
    EXPECT_EQ (order(), "T0 T2 T3");

    // T1 has gone, so position 2 is now T3.
    track (2)->setSelected (true);
    EXPECT_TRUE (pressKey (header, juce::KeyPress::backspaceKey));
    EXPECT_EQ (order(), "T0 T2");
    // One step for each deletion; the keys that were passed on added none.
    EXPECT_EQ (steps().size(), 2);
}

TEST_F (ChannelGroupHeaderTest, DroppingAHeaderPutsItsTrackBeforeTheTarget)
{
    struct Case
    {
        // Positions, which are also the name numbers, because each case starts from the order T0
        // T1 T2 T3 again.
        int source, target;
        const char* after;
        bool step;
    };

    // The target's index shifts when the source stood before it. For 0 onto 2, taking T0 out moves
    // T2 to index 1, and T0 goes in there: T1 T0 T2 T3. For 3 onto 0 nothing shifts and T3 goes in
    // at 0.
    const Case cases[] = {
        { 3, 0, "T3 T0 T1 T2", true },
        { 0, 2, "T1 T0 T2 T3", true },
        { 1, 3, "T0 T2 T1 T3", true },
        { 2, 1, "T0 T2 T1 T3", true },
        // Already before the target: the drop changes nothing, so no step.
        { 0, 1, "T0 T1 T2 T3", false },
        { 2, 2, "T0 T1 T2 T3", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " onto " + juce::String (c.target));
        // Guards against a case that left the document changed; the expected orders would mean
        // nothing from another start.
        ASSERT_EQ (order(), "T0 T1 T2 T3");
        const auto stepsBefore = steps().size();

        std::string printed;
        {
            // Both headers live for the drop alone. The checks and the undo that follow run
            // without any header bound to the tracks.
            ChannelGroupHeaderComponent source (track (c.source));
            ChannelGroupHeaderComponent target (track (c.target));
            printed = captureStdout ([&] { target.itemDropped (dragOf (&source)); });
            EXPECT_FALSE (target.isDropIndicatorShown());
        }

        EXPECT_EQ (order(), c.after);
        expectChannelsFollowTheirTracks();

        const auto line = "ChannelGroupHeaderComponent::MoveItemBefore -> currentIndex: " + std::to_string (c.source)
                          + " indexOfItemToPlaceBefore " + std::to_string (c.target) + "\n";
        // The printed indices are those before the move. The line also comes for 0 onto 1, where
        // the order stays as it is; only a header dropped on itself prints nothing.
        EXPECT_EQ (printed, c.source != c.target ? line : std::string());

        if (! c.step)
        {
            EXPECT_EQ (steps().size(), stepsBefore);
            // The drop made no step, so there is none to undo, and the order is already the
            // starting one for the next case.
            continue;
        }

        ASSERT_EQ (steps().size(), stepsBefore + 1);
        EXPECT_EQ (steps()[0], "Channels changed");

        engine->undoManager->undo();
        EXPECT_EQ (order(), "T0 T1 T2 T3");
        // The undo has to put the bus slots back as well, not just the order of the tracks.
        expectChannelsFollowTheirTracks();
    }
}

TEST_F (ChannelGroupHeaderTest, TheDropLineShowsOnlyForADropThatWouldMove)
{
    ChannelGroupHeaderComponent first (track (0)), third (track (2));
    juce::Component stranger;

    // The description is identical in these three drags, so the answer depends on the source
    // component: another header is accepted, a plain component or none is not.
    EXPECT_TRUE (third.isInterestedInDragSource (dragOf (&first)));
    EXPECT_FALSE (third.isInterestedInDragSource (dragOf (&stranger)));
    EXPECT_FALSE (third.isInterestedInDragSource (dragOf (nullptr)));

    third.itemDragEnter (dragOf (&first));
    EXPECT_TRUE (third.isDropIndicatorShown());
    third.itemDragExit (dragOf (&first));
    EXPECT_FALSE (third.isDropIndicatorShown());

    // A header over itself would move nothing, so no line appears although the source is of the
    // accepted kind.
    third.itemDragMove (dragOf (&third));
    EXPECT_FALSE (third.isDropIndicatorShown());
    third.itemDragMove (dragOf (&first));
    // The line is decided afresh on each move, so it can appear without a new drag enter.
    EXPECT_TRUE (third.isDropIndicatorShown());

    // Another kind of source dropped: nothing changes, the line goes.
    third.itemDropped (dragOf (&stranger));
    EXPECT_FALSE (third.isDropIndicatorShown());
    EXPECT_EQ (order(), "T0 T1 T2 T3");
    EXPECT_TRUE (steps().isEmpty());
    // The image of the dragged header stays visible while it is over a target.
    EXPECT_TRUE (third.shouldDrawDragImageWhenOver());
}

TEST_F (ChannelGroupHeaderTest, ATrackThatLeftTheDocumentMidDragMovesNothing)
{
    // The dragged track is deleted elsewhere while its header is dragged.
    {
        ChannelGroupHeaderComponent source (track (0)), target (track (2));
        target.itemDragEnter (dragOf (&source));
        ASSERT_TRUE (target.isDropIndicatorShown());

        document().removeTrack (track (0));
        // The history is emptied after the removal, so the check at the end of this block speaks
        // for the drag and the drop alone.
        engine->undoManager->clearUndoHistory();
        target.itemDragMove (dragOf (&source));
        // The source is still an accepted header, yet its track is no longer in the document. The
        // next move has to notice this and take the line away.
        EXPECT_FALSE (target.isDropIndicatorShown());

        const auto printed = captureStdout ([&] { target.itemDropped (dragOf (&source)); });
        // The drop is refused before the line with the two indices is printed, as the missing
        // track has no index.
        EXPECT_EQ (printed, "");
        EXPECT_EQ (order(), "T1 T2 T3");
        EXPECT_TRUE (steps().isEmpty());
    }

    // The target's track goes instead.
    {
        // The document now reads T1 T2 T3, so the source is bound to T1 and the target to T3,
        // which the next line removes.
        ChannelGroupHeaderComponent source (track (0)), target (track (2));
        document().removeTrack (track (2));
        target.itemDropped (dragOf (&source));
        EXPECT_EQ (order(), "T1 T2");
        EXPECT_TRUE (steps().isEmpty());
    }
}

TEST_F (ChannelGroupHeaderTest, AHeaderOfATrackNoDocumentHoldsChangesNothing)
{
    // As a header is between a rebuild of the document and its row's next
    // refresh: its track object has been replaced.
    const auto ghost = document().makeTrack (document().resourceContainer);
    ghost->setName ("ghost");
    // The second header has a track that is in the document, so drops can be tried with the ghost
    // as target and as source.
    ChannelGroupHeaderComponent header (ghost), other (track (1));

    // From here each way a header can change the model is tried in turn: rename, minimize, size,
    // analysis, click and drop.
    header.getNameLabel().setText ("renamed", juce::sendNotificationSync);
    header.getMinimizeButton().setToggleState (true, juce::dontSendNotification);
    header.minimizeClicked();
    header.setWaveformSize (400);
    header.setWaveformSize (0x500011);
    header.mouseDown (press (header, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    header.itemDropped (dragOf (&other));
    other.itemDropped (dragOf (&header));

    // The ghost itself must stay untouched too. A change written to it would be lost, since the
    // document does not hold it.
    EXPECT_EQ (ghost->getName(), "ghost");
    EXPECT_FALSE (ghost->viewState.minimized);
    EXPECT_TRUE (ghost->viewState.visibleAnalysis.empty());
    EXPECT_FALSE (ghost->isSelected());
    // The selection is checked apart from the ghost's own flag, so that the manager does not keep
    // a track the document lacks.
    EXPECT_TRUE (document().selectionManager->selected.empty());
    EXPECT_EQ (order(), "T0 T1 T2 T3");
    EXPECT_TRUE (steps().isEmpty());
}

} // namespace
} // namespace torvex
