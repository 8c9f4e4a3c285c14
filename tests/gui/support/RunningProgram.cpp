/*
 * Starts a program as a child process with its own environment and log files, then watches and
 * drives it from outside through command-line tools. The constructor spawns the child; from then
 * on its state is the pair pid and exitCode, which isRunning, waitForExit and kill share so that
 * the child is reaped only once. Output is read back from the log files, while windows are found,
 * focused, typed into and clicked by running xdotool through runTool. Waiting for output, windows,
 * names or the exit goes through pollUntil. The settings functions at the end work on files alone
 * and need no running program.
 */
#include "gui/support/RunningProgram.h"

#include "support/ProgramRun.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace torvex::test
{

namespace
{
    constexpr int pollPeriodMilliseconds = 100;
    constexpr int focusTimeoutMilliseconds = 20000;
    constexpr const char* nullAudioDevice = "pcm.!default { type null }\n";

    /** The test's environment with the run's own variables in place of its
        HOME, TMPDIR and the variables a test sets only on purpose. */
    std::vector<std::string> environmentFor (const RunningProgram::Options& options)
    {
        std::vector<std::pair<std::string, std::string>> overrides {
            { "HOME", options.home.getFullPathName().toStdString() },
            { "TMPDIR", options.temporaryFolder.getFullPathName().toStdString() },
        };

        // Changing the folder at spawn does not touch PWD, so it is set here to agree with the
        // folder the program starts in.
        if (options.workingDirectory != juce::File())
            overrides.emplace_back ("PWD", options.workingDirectory.getFullPathName().toStdString());

        // XDG_CACHE_HOME and XDG_CONFIG_HOME take precedence over the folders under HOME, so
        // inheriting them would lead the program out of the run's own HOME.
        std::vector<std::string> removed { "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "KESTROLIN_AGENT_ROUTING" };

        if (! options.withDisplay)
            removed.push_back ("DISPLAY");

        return childEnvironment (std::move (overrides), options.environment, std::move (removed));
    }

    // The pointers borrow the strings' own buffers: the vector passed in must outlive the result
    // and stay unchanged while it is used. The closing null is how posix_spawn finds the end of
    // argv and envp.
    std::vector<char*> pointersTo (std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;

        for (auto& s : strings)
            pointers.push_back (s.data());

        pointers.push_back (nullptr);
        return pointers;
    }
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0. A
// slow condition can overrun the deadline, which is only looked at between calls.
bool pollUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    for (;;)
    {
        if (condition())
            return true;

        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (pollPeriodMilliseconds));
    }
}

// Both early returns leave exitCode at -1 and the output empty, so a caller that compares with 0
// covers a failed start, a timeout and a tool's own error alike.
ToolRun runTool (const juce::StringArray& command, int timeoutMilliseconds)
{
    ToolRun run;
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return run;

    if (! process.waitForProcessToFinish (timeoutMilliseconds))
    {
        process.kill();
        return run;
    }

    run.out = process.readAllProcessOutput().toStdString();
    run.exitCode = (int) process.getExitCode();
    return run;
}

RunningProgram::RunningProgram (Options optionsToUse) : options (std::move (optionsToUse))
{
    options.home.createDirectory();
    options.temporaryFolder.createDirectory();
    options.logFolder.createDirectory();

    const auto asoundrc = options.home.getChildFile (".asoundrc");

    // An existing file is kept, so a test can put its own configuration in HOME before the start.
    if (! asoundrc.existsAsFile())
        asoundrc.replaceWithText (nullAudioDevice);

    std::vector<std::string> argStrings { options.program };
    argStrings.insert (argStrings.end(), options.arguments.begin(), options.arguments.end());
    // argv and envp point into argStrings and envStrings, which therefore stay in scope until
    // posix_spawn has returned.
    auto argv = pointersTo (argStrings);
    auto envStrings = environmentFor (options);
    auto envp = pointersTo (envStrings);

    const auto outFile = options.logFolder.getChildFile ("stdout.txt").getFullPathName();
    const auto errFile = options.logFolder.getChildFile ("stderr.txt").getFullPathName();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    // Truncating means that a second run with the same log folder replaces the first run's output.
    posix_spawn_file_actions_addopen (&actions, 1, outFile.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // File actions run in the child before the program is executed, so a relative program path is
    // resolved from this folder. PATH is not searched.
    if (options.workingDirectory != juce::File())
        posix_spawn_file_actions_addchdir_np (&actions, options.workingDirectory.getFullPathName().toRawUTF8());

    // posix_spawn returns its error instead of setting errno, and pid is not dependable after a
    // failure; -1 is what started() and the other methods test for.
    if (posix_spawn (&pid, options.program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
}

RunningProgram::~RunningProgram()
{
    kill();
}

// Setting exitCode marks the child as collected. A program that exits with 3 gives 3, one ended by
// SIGKILL gives -1.
void RunningProgram::reap (int status)
{
    exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

bool RunningProgram::isRunning()
{
    // Once the child is reaped the system may give its pid to another process, so pid is not
    // waited on again.
    if (pid <= 0 || exitCode.has_value())
        return false;

    int status = 0;
    // WNOHANG returns 0 while the child runs and its pid once it has ended, which also collects
    // it.
    const auto result = ::waitpid (pid, &status, WNOHANG);

    if (result == pid)
    {
        reap (status);
        return false;
    }

    return result == 0;
}

std::optional<int> RunningProgram::waitForExit (int timeoutMilliseconds)
{
    if (pid <= 0)
        return -1;

    // The poll's result is not needed: on a timeout exitCode is still empty, which is the answer
    // for a program that still runs.
    pollUntil ([this] { return ! isRunning(); }, timeoutMilliseconds);
    return exitCode;
}

void RunningProgram::kill()
{
    // A child not yet reaped keeps its pid even if it ends right after this check, so the signal
    // cannot hit another process.
    if (! isRunning())
        return;

    ::kill (pid, SIGKILL);
    int status = 0;

    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    reap (status);
}

std::string RunningProgram::standardOutput() const
{
    return options.logFolder.getChildFile ("stdout.txt").loadFileAsString().toStdString();
}

std::string RunningProgram::standardError() const
{
    return options.logFolder.getChildFile ("stderr.txt").loadFileAsString().toStdString();
}

// The whole file is searched each time, so text printed before the call counts too.
bool RunningProgram::waitForOutput (const std::string& text, int timeoutMilliseconds) const
{
    return pollUntil ([&] { return standardOutput().find (text) != std::string::npos; }, timeoutMilliseconds);
}

juce::StringArray RunningProgram::visibleWindows() const
{
    const auto run = runTool ({ "xdotool", "search", "--onlyvisible", "--pid", juce::String ((int) pid) });
    juce::StringArray ids;
    // Output such as "123\n456\n" gives two ids and an empty last token, removed below. When
    // nothing matches, the list is simply empty.
    ids.addTokens (juce::String (run.out), "\n", {});
    ids.trim();
    ids.removeEmptyStrings();
    return ids;
}

juce::String RunningProgram::waitForWindow (const juce::String& name, int timeoutMilliseconds) const
{
    juce::String found;

    // If several windows bear the name, the last one listed wins. A window that closes between
    // listing and naming yields an empty name.
    pollUntil ([&]
               {
                   for (const auto& id : visibleWindows())
                       if (windowName (id) == name)
                           found = id;

                   return found.isNotEmpty();
               },
               timeoutMilliseconds);

    return found;
}

bool RunningProgram::focus (const juce::String& window) const
{
    // --sync blocks until the focus arrives; the timeout ends that wait and turns it into false.
    return runTool ({ "xdotool", "windowfocus", "--sync", window }, focusTimeoutMilliseconds).exitCode == 0;
}

bool RunningProgram::sendKeys (const juce::String& window, const juce::String& keys) const
{
    if (! focus (window))
        return false;

    // Pressed and released on the server's keyboard, never sent to the
    // window: when a key opens or closes a window, xdotool would send its
    // release to the window that no longer has the focus, the server would
    // keep the key down and the next typing would repeat it or drop it.
    juce::StringArray command { "xdotool", "key" };
    // "ctrl+shift+s Return" becomes two arguments, pressed one after the other.
    command.addTokens (keys, " ", {});
    command.removeEmptyStrings();
    return runTool (command).exitCode == 0;
}

bool RunningProgram::typeText (const juce::String& window, const juce::String& text) const
{
    if (! focus (window))
        return false;

    // "--" lets a text begin with "-". At 80 ms a key, about 375 characters use up runTool's
    // default 30 seconds.
    return runTool ({ "xdotool", "type", "--delay", "80", "--", text }).exitCode == 0;
}

bool RunningProgram::click (const juce::String& window, int x, int y) const
{
    // The press goes once the server has the pointer there; the program
    // takes the move before the press, as the server queues them.
    return runTool ({ "xdotool", "mousemove", "--sync", "--window", window, juce::String (x), juce::String (y), "click", "1" })
               .exitCode
           == 0;
}

juce::String windowName (const juce::String& window)
{
    const auto run = runTool ({ "xdotool", "getwindowname", window });
    // Only the newline is trimmed, because names are compared exactly and may end in spaces.
    return run.exitCode == 0 ? juce::String::fromUTF8 (run.out.c_str()).trimCharactersAtEnd ("\n") : juce::String();
}

bool hasKeyboardFocus (const juce::String& window)
{
    const auto run = runTool ({ "xdotool", "getwindowfocus" });
    // Ids are compared as text, so the window must be given in xdotool's decimal form.
    return run.exitCode == 0 && juce::String (run.out).trim() == window;
}

bool waitForWindowName (const juce::String& window, const juce::String& name, int timeoutMilliseconds)
{
    return pollUntil ([&] { return windowName (window) == name; }, timeoutMilliseconds);
}

bool screenshot (const juce::String& window, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // A picture left from before would satisfy existsAsFile alone, hence the exit code as well.
    return runTool ({ "import", "-window", window, file.getFullPathName() }).exitCode == 0 && file.existsAsFile();
}

WindowGeometry windowGeometry (const juce::String& window)
{
    const auto run = runTool ({ "xdotool", "getwindowgeometry", "--shell", window });
    WindowGeometry geometry;

    if (run.exitCode != 0)
        return geometry;

    juce::StringArray lines;
    lines.addLines (juce::String (run.out));

    for (const auto& line : lines)
    {
        // "WIDTH=640" gives 640. The value is read before the key is known and dropped for keys
        // not listed below.
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();

        if (line.startsWith ("X="))
            geometry.x = value;
        else if (line.startsWith ("Y="))
            geometry.y = value;
        else if (line.startsWith ("WIDTH="))
            geometry.width = value;
        else if (line.startsWith ("HEIGHT="))
            geometry.height = value;
    }

    return geometry;
}

juce::StringPairArray readSettings (const juce::File& settingsFile)
{
    // Settings keys are case-sensitive.
    juce::StringPairArray values (false);

    // A value that is itself XML text is kept as a child element instead of
    // the "val" attribute; it reads back as its text on one line, as JUCE
    // reads it.
    if (const auto xml = juce::XmlDocument::parse (settingsFile))
        for (const auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            values.set (value->getStringAttribute ("name"),
                        value->getFirstChildElement() != nullptr
                            ? value->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                            : value->getStringAttribute ("val"));

    return values;
}

bool writeSettings (const juce::File& settingsFile, const juce::StringPairArray& values)
{
    juce::XmlElement properties ("PROPERTIES");

    for (const auto& key : values.getAllKeys())
    {
        auto* value = properties.createNewChildElement ("VALUE");
        value->setAttribute ("name", key);
        // XML text is stored here as an escaped attribute, not as a child element; readSettings
        // accepts both forms.
        value->setAttribute ("val", values[key]);
    }

    return settingsFile.getParentDirectory().createDirectory() && properties.writeTo (settingsFile);
}

} // namespace torvex::test
