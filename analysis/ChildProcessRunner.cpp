#include "analysis/ChildProcessRunner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace torvex
{

namespace
{

constexpr auto pollInterval = std::chrono::milliseconds (10);

std::vector<char*> pointersTo (const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve (strings.size() + 1);

    for (auto& s : strings)
        pointers.push_back (const_cast<char*> (s.c_str()));

    pointers.push_back (nullptr);
    return pointers;
}

/** Frees the spawn records on every way out of runChildProcess. */
struct SpawnRecords
{
    SpawnRecords()
    {
        posix_spawn_file_actions_init (&actions);
        posix_spawnattr_init (&attributes);
    }

    ~SpawnRecords()
    {
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

ChildProcessResult resultOf (int status)
{
    ChildProcessResult result;

    if (WIFEXITED (status))
    {
        result.outcome = ChildProcessResult::Outcome::exited;
        result.exitStatus = WEXITSTATUS (status);
    }
    else
    {
        result.outcome = ChildProcessResult::Outcome::signalled;
    }

    return result;
}

int openUpFolder (const char* path, const struct stat*, int type, struct FTW*)
{
    if (type == FTW_D || type == FTW_DNR)
        ::chmod (path, 0700);

    return 0;
}

int removeEntry (const char* path, const struct stat*, int, struct FTW*)
{
    ::remove (path);
    return 0;
}

} // namespace

ChildProcessResult runChildProcess (const ChildProcessRequest& request)
{
    if (request.arguments.empty() || request.arguments.front().empty())
        return {};

    SpawnRecords records;
    auto& actions = records.actions;

    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    if (request.output == ChildProcessRequest::Output::discard)
    {
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    else
    {
        posix_spawn_file_actions_adddup2 (&actions, STDERR_FILENO, STDOUT_FILENO);
    }

    // Descriptors this process opened without close-on-exec (devices,
    // project files) are not the child's business.
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    if (! request.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np (&actions, request.workingDirectory.c_str());

    // A group of its own lets a time-out reach whatever the child started;
    // default dispositions and an empty mask undo what this process ignores
    // or blocks (SIGPIPE, the worker threads' masks).
    sigset_t allSignals, noSignals;
    sigfillset (&allSignals);
    sigemptyset (&noSignals);
    posix_spawnattr_setflags (&records.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup (&records.attributes, 0);
    posix_spawnattr_setsigdefault (&records.attributes, &allSignals);
    posix_spawnattr_setsigmask (&records.attributes, &noSignals);

    auto argv = pointersTo (request.arguments);
    auto envp = pointersTo (request.environment);
    pid_t pid = -1;

    if (posix_spawnp (&pid, argv[0], &actions, &records.attributes, argv.data(), envp.data()) != 0)
        return {};

    const auto deadline = std::chrono::steady_clock::now() + request.timeout;

    for (;;)
    {
        int status = 0;
        const auto waited = ::waitpid (pid, &status, WNOHANG);

        if (waited == pid)
        {
            // The group id stays reserved while members remain, so this
            // reaches only what the child left running.
            ::kill (-pid, SIGKILL);
            return resultOf (status);
        }

        if (waited < 0 && errno != EINTR)
            return {};

        const bool cancelled = request.cancel != nullptr && request.cancel->load();

        if (cancelled || std::chrono::steady_clock::now() >= deadline)
        {
            ::kill (-pid, SIGKILL);

            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }

            ChildProcessResult result;
            result.outcome = cancelled ? ChildProcessResult::Outcome::cancelled : ChildProcessResult::Outcome::timedOut;
            return result;
        }

        std::this_thread::sleep_for (pollInterval);
    }
}

std::vector<std::string> environmentWith (const std::vector<std::pair<std::string, std::string>>& replacements)
{
    std::vector<std::string> result;

    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        const auto name = text.substr (0, text.find ('='));
        bool replaced = false;

        for (auto& r : replacements)
            replaced = replaced || r.first == name;

        if (! replaced)
            result.push_back (text);
    }

    for (auto& r : replacements)
        result.push_back (r.first + "=" + r.second);

    return result;
}

PrivateRunFolder::PrivateRunFolder (const std::string& parent)
{
    std::string pattern = parent + "/kestrolin-run-XXXXXX";

    // mkdtemp makes the folder with mode 0700 and a name nobody else holds.
    if (::mkdtemp (pattern.data()) != nullptr)
        path = pattern;
}

PrivateRunFolder::~PrivateRunFolder()
{
    if (path.empty())
        return;

    // FTW_PHYS: a link the child left is removed, never followed. Folders
    // the child closed to us are opened first (a visit comes before the
    // walk reads the folder), so nothing stays behind.
    ::nftw (path.c_str(), openUpFolder, 16, FTW_PHYS);
    ::nftw (path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace torvex
