#pragma once

#include "separation/SeparationBackend.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace torvex
{

/** A separation backend that needs no model: its Vocals stem is the input
    itself and the other three stems are silent. The verb separate offers it
    as "--backend fake" so that scripts and tests can run a whole
    separation in moments. Everything happens on the calling thread.

    The fields keep their defaults in the program; a test may set them to
    make the backend refuse or fail, and reads what it was given. */
class FakeSeparationBackend : public SeparationBackend
{
public:
    /** When not empty, every separation fails with this text. */
    juce::String failureText;
    /** When false, prepare fails with "fake backend not ready". */
    bool ready = true;
    /** A copy of the input of the last separation. */
    juce::AudioBuffer<float> lastInput;
    /** The number of separate calls. */
    int separateCount = 0;

    /** "fake". */
    juce::String name() const override;

    /** 44100. */
    int sampleRate() const override;

    /** True when ready; otherwise "fake backend not ready". */
    bool prepare (juce::String& error) override;

    /** Reports 0, 0.25, 0.5, 0.75 and 1 as "Faking stems" (stopping at
        the first false answer), then fails with failureText when it is set,
        else gives the stems Drums, Bass and Other silent and Vocals a copy
        of the input, each with the input's channel and sample counts. */
    bool separate (const juce::AudioBuffer<float>& input, std::vector<juce::AudioBuffer<float>>& stems,
                   const std::function<bool (double, const juce::String&)>& progress, juce::String& error) override;
};

} // namespace torvex
