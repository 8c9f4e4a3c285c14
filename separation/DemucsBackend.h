#pragma once

#include "separation/SeparationBackend.h"
#include "separation/runner.h"

namespace torvex
{

/** The HTDemucs backend: adapts the runner torvex::demucs::separate to the
    backend interface. It keeps no state between calls; every separation
    loads the model file afresh inside the runner. */
class DemucsBackend : public SeparationBackend
{
public:
    /** A thread count of 0 or less becomes 1. */
    DemucsBackend (juce::File modelFile, int threads);

    /** The same over a runner with other hooks (a model loader, a forward
        pass, a thread starter), so that tests can run it without the
        network. */
    DemucsBackend (juce::File modelFile, int threads, demucs::SeparationHooks hooks);

    /** "demucs". */
    juce::String name() const override;

    /** 44100. */
    int sampleRate() const override;

    /** True when the model file exists as a file; otherwise "the Demucs
        model is not installed (expected at <path>)". */
    bool prepare (juce::String& error) override;

    bool separate (const juce::AudioBuffer<float>& input, std::vector<juce::AudioBuffer<float>>& stems,
                   const std::function<bool (double, const juce::String&)>& progress, juce::String& error) override;

    /** True: this build includes stem separation. */
    static bool isBuiltIn();

private:
    juce::File modelFile;
    int threads;
    demucs::SeparationHooks hooks;
};

} // namespace torvex
