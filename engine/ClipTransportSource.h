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

private:
    std::atomic<float> gain { 1.0f };
    std::atomic<bool> playing { false };
};

} // namespace torvex
