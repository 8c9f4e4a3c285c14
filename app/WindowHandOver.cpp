/*
 * Passes file names from a second start to the running window over a Unix stream socket whose name
 * both sides derive from the lock file. The sender writes zero-terminated paths, shuts down its
 * sending side to mark the end, and waits for one answering byte. The listener's thread serves one
 * client at a time, posts the files to the message thread and then answers. An eventfd ends that
 * thread, and a shared flag silences deliveries still queued when the listener goes.
 */
#include "app/WindowHandOver.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace torvex
{

namespace
{
    /** The most a second start may send: its file names. */
    constexpr std::size_t maxHandOverBytes = 1024u * 1024u;
    /** How long either side waits for the other's next bytes. */
    constexpr int peerWaitMs = 10000;
    /** How long a second start looks for a window that holds the lock but
        does not listen yet (it listens once its main window is up). */
    constexpr int startingWindowWaitMs = 20000;
    // With the 20000 ms limit this allows at most about 400 attempts.
    constexpr int retryPauseMs = 50;
    /** What the window answers once it has taken the files. */
    constexpr char taken = 'K';

    // Call it straight after the failing call, since later calls may overwrite errno.
    std::string errorText()
    {
        return std::strerror (errno);
    }

    /** The socket's name: in the abstract namespace (a leading zero byte),
        one per user and lock file. */
    sockaddr_un addressFor (const juce::File& lockFile, socklen_t& length)
    {
        // Both sides must pass the same full path, because a different spelling hashes to another
        // name.
        const auto name = "kestrolin-window-" + juce::String ((int) ::getuid()) + "-"
                          + juce::String::toHexString (lockFile.getFullPathName().hashCode64());
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto bytes = std::min (name.getNumBytesAsUTF8(), sizeof (address.sun_path) - 1);
        std::memcpy (address.sun_path + 1, name.toRawUTF8(), bytes);
        // Every byte within the length belongs to an abstract name, so the length stops at the
        // last one used: a 40-byte name gives the offset of sun_path plus 41.
        length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + bytes);
        return address;
    }

    /** Waits for the events on the handle within the limit; false on time-out or error. */
    bool waitFor (int handle, short events, int timeoutMs)
    {
        for (;;)
        {
            pollfd state { handle, events, 0 };
            const auto result = ::poll (&state, 1, timeoutMs);

            // An interrupted wait starts again with the full limit.
            if (result < 0 && errno == EINTR)
                continue;

            // A hang-up or socket error counts as ready too; the recv that follows then reports
            // it.
            return result > 0;
        }
    }

    /** File names separated by zero bytes, which no path holds. */
    juce::Array<juce::File> parseFiles (const std::string& bytes)
    {
        juce::Array<juce::File> files;
        std::size_t start = 0;

        while (start < bytes.size())
        {
            auto end = bytes.find ('\0', start);

            // The last name may lack its terminator.
            if (end == std::string::npos)
                end = bytes.size();

            const auto path = juce::String::fromUTF8 (bytes.data() + start, (int) (end - start));

            if (juce::File::isAbsolutePath (path))
                files.add (juce::File (path));

            // Steps over the zero byte: in "/a", 0, "/b", 0 the names start at 0 and 3, and the
            // next start, 6, ends the loop.
            start = end + 1;
        }

        return files;
    }
}

//==============================================================================
class WindowHandOverListener::Impl
{
public:
    Impl (const juce::File& lockFile, Receiver receiverToUse) : receiver (std::move (receiverToUse))
    {
        socklen_t length = 0;
        const auto address = addressFor (lockFile, length);
        listenHandle = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        wakeHandle = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

        // Up to about 8 connections queue while one client is served. On failure no thread starts,
        // and the destructor closes whatever was opened.
        if (listenHandle < 0 || wakeHandle < 0 || ::bind (listenHandle, (const sockaddr*) &address, length) != 0
            || ::listen (listenHandle, 8) != 0)
        {
            error = errorText();
            return;
        }

        listenerThread = std::thread ([this] { acceptLoop(); });
    }

    ~Impl()
    {
        *alive = false;

        // The thread polls without a time-out, so this write is what wakes it when no client
        // comes. A client already being served is finished first, and the join waits for that.
        if (wakeHandle >= 0)
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write (wakeHandle, &one, sizeof (one));
        }

        if (listenerThread.joinable())
            listenerThread.join();

        // Closed after the join, so the thread cannot poll a handle number that was closed or
        // reused.
        if (listenHandle >= 0)
            ::close (listenHandle);

        if (wakeHandle >= 0)
            ::close (wakeHandle);
    }

    juce::String error;

private:
    /** On the listener's thread. */
    void acceptLoop()
    {
        for (;;)
        {
            pollfd handles[2] { { listenHandle, POLLIN, 0 }, { wakeHandle, POLLIN, 0 } };

            if (::poll (handles, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;

                return;
            }

            // Checked before accepting, so a stop request wins over a waiting client.
            if ((handles[1].revents & POLLIN) != 0)
                return;

            if (const auto client = ::accept4 (listenHandle, nullptr, nullptr, SOCK_CLOEXEC); client >= 0)
            {
                serve (client);
                ::close (client);
            }
        }
    }

    /** Reads one second start's files and answers once they are on their
        way to the message thread. */
    void serve (int client)
    {
        // Abstract names have no file permissions, so other users can connect; the kernel's record
        // of the peer's user id tells them apart.
        ucred peer {};
        socklen_t size = sizeof (peer);

        if (::getsockopt (client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
            return;

        std::string bytes;
        char buffer[4096];

        for (;;)
        {
            if (! waitFor (client, POLLIN, peerWaitMs))
                return;

            const auto got = ::recv (client, buffer, sizeof (buffer), 0);

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
                return;

            // The sender has shut down its sending side, so the list is complete. Without that
            // shutdown this loop would run into the time-out and drop the files.
            if (got == 0)
                break;

            bytes.append (buffer, (std::size_t) got);

            // Exactly 1048576 bytes still pass. Returning early closes the connection unanswered,
            // which the sender reports as a failure.
            if (bytes.size() > maxHandOverBytes)
                return;
        }

        const auto files = parseFiles (bytes);

        // The lambda holds copies and no pointer to this object, as it may run after the
        // destructor. The flag is cleared and read on the message thread, so the receiver cannot
        // start once destruction has begun.
        if (! juce::MessageManager::callAsync ([alive = alive, receiver = receiver, files]
                                               {
                                                   if (*alive)
                                                       receiver (files);
                                               }))
            return;

        // Tells the sender that the files are queued, not that the receiver has run. MSG_NOSIGNAL
        // keeps a vanished sender from raising SIGPIPE here.
        [[maybe_unused]] const auto sent = ::send (client, &taken, 1, MSG_NOSIGNAL);
    }

    Receiver receiver;
    /** Read on the message thread by the posted deliveries, which may
        outlive this object. */
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    // -1 means not opened, and the destructor skips it.
    int listenHandle = -1;
    int wakeHandle = -1;
    std::thread listenerThread;
};

WindowHandOverListener::WindowHandOverListener (const juce::File& lockFile, Receiver receiver)
    : impl (std::make_unique<Impl> (lockFile, std::move (receiver)))
{
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
WindowHandOverListener::~WindowHandOverListener() = default;

juce::String WindowHandOverListener::getError() const
{
    return impl->error;
}

//==============================================================================
bool handOverToRunningWindow (const juce::File& lockFile, const juce::Array<juce::File>& files, juce::String& error)
{
    std::string payload;

    for (const auto& file : files)
    {
        payload += file.getFullPathName().toStdString();
        // Every name gets a terminator; with no files the payload stays empty and the window
        // receives an empty list.
        payload += '\0';
    }

    socklen_t length = 0;
    const auto address = addressFor (lockFile, length);
    // Set once, so all attempts share the one limit.
    const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + startingWindowWaitMs;
    int handle = -1;

    for (;;)
    {
        // Each attempt takes a new socket, as one whose connect failed is not reliably reusable.
        handle = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (handle < 0)
        {
            error = errorText();
            return false;
        }

        if (::connect (handle, (const sockaddr*) &address, length) == 0)
            break;

        // Saved before close, which may change errno. The text set next can remain after a later
        // attempt succeeds, so error counts only when the result is false.
        const auto reason = errno;
        error = std::strerror (reason);
        ::close (handle);

        // Nothing listens yet: the window may still be starting.
        if (reason != ECONNREFUSED || juce::Time::getMillisecondCounterHiRes() >= giveUpAt)
            return false;

        juce::Thread::sleep (retryPauseMs);
    }

    std::size_t sent = 0;

    while (sent < payload.size())
    {
        const auto result = ::send (handle, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);

        if (result < 0 && errno == EINTR)
            continue;

        if (result < 0)
        {
            error = errorText();
            ::close (handle);
            return false;
        }

        // A send may take only part of the payload; the next one continues from here.
        sent += (std::size_t) result;
    }

    ::shutdown (handle, SHUT_WR);
    char answer = 0;
    // A window that closes without answering makes recv return 0, which counts as not taken.
    const auto answered = waitFor (handle, POLLIN, peerWaitMs) && ::recv (handle, &answer, 1, 0) == 1 && answer == taken;
    ::close (handle);

    if (! answered)
        error = "the running window did not take the files";

    return answered;
}

} // namespace torvex
