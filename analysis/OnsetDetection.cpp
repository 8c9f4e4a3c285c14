#include "analysis/OnsetDetection.h"

#include "analysis/AudioLoader.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace torvex
{

OnsetDetector::OnsetDetector (int numBins)
    : lastMagnitude ((size_t) numBins, 0.0f),
      lastPhasor ((size_t) numBins, 1.0f),
      phasorBefore ((size_t) numBins, 1.0f)
{
}

OnsetDetectionValues OnsetDetector::process (const std::complex<float>* spectrum) noexcept
{
    // Plain float arithmetic: std::abs and complex products take the slow
    // overflow- and NaN-safe paths, and this runs for every bin of every
    // frame.
    double hfc = 0.0, deviation = 0.0;
    const auto numBins = lastMagnitude.size();

    for (size_t k = 0; k < numBins; ++k)
    {
        const auto re = spectrum[k].real(), im = spectrum[k].imag();
        const auto power = re * re + im * im;
        const auto magnitude = std::sqrt (power);
        hfc += (double) k * power;

        // The phase advances by the same step as between the last two
        // frames: the target phasor is last^2 * conj (before), no
        // trigonometry needed.
        const auto lastRe = lastPhasor[k].real(), lastIm = lastPhasor[k].imag();
        const auto beforeRe = phasorBefore[k].real(), beforeIm = phasorBefore[k].imag();
        const auto squareRe = lastRe * lastRe - lastIm * lastIm, squareIm = 2.0f * lastRe * lastIm;
        const auto targetRe = squareRe * beforeRe + squareIm * beforeIm;
        const auto targetIm = squareIm * beforeRe - squareRe * beforeIm;
        const auto errorRe = re - lastMagnitude[k] * targetRe, errorIm = im - lastMagnitude[k] * targetIm;
        deviation += std::sqrt (errorRe * errorRe + errorIm * errorIm);

        phasorBefore[k] = lastPhasor[k];
        lastPhasor[k] = magnitude > 0.0f ? std::complex<float> (re / magnitude, im / magnitude)
                                         : std::complex<float> (1.0f, 0.0f);
        lastMagnitude[k] = magnitude;
    }

    return { (float) hfc, (float) deviation };
}

namespace
{
    constexpr int abandonTestInterval = 256;

    /** Median of a few values (copied, the copy reordered). */
    float medianOf (const float* values, int count, float* scratch)
    {
        std::copy (values, values + count, scratch);
        const auto middle = scratch + count / 2;
        std::nth_element (scratch, middle, scratch + count);

        if (count % 2 != 0)
            return *middle;

        return 0.5f * (*middle + *std::max_element (scratch, middle));
    }
}

std::optional<std::vector<float>> pickOnsets (const std::vector<std::vector<float>>& functions,
                                              const std::vector<float>& weights, const OnsetPicking& picking,
                                              const std::atomic<bool>* abandon)
{
    if (functions.size() != weights.size())
        throw std::invalid_argument ("one weight per detection function is needed");

    if (picking.delay < 1 || ! (picking.frameRate > 0.0f))
        throw std::invalid_argument ("the onset threshold window and the frame rate must be positive");

    const auto numFrames = functions.empty() ? size_t { 0 } : functions.front().size();

    for (const auto& function : functions)
        if (function.size() != numFrames)
            throw std::invalid_argument ("detection functions differ in length");

    // Each function counts relative to its own maximum, so that the weights
    // alone decide how much each contributes.
    std::vector<float> combined (numFrames, 0.0f);

    for (size_t f = 0; f < functions.size(); ++f)
    {
        const auto& function = functions[f];
        const auto peak = numFrames == 0 ? 0.0f : *std::max_element (function.begin(), function.end());

        if (! (peak > 0.0f) || ! std::isfinite (peak))
            continue;

        const auto scale = weights[f] / peak;

        for (size_t i = 0; i < numFrames; ++i)
            combined[i] += function[i] * scale;
    }

    if (isAbandoned (abandon))
        return std::nullopt;

    // A short symmetric smoothing, so that a peak stays where it is.
    const auto n = (long long) numFrames;
    std::vector<float> smoothed (numFrames, 0.0f);

    for (long long i = 0; i < n; ++i)
    {
        const auto before = combined[(size_t) std::max (i - 1, 0LL)];
        const auto after = combined[(size_t) std::min (i + 1, n - 1)];
        smoothed[(size_t) i] = 0.25f * before + 0.5f * combined[(size_t) i] + 0.25f * after;
    }

    // The parabola through a peak and its neighbours places it between
    // frames.
    const auto refinedFrame = [&smoothed, n] (long long i)
    {
        if (i <= 0 || i >= n - 1)
            return (double) i;

        const double before = smoothed[(size_t) i - 1], peak = smoothed[(size_t) i], after = smoothed[(size_t) i + 1];
        const auto curvature = before - 2.0 * peak + after;

        if (! (curvature < 0.0))
            return (double) i;

        return (double) i + std::clamp (0.5 * (before - after) / curvature, -0.5, 0.5);
    };

    const auto valueAt = [&smoothed, n] (long long i) { return i >= 0 && i < n ? smoothed[(size_t) i] : 0.0f; };

    // A peak is the largest value within delay / 2 frames either side (the
    // first of equals), so two onsets lie more than that apart. It must
    // rise above the threshold of the delay frames before it: their median
    // plus alpha times their mean. Judged against what precedes it, the
    // ripple on a decaying sound does not pass, while an attack does, also
    // one on the tail of an earlier sound.
    const auto reach = (long long) picking.delay / 2;
    std::vector<float> before ((size_t) picking.delay), scratch ((size_t) picking.delay);
    std::vector<float> onsets;

    for (long long i = 0; i < n; ++i)
    {
        if (i % abandonTestInterval == 0 && isAbandoned (abandon))
            return std::nullopt;

        // Frames under the silence threshold are never onsets, yet they still
        // count in the neighbourhood of a peak.
        const auto value = smoothed[(size_t) i];

        if (value < picking.silenceThreshold || value <= 0.0f)
            continue;

        bool isPeak = true;

        for (auto j = i - reach; j <= i + reach && isPeak; ++j)
            isPeak = j == i || valueAt (j) < value || (valueAt (j) == value && j > i);

        if (! isPeak)
            continue;

        double sum = 0.0;

        for (long long j = 0; j < picking.delay; ++j)
        {
            before[(size_t) j] = valueAt (i - picking.delay + j);
            sum += before[(size_t) j];
        }

        const auto threshold = medianOf (before.data(), picking.delay, scratch.data())
                               + picking.alpha * (float) (sum / picking.delay);

        if (value > threshold)
            onsets.push_back ((float) (refinedFrame (i) / picking.frameRate));
    }

    return onsets;
}

} // namespace torvex
