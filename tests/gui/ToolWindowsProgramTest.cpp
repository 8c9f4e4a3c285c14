// The tool windows of the running editor as a user meets them: the About
// window's size on the screen, one About window however often it is asked
// for, a File Browser left open at quit that opens again, in the same
// state, at the next start, and Escape closing the File Browser.

#include "gui/EditorWindowFixture.h"

using namespace torvex::test;

namespace
{
    class ToolWindowsProgram : public EditorWindowFixture
    {
    protected:
        /** File, then from the bottom: Quit, Check for Updates...,
            Settings..., About. */
        static void chooseAbout (const Editor& editor)
        {
            ASSERT_TRUE (openFileMenu (editor).isNotEmpty());
            ASSERT_TRUE (editor.program->sendKeys (editor.window, "Up Up Up Up"));
            chooseHighlighted (editor);
        }

        /** View (three menus right of File): Full Screen, then Open File
            Browser. */
        static juce::String openFileBrowser (const Editor& editor)
        {
            EXPECT_TRUE (openFileMenu (editor).isNotEmpty());
            EXPECT_TRUE (editor.program->sendKeys (editor.window, "Right Right Right Down Down"));
            chooseHighlighted (editor);
            return editor.program->waitForWindow ("File Browser", deadline::reaction);
        }

        juce::File music = home.getChildFile ("Music");
        juce::File alpha = music.getChildFile ("Alpha");
        juce::File inner = alpha.getChildFile ("Inner");
        juce::File song = inner.getChildFile ("song.wav");
    };

    /** The tree's openness state as the settings hold it. */
    std::unique_ptr<juce::XmlElement> treeState (const juce::StringPairArray& settings)
    {
        return juce::parseXML (settings["FileTreeState"]);
    }

    /** The element of the tree state with that id (a file's full path). */
    juce::XmlElement* stateOf (juce::XmlElement& state, const juce::File& file)
    {
        if (state.getStringAttribute ("id") == file.getFullPathName())
            return &state;

        for (auto* child : state.getChildIterator())
            if (auto* found = stateOf (*child, file))
                return found;

        return nullptr;
    }

    /** Whether the tree state selects the file. The tree names a selected
        item by the path of names down to it, each name with its slashes
        turned into backslashes. */
    bool selects (const juce::XmlElement& state, const juce::File& file)
    {
        const auto name = file.getFullPathName().replaceCharacter ('/', '\\');

        for (const auto* selected : state.getChildWithTagNameIterator ("SELECTED"))
            if (selected->getStringAttribute ("id").endsWith ("/" + name))
                return true;

        return false;
    }

    /** Time for the browser's restore attempts after it opened. */
    constexpr int restoreSettles = 3000;
    /** Time for the tree to read a folder that a key opened: the browser
        reads on a thread of low priority, which a busy machine starves. */
    constexpr int folderReads = 3000;
    /** How long a second request gets to make a second window, if it would. */
    constexpr int secondWindowChance = 1500;
    /** The first row of the browser's tree, below its folder box. */
    constexpr int firstTreeRowX = 80;
    constexpr int firstTreeRowY = 40;
}

TEST_F (ToolWindowsProgram, AboutIsA600By466WindowAndOpensOnce)
{
    auto editor = startEditor ("Untitled");
    ASSERT_TRUE (editor.window.isNotEmpty());

    chooseAbout (editor);
    const auto about = editor.program->waitForWindow ("About", deadline::reaction);
    ASSERT_TRUE (about.isNotEmpty()) << "windows:" << windowNames (*editor.program);
    juce::Thread::sleep (500);
    EXPECT_TRUE (screenshot (about, screenshotFolder().getChildFile ("about-window.png")));

    const auto geometry = windowGeometry (about);
    EXPECT_EQ (geometry.width, 600);
    EXPECT_EQ (geometry.height, 466);

    // The menu closing shows that the choice was made.
    chooseAbout (editor);
    juce::Thread::sleep (secondWindowChance);
    EXPECT_EQ (numWindowsNamed (*editor.program, "About"), 1) << "windows:" << windowNames (*editor.program);

    quit (editor);
}

TEST_F (ToolWindowsProgram, AFileBrowserOpenAtQuitOpensAgainInTheSameState)
{
    ASSERT_TRUE (inner.createDirectory());
    ASSERT_TRUE (song.create());
    // The tree rebuilds a folder's rows, closed, whenever more of the
    // folder has been read, and a busy machine may read late: when a key
    // found the folder rebuilt, the user's opening is tried again.
    constexpr int openingAttempts = 3;
    WindowGeometry first;
    juce::StringPairArray values;
    std::unique_ptr<juce::XmlElement> state;

    for (int attempt = 1; attempt <= openingAttempts; ++attempt)
    {
        // Each attempt starts as the first one: no browser stored.
        if (attempt > 1)
        {
            auto previous = settings();

            for (const auto* key : { "BrowserWindowOpen", "BrowserWindowState", "BrowserRoot", "FileTreeState" })
                previous.remove (key);

            ASSERT_TRUE (writeSettings (settingsFileOf (home), previous));
        }

        auto editor = startEditor ("Untitled");
        ASSERT_TRUE (editor.window.isNotEmpty());

        const auto browser = openFileBrowser (editor);
        ASSERT_TRUE (browser.isNotEmpty()) << "windows:" << windowNames (*editor.program);
        first = windowGeometry (browser);
        EXPECT_EQ (first.width, 300);
        EXPECT_EQ (first.height, 800);

        // Alpha is the first row; open it, then Inner below it, and select
        // the song inside.
        juce::Thread::sleep (restoreSettles);
        ASSERT_TRUE (editor.program->click (browser, firstTreeRowX, firstTreeRowY));

        for (const auto* key : { "Right", "Down", "Right", "Down" })
        {
            ASSERT_TRUE (editor.program->sendKeys (browser, key));
            // The tree reads an opened folder in the background first.
            juce::Thread::sleep (folderReads);
        }

        EXPECT_TRUE (screenshot (browser, screenshotFolder().getChildFile ("file-browser.png")));
        quit (editor);

        values = settings();
        state = treeState (values);

        if (state != nullptr && stateOf (*state, inner) != nullptr && stateOf (*state, inner)->getTagName() == "OPEN"
            && selects (*state, song))
            break;

    }

    EXPECT_EQ (values["BrowserWindowOpen"], "true");
    EXPECT_EQ (values["BrowserRoot"], music.getFullPathName());
    EXPECT_TRUE (values["BrowserWindowState"].isNotEmpty()) << values.getDescription();
    ASSERT_NE (state, nullptr) << values.getDescription();
    ASSERT_NE (stateOf (*state, inner), nullptr) << values["FileTreeState"];
    EXPECT_EQ (stateOf (*state, inner)->getTagName(), "OPEN") << values["FileTreeState"];
    EXPECT_TRUE (selects (*state, song)) << values["FileTreeState"];

    // The next start opens it by itself, where it was; its folders open
    // again, and so they are what the next quit stores.
    auto editor = startEditor ("Untitled");
    ASSERT_TRUE (editor.window.isNotEmpty());
    const auto reopened = editor.program->waitForWindow ("File Browser", deadline::reaction);
    ASSERT_TRUE (reopened.isNotEmpty()) << "windows:" << windowNames (*editor.program);
    const auto second = windowGeometry (reopened);
    EXPECT_EQ (second.x, first.x);
    EXPECT_EQ (second.y, first.y);
    EXPECT_EQ (second.width, first.width);
    EXPECT_EQ (second.height, first.height);

    juce::Thread::sleep (restoreSettles);
    EXPECT_TRUE (screenshot (reopened, screenshotFolder().getChildFile ("file-browser-reopened.png")));
    quit (editor);

    values = settings();
    EXPECT_EQ (values["BrowserWindowOpen"], "true");
    state = treeState (values);
    ASSERT_NE (state, nullptr) << values.getDescription();
    ASSERT_NE (stateOf (*state, inner), nullptr) << values["FileTreeState"];
    EXPECT_EQ (stateOf (*state, inner)->getTagName(), "OPEN") << values["FileTreeState"];
    EXPECT_TRUE (selects (*state, song)) << values["FileTreeState"];
}

TEST_F (ToolWindowsProgram, EscapeInTheFileBrowsersTreeClosesItForGood)
{
    ASSERT_TRUE (alpha.createDirectory());
    auto editor = startEditor ("Untitled");
    ASSERT_TRUE (editor.window.isNotEmpty());

    const auto browser = openFileBrowser (editor);
    ASSERT_TRUE (browser.isNotEmpty()) << "windows:" << windowNames (*editor.program);
    juce::Thread::sleep (folderReads);
    ASSERT_TRUE (editor.program->click (browser, firstTreeRowX, firstTreeRowY));
    ASSERT_TRUE (editor.program->sendKeys (browser, "Escape"));
    EXPECT_TRUE (pollUntil ([&] { return ! editor.program->visibleWindows().contains (browser); }, deadline::reaction))
        << "windows:" << windowNames (*editor.program);

    quit (editor);
    EXPECT_EQ (settings()["BrowserWindowOpen"], "false");
    EXPECT_EQ (settings()["BrowserRoot"], music.getFullPathName());
}
