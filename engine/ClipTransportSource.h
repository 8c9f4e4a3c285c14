#pragma once

#include <atomic>

namespace torvex
{

/** The transport chain of one clip voice. The document hands it the clip
    gain while it plays; the audio thread reads it. */
class ClipTransportSource
{
public:
    virtual ~ClipTransportSource() = default;

    /** Stores the clip gain for the audio thread. */
    void setGain (float newGain) noexcept { gain.store (newGain); }
    float getGain() const noexcept { return gain.load(); }

    /** True from the source's start until its stop. */
    bool isPlaying() const noexcept { return playing.load(); }
    void setPlaying (bool shouldPlay) noexcept { playing.store (shouldPlay); }

    /** Starts a stopped source. */
    void start() noexcept
    {
        if (! playing.exchange (true))
        {
            finished.exchange (false);
            fadeOnStop.exchange (false);
        }
    }

    /** Stops a playing source; mode 1 fades the next block out, 0 cuts. */
    void stop (int mode) noexcept
    {
        if (playing.exchange (false))
            finished.exchange (true);

        fadeOnStop.exchange (mode == 1);
    }

    /** Set once the source has stopped or ended; the voice's slot is then
        released after the block. */
    bool isFinished() const noexcept { return finished.load(); }

private:
    std::atomic<float> gain { 1.0f };
    std::atomic<bool> playing { false };
    std::atomic<bool> finished { true };
    std::atomic<bool> fadeOnStop { false };
};

} // namespace torvex
