/*
 * Turns a span of time into one level pair per pixel column and channel, and keeps the result so
 * that an unchanged view is not worked out again. refill() checks its figures, compares the
 * request with the window held, then fills the columns either from the audio or from the
 * thumbnail's pairs. Both paths start with every column at no level and walk the same column
 * edges, each column beginning where the one before ended.
 */
#include "gui/ThumbnailWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace torvex
{
namespace
{
    /** The sample (or thumbnail sample) at a column edge, halves rounding
        to even. */
    juce::int64 columnEdgeSample (double position)
    {
        return (juce::int64) std::nearbyint (position);
    }

    /** A thumbnail sample index as ChannelLevels takes it: one past any
        real index stays past it, a negative one stays negative. */
    int columnEdgeIndex (juce::int64 index)
    {
        return (int) std::clamp<juce::int64> (index, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    }
}

// A changed sample rate, thumbnail sample length or channel data does not cause a refill by
// itself; needsRefill has to be set for that.
bool ThumbnailWindow::refill (int numColumns, double startTime, double endTime, double sampleRate, int numChannels,
                              int samplesPerThumbSample, AudioLevels* audio, const std::vector<ChannelLevels>& channels)
{
    const auto timePerPixel = numColumns > 0 ? (endTime - startTime) / numColumns : 0.0;

    // The negated comparisons also turn away NaN, which `<= 0.0` would let through.
    if (numColumns <= 0 || ! (timePerPixel > 0.0) || ! (sampleRate > 0.0) || numChannels < 0
        || samplesPerThumbSample <= 0)
    {
        invalidate();
        // With no columns held, the next usable request cannot match the held window.
        numColumnsHeld = numChannelsHeld = 0;
        return false;
    }

    if (! needsRefill && numColumns == numColumnsHeld && numChannels == numChannelsHeld && startTime == heldStart
        && timePerPixel == heldTimePerPixel)
        return true;

    numColumnsHeld = numColumns;
    numChannelsHeld = numChannels;
    heldStart = startTime;
    heldTimePerPixel = timePerPixel;
    needsRefill = false;

    // assign() keeps the storage of earlier refills: same-sized repaints never allocate.
    pairs.assign ((size_t) numColumns * (size_t) numChannels, LevelPair::none());

    // At 44100 Hz and 512 samples per thumbnail sample, 0.01 s per pixel is 441 samples and reads
    // the audio; 0.02 s is 882 and merges pairs.
    if (audio != nullptr && timePerPixel * sampleRate <= (double) samplesPerThumbSample)
        readFromAudio (*audio, sampleRate);
    else
        mergeThumbnailSamples (sampleRate, samplesPerThumbSample, channels);

    return true;
}

void ThumbnailWindow::readFromAudio (AudioLevels& audio, double sampleRate)
{
    const auto length = audio.getLengthInSamples();
    auto edgeTime = heldStart;
    auto sample = columnEdgeSample (edgeTime * sampleRate);

    for (int column = 0; column < numColumnsHeld; ++column)
    {
        edgeTime += heldTimePerPixel;
        const auto next = columnEdgeSample (edgeTime * sampleRate);

        // Columns before the audio's start or past its end keep no level.
        if (sample >= 0 && sample < length)
        {
            // Zoomed in below one sample per pixel, both edges can round to the same sample;
            // reading at least one makes neighbouring columns repeat it instead of leaving gaps.
            const auto count = (int) std::clamp<juce::int64> (next - sample, 1, std::numeric_limits<int>::max());

            if (audio.readLevels (sample, count, levels))
            {
                const auto numRead = std::min ((int) levels.size(), numChannelsHeld);

                for (int channel = 0; channel < numRead; ++channel)
                    columnsOf (channel)[column] = LevelPair::fromRange (levels[(size_t) channel]);
            }
        }

        // Moves on for skipped columns too, keeping sample and column in step.
        sample = next;
    }
}

void ThumbnailWindow::mergeThumbnailSamples (double sampleRate, int samplesPerThumbSample,
                                             const std::vector<ChannelLevels>& channels)
{
    const auto thumbSamplesPerSecond = sampleRate / (double) samplesPerThumbSample;
    const auto numWithData = std::min (numChannelsHeld, (int) channels.size());

    for (int channel = 0; channel < numWithData; ++channel)
    {
        const auto& data = channels[(size_t) channel];
        auto* columns = columnsOf (channel);
        auto edgeTime = heldStart;
        auto first = columnEdgeSample (edgeTime * thumbSamplesPerSecond);

        for (int column = 0; column < numColumnsHeld; ++column)
        {
            edgeTime += heldTimePerPixel;
            const auto last = columnEdgeSample (edgeTime * thumbSamplesPerSecond);
            // Both ends are included, so neighbours share their edge sample: at 2.5 per column the
            // spans are 0..2, 2..5, 5..8.
            columns[column] = data.getMinMax (columnEdgeIndex (first), columnEdgeIndex (last));
            first = last;
        }
    }
}

} // namespace torvex
