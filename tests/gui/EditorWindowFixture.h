#pragma once

// Runs the built kestrolin as a user would, on the test's own virtual X
// display, and drives its windows with xdotool: what a person sees (window
// titles, dialogs, menus) and what the program leaves on disk.

#include "gui/support/RunningProgram.h"
#include "support/AudioFixtures.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace torvex::test
{

/** Deadlines of the waits; generous, the machine is shared. */
namespace deadline
{
    /** Start-up up to the main window, audio device and X server included. */
    inline constexpr int windowAppears = 60000;
    /** A reaction to a key, a click or a change on disk. */
    inline constexpr int reaction = 20000;
    /** From Ctrl+Q (or a refused start) to the end of the process. */
    inline constexpr int exit = 30000;
}

/** The editor running with its main window found. */
struct Editor
{
    std::unique_ptr<RunningProgram> program;
    juce::String window;
};

/** Each test has a workspace of its own: a HOME, a TMPDIR and a folder
    for projects, all removed afterwards. */
class EditorWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* display = std::getenv ("DISPLAY");
        ASSERT_TRUE (display != nullptr && *display != 0)
            << "these tests start the editor and need an X display; run them through ctest, or as "
               "tests/gui/run-with-display.sh <test program>";
        ASSERT_TRUE (projects.createDirectory());
    }

    static juce::File settingsFileOf (const juce::File& homeFolder)
    {
        return homeFolder.getChildFile (".config/quillfern/Kestrolin.settings");
    }

    juce::StringPairArray settings() const { return readSettings (settingsFileOf (home)); }

    /** Answers the usage-statistics question ahead, as a user who said
        "No thanks" on an earlier start. */
    static void seedConsent (const juce::File& homeFolder)
    {
        juce::StringPairArray values (false);
        values.set ("UsageStatsEnabled", "false");
        ASSERT_TRUE (writeSettings (settingsFileOf (homeFolder), values));
    }

    struct Start
    {
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> environment;
        /** Empty: the test's own HOME and TMPDIR. */
        juce::File home;
        juce::File temporaryFolder;
        bool consentAnswered = true;
        bool withDisplay = true;
    };

    std::unique_ptr<RunningProgram> launch (Start start)
    {
        if (start.home == juce::File())
            start.home = home;

        if (start.temporaryFolder == juce::File())
            start.temporaryFolder = temporary;

        if (start.consentAnswered && ! settingsFileOf (start.home).existsAsFile())
            seedConsent (start.home);

        RunningProgram::Options options;
        options.program = KESTROLIN_BINARY;
        options.arguments = start.arguments;
        options.home = start.home;
        options.temporaryFolder = start.temporaryFolder;
        options.logFolder = workspace / ("run-" + juce::String (++runs));
        options.workingDirectory = projects;
        options.environment = start.environment;
        options.withDisplay = start.withDisplay;
        return std::make_unique<RunningProgram> (options);
    }

    /** Starts the editor and waits for its main window under the title. */
    /** A start that opens the project named on the command line. */
    static Start opening (const juce::File& project)
    {
        Start start;
        start.arguments = { project.getFullPathName().toStdString() };
        return start;
    }

    Editor startEditor (const juce::String& title) { return startEditor (title, Start()); }

    Editor startEditor (const juce::String& title, Start start)
    {
        Editor editor;
        editor.program = launch (std::move (start));
        EXPECT_TRUE (editor.program->started());
        editor.window = editor.program->waitForWindow (title, deadline::windowAppears);
        EXPECT_TRUE (editor.window.isNotEmpty())
            << "no window \"" << title << "\"; windows named:" << windowNames (*editor.program)
            << "\nstderr: " << editor.program->standardError();

        // As a user does, the test waits for the splash to go: it stays on
        // top, and a click or key meanwhile would meet it or the focus
        // change its going makes.
        EXPECT_TRUE (pollUntil ([&] { return numWindowsNamed (*editor.program, splashTitle) == 0; }, deadline::windowAppears))
            << "the splash stayed; windows:" << windowNames (*editor.program);
        return editor;
    }

    static constexpr const char* splashTitle = "Kestrolin";

    static std::string windowNames (const RunningProgram& program)
    {
        std::string names;

        for (const auto& id : program.visibleWindows())
            names += " \"" + windowName (id).toStdString() + "\"";

        return names;
    }

    /** Ctrl+Q in the main window; the program must end with exit code 0. */
    static void quit (Editor& editor)
    {
        ASSERT_TRUE (editor.program->sendKeys (editor.window, "ctrl+q"));
        const auto code = editor.program->waitForExit (deadline::exit);
        ASSERT_TRUE (code.has_value()) << "still running after Ctrl+Q; windows:" << windowNames (*editor.program);
        EXPECT_EQ (*code, 0) << editor.program->standardError();
    }

    /** A command-line run of kestrolin in the projects folder (no display,
        a HOME of its own); agents' routing as the test says. */
    ProgramRun kestrolin (const std::vector<std::string>& arguments, bool routed = false) const
    {
        ProgramOptions options;
        options.workingDirectory = projects;
        options.environment.emplace_back ("KESTROLIN_AGENT_ROUTING", routed ? "1" : "0");
        return runProgram (KESTROLIN_BINARY, arguments, options);
    }

    /** A saved package "<name>.torvex" in the projects folder: one empty
        track, and with audio a second track holding a 2 s clip at 0. */
    juce::File makePackage (const juce::String& name, bool withAudio)
    {
        const auto package = projects.getChildFile (name + ".torvex");
        auto run = kestrolin ({ "create", package.getFullPathName().toStdString() });
        EXPECT_EQ (run.exitCode, 0) << run.err;

        if (withAudio)
        {
            const auto tone = projects.getChildFile ("tone.wav");
            EXPECT_TRUE (writeTestAudio (tone, 2, 2.0));
            run = kestrolin ({ "import", package.getFullPathName().toStdString(), tone.getFullPathName().toStdString(),
                               "--position", "0" });
            EXPECT_EQ (run.exitCode, 0) << run.err;
        }

        return package;
    }

    /** The open document as the running editor answers an agent's "info":
        the verb goes to the editor through the package's marker. */
    nlohmann::json infoThroughEditor (const juce::File& package) const
    {
        const auto run = kestrolin ({ "info", package.getFullPathName().toStdString(), "--json" }, true);
        EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
        return nlohmann::json::accept (run.out) ? nlohmann::json::parse (run.out) : nlohmann::json();
    }

    /** Picks a file in JUCE's own file chooser (what a machine without
        zenity or kdialog shows): types the full path into its file name box
        and confirms. The first Return moves the browser to the path's
        folder, the second chooses the name. */
    static void chooseInFileChooser (const RunningProgram& program, const juce::String& title, const juce::File& path)
    {
        typeIntoFileChooser (program, title, path.getFullPathName(), "Return Return");
    }

    /** Types the text into the file name box of JUCE's chooser and presses
        the keys; a plain name with one Return chooses it in the folder the
        chooser shows. */
    static void typeIntoFileChooser (const RunningProgram& program, const juce::String& title, const juce::String& text,
                                     const juce::String& keys)
    {
        const auto chooser = program.waitForWindow (title, deadline::reaction);
        ASSERT_TRUE (chooser.isNotEmpty()) << "no chooser \"" << title << "\"; windows:" << windowNames (program);
        const auto shot = screenshotFolder().getChildFile ("chooser-" + juce::File::createLegalFileName (text) + ".png");

        // The dialog is mapped before it has taken the keyboard focus it
        // asks for; a click meanwhile may land before the focus moves back,
        // and the typing goes elsewhere. Each attempt waits for the focus,
        // and the box is looked at and the click and the typing repeated
        // while it stays empty.
        for (int attempt = 1; attempt <= typingAttempts; ++attempt)
        {
            EXPECT_TRUE (pollUntil ([&] { return hasKeyboardFocus (chooser); }, deadline::reaction))
                << "the chooser \"" << title << "\" never took the keyboard focus";
            const auto geometry = windowGeometry (chooser);
            ASSERT_TRUE (program.click (chooser, geometry.width / 2, geometry.height - fileNameBoxAboveBottom));
            ASSERT_TRUE (program.sendKeys (chooser, "ctrl+a BackSpace"));
            ASSERT_TRUE (program.typeText (chooser, text));

            if (text.isEmpty() || pollUntil ([&] { return fileNameBoxShowsText (chooser, geometry, shot); }, typingShows))
                break;
        }

        for (const auto& key : juce::StringArray::fromTokens (keys, " ", {}))
            ASSERT_TRUE (program.sendKeys (chooser, key));
    }

    /** Presses the keys in the main window until the window with that
        title shows: under load a key press at times goes missing. A press
        that comes late meets the window it opened, which blocks the main
        window, and does nothing. */
    static void pressUntilWindow (const Editor& editor, const juce::String& keys, const juce::String& title)
    {
        for (int attempt = 0; attempt < menuAttempts; ++attempt)
        {
            ASSERT_TRUE (editor.program->sendKeys (editor.window, keys));

            if (editor.program->waitForWindow (title, deadline::reaction / menuAttempts).isNotEmpty())
                return;
        }

        ADD_FAILURE() << keys << " opened no \"" << title << "\"; windows:" << windowNames (*editor.program);
    }

    /** Return in an open menu, until the menu has closed: under load
        the menu at times misses a Return that follows its arrow keys. */
    static void chooseHighlighted (const Editor& editor)
    {
        for (int attempt = 0; attempt < menuAttempts; ++attempt)
        {
            ASSERT_TRUE (editor.program->sendKeys (editor.window, "Return"));

            if (pollUntil ([&] { return numWindowsNamed (*editor.program, "menu") == 0; }, deadline::reaction / menuAttempts))
                return;
        }

        ADD_FAILURE() << "the menu stayed open; windows:" << windowNames (*editor.program);
    }

    static int numWindowsNamed (const RunningProgram& program, const juce::String& name)
    {
        int count = 0;

        for (const auto& id : program.visibleWindows())
            if (windowName (id) == name)
                ++count;

        return count;
    }

    /** Opens the File menu with a click on its name in the menu bar and
        returns the popup's window. JUCE closes a menu at once when, at its
        first look, none of the program's windows has the keyboard focus; a
        click moves the focus itself, so without a window manager the menu
        may close again before it is seen: the main window gets the focus
        first, and a menu that did not stay is clicked open once more. */
    static juce::String openFileMenu (const Editor& editor)
    {
        const auto before = editor.program->visibleWindows();
        juce::String popup;

        for (int attempt = 0; attempt < menuAttempts && popup.isEmpty(); ++attempt)
        {
            EXPECT_TRUE (editor.program->focus (editor.window));
            EXPECT_TRUE (editor.program->click (editor.window, fileMenuX, fileMenuY));

            pollUntil ([&]
                       {
                           for (const auto& id : editor.program->visibleWindows())
                               if (! before.contains (id))
                                   popup = id;

                           return popup.isNotEmpty();
                       },
                       deadline::reaction / menuAttempts);
        }

        if (popup.isEmpty())
            screenshot ("root", screenshotFolder().getChildFile ("file-menu-missing.png"));

        return popup;
    }

    static juce::File screenshotFolder() { return juce::File (KESTROLIN_SCREENSHOT_DIR); }

    /** Where "File" sits in the menu bar at the window's top left. */
    static constexpr int fileMenuX = 16;
    static constexpr int fileMenuY = 10;
    static constexpr int menuAttempts = 3;
    /** The file name box of JUCE's chooser, above the dialog's bottom edge. */
    static constexpr int fileNameBoxAboveBottom = 64;
    static constexpr int typingAttempts = 3;
    static constexpr int typingShows = 2000;

    /** Whether the chooser's file name box shows text: more columns of
        its left half than a caret takes hold pixels clearly brighter or
        darker than the box's own colour at its left edge. The screenshot
        lands in the file. */
    static bool fileNameBoxShowsText (const juce::String& chooser, const WindowGeometry& geometry, const juce::File& shot)
    {
        if (! screenshot (chooser, shot))
            return false;

        const auto image = juce::ImageFileFormat::loadFrom (shot);
        const auto middle = geometry.height - fileNameBoxAboveBottom;
        // The box starts right of its "file:" caption; glyphs reach a few
        // pixels above and below its middle line.
        constexpr int boxInside = 45;
        constexpr int glyphReach = 3;
        constexpr int caretColumns = 3;

        if (! image.isValid() || middle - glyphReach < 0 || middle + glyphReach >= image.getHeight())
            return false;

        const auto box = image.getPixelAt (boxInside, middle - glyphReach).getBrightness();
        int inkedColumns = 0;

        for (auto x = boxInside; x < image.getWidth() / 2; ++x)
            for (auto y = middle - glyphReach; y <= middle + glyphReach; ++y)
                if (std::abs (image.getPixelAt (x, y).getBrightness() - box) > 0.3f)
                {
                    ++inkedColumns;
                    break;
                }

        return inkedColumns > caretColumns;
    }

    TemporaryFolder workspace;
    juce::File home = workspace / "home";
    juce::File temporary = workspace / "tmp";
    juce::File projects = workspace / "projects";
    int runs = 0;
};

} // namespace torvex::test
