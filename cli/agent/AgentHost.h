#pragma once

#include "cli/agent/FrameConnection.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace torvex
{
class TorvexEngine;
}

namespace torvex::cli::agent
{

/** The running application's end of the agent link.

    Publishing a project listens on a loopback port the system chooses and
    writes the project's "Host.json" marker naming that port and a fresh
    token, so that command-line runs on the same project hand their verb to
    this instance. Each accepted client gets a Connection, which runs its
    command on the message thread against the open document (read-only
    verbs) or a copy of it whose committed state replaces the document as one
    undoable step "Agent: <verb>". Nothing is ever saved.

    Threads: construction, publish, stop, destruction, checkBusy and every
    job of the dispatcher run on the message thread. The listening thread
    makes connections; each connection's own thread reads its frames and
    waits in the dispatcher while its jobs run. Stopping never waits on the
    message thread: a job still queued when the host stops is abandoned,
    does nothing when it runs, and its client sees the connection lost. */
class AgentHost
{
public:
    /** Runs a job on the message thread and returns once it has run there,
        or once the host stops (the job then does nothing). */
    using Dispatcher = std::function<void (std::function<void()>)>;

    /** A reason not to run a command now; both empty when nothing stands in the way. */
    struct Refusal
    {
        std::string code;
        std::string message;
    };

    class Connection;
    class Server;

    /** An empty dispatcher installs the default one (posts to the message
        thread and waits, giving up when the host stops). */
    AgentHost (std::shared_ptr<TorvexEngine> engine, Dispatcher dispatcher = {});
    ~AgentHost();

    AgentHost (const AgentHost&) = delete;
    AgentHost& operator= (const AgentHost&) = delete;

    /** Publishes the project, replacing any earlier publication; publishing
        the file already published while listening changes nothing. An empty,
        missing or folder path unpublishes silently. Failures go to
        onPublishError. */
    void publish (const juce::File& project);
    /** Unpublishes: removes the marker, stops listening, closes every connection. */
    void stop();

    juce::File getPublishedFile() const;
    int getPort() const;

    /** Must run on the message thread. */
    Refusal checkBusy (const juce::String& verb) const;

    /** Called on the message thread after an agent command replaced the open document. */
    std::function<void()> onProjectApplied;
    /** Called on the message thread with the project file when publishing fails. */
    std::function<void (const juce::File&)> onPublishError;

private:
    friend class Connection;
    friend class Server;

    /** Shared with jobs in flight: raised when the host stops, so that a job
        queued on the message thread does nothing and its waiter returns. */
    struct StopSignal;

    /** The first job of a routed command: the busy check and, when nothing
        refuses, the open document's state before the command. */
    void checkBusyOnMessageThread (const juce::StringArray& argv, Refusal& refusal, nlohmann::json& before);
    /** Runs the job through the dispatcher; false when the host stopped
        before the job ran (the job then never runs). An exception that ends
        the job is caught on the message thread and thrown again here as a
        std::runtime_error with its text. */
    bool dispatch (std::function<void()> job);
    void defaultDispatch (std::function<void()> job);
    std::shared_ptr<StopSignal> currentStopSignal() const;
    /** The published file and token, read under the lock. */
    juce::File publishedFileLocked() const;
    std::string tokenLocked() const;

    std::atomic<bool> busy { false };
    std::shared_ptr<TorvexEngine> engine;
    Dispatcher dispatcher;
    std::unique_ptr<Server> server;
    juce::File publishedFile;
    std::string token;
    mutable std::mutex publicationLock;
    std::shared_ptr<StopSignal> stopSignal;
};

/** {"ok": false, "error": {"code": code, "message": message}}. */
nlohmann::json makeErrorEnvelope (const std::string& code, const std::string& message);
/** The state without "scheduler" and "ui_state" of its "torvex" object: what
    merely playing, scrolling or zooming changes. */
nlohmann::json withoutVolatileState (nlohmann::json state);

} // namespace torvex::cli::agent
