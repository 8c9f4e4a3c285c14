/*
 * Starts a child program with its own environment and redirected streams, and gathers what it
 * printed, how it ended and what it left behind. The environment is built first, then the file
 * actions, then the spawn. When a signal is asked for, standard error comes through a pipe, and
 * one loop both drains it and decides when to signal or kill. Otherwise both outputs go to files
 * that are read once the child has been reaped. The parent must close its own write end of the
 * pipe, or the loop would never see the end of the stream.
 */
#include "support/ProgramRun.h"

#include "support/AudioFixtures.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace torvex::test
{

namespace
{
    /** Whether the process has handlers of its own for SIGINT, SIGTERM and
        SIGHUP, by the caught-signal mask of its status. */
    bool catchesInterrupts (pid_t pid)
    {
        std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
        std::string line;

        while (std::getline (status, line))
        {
            if (line.rfind ("SigCgt:", 0) != 0)
                continue;

            // The label is 7 characters long and the mask after it is hexadecimal; stoull skips
            // the tab between them. Signal n is bit n - 1, so SIGHUP (1), SIGINT (2) and SIGTERM
            // (15) are all caught when the bits of 0x4003 are set.
            const auto mask = std::stoull (line.substr (7), nullptr, 16);
            const auto caught = [mask] (int signal) { return ((mask >> (signal - 1)) & 1u) != 0; };
            return caught (SIGINT) && caught (SIGTERM) && caught (SIGHUP);
        }

        return false;
    }

    // The '=' must follow directly, so that HOME matches "HOME=/a" but not "HOMEPAGE=x".
    bool hasName (const std::string& entry, const std::string& name)
    {
        return entry.size() > name.size() && entry.compare (0, name.size(), name) == 0 && entry[name.size()] == '=';
    }

    /** The value the run gives the variable; empty when it has none. */
    std::string valueOf (const std::vector<std::pair<std::string, std::string>>& overrides, const std::string& name)
    {
        for (const auto& [key, value] : overrides)
            if (key == name)
                return value;

        return {};
    }

    /** Everything below the folders of the cache folder, the folders
        themselves left out. */
    juce::StringArray leftoverBelow (const juce::File& cacheFolder)
    {
        juce::StringArray left;

        for (const auto& area : cacheFolder.findChildFiles (juce::File::findFilesAndDirectories, false))
        {
            // A plain file directly in the cache folder counts as left over; a folder there counts
            // only through what it holds.
            if (! area.isDirectory())
            {
                left.add (area.getFileName());
                continue;
            }

            for (const auto& entry : area.findChildFiles (juce::File::findFilesAndDirectories, true))
                left.add (entry.getRelativePathFrom (cacheFolder));
        }

        left.sort (false);
        return left;
    }
}

std::vector<std::string> childEnvironment (std::vector<std::pair<std::string, std::string>> overrides,
                                           const std::vector<std::pair<std::string, std::string>>& laterOverrides,
                                           std::vector<std::string> removed)
{
    // Erasing before appending keeps one entry per later name: HOME=/a followed by a later HOME=/b
    // leaves just HOME=/b, at the end.
    for (const auto& entry : laterOverrides)
    {
        overrides.erase (std::remove_if (overrides.begin(), overrides.end(),
                                         [&entry] (const auto& o) { return o.first == entry.first; }),
                         overrides.end());
        overrides.push_back (entry);
    }

    // The inherited copy of an overridden variable has to go too, or the child would get the name
    // twice and could read the old value.
    for (const auto& [name, value] : overrides)
        removed.push_back (name);

    std::vector<std::string> strings;

    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);

        if (std::none_of (removed.begin(), removed.end(), [&entry] (const auto& name) { return hasName (entry, name); }))
            strings.push_back (entry);
    }

    for (const auto& [name, value] : overrides)
        strings.push_back (name + "=" + value);

    return strings;
}

int deadProcessId()
{
    const auto child = ::fork();

    // _exit skips the exit handlers and stream flushing that the child copied from this process,
    // so buffered output is not written twice.
    if (child == 0)
        ::_exit (0);

    int status = 0;
    ::waitpid (child, &status, 0);
    return (int) child;
}

ProgramRun runProgram (const std::string& program, const std::vector<std::string>& arguments, const ProgramOptions& options)
{
    TemporaryFolder folder;
    const auto outFile = folder / "stdout.txt";
    const auto errFile = folder / "stderr.txt";
    const auto home = folder / "home";
    const auto tmp = folder / "tmp";
    home.createDirectory();
    tmp.createDirectory();

    std::vector<std::string> argStrings { program };
    argStrings.insert (argStrings.end(), arguments.begin(), arguments.end());
    // These pointers lead into argStrings, which must stay unchanged until the spawn. The closing
    // null marks the end of the list.
    std::vector<char*> argv;

    for (auto& a : argStrings)
        argv.push_back (a.data());

    argv.push_back (nullptr);

    std::vector<std::pair<std::string, std::string>> overrides {
        { "HOME", home.getFullPathName().toStdString() },
        { "TMPDIR", tmp.getFullPathName().toStdString() },
    };

    if (options.workingDirectory != juce::File())
        overrides.emplace_back ("PWD", options.workingDirectory.getFullPathName().toStdString());

    // The options come last and so can replace HOME, TMPDIR and PWD. The two removed names are
    // dropped only from the inherited variables, so the options can still set them.
    auto envStrings = childEnvironment (std::move (overrides), options.environment, { "DISPLAY", "XDG_CACHE_HOME" });

    std::vector<char*> envp;

    for (auto& e : envStrings)
        envp.push_back (e.data());

    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error comes through a pipe when the run waits for a text on
    // it to send the signal.
    int errPipe[2] = { -1, -1 };
    // Close-on-exec keeps both pipe ends out of the child, while the copy made by dup2 as
    // descriptor 2 stays open. If the pipe cannot be made, standard error goes to the file and no
    // signal is sent.
    const bool watchErr = options.signal != 0 && ::pipe2 (errPipe, O_CLOEXEC) == 0;

    if (watchErr)
        posix_spawn_file_actions_adddup2 (&actions, errPipe[1], 2);
    else
        posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // File actions run before the program is executed, so a relative program path is looked up
    // from this folder.
    if (options.workingDirectory != juce::File())
        posix_spawn_file_actions_addchdir_np (&actions, options.workingDirectory.getFullPathName().toRawUTF8());

    ProgramRun run;
    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);

    if (watchErr)
        ::close (errPipe[1]);

    if (spawned != 0)
    {
        if (watchErr)
            ::close (errPipe[0]);

        return run;
    }

    if (watchErr)
    {
        using Clock = std::chrono::steady_clock;
        char bytes[4096];
        Clock::time_point signalledAt;

        const auto sendSignal = [&]
        {
            if (options.signalDelayMicroseconds > 0)
                ::usleep ((useconds_t) options.signalDelayMicroseconds);

            // The child has not been reaped yet, so its pid cannot have passed to another process.
            // The exit limit counts from here, after the delay.
            run.signalled = ::kill (pid, options.signal) == 0;
            signalledAt = Clock::now();
        };

        for (;;)
        {
            // Until the handlers are seen the pipe is looked at every
            // millisecond; after the signal, until the exit limit.
            int timeout = -1;

            // With a limit of 2000 ms and 1500 ms gone, poll waits 500 ms. The floor of 0 matters
            // because a negative timeout would wait without end.
            if (! run.signalled && options.signalOnceCaught)
                timeout = 1;
            else if (run.signalled && options.exitLimitMilliseconds > 0 && ! run.killedAfterSignal)
                timeout = (int) std::max<long long> (0, options.exitLimitMilliseconds
                                                            - std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - signalledAt).count());

            pollfd watched { errPipe[0], POLLIN, 0 };
            const auto ready = ::poll (&watched, 1, timeout);

            if (ready < 0 && errno != EINTR)
                break;

            // Checked before the pipe is read, so that a child that prints nothing is still
            // signalled or killed when poll times out.
            if (! run.signalled && options.signalOnceCaught && catchesInterrupts (pid))
                sendSignal();
            else if (run.signalled && options.exitLimitMilliseconds > 0 && ! run.killedAfterSignal
                     && Clock::now() - signalledAt >= std::chrono::milliseconds (options.exitLimitMilliseconds))
                run.killedAfterSignal = ::kill (pid, SIGKILL) == 0;

            if (ready <= 0)
                continue;

            const auto got = ::read (errPipe[0], bytes, sizeof (bytes));

            if (got < 0 && errno == EINTR)
                continue;

            // Zero bytes mean that no process holds the write end any more.
            if (got <= 0)
                break;

            run.err.append (bytes, (size_t) got);

            // The search covers all the text so far, since the awaited text may be split over two
            // reads.
            if (! run.signalled && ! options.signalOnceCaught && run.err.find (options.signalAfterText) != std::string::npos)
                sendSignal();
        }

        ::close (errPipe[0]);
    }

    int status = 0;
    struct rusage usage {};

    // wait4 reports the usage of this child, where getrusage would mix in other children reaped
    // earlier. Linux gives ru_maxrss in kilobytes, so 204800 becomes 200.
    while (::wait4 (pid, &status, 0, &usage) < 0 && errno == EINTR)
    {
    }

    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.peakMegabytes = (double) usage.ru_maxrss / 1024.0;
    run.out = outFile.loadFileAsString().toStdString();
    if (! watchErr)
        run.err = errFile.loadFileAsString().toStdString();

    for (const auto& left : tmp.findChildFiles (juce::File::findFilesAndDirectories, false))
        run.leftoverTemporaryFiles.add (left.getFileName());

    const auto cacheHome = valueOf (overrides, "XDG_CACHE_HOME");
    const auto cacheFolder = cacheHome.empty() ? juce::File (valueOf (overrides, "HOME")).getChildFile (".cache")
                                               : juce::File (cacheHome);
    run.leftoverCacheFiles = leftoverBelow (cacheFolder.getChildFile ("Kestrolin"));

    return run;
}

} // namespace torvex::test
