// The tool windows of the running editor as a user meets them: the About
// window's size on the screen, one About window however often it is asked
// for, a File Browser left open at quit that opens again, in the same
// state, at the next start, and Escape closing the File Browser.

#include "gui/EditorWindowFixture.h"

#include <cmath>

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

    /** Whether the picture holds a pixel unlike its top left one. */
    bool showsMoreThanOneColour (const juce::File& picture)
    {
        const auto image = juce::ImageFileFormat::loadFrom (picture);

        if (! image.isValid())
            return false;

        const auto corner = image.getPixelAt (0, 0);

        for (auto y = 0; y < image.getHeight(); ++y)
            for (auto x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) != corner)
                    return true;

        return false;
    }

    /** How long a step in the tree gets to show: the browser reads an opened
        folder on a thread of low priority, which a busy machine starves. A
        step that does not show in time is left to the next attempt. */
    constexpr int treeStepShows = 10000;
    /** The first row of the browser's tree, below its folder box. */
    constexpr int firstTreeRowX = 80;
    constexpr int firstTreeRowY = 40;

    // The tree's rows in the browser's picture: their middles 22 pixels
    // apart, an item's icon 20 pixels further right for each folder it is
    // in, and the highlight of a selected row reaching the right edge.
    constexpr int firstTreeRowMiddle = 48;
    constexpr int treeRowHeight = 22;
    constexpr int topLevelIconX = 44;
    constexpr int indentPerLevel = 20;
    constexpr int iconSlack = 10;
    constexpr int glyphReach = 4;
    constexpr int highlightProbeX = 270;
    constexpr float inkContrast = 0.15f;
    constexpr float highlightContrast = 0.06f;

    /** What the browser's picture shows in one row of its tree. */
    struct ShownRow
    {
        /** The left edge of the item's icon; -1 when the row is empty. */
        int iconX = -1;
        bool highlighted = false;

        /** Whether the row holds an item that many folders deep. */
        bool showsItemAt (int level) const
        {
            return iconX >= 0 && std::abs (iconX - (topLevelIconX + level * indentPerLevel)) <= iconSlack;
        }
    };

    /** Takes the browser's picture (into the file) and reads the row in it. */
    ShownRow shownRow (const juce::String& browser, int row, const juce::File& shot)
    {
        ShownRow shown;

        if (! screenshot (browser, shot))
            return shown;

        const auto image = juce::ImageFileFormat::loadFrom (shot);
        const auto middle = firstTreeRowMiddle + row * treeRowHeight;

        if (! image.isValid() || middle + glyphReach >= image.getHeight() || highlightProbeX >= image.getWidth())
            return shown;

        // The left edge lies outside every highlight.
        const auto background = image.getPixelAt (0, middle).getBrightness();

        for (auto y = middle - glyphReach; y <= middle + glyphReach; ++y)
            for (auto x = 0; x < image.getWidth() / 2; ++x)
                if (std::abs (image.getPixelAt (x, y).getBrightness() - background) > inkContrast)
                {
                    if (shown.iconX < 0 || x < shown.iconX)
                        shown.iconX = x;

                    break;
                }

        shown.highlighted = std::abs (image.getPixelAt (highlightProbeX, middle).getBrightness() - background) > highlightContrast;
        return shown;
    }

    /** Waits until the browser's tree shows an item that many folders deep
        in the row, highlighted when asked; false when it did not in time. */
    bool waitForTreeRow (const juce::String& browser, int row, int level, bool highlighted, const juce::File& shot,
                         int timeoutMilliseconds = treeStepShows)
    {
        return pollUntil ([&]
                          {
                              const auto shown = shownRow (browser, row, shot);
                              return shown.showsItemAt (level) && (! highlighted || shown.highlighted);
                          },
                          timeoutMilliseconds);
    }
}

TEST_F (ToolWindowsProgram, AboutIsA600By466WindowAndOpensOnce)
{
    auto editor = startEditor ("Untitled");
    ASSERT_TRUE (editor.window.isNotEmpty());

    chooseAbout (editor);
    const auto about = editor.program->waitForWindow ("About", deadline::reaction);
    ASSERT_TRUE (about.isNotEmpty()) << "windows:" << windowNames (*editor.program);
    // The picture is kept once the window has painted more than its background.
    const auto shot = screenshotFolder().getChildFile ("about-window.png");
    EXPECT_TRUE (pollUntil ([&] { return screenshot (about, shot) && showsMoreThanOneColour (shot); }, deadline::reaction));

    const auto geometry = windowGeometry (about);
    EXPECT_EQ (geometry.width, 600);
    EXPECT_EQ (geometry.height, 466);

    // Choosing About again brings the window that is open to the front with
    // the keyboard focus (the menu had taken it to the editor): once the
    // focus is back, the choice has been carried out.
    chooseAbout (editor);
    EXPECT_TRUE (pollUntil ([&] { return hasKeyboardFocus (about); }, deadline::reaction));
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
        // the song inside. Each step waits until the tree shows it: an
        // opened folder's rows come once the folder has been read.
        const auto shot = screenshotFolder().getChildFile ("file-browser.png");
        waitForTreeRow (browser, 0, 0, false, shot);
        ASSERT_TRUE (editor.program->click (browser, firstTreeRowX, firstTreeRowY));
        waitForTreeRow (browser, 0, 0, true, shot);

        struct Step
        {
            const char* key;
            int row;
            int level;
            bool highlighted;
        };

        for (const auto& step : { Step { "Right", 1, 1, false }, Step { "Down", 1, 1, true }, Step { "Right", 2, 2, false },
                                  Step { "Down", 2, 2, true } })
        {
            ASSERT_TRUE (editor.program->sendKeys (browser, step.key));
            waitForTreeRow (browser, step.row, step.level, step.highlighted, shot);
        }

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

    // What the next quit stores is what the browser shows by then.
    const auto shot = screenshotFolder().getChildFile ("file-browser-reopened.png");
    EXPECT_TRUE (waitForTreeRow (reopened, 1, 1, false, shot, deadline::reaction)) << "Inner did not show";
    EXPECT_TRUE (waitForTreeRow (reopened, 2, 2, true, shot, deadline::reaction)) << "the song did not show selected";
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
    const auto shot = screenshotFolder().getChildFile ("file-browser-escape.png");
    EXPECT_TRUE (waitForTreeRow (browser, 0, 0, false, shot, deadline::reaction)) << "the tree showed no Alpha";
    ASSERT_TRUE (editor.program->click (browser, firstTreeRowX, firstTreeRowY));
    ASSERT_TRUE (editor.program->sendKeys (browser, "Escape"));
    EXPECT_TRUE (pollUntil ([&] { return ! editor.program->visibleWindows().contains (browser); }, deadline::reaction))
        << "windows:" << windowNames (*editor.program);

    quit (editor);
    EXPECT_EQ (settings()["BrowserWindowOpen"], "false");
    EXPECT_EQ (settings()["BrowserRoot"], music.getFullPathName());
}
