#pragma once

#include "gui/FadeEnvelope.h"
#include "gui/ThumbnailLevels.h"
#include "gui/ThumbnailWindow.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <memory>
#include <vector>

namespace torvex
{

/** The waveform overview of an audio file or of a take being recorded:
    per channel one min/max byte pair (LevelPair) for every
    samples-per-thumbnail-sample block of audio, kept in the thumbnail cache
    in the "jatm" form that JUCE's own thumbnail uses, so that caches written
    before stay readable.

    The clip views make one per clip and draw it with drawChannelWithFades();
    the engine's take recorder makes one per take and feeds it with reset()
    and addBlock(). Nothing here needs a display.

    Threads: the message thread installs sources, draws and queries; the
    cache's time-slice thread reads the level data of an installed source
    (LevelDataSource); for a live take, the recorder's writing thread calls
    addBlock(). The thumbnail's lock guards the level data, the counters and
    the cached drawing window; the level data source's own lock guards its
    reader. The source's lock may be taken while the thumbnail's is held,
    never the other way round (the source lets go of its lock before it
    hands levels over), so the two cannot deadlock. The format manager and
    the cache must outlive the thumbnail.

    A source keeps its reader until the source is replaced or the thumbnail
    cleared. A reader given to setSharedReader() is read from the cache's
    thread and the message thread as well as by its other owners, so only
    pass readers that can be read from several threads at once (memory-mapped
    ones). */
class AudioThumbnail : public juce::AudioThumbnailBase
{
public:
    /** A clip's fades in pixels of the drawing's x axis. */
    using FadeEnvelope = torvex::FadeEnvelope;

    /** An empty thumbnail that stores one pair per samplesPerThumbSample
        audio samples, opens sources with the format manager and keeps
        finished thumbnails in the cache, whose thread reads sources. */
    AudioThumbnail (int samplesPerThumbSample, juce::AudioFormatManager& formatManager,
                    juce::AudioThumbnailCache& cache);

    /** Stops the background reading and releases the source. */
    ~AudioThumbnail() override;

    //==============================================================================
    /** Message thread: drops the source and all level data, and sends a
        change message. */
    void clear() override;

    /** Message thread: clears, then reads the audio that the input source
        opens; the thumbnail owns the source. A complete thumbnail stored in
        the cache under the source's hash is used at once. False for a null
        source or one that opens no reader with audio in it. */
    bool setSource (juce::InputSource* newSource) override;

    /** Message thread: clears, then reads the audio of the reader, which the
        thumbnail takes over and deletes when done with it. */
    void setReader (juce::AudioFormatReader* newReader, juce::int64 hashCode) override;

    /** Message thread: clears; with a reader, reads its audio under the hash
        code while sharing the reader with its other owners (see the class
        comment for which readers qualify). An empty pointer leaves the
        thumbnail cleared. */
    void setSharedReader (std::shared_ptr<juce::AudioFormatReader> sharedReader, juce::int64 hashCode);

    /** Message thread: reads the audio of the buffer, which must stay alive
        and keep its size while the thumbnail uses it. */
    void setSource (const juce::AudioBuffer<float>* newSource, double sampleRate, juce::int64 hashCode);

    /** Message thread: as the float overload, for a buffer of 32-bit
        integer samples. */
    void setSource (const juce::AudioBuffer<int>* newSource, double sampleRate, juce::int64 hashCode);

    /** Clears, then prepares empty level data for a thumbnail fed by
        addBlock(): that many channels at that rate, with room for the
        expected total length. */
    void reset (int numChannels, double sampleRate, juce::int64 totalSamplesInSource = 0) override;

    /** The recorder's writing thread: stores the levels of numSamples
        samples of the buffer from startOffsetInBuffer on, which lie at
        sampleNumberInSource in the audio. A block may start and end inside
        a thumbnail sample: a thumbnail sample filled by two blocks gets the
        level of all its samples. Sends a change message. */
    void addBlock (juce::int64 sampleNumberInSource, const juce::AudioBuffer<float>& newData,
                   int startOffsetInBuffer, int numSamples) override;

    //==============================================================================
    /** Replaces all level data, samples per thumbnail sample included, with
        a "jatm" stream written by saveTo(). False, with the thumbnail left as
        it was, for a stream that is not one or is damaged or cut short. */
    bool loadFrom (juce::InputStream& input) override;

    /** Writes the level data as a "jatm" stream. */
    void saveTo (juce::OutputStream& output) const override;

    //==============================================================================
    /** The number of channels of the audio. */
    int getNumChannels() const noexcept override;

    /** The length of the audio in seconds; 0 while the rate is unknown. */
    double getTotalLength() const noexcept override;

    /** Message thread: draws one channel as a filled outline in the
        context's current colour, edged with a thin translucent white line;
        startTime and endTime (seconds) lie at the area's left and right
        edges, and full scale fills the area's height at vertical zoom 1. */
    void drawChannel (juce::Graphics& g, const juce::Rectangle<int>& area, double startTimeSeconds,
                      double endTimeSeconds, int channelNum, float verticalZoomFactor) override;

    /** Message thread: draws every channel with drawChannel(), each in its
        own band of the area, the first at the top. */
    void drawChannels (juce::Graphics& g, const juce::Rectangle<int>& area, double startTimeSeconds,
                       double endTimeSeconds, float verticalZoomFactor) override;

    /** Message thread: as drawChannel(), with the peaks of every pixel
        column scaled by the envelope's gain at that column's x; a null
        envelope draws exactly what drawChannel() draws. Draws nothing when
        there is no level data for the area or the channel. */
    void drawChannelWithFades (juce::Graphics& g, const juce::Rectangle<int>& area, int channel,
                               const FadeEnvelope* envelope, double startTime, double endTime,
                               float verticalZoom);

    /** The envelope's gain at x (see torvex::getFadeGain). */
    static float getFadeGain (const FadeEnvelope& envelope, float x) { return torvex::getFadeGain (envelope, x); }

    /** True once the level data covers the audio (up to its last, partial
        thumbnail sample). */
    bool isFullyLoaded() const noexcept override;

    /** The share of the audio whose levels are known, from 0 to 1. */
    double getProportionComplete() const noexcept;

    /** The number of audio samples whose levels are known. */
    juce::int64 getNumSamplesFinished() const noexcept override;

    /** The highest level of all channels, from 0 to 1, as far as the
        thumbnail's resolution tells. */
    float getApproximatePeak() const override;

    /** The lowest and highest levels of the channel between the two times
        (seconds), as far as the thumbnail's resolution tells; both 0 when
        nothing is known there. */
    void getApproximateMinMax (double startTime, double endTime, int channelIndex, float& minValue,
                               float& maxValue) const noexcept override;

    /** The hash code of the installed source; 0 without one. */
    juce::int64 getHashCode() const override;

private:
    class LevelDataSource;

    juce::AudioFormatManager& formatManager;
    juce::AudioThumbnailCache& cache;

    std::unique_ptr<LevelDataSource> source;
    ThumbnailWindow window;
    std::vector<ChannelLevels> channels;

    juce::int32 samplesPerThumbSample = 0;
    std::atomic<juce::int64> totalSamples { 0 };
    juce::int64 numSamplesFinished = 0;
    juce::int32 numChannels = 0;
    double sampleRate = 0.0;
    juce::CriticalSection lock;

    /** The exact ranges, per channel, of the unfinished thumbnail sample
        that the last addBlock() ended in: its stored pair has lost the
        precision that the next block needs to continue it. */
    struct LiveTail
    {
        juce::int64 thumbIndex = -1;
        juce::int64 endSample = -1;
        std::vector<juce::Range<float>> ranges;
    };

    LiveTail liveTail;

    /** Under the lock: drops all level data and sends a change message. */
    void clearChannelData();

    /** Message thread, after clear(): takes over the source. Uses the
        cache's stored thumbnail when it has a complete one under the
        source's hash, else lets the source read its audio (resuming from a
        partial stored one). True when the thumbnail then has audio of a
        known rate. */
    bool setDataSource (std::unique_ptr<LevelDataSource> newSource);

    /** Any thread: stores count pairs of each of numPairChannels channels
        (channel c's at pairs + c × count) from thumbIndex on, widening the
        first ones by what they held when mergeFirst is set; advances the
        samples finished when the pairs continue them, and sends a change
        message. */
    void setLevels (const LevelPair* pairs, int numPairChannels, int count, int thumbIndex, bool mergeFirst);

    /** Under the lock: adds the missing channels, each with that many
        pairs. */
    void createChannels (int numPairs);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioThumbnail)
};

} // namespace torvex
