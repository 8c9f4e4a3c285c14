#pragma once

#include "gui/AudioThumbnail.h"

namespace torvex
{

/** Reads the levels of a thumbnail's audio, a block per time slice of the
    cache's thread, and answers the drawing's requests for levels straight
    from the audio when a pixel column is narrower than a thumbnail sample.

    The audio comes from a reader that the source shares (setSharedReader,
    setReader, the buffer sources) or one it opens from its input source
    when first needed. The reader is held by a shared pointer and kept
    until the source is destroyed: a finished source is idle, not empty, so
    a shared reader's other owners never see it closed underneath them.

    Threads: the message thread makes the source, initialises it under the
    thumbnail's lock and destroys it (which first takes it off the cache's
    thread, waiting for a slice in progress); the cache's thread runs
    useTimeSlice(); the message thread calls readLevels() while drawing,
    under the thumbnail's lock. The reader lock guards the reader; a slice
    lets go of it while it hands levels to the thumbnail, so the reader lock
    is never held while the thumbnail's lock is taken. */
class AudioThumbnail::LevelDataSource : public juce::TimeSliceClient,
                                        public ThumbnailWindow::AudioLevels
{
public:
    /** A source that shares the reader under the hash code. */
    LevelDataSource (AudioThumbnail& owner, std::shared_ptr<juce::AudioFormatReader> reader, juce::int64 hashCode);

    /** A source that opens its reader from the input source, and whose hash
        is the input source's. */
    LevelDataSource (AudioThumbnail& owner, std::unique_ptr<juce::InputSource> input);

    /** Takes the source off the cache's thread, then releases the reader and
        the input source. */
    ~LevelDataSource() override;

    /** Message thread, under the thumbnail's lock: opens the reader, takes
        the audio's figures from it and, with audio left to read after
        samplesFinished, starts reading it on the cache's thread in
        thumbnail samples of that many audio samples. */
    void initialise (juce::int64 samplesFinished, int samplesPerThumbSample);

    /** Message thread: takes the figures of a complete thumbnail that came
        from the cache; nothing is read in the background. */
    void takeFiguresOf (juce::int64 length, double rate, int channels, juce::int64 samplesFinished);

    /** The cache's thread: reads the next block of levels (see the .cpp). */
    int useTimeSlice() override;

    juce::int64 getLengthInSamples() const override { return lengthInSamples; }

    /** Message thread, under the thumbnail's lock: the levels of every
        channel over that span of the audio, opening the reader if it is not
        open yet (a source whose thumbnail came complete from the cache has
        read nothing so far). */
    bool readLevels (juce::int64 startSample, int numSamples, std::vector<juce::Range<float>>& levels) override;

    /** The audio's figures, known once initialise() or takeFiguresOf()
        has run. */
    double getSampleRate() const noexcept { return sampleRate; }
    unsigned int getNumChannels() const noexcept { return numChannels; }
    juce::int64 getHashCode() const noexcept { return hashCode; }

private:
    // The figures are written on the message thread before the cache's
    // thread sees the source; the samples finished belong to that thread
    // from then on.
    juce::int64 lengthInSamples = 0;
    juce::int64 numSamplesFinished = 0;
    double sampleRate = 0.0;
    unsigned int numChannels = 0;
    const juce::int64 hashCode;

    AudioThumbnail& owner;
    std::unique_ptr<juce::InputSource> input;
    std::shared_ptr<juce::AudioFormatReader> reader;
    juce::CriticalSection readerLock;
    std::atomic<juce::uint32> lastReaderUse { 0 };

    int thumbSampleLength = 1;
    /** Scratch of the cache's thread, kept so that blocks reuse it. */
    std::vector<LevelPair> blockPairs;
    std::vector<juce::Range<float>> blockRanges;

    bool isFullyLoaded() const noexcept { return numSamplesFinished >= lengthInSamples; }

    /** Under the reader lock: opens the reader from the input source when
        there is none yet. */
    void openReader();

    /** The cache's thread, under the reader lock: reads up to 256 thumbnail
        samples and hands them to the thumbnail. True once the audio is all
        read. */
    bool readNextBlock();

    JUCE_DECLARE_NON_COPYABLE (LevelDataSource)
};

} // namespace torvex
