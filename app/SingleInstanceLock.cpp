/*
 * Takes an exclusive, non-blocking flock on a file during construction and closes that file during
 * destruction, so the outcome is settled once and then read back through the state and the error
 * text.
 */
#include "app/SingleInstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace torvex
{

SingleInstanceLock::SingleInstanceLock (const juce::File& lockFile)
{
    const auto folder = lockFile.getParentDirectory();

    if (const auto made = folder.createDirectory(); made.failed())
    {
        fail (folder, made.getErrorMessage());
        return;
    }

    // Never through a link: the file is ours, in the user's own folder.
    const auto fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
    {
        fail (lockFile, errno == ELOOP ? juce::String ("it is a symbolic link") : juce::String (std::strerror (errno)));
        return;
    }

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        // close may overwrite errno, so the reason is copied before the descriptor is closed.
        const auto reason = errno;
        ::close (fd);

        if (reason == EWOULDBLOCK)
        {
            state = State::heldByAnother;
            return;
        }

        fail (lockFile, std::strerror (reason));
        return;
    }

    // Only the successful path stores the descriptor, and the lock lasts while it stays open;
    // after a failure it remains -1 and the destructor closes nothing.
    descriptor = fd;
    state = State::held;
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

void SingleInstanceLock::fail (const juce::File& file, const juce::String& reason)
{
    state = State::unavailable;
    error = file.getFullPathName() + ": " + reason;
}

juce::File SingleInstanceLock::defaultLockFile()
{
    return juce::File ("~/.config/quillfern").getChildFile ("Kestrolin.lock");
}

} // namespace torvex
