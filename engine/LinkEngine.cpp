#include "engine/LinkEngine.h"

#include <ableton/Link.hpp>

namespace torvex
{

struct LinkEngine::AudioSessionState
{
    explicit AudioSessionState (ableton::Link::SessionState initial) : state (initial) {}

    ableton::Link::SessionState state;
};

namespace
{
    constexpr double initialLinkTempo = 100.0;
}

LinkEngine::LinkEngine()
    : audioRequests (requests),
      link (std::make_unique<ableton::Link> (initialLinkTempo)),
      sessionState (std::make_unique<AudioSessionState> (link->captureAudioSessionState()))
{
    // Link starts disabled; say so explicitly, networking stays off until asked.
    link->enable (false);
}

LinkEngine::~LinkEngine()
{
    // Deleting the session stops "Link Main" and "Link Dispatcher".
    sessionState.reset();
    link.reset();
}

//==============================================================================
void LinkEngine::requestStart()
{
    const std::lock_guard<std::mutex> lock (requestMutex);
    requests.requestStart = true;
}

void LinkEngine::requestStop()
{
    const std::lock_guard<std::mutex> lock (requestMutex);
    requests.requestStop = true;
}

void LinkEngine::requestTempo (double beatsPerMinute)
{
    const std::lock_guard<std::mutex> lock (requestMutex);
    requests.requestedTempo = beatsPerMinute;
}

void LinkEngine::requestBeat (double beat)
{
    const std::lock_guard<std::mutex> lock (requestMutex);
    requests.requestedBeat = beat;
}

void LinkEngine::requestQuantum (double quantum)
{
    const std::lock_guard<std::mutex> lock (requestMutex);
    std::atomic_ref<double> (requests.quantum).store (quantum, std::memory_order_relaxed);
}

double LinkEngine::getQuantum() const noexcept
{
    // Written under the lock, read without it: the audio thread asks too.
    return std::atomic_ref<double> (const_cast<double&> (requests.quantum)).load (std::memory_order_relaxed);
}

LinkRequests LinkEngine::getRequests() const
{
    const std::lock_guard<std::mutex> lock (requestMutex);
    return requests;
}

//==============================================================================
void LinkEngine::setEnabled (bool shouldBeEnabled)
{
    link->enable (shouldBeEnabled);
}

bool LinkEngine::isEnabled() const
{
    return link->isEnabled();
}

std::size_t LinkEngine::getNumPeers() const
{
    return link->numPeers();
}

bool LinkEngine::isPlaying() const
{
    return link->captureAppSessionState().isPlaying();
}

bool LinkEngine::isStartStopSyncEnabled() const
{
    return link->isStartStopSyncEnabled();
}

void LinkEngine::enableStartStopSync (bool shouldBeEnabled)
{
    link->enableStartStopSync (shouldBeEnabled);
}

void LinkEngine::setTempoCallback (std::function<void (double)> callback)
{
    link->setTempoCallback (std::move (callback));
}

//==============================================================================
LinkRequests LinkEngine::takeRequests() noexcept
{
    LinkRequests taken;
    taken.quantum = audioRequests.quantum;
    taken.startStopSyncOn = audioRequests.startStopSyncOn;
    taken.requestedBeat = audioRequests.requestedBeat;

    std::unique_lock<std::mutex> lock (requestMutex, std::try_to_lock);

    if (! lock.owns_lock())
        return taken;

    taken.requestStart = requests.requestStart;
    taken.requestStop = requests.requestStop;
    requests.requestStart = false;
    requests.requestStop = false;

    // The beat belongs to the next start: it waits in the requests until a
    // start is taken, and a start without a beat of its own places the
    // default beat, never one left over from an earlier start.
    if (taken.requestStart)
    {
        audioRequests.requestedBeat = requests.requestedBeat;
        requests.requestedBeat = defaultStartBeat;
    }

    taken.requestedBeat = audioRequests.requestedBeat;

    taken.requestedTempo = requests.requestedTempo;
    requests.requestedTempo = 0.0;

    audioRequests.startStopSyncOn = requests.startStopSyncOn;
    audioRequests.quantum = requests.quantum;
    taken.startStopSyncOn = audioRequests.startStopSyncOn;
    taken.quantum = audioRequests.quantum;
    return taken;
}

bool LinkEngine::processRequests (std::chrono::microseconds outputTime, int) noexcept
{
    const auto taken = takeRequests();
    const auto quantum = audioRequests.quantum;

    auto& state = sessionState->state;
    state = link->captureAudioSessionState();

    // Link passes a committed start or stop on to its own thread, and until
    // that thread took it (and, with networking on, for a grace period)
    // Link may answer with the state from before. The engine's own commit
    // holds for that moment, or a stop could be followed by a block that
    // plays again and restarts the clips the stop just ended.
    auto sessionPlays = state.isPlaying();

    if (committedAt.count() >= 0 && outputTime - committedAt < localChangeGrace)
        sessionPlays = committedPlaying;

    if (taken.requestStart)
    {
        state.setIsPlaying (true, outputTime);
        sessionPlays = true;
    }

    if (taken.requestStop)
    {
        state.setIsPlaying (false, outputTime);
        sessionPlays = false;
    }

    if (taken.requestStart || taken.requestStop)
    {
        committedPlaying = sessionPlays;
        committedAt = outputTime;
    }

    if (taken.requestStop)
    {
        playing = false;
    }
    else if (! playing && sessionPlays)
    {
        state.requestBeatAtStartPlayingTime (audioRequests.requestedBeat, quantum);
        playing = true;
    }
    else if (playing && ! sessionPlays)
    {
        playing = false;
    }

    if (taken.requestedTempo > 0.0)
        state.setTempo (taken.requestedTempo, outputTime);

    link->commitAudioSessionState (state);
    return playing;
}

double LinkEngine::beatAtTime (std::chrono::microseconds time, double quantum) const noexcept
{
    return sessionState->state.beatAtTime (time, quantum);
}

} // namespace torvex
