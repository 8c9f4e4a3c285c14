#include "cli/agent/AgentHost.h"

#include "cli/CliOptions.h"
#include "cli/CommandDispatcher.h"
#include "cli/ProjectSession.h"
#include "cli/agent/AgentClient.h"
#include "cli/agent/AgentMessages.h"
#include "engine/AudioBusInterface.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectSerializer.h"

#include <juce_events/juce_events.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace torvex::cli::agent
{

namespace
{
    /** A command is a few arguments; anything bigger is dropped unread. */
    constexpr std::size_t maxCommandFrameBytes = 1024u * 1024u;

    const char* const notAuthorized = "the command did not carry this project's agent token; nothing was run";
    const char* const clientGone = "the client stopped waiting for the command; nothing was applied";

    /** What the client is told of an exception that ended a job. */
    std::string describeException (const std::exception_ptr& exception)
    {
        try
        {
            std::rethrow_exception (exception);
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        catch (...)
        {
            return "unknown error";
        }
    }

    /** Carries an exception that ended a job on the message thread over to
        the connection's thread, whose guard answers the client with it. */
    struct JobFailed final : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    /** Frees the link when the command that took it ends, however it ends. */
    struct BusyRelease
    {
        std::atomic<bool>& busy;
        ~BusyRelease() { busy = false; }
    };
}

/** Shared by the host and every job it handed to the message thread. Once
    set, a job that has not started does nothing, and every thread waiting
    for one returns. */
struct AgentHost::StopSignal
{
    std::mutex lock;
    std::condition_variable changed;
    bool stopped = false;

    void raise()
    {
        {
            const std::lock_guard guard (lock);
            stopped = true;
        }

        changed.notify_all();
    }

    bool isRaised()
    {
        const std::lock_guard guard (lock);
        return stopped;
    }
};

//==============================================================================
/** One accepted client. Its reading thread handles one frame at a time and
    waits in the host's dispatcher while its jobs run on the message thread. */
class AgentHost::Connection final : public FrameConnection
{
public:
    explicit Connection (AgentHost& owner) : FrameConnection (kFrameMagic, maxCommandFrameBytes), host (owner) {}
    ~Connection() override { disconnect(); }

private:
    /** The working state of one command, on the connection's thread; the
        jobs write it on the message thread while that thread waits. */
    struct CommandRun
    {
        juce::StringArray argv;
        juce::File cwd;
        Refusal refusal;
        nlohmann::json before;
        nlohmann::json envelope;
        juce::StringArray log;
        int exitCode = exitcode::failed;
    };

    /** What a command answers its client. */
    struct Reply
    {
        int exitCode = exitcode::failed;
        nlohmann::json envelope;
        juce::StringArray log;
    };

    void connectionMade() override
    {
        sendMessage (toMessage (makeHello (host.publishedFileLocked(), (int) ::getpid())));
    }

    void connectionLost() override {}

    /** The guard of the connection's loop: an exception from handling a
        frame, its jobs' included, reaches the client as "exception" and
        leaves the connection reading and the link free. */
    void messageReceived (const juce::MemoryBlock& payload) override
    {
        try
        {
            handleFrame (payload);
        }
        catch (...)
        {
            const auto text = describeException (std::current_exception());

            try
            {
                refuse (exitcode::failed, "exception", text);
            }
            catch (...)
            {
                // Nothing more can reach this client; the connection reads on.
            }
        }
    }

    void handleFrame (const juce::MemoryBlock& payload)
    {
        nlohmann::json message;
        std::string kind;

        if (! parseMessage (payload, message) || readStringMember (message, "kind", kind) != MemberRead::ok
            || kind != "command")
            return;

        // Before anything else reads the command: only a client that could
        // read this project's marker may have anything run.
        if (std::string token; readStringMember (message, "token", token) != MemberRead::ok
                               || ! tokensEqual (token, host.tokenLocked()) || token.empty())
            return refuse (exitcode::failed, "not_authorized", notAuthorized);

        int protocol = 0;
        std::string cwd;
        const auto protocolRead = readIntMember (message, "protocol", protocol);

        if (protocolRead == MemberRead::wrongType || readStringMember (message, "cwd", cwd) == MemberRead::wrongType)
            return refuse (exitcode::usage, "usage", "the command message has a member of the wrong type");

        if (protocolRead == MemberRead::ok && protocol > kProtocolVersion)
            return refuse (exitcode::failed, "protocol_mismatch", "this Kestrolin is older than the client; update the app");

        const auto argv = readStringList (message, "argv");

        if (argv.isEmpty())
            return refuse (exitcode::usage, "usage", "no command given");

        if (const auto* entry = findCommand (argv[0]); entry != nullptr && ! isRoutableVerb (*entry))
            return refuse (exitcode::failed, "verb_not_hosted",
                           ("\"" + argv[0] + "\" cannot run against the open document").toStdString());

        const auto directory = juce::File::isAbsolutePath (cwd) ? juce::File (cwd) : juce::File();

        if (host.busy.exchange (true))
            return refuse (exitcode::failed, "host_busy", "Kestrolin is already running a command for an agent");

        std::optional<Reply> reply;

        {
            const BusyRelease release { host.busy };
            reply = run (argv, directory);
        }

        // Answered once the link is free: a client that sends its next
        // command the moment this result arrives is never refused as busy.
        if (reply.has_value())
            sendResult (reply->exitCode, reply->envelope, reply->log);
    }

    void refuse (int exitCode, const std::string& code, const std::string& message)
    {
        sendResult (exitCode, makeErrorEnvelope (code, message), {});
    }

    /** Runs one accepted command and gives its answer, unless the host
        stops first: then nothing is answered and the client sees its
        connection lost when the host closes it. */
    std::optional<Reply> run (const juce::StringArray& argv, const juce::File& cwd)
    {
        CommandRun command;
        command.argv = argv;
        command.cwd = cwd;

        if (! host.dispatch ([this, &command] { host.checkBusyOnMessageThread (command.argv, command.refusal, command.before); }))
            return std::nullopt;

        if (command.refusal.message.empty()
            && ! host.dispatch ([this, &command] { runVerbOnMessageThread (command); }))
            return std::nullopt;

        if (! command.refusal.message.empty())
            return Reply { exitcode::failed, makeErrorEnvelope (command.refusal.code, command.refusal.message), {} };

        if (command.envelope.is_null())
            command.envelope = makeErrorEnvelope ("host_failed", "the command produced no result");

        return Reply { command.exitCode, std::move (command.envelope), std::move (command.log) };
    }

    /** The second job, on the message thread: the verb itself. */
    void runVerbOnMessageThread (CommandRun& command)
    {
        const auto& verb = command.argv[0];
        command.refusal = host.checkBusy (verb);

        if (! command.refusal.message.empty())
            return;

        // A client that gave up while the command waited here would report
        // a failure for whatever the command then did.
        if (isPeerGone())
        {
            command.envelope = makeErrorEnvelope ("client_gone", clientGone);
            return;
        }

        CliContext context;
        context.json = true;
        context.quiet = false;
        context.envelopeSink = [&command] (const nlohmann::json& envelope) { command.envelope = envelope; };
        context.logSink = [&command] (const juce::String& line) { command.log.add (line); };

        struct EndOfRun
        {
            ~EndOfRun()
            {
                endHostedRun();
                clearBaseDirectory();
            }
        };

        setBaseDirectory (command.cwd);
        beginHostedRun (host.engine, host.publishedFileLocked(), command.before);
        const EndOfRun end;
        const juce::ArgumentList args ("kestrolin", command.argv);

        try
        {
            command.exitCode = runCommandLine (args, context);
        }
        catch (const std::exception& e)
        {
            command.exitCode = context.fail (exitcode::failed, "exception", e.what());
        }

        // An agent's unknown verb is a failed command, not a usage error of
        // this process, and never a reason to open a window.
        if (command.exitCode == kContinueToGui)
        {
            reportUnknownCommand (args, context);
            command.exitCode = exitcode::failed;
        }

        if (command.exitCode == exitcode::success && hasStagedProject())
            applyStaged (verb, command.before, takeStagedProject(), command.exitCode, command.envelope);
    }

    /** On the message thread: replaces the open document by the staged
        state as one undoable step, unless it changed since the snapshot. */
    void applyStaged (const juce::String& verb, const nlohmann::json& before, nlohmann::json staged, int& exitCode,
                      nlohmann::json& envelope)
    {
        nlohmann::json current;
        host.engine->serializer->writeState (current);

        if (withoutVolatileState (before) != withoutVolatileState (std::move (current)))
        {
            exitCode = exitcode::failed;
            envelope = makeErrorEnvelope ("project_changed", "the project changed in Kestrolin while the command was "
                                                             "running; nothing was applied - run it again");
            return;
        }

        // The verb may have run for hours: its client may have given up
        // meanwhile and reported a failure, which must stay true.
        if (isPeerGone())
        {
            exitCode = exitcode::failed;
            envelope = makeErrorEnvelope ("client_gone", clientGone);
            return;
        }

        std::string lastError;
        const auto applied = host.engine->fileStore->applyState (staged, true, true, "Agent: " + verb,
                                                                 [&lastError] (std::string text)
                                                                 { lastError = std::move (text); });

        if (applied)
        {
            if (host.onProjectApplied)
                host.onProjectApplied();

            return;
        }

        exitCode = exitcode::failed;
        envelope = makeErrorEnvelope ("apply_failed",
                                      lastError.empty() ? "could not apply the change to the open document" : lastError);
    }

    void sendResult (int exitCode, const nlohmann::json& envelope, const juce::StringArray& log)
    {
        sendMessage (toMessage (makeResult (exitCode, envelope, log)));
    }

    AgentHost& host;
};

//==============================================================================
/** The listener of one publication. It owns every connection it made;
    connections whose client went away are pruned when the next one comes. */
class AgentHost::Server final : public FrameServer
{
public:
    explicit Server (AgentHost& owner) : host (owner) {}

    ~Server() override
    {
        FrameServer::stop();
        connections.clear();
    }

private:
    /** On the listening thread. */
    FrameConnection* createConnectionObject() override
    {
        auto* made = connections.emplace_back (std::make_unique<Connection> (host)).get();
        std::erase_if (connections, [made] (const auto& connection)
                       { return connection.get() != made && ! connection->isConnected(); });
        return made;
    }

    AgentHost& host;
    std::vector<std::unique_ptr<Connection>> connections;
};

//==============================================================================
AgentHost::AgentHost (std::shared_ptr<TorvexEngine> engineToUse, Dispatcher dispatcherToUse)
    : engine (std::move (engineToUse)),
      dispatcher (std::move (dispatcherToUse)),
      stopSignal (std::make_shared<StopSignal>())
{
    if (! dispatcher)
        dispatcher = [this] (std::function<void()> job) { defaultDispatch (std::move (job)); };
}

AgentHost::~AgentHost()
{
    stop();
}

void AgentHost::publish (const juce::File& project)
{
    if (server != nullptr && server->getBoundPort() > 0 && project == getPublishedFile())
        return;

    stop();

    if (project == juce::File() || ! project.existsAsFile())
        return;

    auto listener = std::make_unique<Server> (*this);
    const auto newToken = makeAgentToken();

    {
        // The token and the project must be in place before the marker can
        // lead anyone here: a client that connects at once gets the hello of
        // this project and has its token checked.
        const std::lock_guard lock (publicationLock);
        stopSignal = std::make_shared<StopSignal>();
        token = newToken;
        publishedFile = project;
    }

    const auto published = ! newToken.empty() && listener->beginWaitingForSocket (0, kLoopbackAddress)
                           && listener->getBoundPort() > 0
                           && writeHostMarker (project, listener->getBoundPort(), newToken);

    if (! published)
    {
        currentStopSignal()->raise();
        listener.reset();

        {
            const std::lock_guard lock (publicationLock);
            token.clear();
            publishedFile = juce::File();
        }

        if (onPublishError)
            onPublishError (project);

        return;
    }

    server = std::move (listener);
}

void AgentHost::stop()
{
    // Jobs still queued for the message thread (this thread) are abandoned,
    // so the connections' threads can end while this one waits for them.
    currentStopSignal()->raise();

    if (const auto file = getPublishedFile(); file != juce::File())
        removeHostMarker (file);

    server.reset();

    const std::lock_guard lock (publicationLock);
    publishedFile = juce::File();
    token.clear();
}

juce::File AgentHost::getPublishedFile() const
{
    return publishedFileLocked();
}

int AgentHost::getPort() const
{
    return server != nullptr ? server->getBoundPort() : 0;
}

AgentHost::Refusal AgentHost::checkBusy (const juce::String& verb) const
{
    const auto bus = engine->busInterface;
    const auto scheduler = engine->scheduler;

    if (bus != nullptr && bus->isRecording())
        return { "recording_in_progress", "Kestrolin is recording; applying a change would stop the take" };

    if (scheduler != nullptr && scheduler->renderCounter.load() > 0)
        return { "render_in_progress", "Kestrolin is exporting; wait for it to finish, then run the command again" };

    if (verb == "export" && scheduler != nullptr && scheduler->isPlaying())
        return { "transport_busy", "Kestrolin is playing; stop the transport before exporting" };

    return {};
}

void AgentHost::checkBusyOnMessageThread (const juce::StringArray& argv, Refusal& refusal, nlohmann::json& before)
{
    refusal = checkBusy (argv[0]);

    if (refusal.message.empty())
        engine->serializer->writeState (before);
}

bool AgentHost::dispatch (std::function<void()> job)
{
    const auto signal = currentStopSignal();
    auto ran = std::make_shared<std::atomic<bool>> (false);
    // Written on the message thread before the dispatcher lets this thread go.
    auto failure = std::make_shared<std::optional<std::string>>();

    dispatcher ([signal, ran, failure, job = std::move (job)]
                {
                    // Runs on the message thread, where stop runs too: a job
                    // either starts before the host stops or never does.
                    if (signal->isRaised())
                        return;

                    // The one guard of every job: an exception must neither
                    // end the message loop nor keep this job's waiter, and
                    // with it the link, waiting for good.
                    try
                    {
                        job();
                    }
                    catch (...)
                    {
                        *failure = describeException (std::current_exception());
                        *ran = true;
                        return;
                    }

                    *ran = true;
                });

    if (failure->has_value())
        throw JobFailed (**failure);

    return ran->load();
}

void AgentHost::defaultDispatch (std::function<void()> job)
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        job();
        return;
    }

    const auto signal = currentStopSignal();
    auto done = std::make_shared<bool> (false);

    const auto posted = juce::MessageManager::callAsync ([signal, done, job = std::move (job)]
                                                         {
                                                             job();
                                                             const std::lock_guard guard (signal->lock);
                                                             *done = true;
                                                             signal->changed.notify_all();
                                                         });

    if (! posted)
        return;

    std::unique_lock guard (signal->lock);
    signal->changed.wait (guard, [&] { return *done || signal->stopped; });
}

std::shared_ptr<AgentHost::StopSignal> AgentHost::currentStopSignal() const
{
    const std::lock_guard lock (publicationLock);
    return stopSignal;
}

juce::File AgentHost::publishedFileLocked() const
{
    const std::lock_guard lock (publicationLock);
    return publishedFile;
}

std::string AgentHost::tokenLocked() const
{
    const std::lock_guard lock (publicationLock);
    return token;
}

//==============================================================================
nlohmann::json makeErrorEnvelope (const std::string& code, const std::string& message)
{
    return { { "ok", false }, { "error", { { "code", code }, { "message", message } } } };
}

nlohmann::json withoutVolatileState (nlohmann::json state)
{
    if (state.is_object())
    {
        if (const auto found = state.find ("torvex"); found != state.end() && found->is_object())
        {
            found->erase ("scheduler");
            found->erase ("ui_state");
        }
    }

    return state;
}

} // namespace torvex::cli::agent
