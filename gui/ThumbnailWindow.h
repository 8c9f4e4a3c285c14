#pragma once

#include "gui/ThumbnailLevels.h"

#include <vector>

namespace torvex
{

/** The level pairs of the pixel columns that a thumbnail drew last, kept
    so that repainting the same view costs no more than building its paths.

    refill() recomputes the columns only when the width, the channel count,
    the start time or the time per pixel differ from the last call, or
    after invalidate() (new level data, cleared data). A column that spans
    no more than one thumbnail sample is read from the audio itself when
    there is audio to read from, so that zooming in shows the real
    waveform; otherwise it covers the thumbnail samples under it: the
    lowest minimum and the highest maximum of every thumbnail sample from
    the one at its left edge to the one at its right edge, both included.

    Column edges advance by adding the time per pixel to the previous edge
    and round half to even, so a column covers the same samples wherever
    the same view is drawn again.

    Not thread-safe: the thumbnail uses it under its own lock. */
class ThumbnailWindow
{
public:
    /** The audio behind a thumbnail, for columns narrower than a thumbnail
        sample. */
    struct AudioLevels
    {
        virtual ~AudioLevels() = default;

        /** The audio's length in samples. */
        virtual juce::int64 getLengthInSamples() const = 0;

        /** The lowest and highest sample value of every channel over
            numSamples samples from startSample on, one range per channel
            of the audio; false when the audio cannot be read. */
        virtual bool readLevels (juce::int64 startSample, int numSamples, std::vector<juce::Range<float>>& levels) = 0;
    };

    /** Makes the next refill() recompute its columns. */
    void invalidate() noexcept { needsRefill = true; }

    /** Makes sure the window holds numColumns columns of numChannels
        channels for the time from startTime to endTime (seconds), at that
        sample rate and thumbnail resolution. False, with nothing held,
        when there is no column, no time or no rate. audio may be null. */
    bool refill (int numColumns, double startTime, double endTime, double sampleRate, int numChannels,
                 int samplesPerThumbSample, AudioLevels* audio, const std::vector<ChannelLevels>& channels);

    /** The number of columns held after the last successful refill(). */
    int getNumColumns() const noexcept { return numColumnsHeld; }

    /** The number of channels held after the last successful refill(). */
    int getNumChannels() const noexcept { return numChannelsHeld; }

    /** The getNumColumns() pairs of a channel below getNumChannels(). */
    const LevelPair* getColumns (int channel) const noexcept { return pairs.data() + (size_t) channel * (size_t) numColumnsHeld; }

private:
    std::vector<LevelPair> pairs; // channel after channel
    std::vector<juce::Range<float>> levels;
    double heldStart = 0.0;
    double heldTimePerPixel = 0.0;
    int numColumnsHeld = 0;
    int numChannelsHeld = 0;
    bool needsRefill = true;

    void readFromAudio (AudioLevels& audio, double sampleRate);
    void mergeThumbnailSamples (double sampleRate, int samplesPerThumbSample, const std::vector<ChannelLevels>& channels);
    LevelPair* columnsOf (int channel) noexcept { return pairs.data() + (size_t) channel * (size_t) numColumnsHeld; }
};

} // namespace torvex
