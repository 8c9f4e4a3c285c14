#include "analysis/AudioLoader.h"
#include "analysis/OnsetDetection.h"
#include "analysis/Segmenters.h"
#include "analysis/SpectralFrames.h"

#include <algorithm>

namespace torvex
{

namespace
{
    constexpr int frameSize = 1024;
    constexpr int hopSize = 512;
    constexpr int abandonTestInterval = 256;

    /** How long after an attack the combined detection function peaks, on
        the middle between decaying tones (about 10 ms) and noise bursts
        (about 17 ms): the window must take in most of the attack, and the
        complex-domain prediction lags a frame behind a noisy change. Both
        kinds then land within 8 ms of their attack. */
    constexpr float detectionLatencySeconds = 0.015f;
}

AnalysisResult OnsetSegmenter::analyze (const juce::File& file, const OnsetConfig& config, const std::atomic<bool>* abandon) const
{
    if (! file.existsAsFile() || isAbandoned (abandon))
        return {};

    const auto signal = loadMonoAudio (file, config.sampleRate, abandon);

    if (! signal.has_value() || isAbandoned (abandon))
        return {};

    // A signal that never changes holds no onset; the steps where the zero
    // padding meets it at either end are no events of the file.
    const auto [lowest, highest] = std::minmax_element (signal->begin(), signal->end());

    if (lowest == signal->end() || *lowest == *highest)
        return {};

    const FrameCutter frames (*signal, frameSize, hopSize);
    const auto window = makeWindow (WindowShape::hann, frameSize);
    RealFft fft (frameSize);
    OnsetDetector detector (fft.getNumBins());

    std::vector<float> frame ((size_t) frameSize);
    std::vector<std::complex<float>> spectrum ((size_t) fft.getNumBins());
    std::vector<std::vector<float>> functions (2, std::vector<float> ((size_t) frames.getNumFrames()));

    for (int i = 0; i < frames.getNumFrames(); ++i)
    {
        if (i % abandonTestInterval == 0 && isAbandoned (abandon))
            return {};

        frames.copyFrame (i, frame.data());

        for (int s = 0; s < frameSize; ++s)
            frame[(size_t) s] *= window[(size_t) s];

        fft.forward (frame.data(), spectrum.data());
        const auto values = detector.process (spectrum.data());
        functions[0][(size_t) i] = values.highFrequencyContent;
        functions[1][(size_t) i] = values.complexDomain;
    }

    OnsetPicking picking;
    picking.frameRate = config.sampleRate / (float) hopSize;
    auto onsets = pickOnsets (functions, { 1.0f, 1.0f }, picking, abandon);

    if (! onsets.has_value())
        return {};

    // A frame that reaches past the end sees the signal stop against the
    // zero padding; that step is no attack. (At the start the padding is
    // kept: a sound from the first sample on does begin there.)
    const auto lastCentre = (float) (((double) signal->size() - frameSize / 2) / config.sampleRate);
    AnalysisResult result;

    for (const auto time : *onsets)
        if (time <= lastCentre)
            result.events.push_back (std::max (0.0f, time - detectionLatencySeconds));

    return result;
}

} // namespace torvex
