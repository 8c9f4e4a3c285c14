#pragma once

#include "gui/ThumbnailLevels.h"

#include <optional>
#include <vector>

namespace torvex
{

/** The figures a "jatm" stream carries besides its level pairs. */
struct ThumbnailFigures
{
    /** Audio samples per thumbnail sample; a readable stream has more than 0. */
    juce::int32 samplesPerThumbSample = 0;
    /** The audio's length in samples. */
    juce::int64 totalSamples = 0;
    /** The number of audio samples whose levels are known. */
    juce::int64 samplesFinished = 0;
    juce::int32 numChannels = 0;
    /** Truncated to whole hertz, as the stream holds it. */
    juce::int32 sampleRate = 0;
};

/** A thumbnail as a "jatm" stream held it: numChannels channels, each with
    the same number of pairs. */
struct StoredThumbnail
{
    ThumbnailFigures figures;
    std::vector<ChannelLevels> channels;
};

/** Writes the "jatm" form that juce::AudioThumbnailCache keeps and that
    caches written earlier hold, byte for byte: "jatm"; samples per
    thumbnail sample (int32); total samples (int64); samples finished
    (int64); the number of thumbnail samples (int32, that of the first
    channel, 0 without channels); the channel count (int32); the sample
    rate (int32); 16 zero bytes; then for every thumbnail sample, for every
    channel, its minimum and maximum byte. Integers are little-endian.

    channels should hold figures.numChannels entries; a channel that is
    missing or shorter than the first one is written as pairs of zeros. */
void writeThumbnailStream (juce::OutputStream& output, const ThumbnailFigures& figures,
                           const std::vector<ChannelLevels>& channels);

/** Reads a stream written by writeThumbnailStream(). Nothing, having read
    some of the stream, when it does not start with "jatm", is cut short, or
    holds figures no thumbnail can have (no samples per thumbnail sample,
    negative counts, more channels than an audio file can carry). */
std::optional<StoredThumbnail> readThumbnailStream (juce::InputStream& input);

} // namespace torvex
