#include "separation/DemucsBackend.h"

#include "model/ConsoleLines.h"
#include "separation/model_file.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <string>

namespace torvex
{

namespace
{
    const char* const needsStereoText = "the separator needs stereo audio";
    const char* const unexpectedCountText = "the separator returned an unexpected number of stems";

    /** The runner's progress in the backend's terms; empty when the caller
        asked for no reports, so that the runner neither reports nor can be
        cancelled. */
    demucs::ProgressFunction adaptProgress (const std::function<bool (double, const juce::String&)>& progress)
    {
        if (! progress)
            return {};

        return [&progress] (float fraction, const std::string& message)
        {
            return progress ((double) fraction, juce::String::fromUTF8 (message.c_str()));
        };
    }

    /** Stem s of the runner's result: vector 2s is its left channel, 2s + 1
        its right, each cut to the input's length should it be longer. */
    /** Stem s from the runner's vectors 2s and 2s + 1, which are freed once
        copied, so that the runner's output and the stems are never all held
        at once. */
    juce::AudioBuffer<float> takeStem (std::vector<std::vector<float>>& out, int s, int numSamples)
    {
        juce::AudioBuffer<float> stem (2, numSamples);
        stem.clear();

        for (int channel = 0; channel < 2; ++channel)
        {
            auto& samples = out[(size_t) (2 * s + channel)];
            const auto count = (int) std::min<size_t> (samples.size(), (size_t) numSamples);
            stem.copyFrom (channel, 0, samples.data(), count);
            std::vector<float>().swap (samples);
        }

        return stem;
    }
}

DemucsBackend::DemucsBackend (juce::File file, int threadCount)
    : DemucsBackend (std::move (file), threadCount, demucs::SeparationHooks {})
{
}

DemucsBackend::DemucsBackend (juce::File file, int threadCount, demucs::SeparationHooks runnerHooks)
    : modelFile (std::move (file)), threads (std::max (1, threadCount)), hooks (std::move (runnerHooks))
{
    // The separation's workers print progress lines; they share the
    // console's lock with every other thread of the program.
    demucscpp::set_console_text_writer ([] (bool toError, const std::string& text)
    {
        const std::lock_guard<std::mutex> guard (consoleLock());
        (toError ? std::cerr : std::cout) << text << std::flush;
    });
}

juce::String DemucsBackend::name() const { return "demucs"; }

int DemucsBackend::sampleRate() const { return 44100; }

bool DemucsBackend::prepare (juce::String& error)
{
    if (modelFile.existsAsFile())
        return true;

    error = "the Demucs model is not installed (expected at " + modelFile.getFullPathName() + ")";
    return false;
}

bool DemucsBackend::separate (const juce::AudioBuffer<float>& input, std::vector<juce::AudioBuffer<float>>& stems,
                              const std::function<bool (double, const juce::String&)>& progress, juce::String& error)
{
    stems.clear();

    if (! prepare (error))
        return false;

    const int numSamples = input.getNumSamples();

    if (input.getNumChannels() != 2 || numSamples <= 0)
    {
        error = needsStereoText;
        return false;
    }

    std::vector<std::vector<float>> out;
    std::string runnerError;

    if (! demucs::separate (modelFile.getFullPathName().toStdString(), input.getReadPointer (0),
                            input.getReadPointer (1), (size_t) numSamples, threads, adaptProgress (progress), out,
                            runnerError, hooks))
    {
        error = juce::String::fromUTF8 (runnerError.c_str());
        return false;
    }

    if (out.size() != 8)
    {
        error = unexpectedCountText;
        return false;
    }

    for (int s = 0; s < 4; ++s)
        stems.push_back (takeStem (out, s, numSamples));

    return true;
}

bool DemucsBackend::isBuiltIn() { return true; }

} // namespace torvex
