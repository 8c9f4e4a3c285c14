/*
 * Gives callers predictable results steered by public fields. A separate call records its input,
 * then passes through progress, the forced failure and the stems, in that order.
 */
#include "cli/FakeSeparationBackend.h"

namespace torvex
{

juce::String FakeSeparationBackend::name() const
{
    return "fake";
}

int FakeSeparationBackend::sampleRate() const
{
    return 44100;
}

bool FakeSeparationBackend::prepare (juce::String& error)
{
    if (ready)
        return true;

    error = "fake backend not ready";
    return false;
}

bool FakeSeparationBackend::separate (const juce::AudioBuffer<float>& input, std::vector<juce::AudioBuffer<float>>& stems,
                                      const std::function<bool (double, const juce::String&)>& progress, juce::String& error)
{
    ++separateCount;
    // makeCopyOf keeps the input's clear flag: a silent input stays marked silent.
    lastInput.makeCopyOf (input);

    // An empty callback is skipped. A false answer returns with error and stems untouched, though
    // the call is already counted.
    if (progress)
        for (const auto fraction : { 0.0, 0.25, 0.5, 0.75, 1.0 })
            if (! progress (fraction, "Faking stems"))
                return false;

    if (failureText.isNotEmpty())
    {
        error = failureText;
        return false;
    }

    stems.clear();

    for (int stem = 0; stem < 3; ++stem)
    {
        // A new AudioBuffer holds uninitialised samples, so without the clear this stem would not
        // be silent.
        auto& silent = stems.emplace_back (input.getNumChannels(), input.getNumSamples());
        silent.clear();
    }

    stems.emplace_back().makeCopyOf (input);
    return true;
}

} // namespace torvex
