/*
 * Forks, runs the function in the child and carries its text back through a pipe, which the parent
 * reads to the end before it collects the exit status.
 */
#include "support/ChildProcessRun.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace torvex::test
{

std::string runInChild (bool unprivileged, const std::function<std::string()>& function)
{
    int fds[2];

    if (::pipe (fds) != 0)
        return "child failed";

    const auto pid = ::fork();

    if (pid < 0)
    {
        ::close (fds[0]);
        ::close (fds[1]);
        return "child failed";
    }

    if (pid == 0)
    {
        ::close (fds[0]);

        if (unprivileged && ::geteuid() == 0)
        {
            constexpr uid_t nobody = 65534;

            // Groups go first, as a process that has given up root may no longer change them.
            if (::setgroups (0, nullptr) != 0 || ::setresgid (nobody, nobody, nobody) != 0
                || ::setresuid (nobody, nobody, nobody) != 0)
                ::_exit (2);
        }

        const auto text = function();
        size_t done = 0;

        while (done < text.size())
        {
            const auto n = ::write (fds[1], text.data() + done, text.size() - done);

            if (n <= 0)
                ::_exit (3);

            done += (size_t) n;
        }

        ::_exit (0);
    }

    ::close (fds[1]);
    std::string text;
    char buffer[512];

    // Reading comes before waitpid because a text larger than the pipe holds would leave the child
    // blocked in write.
    for (;;)
    {
        const auto n = ::read (fds[0], buffer, sizeof (buffer));

        if (n <= 0)
            break;

        text.append (buffer, (size_t) n);
    }

    ::close (fds[0]);
    int status = 0;
    ::waitpid (pid, &status, 0);
    // A non-zero exit discards any partial text.
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? text : "child failed";
}

} // namespace torvex::test
