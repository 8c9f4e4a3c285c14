#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ableton
{
class Link;
}

namespace torvex
{

/** What other threads ask of the Link session, taken by the audio thread
    once per block. */
struct LinkRequests
{
    /** Beats per minute; 0 means none. */
    double requestedTempo = 0.0;
    bool requestStart = false;
    bool requestStop = false;
    /** Beats per bar for phase alignment. */
    double quantum = 4.0;
    bool startStopSyncOn = false;
    /** The beat placed at the moment playing starts. */
    double requestedBeat = 0.0;
};

/** The program's hold on one Ableton Link session.

    Threads other than the audio thread never touch the session's audio-side
    state: they post requests (start, stop, tempo, beat, quantum) under
    requestMutex. Once per block the audio thread takes them with a try-lock
    (never waiting), captures Link's audio session state, applies them at the
    block's output time and commits the state back; the state kept from that
    block answers beatAtTime.

    A requested beat stays pending until a start takes it: the beat and the
    start are posted under separate lock acquisitions, so the audio thread
    may see the beat in one block and the start in the next. The beat a start
    places is the one requested since the previous start, or 0 when none was.

    The session is made with networking off. Nothing here switches Link's
    start/stop sync on, so playing changes only through these requests. */
class LinkEngine
{
public:
    static constexpr double defaultStartBeat = 0.0;

    LinkEngine();
    ~LinkEngine();

    LinkEngine (const LinkEngine&) = delete;
    LinkEngine& operator= (const LinkEngine&) = delete;

    // Any thread ----------------------------------------------------------------
    void requestStart();
    void requestStop();
    /** A later request of the same kind before the audio thread took the
        first replaces it. */
    void requestTempo (double beatsPerMinute);
    void requestBeat (double beat);
    void requestQuantum (double quantum);

    /** The requested quantum, read without the lock (safe on the audio thread). */
    double getQuantum() const noexcept;

    /** A copy of the pending requests, taken under the lock (never call it on
        the audio thread). */
    LinkRequests getRequests() const;

    void setSampleRate (double newSampleRate) noexcept { sampleRate = newSampleRate; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Switches the session's networking on or off. */
    void setEnabled (bool shouldBeEnabled);
    bool isEnabled() const;
    std::size_t getNumPeers() const;

    /** Whether the session plays as an application thread sees it. */
    bool isPlaying() const;

    bool isStartStopSyncEnabled() const;
    void enableStartStopSync (bool shouldBeEnabled);

    /** Calls the function on Link's own thread whenever the session's tempo
        changes. Link swaps the callback under the mutex it calls it under,
        so once this returns the previous callback is not running and never
        runs again. */
    void setTempoCallback (std::function<void (double)> callback);

    /** The Link session itself (clock, session states). Only the engine's
        own unit includes Link's headers; they take seconds to compile. */
    ableton::Link& getLink() noexcept { return *link; }

    // Audio thread only ----------------------------------------------------------
    /** Takes the pending requests when the lock is free; when it is busy
        nothing is taken and the requests wait for a later block. */
    LinkRequests takeRequests() noexcept;

    /** Takes the requests and applies them to the session at the output
        time; returns whether the session now plays. The block length is
        not used. */
    bool processRequests (std::chrono::microseconds outputTime, int numSamples) noexcept;

    /** The beat at that time on the session state committed by the last
        processRequests. */
    double beatAtTime (std::chrono::microseconds time, double quantum) const noexcept;

    /** Audio thread: whether the engine treats the session as playing. */
    bool isPlayingOnAudioThread() const noexcept { return playing; }

    //==============================================================================
    /** The device rate. */
    double sampleRate = 44100.0;
    /** Device output latency in microseconds. */
    std::atomic<int64_t> outputLatency { 0 };
    /** Written by any thread under requestMutex. */
    LinkRequests requests;
    /** The audio thread's copy of the quantum, the sync flag and the beat
        taken with the last start. */
    LinkRequests audioRequests;
    /** Audio thread only. */
    bool playing = false;
    /** Audio thread only: the playing state of the engine's last start or
        stop and its output time (negative before the first). */
    bool committedPlaying = false;
    std::chrono::microseconds committedAt { -1 };
    /** How long the engine's own start or stop outweighs what Link reports,
        as long as Link prefers local changes over the network's. */
    static constexpr std::chrono::microseconds localChangeGrace { 1000000 };
    mutable std::mutex requestMutex;

private:
    struct AudioSessionState;

    std::unique_ptr<ableton::Link> link;
    /** The audio session state of the last block. */
    std::unique_ptr<AudioSessionState> sessionState;
};

} // namespace torvex
