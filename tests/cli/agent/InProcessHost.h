#pragma once

#include "cli/agent/AgentHost.h"
#include "cli/agent/AgentMessages.h"
#include "cli/agent/FrameConnection.h"

#include "support/ThreadStates.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

/** The pieces a test needs to run an agent host inside the test program:
    the test's main thread is the host's message thread and runs the JUCE
    message loop while clients work on other threads.

    Every wait here is bounded, so a host that never answers fails the test
    instead of hanging it. Nothing may wait on the main thread without
    running the loop, or the host's jobs never run. */
namespace torvex::test
{

/** How long a test lets the loop run for one client before it gives up. */
inline constexpr int kClientBoundMs = 120000;

/** Runs the message loop on this (the message) thread until done is true
    or the bound has passed; returns done. */
inline bool runMessageLoopUntil (const std::function<bool()>& done, int boundMs = kClientBoundMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (boundMs);

    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

/** Runs the message loop until every message posted before the call has
    been delivered: posted messages arrive in order, so once one posted now
    has, so has every job queued before it. */
inline bool deliverPostedMessages (int boundMs = kClientBoundMs)
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return runMessageLoopUntil ([delivered] { return delivered->load(); }, boundMs);
}

/** Waits on this thread without running the loop, until done or the bound. */
inline bool waitWithoutLoop (const std::function<bool()>& done, int boundMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (boundMs);

    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

/** Waits without running the loop until one of the threads started since
    the snapshot waits on a futex: a connection's thread that has posted
    its job to the message thread and waits for it to run. The other new
    threads (a client's reader, a helper waiting for a child process) wait
    on sockets, pipes or the child instead. */
inline bool waitUntilANewThreadWaitsForItsJob (const std::set<int>& threadsBefore, int boundMs = kClientBoundMs)
{
    return waitWithoutLoop ([&]
    {
        for (const auto id : threadsNotIn (threadIds(), threadsBefore))
            if (isWaitingOnFutex (id))
                return true;

        return false;
    }, boundMs);
}

/** A dispatcher for the host that posts each job to the message thread and
    waits for it, like the application's, and lets a test act at two points:
    on the connection's thread before a job is posted (holdBeforePosting
    blocks there until released) and on the message thread right before a
    job runs (beforeJob, given the job's number from 1). */
class ScriptedDispatcher
{
public:
    ~ScriptedDispatcher() { release(); }

    cli::agent::AgentHost::Dispatcher make()
    {
        return [this] (std::function<void()> job)
        {
            const int number = ++posted;
            ++inside;

            if (holdJob == number)
            {
                held = true;
                releaseEvent.wait (kClientBoundMs);
            }

            auto done = std::make_shared<juce::WaitableEvent>();
            juce::MessageManager::callAsync ([this, number, job, done]
            {
                if (beforeJob)
                    beforeJob (number);

                ++run;
                job();
                done->signal();
            });

            done->wait (kClientBoundMs);
            --inside;
        };
    }

    /** Keeps the job with this number on its connection's thread until release. */
    void holdBeforePosting (int jobNumber) { holdJob = jobNumber; }
    void release() { releaseEvent.signal(); }

    /** On the message thread, right before the job with that number runs. */
    std::function<void (int)> beforeJob;
    /** Jobs the host handed over, held ones included. */
    std::atomic<int> posted { 0 };
    /** Jobs that reached the message thread. */
    std::atomic<int> run { 0 };
    /** Set once the held job waits on its connection's thread. */
    std::atomic<bool> held { false };
    /** Connection threads inside the dispatcher: posting, held, or waiting
        for their job to run. */
    std::atomic<int> inside { 0 };

private:
    std::atomic<int> holdJob { 0 };
    juce::WaitableEvent releaseEvent { true };
};

/** A hand-made client of the agent link: sends whatever frames a test
    builds and keeps every hello and result it receives, in order. Its
    reading thread collects; the test's main thread sends and runs the
    message loop while it waits for an answer. */
class TestAgentClient : public cli::agent::FrameConnection
{
public:
    TestAgentClient() : FrameConnection (cli::agent::kFrameMagic, 256u << 20) {}
    ~TestAgentClient() override { disconnect(); }

    bool connect (int port) { return connectToSocket (cli::agent::kLoopbackAddress, port, 2000); }

    bool send (const nlohmann::json& message) { return sendMessage (cli::agent::toMessage (message)); }

    bool sendText (const std::string& text) { return sendMessage (juce::MemoryBlock (text.data(), text.size())); }

    size_t numResults() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return results.size();
    }

    nlohmann::json resultAt (size_t index) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return index < results.size() ? results[index] : nlohmann::json();
    }

    size_t numHellos() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return hellos.size();
    }

    nlohmann::json helloAt (size_t index) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return index < hellos.size() ? hellos[index] : nlohmann::json();
    }

    /** Sends the command and runs the loop until its result arrived; null
        when none came within the bound or the connection was lost. */
    nlohmann::json ask (const nlohmann::json& command, int boundMs = kClientBoundMs)
    {
        const auto before = numResults();

        if (! send (command))
            return {};

        runMessageLoopUntil ([&] { return numResults() > before || lost; }, boundMs);
        return resultAt (before);
    }

    std::atomic<bool> lost { false };

protected:
    void connectionMade() override {}
    void connectionLost() override { lost = true; }

    void messageReceived (const juce::MemoryBlock& payload) override
    {
        nlohmann::json message;

        if (! cli::agent::parseMessage (payload, message))
            return;

        const std::lock_guard<std::mutex> guard (lock);

        if (message.value ("kind", "") == "hello")
            hellos.push_back (message);
        else
            results.push_back (message);
    }

private:
    mutable std::mutex lock;
    std::vector<nlohmann::json> hellos;
    std::vector<nlohmann::json> results;
};

/** A bare TCP connection to the host, for byte sequences no frame writer
    would produce; every read waits at most the bound it is given. */
class RawAgentSocket
{
public:
    explicit RawAgentSocket (int port)
    {
        handle = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        if (::connect (handle, (const sockaddr*) &address, sizeof (address)) != 0)
        {
            ::close (handle);
            handle = -1;
        }
    }

    ~RawAgentSocket()
    {
        if (handle >= 0)
            ::close (handle);
    }

    bool isOpen() const { return handle >= 0; }

    /** Writes an 8-byte header (magic, length, little-endian) and the payload. */
    bool writeFrame (uint32_t magic, uint32_t announcedLength, const std::string& payload)
    {
        std::string bytes (8, '\0');

        for (int i = 0; i < 4; ++i)
        {
            bytes[(size_t) i] = (char) ((magic >> (8 * i)) & 0xff);
            bytes[(size_t) i + 4] = (char) ((announcedLength >> (8 * i)) & 0xff);
        }

        bytes += payload;
        size_t written = 0;

        while (written < bytes.size())
        {
            const auto result = ::send (handle, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);

            if (result <= 0)
                return false;

            written += (size_t) result;
        }

        return true;
    }

    /** Reads one frame's payload; empty when the peer closed, the bound
        passed or the header is not the agent link's. */
    std::string readFrame (int boundMs)
    {
        std::string header, payload;

        if (! readExactly (header, 8, boundMs))
            return {};

        uint32_t magic = 0, length = 0;

        for (int i = 0; i < 4; ++i)
        {
            magic |= (uint32_t) (unsigned char) header[(size_t) i] << (8 * i);
            length |= (uint32_t) (unsigned char) header[(size_t) i + 4] << (8 * i);
        }

        if (magic != cli::agent::kFrameMagic || ! readExactly (payload, length, boundMs))
            return {};

        return payload;
    }

    /** True when bytes (or the peer's end) wait to be read. */
    bool hasData() const
    {
        pollfd wait { handle, POLLIN, 0 };
        return ::poll (&wait, 1, 0) > 0;
    }

    /** True when the peer closed the connection within the bound. */
    bool closedByPeer (int boundMs)
    {
        for (;;)
        {
            pollfd wait { handle, POLLIN, 0 };

            if (::poll (&wait, 1, boundMs) <= 0)
                return false;

            char byte = 0;
            const auto result = ::recv (handle, &byte, 1, 0);

            if (result <= 0)
                return true;
        }
    }

private:
    bool readExactly (std::string& into, size_t bytes, int boundMs)
    {
        into.assign (bytes, '\0');
        size_t got = 0;

        while (got < bytes)
        {
            pollfd wait { handle, POLLIN, 0 };

            if (::poll (&wait, 1, boundMs) <= 0)
                return false;

            const auto result = ::recv (handle, into.data() + got, bytes - got, 0);

            if (result <= 0)
                return false;

            got += (size_t) result;
        }

        return true;
    }

    int handle = -1;
};

/** The TCP sockets of this network namespace whose local port is the port,
    counted by state ("01" established, "08" close-wait, "0A" listening), as the kernel
    lists them in /proc/net/tcp. */
inline int countSockets (int localPort, const std::string& state)
{
    std::ifstream table ("/proc/net/tcp");
    std::string line;
    std::getline (table, line);
    int count = 0;

    while (std::getline (table, line))
    {
        std::istringstream fields (line);
        std::string slot, local, remote, st;
        fields >> slot >> local >> remote >> st;
        const auto colon = local.find (':');

        if (colon != std::string::npos && std::stoi (local.substr (colon + 1), nullptr, 16) == localPort && st == state)
            ++count;
    }

    return count;
}

/** The sockets this process holds open, as /proc/self/fd names them
    ("socket:[inode]"), so a test can see one particular socket go. */
inline std::set<std::string> openSockets()
{
    std::set<std::string> sockets;
    std::error_code error;

    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd", error))
    {
        const auto target = std::filesystem::read_symlink (entry.path(), error);

        if (! error && target.string().rfind ("socket:", 0) == 0)
            sockets.insert (target.string());
    }

    return sockets;
}

} // namespace torvex::test
