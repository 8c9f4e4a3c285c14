#pragma once

#include "engine/PlayListScheduler.h"

#include <memory>

namespace torvex
{

/** Holds the play-list scheduler's render counter raised by one for as long
    as it lives, so that the project monitor, a project reload and the agent
    link treat the engine as busy; the counter is lowered again on every way
    out of the scope, exceptions included. Made and destroyed on the thread
    that runs the render's window (the message thread). A null scheduler is
    left alone. */
class RaisedRenderCounter
{
public:
    explicit RaisedRenderCounter (std::shared_ptr<PlayListScheduler> s) : scheduler (std::move (s))
    {
        if (scheduler != nullptr)
            ++scheduler->renderCounter;
    }

    ~RaisedRenderCounter()
    {
        if (scheduler != nullptr)
            --scheduler->renderCounter;
    }

    RaisedRenderCounter (const RaisedRenderCounter&) = delete;
    RaisedRenderCounter& operator= (const RaisedRenderCounter&) = delete;

private:
    std::shared_ptr<PlayListScheduler> scheduler;
};

} // namespace torvex
