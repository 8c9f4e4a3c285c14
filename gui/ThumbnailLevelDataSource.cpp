#include "gui/ThumbnailLevelDataSource.h"

#include <algorithm>

namespace torvex
{
namespace
{
    /** The most thumbnail samples one slice reads, so that the cache's
        thread also gets round to its other thumbnails. */
    constexpr juce::int64 levelSourceThumbSamplesPerSlice = 256;
    /** The pause of a source that is waiting or done, in milliseconds. */
    constexpr int levelSourceIdlePauseMs = 200;
    /** A finished source whose reader has not been read for this long
        leaves the cache's thread. */
    constexpr juce::uint32 levelSourceReaderIdleMs = 3000;
}

AudioThumbnail::LevelDataSource::LevelDataSource (AudioThumbnail& thumbnail,
                                                  std::shared_ptr<juce::AudioFormatReader> sharedReader,
                                                  juce::int64 hash)
    : hashCode (hash), owner (thumbnail), reader (std::move (sharedReader))
{
}

AudioThumbnail::LevelDataSource::LevelDataSource (AudioThumbnail& thumbnail, std::unique_ptr<juce::InputSource> source)
    : hashCode (source != nullptr ? source->hashCode() : 0), owner (thumbnail), input (std::move (source))
{
}

AudioThumbnail::LevelDataSource::~LevelDataSource()
{
    // Waits for a slice in progress, so the members below outlive it.
    owner.cache.getTimeSliceThread().removeTimeSliceClient (this);
}

void AudioThumbnail::LevelDataSource::initialise (juce::int64 samplesFinished, int samplesPerThumbSample)
{
    const juce::ScopedLock sl (readerLock);

    numSamplesFinished = samplesFinished;
    thumbSampleLength = std::max (1, samplesPerThumbSample);
    openReader();

    if (reader == nullptr)
        return;

    lengthInSamples = reader->lengthInSamples;
    numChannels = reader->numChannels;
    sampleRate = reader->sampleRate;

    if (lengthInSamples > 0 && ! isFullyLoaded())
        owner.cache.getTimeSliceThread().addTimeSliceClient (this);
}

void AudioThumbnail::LevelDataSource::takeFiguresOf (juce::int64 length, double rate, int channels,
                                                     juce::int64 samplesFinished)
{
    lengthInSamples = length;
    sampleRate = rate;
    numChannels = (unsigned int) std::max (0, channels);
    numSamplesFinished = samplesFinished;
}

/*  Until the audio is read: opens the reader if need be (waiting 200 ms
    when there is none to be had), reads a block and asks to be called again
    at once; after the last block, stores the finished thumbnail in the
    cache. Once read: stays on the thread (200 ms apart) only while a reader
    of an input source has been used in the last 3 s, then leaves it. The
    reader itself stays open either way. */
int AudioThumbnail::LevelDataSource::useTimeSlice()
{
    if (isFullyLoaded())
    {
        const juce::ScopedLock sl (readerLock);

        if (reader == nullptr || input == nullptr
            || juce::Time::getMillisecondCounter() > lastReaderUse.load() + levelSourceReaderIdleMs)
            return -1;

        return levelSourceIdlePauseMs;
    }

    {
        const juce::ScopedLock sl (readerLock);
        openReader();

        if (reader == nullptr)
            return levelSourceIdlePauseMs;

        if (! readNextBlock())
            return 0;
    }

    // Without the reader lock: storing takes the thumbnail's lock.
    owner.cache.storeThumb (owner, hashCode);
    return levelSourceIdlePauseMs;
}

bool AudioThumbnail::LevelDataSource::readLevels (juce::int64 startSample, int numSamples,
                                                  std::vector<juce::Range<float>>& levels)
{
    const juce::ScopedLock sl (readerLock);
    openReader();

    if (reader == nullptr)
        return false;

    const auto channels = (int) reader->numChannels;
    levels.resize ((size_t) channels);

    if (channels > 0)
        reader->readMaxLevels (startSample, numSamples, levels.data(), channels);

    lastReaderUse = juce::Time::getMillisecondCounter();
    return true;
}

void AudioThumbnail::LevelDataSource::openReader()
{
    if (reader != nullptr || input == nullptr)
        return;

    if (auto* stream = input->createInputStream())
        reader.reset (owner.formatManager.createReaderFor (std::unique_ptr<juce::InputStream> (stream)));
}

bool AudioThumbnail::LevelDataSource::readNextBlock()
{
    if (isFullyLoaded())
        return true;

    const auto length = (juce::int64) thumbSampleLength;
    const auto numToDo = std::min (levelSourceThumbSamplesPerSlice * length, lengthInSamples - numSamplesFinished);
    const auto first = numSamplesFinished / length;
    const auto count = (int) ((numSamplesFinished + numToDo + length - 1) / length - first);
    const auto channels = (int) numChannels;

    blockPairs.resize ((size_t) count * (size_t) channels);
    blockRanges.resize ((size_t) channels);

    if (channels > 0)
    {
        for (int i = 0; i < count; ++i)
        {
            reader->readMaxLevels ((first + i) * length, length, blockRanges.data(), channels);

            for (int c = 0; c < channels; ++c)
                blockPairs[(size_t) c * (size_t) count + (size_t) i] = LevelPair::fromRange (blockRanges[(size_t) c]);
        }
    }

    {
        // The drawing may read levels meanwhile; the thumbnail's lock is
        // never taken with the reader lock held.
        const juce::ScopedUnlock unlocked (readerLock);
        owner.setLevels (blockPairs.data(), channels, count, (int) first, false);
    }

    numSamplesFinished += numToDo;
    lastReaderUse = juce::Time::getMillisecondCounter();
    return isFullyLoaded();
}

} // namespace torvex
