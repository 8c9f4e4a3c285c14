#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace torvex::cli::agent
{

/** One end of the agent link's loopback TCP conversation: frames of an
    8-byte header (magic number, payload length, both unsigned 32-bit
    little-endian) followed by the payload, the framing of
    juce::InterprocessConnection.

    The link reads its frames itself instead of through JUCE's connection so
    that a peer cannot make it allocate before anything was checked: a
    frame whose announced length exceeds the limit given at construction, or
    whose magic number is wrong, ends the connection at once. Any end of the
    reading (peer gone, bad frame, disconnect) is reported through
    connectionLost, exactly once per connection.

    Threads: connectionMade runs on the thread that connects or adopts the
    socket; messageReceived and connectionLost run on the connection's own
    reading thread, which reads no further frame while a callback runs.
    sendMessage may be called from any thread. A derived class must call
    disconnect() first thing in its destructor, so that no callback reaches
    a half-destroyed object. */
class FrameConnection
{
public:
    FrameConnection (std::uint32_t magicNumber, std::size_t maxFrameBytes);
    virtual ~FrameConnection();

    FrameConnection (const FrameConnection&) = delete;
    FrameConnection& operator= (const FrameConnection&) = delete;

    /** Connects to the host and port within the time limit; on success calls
        connectionMade and starts reading. Any earlier connection is closed first. */
    bool connectToSocket (const juce::String& hostName, int port, int timeoutMs);

    /** Takes over an accepted socket (a connected descriptor): calls
        connectionMade, then starts reading. Closes it when the link is in use. */
    void adoptSocket (int connectedSocket);

    /** Sends one frame; false when there is no connection or the write fails.
        A send waiting on a peer that does not read ends (false) at disconnect. */
    bool sendMessage (const juce::MemoryBlock& payload);

    /** Wakes the reading thread, waits for it to end (it reports the loss
        when there was a connection) and closes the socket. Every blocking
        point of the reading thread is a socket wait that this wakes, or a
        callback of the derived class, which must itself return promptly once
        its owner is stopping. Safe to call repeatedly and from any thread but
        the reading thread. */
    void disconnect();

    /** True while the reading thread runs on an open socket. */
    bool isConnected() const;

    /** True once the peer has closed its end (or the socket failed), learned
        without reading: for a callback that has kept the reading thread busy
        for a long time and must know whether anyone still waits for its
        answer. Any thread. */
    bool isPeerGone() const;

protected:
    virtual void connectionMade() = 0;
    virtual void connectionLost() = 0;
    virtual void messageReceived (const juce::MemoryBlock& payload) = 0;

private:
    void startReading (int connectedSocket);
    void readLoop();
    /** Reads exactly the bytes unless woken or the peer goes away. */
    bool readFully (void* destination, std::size_t bytes);

    const std::uint32_t magic;
    const std::size_t maxFrame;

    std::mutex writeLock;
    std::mutex lifecycleLock;
    std::atomic<int> socketHandle { -1 };
    /** Written by disconnect to wake the reading thread's poll and any
        sender's; signalled without the write lock, which a blocked sender holds. */
    std::atomic<int> wakeHandle { -1 };
    std::atomic<bool> reading { false };
    std::thread readerThread;
};

/** Listens on one TCP address and hands every accepted client to a new
    connection object that createConnectionObject makes; the listening
    thread runs that call and the new connection's connectionMade. */
class FrameServer
{
public:
    FrameServer();
    virtual ~FrameServer();

    FrameServer (const FrameServer&) = delete;
    FrameServer& operator= (const FrameServer&) = delete;

    /** Starts listening; port 0 lets the system choose. */
    bool beginWaitingForSocket (int port, const juce::String& bindAddress);
    /** Stops accepting: closes the listener and waits for the listening thread. */
    void stop();
    /** The bound port, 0 while not listening. */
    int getBoundPort() const;

protected:
    /** Returns the connection that takes the accepted socket, owned by the
        server's subclass; null drops the client. */
    virtual FrameConnection* createConnectionObject() = 0;

private:
    void acceptLoop();

    int listenHandle = -1;
    int wakeHandle = -1;
    std::atomic<int> boundPort { 0 };
    std::thread listenerThread;
};

} // namespace torvex::cli::agent
