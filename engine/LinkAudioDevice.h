#pragma once

#include <atomic>
#include <memory>

namespace torvex
{

class LinkEngine;
class PlayListScheduler;

/** The engine's audio callback. While bypassed the callback only clears its
    outputs, so the message thread may rebuild the document or an offline
    render may drive the engine itself. */
class LinkAudioDevice
{
public:
    explicit LinkAudioDevice (std::shared_ptr<LinkEngine> linkEngine = {},
                              std::shared_ptr<PlayListScheduler> scheduler = {});
    ~LinkAudioDevice();

    /** Stores the flag. Setting it returns only once no callback is inside
        its work, so every later callback sees it; clearing returns at once. */
    void setBypassed (bool shouldBeBypassed);
    bool isBypassed() const noexcept { return bypassed.load(); }

    std::shared_ptr<LinkEngine> linkEngine;
    std::shared_ptr<PlayListScheduler> scheduler;

    std::atomic<bool> bypassed { false };
    /** True from the start of a callback's work to its end. */
    std::atomic<bool> inCallback { false };
};

} // namespace torvex
