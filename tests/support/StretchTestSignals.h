#pragma once

#include "engine/StretchAudioSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace torvex::test
{

/** A sine of the same phase on every channel, computed from the absolute
    read position so that two sources at the same position agree. Silent
    before onsetFrame and from endFrame on. */
class OnsetSineSource : public juce::AudioSource
{
public:
    OnsetSineSource (double frequencyHz, double sampleRateHz, float amplitudeValue = 0.5f,
                int64_t onset = 0, int64_t end = INT64_MAX)
        : frequency (frequencyHz), rate (sampleRateHz), amplitude (amplitudeValue), onsetFrame (onset), endFrame (end)
    {
    }

    void prepareToPlay (int, double) override { ++prepareCalls; }
    void releaseResources() override { ++releaseCalls; }

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        for (int i = 0; i < info.numSamples; ++i)
        {
            const int64_t p = position + i;
            const float v = (p >= onsetFrame && p < endFrame)
                              ? amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) p / rate)
                              : 0.0f;

            for (int c = 0; c < info.buffer->getNumChannels(); ++c)
                info.buffer->setSample (c, info.startSample + i, v);
        }

        position += info.numSamples;
        framesRead += info.numSamples;
    }

    double frequency, rate;
    float amplitude;
    int64_t onsetFrame, endFrame;
    int64_t position = 0;
    int64_t framesRead = 0;
    int prepareCalls = 0, releaseCalls = 0;
};

/** Pulls blocks of the given size from a source and appends channel 0. */
inline void render (juce::AudioSource& source, int numBlocks, int blockSize, std::vector<float>& out, int numChannels = 2)
{
    juce::AudioBuffer<float> block (numChannels, blockSize);

    for (int b = 0; b < numBlocks; ++b)
    {
        block.clear();
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, blockSize));
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
    }
}

/** Frequency from the first and last upward zero crossings in [from, to),
    each placed between its samples by linear interpolation. */
inline double estimateFrequency (const std::vector<float>& x, size_t from, size_t to, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (size_t i = from + 1; i < std::min (to, x.size()); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);

            if (crossings == 0)
                first = t;

            last = t;
            ++crossings;
        }
    }

    return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
}

/** The largest step between neighbouring samples in [from, to). */
inline float maxStep (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    float worst = 0.0f;

    for (size_t i = std::max<size_t> (from, 1); i < std::min (to, x.size()); ++i)
        worst = std::max (worst, std::abs (x[i] - x[i - 1]));

    return worst;
}

/** The longest run of samples below the level in [from, to). */
inline int longestQuietRun (const std::vector<float>& x, float level, size_t from = 0, size_t to = SIZE_MAX)
{
    int longest = 0, run = 0;

    for (size_t i = from; i < std::min (to, x.size()); ++i)
    {
        run = std::abs (x[i]) < level ? run + 1 : 0;
        longest = std::max (longest, run);
    }

    return longest;
}

/** The signal's energy over [from, to) in samples of a steady sine of this
    amplitude: the length the sine would have had. Smearing of its start or
    end moves energy about but keeps the sum. */
inline double sineEquivalentLength (const std::vector<float>& x, float sineAmplitude, size_t from = 0, size_t to = SIZE_MAX)
{
    double energy = 0.0;

    for (size_t i = from; i < std::min (to, x.size()); ++i)
        energy += (double) x[i] * x[i];

    return energy / (0.5 * (double) sineAmplitude * sineAmplitude);
}

/** Index of the first sample at or above the level, or -1. */
inline int64_t firstAbove (const std::vector<float>& x, float level)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) >= level)
            return (int64_t) i;

    return -1;
}

/** Index of the last sample at or above the level, or -1. */
inline int64_t lastAbove (const std::vector<float>& x, float level)
{
    for (size_t i = x.size(); i-- > 0;)
        if (std::abs (x[i]) >= level)
            return (int64_t) i;

    return -1;
}

} // namespace torvex::test
