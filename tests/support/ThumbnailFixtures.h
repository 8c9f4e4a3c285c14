#pragma once

#include "gui/AudioThumbnail.h"

#include <functional>

namespace torvex::test
{

/** Runs the message loop, where a thumbnail's change messages arrive, until
    done() holds or the generous deadline passes; returns done()'s last
    value. */
inline bool runMessagesUntil (const std::function<bool()>& done, juce::uint32 timeoutMs = 20000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return done();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** The thumbnail's "jatm" form, as it would go into the cache. */
inline juce::MemoryBlock savedThumbnail (const AudioThumbnail& thumbnail)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    thumbnail.saveTo (out);
    out.flush();
    return block;
}

} // namespace torvex::test
