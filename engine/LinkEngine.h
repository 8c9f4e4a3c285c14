#pragma once

#include <atomic>
#include <mutex>
#include <optional>

namespace torvex
{

/** The engine's hold on the Ableton Link session: whether networking is on
    and the tempo requests the audio thread applies to the session. */
class LinkEngine
{
public:
    bool isEnabled() const noexcept { return enabled.load(); }
    void setEnabled (bool shouldBeEnabled) noexcept { enabled.store (shouldBeEnabled); }

    /** Stores a tempo for the audio thread to apply at its next block. */
    void requestTempo (double bpm);

    /** The request not yet applied, if any (audio thread: try-lock only). */
    std::optional<double> takeRequestedTempo();
    std::optional<double> peekRequestedTempo() const;

private:
    std::atomic<bool> enabled { false };
    mutable std::mutex requestMutex;
    std::optional<double> requestedTempo;
};

} // namespace torvex
