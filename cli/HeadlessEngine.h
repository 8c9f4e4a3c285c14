#pragma once

#include <juce_events/juce_events.h>

#include <memory>

namespace torvex
{
class TorvexEngine;
}

namespace torvex::cli
{

/** An engine assembled for one verb without a window, with the headless
    prompter.

    On the command line (commandLineMode raised) the caller owns the JUCE
    runtime and the holder takes nothing else. Outside it the holder makes
    sure a message manager exists, creating it when there is none, and keeps
    the message-manager lock for the calling thread while the engine lives;
    a message manager it created itself is shut down again when it goes. */
class HeadlessEngine
{
public:
    HeadlessEngine();
    /** Abandons the analysis worker's jobs and waits until the running one
        has stopped, then gives up the lock, releases the engine and, when
        owned, the runtime. */
    ~HeadlessEngine();

    HeadlessEngine (const HeadlessEngine&) = delete;
    HeadlessEngine& operator= (const HeadlessEngine&) = delete;

    bool ownsMessageManager = false;
    std::unique_ptr<juce::MessageManagerLock> lock;
    std::shared_ptr<TorvexEngine> engine;

private:
    void release() noexcept;
};

} // namespace torvex::cli
