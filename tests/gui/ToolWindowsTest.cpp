// The floating tool windows in the application, on a virtual display: the
// File Browser (first opening, its place, root and open folders across
// closings, Escape, one window per command, limits, broken settings, an
// early close), the About page and window, and the splash screen.

#include "app/AboutWindowComponent.h"
#include "app/CommandIds.h"
#include "app/FileBrowserView.h"
#include "app/FloatingToolWindow.h"
#include "app/SettingsDialog.h"
#include "gui/support/ApplicationFixture.h"
#include "gui/support/FakeDesktopOpener.h"

#include <gtest/gtest.h>

#include <functional>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // Searches depth first below the parent, which is itself not compared. A tree item's unique
    // name is its file's full path, so equal names in different folders stay apart. Null means the
    // tree holds no such item at the moment, which is also the case for a folder not yet read.
    juce::TreeViewItem* findItem (juce::TreeViewItem& parent, const juce::File& file)
    {
        for (int i = 0; i < parent.getNumSubItems(); ++i)
        {
            auto* item = parent.getSubItem (i);

            if (item->getUniqueName() == file.getFullPathName())
                return item;

            if (auto* found = findItem (*item, file))
                return found;
        }

        return nullptr;
    }

    // Counts the top-level components on the desktop whether visible or not, so a window that was
    // hidden instead of deleted still counts.
    int numDesktopWindowsNamed (const juce::String& name)
    {
        auto& desktop = juce::Desktop::getInstance();
        int count = 0;

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (desktop.getComponent (i)->getName() == name)
                ++count;

        return count;
    }

    class ToolWindows : public ApplicationFixture
    {
    protected:
        ToolWindows()
        {
            // The desktop names the music folder; it is not ~/Music here.
            home.getChildFile (".config").createDirectory();
            home.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
            music.createDirectory();
            // Creating a file also creates its missing parent folders, so this call makes Alpha
            // and Inner, and the next one makes Beta.
            song.create();
            music.getChildFile ("Beta/notes.txt").create();
        }

        // The application's slot owns the window; this pointer is borrowed and ends with the
        // closing of the window, so fetch it again after each opening. It is null when nothing is
        // open.
        FloatingToolWindow* browserWindow() const
        {
            return dynamic_cast<FloatingToolWindow*> (app->fileBrowserWindow.get());
        }

        FileBrowserView* browserView() const
        {
            auto* window = browserWindow();
            return window != nullptr ? dynamic_cast<FileBrowserView*> (window->getContentComponent()) : nullptr;
        }

        // Call this only while the browser window is open. The reference lasts no longer than that
        // window.
        juce::FileTreeComponent& tree() const
        {
            auto* view = browserView();
            EXPECT_NE (view, nullptr);
            EXPECT_NE (view->getTree(), nullptr);
            return *view->getTree();
        }

        /** The tree's item of the file once the tree has read it, or null. */
        juce::TreeViewItem* waitForItem (const juce::File& file) const
        {
            juce::TreeViewItem* item = nullptr;
            // The root is fetched anew on each look, because the tree replaces its items as it
            // reads. For the same reason the item returned should be used at once, before more
            // messages run. When time runs out, the last look's null is returned.
            runMessageLoopUntil ([&]
                                 {
                                     auto* root = tree().getRootItem();
                                     item = root != nullptr ? findItem (*root, file) : nullptr;
                                     return item != nullptr;
                                 });
            return item;
        }

        // An item that is not in the tree also gives false, so a test that expects a closed folder
        // first waits for its item to appear.
        bool isOpen (const juce::File& folder) const
        {
            auto* root = tree().getRootItem();
            auto* item = root != nullptr ? findItem (*root, folder) : nullptr;
            return item != nullptr && item->isOpen();
        }

        // Like isOpen, false covers both an unselected file and one the tree does not show yet.
        bool isSelected (const juce::File& file) const
        {
            auto* root = tree().getRootItem();
            auto* item = root != nullptr ? findItem (*root, file) : nullptr;
            return item != nullptr && item->isSelected();
        }

        /** Opens the folders in order, as clicks on their arrows would, and
            selects the file in the last one. The tree rebuilds a folder's
            items, closed, each time more of it has been read, so the clicks
            are repeated until one look finds everything as wanted. */
        bool openAndSelect (std::initializer_list<juce::File> folders, const juce::File& file) const
        {
            return runMessageLoopUntil ([&]
            {
                auto* root = tree().getRootItem();
                auto settled = root != nullptr;

                // A folder found closed or missing clears settled, and the folders after it are
                // not looked up in that pass. With Alpha and Inner both closed, one pass opens
                // Alpha and a later one opens Inner. Since settled is judged before anything is
                // changed, success takes a pass that had nothing left to do.
                for (const auto& folder : folders)
                {
                    auto* item = settled ? findItem (*root, folder) : nullptr;
                    settled = settled && item != nullptr && item->isOpen();

                    if (item != nullptr && ! item->isOpen())
                        item->setOpen (true);
                }

                auto* item = root != nullptr ? findItem (*root, file) : nullptr;
                settled = settled && item != nullptr && item->isSelected();

                if (item != nullptr && ! item->isSelected())
                    item->setSelected (true, true);

                return settled;
            });
        }

        /** Waits until the window's restore attempts have all run. */
        void waitForRestoreAttempts() const
        {
            // A timer that has not started yet also counts as not running, so waiting for the stop
            // alone could return before the first attempt. Call this soon after the opening: once
            // the attempts are over, the first wait would run out of time.
            ASSERT_TRUE (runMessageLoopUntil ([this] { return browserView() != nullptr && browserView()->isTimerRunning(); }));
            ASSERT_TRUE (runMessageLoopUntil ([this] { return browserView() != nullptr && ! browserView()->isTimerRunning(); }));
        }

        // Each path builds on the one before, so the order of these members matters. They are
        // initialised before the constructor's body, which already creates files through them.
        juce::File music = home.getChildFile ("Tunes");
        juce::File alpha = music.getChildFile ("Alpha");
        juce::File inner = alpha.getChildFile ("Inner");
        juce::File song = inner.getChildFile ("song.wav");
    };
}

TEST_F (ToolWindows, FirstOpeningIsATallWindowAtTheMusicFolderWithEveryFolderClosed)
{
    start();
    app->showFileBrowser();

    auto* window = browserWindow();
    ASSERT_NE (window, nullptr);
    ASSERT_NE (browserView(), nullptr);
    EXPECT_EQ (window->getName(), "File Browser");
    EXPECT_EQ (window->getWidth(), 300);
    EXPECT_EQ (window->getHeight(), 800);
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isResizable());
    EXPECT_EQ (browserView()->getBrowser()->getRoot(), music);
    EXPECT_EQ (tree().getDragAndDropDescription(), "FileTreeComponent");

    ASSERT_NE (waitForItem (alpha), nullptr);
    EXPECT_NE (waitForItem (music.getChildFile ("Beta")), nullptr);
    // Without this wait the next check would pass simply because no restore attempt had run yet.
    waitForRestoreAttempts();
    EXPECT_FALSE (isOpen (alpha));
}

TEST_F (ToolWindows, ReopensAtItsPlaceAndRootAndOpensTheFoldersAgainAfterASecond)
{
    start();
    app->showFileBrowser();
    ASSERT_NE (browserWindow(), nullptr);

    // Two folders, the second inside the first, and a file selected in it.
    ASSERT_TRUE (openAndSelect ({ alpha, inner }, song));

    // This differs from the 300 by 800 of a first opening in every dimension, so falling back to
    // the default cannot pass for a restored place.
    const juce::Rectangle<int> place (120, 80, 340, 640);
    browserWindow()->setBounds (place);
    browserWindow()->userTriedToCloseWindow();
    ASSERT_EQ (app->fileBrowserWindow, nullptr) << "the close button leaves the slot empty";
    EXPECT_EQ (setting (settingskeys::BrowserRoot), music.getFullPathName().toStdString());
    // This shows only that well-formed XML was stored; whether it holds the right folders and
    // selection is proved by the reopening below.
    EXPECT_NE (juce::parseXML (juce::String (setting (settingskeys::FileTreeState))), nullptr);

    // Read before the window is made: its delay starts while it is being
    // made, and on a loaded machine that takes a while.
    const auto opened = juce::Time::getMillisecondCounter();
    app->showFileBrowser();
    ASSERT_NE (browserWindow(), nullptr);
    EXPECT_EQ (browserWindow()->getBounds(), place);
    EXPECT_EQ (browserView()->getBrowser()->getRoot(), music);

    // Not before the first second: the tree reads first.
    ASSERT_NE (waitForItem (alpha), nullptr);

    // On a slow machine the wait for Alpha can itself use up the delay, and Alpha may then rightly
    // be open. The closed check is made only while at least 100 ms of the delay remain.
    if (juce::Time::getMillisecondCounter() - opened < FileBrowserView::restoreDelayMs - 100)
    {
        EXPECT_FALSE (isOpen (alpha));
    }

    EXPECT_TRUE (runMessageLoopUntil ([&] { return isOpen (alpha) && isOpen (inner) && isSelected (song); }));
    // The clock was read before the window was made, so the measured time is never shorter than
    // the window's own delay, and a slow opening cannot make this fail.
    EXPECT_GE (juce::Time::getMillisecondCounter() - opened, (juce::uint32) FileBrowserView::restoreDelayMs);
    // Beta was never opened, so restoring must bring back the stored folders and not open
    // everything.
    EXPECT_FALSE (isOpen (music.getChildFile ("Beta")));
}

TEST_F (ToolWindows, CloseButtonAndEscapeBothDeleteTheWindowAndStoreItsPlace)
{
    const struct
    {
        const char* way;
        std::function<void (FloatingToolWindow&)> close;
    } ways[] {
        { "close button", [] (FloatingToolWindow& window) { window.userTriedToCloseWindow(); } },
        { "Escape", [] (FloatingToolWindow& window)
                    {
                        juce::Component& component = window;
                        // The key press deletes the window before the call returns, so neither
                        // reference may be used after this line.
                        EXPECT_TRUE (component.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
                    } },
    };

    start();

    for (const auto& way : ways)
    {
        app->showFileBrowser();
        ASSERT_NE (browserWindow(), nullptr) << way.way;
        // Safe pointers become null when their component is deleted, without keeping it alive. No
        // message loop runs between the closing and the checks, so the deletion has to happen
        // within the close itself.
        juce::Component::SafePointer<juce::Component> window (browserWindow());
        juce::Component::SafePointer<juce::Component> view (browserView());
        browserWindow()->setBounds (200, 100, 310, 500);

        way.close (*browserWindow());

        EXPECT_EQ (app->fileBrowserWindow, nullptr) << way.way;
        EXPECT_EQ (window.getComponent(), nullptr) << way.way;
        EXPECT_EQ (view.getComponent(), nullptr) << way.way;
        EXPECT_EQ (numDesktopWindowsNamed ("File Browser"), 0) << way.way;

        // A window that is never put on the desktop decodes the stored text, so the test compares
        // bounds and does not depend on how the text is written.
        juce::ResizableWindow probe ("probe", false);
        ASSERT_TRUE (probe.restoreWindowStateFromString (juce::String (setting (settingskeys::BrowserWindowState)))) << way.way;
        EXPECT_EQ (probe.getBounds(), juce::Rectangle<int> (200, 100, 310, 500)) << way.way;

        // Otherwise the place stored by the close button would still be there for the Escape
        // round, which uses the same bounds and would pass without storing anything.
        app->preferences->removeValue (settingskeys::BrowserWindowState);
    }
}

TEST_F (ToolWindows, EachCommandTwiceShowsOneWindow)
{
    const struct
    {
        juce::CommandID command;
        const char* title;
        // A pointer to member names the slot rather than its content, so the table can be set up
        // before the application starts and is read afresh after each command.
        std::unique_ptr<juce::Component> TorvexApplication::*slot;
    } commands[] {
        { commandids::openFileBrowser, "File Browser", &TorvexApplication::fileBrowserWindow },
        { commandids::showAbout, "About", &TorvexApplication::aboutWindow },
    };

    start();

    for (const auto& command : commands)
    {
        // The false asks for the command to be carried out before the call returns, so the slot
        // can be read on the next line.
        ASSERT_TRUE (app->commandManager->invokeDirectly (command.command, false)) << command.title;
        auto* first = ((*app).*command.slot).get();
        ASSERT_NE (first, nullptr) << command.title;

        ASSERT_TRUE (app->commandManager->invokeDirectly (command.command, false)) << command.title;
        // Work that the second command may have posted is done first, so a second window made late
        // would still be counted.
        ASSERT_TRUE (deliverPostedMessages());
        EXPECT_EQ (((*app).*command.slot).get(), first) << command.title;
        EXPECT_EQ (numDesktopWindowsNamed (command.title), 1) << command.title;
    }
}

TEST_F (ToolWindows, TheMenusShortcutsWorkWhileAToolWindowHasTheFocus)
{
    start();
    app->showAboutWindow();
    auto* about = app->aboutWindow.get();
    ASSERT_NE (about, nullptr);
    ASSERT_NE (about->getPeer(), nullptr);

    // Ctrl+, is "Settings...": the key reaches the focused About window
    // only, which hands it to the application's commands.
    about->grabKeyboardFocus();
    // A key given to the peer takes the route of a real one: it goes to the focused component and
    // on through its parents until something uses it. The true result says that it was used.
    EXPECT_TRUE (about->getPeer()->handleKeyPress (juce::KeyPress (',', juce::ModifierKeys::ctrlModifier, 0)));
    // The key being used does not mean the dialog is already on the screen, so the loop runs until
    // its window shows.
    EXPECT_TRUE (runMessageLoopUntil ([this]
    {
        return app->settingsDialog != nullptr && app->settingsDialog->getWindow() != nullptr
            && app->settingsDialog->getWindow()->isShowing();
    }));
}

TEST_F (ToolWindows, TheBrowserResizesWithinItsLimitsAndAboutNotAtAll)
{
    start();
    app->showFileBrowser();
    auto* browser = browserWindow();
    ASSERT_NE (browser, nullptr);

    // This call applies the window's size limits, which a plain setBounds would not. Asking for 10
    // gives the lower limit of 50, and asking for 5000 gives the upper one of 3000.
    browser->setBoundsConstrained ({ 100, 100, 10, 10 });
    EXPECT_EQ (browser->getWidth(), 50);
    EXPECT_EQ (browser->getHeight(), 50);
    browser->setBoundsConstrained ({ 0, 0, 5000, 5000 });
    EXPECT_EQ (browser->getWidth(), 3000);
    EXPECT_EQ (browser->getHeight(), 3000);

    app->showAboutWindow();
    auto* about = dynamic_cast<FloatingToolWindow*> (app->aboutWindow.get());
    ASSERT_NE (about, nullptr);
    EXPECT_EQ (about->getName(), "About");
    EXPECT_FALSE (about->isResizable());
    EXPECT_EQ (about->getWidth(), 600);
    EXPECT_EQ (about->getHeight(), 466);
    // One side is asked to grow and the other to shrink, so both the upper and the lower limits
    // are shown to hold the size.
    about->setBoundsConstrained ({ 10, 10, 900, 100 });
    EXPECT_EQ (about->getWidth(), 600);
    EXPECT_EQ (about->getHeight(), 466);
}

TEST_F (ToolWindows, BrokenStoredStatesAreIgnored)
{
    // The opening tag and its attribute are cut off, so this does not parse as XML. Both values
    // are stored before the start, so they are in place when the browser first opens.
    seed (settingskeys::FileTreeState, "<OPEN id=\"unfinished");
    seed (settingskeys::BrowserWindowState, "not a window state");
    start();
    app->showFileBrowser();
    ASSERT_NE (browserWindow(), nullptr);

    // An unreadable place counts as none: the first opening's size.
    EXPECT_EQ (browserWindow()->getWidth(), 300);
    EXPECT_EQ (browserWindow()->getHeight(), 800);

    ASSERT_NE (waitForItem (alpha), nullptr);
    waitForRestoreAttempts();
    EXPECT_NE (browserWindow(), nullptr);
    EXPECT_EQ (browserView()->getBrowser()->getRoot(), music);
    EXPECT_FALSE (isOpen (alpha));
}

TEST_F (ToolWindows, ClosingWithinTheFirstSecondLeavesNoTimerWork)
{
    start();

    // The round itself runs no messages between opening and closing, so three views are gone
    // before their delays are over.
    for (int i = 0; i < 3; ++i)
    {
        app->showFileBrowser();
        ASSERT_NE (browserWindow(), nullptr);
        browserWindow()->userTriedToCloseWindow();
        ASSERT_EQ (app->fileBrowserWindow, nullptr);
    }

    // The delayed starts fire, on views that have gone, before a delay of
    // the same length started after them.
    ASSERT_TRUE (waitForTimersDueWithin (FileBrowserView::restoreDelayMs));
    ASSERT_TRUE (deliverPostedMessages());
    EXPECT_EQ (app->fileBrowserWindow, nullptr);

    // The closed views must not disturb a later one: a new window still gets its restore attempts
    // from start to end.
    app->showFileBrowser();
    ASSERT_NE (browserWindow(), nullptr);
    waitForRestoreAttempts();
}

TEST_F (ToolWindows, TheSplashShowsThePageFromStartUntilAfterTheSecondStage)
{
    initialiseOnly();
    ASSERT_NE (app->splashScreen, nullptr);
    const juce::Component::SafePointer<juce::Component> splash (app->splashScreen.get());
    EXPECT_EQ (splash->getName(), "Kestrolin");
    EXPECT_EQ (splash->getWidth(), 600);
    EXPECT_EQ (splash->getHeight(), 466);
    EXPECT_TRUE (splash->isOnDesktop());
    EXPECT_TRUE (splash->isVisible());
    EXPECT_EQ (app->splashScreen->getPage().getBounds(), splash->getLocalBounds());

    ASSERT_TRUE (runMessageLoopUntil ([this] { return app->mainWindow != nullptr; }));
    // The slot is empty as soon as the main window exists, but the splash may still be on the
    // screen. Its end is therefore watched through the safe pointer, while messages run.
    EXPECT_EQ (app->splashScreen, nullptr);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return splash == nullptr; }));
}

TEST_F (ToolWindows, AQuitBeforeTheSplashsTimeIsUpDeletesIt)
{
    // The second stage and shut-down run here without the message loop in
    // between, so the splash's own timer never gets its turn.
    initialiseOnly();
    ASSERT_NE (app->splashScreen, nullptr);
    const juce::Component::SafePointer<juce::Component> splash (app->splashScreen.get());
    // The queued second stage is dropped and then called directly, so it runs exactly once and
    // without giving timers a turn.
    app->cancelPendingUpdate();
    app->handleAsyncUpdate();
    // The second stage must leave the splash alive here; otherwise the check after shut-down would
    // say nothing about shut-down.
    ASSERT_NE (splash, nullptr);

    app->shutdown();
    EXPECT_EQ (splash, nullptr);
    app.reset();
}

TEST (AboutSplash, AClickRemovesItBeforeItsTime)
{
    auto* splash = new AboutSplashScreen();
    const juce::Component::SafePointer<juce::Component> watched (splash);
    // From here on the splash deletes itself, so the test holds no owning pointer. The true lets a
    // click end it early, and ten minutes is far longer than the test waits, so the delay cannot
    // be what removes it.
    splash->deleteAfterDelay (juce::RelativeTime::minutes (10), true);

    // Its timer (50 ms) looks twice, before timers of the same interval
    // started after it, and keeps it.
    for (int look = 0; look < 2; ++look)
        ASSERT_TRUE (waitForTimersDueWithin (50));

    ASSERT_NE (watched, nullptr);

    auto* peer = splash->getPeer();
    ASSERT_NE (peer, nullptr);
    const juce::Point<float> inside (100.0f, 100.0f);
    const auto now = juce::Time::currentTimeMillis();
    // A press with the left button, then a release with no button 10 ms later at the same point,
    // make one click.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inside, juce::ModifierKeys::leftButtonModifier,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inside, juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now + 10);

    EXPECT_TRUE (runMessageLoopUntil ([&] { return watched == nullptr; }));
    // This deletes nothing when the splash has gone. If the wait above failed, it removes the
    // splash so that it does not stay on the desktop for later tests.
    delete watched.getComponent();
}

TEST (AboutPage, RowsAndLayoutMakeA600By466Page)
{
    AboutWindowComponent page;
    EXPECT_EQ (page.getPageHeight(), 466);
    // The layout below explains both heights. Rows begin at 100 and are 20 high, and below the
    // last come a gap of 24 and a notice of 52. Four rows give 100 + 80 + 24 + 52 = 256. The
    // page's 13 rows and 3 spacers of 10 give 100 + 260 + 30 + 24 + 52 = 466.
    EXPECT_EQ (AboutWindowComponent::heightFor (4, 0), 256);

    const auto& rows = page.getRows();
    ASSERT_EQ (rows.size(), 16u);

    for (size_t i = 0; i < rows.size(); ++i)
    {
        // Spacers are null entries that keep their index, so code that walks the rows has to test
        // for null. Of the 16 entries 3 are spacers and 1 is plain text, which leaves 12 links.
        const bool spacer = i == 3 || i == 4 || i == 6;
        const bool plain = i == 5;
        EXPECT_EQ (rows[i] == nullptr, spacer) << i;

        if (! spacer && ! plain)
        {
            EXPECT_NE (dynamic_cast<DesktopLink*> (rows[i]), nullptr) << i;
        }
    }

    auto* gratitude = dynamic_cast<juce::Label*> (rows[5]);
    ASSERT_NE (gratitude, nullptr);
    EXPECT_EQ (gratitude->getText(), "With much gratitude to the following 3rd party libraries:");
    EXPECT_TRUE (gratitude->getFont().isItalic());

    // The product has no web address here: a plain bold label.
    auto* product = dynamic_cast<juce::Label*> (page.getProductRow());
    ASSERT_NE (product, nullptr);
    EXPECT_EQ (product->getText(), "Kestrolin");
    EXPECT_TRUE (product->getFont().isBold());
    EXPECT_FLOAT_EQ (product->getFont().getHeight(), 30.0f);
    EXPECT_EQ (product->getJustificationType(), juce::Justification (juce::Justification::centred));

    // Setting the size is what lays the children out, so bounds are compared only after this.
    page.setSize (AboutWindowComponent::pageWidth, page.getPageHeight());
    EXPECT_EQ (product->getBounds(), juce::Rectangle<int> (0, 12, 600, 40));

    juce::Component* version = nullptr;
    juce::Component* notice = nullptr;

    // The version and the notice are found by component name, so renaming either one breaks this
    // search.
    for (auto* child : page.getChildren())
    {
        if (child->getName() == "version")
            version = child;
        else if (child->getName() == "copy")
            notice = child;
    }

    ASSERT_NE (version, nullptr);
    ASSERT_NE (notice, nullptr);
    EXPECT_EQ (version->getBounds(), juce::Rectangle<int> (0, 52, 600, 36));
    EXPECT_TRUE (dynamic_cast<juce::Label*> (version)->getText().startsWith ("Version: "));
    EXPECT_EQ (rows[0]->getBounds(), juce::Rectangle<int> (0, 100, 600, 20));
    // Rows 0 to 2 end at 160 and two spacers of 10 follow, which gives 180. After row 5 and one
    // more spacer, row 7 starts at 210, and eight rows further on row 15 starts at 370.
    EXPECT_EQ (rows[5]->getBounds(), juce::Rectangle<int> (0, 180, 600, 20));
    EXPECT_EQ (rows[15]->getBounds(), juce::Rectangle<int> (0, 370, 600, 20));
    EXPECT_EQ (notice->getBounds(), juce::Rectangle<int> (0, 414, 600, 52));
}

TEST (AboutPage, ALinkHandsItsAddressToTheDesktopOpenerAsOneArgument)
{
    const FakeDesktopOpener opener;
    AboutWindowComponent page;
    auto* link = dynamic_cast<DesktopLink*> (page.getRows().back());
    ASSERT_NE (link, nullptr);
    // The click is only posted here and takes effect when messages run, so the opener's arguments
    // have to be waited for.
    link->triggerClick();

    // The comparison is with a list of one string, so an address split into parts or joined by
    // another argument would fail. The true keeps the URL's parameters in the text.
    EXPECT_EQ (opener.waitForArguments(), juce::StringArray (link->getURL().toString (true)));
}
