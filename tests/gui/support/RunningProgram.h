#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace torvex::test
{

/** Calls the condition every 100 ms until it holds or the deadline passes;
    returns whether it held. The machine is shared, so deadlines are
    generous and nothing is measured. */
bool pollUntil (const std::function<bool()>& condition, int timeoutMilliseconds);

/** What a short helper program (xdotool, import) printed and how it ended. */
struct ToolRun
{
    /** -1 when it could not start or did not end in time. */
    int exitCode = -1;
    std::string out;
};

/** Runs a helper program on the test's display and waits for it. */
ToolRun runTool (const juce::StringArray& command, int timeoutMilliseconds = 30000);

/** A program running in the background on the test's X display, as a user
    would start it from a terminal: its own HOME and TMPDIR (given, so that a
    second run can share them), standard input from /dev/null, standard
    output and standard error going to files that can be read while it runs.
    The environment is the test's own, DISPLAY included, without
    XDG_CACHE_HOME and KESTROLIN_AGENT_ROUTING unless the options set them.
    HOME gets an ALSA configuration whose default device is the null device,
    so that the program's audio needs no sound card.

    Windows are found and driven with xdotool, which the window's process
    shares nothing with: every wait polls with a deadline. The X server of
    the tests has no window manager, so windows have no frame and get the
    keyboard focus only when given it (sendKeys does). Destroying a program
    still running kills it. */
class RunningProgram
{
public:
    struct Options
    {
        std::string program;
        std::vector<std::string> arguments;
        juce::File home;
        juce::File temporaryFolder;
        /** Where standard output and standard error are kept. */
        juce::File logFolder;
        /** When set: the program starts in this folder and PWD names it. */
        juce::File workingDirectory;
        /** Added to (or replacing in) the environment. */
        std::vector<std::pair<std::string, std::string>> environment;
        /** False: the program starts without DISPLAY. */
        bool withDisplay = true;
    };

    explicit RunningProgram (Options options);
    ~RunningProgram();

    RunningProgram (const RunningProgram&) = delete;
    RunningProgram& operator= (const RunningProgram&) = delete;

    /** Whether the program started at all. */
    bool started() const noexcept { return pid > 0; }
    pid_t processId() const noexcept { return pid; }
    bool isRunning();

    /** The exit code once the program has ended within the deadline (-1
        when a signal ended it); nothing when it still runs. */
    std::optional<int> waitForExit (int timeoutMilliseconds);
    /** SIGKILL, then waits for the end: what a crash leaves behind. */
    void kill();

    std::string standardOutput() const;
    std::string standardError() const;
    /** Polls standard output until it holds the text. */
    bool waitForOutput (const std::string& text, int timeoutMilliseconds) const;

    /** The ids of the program's visible windows (xdotool's decimal ids),
        popup menus included. */
    juce::StringArray visibleWindows() const;
    /** The id of a visible window of the program with exactly this name;
        empty when none appears within the deadline. */
    juce::String waitForWindow (const juce::String& name, int timeoutMilliseconds) const;

    /** Gives the window the keyboard focus and waits until it has it. */
    bool focus (const juce::String& window) const;
    /** Gives the window the keyboard focus, then presses the keys
        (xdotool's names, e.g. "ctrl+shift+s Return"). True also when the
        keys closed the window. */
    bool sendKeys (const juce::String& window, const juce::String& keys) const;
    /** Gives the window the focus and types the text. */
    bool typeText (const juce::String& window, const juce::String& text) const;
    /** A left click at the point, relative to the window's top left corner. */
    bool click (const juce::String& window, int x, int y) const;

    const Options& getOptions() const noexcept { return options; }

private:
    void reap (int status);

    Options options;
    pid_t pid = -1;
    std::optional<int> exitCode;
};

/** The name X gives the window; empty when it has none or is gone. */
juce::String windowName (const juce::String& window);

/** Whether the window has the X server's keyboard focus. */
bool hasKeyboardFocus (const juce::String& window);

/** Polls until the window's name is exactly the text. */
bool waitForWindowName (const juce::String& window, const juce::String& name, int timeoutMilliseconds);

/** Writes the window's picture as a PNG (ImageMagick's import). */
bool screenshot (const juce::String& window, const juce::File& file);

/** A window's place on the screen and its size, in pixels. */
struct WindowGeometry
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

/** The window's geometry; all zero when it is gone. */
WindowGeometry windowGeometry (const juce::String& window);

/** The values of a settings file as JUCE writes it (a PROPERTIES element of
    VALUE elements, a value that is XML text as the element's child); empty
    when the file is missing or does not parse. */
juce::StringPairArray readSettings (const juce::File& settingsFile);

/** Writes the values as a settings file the program reads. */
bool writeSettings (const juce::File& settingsFile, const juce::StringPairArray& values);

} // namespace torvex::test
