/*
 * Tests framed messages over real loopback sockets, with recording subclasses at one or both ends
 * and plain POSIX sockets where exact bytes or a misbehaving peer are needed. A server starts
 * listening on a port the system chooses, a client connects to it, and callbacks from other
 * threads are stored under a lock until the test thread has waited for them. The order of the
 * recorded events, and not just their number, is part of what is checked. Calls that might block
 * for good run on a detached helper thread with a time limit; if the limit passes, the objects
 * that thread uses must be given up rather than destroyed.
 */
#include "cli/agent/AgentMessages.h"
#include "cli/agent/FrameConnection.h"
#include "AgentTestSupport.h"
#include "support/ThreadStates.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace torvex::cli::agent;
using torvex::test::frameHeader;
using torvex::test::littleEndian;

namespace
{
    /** Every wait of these tests ends here at the latest, so that a fault
        fails the test instead of hanging it. */
    constexpr int kPatienceMs = 5000;

    // Kept as one list in order of arrival, so that a test can check the sequence: made first,
    // then the messages, then the loss.
    enum class Event
    {
        made,
        message,
        lost
    };

    /** Records its callbacks, which arrive on the connecting, listening and
        reading threads, and lets the test thread wait for them. */
    class RecordingConnection : public FrameConnection
    {
    public:
        // The default limit is 1 << 20 bytes, which is 1 MiB. Both ends use the same magic number,
        // and tests of the size check pass a smaller or larger limit.
        explicit RecordingConnection (std::size_t limit = 1 << 20) : FrameConnection (kFrameMagic, limit) {}
        // Disconnects here and not just in the base class: by the time the base destructor runs,
        // the lock and the lists below are gone, and a callback from the reading thread would
        // still use them.
        ~RecordingConnection() override { disconnect(); }

        /** Waits until the condition on the recorded events holds. */
        bool waitUntil (const std::function<bool (const std::vector<Event>&)>& condition, int timeoutMs = kPatienceMs)
        {
            // The condition is evaluated with the lock held. It must not call recorded, received
            // or count, which take the same non-recursive lock. Events that arrived before the
            // call count too, since the condition is checked before any sleeping.
            std::unique_lock<std::mutex> hold (lock);
            return changed.wait_for (hold, std::chrono::milliseconds (timeoutMs), [&] { return condition (events); });
        }

        // Looks at the payloads instead of the events it is given, which works because waitUntil
        // holds the lock that guards both.
        bool waitForMessages (std::size_t count) { return waitUntil ([&] (auto&) { return payloads.size() >= count; }); }
        bool waitForLoss() { return waitUntil ([] (auto& e) { return std::find (e.begin(), e.end(), Event::lost) != e.end(); }); }

        // Returns a copy, so the caller can examine it while other threads keep recording.
        std::vector<Event> recorded()
        {
            std::lock_guard<std::mutex> hold (lock);
            return events;
        }

        std::vector<std::string> received()
        {
            std::lock_guard<std::mutex> hold (lock);
            return payloads;
        }

        int count (Event kind)
        {
            const auto all = recorded();
            return (int) std::count (all.begin(), all.end(), kind);
        }

        bool send (const std::string& text) { return sendMessage (juce::MemoryBlock (text.data(), text.size())); }

    protected:
        void connectionMade() override { record (Event::made, nullptr); }
        void connectionLost() override { record (Event::lost, nullptr); }
        void messageReceived (const juce::MemoryBlock& payload) override { record (Event::message, &payload); }

    private:
        // The event and its payload are added under one lock, so a waiting test cannot see a
        // message event whose payload is still missing.
        void record (Event kind, const juce::MemoryBlock* payload)
        {
            {
                std::lock_guard<std::mutex> hold (lock);
                events.push_back (kind);

                // Only messages carry a payload. The bytes are copied, so they outlast the
                // callback.
                if (payload != nullptr)
                    payloads.emplace_back ((const char*) payload->getData(), payload->getSize());
            }

            changed.notify_all();
        }

        // Guards both lists below; the condition variable is signalled after each addition to
        // them.
        std::mutex lock;
        std::condition_variable changed;
        std::vector<Event> events;
        std::vector<std::string> payloads;
    };

    /** Keeps every connection it hands out; the test reaches them by index. */
    class RecordingServer : public FrameServer
    {
    public:
        explicit RecordingServer (std::size_t limit = 1 << 20) : connectionLimit (limit) {}
        // Stops the listener while the members still exist, since its thread adds to the list of
        // connections. The connections themselves are destroyed after that, and each disconnects
        // itself.
        ~RecordingServer() override { stop(); }

        /** The accepted connection with that index once it exists, else null. */
        RecordingConnection* waitForConnection (std::size_t index = 0)
        {
            // Can return before the connection has recorded that it was made, because the object
            // is added to the list before the base class gets hold of it. Tests that depend on the
            // event wait for it separately.
            std::unique_lock<std::mutex> hold (lock);

            if (! changed.wait_for (hold, std::chrono::milliseconds (kPatienceMs), [&] { return connections.size() > index; }))
                return nullptr;

            // The pointer stays valid when further clients are accepted: the list may move its
            // owning pointers, but not the objects they point to. The server remains the owner.
            return connections[index].get();
        }

        std::size_t accepted()
        {
            std::lock_guard<std::mutex> hold (lock);
            return connections.size();
        }

        /** Leaves the connections alive for good: a helper thread that hangs
            in one of them must not meet a destroyed object. */
        void abandonConnections()
        {
            std::lock_guard<std::mutex> hold (lock);

            // Gives up ownership without deleting. The entries are null afterwards, hence the
            // clearing of the list.
            for (auto& connection : connections)
                connection.release();

            connections.clear();
        }

    protected:
        // The caller receives a plain pointer while ownership stays in the list, so a connection
        // lives until the server is destroyed, even after the listener has stopped.
        FrameConnection* createConnectionObject() override
        {
            std::lock_guard<std::mutex> hold (lock);
            connections.push_back (std::make_unique<RecordingConnection> (connectionLimit));
            changed.notify_all();
            return connections.back().get();
        }

    private:
        const std::size_t connectionLimit;
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::unique_ptr<RecordingConnection>> connections;
    };

    /** A plain POSIX socket, closed when it goes. */
    struct RawSocket
    {
        // A descriptor of -1 means that there is no socket. The helpers below return such an
        // object on failure, and the tests check for it before they go on.
        explicit RawSocket (int descriptor = -1) : fd (descriptor) {}
        ~RawSocket() { close(); }
        // Copying is ruled out because two owners would close the same descriptor twice, and by
        // then the number might belong to another socket.
        RawSocket (const RawSocket&) = delete;
        RawSocket& operator= (const RawSocket&) = delete;

        void close()
        {
            if (fd >= 0)
                ::close (fd);

            // Makes a second close harmless, which matters when a test closes the peer itself and
            // the destructor follows.
            fd = -1;
        }

        bool send (const std::string& bytes) const
        {
            // MSG_NOSIGNAL turns writing to a closed connection into an error result; otherwise
            // the signal would end the whole test program. A partial write counts as failure.
            return ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t) bytes.size();
        }

        /** Exactly that many bytes, or what came before the peer closed or the wait ended. */
        std::string receive (std::size_t bytes, int timeoutMs = kPatienceMs) const
        {
            std::string data;
            // The deadline is fixed once, so data that trickles in cannot prolong the wait.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

            while (data.size() < bytes && waitReadable (end))
            {
                char chunk[65536];
                // Asks for no more than is still missing, so bytes that follow stay in the socket
                // for a later call.
                const auto got = ::recv (fd, chunk, std::min (sizeof (chunk), bytes - data.size()), 0);

                if (got <= 0)
                    break;

                data.append (chunk, (std::size_t) got);
            }

            return data;
        }

        /** True when the peer closed its end (or reset it) within the wait. */
        bool seesPeerClose (int timeoutMs = kPatienceMs) const
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

            // Data that arrives before the close is read and thrown away, because the close
            // becomes visible only once everything ahead of it has been read. A result of 0 is an
            // orderly close and a negative one an error such as a reset.
            while (waitReadable (end))
            {
                char chunk[4096];
                const auto got = ::recv (fd, chunk, sizeof (chunk), 0);

                if (got <= 0)
                    return true;
            }

            return false;
        }

        /** Whether all this end sent has reached the other end, which has
            read it all: the two sockets' queues, as the kernel lists them
            in /proc/net/tcp, are empty. */
        bool peerHasReadEverything() const
        {
            sockaddr_in self {}, other {};
            socklen_t length = sizeof (self);

            if (::getsockname (fd, (sockaddr*) &self, &length) != 0)
                return false;

            length = sizeof (other);

            if (::getpeername (fd, (sockaddr*) &other, &length) != 0)
                return false;

            // The two ports identify the connection in the table. The system stores them in
            // network byte order, whereas the table shows plain hexadecimal values.
            const auto ownPort = ntohs (self.sin_port), peerPort = ntohs (other.sin_port);
            std::ifstream table ("/proc/net/tcp");
            std::string line;
            // Skips the line with the column titles.
            std::getline (table, line);
            // Both start out false, so a connection that is not listed counts as not yet read.
            bool sentAll = false, readAll = false;

            while (std::getline (table, line))
            {
                std::istringstream fields (line);
                std::string slot, local, remote, state, queues;
                fields >> slot >> local >> remote >> state >> queues;
                // Takes the digits after the colon as a hexadecimal number: an address ending in
                // ":1267" gives port 4711.
                const auto portOf = [] (const std::string& address) { return std::stoi (address.substr (address.find (':') + 1), nullptr, 16); };
                const auto colon = queues.find (':');

                if (colon == std::string::npos || local.find (':') == std::string::npos || remote.find (':') == std::string::npos)
                    continue;

                // The queue column holds two hexadecimal counts, bytes still to be sent and bytes
                // not yet read. For example, "00000000:0000000A" means nothing left to send and 10
                // bytes unread.
                const auto sending = std::stoul (queues.substr (0, colon), nullptr, 16);
                const auto unread = std::stoul (queues.substr (colon + 1), nullptr, 16);

                // Both ends are on this machine, so the table has a row for each, with the ports
                // swapped. This end's row tells whether everything was sent, the other end's
                // whether it was read; looking at just one of them would miss bytes held in the
                // other queue.
                if (portOf (local) == ownPort && portOf (remote) == peerPort)
                    sentAll = sending == 0;
                else if (portOf (local) == peerPort && portOf (remote) == ownPort)
                    readAll = unread == 0;
            }

            return sentAll && readAll;
        }

        /** Waits until the other end has read all this end sent. */
        bool waitUntilPeerHasRead() const
        {
            return pollState ([this] { return peerHasReadEverything(); }, kPatienceMs);
        }

        bool waitReadable (std::chrono::steady_clock::time_point end) const
        {
            // An expired deadline must be caught before poll is called, since poll takes a
            // negative time as waiting without end. A hang-up also makes poll return 1, so the
            // following recv gets to see the close.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
            pollfd entry { fd, POLLIN, 0 };
            return left > 0 && ::poll (&entry, 1, (int) left) == 1;
        }

        int fd;
    };

    // Port and address have to be in network byte order. With port 0, bind lets the system choose
    // a free one.
    sockaddr_in loopback (int port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((std::uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        return address;
    }

    RawSocket connectRaw (int port)
    {
        RawSocket socket (::socket (AF_INET, SOCK_STREAM, 0));
        auto address = loopback (port);

        // A failed connect leaves the descriptor at -1, which is then what the caller receives.
        if (::connect (socket.fd, (sockaddr*) &address, sizeof (address)) != 0)
            socket.close();

        // Moves the descriptor into the returned object and leaves -1 behind, so the local
        // socket's destructor does not close it.
        return RawSocket (std::exchange (socket.fd, -1));
    }

    /** A listening socket on 127.0.0.1 with a port the system chose. */
    RawSocket listenRaw (int& port)
    {
        RawSocket socket (::socket (AF_INET, SOCK_STREAM, 0));
        auto address = loopback (0);
        socklen_t length = sizeof (address);

        // Order matters: getsockname comes after bind because only then is a port assigned, and it
        // overwrites the address with it. Any failure is reported as port 0 together with an empty
        // socket.
        if (::bind (socket.fd, (sockaddr*) &address, length) != 0 || ::listen (socket.fd, 4) != 0
            || ::getsockname (socket.fd, (sockaddr*) &address, &length) != 0)
        {
            port = 0;
            return RawSocket();
        }

        port = ntohs (address.sin_port);
        return RawSocket (std::exchange (socket.fd, -1));
    }

    RawSocket acceptRaw (const RawSocket& listener)
    {
        // accept itself would block for as long as no client comes, so the wait with a limit goes
        // first.
        if (! listener.waitReadable (std::chrono::steady_clock::now() + std::chrono::milliseconds (kPatienceMs)))
            return RawSocket();

        return RawSocket (::accept (listener.fd, nullptr, nullptr));
    }

    /** A port on 127.0.0.1 that nobody listens on. */
    int unusedPort()
    {
        int port = 0;
        // The returned listener is not kept, so it closes at the end of this statement and leaves
        // just the number of a port that was free a moment ago.
        listenRaw (port);
        return port;
    }

    std::string frame (const std::string& payload)
    {
        // The length in the header counts the payload alone, not the 8 bytes of the header.
        return frameHeader (kFrameMagic, (std::uint32_t) payload.size()) + payload;
    }

    /** Bytes that show any reordering, loss or repetition. */
    std::string pattern (std::size_t size, unsigned seed)
    {
        std::string bytes (size, '\0');

        // The product alone repeats every 256 bytes; the shifted term adds 1 for every 512 bytes,
        // so that blocks differ too. With seed 1, byte 0 is 1, byte 1 is 132 and byte 512 is 2.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = (char) ((i * 131 + (i >> 9) + seed) & 0xff);

        return bytes;
    }

    /** Runs the work on a thread of its own and says whether it ended in time.
        A call that never returns is left running (with what it uses) so that
        the test fails instead of hanging. */
    bool finishesWithin (int timeoutMs, std::function<void()> work)
    {
        // Owned jointly by the caller and the thread, because the thread may still need the lock
        // and the flag after this function has given up and returned.
        struct Shared
        {
            std::mutex lock;
            std::condition_variable changed;
            bool done = false;
        };

        auto shared = std::make_shared<Shared>();

        // Detached, since joining a thread that hangs would hang the test as well. After a false
        // result, whatever the work refers to must stay alive, so callers capture pointers by
        // value and then release the objects.
        std::thread ([shared, work = std::move (work)] {
            work();
            std::lock_guard<std::mutex> hold (shared->lock);
            shared->done = true;
            shared->changed.notify_all();
        }).detach();

        // Work that ends before this point is not missed: the flag is checked before the wait
        // begins.
        std::unique_lock<std::mutex> hold (shared->lock);
        return shared->changed.wait_for (hold, std::chrono::milliseconds (timeoutMs), [&] { return shared->done; });
    }

    /** connectToSocket under a bound; nothing when it hangs, in which case
        the client is left alive for the helper thread that is still in it. */
    std::optional<bool> connectWithin (std::unique_ptr<RecordingConnection>& client, int port, int timeoutMs)
    {
        // Shared with the helper thread, which may store its result after this function has
        // returned.
        auto connected = std::make_shared<std::atomic<bool>> (false);
        auto* connecting = client.get();

        // The outer limit is the connect's own time plus 5000 ms, so 1000 becomes 6000. A connect
        // that merely uses up its own limit therefore still returns an answer, and only a real
        // hang gives nothing.
        if (! finishesWithin (timeoutMs + kPatienceMs, [=] { *connected = connecting->connectToSocket (kLoopbackAddress, port, timeoutMs); }))
        {
            // The caller's pointer is null from here on, so the result has to be checked before
            // the client is used again.
            client.release();
            return std::nullopt;
        }

        return connected->load();
    }

    bool becomesDisconnected (FrameConnection& connection)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (kPatienceMs);

        // Checks every 5 ms, and once more after the loop so that a change at the very end still
        // counts.
        while (connection.isConnected() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        return ! connection.isConnected();
    }
}

namespace
{
    /** Starts the server listening and connects the client to it. */
    ::testing::AssertionResult connectThrough (RecordingServer& server, RecordingConnection& client)
    {
        // Port 0 lets the system choose, so the client has to ask the server for the port after it
        // has begun to listen.
        if (! server.beginWaitingForSocket (0, kLoopbackAddress))
            return ::testing::AssertionFailure() << "the server could not listen";

        if (! client.connectToSocket (kLoopbackAddress, server.getBoundPort(), kPatienceMs))
            return ::testing::AssertionFailure() << "the client could not connect";

        return ::testing::AssertionSuccess();
    }
}

//==============================================================================
TEST (FrameConnection, ServerAndClientExchangeMessagesBothWays)
{
    RecordingServer server;
    ASSERT_TRUE (server.beginWaitingForSocket (0, kLoopbackAddress));
    ASSERT_GT (server.getBoundPort(), 0);

    RecordingConnection client;
    ASSERT_TRUE (client.connectToSocket (kLoopbackAddress, server.getBoundPort(), kPatienceMs));
    EXPECT_TRUE (client.isConnected());
    // The event is expected as soon as the connect has returned, without any waiting, so the
    // callback must have run by then.
    EXPECT_EQ (client.recorded(), std::vector<Event> { Event::made });

    // Sent before the server side could have done anything: its reading
    // starts only after connectionMade.
    ASSERT_TRUE (client.send ("{\"kind\":\"command\"}"));
    auto* accepted = server.waitForConnection();
    ASSERT_NE (accepted, nullptr);
    ASSERT_TRUE (accepted->waitForMessages (1));
    EXPECT_EQ (accepted->received(), std::vector<std::string> { "{\"kind\":\"command\"}" });
    // The message has to follow the made event, although the client sent it at the earliest
    // possible moment.
    EXPECT_EQ (accepted->recorded(), (std::vector<Event> { Event::made, Event::message }));

    ASSERT_TRUE (accepted->send ("{\"kind\":\"result\"}"));
    ASSERT_TRUE (client.waitForMessages (1));
    EXPECT_EQ (client.received(), std::vector<std::string> { "{\"kind\":\"result\"}" });
    EXPECT_EQ (client.recorded(), (std::vector<Event> { Event::made, Event::message }));
    EXPECT_EQ (server.accepted(), 1u);
}

TEST (FrameConnection, ALargeFrameUnderTheLimitArrivesIntactBothWays)
{
    // 4 MiB for both ends, because the default of 1 MiB would refuse the 3 MiB frame used first.
    constexpr std::size_t limit = 4u << 20;
    RecordingServer server (limit);
    RecordingConnection client (limit);
    ASSERT_TRUE (connectThrough (server, client));

    const auto large = pattern (3u << 20, 1);
    ASSERT_TRUE (client.send (large));
    auto* accepted = server.waitForConnection();
    ASSERT_NE (accepted, nullptr);
    ASSERT_TRUE (accepted->waitForMessages (1));
    // Compared inside a truth check, so that a failure does not print megabytes of binary data.
    EXPECT_TRUE (accepted->received()[0] == large);

    // A frame of exactly the limit is still allowed.
    const auto atLimit = pattern (limit, 2);
    ASSERT_TRUE (accepted->send (atLimit));
    ASSERT_TRUE (client.waitForMessages (1));
    EXPECT_TRUE (client.received()[0] == atLimit);
    EXPECT_EQ (client.count (Event::lost), 0);
    EXPECT_EQ (accepted->count (Event::lost), 0);
}

TEST (FrameConnection, FramesSentBackToBackArriveInOrder)
{
    RecordingServer server;
    RecordingConnection client;
    ASSERT_TRUE (connectThrough (server, client));

    std::vector<std::string> sent;

    for (unsigned i = 0; i < 200; ++i)
    {
        // The leading number makes each payload unique, so a swap or a repetition shows. The sizes
        // jump about between 0 and 699 pattern bytes: i = 18 gives 666, and i = 19 gives 703
        // modulo 700, which is 3.
        sent.push_back (std::to_string (i) + ":" + pattern ((i * 37) % 700, i));
        ASSERT_TRUE (client.send (sent.back()));
    }

    auto* accepted = server.waitForConnection();
    ASSERT_NE (accepted, nullptr);
    ASSERT_TRUE (accepted->waitForMessages (sent.size()));
    EXPECT_TRUE (accepted->received() == sent);
}

TEST (FrameConnection, FramesSentFromSeveralThreadsNeverInterleave)
{
    constexpr std::size_t limit = 1u << 20;
    RecordingServer server (limit);
    RecordingConnection client (limit);
    ASSERT_TRUE (connectThrough (server, client));

    constexpr int senders = 4;
    constexpr int framesEach = 20;
    std::vector<std::thread> threads;

    // Each thread fills its frames with one letter, 'a' to 'd', so a payload that mixes two
    // senders can be recognised by its content alone.
    for (int s = 0; s < senders; ++s)
        threads.emplace_back ([&client, s] {
            for (int i = 0; i < framesEach; ++i)
                client.send (std::string (256 * 1024, (char) ('a' + s)));
        });

    for (auto& thread : threads)
        thread.join();

    auto* accepted = server.waitForConnection();
    ASSERT_NE (accepted, nullptr);
    // 4 senders with 20 frames each make 80 payloads. A send that failed in one of the threads
    // shows up here as a missing message.
    ASSERT_TRUE (accepted->waitForMessages (senders * framesEach));

    for (const auto& payload : accepted->received())
    {
        ASSERT_EQ (payload.size(), 256u * 1024u);
        // Looks for the first byte that differs from the leading one; finding none means that the
        // frame came from a single sender. The order among the senders is left open.
        EXPECT_EQ (payload.find_first_not_of (payload[0]), std::string::npos);
    }

    EXPECT_EQ (accepted->count (Event::lost), 0);
}

//==============================================================================
TEST (FrameConnection, PutsAndTakesTheLittleEndianHeaderOnTheWire)
{
    int port = 0;
    const auto listener = listenRaw (port);
    ASSERT_GT (port, 0);

    RecordingConnection client;
    ASSERT_TRUE (client.connectToSocket (kLoopbackAddress, port, kPatienceMs));
    // The connect above succeeds before this accept, because the kernel completes connections for
    // a listening socket on its own and queues them.
    const auto peer = acceptRaw (listener);
    ASSERT_GE (peer.fd, 0);

    ASSERT_TRUE (client.send ("{}"));
    // Ten bytes: four for the magic number with the lowest byte first, four for the length 2, and
    // the two of the payload. The string needs its explicit size because of the zero bytes inside
    // it.
    EXPECT_EQ (peer.receive (10), std::string ("\x2c\x9e\xb4\xf2\x02\x00\x00\x00{}", 10));

    // A frame trickling in a few bytes at a time is put together whole.
    const auto bytes = frame ("{\"kind\":\"hello\"}");

    // Each piece has been read before the next is sent.
    for (std::size_t at = 0; at < bytes.size(); at += 3)
    {
        ASSERT_TRUE (peer.send (bytes.substr (at, 3)));
        // Without this wait the kernel could join several pieces, and the reader would not meet a
        // frame that is split this finely.
        ASSERT_TRUE (peer.waitUntilPeerHasRead()) << "at byte " << at;
    }

    ASSERT_TRUE (client.waitForMessages (1));
    EXPECT_EQ (client.received(), std::vector<std::string> { "{\"kind\":\"hello\"}" });
}

TEST (FrameConnection, ABadHeaderDropsTheConnectionWithoutWaitingForThePayload)
{
    constexpr std::size_t limit = 1024;

    struct Case
    {
        const char* name;
        std::string bytes;
    };

    // The first length would be negative if it were read as a signed number and could then slip
    // under the limit. The second is 1025 against a limit of 1024. The last two have an acceptable
    // length, so the magic number alone must cause the drop.
    const Case cases[] = {
        { "a length near 4 GiB", frameHeader (kFrameMagic, 0xFFFFFFF0u) },
        { "one byte over the limit", frameHeader (kFrameMagic, limit + 1) },
        { "a wrong magic number", frameHeader (0x12345678u, 2) + "{}" },
        { "the magic number big-endian", std::string ("\xf2\xb4\x9e\x2c", 4) + littleEndian (2) + "{}" },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        RecordingServer server (limit);
        ASSERT_TRUE (server.beginWaitingForSocket (0, kLoopbackAddress));
        const auto peer = connectRaw (server.getBoundPort());
        ASSERT_GE (peer.fd, 0);
        auto* accepted = server.waitForConnection();
        ASSERT_NE (accepted, nullptr);

        // The peer stays connected and silent after the header.
        ASSERT_TRUE (peer.send (test.bytes));

        // The first two cases send no payload at all, so the loss can arrive only if the header is
        // judged by itself. The peer must notice the close too, and the loss must be counted once.
        EXPECT_TRUE (accepted->waitForLoss());
        EXPECT_TRUE (peer.seesPeerClose());
        EXPECT_TRUE (becomesDisconnected (*accepted));
        EXPECT_EQ (accepted->count (Event::message), 0);
        EXPECT_EQ (accepted->count (Event::lost), 1);
    }
}

TEST (FrameConnection, AFrameAtTheLimitPassesAndTheNextOneOverItDrops)
{
    constexpr std::size_t limit = 1024;
    RecordingServer server (limit);
    ASSERT_TRUE (server.beginWaitingForSocket (0, kLoopbackAddress));
    const auto peer = connectRaw (server.getBoundPort());
    ASSERT_GE (peer.fd, 0);
    auto* accepted = server.waitForConnection();
    ASSERT_NE (accepted, nullptr);

    const auto atLimit = pattern (limit, 3);
    // Everything goes out in one send, so the reader has to find the frame boundaries itself. The
    // two valid frames must be delivered before the third header, which announces 1025 bytes, ends
    // the connection.
    ASSERT_TRUE (peer.send (frame (atLimit) + frame ("{}") + frameHeader (kFrameMagic, limit + 1) + "{}"));

    ASSERT_TRUE (accepted->waitForLoss());
    EXPECT_TRUE (accepted->received() == (std::vector<std::string> { atLimit, "{}" }));
    EXPECT_EQ (accepted->recorded(), (std::vector<Event> { Event::made, Event::message, Event::message, Event::lost }));
}

TEST (FrameConnection, APayloadCutShortByTheCloseIsNeverDelivered)
{
    RecordingServer server;
    ASSERT_TRUE (server.beginWaitingForSocket (0, kLoopbackAddress));
    auto peer = connectRaw (server.getBoundPort());
    ASSERT_GE (peer.fd, 0);
    auto* accepted = server.waitForConnection();
    ASSERT_NE (accepted, nullptr);

    // The header announces 100 bytes and 60 follow, so the reader is left waiting for 40 that do
    // not come.
    ASSERT_TRUE (peer.send (frameHeader (kFrameMagic, 100) + std::string (60, 'x')));
    // Not delivered while the rest may still come, nor once it cannot.
    EXPECT_FALSE (accepted->waitUntil ([] (auto& e) { return e.size() > 1; }, 200));
    peer.close();

    ASSERT_TRUE (accepted->waitForLoss());
    EXPECT_EQ (accepted->count (Event::message), 0);
    EXPECT_EQ (accepted->count (Event::lost), 1);
}

//==============================================================================
TEST (FrameConnection, TheLossIsReportedExactlyOnceWhateverEndedIt)
{
    enum class Ending
    {
        peerCloses,
        badFrame,
        localDisconnect
    };

    for (const auto ending : { Ending::peerCloses, Ending::badFrame, Ending::localDisconnect })
    {
        SCOPED_TRACE ((int) ending);
        RecordingServer server;
        ASSERT_TRUE (server.beginWaitingForSocket (0, kLoopbackAddress));
        auto peer = connectRaw (server.getBoundPort());
        ASSERT_GE (peer.fd, 0);
        auto* accepted = server.waitForConnection();
        ASSERT_NE (accepted, nullptr);
        // The made event has to be recorded before the connection is ended, as the exact sequence
        // is compared at the end.
        ASSERT_TRUE (accepted->waitUntil ([] (auto& e) { return ! e.empty(); }));

        if (ending == Ending::peerCloses)
            peer.close();
        else if (ending == Ending::badFrame)
            peer.send (frameHeader (0, 0));
        else if (! finishesWithin (kPatienceMs, [accepted] { accepted->disconnect(); }))
        {
            // Has to come before FAIL, which returns from the test: the server's destructor would
            // otherwise destroy the connection that the helper thread is still using.
            server.abandonConnections();
            FAIL() << "disconnect did not return";
        }

        EXPECT_TRUE (accepted->waitForLoss());

        // Neither the reading thread's end nor later calls report it again.
        if (! finishesWithin (kPatienceMs, [accepted] { accepted->disconnect(); accepted->disconnect(); }))
        {
            server.abandonConnections();
            FAIL() << "a repeated disconnect did not return";
        }
        // The disconnects have waited for the reading thread's end: whatever
        // it was to report, it has.
        EXPECT_FALSE (accepted->isConnected());
        // Sending on an ended connection must report failure and add no further event.
        EXPECT_FALSE (accepted->send ("{}"));
        EXPECT_EQ (accepted->recorded(), (std::vector<Event> { Event::made, Event::lost }));
    }
}

TEST (FrameConnection, DisconnectWakesAReaderWaitingForData)
{
    int port = 0;
    const auto listener = listenRaw (port);
    ASSERT_GT (port, 0);

    // Held by pointer so that it can be given up if the disconnect hangs; an object on the stack
    // would be destroyed regardless.
    auto client = std::make_unique<RecordingConnection>();
    ASSERT_TRUE (client->connectToSocket (kLoopbackAddress, port, kPatienceMs));
    const auto peer = acceptRaw (listener);
    ASSERT_GE (peer.fd, 0);
    // Half a header: the reading thread has read it and waits inside a frame.
    ASSERT_TRUE (peer.send (littleEndian (kFrameMagic)));
    // Makes sure that the reader has taken the four bytes and is in the middle of a header when
    // the disconnect comes.
    ASSERT_TRUE (peer.waitUntilPeerHasRead());

    auto* connection = client.get();

    if (! finishesWithin (kPatienceMs, [connection] { connection->disconnect(); }))
    {
        client.release(); // still inside disconnect on the helper thread
        FAIL() << "disconnect did not return while the peer kept silent";
    }

    EXPECT_TRUE (peer.seesPeerClose());
    EXPECT_FALSE (client->isConnected());
    // A local disconnect reports the loss as well, and the event must be there once the call has
    // returned.
    EXPECT_EQ (client->recorded(), (std::vector<Event> { Event::made, Event::lost }));
    EXPECT_TRUE (finishesWithin (kPatienceMs, [connection] { connection->disconnect(); }));
    EXPECT_EQ (client->count (Event::lost), 1);
}

TEST (FrameConnection, DisconnectWakesASenderStuckOnAPeerThatDoesNotRead)
{
    RecordingServer server;
    ASSERT_TRUE (server.beginWaitingForSocket (0, kLoopbackAddress));
    // Connected, but it never reads: the socket buffers fill and a send blocks.
    const auto peer = connectRaw (server.getBoundPort());
    ASSERT_GE (peer.fd, 0);
    auto* accepted = server.waitForConnection();
    ASSERT_NE (accepted, nullptr);

    // Shared with the sending thread, which outlives this test if it has to be detached.
    auto framesSent = std::make_shared<std::atomic<int>>(0);
    auto senderDone = std::make_shared<std::atomic<bool>> (false);
    auto senderThread = std::make_shared<std::atomic<int>> (0);
    std::thread sender ([accepted, framesSent, senderDone, senderThread] {
        *senderThread = currentThreadId();
        // 1 MiB for each send, so that the loop soon fills the buffers. It ends when a send
        // returns false, which here is expected from the disconnect.
        const std::string chunk (1u << 20, 'x');

        while (accepted->send (chunk))
            ++*framesSent;

        *senderDone = true;
    });

    // Stalled: the sockets' buffers are full and the send sleeps in poll,
    // waiting for room that never comes.
    const auto blocked = [senderThread]
    {
        // The thread id is 0 until the new thread has stored it. Until then -1 stands for no call,
        // so the thread does not count as blocked.
        const auto call = senderThread->load() != 0 ? sleepingCall (senderThread->load()) : -1;
        return call == SYS_poll || call == SYS_ppoll;
    };

    // Also stops waiting when the sender has finished, so a send that fails early is noticed at
    // once; the next line tells the two outcomes apart.
    EXPECT_TRUE (pollState ([&] { return blocked() || senderDone->load(); }, kPatienceMs)) << "the send never blocked";
    ASSERT_FALSE (senderDone->load());

    if (! finishesWithin (kPatienceMs, [accepted] { accepted->disconnect(); }))
    {
        server.abandonConnections();
        // Needed before returning: destroying a thread object that is neither joined nor detached
        // ends the program.
        sender.detach();
        FAIL() << "disconnect did not return while a send was blocked";
    }

    // Returns only if the blocked send has come back, which is the point of the test.
    sender.join();
    EXPECT_TRUE (senderDone->load());
    EXPECT_FALSE (accepted->isConnected());
    EXPECT_EQ (accepted->recorded(), (std::vector<Event> { Event::made, Event::lost }));
}

TEST (FrameConnection, DisconnectWithoutAConnectionReportsNothing)
{
    // Without an earlier made event there must be no loss either, however often disconnect is
    // called.
    RecordingConnection never;
    never.disconnect();
    never.disconnect();
    EXPECT_FALSE (never.isConnected());
    EXPECT_FALSE (never.send ("{}"));
    EXPECT_TRUE (never.recorded().empty());
}

//==============================================================================
TEST (FrameConnection, ConnectingToAPortNobodyListensOnFails)
{
    const int deadPort = unusedPort();
    ASSERT_GT (deadPort, 0);

    auto client = std::make_unique<RecordingConnection>();
    const auto connected = connectWithin (client, deadPort, 1000);
    // No value means that the call hung, whereas false means that it returned and reported the
    // failure; only the latter is right here.
    ASSERT_TRUE (connected.has_value()) << "connectToSocket overran its time limit";
    EXPECT_FALSE (*connected);
    EXPECT_FALSE (client->isConnected());
    EXPECT_FALSE (client->send ("{}"));
    // A failed attempt leaves no trace: neither a made event nor a loss is reported.
    EXPECT_TRUE (client->recorded().empty());
}

TEST (FrameConnection, ConnectingElsewhereClosesTheEarlierConnection)
{
    RecordingServer server;
    ASSERT_TRUE (server.beginWaitingForSocket (0, kLoopbackAddress));
    auto client = std::make_unique<RecordingConnection>();
    ASSERT_TRUE (client->connectToSocket (kLoopbackAddress, server.getBoundPort(), kPatienceMs));
    auto* accepted = server.waitForConnection();
    ASSERT_NE (accepted, nullptr);

    // The second attempt fails, yet the earlier connection must be gone all the same. So a failed
    // connect leaves the client without any connection rather than with its old one.
    const auto connected = connectWithin (client, unusedPort(), 1000);
    ASSERT_TRUE (connected.has_value()) << "connectToSocket overran its time limit";
    EXPECT_FALSE (*connected);
    EXPECT_FALSE (client->isConnected());
    EXPECT_TRUE (accepted->waitForLoss());
    // Leaves open whether the client itself reports the replaced connection as lost, but not more
    // than once.
    EXPECT_LE (client->count (Event::lost), 1);
}

//==============================================================================
TEST (FrameServer, StopReturnsPromptlyAndRefusesLaterClients)
{
    auto server = std::make_unique<RecordingServer>();
    ASSERT_TRUE (server->beginWaitingForSocket (0, kLoopbackAddress));
    // Remembered before the stop, because the server reports port 0 afterwards and the later
    // client needs the real number.
    const int port = server->getBoundPort();
    ASSERT_GT (port, 0);

    // One client is served before the stop; it outlives the listener.
    RecordingConnection before;
    ASSERT_TRUE (before.connectToSocket (kLoopbackAddress, port, kPatienceMs));
    auto* accepted = server->waitForConnection();
    ASSERT_NE (accepted, nullptr);

    auto* listening = server.get();

    if (! finishesWithin (kPatienceMs, [listening] { listening->stop(); }))
    {
        server.release(); // still inside stop on the helper thread
        FAIL() << "stop did not return";
    }

    EXPECT_EQ (server->getBoundPort(), 0);

    auto after = std::make_unique<RecordingConnection>();
    const auto connected = connectWithin (after, port, 1000);
    ASSERT_TRUE (connected.has_value()) << "connectToSocket overran its time limit";
    EXPECT_FALSE (*connected);
    // The count still includes the first client, so a value of 1 shows that the late one was not
    // accepted.
    EXPECT_EQ (server->accepted(), 1u);

    // Stopping ends the listening only: a connection accepted earlier must still carry messages. A
    // second stop must return as well.
    ASSERT_TRUE (accepted->send ("{\"still\":true}"));
    ASSERT_TRUE (before.waitForMessages (1));
    EXPECT_TRUE (finishesWithin (kPatienceMs, [listening] { listening->stop(); }));
}
