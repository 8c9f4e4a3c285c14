// The built kestrolin as the agent link's client. The binary runs on a
// helper thread while the test's thread plays the running Kestrolin that
// holds the project: a host scripted on plain sockets, independent of the
// program's own frame code, so that it can send what a real host never would.

#include "cli/agent/AgentMessages.h"
#include "AgentTestSupport.h"
#include "support/CommandLines.h"
#include "support/FolderSnapshot.h"
#include "support/KestrolinWorkspace.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

// Tests how a verb finds the process holding its project, hands its command over and prints the
// answer, or runs locally instead. A marker file belonging to the project names the holder's pid,
// port and token; the tests write it, start the program through startClient and answer it through
// FakeHost. A conversation runs in the order connect, hello from the host, command from the
// client, result from the host, and many tests break it at one of these steps. Folder snapshots
// show whether the project stayed unchanged. The fixture closes the host before it waits for the
// client.
extern char** environ;

using namespace torvex::test;
using nlohmann::json;
namespace agent = torvex::cli::agent;

namespace
{
    using Clock = std::chrono::steady_clock;

    /** No scripted host waits longer than this for the client, so a failing
        test never leaves a thread blocked. */
    constexpr int waitLimitMs = 10000;

    // Goes into the marker and must come back unchanged in the command the client sends.
    const std::string publicationToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

    // The refusal texts are compared in full, and they tell the stages apart: nothing accepts the
    // connection, no proper hello arrives, the hello does not match, or the connection ends after
    // the command was sent.
    const std::string notAnswering = "Kestrolin is holding this project but did not answer on its published port. "
                                     "Refusing to use the project file, which would discard whatever is unsaved.";
    const std::string notIdentified = "Kestrolin is holding this project but did not identify itself. "
                                      "Refusing to use the project file.";
    const std::string incompatible = "the process holding this project is not an Kestrolin this version can talk to. "
                                     "Refusing to use the project file.";
    const std::string stoppedResponding = "Kestrolin stopped responding while running the command. "
                                          "Refusing to use the project file.";
    // Used for a reply that arrives in a proper frame but whose content has the wrong shape. A
    // broken frame counts as a host that stopped responding.
    const std::string unreadableReply = "Kestrolin sent a reply this version could not read.";

    long long millisecondsSince (Clock::time_point start)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
    }

    // A deadline that has passed must give 0 and not a negative number, because poll takes a
    // negative timeout as no limit. A deadline 5 ms ago gives 0, and poll returns at once.
    int millisecondsUntil (Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        return (int) std::max (0LL, (long long) left);
    }

    /** The message as one frame; a real host only ever uses the link's magic number. */
    std::string frameOf (const json& message, std::uint32_t magic = agent::kFrameMagic)
    {
        const auto payload = message.dump();
        // The header carries the payload's length in bytes, so the text has to be complete before
        // the header is built.
        return frameHeader (magic, (std::uint32_t) payload.size()) + payload;
    }

    /** Waits until the descriptor is readable (or at its end); false after the limit. */
    bool waitReadable (int fd, int timeoutMs)
    {
        // A fixed end time keeps the limit firm: a wait interrupted by a signal starts again with
        // the time that is left, not with the full timeout.
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

        for (;;)
        {
            pollfd entry { fd, POLLIN, 0 };
            const auto ready = ::poll (&entry, 1, millisecondsUntil (deadline));

            // This is also the result when the other side has closed or the socket failed, so true
            // does not promise data. The recv that follows tells the cases apart.
            if (ready > 0)
                return true;

            // Zero means the time is up. A negative result is an error, and an interruption by a
            // signal is the one error worth another round.
            if (ready == 0 || errno != EINTR)
                return false;
        }
    }

    /** A loopback TCP socket bound to a port the system chose; descriptors
        are close-on-exec so that no kestrolin run inherits the host's end. */
    int boundLoopbackSocket (int& port)
    {
        // The zeroed address asks for port 0, which lets the system pick a free one; getsockname
        // then reads back which port it was. If a step fails, the caller's port keeps its old
        // value.
        const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);

        if (fd >= 0 && ::bind (fd, (sockaddr*) &address, sizeof (address)) == 0
            && ::getsockname (fd, (sockaddr*) &address, &length) == 0)
            port = ntohs (address.sin_port);

        return fd;
    }

    /** The host's end of the link, one client at a time. Every wait is
        bounded; the destructor closes everything, which a waiting client
        sees as its connection lost. */
    class FakeHost
    {
    public:
        // A constructor cannot return a failure, so port 0 stands for a host that is not
        // listening. SetUp checks for it before a test relies on the host.
        FakeHost()
        {
            listener = boundLoopbackSocket (boundPort);

            if (listener < 0 || ::listen (listener, 8) != 0)
                boundPort = 0;
        }

        ~FakeHost() { closeAll(); }

        // A copy would own the same descriptors, and the second destructor would close numbers
        // that may belong to something else by then.
        FakeHost (const FakeHost&) = delete;
        FakeHost& operator= (const FakeHost&) = delete;

        int port() const { return boundPort; }

        /** Takes the next client; false when none connected within the limit. */
        bool accept (int timeoutMs = waitLimitMs)
        {
            // Lets go of the previous conversation first, so that a loop over cases does not leak
            // a descriptor per round.
            closeClient();

            // accept itself would block without limit, so it is called once a connection is known
            // to be waiting.
            if (! waitReadable (listener, timeoutMs))
                return false;

            // The close-on-exec flag of the listener does not carry over to accepted sockets and
            // has to be asked for again.
            client = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
            return client >= 0;
        }

        /** True when a client has connected and not been taken yet; takes it,
            so that the next question starts afresh. */
        bool takePendingClient() { return accept (0); }

        bool send (const std::string& bytes)
        {
            size_t sent = 0;

            while (sent < bytes.size())
            {
                // The socket may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns
                // a write to a closed connection into an error, where the default SIGPIPE would
                // end the whole test program.
                const auto n = ::send (client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n <= 0)
                    return false;

                sent += (size_t) n;
            }

            return true;
        }

        bool sendMessage (const json& message) { return send (frameOf (message)); }

        /** The next frame's payload as JSON; null when the client closed, the
            limit passed, or the frame is not one of the link's. */
        json receiveMessage (int timeoutMs = waitLimitMs)
        {
            // Header and payload share one deadline, so a client that sends half a frame cannot
            // stretch the wait.
            const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
            unsigned char header[8];

            if (! readExactly (header, sizeof (header), deadline))
                return nullptr;

            std::uint32_t magic = 0, length = 0;

            // Both numbers arrive with the lowest byte first, so the loop starts at the highest.
            // Length bytes 2C 01 00 00 build up as 0, 0, 1 and then 256 + 44 = 300.
            for (int i = 3; i >= 0; --i)
            {
                magic = (magic << 8) | header[i];
                length = (length << 8) | header[4 + i];
            }

            // The length is checked before memory is set aside for it, since a garbled header
            // could announce almost 4 GiB. Commands in these tests stay far below the 1 MiB
            // allowed here.
            if (magic != agent::kFrameMagic || length > (1u << 20))
                return nullptr;

            std::string payload (length, '\0');

            if (! readExactly (payload.data(), payload.size(), deadline))
                return nullptr;

            // Unparsable text gives a discarded value. Turning it into null leaves callers with
            // one sign of failure for a lost connection, a late frame and bad JSON.
            auto message = json::parse (payload, nullptr, false);
            return message.is_discarded() ? json() : message;
        }

        /** What the client sent before it closed its end; nothing when it
            did not close within the limit. */
        std::optional<std::string> restUntilClosed (int timeoutMs = waitLimitMs)
        {
            const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
            std::string rest;
            char buffer[4096];

            // The deadline covers the whole wait, so a client that keeps sending without closing
            // runs into it too.
            while (waitReadable (client, millisecondsUntil (deadline)))
            {
                const auto n = ::recv (client, buffer, sizeof (buffer), 0);

                if (n < 0 && errno == EINTR)
                    continue;

                // Zero is an orderly close, and a failed connection is treated the same way. An
                // empty string therefore means closed without sending more, which differs from no
                // value, meaning still open.
                if (n <= 0)
                    return rest;

                rest.append (buffer, (size_t) n);
            }

            return std::nullopt;
        }

        void closeClient()
        {
            if (client >= 0)
                ::close (client);

            // Resetting the number makes a second call harmless; closing the old one again could
            // hit a descriptor opened in the meantime.
            client = -1;
        }

        // Closing the listener also drops clients that connected but were not accepted yet, so
        // they do not go on waiting for a hello.
        void closeAll()
        {
            closeClient();

            if (listener >= 0)
                ::close (listener);

            listener = -1;
        }

    private:
        bool readExactly (void* destination, size_t bytes, Clock::time_point deadline)
        {
            auto* target = static_cast<char*> (destination);

            while (bytes > 0)
            {
                // Waiting before each recv keeps the read within the deadline, since recv on this
                // socket would block without one.
                if (! waitReadable (client, millisecondsUntil (deadline)))
                    return false;

                const auto n = ::recv (client, target, bytes, 0);

                if (n < 0 && errno == EINTR)
                    continue;

                // A close in the middle of a frame counts as failure, even when part of the bytes
                // has arrived.
                if (n <= 0)
                    return false;

                target += n;
                bytes -= (size_t) n;
            }

            return true;
        }

        // Minus one marks an absent descriptor, because 0 is a valid one.
        int listener = -1;
        int client = -1;
        int boundPort = 0;
    };

    /** A loopback port where nothing listens: bound, so that nothing else
        takes it while the object lives, but connections to it are refused. */
    struct RefusingPort
    {
        // There is no listen call here: a bound socket that does not listen makes the system
        // refuse connections at once.
        RefusingPort() { fd = boundLoopbackSocket (port); }
        ~RefusingPort() { ::close (fd); }

        int fd = -1;
        int port = 0;
    };

    /** Starts a program found on PATH; its pid, or -1. */
    pid_t spawnProcess (std::vector<std::string> arguments)
    {
        // The pointers lead into the strings of the by-value parameter, which stay alive and
        // unchanged until the spawn call has returned.
        std::vector<char*> argv;

        for (auto& a : arguments)
            argv.push_back (a.data());

        // The argument list handed to a new program has to end with a null pointer.
        argv.push_back (nullptr);
        pid_t pid = -1;
        // posix_spawnp returns its error as the result, so 0 means the process was started. The
        // child gets this process's environment.
        return ::posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
    }

    /** A live process that this test can end at a moment of its choosing. */
    class SleepingProcess
    {
    public:
        // The sleep ends by itself after 60 s, so a test program that dies early does not leave
        // the process behind for good.
        SleepingProcess() : pid (spawnProcess ({ "sleep", "60" })) {}
        ~SleepingProcess() { end(); }

        /** Kills and reaps it, so that its pid names no process any more. */
        void end()
        {
            // Covers a failed start and a second call, such as the destructor after an explicit
            // end. It also keeps -1 away from kill, where it addresses every process the caller
            // may signal.
            if (pid <= 0)
                return;

            ::kill (pid, SIGKILL);
            // A killed child keeps its pid as a zombie until its parent collects it, and would
            // still look alive to a check by pid.
            int status = 0;
            ::waitpid (pid, &status, 0);
            pid = -1;
        }

        pid_t pid;
    };

    /** The text's lines without their line ends. */
    std::vector<std::string> linesOf (const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;

        while (start < text.size())
        {
            // For a last line without a line end the search gives npos, and substr then takes the
            // rest. "a\nb" yields "a" and "b", and "a\n" yields just "a", without an empty line
            // after it.
            const auto end = text.find ('\n', start);
            lines.push_back (text.substr (start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }

        return lines;
    }

    /** The position of the line among the text's lines; -1 when absent. */
    int lineIndex (const std::string& text, const std::string& line)
    {
        const auto lines = linesOf (text);
        // The whole line has to match, and the first match counts, so text before or after the
        // wanted words on the same line makes it absent.
        const auto found = std::find (lines.begin(), lines.end(), line);
        return found == lines.end() ? -1 : (int) (found - lines.begin());
    }

    /** The lines of the text that the other text does not hold. */
    std::vector<std::string> linesBeyond (const std::string& text, const std::string& other)
    {
        // Starts with the full list and strikes out one match per line of the other text, so
        // repeats count. Lines a, a, b against a leave a, b.
        auto extra = linesOf (text);

        for (const auto& line : linesOf (other))
            if (const auto found = std::find (extra.begin(), extra.end(), line); found != extra.end())
                extra.erase (found);

        return extra;
    }

    std::string failureLine (const std::string& code, const std::string& message)
    {
        // nlohmann::json writes an object's members sorted by key, so the text does not depend on
        // their order here and can be compared with the program's output as it stands.
        return json { { "ok", false }, { "error", { { "code", code }, { "message", message } } } }.dump() + "\n";
    }

    // Builds the host's final message. A null envelope or an absent exit code leaves the member
    // out altogether, which is how tests produce incomplete replies.
    json resultMessage (const json& envelope, std::optional<int> exitCode = 0, const json& log = json::array())
    {
        json result { { "kind", "result" }, { "protocol", 1 }, { "log", log } };

        if (! envelope.is_null())
            result["envelope"] = envelope;

        if (exitCode)
            result["exitCode"] = *exitCode;

        return result;
    }

    // Takes arbitrary JSON as the error, so tests can also pass text or an object with members
    // missing.
    json errorEnvelope (const json& error)
    {
        return { { "ok", false }, { "error", error } };
    }

    /** The message's member; null when it has none or is no object. */
    json member (const json& message, const char* key)
    {
        // The membership test has to come first, since reading an absent key from a constant
        // object is undefined. With null as the answer, a failed expectation is reported and does
        // not throw.
        return message.is_object() && message.contains (key) ? message[key] : json();
    }
}

/** A workspace with the project "song.torvex" made by the binary, and a
    fake host listening on loopback that the tests publish as the project's
    holder. */
class AgentClient : public KestrolinWorkspace
{
protected:
    void SetUp() override
    {
        // The project is created before a marker exists, so this run has no holder to consider.
        ASSERT_NE (host.port(), 0);
        const auto run = kestrolin ({ "create", "song.torvex", "--json" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
    }

    void TearDown() override
    {
        // The client's wait ends when the host's end goes away.
        host.closeAll();

        // After an early return from a test the client may still be running on its thread, which
        // uses this fixture. Once finishClient has taken the result, the future is no longer valid
        // and nothing is left to wait for.
        if (client.valid())
            client.wait();
    }

    juce::File project() const { return file ("song.torvex"); }
    std::string packagePath() const { return agent::packagePathOf (project()).toStdString(); }
    juce::File marker() const { return agent::hostMarkerFile (project()); }

    /** Publishes the fake host as this test process holding the project. */
    void publish()
    {
        ASSERT_TRUE (agent::writeHostMarker (project(), host.port(), publicationToken));
    }

    /** Writes a marker of the given process by hand, mode 0600. */
    void writeMarkerOf (pid_t pid)
    {
        // Unlike publish, this can name a process other than the test itself, living or dead,
        // while the port still leads to the fake host.
        const auto text = json { { "app", "Kestrolin" }, { "pid", pid }, { "port", host.port() },
                                 { "project", packagePath() }, { "protocol", 1 }, { "token", publicationToken } }
                              .dump();
        writeWithMode (marker(), text);
    }

    json helloMessage() const
    {
        // This is the hello the client accepts; tests spoil it by changing one member. The pid in
        // it need not equal the marker's: when the marker names a sleeping process, the client
        // still goes on to send its command.
        return { { "app", "Kestrolin" }, { "appVersion", "1.6.4" }, { "hostPid", (int) ::getpid() },
                 { "kind", "hello" }, { "project", packagePath() }, { "protocol", 1 } };
    }

    /** Runs the binary on a helper thread; the test's thread plays the host. */
    void startClient (const std::vector<std::string>& arguments, ProgramOptions options = {})
    {
        // The launch policy matters: without it the call may be put off until the result is asked
        // for, and the host would wait for a client that was never started. Arguments and options
        // are copied because the caller's may be gone before the thread ends.
        client = std::async (std::launch::async, [this, arguments, options] { return kestrolin (arguments, options); });
    }

    /** The client's run once it has ended. A client still running after the
        limit fails the test and loses its connection, which ends its only
        unbounded wait. */
    ProgramRun finishClient()
    {
        if (client.wait_for (std::chrono::milliseconds (waitLimitMs)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the client did not end";
            host.closeClient();
        }

        // Taking the result empties the future, so one started client allows one call of this
        // method.
        return client.get();
    }

    /** The greeting part of a conversation: accepts, says hello, and returns
        the command the client sends (null when none arrives). */
    json greetAndReceiveCommand()
    {
        if (! host.accept())
        {
            // GoogleTest's fatal assertions work in functions returning void, so this one records
            // the failure and returns null, which callers then see as a missing command.
            ADD_FAILURE() << "the client did not connect";
            return nullptr;
        }

        EXPECT_TRUE (host.sendMessage (helloMessage()));
        return host.receiveMessage();
    }

    /** A whole conversation: the client's run, given the host's reply to
        its command. */
    ProgramRun runAgainstReply (const std::vector<std::string>& arguments, const json& reply)
    {
        // The client has to be running before the host waits for it, and the reply has to be sent
        // before its end is awaited, since it stays in the conversation until an answer arrives.
        startClient (arguments);
        const auto command = greetAndReceiveCommand();
        EXPECT_EQ (member (command, "kind"), "command") << joined (arguments);
        EXPECT_TRUE (host.sendMessage (reply));
        auto run = finishClient();
        host.closeClient();
        return run;
    }

    /** A JSON-mode run refused with "host_unavailable" and the message. */
    static void expectRefused (const ProgramRun& run, const std::string& message)
    {
        EXPECT_EQ (run.exitCode, 1) << run.err;
        // The whole of standard output is compared, so a refused run may print its failure line
        // there and nothing else.
        EXPECT_EQ (run.out, failureLine ("host_unavailable", message)) << run.err;
    }

    FakeHost host;
    // A future from std::async waits for its thread when it is destroyed. That is why TearDown
    // cuts the connection first.
    std::future<ProgramRun> client;
};

TEST_F (AgentClient, MarkerWithoutListenerIsRefusedPromptlyAndTheProjectStaysUntouched)
{
    // Has to live through the run, because it keeps the port from being taken by a program that
    // would answer.
    const RefusingPort nobody;
    ASSERT_NE (nobody.port, 0);
    // The marker names this living process, so the client has reason to connect; the port is the
    // part that fails.
    ASSERT_TRUE (agent::writeHostMarker (project(), nobody.port, publicationToken));
    const auto before = snapshot (project());

    const auto started = Clock::now();
    const auto run = kestrolin ({ "info", "song.torvex", "--json" });
    const auto elapsed = millisecondsSince (started);

    expectRefused (run, notAnswering);
    // The 3000 ms on top of the connection limit leave room for starting and ending the program.
    EXPECT_LT (elapsed, 2000 + 3000) << "the connection attempt is bounded by 2000 ms";
    EXPECT_EQ (snapshot (project()), before);
}

TEST_F (AgentClient, SilentListenerIsRefusedAfterTheHelloWait)
{
    publish();
    const auto before = snapshot (project());

    startClient ({ "split", "song.torvex", "--at", "2", "--json" });
    ASSERT_TRUE (host.accept());
    // The system completes a connection before the host accepts it, so the client's wait may have
    // begun a little earlier. The lower bound of 1500 ms therefore leaves 500 ms to spare.
    const auto accepted = Clock::now();
    const auto sentBeforeClosing = host.restUntilClosed();
    const auto waited = millisecondsSince (accepted);
    const auto run = finishClient();

    expectRefused (run, notIdentified);
    // This checks two things: the client did close, since no value would not equal an empty
    // string, and it sent nothing before that.
    EXPECT_EQ (sentBeforeClosing, std::string()) << "no command without a hello";
    EXPECT_GE (waited, 1500) << "the client waits 2000 ms for the hello";
    EXPECT_EQ (snapshot (project()), before);
}

TEST_F (AgentClient, IncompatibleHelloIsRefusedWithoutSendingTheCommand)
{
    // The same package reached through a symbolic link is another path.
    ASSERT_EQ (::symlink (project().getFullPathName().toRawUTF8(), file ("link.torvex").getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        const char* name;
        std::string member;
        json value;
    };

    // The product name is compared with regard to case, and a protocol given as the text "1" does
    // not pass for the number 1.
    const std::vector<Case> cases {
        { "another package path", "project", file ("link.torvex").getFullPathName().toStdString() },
        { "a later protocol", "protocol", 2 },
        { "another product", "app", "kestrolin" },
        { "a protocol of the wrong type", "protocol", "1" },
    };

    publish();
    const auto before = snapshot (project());

    for (const auto& c : cases)
    {
        // Starts from a good hello each time, so the one member replaced is the sole reason for
        // the refusal.
        auto hello = helloMessage();
        hello[c.member] = c.value;

        startClient ({ "split", "song.torvex", "--at", "2", "--json" });
        ASSERT_TRUE (host.accept()) << c.name;
        EXPECT_TRUE (host.sendMessage (hello)) << c.name;
        const auto sentBeforeClosing = host.restUntilClosed();
        const auto run = finishClient();

        expectRefused (run, incompatible);
        EXPECT_EQ (sentBeforeClosing, std::string()) << c.name << ": no command after a refused hello";
        EXPECT_EQ (snapshot (project()), before) << c.name;
    }
}

TEST_F (AgentClient, WrongMagicInsteadOfTheHelloIsRefusedAtOnce)
{
    publish();
    const auto before = snapshot (project());

    startClient ({ "info", "song.torvex", "--json" });
    ASSERT_TRUE (host.accept());
    const auto sent = Clock::now();
    // Flipping the lowest bit spoils the magic number while length and payload remain those of a
    // good hello, so nothing else can cause the refusal.
    ASSERT_TRUE (host.send (frameOf (helloMessage(), agent::kFrameMagic ^ 1u)));
    const auto closed = host.restUntilClosed();
    const auto waited = millisecondsSince (sent);
    const auto run = finishClient();

    expectRefused (run, notIdentified);
    EXPECT_EQ (closed, std::string());
    // A client that kept waiting for a hello would close 2000 ms after connecting.
    EXPECT_LT (waited, 1500) << "the bad frame ends the conversation, not the hello wait";
    EXPECT_EQ (snapshot (project()), before);
}

TEST_F (AgentClient, ConnectionLostWhileTheCommandRunsIsRefused)
{
    struct Case
    {
        const char* name;
        /** Sent after the command arrived, before the host closes; the
            client must give up on each without waiting for more. */
        std::string bytes;
    };

    // The last row sends a header without a payload, announcing 268435456 + 1 bytes. The client
    // must refuse on the header alone; if it accepted the length, it would sit waiting for bytes
    // that do not come.
    const std::vector<Case> cases {
        { "closed without a reply", "" },
        { "a result frame with the wrong magic", frameOf (resultMessage ({ { "ok", true } }), 0x2C9EB4F2) },
        { "a result frame announced above 256 MiB", frameHeader (agent::kFrameMagic, 256u * 1024 * 1024 + 1) },
    };

    publish();
    const auto before = snapshot (project());

    for (const auto& c : cases)
    {
        startClient ({ "split", "song.torvex", "--at", "2", "--json" });
        const auto command = greetAndReceiveCommand();
        ASSERT_EQ (member (command, "kind"), "command") << c.name;

        // In this case the host ends the connection itself. In the others it stays open, so it has
        // to be the client that gives up.
        if (c.bytes.empty())
        {
            host.closeClient();
        }
        else
        {
            EXPECT_TRUE (host.send (c.bytes)) << c.name;
            EXPECT_TRUE (host.restUntilClosed().has_value()) << c.name << ": the client must drop the connection";
        }

        const auto run = finishClient();
        host.closeClient();

        expectRefused (run, stoppedResponding);
        EXPECT_EQ (snapshot (project()), before) << c.name;
    }
}

TEST_F (AgentClient, SilenceAfterTheCommandEndsWithTheTimeOutRefusal)
{
    publish();
    const auto before = snapshot (project());

    ProgramOptions options;
    // Shortens the wait for the result to 1500 ms, which the refusal text then reports as 1.5
    // seconds.
    options.environment = { { "KESTROLIN_AGENT_RESULT_WAIT_MS", "1500" } };
    startClient ({ "split", "song.torvex", "--at", "2", "--json" }, options);
    const auto command = greetAndReceiveCommand();
    ASSERT_EQ (member (command, "kind"), "command");
    // The client began to wait when it sent the command, slightly before the host had read it, so
    // the bound below is 1300 ms and not the full 1500.
    const auto commandArrived = Clock::now();
    // The host keeps its end open and says nothing.
    const auto closed = host.restUntilClosed();
    const auto waited = millisecondsSince (commandArrived);
    const auto run = finishClient();

    expectRefused (run, "Kestrolin did not answer within 1.5 seconds; the command may still complete there. "
                        "Refusing to use the project file.");
    EXPECT_EQ (closed, std::string());
    EXPECT_GE (waited, 1300) << "the client waits the time it was given";
    EXPECT_EQ (snapshot (project()), before);
}

TEST_F (AgentClient, DeathOfTheHoldingProcessEndsTheResultWait)
{
    SleepingProcess holder;
    ASSERT_GT (holder.pid, 0);
    // The marker names the sleeping process as the holder while the port belongs to this test.
    // Process and connection can thus end independently of each other.
    writeMarkerOf (holder.pid);
    const auto before = snapshot (project());

    startClient ({ "split", "song.torvex", "--at", "2", "--json" });
    const auto command = greetAndReceiveCommand();
    ASSERT_EQ (member (command, "kind"), "command");
    // The command has arrived, so the client is now past the hello and waiting for a result when
    // its holder goes away.
    holder.end();
    // The connection stays open: only the process's death can end the wait.
    const auto closed = host.restUntilClosed();
    const auto run = finishClient();

    // If the client ignored the death, restUntilClosed would reach its limit and return no value,
    // which fails here.
    EXPECT_EQ (closed, std::string()) << "the client must give up once the holder is gone";
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (envelopeOf (run)["error"]["code"], "host_unavailable") << run.out;
    EXPECT_EQ (snapshot (project()), before);
}

TEST_F (AgentClient, CommandCarriesTheArgumentsTheFolderTheProjectAndTheToken)
{
    // The folder as the user reached it, through a link: relative paths in
    // the arguments are meant against that path, not the resolved one.
    ASSERT_TRUE (file ("scripts").createDirectory());
    const auto subfolder = file ("here");
    // The link's target is relative and resolves to the folder "scripts" next to it. The client
    // must report "here", although a plain query for the current directory would name "scripts".
    ASSERT_EQ (::symlink ("scripts", subfolder.getFullPathName().toRawUTF8()), 0);
    publish();
    const auto before = snapshot (project());

    const std::vector<std::string> arguments { "info", "../song.torvex", "--raw", "--json" };
    ProgramOptions options;
    options.workingDirectory = subfolder;
    startClient (arguments, options);
    const auto command = greetAndReceiveCommand();
    // The reply goes out before the command is examined, so the client can finish whatever those
    // checks find.
    EXPECT_TRUE (host.sendMessage (resultMessage ({ { "ok", true }, { "result", json::object() } })));
    const auto run = finishClient();

    EXPECT_EQ (member (command, "kind"), "command") << command.dump();
    EXPECT_EQ (member (command, "protocol"), 1) << command.dump();
    // The arguments travel as they were typed, relative path and --json included. The resolved
    // project path has a member of its own.
    EXPECT_EQ (member (command, "argv"), json (arguments)) << command.dump();
    EXPECT_EQ (member (command, "cwd"), subfolder.getFullPathName().toStdString()) << command.dump();
    EXPECT_EQ (member (command, "project"), packagePath()) << command.dump();
    EXPECT_EQ (member (command, "token"), publicationToken) << command.dump();
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (snapshot (project()), before);
}

TEST_F (AgentClient, OptionValueBeforeTheProjectIsStillRouted)
{
    publish();
    const auto before = snapshot (project());

    // "bars" is the first word without dashes after the verb, yet it belongs to --unit. Taking it
    // for the project would miss the marker, and the verb would not reach the host.
    const std::vector<std::string> arguments { "split", "--unit", "bars", "song.torvex", "--at", "2", "--json" };
    startClient (arguments);
    const auto command = greetAndReceiveCommand();
    EXPECT_TRUE (host.sendMessage (resultMessage ({ { "ok", true }, { "result", { { "splits", 1 } } } })));
    const auto run = finishClient();

    EXPECT_EQ (member (command, "argv"), json (arguments)) << command.dump();
    EXPECT_EQ (member (command, "project"), packagePath()) << command.dump();
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, R"({"ok":true,"result":{"splits":1}})" "\n");
    EXPECT_EQ (snapshot (project()), before);
}

TEST_F (AgentClient, ResultsArePrintedAsALocalRunPrintsThem)
{
    // What a local info prints, before any instance holds the project.
    const auto localJson = kestrolin ({ "info", "song.torvex", "--json" });
    const auto localPlain = kestrolin ({ "info", "song.torvex" });
    ASSERT_EQ (localJson.exitCode, 0);
    ASSERT_EQ (localPlain.exitCode, 0);
    // The host's reply reuses the result of the local run, so the relayed output can be compared
    // with the local one byte for byte.
    const auto summary = json::parse (localJson.out)["result"];
    const json analysis { { "files", { { { "file", "a.wav" }, { "analyses", { { "tempo", 120.5 } } } } } } };

    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        json reply;
        int exitCode;
        std::string out;
        /** A line standard error must hold. */
        std::string errLine;
    };

    // The rows also settle the exit code. The failures' codes 2 and 3 pass through, while a
    // missing code, 0 with a failure, -1 and 256 become 1. A missing error code or message is
    // filled in with "host_failed" and "the command failed".
    const std::vector<Case> cases {
        { "success in JSON mode", { "info", "song.torvex", "--json" },
          resultMessage ({ { "ok", true }, { "result", summary } }), 0, localJson.out, "" },
        { "success of an editing verb in plain mode", { "split", "song.torvex", "--at", "2" },
          resultMessage ({ { "ok", true }, { "result", { { "splits", 1 } } } }), 0, "", "" },
        { "plain info, indented", { "info", "song.torvex" },
          resultMessage ({ { "ok", true }, { "result", summary } }), 0, localPlain.out, "" },
        { "plain analyze, compact", { "analyze", "song.torvex" },
          resultMessage ({ { "ok", true }, { "result", analysis } }), 0, analysis.dump() + "\n", "" },
        { "success without an exit code", { "info", "song.torvex", "--json" },
          resultMessage ({ { "ok", true }, { "result", summary } }, std::nullopt), 1, localJson.out, "" },
        { "failure with exit code 0", { "split", "song.torvex", "--at", "2", "--json" },
          resultMessage (errorEnvelope ({ { "code", "track_not_found" }, { "message", "no track 7" } }), 0),
          1, failureLine ("track_not_found", "no track 7"), "" },
        { "failure without code or message", { "split", "song.torvex", "--at", "2", "--json" },
          resultMessage (errorEnvelope (json::object()), 3), 3, failureLine ("host_failed", "the command failed"), "" },
        { "failure without a code, plain", { "split", "song.torvex", "--at", "2" },
          resultMessage (errorEnvelope ({ { "message", "it broke" } }), 2), 2, "", "error (host_failed): it broke" },
        { "failure without an error object", { "split", "song.torvex", "--at", "2", "--json" },
          resultMessage ({ { "ok", false } }, 1), 1, failureLine ("host_failed", "the command failed"), "" },
        // -1 is the dispatcher's "open the window": never taken from a reply.
        { "success with an exit code no process has", { "split", "song.torvex", "--at", "2", "--json" },
          resultMessage ({ { "ok", true }, { "result", { { "splits", 1 } } } }, -1), 1,
          R"({"ok":true,"result":{"splits":1}})" "\n", "" },
        { "failure with an exit code above 255", { "split", "song.torvex", "--at", "2", "--json" },
          resultMessage (errorEnvelope ({ { "code", "x" }, { "message", "y" } }), 256), 1, failureLine ("x", "y"), "" },
    };

    // Comes after the two local runs above; with the marker in place they would have gone to the
    // host.
    publish();
    const auto before = snapshot (project());

    for (const auto& c : cases)
    {
        const auto run = runAgainstReply (c.arguments, c.reply);

        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << "\n" << run.err;
        EXPECT_EQ (run.out, c.out) << c.name;

        if (! c.errLine.empty())
        {
            // The added line end makes sure that nothing follows the expected text on its line.
            EXPECT_NE (run.err.find (c.errLine + "\n"), std::string::npos) << c.name << "\n" << run.err;
        }

        EXPECT_EQ (snapshot (project()), before) << c.name;
    }
}

TEST_F (AgentClient, UnreadableRepliesAreRefused)
{
    // A row is a proper frame with one thing wrong inside. A missing code or message is filled in
    // elsewhere, but one of the wrong type, such as the number 5 as a code, makes the client
    // refuse the whole reply.
    const std::vector<std::pair<const char*, json>> replies {
        { "no envelope", resultMessage (nullptr) },
        { "an envelope that is no object", resultMessage (json::array ({ true })) },
        { "an exit code given as text", [] { auto r = resultMessage ({ { "ok", true } }); r["exitCode"] = "0"; return r; }() },
        { "\"ok\" given as text", resultMessage ({ { "ok", "yes" }, { "result", json::object() } }) },
        { "an error code that is a number", resultMessage (errorEnvelope ({ { "code", 5 }, { "message", "m" } }), 1) },
        { "an error message that is a list", resultMessage (errorEnvelope ({ { "code", "c" }, { "message", { "m" } } }), 1) },
        { "an error that is text", resultMessage (errorEnvelope ("broken"), 1) },
    };

    publish();
    const auto before = snapshot (project());

    // The host delivers these replies with an intact connection, so the refusal comes from reading
    // the content and not from a lost link.
    for (const auto& [name, reply] : replies)
    {
        const auto run = runAgainstReply ({ "split", "song.torvex", "--at", "2", "--json" }, reply);

        EXPECT_EQ (run.exitCode, 1) << name;
        EXPECT_EQ (run.out, failureLine ("host_unavailable", unreadableReply)) << name;
        EXPECT_EQ (snapshot (project()), before) << name;
    }
}

TEST_F (AgentClient, LogLinesComeBeforeTheEnvelopeAndQuietDropsThem)
{
    const json log { "first relayed line", "second relayed line" };
    const auto failed = resultMessage (errorEnvelope ({ { "code", "no_clip" }, { "message", "no clip at 2" } }), 1, log);
    // The log in this message is fine and just the envelope is bad, so the log lines must still
    // appear before the refusal.
    const auto unreadable = resultMessage ({ { "ok", "yes" } }, 0, log);
    const auto succeeded = resultMessage ({ { "ok", true }, { "result", json::object() } }, 0, log);

    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        json reply;
        /** The last line of the relay on standard error; empty for none. */
        std::string envelopeLine;
        bool logRelayed;
    };

    // --quiet drops the relayed log but not the error line. In JSON mode the log still goes to
    // standard error, apart from the envelope on standard output.
    const std::vector<Case> cases {
        { "plain failure", { "split", "song.torvex", "--at", "2" }, failed, "error (no_clip): no clip at 2", true },
        { "plain failure, quiet", { "split", "song.torvex", "--at", "2", "--quiet" }, failed,
          "error (no_clip): no clip at 2", false },
        { "unreadable envelope", { "split", "song.torvex", "--at", "2" }, unreadable,
          "error (host_unavailable): " + unreadableReply, true },
        { "success in JSON mode", { "split", "song.torvex", "--at", "2", "--json" }, succeeded, "", true },
        { "success in JSON mode, quiet", { "split", "song.torvex", "--at", "2", "--json", "--quiet" }, succeeded, "", false },
    };

    publish();

    for (const auto& c : cases)
    {
        const auto run = runAgainstReply (c.arguments, c.reply);
        const auto first = lineIndex (run.err, "first relayed line");
        const auto second = lineIndex (run.err, "second relayed line");

        if (c.logRelayed)
        {
            EXPECT_NE (first, -1) << c.name << "\n" << run.err;
            // The second line has to follow directly, which fixes both the order and that nothing
            // is printed between them.
            EXPECT_EQ (second, first + 1) << c.name << "\n" << run.err;
        }
        else
        {
            EXPECT_EQ (first, -1) << c.name << "\n" << run.err;
            EXPECT_EQ (second, -1) << c.name << "\n" << run.err;
        }

        if (! c.envelopeLine.empty())
        {
            const auto envelope = lineIndex (run.err, c.envelopeLine);
            EXPECT_NE (envelope, -1) << c.name << "\n" << run.err;

            if (c.logRelayed)
            {
                // Later is enough here: the envelope's line need not follow the log directly.
                EXPECT_GT (envelope, second) << c.name << ": the log comes first\n" << run.err;
            }
        }
    }
}

TEST_F (AgentClient, CreateIsNeverRouted)
{
    // The marker is valid and the host listens, so a create that looked for a holder would find
    // one and connect.
    publish();
    const auto before = snapshot (project());

    const auto run = kestrolin ({ "create", "song.torvex", "--json" });

    EXPECT_FALSE (host.takePendingClient()) << "create must not connect";
    EXPECT_EQ (run.exitCode, 1) << run.err;
    // The answer comes from the local run, which finds the project already there and refuses to
    // create it again.
    EXPECT_EQ (envelopeOf (run)["error"]["code"], "exists") << run.out;
    EXPECT_EQ (snapshot (project()), before);
}

TEST_F (AgentClient, RoutingSwitchedOffRunsTheVerbHere)
{
    // The reference output has to be taken before the marker exists, while the verb is sure to run
    // locally.
    const auto local = kestrolin ({ "info", "song.torvex", "--json" });
    ASSERT_EQ (local.exitCode, 0);
    publish();
    const auto before = snapshot (project());

    ProgramOptions options;
    options.environment = { { agent::kRoutingSwitch, "0" } };
    const auto run = kestrolin ({ "info", "song.torvex", "--json" }, options);

    // The run has ended, so a connection would be waiting in the queue by now. That none is there
    // shows that the client did not even try.
    EXPECT_FALSE (host.takePendingClient()) << "routing is off";
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, local.out);
    EXPECT_EQ (snapshot (project()), before) << "the marker stays";
}

TEST_F (AgentClient, StaleMarkerOfAnEndedProcessRunsTheVerbHere)
{
    const auto local = kestrolin ({ "info", "song.torvex", "--json" });
    ASSERT_EQ (local.exitCode, 0);
    const auto pid = deadProcessId();
    ASSERT_GT (pid, 0);
    // The port in this marker does lead to a listening host, so a client that skipped the check of
    // the pid would be noticed below.
    writeMarkerOf (pid);
    const auto before = snapshot (project());

    const auto run = kestrolin ({ "info", "song.torvex", "--json" });

    EXPECT_FALSE (host.takePendingClient()) << "a dead holder is not asked";
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, local.out);
    // Standard error has to match too: running locally past a stale marker must not add a message.
    EXPECT_EQ (run.err, local.err) << "a stale marker is no news";
    EXPECT_EQ (snapshot (project()), before) << "the marker stays";
}

TEST_F (AgentClient, UntrustedMarkerIsIgnoredWithOneLineSayingWhy)
{
    const auto local = kestrolin ({ "info", "song.torvex", "--json" });
    ASSERT_EQ (local.exitCode, 0);
    // A second folder that can hold a well-formed marker, so that the link case has a real target
    // to point at.
    const auto elsewhere = file ("elsewhere.torvex");
    ASSERT_TRUE (elsewhere.createDirectory());

    const auto markerPath = marker().getFullPathName().toStdString();

    struct Case
    {
        const char* name;
        // Puts the case's marker in place and says whether that worked, so a failed preparation is
        // not taken for a result.
        std::function<bool()> make;
        bool needsRoot;
    };

    // The marker is written in full first and its mode changed afterwards, so the mode is the one
    // thing wrong with it. chmod sets the bits exactly, whatever the umask.
    const auto publishWithMode = [this, markerPath] (mode_t mode)
    {
        return agent::writeHostMarker (project(), host.port(), publicationToken) && ::chmod (markerPath.c_str(), mode) == 0;
    };

    const std::vector<Case> cases {
        { "writable by everyone", [&] { return publishWithMode (0666); }, false },
        { "writable by the group", [&] { return publishWithMode (0620); }, false },
        { "a symbolic link to a valid marker",
          [&] {
              return agent::writeHostMarker (elsewhere, host.port(), publicationToken)
                     && ::symlink (agent::hostMarkerFile (elsewhere).getFullPathName().toRawUTF8(), markerPath.c_str()) == 0;
          },
          false },
        { "owned by another user",
          [&] { return publishWithMode (0600) && ::chown (markerPath.c_str(), 65534, 65534) == 0; }, true },
    };

    for (const auto& c : cases)
    {
        // Giving a file to another user takes root rights, so without them this case cannot be
        // prepared and is passed over.
        if (c.needsRoot && ::geteuid() != 0)
            continue;

        ::unlink (markerPath.c_str());
        // The marker of the case before has to be gone by now. symlink fails when the name is
        // taken, and a later write could otherwise meet the link of an earlier case.
        ASSERT_TRUE (c.make()) << c.name;
        const auto before = snapshot (project());
        const auto target = agent::hostMarkerFile (elsewhere).loadFileAsString();

        const auto run = kestrolin ({ "info", "song.torvex", "--json" });

        EXPECT_FALSE (host.takePendingClient()) << c.name << ": an untrusted marker is not followed";
        EXPECT_EQ (run.exitCode, 0) << c.name << "\n" << run.err;
        EXPECT_EQ (run.out, local.out) << c.name;

        // Lines that a local run prints anyway are struck out first, so the count covers what the
        // marker added.
        EXPECT_EQ (linesBeyond (run.err, local.err).size(), 1u) << c.name << ": one line says why\n" << run.err;
        EXPECT_EQ (snapshot (project()), before) << c.name << ": the marker stays";
        // The marker behind the link must keep its content as well, since a client that changed it
        // through the link would leave the link itself looking the same.
        EXPECT_EQ (agent::hostMarkerFile (elsewhere).loadFileAsString(), target) << c.name;
    }
}

TEST_F (AgentClient, NamedPipeInPlaceOfTheMarkerIsIgnoredWithoutBlocking)
{
    const auto local = kestrolin ({ "info", "song.torvex", "--json" });
    ASSERT_EQ (local.exitCode, 0);
    const auto markerPath = marker().getFullPathName().toStdString();
    // The mode is one a proper marker may have, so the kind of file is what must make the client
    // turn it down.
    ASSERT_EQ (::mkfifo (markerPath.c_str(), 0600), 0);

    // Opening a pipe for reading blocks until a writer appears. On the helper thread such a hang
    // shows as a time-out and does not stop the whole test program.
    startClient ({ "info", "song.torvex", "--json" });

    if (client.wait_for (std::chrono::milliseconds (waitLimitMs)) != std::future_status::ready)
    {
        // finishClient is no use here, as cutting a connection does not free a client stuck on the
        // pipe. The writer is opened without blocking, so it fails at once when nobody is reading
        // and cannot hang the test in turn.
        ADD_FAILURE() << "the client blocked on the pipe";
        // A writer that comes and goes ends a blocked open or read.
        if (const auto writer = ::open (markerPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0)
            ::close (writer);
    }

    const auto run = client.get();
    // The word struct is needed because a function of the same name hides the type.
    struct stat status {};

    EXPECT_FALSE (host.takePendingClient());
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, local.out);
    EXPECT_EQ (linesBeyond (run.err, local.err).size(), 1u) << "one line says why\n" << run.err;
    // lstat looks at the entry itself and does not open it, so the check cannot block on the pipe.
    ASSERT_EQ (::lstat (markerPath.c_str(), &status), 0);
    EXPECT_TRUE (S_ISFIFO (status.st_mode)) << "the pipe stays";
}
