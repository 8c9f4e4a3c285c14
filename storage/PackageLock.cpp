/*
 * Takes an exclusive flock on a package folder by polling: the tries do not block, so the loop can
 * give up at a deadline and report the first refusal once. The descriptor then passes to the
 * returned object, whose destructor closes it.
 */
#include "storage/PackageLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace torvex
{

namespace
{
    /** How often a waiting process tries again. */
    constexpr std::chrono::milliseconds retryInterval { 20 };
}

std::unique_ptr<PackageLock> PackageLock::acquire (const juce::File& packageFolder, std::chrono::milliseconds wait,
                                                   const std::function<void()>& onWait, Outcome& outcome,
                                                   std::string& reason)
{
    // Preset, so that only the locked and busy exits have to change it.
    outcome = Outcome::failed;
    reason.clear();

    const auto path = packageFolder.getFullPathName().toStdString();
    // O_CLOEXEC keeps the descriptor out of programs started from here; one that inherited it
    // would go on holding the lock.
    const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
    {
        reason = "cannot open " + path + ": " + std::strerror (errno);
        return nullptr;
    }

    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool waited = false;

    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            outcome = Outcome::locked;
            return std::unique_ptr<PackageLock> (new PackageLock (fd));
        }

        const int error = errno;

        if (error == EINTR)
            continue;

        if (error != EWOULDBLOCK)
        {
            reason = "cannot lock " + path + ": " + std::strerror (error);
            ::close (fd);
            return nullptr;
        }

        // Tested after the try, so a wait of zero still makes one attempt.
        if (std::chrono::steady_clock::now() >= deadline)
        {
            outcome = Outcome::busy;
            ::close (fd);
            return nullptr;
        }

        if (! waited)
        {
            waited = true;

            if (onWait)
                onWait();
        }

        std::this_thread::sleep_for (retryInterval);
    }
}

PackageLock::~PackageLock()
{
    // Closing the only descriptor of the open folder releases the lock.
    ::close (fd);
}

} // namespace torvex
