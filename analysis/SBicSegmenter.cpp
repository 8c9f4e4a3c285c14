#include "analysis/AudioLoader.h"
#include "analysis/BicSegmentation.h"
#include "analysis/Mfcc.h"
#include "analysis/Segmenters.h"
#include "analysis/SpectralFrames.h"

#include <algorithm>
#include <stdexcept>

namespace torvex
{

namespace
{
    constexpr int numCoefficients = 13;

    /** Samples at either end left out of the test for a constant signal:
        a resampled constant starts and ends with the converter's transient
        (under a hundred samples at the usual rates). */
    constexpr size_t resamplerEdge = 256;

    /** Peak-to-peak level (about -108 dBFS) below which the rest counts as
        constant: above a resampled constant's rounding ripple, below any
        sound. */
    constexpr float constantTolerance = 4.0e-6f;

    /** Silence or a constant, whatever rate it was decoded from. */
    bool isConstant (const std::vector<float>& signal)
    {
        const auto edge = std::min (resamplerEdge, signal.size() / 4);
        const auto [low, high] = std::minmax_element (signal.begin() + (std::ptrdiff_t) edge,
                                                      signal.end() - (std::ptrdiff_t) edge);
        return low == signal.end() - (std::ptrdiff_t) edge || *high - *low <= constantTolerance;
    }

    /** numCoefficients MFCCs of every frame, one row per frame; nothing
        when the abandon flag was raised. */
    std::optional<std::vector<float>> frameFeatures (const std::vector<float>& signal, const SBicConfig& config,
                                                     const std::atomic<bool>* abandon)
    {
        const FrameCutter frames (signal, config.frameSize, config.hopSize);
        const auto window = makeWindow (WindowShape::blackmanHarris62, config.frameSize);
        RealFft fft (config.frameSize);

        Mfcc::Options options;
        options.numBins = fft.getNumBins();
        options.sampleRate = config.sampleRate;
        options.numCoefficients = numCoefficients;
        Mfcc mfcc (options);

        std::vector<float> frame ((size_t) config.frameSize), magnitude ((size_t) fft.getNumBins());
        std::vector<float> features ((size_t) frames.getNumFrames() * numCoefficients);

        for (int index = 0; index < frames.getNumFrames(); ++index)
        {
            if (isAbandoned (abandon))
                return std::nullopt;

            frames.copyFrame (index, frame.data());

            for (size_t i = 0; i < frame.size(); ++i)
                frame[i] *= window[i];

            fft.magnitudes (frame.data(), magnitude.data());
            mfcc.compute (magnitude.data(), features.data() + (size_t) index * numCoefficients);
        }

        return features;
    }
}

AnalysisResult SBicSegmenter::analyze (const juce::File& file, const SBicConfig& config, const std::atomic<bool>* abandon) const
{
    if (! file.existsAsFile() || isAbandoned (abandon))
        return {};

    if (config.frameSize < 2 || config.hopSize < 1 || ! (config.sampleRate > 0.0f))
        throw AnalysisError ("the segmentation settings cannot be used: frame, hop or sample rate out of range");

    const auto signal = loadMonoAudio (file, config.sampleRate, abandon);

    if (! signal.has_value() || isAbandoned (abandon))
        return {};

    // Silence and a constant have no timbre to change: no segmentation at
    // all, not even the whole file as one segment.
    if (isConstant (*signal))
        return {};

    BicOptions options;
    options.size1 = config.size1;
    options.inc1 = config.inc1;
    options.size2 = config.size2;
    options.inc2 = config.inc2;
    options.minLength = config.minLength;
    options.cpw = config.cpw;

    std::optional<std::vector<int>> boundaries;

    try
    {
        const auto features = frameFeatures (*signal, config, abandon);

        if (! features.has_value())
            return {};

        boundaries = BicSegmentation (*features, numCoefficients, options).run (abandon);
    }
    catch (const std::invalid_argument& error)
    {
        throw AnalysisError (std::string ("the segmentation settings cannot be used: ") + error.what());
    }

    if (! boundaries.has_value() || isAbandoned (abandon))
        return {};

    AnalysisResult result;
    result.events.reserve (boundaries->size());

    for (const auto frame : *boundaries)
        result.events.push_back ((float) config.hopSize * (float) frame / config.sampleRate);

    return result;
}

} // namespace torvex
