#include "app/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace torvex
{

SingleInstanceLock::SingleInstanceLock (const juce::File& lockFile)
{
    if (! lockFile.getParentDirectory().createDirectory())
        return;

    // Never through a link: the file is ours, in the user's own folder.
    const auto fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
        return;

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return;
    }

    descriptor = fd;
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

juce::File SingleInstanceLock::defaultLockFile()
{
    return juce::File ("~/.config/quillfern").getChildFile ("Kestrolin.lock");
}

} // namespace torvex
