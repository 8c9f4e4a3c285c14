/*
  ==============================================================================

   Adapted for Kestrolin from juce_AudioThumbnail.cpp of the JUCE library
   7.0.5: a reader that can be shared with its other owners, and each channel
   drawn as one outlined shape that a clip's fade envelope can scale.

   This file is part of the JUCE library.
   Copyright (c) 2022 - Raw Material Software Limited

   JUCE is an open source library subject to commercial or open-source
   licensing.

   By using JUCE, you agree to the terms of both the JUCE 7 End-User License
   Agreement and JUCE Privacy Policy.

   End User License Agreement: www.juce.com/juce-7-licence
   Privacy Policy: www.juce.com/juce-privacy-policy

   Or: You may also use this code under the terms of the GPL v3 (see
   www.gnu.org/licenses).

   JUCE IS PROVIDED "AS IS" WITHOUT ANY WARRANTY, AND ALL WARRANTIES, WHETHER
   EXPRESSED OR IMPLIED, INCLUDING MERCHANTABILITY AND FITNESS FOR PURPOSE, ARE
   DISCLAIMED.

  ==============================================================================
*/

#include "gui/AudioThumbnail.h"

#include "gui/AudioBufferReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace torvex
{

namespace
{
    // The outline of a channel.
    /** The width of the line around the filled outline. */
    constexpr float outlineThickness = 0.5f;
    /** White at alpha 0.5, so that the edge shows on any fill colour. */
    const juce::Colour outlineColour { 0x80ffffff };
    /** Added beyond each peak, so that a quiet column still covers some of
        its pixels. */
    constexpr float peakOverhang = 0.3f;
    /** The steps of a stored level from −1 to 1: full scale fills the
        area's height at zoom 1. */
    constexpr float levelSteps = 256.0f;

    // Background reading on the cache's time-slice thread.
    /** Thumbnail samples read in one time slice. */
    constexpr int thumbSamplesPerSlice = 256;
    /** The pause before the next slice when there is nothing to read now. */
    constexpr int idleSliceMs = 200;
    /** How long after the reader's last use a loaded source keeps asking
        for slices. */
    constexpr juce::uint32 readerIdleMs = 3000;

    // The "jatm" form.
    /** The magic, four fields of 32 bits, two of 64 and 16 reserved bytes. */
    constexpr int savedHeaderBytes = 4 + 4 + 8 + 8 + 4 + 4 + 4 + 16;
    /** More channels than any audio of ours has; bounds what a damaged
        cache entry can make the thumbnail allocate. */
    constexpr int maxSavedChannels = 1024;
}

//==============================================================================
/** One stored level: two signed bytes, minimum first. A pair whose maximum
    is not above its minimum means silence or no data. */
struct AudioThumbnail::MinMaxValue
{
    void set (juce::int8 newMin, juce::int8 newMax) noexcept
    {
        values[0] = newMin;
        values[1] = newMax;
    }

    juce::int8 getMinValue() const noexcept { return values[0]; }
    juce::int8 getMaxValue() const noexcept { return values[1]; }

    /** Stores a range in −1..1. Equal ends are pulled one step apart so
        that any level read from audio counts as data. */
    void setFloat (juce::Range<float> newRange) noexcept
    {
        values[0] = (juce::int8) juce::jlimit (-128, 127, juce::roundToInt (newRange.getStart() * 127.0f));
        values[1] = (juce::int8) juce::jlimit (-128, 127, juce::roundToInt (newRange.getEnd() * 127.0f));

        if (values[0] == values[1])
        {
            if (values[1] == 127)
                values[0]--;
            else
                values[1]++;
        }
    }

    /** Widens this pair to cover the other one too, when that holds data. */
    void merge (const MinMaxValue& other) noexcept
    {
        if (! other.isNonZero())
            return;

        if (! isNonZero())
        {
            *this = other;
            return;
        }

        values[0] = std::min (values[0], other.values[0]);
        values[1] = std::max (values[1], other.values[1]);
    }

    bool isNonZero() const noexcept { return values[1] > values[0]; }

    int getPeak() const noexcept { return std::max (std::abs ((int) values[0]), std::abs ((int) values[1])); }

    void write (juce::OutputStream& output) const { output.write (values, 2); }

private:
    juce::int8 values[2] { 0, 0 };
};

//==============================================================================
/** Reads the levels of one source for the thumbnail: block by block on the
    cache's time-slice thread until the thumbnail is complete, and pixel by
    pixel for drawings at high zoom (message thread).

    The reader is made from the input source when first needed, or given
    (and then perhaps shared with other owners); once made it stays until
    the source is destroyed. The reader lock guards it, and is released
    while levels are handed to the thumbnail so that the thumbnail's lock is
    never taken under it. */
class AudioThumbnail::LevelDataSource : public juce::TimeSliceClient
{
public:
    LevelDataSource (AudioThumbnail& thumb, std::shared_ptr<juce::AudioFormatReader> newReader, juce::int64 hash)
        : hashCode (hash), owner (thumb), reader (std::move (newReader))
    {
    }

    LevelDataSource (AudioThumbnail& thumb, std::unique_ptr<juce::InputSource> src)
        : hashCode (src->hashCode()), owner (thumb), source (std::move (src))
    {
    }

    /** Takes the source off the cache's thread first, which waits for a
        slice in progress; then the reader and the input source go. */
    ~LevelDataSource() override
    {
        owner.cache.getTimeSliceThread().removeTimeSliceClient (this);
    }

    /** Message thread, under the thumbnail's lock: takes the length, rate
        and channel count from the reader, and starts reading in the
        background when levels are missing. */
    void initialise (juce::int64 samplesFinished)
    {
        const juce::ScopedLock sl (readerLock);

        numSamplesFinished = samplesFinished;
        createReader();

        if (reader != nullptr)
        {
            lengthInSamples = reader->lengthInSamples;
            numChannels = reader->numChannels;
            sampleRate = reader->sampleRate;

            if (lengthInSamples > 0 && ! isFullyLoaded())
                owner.cache.getTimeSliceThread().addTimeSliceClient (this);
        }
    }

    /** Message thread, under the thumbnail's lock: the levels of every
        channel over those samples, read from the audio itself. */
    void getLevels (juce::int64 startSample, int numSamples, juce::Array<juce::Range<float>>& levels)
    {
        const juce::ScopedLock sl (readerLock);

        if (reader == nullptr)
        {
            createReader();

            if (reader != nullptr)
            {
                lastReaderUseTime = juce::Time::getMillisecondCounter();
                owner.cache.getTimeSliceThread().addTimeSliceClient (this);
            }
        }

        if (reader != nullptr)
        {
            if (levels.size() < (int) reader->numChannels)
                levels.insertMultiple (0, {}, (int) reader->numChannels - levels.size());

            reader->readMaxLevels (startSample, numSamples, levels.getRawDataPointer(), (int) reader->numChannels);

            lastReaderUseTime = juce::Time::getMillisecondCounter();
        }
    }

    /** The cache's thread: reads the next block while levels are missing;
        stores the finished thumbnail in the cache. */
    int useTimeSlice() override
    {
        if (isFullyLoaded())
        {
            const juce::ScopedLock sl (readerLock);

            if (reader == nullptr || source == nullptr
                || juce::Time::getMillisecondCounter() > lastReaderUseTime + readerIdleMs)
                return -1;

            return idleSliceMs;
        }

        {
            const juce::ScopedLock sl (readerLock);
            createReader();

            if (reader == nullptr)
                return idleSliceMs;

            if (! readNextBlock())
                return 0;
        }

        owner.cache.storeThumb (owner, hashCode);
        return idleSliceMs;
    }

    bool isFullyLoaded() const noexcept { return numSamplesFinished >= lengthInSamples; }

    juce::int64 lengthInSamples = 0, numSamplesFinished = 0;
    double sampleRate = 0;
    unsigned int numChannels = 0;
    juce::int64 hashCode = 0;

private:
    AudioThumbnail& owner;
    std::unique_ptr<juce::InputSource> source;
    std::shared_ptr<juce::AudioFormatReader> reader;
    juce::CriticalSection readerLock;
    std::atomic<juce::uint32> lastReaderUseTime { 0 };

    int sampleToThumbSample (juce::int64 originalSample) const noexcept
    {
        return (int) (originalSample / owner.samplesPerThumbSample);
    }

    /** Under the reader lock. */
    void createReader()
    {
        if (reader == nullptr && source != nullptr)
            if (auto* audioFileStream = source->createInputStream())
                if (auto* created = owner.formatManagerToUse.createReaderFor (std::unique_ptr<juce::InputStream> (audioFileStream)))
                    reader.reset (created);
    }

    /** Under the reader lock, which it releases while handing the levels
        over. True once all levels are read. */
    bool readNextBlock()
    {
        jassert (reader != nullptr);

        if (! isFullyLoaded())
        {
            const auto numToDo = (int) std::min (thumbSamplesPerSlice * (juce::int64) owner.samplesPerThumbSample,
                                                 lengthInSamples - numSamplesFinished);

            if (numToDo > 0)
            {
                const auto startSample = numSamplesFinished;

                const auto firstThumbIndex = sampleToThumbSample (startSample);
                const auto lastThumbIndex = sampleToThumbSample (startSample + numToDo);
                const auto numThumbSamps = lastThumbIndex - firstThumbIndex;

                juce::HeapBlock<MinMaxValue> levelData ((unsigned int) numThumbSamps * numChannels);
                juce::HeapBlock<MinMaxValue*> levels (numChannels);

                for (int i = 0; i < (int) numChannels; ++i)
                    levels[i] = levelData + i * numThumbSamps;

                juce::HeapBlock<juce::Range<float>> levelsRead (numChannels);

                for (int i = 0; i < numThumbSamps; ++i)
                {
                    reader->readMaxLevels ((firstThumbIndex + i) * (juce::int64) owner.samplesPerThumbSample,
                                           owner.samplesPerThumbSample, levelsRead, (int) numChannels);

                    for (int j = 0; j < (int) numChannels; ++j)
                        levels[j][i].setFloat (levelsRead[j]);
                }

                {
                    const juce::ScopedUnlock su (readerLock);
                    owner.setLevels (levels, firstThumbIndex, (int) numChannels, numThumbSamps);
                }

                numSamplesFinished += numToDo;
                lastReaderUseTime = juce::Time::getMillisecondCounter();
            }
        }

        return isFullyLoaded();
    }
};

//==============================================================================
/** The stored pairs of one channel, and its peak once asked for. */
class AudioThumbnail::ThumbData
{
public:
    explicit ThumbData (int numThumbSamples) { ensureSize (numThumbSamples); }

    MinMaxValue* getData (int thumbSampleIndex) noexcept
    {
        jassert (thumbSampleIndex < data.size());
        return data.getRawDataPointer() + thumbSampleIndex;
    }

    int getSize() const noexcept { return data.size(); }

    /** The pair of the pairs from startSample to endSample inclusive, or a
        no-data pair. */
    void getMinMax (int startSample, int endSample, MinMaxValue& result) const noexcept
    {
        if (startSample >= 0)
        {
            endSample = std::min (endSample, data.size() - 1);

            juce::int8 mx = -128;
            juce::int8 mn = 127;

            while (startSample <= endSample)
            {
                const auto& v = data.getReference (startSample);

                if (v.getMinValue() < mn)
                    mn = v.getMinValue();

                if (v.getMaxValue() > mx)
                    mx = v.getMaxValue();

                ++startSample;
            }

            if (mn <= mx)
            {
                result.set (mn, mx);
                return;
            }
        }

        result.set (1, 0);
    }

    /** Stores the pairs from startIndex on, growing as needed; with
        mergeFirst the first pair widens what is stored there instead. */
    void write (const MinMaxValue* values, int startIndex, int numValues, bool mergeFirst)
    {
        resetPeak();

        if (startIndex + numValues > data.size())
            ensureSize (startIndex + numValues);

        auto* dest = getData (startIndex);

        for (int i = 0; i < numValues; ++i)
        {
            if (i == 0 && mergeFirst)
                dest[i].merge (values[i]);
            else
                dest[i] = values[i];
        }
    }

    void append (const MinMaxValue& value)
    {
        resetPeak();
        data.add (value);
    }

    void resetPeak() noexcept { peakLevel = -1; }

    int getPeak() noexcept
    {
        if (peakLevel < 0)
            for (const auto& s : data)
                peakLevel = std::max (peakLevel, s.getPeak());

        return peakLevel;
    }

private:
    juce::Array<MinMaxValue> data;
    int peakLevel = -1;

    void ensureSize (int thumbSamples)
    {
        const auto extraNeeded = thumbSamples - data.size();

        if (extraNeeded > 0)
            data.insertMultiple (-1, MinMaxValue(), extraNeeded);
    }
};

//==============================================================================
/** The pairs of every pixel column of the last drawing, per channel. They
    are recomputed only when the width, the channel count, the start time
    or the time per pixel change, or new levels have arrived. Used under
    the thumbnail's lock. */
class AudioThumbnail::CachedWindow
{
public:
    void invalidate() noexcept { cacheNeedsRefilling = true; }

    int getNumColumns() const noexcept { return numSamplesCached; }
    int getNumChannels() const noexcept { return numChannelsCached; }

    /** The pairs of the channel from that column on. */
    const MinMaxValue* getColumns (int channelNum, int firstColumn) noexcept { return getData (channelNum, firstColumn); }

    /** Fills the columns for numSamples pixels from startTime to endTime:
        straight from the audio when a pixel spans no more than one
        thumbnail sample and there is a source, else from the stored pairs.
        False when there is nothing to draw for those times. */
    bool refill (int numSamples, double startTime, double endTime, double rate, int numChans,
                 int sampsPerThumbSample, LevelDataSource* levelData, const juce::OwnedArray<ThumbData>& chans)
    {
        const auto timePerPixel = (endTime - startTime) / numSamples;

        if (numSamples <= 0 || timePerPixel <= 0.0 || rate <= 0)
        {
            invalidate();
            return false;
        }

        if (numSamples == numSamplesCached && numChannelsCached == numChans && startTime == cachedStart
            && timePerPixel == cachedTimePerPixel && ! cacheNeedsRefilling)
            return true;

        numSamplesCached = numSamples;
        numChannelsCached = numChans;
        cachedStart = startTime;
        cachedTimePerPixel = timePerPixel;
        cacheNeedsRefilling = false;

        ensureSize (numSamples);

        if (timePerPixel * rate <= sampsPerThumbSample && levelData != nullptr)
        {
            auto sample = juce::roundToInt (startTime * rate);
            juce::Array<juce::Range<float>> levels;

            for (int i = 0; i < numSamples; ++i)
            {
                const auto nextSample = juce::roundToInt ((startTime + timePerPixel) * rate);
                auto channelsRead = 0;

                if (sample >= 0 && sample < levelData->lengthInSamples)
                {
                    levelData->getLevels (sample, std::max (1, nextSample - sample), levels);
                    channelsRead = std::min (levels.size(), numChannelsCached);

                    for (int chan = 0; chan < channelsRead; ++chan)
                        getData (chan, i)->setFloat (levels.getReference (chan));
                }

                // Columns before the audio's start, past its end, or of
                // channels the reader could not give, show no data rather
                // than what an earlier drawing left in them.
                for (int chan = channelsRead; chan < numChannelsCached; ++chan)
                    *getData (chan, i) = MinMaxValue();

                startTime += timePerPixel;
                sample = nextSample;
            }
        }
        else
        {
            const auto timeToThumbSampleFactor = rate / (double) sampsPerThumbSample;

            for (int channelNum = 0; channelNum < numChannelsCached; ++channelNum)
            {
                auto* channelData = chans[channelNum];
                auto* cacheData = getData (channelNum, 0);

                startTime = cachedStart;
                auto sample = juce::roundToInt (startTime * timeToThumbSampleFactor);

                for (int i = numSamples; --i >= 0;)
                {
                    const auto nextSample = juce::roundToInt ((startTime + timePerPixel) * timeToThumbSampleFactor);

                    if (channelData != nullptr)
                        channelData->getMinMax (sample, nextSample, *cacheData);
                    else
                        *cacheData = MinMaxValue();

                    ++cacheData;
                    startTime += timePerPixel;
                    sample = nextSample;
                }
            }
        }

        return true;
    }

private:
    juce::Array<MinMaxValue> data;
    double cachedStart = 0, cachedTimePerPixel = 0;
    int numChannelsCached = 0, numSamplesCached = 0;
    bool cacheNeedsRefilling = true;

    MinMaxValue* getData (int channelNum, int cacheIndex) noexcept
    {
        jassert (juce::isPositiveAndBelow (channelNum, numChannelsCached) && juce::isPositiveAndBelow (cacheIndex, data.size()));
        return data.getRawDataPointer() + channelNum * numSamplesCached + cacheIndex;
    }

    void ensureSize (int numSamples)
    {
        const auto itemsRequired = numSamples * numChannelsCached;

        if (data.size() < itemsRequired)
            data.insertMultiple (-1, MinMaxValue(), itemsRequired - data.size());
    }
};

//==============================================================================
AudioThumbnail::AudioThumbnail (int originalSamplesPerThumbnailSample, juce::AudioFormatManager& formatManager,
                                juce::AudioThumbnailCache& cacheToUse)
    : formatManagerToUse (formatManager),
      cache (cacheToUse),
      window (std::make_unique<CachedWindow>()),
      samplesPerThumbSample (originalSamplesPerThumbnailSample)
{
}

AudioThumbnail::~AudioThumbnail()
{
    clear();
}

void AudioThumbnail::clear()
{
    // The source goes before the lock is taken: its destructor waits for a
    // time slice that may be waiting for the lock.
    source.reset();
    const juce::ScopedLock sl (lock);
    clearChannelData();
}

void AudioThumbnail::clearChannelData()
{
    window->invalidate();
    channels.clear();
    totalSamples = 0;
    numSamplesFinished = 0;
    numChannels = 0;
    sampleRate = 0;

    sendChangeMessage();
}

void AudioThumbnail::reset (int newNumChannels, double newSampleRate, juce::int64 totalSamplesInSource)
{
    clear();

    const juce::ScopedLock sl (lock);
    numChannels = newNumChannels;
    sampleRate = newSampleRate;
    totalSamples = totalSamplesInSource;

    createChannels (1 + (int) (totalSamplesInSource / samplesPerThumbSample));
}

void AudioThumbnail::createChannels (int length)
{
    while (channels.size() < numChannels)
        channels.add (new ThumbData (length));
}

//==============================================================================
bool AudioThumbnail::loadFrom (juce::InputStream& rawInput)
{
    juce::BufferedInputStream input (rawInput, 4096);

    char header[savedHeaderBytes];

    if (input.read (header, savedHeaderBytes) != savedHeaderBytes || std::memcmp (header, "jatm", 4) != 0)
        return false;

    juce::MemoryInputStream fields (header + 4, savedHeaderBytes - 4, false);
    const auto newSamplesPerThumbSample = fields.readInt();
    const auto newTotalSamples = fields.readInt64();       // source samples
    const auto newSamplesFinished = fields.readInt64();    // source samples whose levels are stored
    const auto numThumbnailSamples = fields.readInt();     // pairs per channel
    const auto newNumChannels = fields.readInt();
    const auto newSampleRate = fields.readInt();
    // 16 reserved bytes follow.

    // The stream may come from a cache file: a count that would divide by
    // zero or make us allocate without bound leaves the thumbnail as it is.
    if (newSamplesPerThumbSample <= 0 || newTotalSamples < 0 || newSamplesFinished < 0 || numThumbnailSamples < 0
        || newNumChannels < 0 || newNumChannels > maxSavedChannels)
        return false;

    // Read everything before touching the thumbnail, so that a stream cut
    // short changes nothing; the arrays grow only as far as bytes arrive.
    juce::OwnedArray<ThumbData> loaded;

    for (int chan = 0; chan < newNumChannels; ++chan)
        loaded.add (new ThumbData (0));

    if (newNumChannels > 0)
    {
        const auto rowBytes = (size_t) newNumChannels * 2;
        juce::HeapBlock<juce::int8> row (rowBytes);

        for (int i = 0; i < numThumbnailSamples; ++i)
        {
            if (input.read (row, (int) rowBytes) != (int) rowBytes)
                return false;

            for (int chan = 0; chan < newNumChannels; ++chan)
            {
                MinMaxValue value;
                value.set (row[2 * chan], row[2 * chan + 1]);
                loaded.getUnchecked (chan)->append (value);
            }
        }
    }

    const juce::ScopedLock sl (lock);
    clearChannelData();

    samplesPerThumbSample = newSamplesPerThumbSample;
    totalSamples = newTotalSamples;
    numSamplesFinished = newSamplesFinished;
    numChannels = newNumChannels;
    sampleRate = newSampleRate;
    channels.swapWith (loaded);

    return true;
}

void AudioThumbnail::saveTo (juce::OutputStream& output) const
{
    const juce::ScopedLock sl (lock);

    const int numThumbnailSamples = channels.size() == 0 ? 0 : channels.getUnchecked (0)->getSize();

    output.write ("jatm", 4);
    output.writeInt (samplesPerThumbSample);
    output.writeInt64 (totalSamples);
    output.writeInt64 (numSamplesFinished);
    output.writeInt (numThumbnailSamples);
    output.writeInt (numChannels);
    output.writeInt ((int) sampleRate);
    output.writeInt64 (0);
    output.writeInt64 (0);

    for (int i = 0; i < numThumbnailSamples; ++i)
    {
        for (int chan = 0; chan < numChannels; ++chan)
        {
            // A channel that got fewer levels than the first one (a block
            // with fewer channels) reads as no data past its end.
            auto* channel = channels[chan];

            if (channel != nullptr && i < channel->getSize())
                channel->getData (i)->write (output);
            else
                MinMaxValue().write (output);
        }
    }
}

//==============================================================================
bool AudioThumbnail::setDataSource (std::unique_ptr<LevelDataSource> newSource)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    {
        const juce::ScopedLock sl (lock);
        numSamplesFinished = 0;
    }

    const auto wasSuccessful = [this]
    {
        const juce::ScopedLock sl (lock);
        return sampleRate > 0 && totalSamples > 0;
    };

    // The source must not be installed before the cache is asked: loading
    // from the cache replaces the level data the source would describe.
    if (cache.loadThumb (*this, newSource->hashCode) && isFullyLoaded())
    {
        source = std::move (newSource);

        const juce::ScopedLock sl (lock);
        source->lengthInSamples = totalSamples;
        source->sampleRate = sampleRate;
        source->numChannels = (unsigned int) numChannels;
        source->numSamplesFinished = numSamplesFinished;

        return sampleRate > 0 && totalSamples > 0;
    }

    source = std::move (newSource);

    {
        const juce::ScopedLock sl (lock);
        source->initialise (numSamplesFinished);

        totalSamples = source->lengthInSamples;
        sampleRate = source->sampleRate;
        numChannels = (juce::int32) source->numChannels;

        createChannels (1 + (int) (totalSamples / samplesPerThumbSample));
    }

    return wasSuccessful();
}

bool AudioThumbnail::setSource (juce::InputSource* newSource)
{
    std::unique_ptr<juce::InputSource> owned (newSource);
    clear();

    return owned != nullptr && setDataSource (std::make_unique<LevelDataSource> (*this, std::move (owned)));
}

void AudioThumbnail::setReader (juce::AudioFormatReader* newReader, juce::int64 hash)
{
    // Owned from here on, so that the reader is deleted even when making
    // the wrapper or the source throws.
    std::shared_ptr<juce::AudioFormatReader> owned (newReader);
    clear();

    if (owned != nullptr)
        setDataSource (std::make_unique<LevelDataSource> (*this, std::move (owned), hash));
}

void AudioThumbnail::setSharedReader (std::shared_ptr<juce::AudioFormatReader> sharedReader, juce::int64 hash)
{
    clear();

    if (sharedReader != nullptr)
        setDataSource (std::make_unique<LevelDataSource> (*this, std::move (sharedReader), hash));
}

void AudioThumbnail::setSource (const juce::AudioBuffer<float>* newSource, double rate, juce::int64 hash)
{
    if (newSource == nullptr)
        clear();
    else
        setReader (new AudioBufferReader<float> (newSource, rate), hash);
}

void AudioThumbnail::setSource (const juce::AudioBuffer<int>* newSource, double rate, juce::int64 hash)
{
    if (newSource == nullptr)
        clear();
    else
        setReader (new AudioBufferReader<int> (newSource, rate), hash);
}

juce::int64 AudioThumbnail::getHashCode() const
{
    return source == nullptr ? 0 : source->hashCode;
}

void AudioThumbnail::addBlock (juce::int64 startSample, const juce::AudioBuffer<float>& incoming,
                               int startOffsetInBuffer, int numSamples)
{
    jassert (startSample >= 0 && startOffsetInBuffer >= 0
             && startOffsetInBuffer + numSamples <= incoming.getNumSamples());

    if (startSample < 0 || startOffsetInBuffer < 0 || numSamples <= 0
        || startOffsetInBuffer + numSamples > incoming.getNumSamples())
        return;

    int samplesPerPair, numChans;

    {
        const juce::ScopedLock sl (lock);
        samplesPerPair = samplesPerThumbSample;
        numChans = std::min (channels.size(), incoming.getNumChannels());
    }

    if (numChans <= 0)
        return;

    const auto endSample = startSample + numSamples;
    const auto firstThumbIndex = (int) (startSample / samplesPerPair);
    const auto lastThumbIndex = (int) ((endSample + (samplesPerPair - 1)) / samplesPerPair);
    const auto numToDo = lastThumbIndex - firstThumbIndex;

    const juce::HeapBlock<MinMaxValue> thumbData ((size_t) numToDo * (size_t) numChans);
    const juce::HeapBlock<MinMaxValue*> thumbChannels (numChans);

    for (int chan = 0; chan < numChans; ++chan)
    {
        const auto* sourceData = incoming.getReadPointer (chan, startOffsetInBuffer);
        auto* dest = thumbData + numToDo * chan;
        thumbChannels[chan] = dest;

        // Each pair covers the samples of its own thumbnail sample that lie
        // in this block, wherever the block starts.
        for (int i = 0; i < numToDo; ++i)
        {
            const auto pairStart = (firstThumbIndex + i) * (juce::int64) samplesPerPair;
            const auto from = std::max (pairStart, startSample);
            const auto to = std::min (pairStart + samplesPerPair, endSample);

            dest[i].setFloat (juce::FloatVectorOperations::findMinAndMax (sourceData + (from - startSample),
                                                                         (int) (to - from)));
        }
    }

    // A block that starts inside a thumbnail sample completes the pair the
    // block before began.
    setLevels (thumbChannels, firstThumbIndex, numChans, numToDo, startSample % samplesPerPair != 0);
}

void AudioThumbnail::setLevels (const MinMaxValue* const* values, int thumbIndex, int numChans, int numValues,
                                bool mergeFirst)
{
    const juce::ScopedLock sl (lock);

    for (int i = std::min (numChans, channels.size()); --i >= 0;)
        channels.getUnchecked (i)->write (values[i], thumbIndex, numValues, mergeFirst);

    const auto start = thumbIndex * (juce::int64) samplesPerThumbSample;
    const auto end = (thumbIndex + numValues) * (juce::int64) samplesPerThumbSample;

    if (numSamplesFinished >= start && end > numSamplesFinished)
        numSamplesFinished = end;

    totalSamples = std::max (numSamplesFinished, totalSamples.load());
    window->invalidate();
    sendChangeMessage();
}

//==============================================================================
int AudioThumbnail::getNumChannels() const noexcept
{
    const juce::ScopedLock sl (lock);
    return numChannels;
}

double AudioThumbnail::getTotalLength() const noexcept
{
    const juce::ScopedLock sl (lock);
    return sampleRate > 0 ? ((double) totalSamples / sampleRate) : 0.0;
}

bool AudioThumbnail::isFullyLoaded() const noexcept
{
    const juce::ScopedLock sl (lock);
    return numSamplesFinished >= totalSamples - samplesPerThumbSample;
}

double AudioThumbnail::getProportionComplete() const noexcept
{
    const juce::ScopedLock sl (lock);
    return juce::jlimit (0.0, 1.0, (double) numSamplesFinished / (double) std::max ((juce::int64) 1, totalSamples.load()));
}

juce::int64 AudioThumbnail::getNumSamplesFinished() const noexcept
{
    const juce::ScopedLock sl (lock);
    return numSamplesFinished;
}

float AudioThumbnail::getApproximatePeak() const
{
    const juce::ScopedLock sl (lock);
    int peak = 0;

    for (auto* c : channels)
        peak = std::max (peak, c->getPeak());

    return (float) juce::jlimit (0, 127, peak) / 127.0f;
}

void AudioThumbnail::getApproximateMinMax (double startTime, double endTime, int channelIndex, float& minValue,
                                           float& maxValue) const noexcept
{
    const juce::ScopedLock sl (lock);
    MinMaxValue result;
    auto* data = channels[channelIndex];

    if (data != nullptr && sampleRate > 0)
    {
        const auto firstThumbIndex = (int) ((startTime * sampleRate) / samplesPerThumbSample);
        const auto lastThumbIndex = (int) (((endTime * sampleRate) + samplesPerThumbSample - 1) / samplesPerThumbSample);

        data->getMinMax (std::max (0, firstThumbIndex), lastThumbIndex, result);
    }

    minValue = result.getMinValue() / 128.0f;
    maxValue = result.getMaxValue() / 128.0f;
}

//==============================================================================
float AudioThumbnail::getFadeGain (const FadeEnvelope& envelope, float x)
{
    const auto& e = envelope;
    double fadeInGain = 1.0;

    if (x < e.fadeIn && (e.fadeIn > 0.0f || e.fadeInStart < 0.0f))
    {
        const auto rampLength = (double) e.fadeIn - (double) e.fadeInStart;

        if (x < e.fadeInStart || ! (rampLength > 0.0))
        {
            fadeInGain = 0.0;
        }
        else
        {
            const auto t = ((double) x - (double) e.fadeInStart) / rampLength;
            fadeInGain = t > 0.0 ? std::pow (std::min (t, 1.0), (double) e.fadeInCurve) : 0.0;
        }
    }

    const auto fadeOutStart = (double) e.width - (double) e.fadeOut;

    if (x > fadeOutStart && (e.fadeOut > 0.0f || e.fadeOutEnd < 0.0f))
    {
        const auto end = (double) e.width - (double) e.fadeOutEnd;
        const auto rampLength = end - fadeOutStart;
        double fadeOutGain = 0.0;

        if (x < end && rampLength > 0.0)
        {
            const auto t = (end - (double) x) / rampLength;
            fadeOutGain = t > 0.0 ? std::pow (std::min (t, 1.0), (double) e.fadeOutCurve) : 0.0;
        }

        return (float) std::min (fadeInGain, fadeOutGain);
    }

    return (float) fadeInGain;
}

juce::Path AudioThumbnail::makeOutline (const MinMaxValue* columns, int numColumns, float x0, float top, float bottom,
                                        float verticalZoom, const FadeEnvelope* envelope)
{
    const auto mid = (top + bottom) * 0.5f;
    const auto vscale = verticalZoom * (bottom - top) / levelSteps;
    const auto gainAt = [envelope] (float x) { return envelope != nullptr ? getFadeGain (*envelope, x) : 1.0f; };

    juce::Path outline;
    outline.preallocateSpace (6 * numColumns + 9);
    outline.startNewSubPath (x0, mid);

    // Along the maxima, left to right, each at its column's left edge...
    for (int k = 0; k < numColumns; ++k)
    {
        const auto x = x0 + (float) k;
        const auto& column = columns[k];
        const auto y = column.isNonZero()
                           ? std::min (mid, std::max (top, mid - gainAt (x) * vscale * (float) column.getMaxValue() - peakOverhang))
                           : mid;
        outline.lineTo (x, y);
    }

    outline.lineTo (x0 + (float) numColumns, mid);

    // ...and back along the minima, each at its column's right edge.
    for (int k = numColumns; --k >= 0;)
    {
        const auto x = x0 + (float) (k + 1);
        const auto& column = columns[k];
        const auto y = column.isNonZero()
                           ? std::max (mid, std::min (bottom, mid - gainAt (x) * vscale * (float) column.getMinValue() + peakOverhang))
                           : mid;
        outline.lineTo (x, y);
    }

    outline.lineTo (x0, mid);
    outline.closeSubPath();
    return outline;
}

void AudioThumbnail::drawChannelWithFades (juce::Graphics& g, const juce::Rectangle<int>& area, int channel,
                                           const FadeEnvelope* envelope, double startTime, double endTime,
                                           float verticalZoom)
{
    juce::Path outline;

    {
        const juce::ScopedLock sl (lock);

        if (! window->refill (area.getWidth(), startTime, endTime, sampleRate, numChannels, samplesPerThumbSample,
                              source.get(), channels)
            || ! juce::isPositiveAndBelow (channel, window->getNumChannels()))
            return;

        const auto clip = g.getClipBounds();
        const auto left = std::max (area.getX(), clip.getX());
        const auto right = std::min (area.getX() + std::min (area.getWidth(), window->getNumColumns()), clip.getRight());
        const auto rowsTop = std::max (area.getY(), clip.getY());
        const auto rowsBottom = std::min (area.getBottom(), clip.getBottom());

        if (right <= left || rowsBottom <= rowsTop)
            return;

        outline = makeOutline (window->getColumns (channel, left - area.getX()), right - left, (float) left,
                               (float) area.getY(), (float) area.getBottom(), verticalZoom, envelope);
    }

    g.fillPath (outline);

    // The caller's colour stays set for whatever it draws next (the next
    // channel of drawChannels() among others).
    const juce::Graphics::ScopedSaveState savedState (g);
    g.setColour (outlineColour);
    g.strokePath (outline, juce::PathStrokeType (outlineThickness));
}

void AudioThumbnail::drawChannel (juce::Graphics& g, const juce::Rectangle<int>& area, double startTime,
                                  double endTime, int channelNum, float verticalZoomFactor)
{
    drawChannelWithFades (g, area, channelNum, nullptr, startTime, endTime, verticalZoomFactor);
}

void AudioThumbnail::drawChannels (juce::Graphics& g, const juce::Rectangle<int>& area, double startTimeSeconds,
                                   double endTimeSeconds, float verticalZoomFactor)
{
    const auto numChans = getNumChannels();

    for (int i = 0; i < numChans; ++i)
    {
        const auto y1 = (i * area.getHeight()) / numChans;
        const auto y2 = ((i + 1) * area.getHeight()) / numChans;

        drawChannel (g, { area.getX(), area.getY() + y1, area.getWidth(), y2 - y1 }, startTimeSeconds, endTimeSeconds,
                     i, verticalZoomFactor);
    }
}

} // namespace torvex
