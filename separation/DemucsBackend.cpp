#include "separation/DemucsBackend.h"

namespace torvex
{

DemucsBackend::DemucsBackend (juce::File file, int threadCount)
    : DemucsBackend (std::move (file), threadCount, demucs::SeparationHooks {})
{
}

DemucsBackend::DemucsBackend (juce::File file, int threadCount, demucs::SeparationHooks runnerHooks)
    : modelFile (std::move (file)), threads (std::max (1, threadCount)), hooks (std::move (runnerHooks))
{
}

juce::String DemucsBackend::name() const { return "demucs"; }

int DemucsBackend::sampleRate() const { return 44100; }

bool DemucsBackend::prepare (juce::String& error)
{
    error = "not built yet";
    return false;
}

bool DemucsBackend::separate (const juce::AudioBuffer<float>&, std::vector<juce::AudioBuffer<float>>& stems,
                              const std::function<bool (double, const juce::String&)>&, juce::String& error)
{
    stems.clear();
    error = "not built yet";
    return false;
}

bool DemucsBackend::isBuiltIn() { return true; }

} // namespace torvex
