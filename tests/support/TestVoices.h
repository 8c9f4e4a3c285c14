#pragma once

#include "engine/ClipTransportSource.h"
#include "engine/VoiceSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace torvex::test
{

/** A silent positionable source for voices that render their own audio. It
    is a base of TestVoice, listed before VoiceSource, so it outlives the
    voice's transport chain that refers to it. */
struct SilentVoiceInput
{
    juce::AudioBuffer<float> silence { 1, 1 };
    juce::MemoryAudioSource input { silence, false, false };
};

/** A voice without a file whose transport source can be started and
    stopped: tests derive from it and render whatever they like. */
struct TestVoice : private SilentVoiceInput, public VoiceSource
{
    explicit TestVoice (AudioResource* resource = nullptr) : VoiceSource (resource, nullptr)
    {
        silence.clear();
        getTransportSource()->setSource (&input);
    }
};

} // namespace torvex::test
