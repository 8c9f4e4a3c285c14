#pragma once

#include <juce_events/juce_events.h>

namespace torvex::test
{

/** Collects the action messages of a broadcaster, in the order heard. */
struct MessageRecorder : juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { heard.add (message); }
    juce::StringArray heard;
};

} // namespace torvex::test
