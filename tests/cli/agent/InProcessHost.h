#pragma once

#include "cli/agent/AgentHost.h"
#include "cli/agent/AgentMessages.h"
#include "cli/agent/FrameConnection.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

/** Runs the message loop for a while, to show that something does not happen. */
inline void runMessageLoopFor (int milliseconds)
{
    runMessageLoopUntil ([] { return false; }, milliseconds);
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
        };
    }

    /** Keeps the job with this number on its connection's thread until release. */
    void holdBeforePosting (int jobNumber) { holdJob = jobNumber; }
    void release() { releaseEvent.signal(); }

    std::function<void (int)> beforeJob;
    std::atomic<int> posted { 0 };
    std::atomic<int> run { 0 };
    std::atomic<bool> held { false };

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

/** The TCP sockets of this network namespace whose local port is the port,
    counted by state ("01" established, "08" close-wait), as the kernel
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

} // namespace torvex::test
