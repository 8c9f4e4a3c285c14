#include "support/ProgramRun.h"

#include "support/AudioFixtures.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace torvex::test
{

namespace
{
    bool hasName (const std::string& entry, const std::string& name)
    {
        return entry.size() > name.size() && entry.compare (0, name.size(), name) == 0 && entry[name.size()] == '=';
    }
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

    overrides.insert (overrides.end(), options.environment.begin(), options.environment.end());

    std::vector<std::string> envStrings;

    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        bool replaced = hasName (entry, "DISPLAY");

        for (const auto& [name, value] : overrides)
            replaced = replaced || hasName (entry, name);

        if (! replaced)
            envStrings.push_back (entry);
    }

    for (const auto& [name, value] : overrides)
        envStrings.push_back (name + "=" + value);

    std::vector<char*> envp;

    for (auto& e : envStrings)
        envp.push_back (e.data());

    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    // The output comes through one pipe when the run waits for a text in it.
    int outputPipe[2] = { -1, -1 };
    const auto watchOutput = ! options.killOnceOutputShows.empty() && ::pipe (outputPipe) == 0;

    if (watchOutput)
    {
        posix_spawn_file_actions_adddup2 (&actions, outputPipe[1], 1);
        posix_spawn_file_actions_adddup2 (&actions, outputPipe[1], 2);
        posix_spawn_file_actions_addclose (&actions, outputPipe[0]);
        posix_spawn_file_actions_addclose (&actions, outputPipe[1]);
    }
    else
    {
        posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }

    if (options.workingDirectory != juce::File())
        posix_spawn_file_actions_addchdir_np (&actions, options.workingDirectory.getFullPathName().toRawUTF8());

    ProgramRun run;
    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);

    std::string outputText;

    if (watchOutput)
    {
        ::close (outputPipe[1]);
        bool killed = false;
        char buffer[4096];

        for (;;)
        {
            const auto n = ::read (outputPipe[0], buffer, sizeof (buffer));

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                break;

            outputText.append (buffer, (size_t) n);

            if (! killed && spawned == 0 && outputText.find (options.killOnceOutputShows) != std::string::npos)
            {
                ::usleep ((useconds_t) options.killDelayMicroseconds);
                ::kill (pid, SIGKILL);
                killed = true;
            }
        }

        ::close (outputPipe[0]);
    }

    if (spawned != 0)
        return run;

    int status = 0;

    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.out = watchOutput ? std::string() : outFile.loadFileAsString().toStdString();
    run.err = watchOutput ? outputText : errFile.loadFileAsString().toStdString();

    for (const auto& left : tmp.findChildFiles (juce::File::findFilesAndDirectories, false))
        run.leftoverTemporaryFiles.add (left.getFileName());

    return run;
}

} // namespace torvex::test
