#include "cli/agent/AgentClient.h"

#include "cli/CliOptions.h"
#include "cli/CommandDispatcher.h"
#include "cli/agent/AgentMessages.h"
#include "cli/agent/FrameConnection.h"
#include "storage/ProjectFileStore.h"

#include <atomic>
#include <mutex>
#include <cmath>
#include <limits>

namespace torvex::cli
{

bool isRoutableVerb (const CommandEntry& entry)
{
    return entry.name != "create";
}

int CliContext::failHostUnavailable (const std::string& message)
{
    return fail (exitcode::failed, "host_unavailable", message);
}

void CliContext::relayResult (const nlohmann::json& result)
{
    // A relayed success reaches the sinks and the output exactly as a local one.
    succeed (result);
}

namespace agent
{

namespace
{
    constexpr int connectTimeoutMs = 2000;
    constexpr int helloTimeoutMs = 2000;
    /** How often the result wait looks whether the host is still there. */
    constexpr int livenessPollMs = 100;
    /** A reply is at most this big; a bigger frame ends the connection. */
    constexpr std::size_t maxResultFrameBytes = 256u * 1024u * 1024u;

    const char* const notAnswering = "Kestrolin is holding this project but did not answer on its published port. "
                                     "Refusing to use the project file, which would discard whatever is unsaved.";
    const char* const notIdentified = "Kestrolin is holding this project but did not identify itself. "
                                      "Refusing to use the project file.";
    const char* const incompatible = "the process holding this project is not an Kestrolin this version can talk "
                                     "to. Refusing to use the project file.";
    const char* const stoppedResponding = "Kestrolin stopped responding while running the command. "
                                          "Refusing to use the project file.";
    const char* const unreadable = "Kestrolin sent a reply this version could not read.";

    /** The client's end of one conversation; lives on the stack of one
        routeToRunningApp call. Callbacks run on the connection's thread;
        the events hand the messages over to the waiting thread. */
    class ClientConnection final : public FrameConnection
    {
    public:
        ClientConnection() : FrameConnection (kFrameMagic, maxResultFrameBytes) {}
        ~ClientConnection() override { disconnect(); }

        /** Copies, taken under the lock: a peer may send another message
            while the waiting thread reads. */
        nlohmann::json getHello() const
        {
            const std::lock_guard lock (messageLock);
            return hello;
        }

        nlohmann::json getResult() const
        {
            const std::lock_guard lock (messageLock);
            return result;
        }

        juce::WaitableEvent helloReceived;
        juce::WaitableEvent resultReceived;
        std::atomic<bool> disconnected { false };

    private:
        mutable std::mutex messageLock;
        nlohmann::json hello;
        nlohmann::json result;

        void connectionMade() override {}

        void connectionLost() override
        {
            disconnected = true;
            helloReceived.signal();
            resultReceived.signal();
        }

        void messageReceived (const juce::MemoryBlock& payload) override
        {
            nlohmann::json message;

            if (! parseMessage (payload, message))
                return;

            const auto kind = message.find ("kind");

            if (kind == message.end() || ! kind->is_string())
                return;

            if (*kind == "hello")
            {
                {
                    const std::lock_guard lock (messageLock);
                    hello = std::move (message);
                }

                helloReceived.signal();
            }
            else if (*kind == "result")
            {
                {
                    const std::lock_guard lock (messageLock);
                    result = std::move (message);
                }

                resultReceived.signal();
            }
        }
    };

    /** The first positional argument that names a project: an option's value
        written before the project ("split --unit bars song.torvex") is
        skipped instead of taken for it. */
    juce::File projectOfCommand (const juce::ArgumentList& args)
    {
        const auto count = positionalArguments (args).size();

        for (int index = 0; index < count; ++index)
            if (const auto project = projectFileArgument (args, index); project != juce::File())
                return project;

        return {};
    }

    /** The limit KESTROLIN_AGENT_RESULT_WAIT_MS sets (tests and scripts that
        would rather fail fast); without a valid one the wait has none. */
    std::optional<int> resultWaitFromEnvironment()
    {
        constexpr auto unlimited = std::numeric_limits<int>::max();

        if (const auto waitMs = waitShortenedByEnvironment ("KESTROLIN_AGENT_RESULT_WAIT_MS", unlimited); waitMs < unlimited)
            return waitMs;

        return std::nullopt;
    }

    juce::String describeWait (int waitMs)
    {
        if (waitMs >= 60000 && waitMs % 60000 == 0)
            return juce::String (waitMs / 60000) + (waitMs == 60000 ? " minute" : " minutes");

        const auto seconds = waitMs / 1000.0;
        const auto whole = std::floor (seconds) == seconds;
        return (whole ? juce::String ((int) seconds) : juce::String (seconds, 3).trimCharactersAtEnd ("0"))
               + (seconds == 1.0 ? " second" : " seconds");
    }

    /** The wait for the result: ends when it arrives, when the connection
        is lost or its reading stopped, when the host's process has died, or
        after the limit when there is one. The result when one arrived. */
    std::optional<nlohmann::json> waitForResult (ClientConnection& connection, int hostPid, std::optional<int> waitMs,
                                                 bool& timedOut)
    {
        const auto deadline = waitMs ? juce::Time::getMillisecondCounterHiRes() + *waitMs
                                     : std::numeric_limits<double>::infinity();

        for (;;)
        {
            const auto left = deadline - juce::Time::getMillisecondCounterHiRes();
            const auto slice = (int) juce::jlimit (0.0, (double) livenessPollMs, left);

            connection.resultReceived.wait (slice);

            if (auto result = connection.getResult(); ! result.is_null())
                return result;

            if (connection.disconnected || ! connection.isConnected() || ! isProcessAlive (hostPid))
                return std::nullopt;

            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            {
                timedOut = true;
                return std::nullopt;
            }
        }
    }

    /** Whether the typed members of the reply can be read as their types. */
    bool isReadableReply (const nlohmann::json& reply, int& exitCode)
    {
        if (readIntMember (reply, "exitCode", exitCode) == MemberRead::wrongType)
            return false;

        const auto envelope = reply.find ("envelope");

        if (envelope == reply.end() || ! envelope->is_object())
            return false;

        const auto ok = envelope->find ("ok");

        if (ok != envelope->end() && ! ok->is_boolean())
            return false;

        if (ok != envelope->end() && ok->get<bool>())
            return true;

        const auto error = envelope->find ("error");

        if (error == envelope->end())
            return true;

        std::string text;
        return error->is_object() && readStringMember (*error, "code", text) != MemberRead::wrongType
               && readStringMember (*error, "message", text) != MemberRead::wrongType;
    }

    /** A local info prints its plain result indented, a local analyze
        compact; a routed one prints the relayed result the same way. */
    bool printPlainResult (const juce::String& verb, const nlohmann::json& result, CliContext& context)
    {
        if (context.json || context.envelopeSink || (verb != "info" && verb != "analyze"))
            return false;

        context.out << (verb == "info" ? result.dump (2) : result.dump()) << '\n';
        context.out.flush();
        return true;
    }

    int relayReply (const nlohmann::json& reply, const juce::String& verb, CliContext& context)
    {
        for (const auto& line : readStringList (reply, "log"))
            context.log (line);

        int exitCode = exitcode::failed;

        if (! isReadableReply (reply, exitCode))
            return context.failHostUnavailable (unreadable);

        // A code no process can exit with (the dispatcher's "open the
        // window" among them) is a failure, whatever the envelope says.
        if (exitCode < 0 || exitCode > 255)
            exitCode = exitcode::failed;

        const auto& envelope = reply.at ("envelope");

        if (envelope.value ("ok", false))
        {
            const auto result = envelope.value ("result", nlohmann::json::object());

            if (! printPlainResult (verb, result, context))
                context.relayResult (result);

            return exitCode;
        }

        const auto error = envelope.value ("error", nlohmann::json::object());
        return context.fail (exitCode == 0 ? exitcode::failed : exitCode, error.value ("code", "host_failed"),
                             error.value ("message", "the command failed"));
    }
}

std::optional<int> routeToRunningApp (const juce::ArgumentList& args, bool routable, CliContext& context)
{
    if (isRoutingDisabled() || ! routable)
        return std::nullopt;

    const auto project = projectOfCommand (args);

    if (project == juce::File())
        return std::nullopt;

    std::string whyIgnored;
    const auto marker = readHostMarker (project, &whyIgnored);

    if (! marker)
    {
        if (! whyIgnored.empty())
            context.log (juce::String::fromUTF8 (whyIgnored.c_str()) + "; running the command here");

        return std::nullopt;
    }

    ClientConnection connection;

    if (! connection.connectToSocket (kLoopbackAddress, marker->port, connectTimeoutMs))
        return context.failHostUnavailable (notAnswering);

    if (! connection.helloReceived.wait (helloTimeoutMs) || connection.disconnected || connection.getHello().is_null())
        return context.failHostUnavailable (notIdentified);

    if (! isCompatibleHello (connection.getHello(), project))
        return context.failHostUnavailable (incompatible);

    juce::StringArray argv;

    for (const auto& argument : args.arguments)
        argv.add (argument.text);

    connection.sendMessage (toMessage (makeCommand (project, baseDirectory(), argv, marker->token)));

    bool timedOut = false;
    const auto waitMs = resultWaitFromEnvironment();
    const auto reply = waitForResult (connection, marker->pid, waitMs, timedOut);

    if (! reply)
    {
        if (timedOut)
            return context.failHostUnavailable (("Kestrolin did not answer within " + describeWait (*waitMs)
                                                 + "; the command may still complete there. "
                                                   "Refusing to use the project file.")
                                                    .toStdString());

        return context.failHostUnavailable (stoppedResponding);
    }

    return relayReply (*reply, argv[0], context);
}

} // namespace agent
} // namespace torvex::cli
