/*
 * Serves canned HTTP responses over loopback sockets, and holds a bound port that refuses
 * connections. One thread accepts; each connection gets a thread that reads one request, looks up
 * its path, sends the response and closes. The response table, request counts and log are shared
 * under one mutex, and a condition variable announces new log entries. Nothing is ever written to
 * the stop pipe: closing its write end ends each wait that polls the read end, which is how the
 * destructor can join threads blocked on a client.
 */
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torvex::test
{

namespace
{
    constexpr int requestTimeoutMs = 5000;
    constexpr size_t maxRequestBytes = 16384;
    constexpr size_t maxBodyBytes = 1 << 20;

    /** A TCP socket bound to 127.0.0.1 at a port the system picks; -1 when
        that fails. */
    int bindLoopback (int& port)
    {
        const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return -1;

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof (address);

        // Binding to port 0 lets the kernel choose; getsockname then overwrites address with the
        // real port, which is read from it below.
        if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        {
            ::close (fd);
            return -1;
        }

        port = ntohs (address.sin_port);
        return fd;
    }

    juce::URL loopbackUrl (int port, const juce::String& path)
    {
        return juce::URL ("http://127.0.0.1:" + juce::String (port) + path);
    }

    juce::String reasonPhrase (int status)
    {
        switch (status)
        {
            case 200: return "OK";
            case 204: return "No Content";
            case 302: return "Found";
            case 400: return "Bad Request";
            case 403: return "Forbidden";
            case 404: return "Not Found";
            case 500: return "Internal Server Error";
            case 503: return "Service Unavailable";
            default: return "Status";
        }
    }

} // namespace

LoopbackHttpServer::Response LoopbackHttpServer::file (const juce::MemoryBlock& body)
{
    Response response;
    response.body = body;
    return response;
}

LoopbackHttpServer::Response LoopbackHttpServer::error (int status)
{
    Response response;
    response.status = status;
    // The 13 bytes are the twelve characters and the newline, without the terminating null.
    response.body.append ("no such file\n", 13);
    return response;
}

LoopbackHttpServer::Response LoopbackHttpServer::withoutLength (const juce::MemoryBlock& body)
{
    auto response = file (body);
    response.announceLength = false;
    return response;
}

LoopbackHttpServer::Response LoopbackHttpServer::trickle (const juce::MemoryBlock& body, size_t burst)
{
    auto response = file (body);
    response.burstBytes = burst;
    return response;
}

// A declaredLength above the body's size keeps the client waiting: with 100 bytes of body and 1000
// declared, it still expects 900 when the silence begins.
LoopbackHttpServer::Response LoopbackHttpServer::held (const juce::MemoryBlock& body, juce::int64 declaredLength)
{
    auto response = file (body);
    response.declaredLength = declaredLength;
    response.holdAfter = true;
    return response;
}

LoopbackHttpServer::Response LoopbackHttpServer::empty (int status)
{
    Response response;
    response.status = status;
    return response;
}

LoopbackHttpServer::Response LoopbackHttpServer::redirect (int status, const juce::String& location)
{
    auto response = empty (status);
    response.headers.set ("Location", location);
    return response;
}

LoopbackHttpServer::LoopbackHttpServer()
{
    listener = bindLoopback (port);

    // The steps short-circuit, so a descriptor that was never opened stays -1 and the destructor
    // skips it.
    if (listener < 0 || ::listen (listener, 16) != 0 || ::pipe2 (stopPipe, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "the loopback HTTP server could not listen";
        return;
    }

    // Started last, because the thread reads listener and stopPipe without the lock.
    acceptor = std::thread ([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Closing the write end wakes every thread that polls the read end.
    if (stopPipe[1] >= 0)
        ::close (stopPipe[1]);

    // The acceptor goes first: it alone appends to connections, so once it has ended the vector
    // can be walked without a lock. The pipe's read end and the listener are closed only after the
    // joins, as the threads still poll them until then.
    if (acceptor.joinable())
        acceptor.join();

    for (auto& connection : connections)
        connection.join();

    if (stopPipe[0] >= 0)
        ::close (stopPipe[0]);

    if (listener >= 0)
        ::close (listener);
}

void LoopbackHttpServer::serve (const juce::String& path, Response response)
{
    const std::scoped_lock guard (lock);
    responses[path] = std::move (response);
}

juce::URL LoopbackHttpServer::url (const juce::String& path) const { return loopbackUrl (port, path); }

int LoopbackHttpServer::requestsFor (const juce::String& path) const
{
    const std::scoped_lock guard (lock);
    const auto found = requests.find (path);
    return found == requests.end() ? 0 : found->second;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::received() const
{
    const std::scoped_lock guard (lock);
    return log;
}

bool LoopbackHttpServer::waitForRequests (size_t count, int timeoutMs) const
{
    std::unique_lock guard (lock);
    // The predicate is checked before sleeping, so requests that are already logged count and the
    // call may return at once.
    return arrived.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return log.size() >= count; });
}

void LoopbackHttpServer::acceptLoop()
{
    for (;;)
    {
        pollfd waits[] = { { listener, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } };

        if (::poll (waits, 2, -1) < 0 && errno != EINTR)
            return;

        // The closed write end shows up as POLLHUP, which poll reports unasked; hence the test for
        // any event rather than for POLLIN. It comes before accepting, so no new connection is
        // taken once the server stops.
        if (waits[1].revents != 0)
            return;

        if ((waits[0].revents & POLLIN) == 0)
            continue;

        const auto connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

        // The new thread owns the descriptor, and answer closes it.
        if (connection >= 0)
            connections.emplace_back ([this, connection] { answer (connection); });
    }
}

void LoopbackHttpServer::answer (int connection)
{
    std::string data;

    if (Request request; receiveHead (connection, data, request))
    {
        // Responses and counts are keyed without the query, so "/a?x=1" falls under "/a"; the
        // logged target keeps it.
        const auto path = request.target.upToFirstOccurrenceOf ("?", false, false);

        // Counted as soon as it is asked for, even if its body never comes.
        {
            const std::scoped_lock guard (lock);
            ++requests[path];
        }

        // A request whose body fails to arrive stays counted but is neither logged nor answered.
        if (receiveBody (connection, data, request))
        {
            Response response = error (404);

            {
                const std::scoped_lock guard (lock);
                log.push_back (std::move (request));

                // Copied under the lock and sent after its release, so a slow transfer does not
                // block serve, and replacing the response leaves this one unchanged.
                if (const auto found = responses.find (path); found != responses.end())
                    response = found->second;
            }

            // Signalled before sending, so a waiter can wake while the response is still on its
            // way.
            arrived.notify_all();
            send (connection, response);
        }
    }

    char chunk[1024];

    // Half-close, then wait for the client to hang up, so that closing never
    // turns into a reset that cuts off the end of the body.
    ::shutdown (connection, SHUT_WR);

    // Discards whatever still comes in. It ends when the client closes, the server stops or 5 s
    // pass without data; that limit applies to each wait, not to the whole loop.
    for (pollfd waits[] = { { connection, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } };
         ::poll (waits, 2, requestTimeoutMs) > 0 && waits[1].revents == 0;)
        if (::recv (connection, chunk, sizeof (chunk), 0) <= 0)
            break;

    ::close (connection);
}

// Appends what a single recv gives, at most 4096 bytes. False means time-out, server stop, hang-up
// or error; callers do not tell these apart.
bool LoopbackHttpServer::receiveMore (int connection, std::string& data)
{
    pollfd waits[] = { { connection, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } };

    if (::poll (waits, 2, requestTimeoutMs) <= 0 || waits[1].revents != 0)
        return false;

    char chunk[4096];
    const auto n = ::recv (connection, chunk, sizeof (chunk), 0);

    if (n <= 0)
        return false;

    data.append (chunk, static_cast<size_t> (n));
    return true;
}

bool LoopbackHttpServer::receiveHead (int connection, std::string& data, Request& request)
{
    size_t headEnd = 0;

    // The blank line may arrive split over two reads, so the search covers all the data each time.
    // The limit is tested before reading, so data can reach 16383 + 4096 = 20479 bytes.
    while ((headEnd = data.find ("\r\n\r\n")) == std::string::npos)
        if (data.size() >= maxRequestBytes || ! receiveMore (connection, data))
            return false;

    const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (data.data(), static_cast<int> (headEnd)));
    const auto words = juce::StringArray::fromTokens (lines[0], " ", {});

    // Only a method, a target and a version make a request line, as in "GET /a HTTP/1.1"; anything
    // else closes the connection without an answer.
    if (words.size() != 3)
        return false;

    request.method = words[0];
    request.target = words[1];

    for (int i = 1; i < lines.size(); ++i)
        request.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim(),
                             lines[i].fromFirstOccurrenceOf (":", false, false).trim());

    // The 4 is the blank line's "\r\n\r\n". What remains is the start of the body, which
    // receiveBody counts towards its length.
    data.erase (0, headEnd + 4);
    return true;
}

bool LoopbackHttpServer::receiveBody (int connection, std::string& data, Request& request)
{
    // A client that asks first gets the go-ahead, rather than waiting for
    // its own time-out before it sends the body.
    if (request.headers["Expect"].equalsIgnoreCase ("100-continue"))
    {
        const std::string goAhead ("HTTP/1.1 100 Continue\r\n\r\n");

        if (! sendAll (connection, goAhead.data(), goAhead.size()))
            return false;
    }

    // A missing, unreadable or negative length becomes 0, an empty body. The clamp must come
    // before the cast, which would turn -1 into a huge size.
    const auto length = static_cast<size_t> (std::max<juce::int64> (0, request.headers["Content-Length"].getLargeIntValue()));

    if (length > maxBodyBytes)
        return false;

    while (data.size() < length)
        if (! receiveMore (connection, data))
            return false;

    // Bytes beyond the length are dropped, since a connection answers one request only.
    request.body = data.substr (0, length);
    return true;
}

void LoopbackHttpServer::send (int connection, const Response& response)
{
    juce::String header;
    header << "HTTP/1.1 " << response.status << " " << reasonPhrase (response.status) << "\r\n"
           << "Content-Type: application/octet-stream\r\n"
           << "Connection: close\r\n";

    for (int i = 0; i < response.headers.size(); ++i)
        header << response.headers.getAllKeys()[i] << ": " << response.headers.getAllValues()[i] << "\r\n";

    // Any declaredLength from 0 up replaces the real size; -1 means none was given.
    if (response.announceLength)
        header << "Content-Length: "
               << (response.declaredLength >= 0 ? response.declaredLength : static_cast<juce::int64> (response.body.getSize()))
               << "\r\n";

    header << "\r\n";

    if (! sendAll (connection, header.toRawUTF8(), header.getNumBytesAsUTF8()))
        return;

    const auto* data = static_cast<const char*> (response.body.getData());
    // With a 1000-byte body, burstBytes 100 and the default trickle, 100 bytes go at once and 900
    // follow in 15 pieces: 14 of 64 and a last one of 4. A cutAfter of 300 would end it after 300.
    // By default burstBytes exceeds the size, so the loop below is skipped.
    const auto size = std::min (response.body.getSize(), response.cutAfter);
    auto sent = std::min (response.burstBytes, size);

    if (! sendAll (connection, data, sent))
        return;

    while (sent < size)
    {
        // The pause between pieces is a wait on the stop pipe, so a stopping server does not sit
        // out the trickle.
        if (waitForStop (response.trickleIntervalMs))
            return;

        const auto piece = std::min (response.trickleBytes, size - sent);

        if (! sendAll (connection, data + sent, piece))
            return;

        sent += piece;
    }

    if (response.holdAfter)
        holdUntilHangUp (connection);
}

// Polls without a time limit, unlike the other waits on a connection, since a stall has to last as
// long as the client bears it. Incoming bytes are discarded; the caller then closes the
// connection.
void LoopbackHttpServer::holdUntilHangUp (int connection)
{
    char chunk[1024];

    for (pollfd waits[] = { { connection, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } };
         ::poll (waits, 2, -1) > 0 && waits[1].revents == 0;)
        if (::recv (connection, chunk, sizeof (chunk), 0) <= 0)
            break;
}

// Sends all the bytes or returns false; zero bytes succeed at once, which covers empty bodies. A
// client that stops reading for 5 s makes it fail.
bool LoopbackHttpServer::sendAll (int connection, const char* data, size_t bytes)
{
    while (bytes > 0)
    {
        pollfd waits[] = { { connection, POLLOUT, 0 }, { stopPipe[0], POLLIN, 0 } };

        if (::poll (waits, 2, requestTimeoutMs) <= 0 || waits[1].revents != 0)
            return false;

        // MSG_DONTWAIT makes send take only what fits, so a large piece cannot block outside the
        // poll that watches the stop pipe. MSG_NOSIGNAL turns a write to a closed connection into
        // an error instead of a SIGPIPE that would end the test program.
        const auto n = ::send (connection, data, bytes, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;

        if (n <= 0)
            return false;

        data += n;
        bytes -= static_cast<size_t> (n);
    }

    return true;
}

// Sleeps for the given time and returns false, or returns true as soon as the stop pipe closes.
bool LoopbackHttpServer::waitForStop (int milliseconds)
{
    pollfd wait { stopPipe[0], POLLIN, 0 };
    return ::poll (&wait, 1, milliseconds) > 0;
}

RefusingLoopbackPort::RefusingLoopbackPort()
{
    // Bound but never passed to listen, which is what makes the kernel refuse connections.
    socket = bindLoopback (port);

    if (socket < 0)
        ADD_FAILURE() << "no loopback port could be bound";
}

RefusingLoopbackPort::~RefusingLoopbackPort()
{
    if (socket >= 0)
        ::close (socket);
}

juce::URL RefusingLoopbackPort::url (const juce::String& path) const { return loopbackUrl (port, path); }

} // namespace torvex::test
