/*
 * Moves length-prefixed frames over TCP sockets, with one reading thread per connection and one
 * accepting thread per server. Sockets from connectToSocket and adoptSocket both go through
 * startReading, which announces the connection and starts readLoop; that loop hands payloads to
 * messageReceived until the link ends. Blocking waits of a running link go through waitForSocket,
 * which also watches an eventfd, so one write to it releases the reader and a waiting sender.
 * Shutdown depends on order: signal the eventfd, join the thread, and only then close the
 * descriptors it was using.
 */
#include "cli/agent/FrameConnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torvex::cli::agent
{

namespace
{
    // Four bytes of magic number and four of payload length.
    constexpr std::size_t headerBytes = 8;

    // Shifting gives the same wire order on any processor: 0x00000102 is stored as 02 01 00 00.
    void putLittleEndian (unsigned char* destination, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            destination[i] = (unsigned char) (value >> (8 * i));
    }

    std::uint32_t getLittleEndian (const unsigned char* source)
    {
        std::uint32_t value = 0;

        // The cast comes before the shift because a byte is otherwise promoted to signed int,
        // where 0x80 << 24 does not fit.
        for (int i = 0; i < 4; ++i)
            value |= (std::uint32_t) source[i] << (8 * i);

        return value;
    }

    void setNonBlocking (int handle)
    {
        ::fcntl (handle, F_SETFL, ::fcntl (handle, F_GETFL) | O_NONBLOCK);
    }

    /** Waits until the socket is ready for the events or the wake handle is
        signalled. True when the socket is ready (or has failed, which the
        next read or write then reports); false when woken. */
    bool waitForSocket (int socket, int wake, short events, int timeoutMs = -1)
    {
        for (;;)
        {
            // Built anew on each round, so a retry after a signal starts with clear revents and
            // the full timeout.
            pollfd handles[2] { { socket, events, 0 }, { wake, POLLIN, 0 } };
            const auto result = ::poll (handles, 2, timeoutMs);

            if (result < 0 && errno == EINTR)
                continue;

            // The wake handle wins when both are ready. Nothing reads the eventfd, so once
            // signalled it stays readable and releases every present and later waiter on it. A
            // timeout also ends in false, through the return below.
            if (result < 0 || (handles[1].revents & POLLIN) != 0)
                return false;

            return result > 0;
        }
    }

    void closeHandle (int& handle)
    {
        if (handle >= 0)
            ::close (handle);

        handle = -1;
    }

    // Takes any dotted IPv4 address with a port from 1 to 65535. No name lookup is made, so
    // "localhost" fails.
    bool toLoopbackAddress (const juce::String& hostName, int port, sockaddr_in& address)
    {
        address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((std::uint16_t) port);
        return port > 0 && port < 65536 && ::inet_pton (AF_INET, hostName.toRawUTF8(), &address.sin_addr) == 1;
    }
}

//==============================================================================
FrameConnection::FrameConnection (std::uint32_t magicNumber, std::size_t maxFrameBytes)
    : magic (magicNumber), maxFrame (maxFrameBytes)
{
}

FrameConnection::~FrameConnection()
{
    disconnect();
}

bool FrameConnection::connectToSocket (const juce::String& hostName, int port, int timeoutMs)
{
    disconnect();

    sockaddr_in address {};

    if (! toLoopbackAddress (hostName, port, address))
        return false;

    // The socket is non-blocking from the start, so connect returns at once with EINPROGRESS and
    // the time limit can be applied by poll.
    auto handle = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (handle < 0)
        return false;

    auto connected = ::connect (handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;

    if (! connected && errno == EINPROGRESS)
    {
        pollfd pending { handle, POLLOUT, 0 };
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

        for (;;)
        {
            // The millisecond counter is unsigned and wraps, but the difference read as int stays
            // right: with a deadline of 5 and a counter of 4294967290, 11 ms are left.
            const auto left = (int) (deadline - juce::Time::getMillisecondCounter());
            const auto result = ::poll (&pending, 1, juce::jmax (0, left));

            if (result < 0 && errno == EINTR && left > 0)
                continue;

            int error = 0;
            socklen_t length = sizeof (error);
            // Writability only says that the attempt is over, not how it went; SO_ERROR tells
            // success from refusal. A result of 0 is the timeout.
            connected = result > 0 && ::getsockopt (handle, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            break;
        }
    }

    if (! connected)
    {
        closeHandle (handle);
        return false;
    }

    // connectionMade runs inside this call, and true is returned even if that callback has already
    // ended the link.
    startReading (handle);
    return true;
}

void FrameConnection::adoptSocket (int connectedSocket)
{
    // A reader that has ended but was not joined still counts as in use, because assigning to a
    // joinable std::thread terminates the program. The descriptor belongs to this object from the
    // call on, so a refusal has to close it.
    if (reading.load() || readerThread.joinable())
    {
        ::close (connectedSocket);
        return;
    }

    startReading (connectedSocket);
}

void FrameConnection::startReading (int connectedSocket)
{
    // Accepted sockets arrive here in blocking mode, as acceptLoop does not ask for SOCK_NONBLOCK.
    setNonBlocking (connectedSocket);

    {
        const std::lock_guard lock (writeLock);
        wakeHandle = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
        socketHandle = connectedSocket;
        // Set before the callback, so isConnected is already true inside connectionMade.
        reading = true;
    }

    // No lock is held here, so the callback may send or disconnect. The reader does not exist yet,
    // and whatever the peer sends meanwhile waits in the socket.
    connectionMade();

    {
        // Under the lock that disconnect holds while it looks at the thread,
        // which may run on another thread as soon as connectionMade is out.
        const std::lock_guard lifecycle (lifecycleLock);

        if (socketHandle.load() >= 0)
        {
            readerThread = std::thread ([this] { readLoop(); });
            return;
        }
    }

    // Disconnected from within connectionMade: the loss is still reported once.
    reading = false;
    connectionLost();
}

bool FrameConnection::sendMessage (const juce::MemoryBlock& payload)
{
    // The length field has 32 bits. The limit given at construction is not applied here; it
    // governs received frames only.
    if (payload.getSize() > 0xffffffffu)
        return false;

    std::string frame (headerBytes + payload.getSize(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*> (frame.data());
    putLittleEndian (bytes, magic);
    putLittleEndian (bytes + 4, (std::uint32_t) payload.getSize());

    if (payload.getSize() > 0)
        std::memcpy (bytes + headerBytes, payload.getData(), payload.getSize());

    // Held for the whole frame, so that frames from two threads cannot mix on the wire.
    const std::lock_guard lock (writeLock);
    const auto handle = socketHandle.load();

    if (handle < 0)
        return false;

    std::size_t sent = 0;

    while (sent < frame.size())
    {
        // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that would end
        // the process. MSG_DONTWAIT makes a full buffer return at once, so the waiting happens in
        // waitForSocket, where disconnect can break it.
        const auto result = ::send (handle, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (result > 0)
        {
            sent += (std::size_t) result;
            continue;
        }

        if (result < 0 && errno == EINTR)
            continue;

        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForSocket (handle, wakeHandle, POLLOUT))
            continue;

        // Part of the frame may already have gone out when this is reached.
        return false;
    }

    return true;
}

void FrameConnection::disconnect()
{
    const std::lock_guard lifecycle (lifecycleLock);

    // Not under the write lock: a sender blocked on a peer that does not
    // read holds it until this wakes it.
    if (const auto wake = wakeHandle.load(); wake >= 0)
    {
        // An eventfd takes writes of exactly eight bytes.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wake, &one, sizeof (one));
    }

    if (readerThread.joinable())
    {
        // A callback that ends its own connection only wakes the reader,
        // which ends as soon as the callback returns.
        if (readerThread.get_id() == std::this_thread::get_id())
            return;

        // The lifecycle lock is still held, so a second caller waits here until the thread has
        // ended and then finds nothing to join.
        readerThread.join();
    }

    // A woken sender has to release this lock first, so no send is using the descriptor when it is
    // closed.
    const std::lock_guard lock (writeLock);
    auto handle = socketHandle.exchange (-1);
    closeHandle (handle);
    auto wake = wakeHandle.exchange (-1);
    closeHandle (wake);
}

bool FrameConnection::isConnected() const
{
    // Both are needed: after the reader ends, the socket stays open until disconnect, and only the
    // flag shows that the link is over.
    return reading.load() && socketHandle.load() >= 0;
}

bool FrameConnection::isPeerGone() const
{
    const auto handle = socketHandle.load();

    if (handle < 0)
        return true;

    pollfd state { handle, POLLRDHUP, 0 };

    // A failed poll, for instance after a signal, says nothing about the peer, so it is not taken
    // as gone.
    if (::poll (&state, 1, 0) < 0)
        return false;

    return (state.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool FrameConnection::readFully (void* destination, std::size_t bytes)
{
    auto* target = static_cast<char*> (destination);
    // Loaded once for the whole read; the number stays valid because disconnect joins this thread
    // before closing it.
    const auto handle = socketHandle.load();
    std::size_t got = 0;

    while (got < bytes)
    {
        const auto result = ::recv (handle, target + got, bytes - got, MSG_DONTWAIT);

        if (result > 0)
        {
            got += (std::size_t) result;
            continue;
        }

        // An orderly close by the peer gives 0 and does not set errno, so it must be handled
        // before errno is looked at.
        if (result == 0)
            return false;

        if (errno == EINTR)
            continue;

        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitForSocket (handle, wakeHandle, POLLIN))
            continue;

        return false;
    }

    return true;
}

void FrameConnection::readLoop()
{
    for (;;)
    {
        unsigned char header[headerBytes];

        if (! readFully (header, sizeof (header)) || getLittleEndian (header) != magic)
            break;

        // Checked before anything is allocated: a peer cannot make this
        // side reserve memory for a frame it will never be sent.
        const auto length = (std::size_t) getLittleEndian (header + 4);

        if (length > maxFrame)
            break;

        // An empty frame is valid but is dropped without a callback.
        if (length == 0)
            continue;

        juce::MemoryBlock payload (length);

        if (! readFully (payload.getData(), length))
            break;

        // The block lives only for this round of the loop, so a callee that needs the bytes later
        // has to copy them.
        messageReceived (payload);
    }

    // The peer learns at once that the link is over. The descriptor itself
    // stays open until disconnect, so that a sender never meets a number the
    // system has given to another file.
    ::shutdown (socketHandle.load(), SHUT_RDWR);
    // Cleared before the callback, so isConnected is already false inside connectionLost.
    reading = false;
    connectionLost();
}

//==============================================================================
FrameServer::FrameServer() = default;

FrameServer::~FrameServer()
{
    // Virtual calls no longer reach the derived class at this point, so a subclass has to call
    // stop() in its own destructor, before createConnectionObject goes away.
    stop();
}

bool FrameServer::beginWaitingForSocket (int port, const juce::String& bindAddress)
{
    stop();

    sockaddr_in address {};

    // Port 0 is checked as 1 because the helper refuses 0; the real number is put in afterwards,
    // and 0 then lets the system choose.
    if (! toLoopbackAddress (bindAddress, juce::jmax (port, 1), address))
        return false;

    address.sin_port = htons ((std::uint16_t) port);
    listenHandle = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (listenHandle < 0)
        return false;

    // Lets a restarted host bind its port again while old connections on it are still in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt (listenHandle, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    sockaddr_in bound {};
    socklen_t length = sizeof (bound);

    // The eventfd is created last, so on any failure here the listener is the only descriptor to
    // close.
    if (::bind (listenHandle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listenHandle, SOMAXCONN) != 0
        || ::getsockname (listenHandle, reinterpret_cast<sockaddr*> (&bound), &length) != 0
        || (wakeHandle = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0)
    {
        closeHandle (listenHandle);
        return false;
    }

    // Taken from getsockname, which knows the number the system chose for port 0, and stored
    // before the thread can accept anyone.
    boundPort = (int) ntohs (bound.sin_port);
    listenerThread = std::thread ([this] { acceptLoop(); });
    return true;
}

void FrameServer::stop()
{
    // Must not run on the listening thread, which would then wait for itself. The handles are
    // plain ints shared with acceptLoop, so they are closed and reset only after the join.
    if (listenerThread.joinable())
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeHandle, &one, sizeof (one));
        listenerThread.join();
    }

    closeHandle (listenHandle);
    closeHandle (wakeHandle);
    boundPort = 0;
}

int FrameServer::getBoundPort() const
{
    return boundPort.load();
}

void FrameServer::acceptLoop()
{
    while (waitForSocket (listenHandle, wakeHandle, POLLIN))
    {
        // The listener is non-blocking, so a client that vanished after the poll gives an error
        // here instead of a hang.
        const auto client = ::accept4 (listenHandle, nullptr, nullptr, SOCK_CLOEXEC);

        if (client < 0)
        {
            // Out of descriptors, say: wait a little instead of spinning.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                waitForSocket (listenHandle, wakeHandle, 0, 50);

            continue;
        }

        // connectionMade runs inside adoptSocket on this thread, so a slow callback holds back the
        // next client.
        if (auto* connection = createConnectionObject())
            connection->adoptSocket (client);
        else
            ::close (client);
    }
}

} // namespace torvex::cli::agent
