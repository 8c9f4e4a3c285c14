// The editor's window as a user meets it: the title, the menu bar, saving
// and opening through the file chooser, quitting, a second start and the
// usage-statistics question.

#include "gui/EditorWindowFixture.h"

#include <regex>

using namespace torvex::test;

namespace
{
    using EditorWindow = EditorWindowFixture;

    bool contains (const std::string& text, const std::string& part)
    {
        // A match at position 0 counts as found, since npos is the one result that means absent.
        // An empty part would be found in any text, so callers pass words that say something.
        return text.find (part) != std::string::npos;
    }
}

TEST_F (EditorWindow, TitleShowsUnsavedEditsUntilTheyAreUndone)
{
    auto editor = startEditor ("Untitled");
    // The window is handled by its id, and an empty id means that none came up. ASSERT ends the
    // test here, because each step below needs an id to send keys to.
    ASSERT_TRUE (editor.window.isNotEmpty());
    EXPECT_TRUE (screenshot (editor.window, screenshotFolder().getChildFile ("main-window.png")));

    ASSERT_TRUE (editor.program->sendKeys (editor.window, "ctrl+a"));
    ASSERT_TRUE (editor.program->sendKeys (editor.window, "Delete"));
    // The editor is another process, so the title changes some time after the key is sent. The
    // wait polls until the deadline, and on failure the message shows the title the window really
    // has.
    EXPECT_TRUE (waitForWindowName (editor.window, "Untitled - Edited", deadline::reaction)) << windowName (editor.window);

    ASSERT_TRUE (editor.program->sendKeys (editor.window, "ctrl+z"));
    // Undo has to bring back the plain title, so the edited mark must follow the state of the
    // document. A flag that the first edit sets and only a save clears would fail here.
    EXPECT_TRUE (waitForWindowName (editor.window, "Untitled", deadline::reaction)) << windowName (editor.window);
}

TEST_F (EditorWindow, ClickingFileInTheMenuBarOpensItsMenu)
{
    auto editor = startEditor ("Untitled");
    ASSERT_TRUE (editor.window.isNotEmpty());

    const auto popup = openFileMenu (editor);
    ASSERT_TRUE (popup.isNotEmpty()) << "no menu window appeared";
    EXPECT_TRUE (screenshot (popup, screenshotFolder().getChildFile ("file-menu.png")));
    // "root" takes the whole display, so this picture shows where the menu lies relative to the
    // window, which the picture of the popup alone cannot.
    EXPECT_TRUE (screenshot ("root", screenshotFolder().getChildFile ("file-menu-on-screen.png")));

    // A menu is a window the window manager leaves alone, below the bar.
    const auto description = runTool ({ "xwininfo", "-id", popup });
    EXPECT_TRUE (contains (description.out, "Override Redirect State: yes")) << description.out;
    const auto menu = windowGeometry (popup);
    const auto main = windowGeometry (editor.window);
    // The popup's top has to be at least fileMenuY below the window's top, and its left edge less
    // than 200 pixels right of the window's. With the window at x = 100, a menu at 299 passes and
    // one at 300 fails.
    EXPECT_GE (menu.y, main.y + fileMenuY);
    EXPECT_LT (menu.x, main.x + 200);

    ASSERT_TRUE (editor.program->sendKeys (editor.window, "Escape"));
    // The list of windows is fetched anew on each poll. Looking for the popup's own id keeps other
    // windows that are still open from mattering.
    EXPECT_TRUE (pollUntil ([&] { return ! editor.program->visibleWindows().contains (popup); }, deadline::reaction));
}

TEST_F (EditorWindow, SaveAsMakesAPackageInTheChosenFolder)
{
    const auto folder = projects.getChildFile ("F");
    ASSERT_TRUE (folder.createDirectory());
    auto editor = startEditor ("Untitled");
    ASSERT_TRUE (editor.window.isNotEmpty());

    pressUntilWindow (editor, "ctrl+shift+s", "Save As...");
    // The name is given without an extension. The save has to turn "Song" into the package folder
    // Song.torvex with Project.json inside, and leave nothing called plain "Song" behind.
    chooseInFileChooser (*editor.program, "Save As...", folder.getChildFile ("Song"));

    const auto project = folder.getChildFile ("Song.torvex/Project.json");
    EXPECT_TRUE (pollUntil ([&] { return project.existsAsFile(); }, deadline::reaction));
    // The title shows the package folder's name, not Project.json, and the comparison also fails
    // if " - Edited" is still there after the save.
    EXPECT_TRUE (waitForWindowName (editor.window, "Song.torvex", deadline::reaction)) << windowName (editor.window);
    EXPECT_FALSE (folder.getChildFile ("Song").exists());

    const auto out = editor.program->standardOutput();
    // The newline is part of the searched text, so the path has to end there. Without it,
    // "initialSaveDirectory: .../F" would also be found in a line that goes on as
    // ".../F/Song.torvex".
    EXPECT_TRUE (contains (out, "file saved: " + project.getFullPathName().toStdString() + "\n")) << out;
    EXPECT_TRUE (contains (out, "initialSaveDirectory: " + folder.getFullPathName().toStdString() + "\n")) << out;

    // The last project is remembered at the save, on disk at once.
    const auto package = folder.getChildFile ("Song.torvex").getFullPathName();
    // settings() is called inside the poll, so each try sees the current values. The two checks
    // after it read once without waiting, so those values must be stored no later than
    // LastProjectFile.
    EXPECT_TRUE (pollUntil ([&] { return settings()["LastProjectFile"] == package; }, deadline::reaction))
        << settings().getDescription();
    EXPECT_EQ (settings()["InitialSaveDirectory"], folder.getFullPathName());
    // The value is a list that may hold more projects, so the test looks for the package in it
    // instead of comparing the whole text.
    EXPECT_TRUE (settings()["RecentProjectFiles"].contains (package)) << settings()["RecentProjectFiles"];

    // The next Save As starts in F: a plain name lands there.
    pressUntilWindow (editor, "ctrl+shift+s", "Save As...");
    // No folder is typed, so the chooser's starting folder alone decides where the package goes.
    typeIntoFileChooser (*editor.program, "Save As...", "Other", "Return");
    // On failure the message gives the number of files and folders below the parent of F. A count
    // larger than F's own contents explain hints that the package landed next to F.
    EXPECT_TRUE (pollUntil ([&] { return folder.getChildFile ("Other.torvex/Project.json").existsAsFile(); }, deadline::reaction))
        << folder.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, true).size();
    EXPECT_TRUE (waitForWindowName (editor.window, "Other.torvex", deadline::reaction)) << windowName (editor.window);
}

TEST_F (EditorWindow, OpenFileAndRevertToSaved)
{
    const auto package = makePackage ("Song", false);
    auto editor = startEditor ("Untitled");
    ASSERT_TRUE (editor.window.isNotEmpty());

    // Choosing a package's Project.json opens the package.
    pressUntilWindow (editor, "ctrl+o", "Open File");
    chooseInFileChooser (*editor.program, "Open File", package.getChildFile ("Project.json"));
    // The chosen file lies inside the package, but the title has to name the package, which shows
    // that the editor went from Project.json to the folder around it.
    EXPECT_TRUE (waitForWindowName (editor.window, "Song.torvex", deadline::reaction)) << windowName (editor.window);
    EXPECT_TRUE (contains (editor.program->standardOutput(), "loading: ")) << editor.program->standardOutput();
    // The folder remembered for the next opening is the one that holds the chosen file. As that
    // file is Project.json, this is the package itself and not the folder the package lies in.
    EXPECT_TRUE (contains (editor.program->standardOutput(), "initialOpenDirectory = " + package.getFullPathName().toStdString()))
        << editor.program->standardOutput();

    ASSERT_TRUE (editor.program->sendKeys (editor.window, "ctrl+a"));
    ASSERT_TRUE (editor.program->sendKeys (editor.window, "Delete"));
    // Without an edit the revert below would have nothing to undo and prove nothing, so the test
    // stops if the title does not show one.
    ASSERT_TRUE (waitForWindowName (editor.window, "Song.torvex - Edited", deadline::reaction)) << windowName (editor.window);
    // The text is read after the edit and before the revert. Comparing it again at the end shows
    // that reverting loads the saved project without writing to it.
    const auto saved = package.getChildFile ("Project.json").loadFileAsString();

    // File: New Project..., Open..., Open Recent, Save, Save as..., Revert
    // to Saved: the sixth item the arrow keys reach while all are enabled.
    const auto menu = openFileMenu (editor);
    ASSERT_TRUE (menu.isNotEmpty());
    // The first Down highlights the first item, so six presses reach the sixth. Adding, moving or
    // disabling an item above "Revert to Saved" changes the number needed here.
    ASSERT_TRUE (editor.program->sendKeys (editor.window, "Down Down Down Down Down Down"));
    chooseHighlighted (editor);
    const auto question = editor.program->waitForWindow ("Revert to Saved?", deadline::reaction);

    // The picture is taken before the ASSERT below ends the test, so that it shows what was on the
    // display when the question failed to appear.
    if (question.isEmpty())
        screenshot ("root", screenshotFolder().getChildFile ("revert-not-asked.png"));

    ASSERT_TRUE (question.isNotEmpty()) << "windows:" << windowNames (*editor.program);
    ASSERT_TRUE (editor.program->sendKeys (question, "Return"));

    EXPECT_TRUE (waitForWindowName (editor.window, "Song.torvex", deadline::reaction)) << windowName (editor.window);
    // The title says no more than that the edited mark is gone. The track count checks the content
    // of the project as well.
    EXPECT_EQ (infoThroughEditor (package)["result"]["tracks"].size(), 1u);
    EXPECT_EQ (package.getChildFile ("Project.json").loadFileAsString(), saved);
    EXPECT_FALSE (package.getChildFile ("Autosave.json").exists());
}

TEST_F (EditorWindow, QuitStoresTheWindowAndTheFoldersButNoLastProject)
{
    auto editor = startEditor ("Untitled");
    ASSERT_TRUE (editor.window.isNotEmpty());
    // The settings are read once right after this, without polling, so the test relies on quit()
    // returning when the editor has finished writing them.
    quit (editor);

    const auto values = settings();
    EXPECT_TRUE (values["MainWindowState"].isNotEmpty()) << values.getDescription();
    // Values are stored as text. A missing key reads as an empty string, so comparing with "false"
    // also proves that the key was written.
    EXPECT_EQ (values["BrowserWindowOpen"], "false");
    // Opening and saving start in different folders: Music for the one, its Kestrolin subfolder
    // for the other. The subfolder also has to exist on disk, as checked below.
    EXPECT_EQ (values["InitialOpenDirectory"], home.getChildFile ("Music").getFullPathName());
    EXPECT_EQ (values["InitialSaveDirectory"], home.getChildFile ("Music/Kestrolin").getFullPathName());
    // Nothing was opened or saved in this run, so the list may well be empty. The test asks for
    // the key and not for a value.
    EXPECT_TRUE (values.containsKey ("RecentProjectFiles")) << values.getDescription();
    EXPECT_TRUE (home.getChildFile ("Music/Kestrolin").isDirectory());
    // The last project is written when one is opened or saved, never at quit.
    EXPECT_FALSE (values.containsKey ("LastProjectFile")) << values.getDescription();
}

TEST_F (EditorWindow, ASecondStartWithTheSameHomeEndsAndNamesTheFilesItLeft)
{
    auto first = startEditor ("Untitled");
    ASSERT_TRUE (first.window.isNotEmpty());

    // The first command line is empty and the second names two files. An empty one has no names to
    // report, so for it just the exit and its code are checked.
    const std::vector<std::vector<std::string>> commandLines { {}, { "a.wav", "b.torvex" } };
    // Files the window would open: a first word that names nothing that
    // exists is a mistyped command, refused before the window is looked for.
    ASSERT_TRUE (projects.getChildFile ("a.wav").replaceWithText ("audio"));
    ASSERT_TRUE (projects.getChildFile ("b.torvex").createDirectory());

    for (const auto& arguments : commandLines)
    {
        Start start;
        start.arguments = arguments;
        // Each second start gets a temporary folder of its own, tmp-second-0 and tmp-second-2,
        // while its home is left as it was. It must therefore find the running editor without
        // sharing a temporary folder with it.
        start.temporaryFolder = workspace / ("tmp-second-" + juce::String ((int) arguments.size()));
        auto second = launch (start);
        const auto code = second->waitForExit (deadline::exit);
        // No exit code means that the program was still running at the deadline. The test has to
        // stop then, because *code below would read an empty optional.
        ASSERT_TRUE (code.has_value()) << "a second start kept running; windows:" << windowNames (*second);
        EXPECT_EQ (*code, 0) << second->standardError();

        for (const auto& name : arguments)
            EXPECT_TRUE (contains (second->standardError(), name)) << second->standardError();
    }

    EXPECT_TRUE (first.program->isRunning());
    // The second starts exit with 0 and must leave the first editor running, with its untitled
    // document still in place.
    EXPECT_EQ (windowName (first.window), "Untitled");
}

TEST_F (EditorWindow, ASecondStartHandsItsFileToTheRunningWindowWhichAsksToSaveFirst)
{
    const auto song = makePackage ("Song", false);
    // The returned path is not needed: the package just has to exist in the projects folder, where
    // the second start finds it by its bare name.
    makePackage ("Other", false);
    ASSERT_TRUE (projects.getChildFile ("noise.wav").replaceWithText ("not audio"));

    auto first = startEditor ("Song.torvex", opening (song));
    ASSERT_TRUE (first.window.isNotEmpty());
    ASSERT_TRUE (first.program->sendKeys (first.window, "ctrl+a"));
    ASSERT_TRUE (first.program->sendKeys (first.window, "Delete"));
    ASSERT_TRUE (waitForWindowName (first.window, "Song.torvex - Edited", deadline::reaction)) << windowName (first.window);

    // Starts the program again with one file name and waits for it to end. It returns only after
    // the exit, so whatever the running window asks afterwards cannot be something the second
    // start waits for.
    const auto secondStart = [this] (const std::string& name)
    {
        Start start;
        start.arguments = { name }; // relative to the second start's folder
        start.temporaryFolder = workspace / ("tmp-second-" + juce::String (name));
        auto second = launch (start);
        const auto code = second->waitForExit (deadline::exit);
        EXPECT_TRUE (code.has_value()) << "a second start kept running";
        // When there is no exit code, value_or turns it into -1, which fails this check too
        // instead of reading an empty optional. The lambda then goes on and still prints the error
        // output.
        EXPECT_EQ (code.value_or (-1), 0) << second->standardError();
        // The name was given relative, but the full path has to be reported. The running editor
        // may have another working folder, where the bare name would mean a different file.
        EXPECT_TRUE (contains (second->standardError(), "opening there: " + projects.getChildFile (name).getFullPathName().toStdString()))
            << second->standardError();
    };

    // The window's own edit is not dropped unasked.
    secondStart ("Other.torvex");
    // The question belongs to the first program, as that one holds the unsaved edit. The title may
    // change to Other.torvex only after it has been answered.
    const auto question = first.program->waitForWindow ("Save the changes?", deadline::reaction);
    ASSERT_TRUE (question.isNotEmpty()) << "windows:" << windowNames (*first.program);
    ASSERT_TRUE (first.program->sendKeys (question, "Return"));
    EXPECT_TRUE (waitForWindowName (first.window, "Other.torvex", deadline::reaction))
        << windowName (first.window) << "\nstdout: " << first.program->standardOutput() << "\nstderr: " << first.program->standardError();

    // A file the window cannot open says so where the user looks.
    secondStart ("noise.wav");
    const auto alert = first.program->waitForWindow ("Error", deadline::reaction);
    EXPECT_TRUE (alert.isNotEmpty()) << "windows:" << windowNames (*first.program);
    // The second start still exits with 0 for noise.wav, since the handing over itself works. The
    // failed opening is reported in the running window, which has to keep the project it already
    // shows.
    EXPECT_EQ (windowName (first.window), "Other.torvex");
}

TEST_F (EditorWindow, ALockThatCannotBeMadeIsReportedAndTheWindowStillOpens)
{
    const auto lockFile = home.getChildFile (".config/quillfern/Kestrolin.lock");
    const auto elsewhere = workspace / "elsewhere.lock";

    // One way to make the lock impossible. The reason is the text expected after the path in the
    // reported message.
    struct Case
    {
        const char* label;
        // This runs inside the loop and not while the table is built. Both cases put something at
        // the same path, so the second can be arranged only after the first has been cleared away.
        std::function<bool()> arrange;
        std::string reason;
    };

    // The link leads to an ordinary empty file that exists, so it is the link itself that has to
    // be refused and not a missing target. "Is a directory" is the system's own text for opening a
    // folder as a file.
    const std::vector<Case> cases {
        { "a link where the lock file belongs",
          [&] { return elsewhere.replaceWithText ("") && lockFile.getParentDirectory().createDirectory()
                       && elsewhere.createSymbolicLink (lockFile, true); },
          "it is a symbolic link" },
        { "a folder where the lock file belongs", [&] { return lockFile.createDirectory().wasOk(); }, "Is a directory" },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.arrange()) << c.label;
        auto editor = startEditor ("Untitled");
        ASSERT_TRUE (editor.window.isNotEmpty()) << c.label;

        const auto err = editor.program->standardError();
        // The closing bracket is part of the searched text, so the reason must be exactly the
        // expected one with nothing added to it.
        EXPECT_TRUE (contains (err, "could not take the single-instance lock (" + lockFile.getFullPathName().toStdString()
                                        + ": " + c.reason + ")"))
            << c.label << ": " << err;

        quit (editor);
        // The path has to be free before the next case puts its own obstacle there, and the editor
        // has quit by then. deleteRecursively is used because the obstacle may be a folder.
        ASSERT_TRUE (lockFile.deleteRecursively()) << c.label;
    }
}

TEST_F (EditorWindow, AnotherHomeOpensASecondWindow)
{
    auto first = startEditor ("Untitled");
    ASSERT_TRUE (first.window.isNotEmpty());

    Start start;
    // Both the home and the temporary folder differ from the first start's, so the second editor
    // has neither in common with the one already running.
    start.home = workspace / "other-home";
    start.temporaryFolder = workspace / "other-tmp";
    auto second = startEditor ("Untitled", start);
    EXPECT_TRUE (second.window.isNotEmpty());
    // Both windows carry the title "Untitled". Comparing the ids makes sure that the search did
    // not simply find the first editor's window again.
    EXPECT_NE (second.window, first.window);
    EXPECT_TRUE (first.program->isRunning());
}

TEST_F (EditorWindow, WithoutADisplayTheEditorSaysSoAndExitsOne)
{
    Start start;
    start.withDisplay = false;
    // launch() is used in place of startEditor() because no window can appear, and there is
    // nothing to wait for but the exit.
    auto program = launch (start);
    const auto code = program->waitForExit (deadline::exit);
    ASSERT_TRUE (code.has_value()) << "still running; stdout: " << program->standardOutput()
                                   << "\nstderr: " << program->standardError();
    EXPECT_EQ (*code, 1);
    const auto err = program->standardError();
    // This check has to stand beside the next one. For an empty text find() gives npos, and size()
    // - 1 wraps round to the same value, so the one-line check alone would pass.
    EXPECT_FALSE (err.empty());
    // The first newline has to be the last character. For the text "abc\n" the size is 4 and the
    // newline is at 3, so it passes; a second line would put the first newline earlier.
    EXPECT_EQ (err.find ('\n'), err.size() - 1) << "one line: " << err;
}

TEST_F (EditorWindow, AFreshHomeGetsAClientIdAndEscapeDeclinesSharing)
{
    Start start;
    // With this flag off the home holds no answer yet, which is what makes the question come up.
    start.consentAnswered = false;
    auto editor = startEditor ("Untitled", start);
    ASSERT_TRUE (editor.window.isNotEmpty());

    const auto question = editor.program->waitForWindow ("Share anonymous usage statistics?", deadline::reaction);
    ASSERT_TRUE (question.isNotEmpty()) << "windows:" << windowNames (*editor.program);

    // regex_match compares the whole value, so exactly 32 lower-case hexadecimal digits pass. The
    // empty string read before the id is stored does not, and the poll goes on.
    const std::regex clientId ("[0-9a-f]{32}");
    EXPECT_TRUE (pollUntil ([&] { return std::regex_match (settings()["AnalyticsClientId"].toStdString(), clientId); },
                            deadline::reaction))
        << settings().getDescription();
    // While the question is open there must be no answer at all. A stored "false" at this point
    // would look like a refusal the user has not given.
    EXPECT_FALSE (settings().containsKey ("UsageStatsEnabled"));

    ASSERT_TRUE (editor.program->sendKeys (question, "Escape"));
    // Escape has to be stored as a real answer, "false". Leaving the key out would be the same
    // state as not having been asked.
    EXPECT_TRUE (pollUntil ([&] { return settings()["UsageStatsEnabled"] == "false"; }, deadline::reaction))
        << settings().getDescription();
    EXPECT_TRUE (pollUntil ([&] { return ! editor.program->visibleWindows().contains (question); }, deadline::reaction));
}
