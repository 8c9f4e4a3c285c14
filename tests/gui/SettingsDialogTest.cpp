// The Settings dialog as the application opens it: the first opening's
// values, the key every control writes to disk at once, lenient reading of
// stored values, closing without writing, the analysis worker, the model
// buttons, the consent switch, the folder handed to the desktop without a
// shell, and the audio device setup kept across a restart.

#include "analysis/AnalysisWorker.h"
#include "app/Preferences.h"
#include "app/SettingsDialog.h"
#include "app/SettingsPages.h"
#include "app/TorvexApplication.h"
#include "app/UsageAnalytics.h"
#include "engine/TorvexEngine.h"
#include "gui/TorvexLookAndFeel.h"
#include "gui/support/ApplicationFixture.h"
#include "gui/support/FakeDesktopOpener.h"
#include "gui/support/WindowDriver.h"
#include "separation/ModelStore.h"
#include "storage/AudioResourceContainer.h"
#include "support/AudioFixtures.h"
#include "support/LoopbackHttpServer.h"
#include "support/ModelFileWriter.h"
#include "support/QuietEngine.h"
#include "support/RecordingAnalytics.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // ALSA reads .asoundrc from the home folder. With its default device of type null, opening the
    // default output needs no sound hardware and whatever is played is discarded.
    constexpr auto nullAudioDevice = "pcm.!default { type null }\n";

    // Searches depth first: a child is tested before its own descendants, and the first match in
    // child order wins. The parent itself is not tested, and visibility is not looked at, so
    // controls on a tab that is not showing are found too. Callers name Type, since it cannot be
    // deduced from a lambda. Returns null when nothing matches.
    template <typename Type>
    Type* findChild (juce::Component& parent, const std::function<bool (Type&)>& matches)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* match = dynamic_cast<Type*> (child); match != nullptr && matches (*match))
                return match;

            if (auto* match = findChild<Type> (*child, matches))
                return match;
        }

        return nullptr;
    }

    // At least 1, even where the system reports no physical cores. The tests use the result both
    // as the expected number of entries in the threads box and as its expected default choice.
    int coreCount()
    {
        return juce::jmax (1, juce::SystemStats::getNumPhysicalCpus());
    }

    // The division is between integers, so the size is cut to whole megabytes: 80 * 1048576 bytes
    // read "80 MB", 1048576 + 4096 bytes read "1 MB", and a file below 1048576 bytes reads "0 MB".
    juce::String statusFor (const char* state, juce::int64 bytes = demucs::getModelInfo().expectedSize)
    {
        return juce::String ("Demucs htdemucs (4 stems) ") + state + ", " + juce::String (bytes / 1048576) + " MB";
    }

    /** The status without a model: the offer to download it, or why this
        build cannot. */
    juce::String notInstalledStatus()
    {
        const ModelStore models;
        return models.isDownloadConfigured() ? statusFor ("not downloaded") : models.getDownloadUnavailableText();
    }

    /** The application object with its settings store under a fresh home
        and an engine whose analysis worker queues nothing by itself; the
        dialog is opened through the application's command handler. */
    class SettingsDialogTest : public ::testing::Test
    {
    protected:
        // The member initialisers have run before this body, so HOME and XDG_CONFIG_HOME already
        // point into the temporary folder when createPreferences opens the settings store. Move
        // the application's creation ahead of them and the tests would work on the real user's
        // settings.
        SettingsDialogTest()
        {
            home.createDirectory();
            home.getChildFile (".asoundrc").replaceWithText (nullAudioDevice);
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

            application = std::make_unique<TorvexApplication>();
            application->createPreferences();
            std::shared_ptr<UserPrompter> prompter;
            application->engine = createEngineWithoutAutoAnalysis (prompter);
        }

        ~SettingsDialogTest() override
        {
            // The dismissed windows answer their callbacks in posted messages,
            // which must find the dialog still there.
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            deliverPostedMessages();
            // From here the order matters: the dialog goes while the engine and preferences it was
            // opened with still exist, the engine is shut down before it is released, and the
            // application object goes last of these.
            application->settingsDialog.reset();
            application->engine->shutdown();
            application->engine.reset();
            application->usageAnalytics.reset();
            application.reset();
            // The analytics singleton outlives a single test unless it is deleted. A destination
            // added by a test was given events and destinationGone, which are members of this
            // fixture, so it has to go before they are destroyed.
            juce::Analytics::deleteInstance();
            // The lookAndFeel member is destroyed after this body, so JUCE's default must stop
            // pointing at it first.
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

        Preferences& preferences() { return *application->preferences; }
        // The path has to agree with the names stored() passes to create(): the second,
        // "quillfern", is the folder under XDG_CONFIG_HOME and the first, "Kestrolin", the file
        // name.
        juce::File settingsFile() const { return home.getChildFile (".config/quillfern/Kestrolin.settings"); }

        // Goes through the application's own store and saves at once, so that the value is both in
        // the memory the dialog reads from and in the file that stored() and settingsFile() look
        // at.
        void store (const std::string& key, const std::string& value)
        {
            preferences().setValue (key, value);
            preferences().save();
        }

        /** The key as a fresh store on the settings file reads it; none
            when the file does not hold it. */
        std::optional<std::string> stored (const std::string& key) const
        {
            // A separate store object knows just what is on disk. A value the dialog had set in
            // the application's memory without saving would therefore show up here as missing or
            // as its older text, which is what makes the "at once" checks mean something.
            Preferences fresh;
            fresh.create ("Kestrolin", "quillfern");

            if (! fresh.containsKey (key))
                return std::nullopt;

            return fresh.getValue (key, {});
        }

        // Takes the same route for a first opening and for a later one. After a close the window
        // object still exists, hidden, so a non-null window proves nothing: it must also be
        // showing and modal before a test may send it keys or clicks.
        void open()
        {
            application->showSettings();
            ASSERT_TRUE (runMessageLoopUntil ([this] { return window() != nullptr && window()->isShowing() && window()->isCurrentlyModal(); }));
        }

        juce::AlertWindow* window() const
        {
            return application->settingsDialog != nullptr ? application->settingsDialog->getWindow() : nullptr;
        }

        // Closed means hidden here, not destroyed: a window that no longer exists gives false, and
        // a wait on this would then run out. Both conditions are needed, as a window still modal
        // would go on blocking input to the others.
        bool isHidden() const
        {
            return window() != nullptr && ! window()->isVisible() && ! window()->isCurrentlyModal();
        }

        // Needs an earlier open(), because the dialog and its tabs are dereferenced without a
        // check.
        juce::TabbedComponent& tabs() const { return *application->settingsDialog->getTabs(); }

        // Throws for an unknown name rather than returning null, since the helpers built on it
        // hand out references. GoogleTest reports the exception as a failure of the running test,
        // with the name in its message.
        juce::Component& page (const juce::String& name) const
        {
            const auto index = tabs().getTabNames().indexOf (name);

            if (index < 0)
                throw std::runtime_error ("no tab " + name.toStdString());

            return *tabs().getTabContentComponent (index);
        }

        // Looks on one tab at a time, because "any combo box" is a sufficient description on a
        // single page but not across the dialog, where both Auto Edit and Separation have one. The
        // text in what serves just the failure message.
        template <typename Type>
        Type& control (const juce::String& tab, const std::function<bool (Type&)>& matches, const juce::String& what) const
        {
            if (auto* found = findChild<Type> (page (tab), matches))
                return *found;

            throw std::runtime_error ("no control " + what.toStdString() + " on " + tab.toStdString());
        }

        juce::ToggleButton& toggle (const juce::String& tab, const juce::String& text) const
        {
            return control<juce::ToggleButton> (tab, [&] (auto& b) { return b.getButtonText() == text; }, text);
        }

        juce::TextButton& button (const juce::String& tab, const juce::String& text) const
        {
            return control<juce::TextButton> (tab, [&] (auto& b) { return b.getButtonText() == text; }, text);
        }

        /** The label whose text begins with the prefix. */
        juce::Label& label (const juce::String& tab, const juce::String& prefix) const
        {
            return control<juce::Label> (tab, [&] (auto& l) { return l.getText().startsWith (prefix); }, prefix);
        }

        /** The model status line: the label after the "Model" caption. */
        juce::Label& modelStatus() const
        {
            // The status text changes with the model's state, so the label is found by its place
            // among the page's children instead of by its words. This relies on the page adding
            // the status directly after its caption; the loop stops one short of the end so that i
            // + 1 stays valid.
            const auto& children = page ("Separation").getChildren();

            for (int i = 0; i + 1 < children.size(); ++i)
                if (auto* caption = dynamic_cast<juce::Label*> (children[i]); caption != nullptr && caption->getText() == "Model")
                    if (auto* status = dynamic_cast<juce::Label*> (children[i + 1]))
                        return *status;

            throw std::runtime_error ("no model status on Separation");
        }

        // Accepts the first combo box in child order, so it suits a tab where that box is the one
        // wanted. A second box added ahead of it on the page would be picked instead.
        juce::ComboBox& combo (const juce::String& tab) const
        {
            return control<juce::ComboBox> (tab, [] (auto&) { return true; }, "combo box");
        }

        juce::Slider& slider() const
        {
            return control<juce::Slider> ("Auto Edit", [] (auto&) { return true; }, "slider");
        }

        // The cast is to a reference, so a page of another class throws std::bad_cast and fails
        // the test instead of giving a null to check.
        template <typename Page>
        Page& pageObject (const juce::String& tab) const
        {
            return dynamic_cast<Page&> (page (tab));
        }

        // Selects the tab whose content is the target or holds it. A target outside the tabs, such
        // as the window's Close button, matches none and leaves the selection alone, which the
        // test on reopening depends on.
        void showTabOf (juce::Component& target)
        {
            for (int i = 0; i < tabs().getNumTabs(); ++i)
                if (auto* content = tabs().getTabContentComponent (i); content == &target || content->isParentOf (&target))
                    tabs().setCurrentTabIndex (i);
        }

        /** Sends a mouse event to the window as the display would. */
        void mouse (juce::Component& target, juce::Point<float> local, juce::ModifierKeys modifiers)
        {
            // A component has a peer when it is inside a window on the display; without one there
            // is nothing to send the event through.
            auto* peer = target.getPeer();

            if (peer == nullptr)
                throw std::runtime_error ("the control is not on screen");

            // The display's layer keeps the keys held in this global; events
            // read Alt and the like from it.
            juce::ModifierKeys::currentModifiers = modifiers;
            // The peer wants the position in the coordinates of its own top-level component, hence
            // the conversion. JUCE then finds the component under that point itself, so a control
            // that is covered or on a hidden tab would not receive the event, whatever target
            // says.
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                    peer->getComponent().getLocalPoint (&target, local), modifiers,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        }

        /** A left click in the middle of the control, on its tab. */
        void click (juce::Component& target)
        {
            // The tab is brought to the front first, or the events would land on the page that is
            // showing. The three events are a move over the control, a press and a release; a JUCE
            // button acts on the release by default, so leaving out the last one would press
            // without clicking.
            showTabOf (target);
            const auto centre = target.getLocalBounds().getCentre().toFloat();
            mouse (target, centre, {});
            mouse (target, centre, juce::ModifierKeys::leftButtonModifier);
            mouse (target, centre, {});
        }

        // The key enters at the window's peer, which offers it to the focused component first and
        // then to its parents. A control that holds the focus can therefore take the key before
        // the window does, just as with a real keyboard.
        void press (int keyCode)
        {
            ASSERT_NE (window()->getPeer(), nullptr);
            window()->getPeer()->handleKeyPress (juce::KeyPress (keyCode));
        }

        // Waits until the window is really hidden, so that a following open() does not mistake the
        // closing window for the new one. The controls survive, and several tests keep references
        // to them across a close and a reopening.
        void closeWithEscape()
        {
            press (juce::KeyPress::escapeKey);
            ASSERT_TRUE (runMessageLoopUntil ([this] { return isHidden(); }));
        }

        // The order of these members is a rule: home is made from root, and both variables from
        // home. Destruction runs backwards, so the variables go before the folder they name, and
        // the look and feel outlives the application declared after it.
        TemporaryFolder root;
        juce::File home { root / "home" };
        ScopedEnv homeVariable { "HOME", home };
        ScopedEnv configVariable { "XDG_CONFIG_HOME", home.getChildFile (".config") };
        TorvexLookAndFeel lookAndFeel;
        std::unique_ptr<TorvexApplication> application;
        /** What reaches the analytics framework's destinations; the framework
            deletes the destination when the service goes, in the destructor. */
        std::vector<juce::AnalyticsDestination::AnalyticsEvent> events;
        bool destinationGone = false;
    };
}

// Opening the dialog and closing it must not turn the defaults it shows into stored settings. The
// defaults are checked control by control, and the file is then compared with its text from
// before.
TEST_F (SettingsDialogTest, TheFirstOpeningShowsTheDefaultsAndLeavesTheFileAsItWas)
{
    // A settings file that holds no key at all.
    store ("Scratch", "1");
    // Storing a key and removing it again leaves a file that exists but has no keys. Without a
    // file, the comparison at the end would be between two empty texts and could not fail; the
    // check for PROPERTIES makes sure of that.
    preferences().removeValue ("Scratch");
    ASSERT_TRUE (preferences().save());
    const auto before = settingsFile().loadFileAsString();
    ASSERT_TRUE (before.contains ("PROPERTIES")) << before;

    open();

    EXPECT_TRUE (toggle ("Project", "Open last project on launch").getToggleState());
    EXPECT_EQ (label ("Project", "No default project").getText(), "No default project set");
    EXPECT_FALSE (button ("Project", "Clear default project").isEnabled());

    EXPECT_TRUE (toggle ("Analysis", "Analyse new audio files automatically").getToggleState());

    for (const auto& [text, ticked] : { std::pair ("SBic", true), std::pair ("Beats (Degara)", true),
                                        std::pair ("Onsets", false), std::pair ("Beats (multifeature)", false) })
    {
        EXPECT_EQ (toggle ("Analysis", text).getToggleState(), ticked) << text;
        EXPECT_TRUE (toggle ("Analysis", text).isEnabled()) << text;
    }

    EXPECT_TRUE (toggle ("Auto Edit", "Cross-fade the segment joints").getToggleState());
    EXPECT_EQ (slider().getTextFromValue (slider().getValue()), "20 ms");
    EXPECT_EQ (combo ("Auto Edit").getText(), "Equal power");
    EXPECT_TRUE (slider().isEnabled());
    EXPECT_TRUE (combo ("Auto Edit").isEnabled());

    // The box's item ids are the thread counts themselves, 1 up to the number of cores, so with 8
    // cores the default selection and the number of items are both 8.
    EXPECT_EQ (combo ("Separation").getSelectedId(), coreCount());
    EXPECT_EQ (combo ("Separation").getNumItems(), coreCount());
    EXPECT_TRUE (toggle ("Separation", "Mute the original track after separating").getToggleState());
    EXPECT_EQ (modelStatus().getText(), notInstalledStatus());
    // The space before the 0 matters: "80 MB" contains "0 MB" but not " 0 MB".
    EXPECT_FALSE (modelStatus().getText().contains (" 0 MB")) << "no offer of a model of no size";
    // The folder is shown as an absolute path, so on this platform its label is the one that
    // starts with a slash.
    EXPECT_EQ (label ("Separation", "/").getText(), ModelStore().getModelFile().getParentDirectory().getFullPathName());
    EXPECT_EQ (button ("Separation", "Download").isEnabled(), ModelStore().isDownloadConfigured());
    EXPECT_FALSE (button ("Separation", "Remove").isEnabled());
    EXPECT_TRUE (button ("Separation", "Show Folder").isEnabled());

    EXPECT_FALSE (toggle ("Privacy", "Share anonymous usage statistics").getToggleState());
    EXPECT_TRUE (toggle ("Privacy", "Check for updates automatically").getToggleState());
    EXPECT_EQ (label ("Privacy", "Once a day").getText(),
               "Once a day, Kestrolin asks its release server whether a newer version exists. One plain request; "
               "nothing about you or your projects is sent.");

    closeWithEscape();
    // Saving forces out a change the dialog may have left waiting in memory. Without it such a
    // change would reach the file after the comparison and go unnoticed.
    ASSERT_TRUE (preferences().save());
    EXPECT_EQ (settingsFile().loadFileAsString(), before);
}

// The cases run in order on one open dialog and build on each other: once "onsets" has added its
// type, "analysis master" expects the longer list still to be there, and "cross-fades" expects the
// "linear" chosen just before. Reordering them changes the expected values.
TEST_F (SettingsDialogTest, EveryControlWritesItsKeyToDiskAtOnce)
{
    // Stored before the dialog opens, because "Clear default project" is disabled when there is no
    // default project and the click on it would do nothing.
    store (settingskeys::DefaultProjectFile, "/music/Song.torvex");
    open();
    const auto cores = juce::String (coreCount()).toStdString();

    using Stored = std::vector<std::pair<const char*, std::optional<std::string>>>;
    // One action and the keys the file must hold after it; nullopt stands for a key that must be
    // gone. Several cases list neighbouring keys as well, to show that they keep their values or
    // are written along with the changed one.
    struct Case
    {
        const char* control;
        std::function<void()> act;
        Stored expected;
    };

    // The combo boxes are set with a synchronous notification, so the page's handler has run by
    // the time act returns. An asynchronous one would come after the file is read back.
    std::vector<Case> cases = {
        { "open last", [&] { click (toggle ("Project", "Open last project on launch")); },
          { { settingskeys::OpenLastProjectOnLaunch, "false" } } },
        { "clear default", [&] { click (button ("Project", "Clear default project")); },
          { { settingskeys::DefaultProjectFile, std::nullopt } } },
        { "onsets", [&] { click (toggle ("Analysis", "Onsets")); },
          { { settingskeys::AutoAnalysisEnabled, "true" }, { settingskeys::AutoAnalysisTypes, "sbic,beat_degara,onset" } } },
        { "analysis master", [&] { click (toggle ("Analysis", "Analyse new audio files automatically")); },
          { { settingskeys::AutoAnalysisEnabled, "false" }, { settingskeys::AutoAnalysisTypes, "sbic,beat_degara,onset" } } },
        { "cross-fade type", [&] { combo ("Auto Edit").setSelectedId (2, juce::sendNotificationSync); },
          { { settingskeys::AutoEditCrossfadeType, "linear" }, { settingskeys::AutoEditCrossfadeMs, "20" },
            { settingskeys::AutoEditCrossfadesEnabled, "true" } } },
        { "cross-fades", [&] { click (toggle ("Auto Edit", "Cross-fade the segment joints")); },
          { { settingskeys::AutoEditCrossfadesEnabled, "false" }, { settingskeys::AutoEditCrossfadeType, "linear" } } },
        { "mute", [&] { click (toggle ("Separation", "Mute the original track after separating")); },
          { { settingskeys::SeparationMuteSource, "false" }, { settingskeys::SeparationThreads, cores } } },
        { "update check", [&] { click (toggle ("Privacy", "Check for updates automatically")); },
          { { settingskeys::UpdateCheckEnabled, "false" } } },
    };

    // With a single core, 1 is already selected, so choosing it would change nothing and write
    // nothing. It runs last, which is why the mute switch is expected to be off by then.
    if (coreCount() > 1)
        cases.push_back ({ "threads", [&] { combo ("Separation").setSelectedId (1, juce::sendNotificationSync); },
                           { { settingskeys::SeparationThreads, "1" }, { settingskeys::SeparationMuteSource, "false" } } });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.control);
        c.act();

        // Read back at once: the store's own delayed write has not come yet.
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ (stored (key), value) << key;
    }

    // The page follows its own changes without being reopened: the label and button reflect the
    // cleared project, and the cross-fade controls are greyed by the switch turned off in the
    // loop.
    EXPECT_EQ (label ("Project", "No default project").getText(), "No default project set");
    EXPECT_FALSE (button ("Project", "Clear default project").isEnabled());
    EXPECT_FALSE (slider().isEnabled()) << "cross-fades off";
    EXPECT_FALSE (combo ("Auto Edit").isEnabled()) << "cross-fades off";
}

TEST_F (SettingsDialogTest, DraggingTheCrossfadeTimeStoresEveryValueItPasses)
{
    open();
    auto& bar = slider();
    showTabOf (bar);
    const auto y = (float) bar.getHeight() / 2.0f;
    const auto left = juce::Point<float> (2.0f, y);

    // A move without a button comes first, so that the bar is under the mouse when the press
    // arrives; the moves that follow with the button held are then a drag of this bar.
    mouse (bar, left, {});
    mouse (bar, left, juce::ModifierKeys::leftButtonModifier);
    std::set<std::string> seen;

    // Moves in steps of 15 from x = 10 up to 80% of the bar's width. For a bar 300 wide the limit
    // is 240, giving 16 positions from 10 to 235. The file is read after each step, so storing
    // just the final value on release would fail.
    for (float x = 10.0f; x < (float) bar.getWidth() * 0.8f; x += 15.0f)
    {
        mouse (bar, { x, y }, juce::ModifierKeys::leftButtonModifier);
        const auto shown = juce::String ((int) bar.getValue()).toStdString();
        EXPECT_EQ (stored (settingskeys::AutoEditCrossfadeMs), shown) << "at x " << x;
        seen.insert (shown);
    }

    mouse (bar, { (float) bar.getWidth() * 0.8f, y }, {});
    // Guards the loop above: a bar that ignored the mouse would agree with a stored value at each
    // step, but would yield a single distinct one.
    EXPECT_GE (seen.size(), 5u) << "the drag passed through several values";
    EXPECT_EQ (stored (settingskeys::AutoEditCrossfadeMs), juce::String ((int) bar.getValue()).toStdString());
    // The reset that follows can be observed just when the drag ended somewhere other than 20.
    ASSERT_NE (bar.getValue(), 20.0);

    // A click with Alt held puts it back to 20 ms.
    const auto middle = bar.getLocalBounds().getCentre().toFloat();
    mouse (bar, middle, juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
    mouse (bar, middle, {});
    EXPECT_EQ (bar.getValue(), 20.0);
    EXPECT_EQ (stored (settingskeys::AutoEditCrossfadeMs), "20");
}

TEST_F (SettingsDialogTest, StoredValuesAreReadLenientlyAndKeptUntilChanged)
{
    const auto cores = coreCount();
    const auto threadsShown = [&] { return combo ("Separation").getText(); };
    const auto timeShown = [&] { return slider().getTextFromValue (slider().getValue()); };
    const auto typeShown = [&] { return combo ("Auto Edit").getText(); };
    const auto openLastShown = [&] { return juce::String (toggle ("Project", "Open last project on launch").getToggleState() ? "on" : "off"); };

    // shown is a function rather than a text because the controls do not exist yet when the table
    // is built; it is called after the dialog has been opened on the stored value.
    struct Case
    {
        const char* key;
        const char* text;
        std::function<juce::String()> shown;
        juce::String expected;
    };

    // Numbers are taken from the start of the text and then limited. With 4 cores, "64" shows 4,
    // "2 threads" shows 2, and "0", "-3" and "many" fall back to 4. Cross-fade times are held
    // between 0 and 200 ms, so "250" shows 200 and "soft", read as 0, shows 0. Names are matched
    // exactly: "Linear" is not "linear", and "TRUE" does not switch on.
    const Case cases[] = {
        { settingskeys::SeparationThreads, "64", threadsShown, juce::String (juce::jmin (64, cores)) },
        { settingskeys::SeparationThreads, "0", threadsShown, juce::String (cores) },
        { settingskeys::SeparationThreads, "-3", threadsShown, juce::String (cores) },
        { settingskeys::SeparationThreads, "many", threadsShown, juce::String (cores) },
        { settingskeys::SeparationThreads, "2 threads", threadsShown, juce::String (juce::jmin (2, cores)) },
        { settingskeys::AutoEditCrossfadeMs, "250", timeShown, "200 ms" },
        { settingskeys::AutoEditCrossfadeMs, "-5", timeShown, "0 ms" },
        { settingskeys::AutoEditCrossfadeMs, "soft", timeShown, "0 ms" },
        { settingskeys::AutoEditCrossfadeMs, "75", timeShown, "75 ms" },
        { settingskeys::AutoEditCrossfadeType, "Linear", typeShown, "Equal power" },
        { settingskeys::AutoEditCrossfadeType, "linear", typeShown, "Linear" },
        { settingskeys::OpenLastProjectOnLaunch, "TRUE", openLastShown, "off" },
        { settingskeys::OpenLastProjectOnLaunch, "true", openLastShown, "on" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.key) + " = " + c.text);
        // The value must be stored before the opening, as that is when the controls take theirs.
        // Afterwards the file must still hold the raw text: "250" stays "250" although the slider
        // showed 200.
        store (c.key, c.text);
        open();
        EXPECT_EQ (c.shown(), c.expected);
        closeWithEscape();
        ASSERT_TRUE (preferences().save());
        EXPECT_EQ (stored (c.key), std::string (c.text)) << "the file keeps what it held";
    }
}

TEST_F (SettingsDialogTest, ReturnEscapeAndCloseHideTheWindowWriteNothingAndItReopensOnTheLastTab)
{
    // A value other than the default, so that a dialog writing its defaults on closing would
    // visibly change the file.
    store (settingskeys::UpdateCheckEnabled, "false");
    const auto before = settingsFile().loadFileAsString();

    // The tab is selected by index just before closing, so each case also prepares what the next
    // opening must show.
    struct Case
    {
        const char* way;
        int tab;
        std::function<void()> close;
    };

    // Showing a tab hands the focus to its first control, a switch on
    // these pages, which must not take Return for itself.
    const Case cases[] = {
        { "Return", 4, [&] { press (juce::KeyPress::returnKey); } },
        { "Escape", 2, [&] { press (juce::KeyPress::escapeKey); } },
        { "Close", 5, [&] { click (*findChild<juce::TextButton> (*window(), [] (auto& b) { return b.getButtonText() == "Close"; })); } },
    };

    // The first opening starts on tab 0. After that the expected index follows the cases, 4, then
    // 2, and the opening after the loop checks the 5 left by "Close".
    int expectedTab = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.way);
        open();
        EXPECT_EQ (tabs().getCurrentTabIndex(), expectedTab) << "reopens on the tab last selected";
        tabs().setCurrentTabIndex (c.tab);
        expectedTab = c.tab;

        c.close();
        EXPECT_TRUE (runMessageLoopUntil ([this] { return isHidden(); }));
        ASSERT_TRUE (preferences().save());
        EXPECT_EQ (settingsFile().loadFileAsString(), before);
    }

    open();
    EXPECT_EQ (tabs().getCurrentTabIndex(), expectedTab);
}

TEST_F (SettingsDialogTest, TheAnalysisPageReachesTheRunningWorker)
{
    // The worker belongs to the running engine, so the checks below show that a click takes effect
    // there immediately and not just in the settings file.
    const auto& worker = application->engine->resourceContainer->getAnalysisWorker();
    ASSERT_NE (worker, nullptr);
    open();

    auto& master = toggle ("Analysis", "Analyse new audio files automatically");
    auto& sbic = toggle ("Analysis", "SBic");
    auto& degara = toggle ("Analysis", "Beats (Degara)");
    auto& onsets = toggle ("Analysis", "Onsets");

    // The default types are SBic and Degara; ticking Onsets makes three, and the worker is
    // expected to hold them in that fixed order.
    click (onsets);
    EXPECT_TRUE (worker->autoAnalysisEnabled.load());
    EXPECT_EQ (worker->getAnalysisTypes(), (std::vector<int> { AnalysisType::sbic, AnalysisType::beat_degara, AnalysisType::onset }));

    // Off: the type switches go grey but keep their ticks, and the list
    // stays stored.
    click (master);
    EXPECT_FALSE (worker->autoAnalysisEnabled.load());
    EXPECT_FALSE (sbic.isEnabled());
    EXPECT_TRUE (sbic.getToggleState());
    EXPECT_TRUE (onsets.getToggleState());
    EXPECT_EQ (stored (settingskeys::AutoAnalysisTypes), "sbic,beat_degara,onset");

    click (master);
    EXPECT_TRUE (worker->autoAnalysisEnabled.load());
    EXPECT_TRUE (onsets.isEnabled());

    // These three are ticked at this point and the fourth type is not, so one click on each leaves
    // no type selected while the master switch stays on.
    for (auto* type : { &sbic, &degara, &onsets })
        click (*type);

    EXPECT_EQ (stored (settingskeys::AutoAnalysisTypes), "");
    EXPECT_TRUE (worker->getAnalysisTypes().empty());

    closeWithEscape();
    open();

    // If an empty list were taken for a missing one, the reopened page would tick SBic and Degara
    // again.
    for (const auto* text : { "SBic", "Beats (Degara)", "Onsets", "Beats (multifeature)" })
        EXPECT_FALSE (toggle ("Analysis", text).getToggleState()) << text << ": an empty list is a choice";

    EXPECT_TRUE (master.getToggleState());
}

TEST_F (SettingsDialogTest, TheModelButtonsFollowWhetherTheModelIsInstalled)
{
    const ModelStore models;
    const auto folder = models.getModelFile().getParentDirectory();
    ASSERT_TRUE (folder.createDirectory());
    // A file of the user's in the same folder as the model. It has to survive both removals below,
    // which shows that the folder itself is not emptied.
    const auto unrelated = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (unrelated.replaceWithText ("keep"));
    open();

    auto& separation = pageObject<SeparationSettingsComponent> ("Separation");
    auto& status = modelStatus();

    // Nothing installed: "Remove" has nothing to do and the status stays.
    EXPECT_FALSE (button ("Separation", "Remove").isEnabled());
    // Called directly, because a click on the disabled button would not get this far.
    separation.removeModel();
    EXPECT_EQ (status.getText(), notInstalledStatus());
    EXPECT_TRUE (unrelated.existsAsFile());

    // An installed model is reported, and removed with its partial file. A
    // build that does not know the model's size shows the file's.
    const auto size = demucs::getModelInfo().expectedSize > 0 ? demucs::getModelInfo().expectedSize : 2 * 1048576;
    // Zeros of the right size are enough here: the test counts on isInstalled accepting them, and
    // checks that before going on.
    juce::MemoryBlock bytes (static_cast<size_t> (size), true);
    ASSERT_TRUE (models.getModelFile().replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_TRUE (models.isInstalled());
    // The file was put in place without the page knowing, and the page reads the state when the
    // dialog opens, hence the closing and reopening. The status reference from the first opening
    // is still good afterwards.
    closeWithEscape();
    open();
    EXPECT_EQ (status.getText(), statusFor ("installed", size));
    EXPECT_FALSE (button ("Separation", "Download").isEnabled());

    click (button ("Separation", "Remove"));
    EXPECT_FALSE (models.getModelFile().exists());
    EXPECT_EQ (status.getText(), notInstalledStatus());
    EXPECT_EQ (button ("Separation", "Download").isEnabled(), models.isDownloadConfigured());
    EXPECT_FALSE (button ("Separation", "Remove").isEnabled());
    EXPECT_TRUE (unrelated.existsAsFile());
}

TEST_F (SettingsDialogTest, AStoreThatCannotDownloadSaysWhyAndOffersNoDownload)
{
    open();
    auto& separation = pageObject<SeparationSettingsComponent> ("Separation");
    const auto folder = root / "models";

    struct Case
    {
        const char* what;
        demucs::ModelInfo info;
    };

    // Each case takes away one of the three things a download needs: the address, the digest (here
    // 64 hex digits) or the size. Any one missing must be enough to disable the button.
    const Case cases[] = {
        { "no source", { "model.bin", {}, {}, juce::String::repeatedString ("ab", 32), 80 * 1048576 } },
        { "no digest", { "model.bin", juce::URL ("http://127.0.0.1:9/model.bin"), {}, {}, 80 * 1048576 } },
        { "no size", { "model.bin", juce::URL ("http://127.0.0.1:9/model.bin"), {}, juce::String::repeatedString ("ab", 32), 0 } },
    };

    for (const auto& c : cases)
    {
        const ModelStore store (folder, c.info);
        // The store is captured by value, since the page keeps this function beyond the loop
        // iteration that made it. Replacing the function refreshes nothing by itself, so
        // updateModelStatus has to follow.
        separation.makeModelStore = [store] { return store; };
        separation.updateModelStatus();

        EXPECT_EQ (modelStatus().getText(), store.getDownloadUnavailableText()) << c.what;
        // Keeps the comparison above from passing on two empty texts.
        EXPECT_TRUE (modelStatus().getText().isNotEmpty()) << c.what;
        EXPECT_FALSE (button ("Separation", "Download").isEnabled()) << c.what;
        EXPECT_EQ (label ("Separation", folder.getFullPathName()).getText(), folder.getFullPathName()) << c.what;
    }

    separation.makeModelStore = [] { return ModelStore(); };
}

TEST_F (SettingsDialogTest, ABuildThatCannotDownloadTakesInAModelFileTheUserHas)
{
    open();
    auto& separation = pageObject<SeparationSettingsComponent> ("Separation");
    const auto folder = root / "models";
    // A store that knows a file name and nothing else, so a download is out of the question and
    // importing is the way left.
    const ModelStore store (folder, { "ggml-model-htdemucs-4s-f16.bin", {}, {}, {}, 0 });
    separation.makeModelStore = [store] { return store; };
    separation.updateModelStatus();

    // The status names the file, where it goes and the way to a download.
    const auto status = modelStatus().getText();

    for (const auto& part : { juce::String ("\"ggml-model-htdemucs-4s-f16.bin\""), folder.getFullPathName(),
                              juce::String ("Import File"), juce::String ("--model"), juce::String ("KESTROLIN_MODEL_SHA256") })
        EXPECT_TRUE (status.contains (part)) << part << " in " << status;

    // The source has another folder and another name than the store's file, so the import must
    // copy it under the store's name and not merely notice it.
    const auto model = root / "downloaded/htdemucs.bin";
    ASSERT_TRUE (model.getParentDirectory().createDirectory());
    writeRandomModelFile (model.getFullPathName().toStdString(), 3, true);
    const auto notAModel = root / "downloaded/notes.bin";
    ASSERT_TRUE (notAModel.replaceWithText ("not a model"));

    juce::File chosen;
    // Takes the place of the file chooser. It captures chosen by reference, so each click on the
    // button gets the value assigned just before it; an empty File means the user picked nothing.
    separation.chooseModelFile = [&] { return chosen; };
    auto& import = button ("Separation", "Import File");
    ASSERT_TRUE (import.isEnabled());

    // Choosing nothing, then a file the loader refuses: nothing is installed.
    click (import);
    EXPECT_FALSE (store.getModelFile().exists());

    chosen = notAModel;
    click (import);
    const auto refused = answerAlert ("Import failed", "OK");
    ASSERT_TRUE (refused.answered);
    EXPECT_EQ (refused.message, "the file is not a separation model");
    EXPECT_TRUE (runMessageLoopUntil ([] { return findAlert ("Import failed") == nullptr; }));
    EXPECT_FALSE (store.getModelFile().exists());
    // For this store the path is the model's name ending in .part. A refused import must not leave
    // such a half-made copy behind either.
    EXPECT_FALSE (store.getModelFile().withFileExtension ("part").exists());

    // The model: a copy is installed and the status says so; the source stays.
    chosen = model;
    click (import);
    EXPECT_EQ (numAlertsShowing ("Import failed"), 0);
    ASSERT_TRUE (store.getModelFile().existsAsFile());
    EXPECT_EQ (store.getModelFile().getSize(), model.getSize());
    EXPECT_TRUE (model.existsAsFile());
    // This store expects no particular size, so the status has to give the size of the file that
    // was copied.
    EXPECT_EQ (modelStatus().getText(), statusFor ("installed", model.getSize()));
    EXPECT_TRUE (button ("Separation", "Remove").isEnabled());

    // The function refers to a local variable of this test, while the page lives on until the
    // fixture's destructor, so it must be taken out before the test returns.
    separation.chooseModelFile = nullptr;
    separation.makeModelStore = [] { return ModelStore(); };
}

TEST_F (SettingsDialogTest, DownloadRunsTheWindowAndRefreshesTheStatusAfterEveryOutcome)
{
    // Keeps a proxy configured on the machine from receiving the requests meant for the loopback
    // server.
    const ScopedEnv noProxy ("no_proxy", juce::String ("127.0.0.1"));
    LoopbackHttpServer server;
    // A little over one megabyte, 1052672 bytes, so the status reads "1 MB". The fixed seed below
    // gives the same bytes, and so the same digest, in each run.
    juce::MemoryBlock model (static_cast<size_t> (1048576 + 4096));
    juce::Random (31).fillBitsRandomly (model.getData(), model.getSize());
    server.serve ("/model", LoopbackHttpServer::file (model));
    server.serve ("/stalled", LoopbackHttpServer::held (juce::MemoryBlock (65536, true), static_cast<juce::int64> (model.getSize())));

    const auto folder = root / "models";
    // The store function below refers to this variable, so assigning another address redirects the
    // next download without touching the page. No route is registered for "/missing", which gives
    // the 404 expected below.
    auto source = server.url ("/missing");
    const auto store = [&]
    {
        return ModelStore (folder, { "ggml-model-htdemucs-4s-f16.bin", source, {}, juce::SHA256 (model).toHexString(),
                                     static_cast<juce::int64> (model.getSize()) });
    };

    open();
    auto& separation = pageObject<SeparationSettingsComponent> ("Separation");
    separation.makeModelStore = store;
    separation.updateModelStatus();
    auto& status = modelStatus();
    auto& download = button ("Separation", "Download");
    ASSERT_EQ (status.getText(), statusFor ("not downloaded", static_cast<juce::int64> (model.getSize())));
    ASSERT_TRUE (download.isEnabled());

    // Each time the model appears behind the page's back before the window
    // closes: the status that follows shows it only if it was read again.
    const auto installBehindThePagesBack = [&]
    {
        folder.createDirectory();
        // The right contents under the right name, so any status read from now on says
        // "installed". The page itself still shows "not downloaded" and keeps its Download button
        // enabled until it refreshes.
        return store().getModelFile().replaceWithData (model.getData(), model.getSize());
    };

    const auto expectRefreshed = [&] (const char* what)
    {
        EXPECT_EQ (status.getText(), statusFor ("installed", static_cast<juce::int64> (model.getSize()))) << what;
        EXPECT_FALSE (download.isEnabled()) << what;
        EXPECT_TRUE (button ("Separation", "Remove").isEnabled()) << what;
    };

    // Returns to the state without a model, so that the next outcome starts with an enabled
    // Download button and a status that has something to change.
    const auto removeAgain = [&]
    {
        click (button ("Separation", "Remove"));
        ASSERT_TRUE (download.isEnabled());
    };

    // Failed: the box over the page with the store's text.
    ASSERT_TRUE (installBehindThePagesBack());
    click (download);
    ASSERT_TRUE (runMessageLoopUntil ([] { return findAlert ("Download failed") != nullptr; }));
    EXPECT_EQ (messageOf (*findAlert ("Download failed")), "could not download " + source.toString (false) + ": HTTP 404");
    EXPECT_TRUE (pressKeys (*findAlert ("Download failed"), "Return"));
    EXPECT_TRUE (runMessageLoopUntil ([] { return findAlert ("Download failed") == nullptr; }));
    expectRefreshed ("failed");
    removeAgain();

    // Cancelled: Escape in the window, while the transfer is stalled.
    source = server.url ("/stalled");
    bool pressed = false;
    // The click below does not return until the download window has closed, so the code that
    // presses Escape has to be posted beforehand. It runs inside that window's message loop and
    // first waits for the window to appear.
    juce::MessageManager::callAsync ([&]
    {
        runMessageLoopUntil ([] { return findAlert ("Downloading the separation model...") != nullptr; });

        // Looked up again because the wait may have run out without the window; pressed then stays
        // false and the check after the click reports it.
        if (auto* window = findAlert ("Downloading the separation model..."))
            pressed = installBehindThePagesBack() && pressKeys (*window, "Escape");
    });
    click (download);
    EXPECT_TRUE (pressed);
    ASSERT_TRUE (deliverPostedMessages());
    // A second round, so that a message posted during the first one is handled too. A failure box
    // arriving that late would otherwise be missed by the check for none.
    ASSERT_TRUE (deliverPostedMessages());
    EXPECT_EQ (numAlertsShowing ("Download failed"), 0) << "a cancel shows nothing";
    expectRefreshed ("cancelled");
    removeAgain();

    // Succeeded: the model is installed.
    source = server.url ("/model");
    click (download);
    expectRefreshed ("succeeded");
    EXPECT_EQ (store().getModelFile().getSize(), static_cast<juce::int64> (model.getSize()));

    // The store function refers to locals of this test, so the default one is put back before they
    // are gone.
    separation.makeModelStore = [] { return ModelStore(); };
}

TEST_F (SettingsDialogTest, TheConsentSwitchGoesThroughTheUsageAnalytics)
{
    open();
    auto& usage = toggle ("Privacy", "Share anonymous usage statistics");

    // The fixture makes no usage analytics service, so this click has nothing to go through and
    // must not write the key on its own.
    click (usage);
    EXPECT_EQ (stored (settingskeys::UsageStatsEnabled), std::nullopt) << "without the service nothing is stored";

    application->usageAnalytics = std::make_unique<UsageAnalytics> (preferences(), 1000);
    juce::Analytics::getInstance()->addDestination (new RecordingDestination (events, destinationGone));
    // The first click left the switch ticked without storing anything. Reopening makes it read the
    // real state again, which is off, so the next click is one that gives consent.
    closeWithEscape();
    open();
    ASSERT_FALSE (usage.getToggleState());

    // Logs one event and counts what arrived at the destination: 1 while the service sends, 0 once
    // consent is withdrawn. Clearing first keeps earlier events out of the count.
    const auto probe = [&]
    {
        events.clear();
        application->usageAnalytics->logEvent ("probe", {});
        return events.size();
    };

    click (usage);
    EXPECT_EQ (stored (settingskeys::UsageStatsEnabled), "true");
    EXPECT_EQ (probe(), 1u) << "the service sends again";

    click (usage);
    EXPECT_EQ (stored (settingskeys::UsageStatsEnabled), "false");
    EXPECT_EQ (probe(), 0u) << "the service stopped sending";
}

TEST_F (SettingsDialogTest, ShowFolderHandsTheFolderToTheDesktopAsOneArgument)
{
    const FakeDesktopOpener opener;
    // A configuration folder whose name a shell would run.
    const auto config = root / "config $(touch x) `touch y`";
    // Set before the dialog is opened, so the page and the path computed here agree. It takes the
    // place of the fixture's value until the end of this test.
    ScopedEnv configHere { "XDG_CONFIG_HOME", config };
    const auto folder = ModelStore().getModelFile().getParentDirectory();
    // Makes sure the folder found after the click was made by the click.
    ASSERT_FALSE (folder.exists());

    open();
    click (button ("Separation", "Show Folder"));

    // The whole path, with its spaces, has to arrive as a single argument; a command line split on
    // spaces would give several.
    EXPECT_EQ (opener.waitForArguments(), juce::StringArray (folder.getFullPathName()));
    EXPECT_TRUE (folder.isDirectory()) << "made when missing";

    // These are the files the two touch commands in the folder's name would create if a shell had
    // interpreted it.
    for (const auto* name : { "x", "y" })
        EXPECT_FALSE (opener.madeFile (name)) << name;
}

namespace
{
    using SettingsDialogInApplication = ApplicationFixture;

    // Knows the sample rate box by its first entry, such as one ending in " Hz", as the audio page
    // has other combo boxes. Empty boxes are passed over, and null is returned when none fits.
    juce::ComboBox* findRateBox (juce::Component& audioPage)
    {
        return findChild<juce::ComboBox> (audioPage, [] (juce::ComboBox& box)
        {
            return box.getNumItems() > 0 && box.getItemText (0).endsWith (" Hz");
        });
    }
}

TEST_F (SettingsDialogInApplication, ARateChosenInTheAudioTabIsStoredAtQuitAndRestoredAtTheNextStart)
{
    start();
    auto& devices = *app->engine->deviceManager;

    if (devices.getCurrentAudioDevice() == nullptr)
        GTEST_SKIP() << "no ALSA device could be opened here";

    app->showSettings();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return app->settingsDialog->getWindow() != nullptr && app->settingsDialog->getWindow()->isShowing(); }));
    auto& tabs = *app->settingsDialog->getTabs();
    ASSERT_EQ (tabs.getTabNames(), juce::StringArray ({ "Audio", "Project", "Analysis", "Auto Edit", "Separation", "Privacy" }));

    auto* rates = findRateBox (*tabs.getTabContentComponent (0));
    ASSERT_NE (rates, nullptr);
    // The box's item ids are the rates in Hz, so the rounded current rate can be compared with
    // them directly.
    const auto current = juce::roundToInt (devices.getCurrentAudioDevice()->getCurrentSampleRate());
    int chosen = 0;

    // Takes the first rate that differs from the current one, because choosing the same rate would
    // prove nothing. Item ids in a JUCE combo box are not 0, so 0 can stand for "none found".
    for (int i = 0; i < rates->getNumItems() && chosen == 0; ++i)
        if (const auto id = rates->getItemId (i); id != current)
            chosen = id;

    ASSERT_NE (chosen, 0) << "the device offers one rate only";
    rates->setSelectedId (chosen, juce::sendNotificationSync);
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        // Changing the rate may close and reopen the device, so there may be no current device for
        // a moment; the wait goes on through that.
        auto* device = devices.getCurrentAudioDevice();
        return device != nullptr && juce::roundToInt (device->getCurrentSampleRate()) == chosen;
    }));

    restart();
    // The search text leaves out the closing quote, because the rate may be written with decimals
    // after the whole number.
    EXPECT_TRUE (juce::String (setting (settingskeys::AudioDeviceSettings)).contains ("audioDeviceRate=\"" + juce::String (chosen)));
    // Fetched anew: the devices reference above belongs to the engine from before the restart and
    // must not be used any more.
    auto* device = app->engine->deviceManager->getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (juce::roundToInt (device->getCurrentSampleRate()), chosen);
}

namespace
{
    /** The controls a user works on page: buttons, combo boxes, sliders and
        lists, not the parts they are made of. */
    void collectControls (juce::Component& parent, std::vector<juce::Component*>& controls)
    {
        for (auto* child : parent.getChildren())
        {
            // Skipping a hidden component skips its children with it. Scroll bars are left out
            // because they are the means of reaching the other controls.
            if (! child->isVisible() || dynamic_cast<juce::ScrollBar*> (child) != nullptr)
                continue;

            // A match is not searched further, so the label inside a combo box or the text box of
            // a slider is not counted as a control of its own.
            if (dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<juce::ComboBox*> (child) != nullptr
                || dynamic_cast<juce::Slider*> (child) != nullptr || dynamic_cast<juce::ListBox*> (child) != nullptr)
                controls.push_back (child);
            else
                collectControls (*child, controls);
        }
    }

    /** Whether the whole control lies inside each of its parents up to the
        window, so that none of it is cut off. */
    bool isWhollyShown (juce::Component& control, juce::Component& window)
    {
        // The area is carried upwards one parent at a time and tested against each, since any of
        // them may clip it. A button at y 380 with height 30 in a parent 400 high ends at 410 and
        // fails. Running out of parents means the control is not in this window at all, which is
        // false too.
        auto area = control.getLocalBounds();

        for (auto* component = &control; component != &window; component = component->getParentComponent())
        {
            auto* parent = component->getParentComponent();

            if (parent == nullptr)
                return false;

            area = parent->getLocalArea (component, area);

            if (! parent->getLocalBounds().contains (area))
                return false;
        }

        return true;
    }

    /** Moves the scroll bar of the scrolling area that holds the control,
        if there is one on the page, so that the control's top is at the top
        of the area, as far as the bar goes, and waits until the area has
        followed the bar (it hears of the move in a message). */
    bool scrollTo (juce::Component& control, juce::Component& page)
    {
        // Finds the nearest scrolling area around the control. One that lies outside the page does
        // not count, while the page may itself be one. Having nothing to scroll is a success, not
        // a failure.
        auto* viewport = control.findParentComponentOfClass<juce::Viewport>();

        if (viewport == nullptr || (viewport != &page && ! page.isParentOf (viewport)) || viewport->getViewedComponent() == nullptr)
            return true;

        auto& bar = viewport->getVerticalScrollBar();

        if (! bar.isVisible())
            return true;

        // The bar limits the position to its range: with 600 of content in an area 400 high, a
        // control at 500 moves the bar to 200 and ends up at 300. The wait therefore compares with
        // where the bar stopped, not with the position asked for.
        bar.setCurrentRangeStart (viewport->getViewedComponent()->getLocalArea (&control, control.getLocalBounds()).getY());
        return runMessageLoopUntil ([&] { return viewport->getViewPositionY() == juce::roundToInt (bar.getCurrentRangeStart()); });
    }

    // Gives failure messages something a reader can recognise; for other controls it falls back on
    // the class name as the compiler spells it, with the bounds.
    juce::String describe (juce::Component& control)
    {
        if (auto* button = dynamic_cast<juce::Button*> (&control))
            return "button \"" + button->getButtonText() + "\"";

        if (auto* box = dynamic_cast<juce::ComboBox*> (&control))
            return "combo box \"" + box->getText() + "\" (" + box->getItemText (0) + ", ...)";

        return juce::String (typeid (control).name()) + " at " + control.getBounds().toString();
    }
}

TEST_F (SettingsDialogInApplication, EveryControlOfEveryPageCanBeBroughtIntoViewAtTheDialogsSize)
{
    start();

    if (app->engine->deviceManager->getCurrentAudioDevice() == nullptr)
        GTEST_SKIP() << "no ALSA device could be opened here";

    app->showSettings();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return app->settingsDialog->getWindow() != nullptr && app->settingsDialog->getWindow()->isShowing(); }));
    auto& window = *app->settingsDialog->getWindow();
    auto& tabs = *app->settingsDialog->getTabs();
    bool sawBufferSize = false;

    for (int tab = 0; tab < tabs.getNumTabs(); ++tab)
    {
        // The tab is shown before its controls are collected, so that the page has its place and
        // size in the window when positions are measured.
        tabs.setCurrentTabIndex (tab);
        auto& page = *tabs.getTabContentComponent (tab);
        ASSERT_TRUE (page.isShowing()) << tabs.getTabNames()[tab];
        std::vector<juce::Component*> controls;
        collectControls (page, controls);
        // A page on which nothing was collected would pass the loop below without a single check.
        EXPECT_FALSE (controls.empty()) << tabs.getTabNames()[tab];

        for (auto* control : controls)
        {
            // Each control is scrolled to separately, as bringing one into view may push another
            // out.
            ASSERT_TRUE (scrollTo (*control, page)) << describe (*control);
            EXPECT_TRUE (isWhollyShown (*control, window)) << tabs.getTabNames()[tab] << ": " << describe (*control);

            if (auto* box = dynamic_cast<juce::ComboBox*> (control); box != nullptr && box->getItemText (0).contains (" samples"))
                sawBufferSize = true;
        }
    }

    // Shows that the loop really met the buffer size box; if the Audio page lacked it, the checks
    // above would pass without covering it.
    EXPECT_TRUE (sawBufferSize) << "the buffer size row is on the Audio tab";
}
