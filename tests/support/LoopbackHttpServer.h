#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace torvex::test
{

/** A small HTTP/1.1 server on 127.0.0.1 at an ephemeral port, for tests
    that download or post. It answers every request with the response set
    for its path (404 for any other), whatever the method, and closes every
    connection after one response; the response of a path may be replaced
    between requests. Each request is recorded as it arrived (method,
    target with query, headers, body). Its own thread accepts; each
    connection is answered on a thread of its own, so a slow answer holds up
    no other. The destructor stops and joins them all, also in the middle
    of a trickle. */
class LoopbackHttpServer
{
public:
    /** What one path answers. */
    struct Response
    {
        int status = 200;
        /** Header lines besides the usual ones, such as a Location. */
        juce::StringPairArray headers;
        juce::MemoryBlock body;
        /** Without a Content-Length the body ends when the connection
            closes. */
        bool announceLength = true;
        /** Bytes sent at once; the rest follows trickleBytes at a time, one
            piece every trickleIntervalMs. */
        size_t burstBytes = std::numeric_limits<size_t>::max();
        size_t trickleBytes = 64;
        int trickleIntervalMs = 10;
        /** Bytes of the body sent before hanging up, whatever the length
            announced. */
        size_t cutAfter = std::numeric_limits<size_t>::max();
        /** The Content-Length announced instead of the body's size (when
            0 or more), so that a long transfer needs no long body. */
        juce::int64 declaredLength = -1;
        /** After the body, the connection stays open and silent until the
            client hangs up or the server stops: a stalled transfer. */
        bool holdAfter = false;
    };

    /** The bytes with their length: a file, or a wrong body. */
    static Response file (const juce::MemoryBlock& body);
    /** A status with a short text body, such as 404. */
    static Response error (int status);
    /** The bytes without a length, ended by closing the connection. */
    static Response withoutLength (const juce::MemoryBlock& body);
    /** The first burst bytes at once, then a slow trickle. */
    static Response trickle (const juce::MemoryBlock& body, size_t burst);
    /** The body announced as declaredLength bytes, then silence until
        the client hangs up or the server stops. */
    static Response held (const juce::MemoryBlock& body, juce::int64 declaredLength);
    /** A status with an empty body, such as 204 or 400. */
    static Response empty (int status);
    /** A redirect (such as 302) to location. */
    static Response redirect (int status, const juce::String& location);

    /** One request as it arrived. */
    struct Request
    {
        juce::String method;
        /** The path with its query, as sent. */
        juce::String target;
        /** Keys compared without regard to case. */
        juce::StringPairArray headers;
        std::string body;
    };

    /** Listens at once; fails the calling test when it cannot. */
    LoopbackHttpServer();
    ~LoopbackHttpServer();

    LoopbackHttpServer (const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator= (const LoopbackHttpServer&) = delete;

    /** Sets what path (starting with "/") answers. */
    void serve (const juce::String& path, Response response);

    /** http://127.0.0.1:<port><path>. */
    juce::URL url (const juce::String& path) const;

    /** How many requests for path have been asked for (counted when their
        head arrived). */
    int requestsFor (const juce::String& path) const;

    /** Every request so far, oldest first. */
    std::vector<Request> received() const;

    /** Waits until at least count requests have arrived or timeoutMs has
        passed; true when they arrived. */
    bool waitForRequests (size_t count, int timeoutMs) const;

    int getPort() const noexcept { return port; }

private:
    void acceptLoop();
    void answer (int connection);
    /** Reads a request's first line and headers; what came after them
        stays in data. False when the connection ended first. */
    bool receiveHead (int connection, std::string& data, Request& request);
    /** Reads the body its Content-Length announces. */
    bool receiveBody (int connection, std::string& data, Request& request);
    bool receiveMore (int connection, std::string& data);
    void send (int connection, const Response& response);
    bool sendAll (int connection, const char* data, size_t bytes);
    /** Sends nothing until the client hangs up or the server stops. */
    void holdUntilHangUp (int connection);
    bool waitForStop (int milliseconds);

    int listener = -1;
    int port = 0;
    int stopPipe[2] { -1, -1 };
    mutable std::mutex lock;
    std::map<juce::String, Response> responses;
    std::map<juce::String, int> requests;
    std::vector<Request> log;
    mutable std::condition_variable arrived;
    std::vector<std::thread> connections;
    std::thread acceptor;
};

/** A loopback port where nothing listens: the socket is bound, so no other
    program takes the port while the object lives, but connections to it are
    refused. */
class RefusingLoopbackPort
{
public:
    RefusingLoopbackPort();
    ~RefusingLoopbackPort();

    RefusingLoopbackPort (const RefusingLoopbackPort&) = delete;
    RefusingLoopbackPort& operator= (const RefusingLoopbackPort&) = delete;

    /** http://127.0.0.1:<port><path>. */
    juce::URL url (const juce::String& path) const;

private:
    int socket = -1;
    int port = 0;
};

} // namespace torvex::test
