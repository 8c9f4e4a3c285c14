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
            case 403: return "Forbidden";
            case 404: return "Not Found";
            case 500: return "Internal Server Error";
            case 503: return "Service Unavailable";
            default: return "Status";
        }
    }

    /** The path of a request's first line ("GET /path HTTP/1.1"), without
        its query; empty when the line is no GET. */
    juce::String requestPath (const std::string& head)
    {
        const auto words = juce::StringArray::fromTokens (juce::String (head).upToFirstOccurrenceOf ("\r\n", false, false),
                                                          " ", {});

        if (words.size() != 3 || words[0] != "GET")
            return {};

        return words[1].upToFirstOccurrenceOf ("?", false, false);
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

LoopbackHttpServer::LoopbackHttpServer()
{
    listener = bindLoopback (port);

    if (listener < 0 || ::listen (listener, 16) != 0 || ::pipe2 (stopPipe, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "the loopback HTTP server could not listen";
        return;
    }

    acceptor = std::thread ([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Closing the write end wakes every thread that polls the read end.
    if (stopPipe[1] >= 0)
        ::close (stopPipe[1]);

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

void LoopbackHttpServer::acceptLoop()
{
    for (;;)
    {
        pollfd waits[] = { { listener, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } };

        if (::poll (waits, 2, -1) < 0 && errno != EINTR)
            return;

        if (waits[1].revents != 0)
            return;

        if ((waits[0].revents & POLLIN) == 0)
            continue;

        const auto connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

        if (connection >= 0)
            connections.emplace_back ([this, connection] { answer (connection); });
    }
}

void LoopbackHttpServer::answer (int connection)
{
    std::string head;
    char chunk[1024];

    while (head.find ("\r\n\r\n") == std::string::npos && head.size() < maxRequestBytes)
    {
        pollfd waits[] = { { connection, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } };

        if (::poll (waits, 2, requestTimeoutMs) <= 0 || waits[1].revents != 0)
            break;

        const auto n = ::recv (connection, chunk, sizeof (chunk), 0);

        if (n <= 0)
            break;

        head.append (chunk, static_cast<size_t> (n));
    }

    if (const auto path = requestPath (head); path.isNotEmpty())
    {
        Response response = error (404);

        {
            const std::scoped_lock guard (lock);
            ++requests[path];

            if (const auto found = responses.find (path); found != responses.end())
                response = found->second;
        }

        send (connection, response);
    }

    // Half-close, then wait for the client to hang up, so that closing never
    // turns into a reset that cuts off the end of the body.
    ::shutdown (connection, SHUT_WR);

    for (pollfd waits[] = { { connection, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } };
         ::poll (waits, 2, requestTimeoutMs) > 0 && waits[1].revents == 0;)
        if (::recv (connection, chunk, sizeof (chunk), 0) <= 0)
            break;

    ::close (connection);
}

void LoopbackHttpServer::send (int connection, const Response& response)
{
    juce::String header;
    header << "HTTP/1.1 " << response.status << " " << reasonPhrase (response.status) << "\r\n"
           << "Content-Type: application/octet-stream\r\n"
           << "Connection: close\r\n";

    if (response.announceLength)
        header << "Content-Length: " << static_cast<juce::int64> (response.body.getSize()) << "\r\n";

    header << "\r\n";

    if (! sendAll (connection, header.toRawUTF8(), header.getNumBytesAsUTF8()))
        return;

    const auto* data = static_cast<const char*> (response.body.getData());
    const auto size = std::min (response.body.getSize(), response.cutAfter);
    auto sent = std::min (response.burstBytes, size);

    if (! sendAll (connection, data, sent))
        return;

    while (sent < size)
    {
        if (waitForStop (response.trickleIntervalMs))
            return;

        const auto piece = std::min (response.trickleBytes, size - sent);

        if (! sendAll (connection, data + sent, piece))
            return;

        sent += piece;
    }
}

bool LoopbackHttpServer::sendAll (int connection, const char* data, size_t bytes)
{
    while (bytes > 0)
    {
        pollfd waits[] = { { connection, POLLOUT, 0 }, { stopPipe[0], POLLIN, 0 } };

        if (::poll (waits, 2, requestTimeoutMs) <= 0 || waits[1].revents != 0)
            return false;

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

bool LoopbackHttpServer::waitForStop (int milliseconds)
{
    pollfd wait { stopPipe[0], POLLIN, 0 };
    return ::poll (&wait, 1, milliseconds) > 0;
}

RefusingLoopbackPort::RefusingLoopbackPort()
{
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
