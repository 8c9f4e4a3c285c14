/*
 * Builds, stores and draws the min/max levels of audio that comes either from an installed source
 * or from blocks of a live take. Each source setter clears first and then goes through
 * setDataSource(), which uses a complete cached thumbnail or starts the source reading. Computed
 * levels enter through setLevels(), stored ones through loadFrom(), and both invalidate the
 * drawing window that drawChannelWithFades() refills. A live take needs reset() before addBlock(),
 * because blocks are stored only in channels that already exist.
 */
#include "gui/AudioThumbnail.h"

#include "gui/AudioBufferReader.h"
#include "gui/ThumbnailLevelDataSource.h"
#include "gui/ThumbnailOutline.h"
#include "gui/ThumbnailStream.h"

#include <algorithm>

namespace torvex
{

// The length is kept at 1 or more because the position calculations divide by it.
AudioThumbnail::AudioThumbnail (int thumbSampleLength, juce::AudioFormatManager& formats,
                                juce::AudioThumbnailCache& thumbnailCache)
    : formatManager (formats), cache (thumbnailCache), samplesPerThumbSample (std::max (1, thumbSampleLength))
{
}

AudioThumbnail::~AudioThumbnail()
{
    // The source refers back to this object and is declared before the levels and the lock, so
    // member destruction alone would end it after them, while its thread could still be using
    // them.
    clear();
}

//==============================================================================
void AudioThumbnail::clear()
{
    // Outside the lock: destroying the source waits for a slice in progress,
    // and that slice may be waiting for the lock.
    source.reset();

    const juce::ScopedLock sl (lock);
    clearChannelData();
}

// The samples per thumbnail sample stay as they are, since a cleared thumbnail is filled again at
// the same resolution unless loadFrom() brings another. Resetting the live tail keeps the next
// block from joining levels that are gone.
void AudioThumbnail::clearChannelData()
{
    window.invalidate();
    channels.clear();
    liveTail = {};
    totalSamples = 0;
    numSamplesFinished = 0;
    numChannels = 0;
    sampleRate = 0.0;

    sendChangeMessage();
}

bool AudioThumbnail::setSource (juce::InputSource* newSource)
{
    // Ownership is taken before anything else, so the input source is deleted on every way out
    // that does not hand it on. A null source still clears the thumbnail.
    std::unique_ptr<juce::InputSource> owned (newSource);
    clear();

    return owned != nullptr && setDataSource (std::make_unique<LevelDataSource> (*this, std::move (owned)));
}

void AudioThumbnail::setReader (juce::AudioFormatReader* newReader, juce::int64 hashCode)
{
    clear();

    if (newReader == nullptr)
        return;

    // Should the shared pointer's own allocation fail, it deletes the reader.
    std::shared_ptr<juce::AudioFormatReader> owned (newReader);
    setDataSource (std::make_unique<LevelDataSource> (*this, std::move (owned), hashCode));
}

void AudioThumbnail::setSharedReader (std::shared_ptr<juce::AudioFormatReader> sharedReader, juce::int64 hashCode)
{
    clear();

    if (sharedReader != nullptr)
        setDataSource (std::make_unique<LevelDataSource> (*this, std::move (sharedReader), hashCode));
}

void AudioThumbnail::setSource (const juce::AudioBuffer<float>* newSource, double rate, juce::int64 hashCode)
{
    clear();

    if (newSource != nullptr)
        setDataSource (std::make_unique<LevelDataSource> (*this, std::make_shared<AudioBufferReader<float>> (newSource, rate),
                                                          hashCode));
}

void AudioThumbnail::setSource (const juce::AudioBuffer<int>* newSource, double rate, juce::int64 hashCode)
{
    clear();

    if (newSource != nullptr)
        setDataSource (std::make_unique<LevelDataSource> (*this, std::make_shared<AudioBufferReader<int>> (newSource, rate),
                                                          hashCode));
}

// Every caller has run clear() first, so no old source is left for the assignments below to
// destroy while the lock is held; that destruction could wait for a slice that is itself waiting
// for the lock.
bool AudioThumbnail::setDataSource (std::unique_ptr<LevelDataSource> newSource)
{
    {
        const juce::ScopedLock sl (lock);
        numSamplesFinished = 0;
    }

    // The cache's look-up comes first: it replaces the level data through
    // loadFrom(), which takes the lock itself.
    if (cache.loadThumb (*this, newSource->getHashCode()) && isFullyLoaded())
    {
        const juce::ScopedLock sl (lock);
        // initialise() is skipped on this path, so the source gets its figures from the loaded
        // thumbnail instead.
        newSource->takeFiguresOf (totalSamples, sampleRate, numChannels, numSamplesFinished);
        source = std::move (newSource);
        return sampleRate > 0.0 && totalSamples > 0;
    }

    const juce::ScopedLock sl (lock);
    source = std::move (newSource);

    // A partial thumbnail from the cache is carried on from where it ended.
    source->initialise (numSamplesFinished, samplesPerThumbSample);
    // The source's own figures replace those that a partial cached thumbnail brought along.
    totalSamples = source->getLengthInSamples();
    sampleRate = source->getSampleRate();
    numChannels = (juce::int32) source->getNumChannels();
    // The extra pair holds the last, partial thumbnail sample: 1000 samples at 512 each need 1 + 1
    // = 2 pairs.
    createChannels (1 + (int) (totalSamples / samplesPerThumbSample));

    return sampleRate > 0.0 && totalSamples > 0;
}

// Only missing channels are added, and the pair count applies to those alone. Channels restored
// from a partial cached thumbnail keep their levels.
void AudioThumbnail::createChannels (int numPairs)
{
    while ((int) channels.size() < numChannels)
        channels.emplace_back (numPairs);
}

// clear() runs before the lock is taken, for it may have to wait for the source's thread. It also
// ends background reading, which would otherwise write into the levels of the live take.
void AudioThumbnail::reset (int newNumChannels, double newSampleRate, juce::int64 totalSamplesInSource)
{
    clear();

    const juce::ScopedLock sl (lock);
    numChannels = newNumChannels;
    sampleRate = newSampleRate;
    totalSamples = totalSamplesInSource;
    createChannels (1 + (int) (totalSamplesInSource / samplesPerThumbSample));
}

void AudioThumbnail::addBlock (juce::int64 sampleNumberInSource, const juce::AudioBuffer<float>& newData,
                               int startOffsetInBuffer, int numSamples)
{
    // A rejected block changes nothing and sends no message.
    if (sampleNumberInSource < 0 || numSamples <= 0 || startOffsetInBuffer < 0
        || startOffsetInBuffer + numSamples > newData.getNumSamples())
        return;

    const juce::ScopedLock sl (lock);

    const auto length = (juce::int64) samplesPerThumbSample;
    // Channels that only one side has are left out.
    const auto numPairChannels = std::min ((int) channels.size(), newData.getNumChannels());
    const auto end = sampleNumberInSource + numSamples;
    const auto first = sampleNumberInSource / length;
    // Counts the thumbnail samples touched, partial ones included. With a length of 512, 600
    // samples from 1000 on end at 1600: first is 1 and count is 2111 / 512 - 1 = 3, for thumbnail
    // samples 1 to 3.
    const auto count = (int) ((end + length - 1) / length - first);
    const auto startsInside = sampleNumberInSource % length != 0;
    // The exact ranges can be continued only if this block starts at the very sample where the
    // last one ended, inside the same thumbnail sample, and each channel has a range.
    const auto continuesTail = startsInside && liveTail.thumbIndex == first && liveTail.endSample == sampleNumberInSource
                               && (int) liveTail.ranges.size() >= numPairChannels;

    // Pairs lie channel after channel, count for each, as setLevels() expects them.
    std::vector<LevelPair> pairs ((size_t) count * (size_t) numPairChannels);
    std::vector<juce::Range<float>> lastRanges ((size_t) numPairChannels);

    for (int channel = 0; channel < numPairChannels; ++channel)
    {
        const auto* samples = newData.getReadPointer (channel, startOffsetInBuffer);

        for (int i = 0; i < count; ++i)
        {
            const auto thumbStart = (first + i) * length;
            const auto from = std::max (thumbStart, sampleNumberInSource);
            const auto to = std::min (thumbStart + length, end);
            auto range = juce::FloatVectorOperations::findMinAndMax (samples + (from - sampleNumberInSource), (int) (to - from));

            // Only the first thumbnail sample can have been started by the previous block.
            if (i == 0 && continuesTail)
                range = range.getUnionWith (liveTail.ranges[(size_t) channel]);

            pairs[(size_t) channel * (size_t) count + (size_t) i] = LevelPair::fromRange (range);
            // Overwritten on each pass, so the range of the last thumbnail sample remains. It
            // includes the earlier tail, so several short blocks within one thumbnail sample add
            // up to its full range.
            lastRanges[(size_t) channel] = range;
        }
    }

    // The block's last thumbnail sample is unfinished unless the block ends
    // on a boundary: its exact range lets the next block continue it.
    liveTail.thumbIndex = end % length != 0 ? first + count - 1 : -1;
    liveTail.endSample = end;
    liveTail.ranges = std::move (lastRanges);

    // Without the exact range of what came before (a block out of order, or
    // after a gap), the stored pair is widened instead.
    setLevels (pairs.data(), numPairChannels, count, (int) first, startsInside && ! continuesTail);
}

// addBlock() calls this with the lock already held, which works because juce::CriticalSection can
// be entered again by the same thread.
void AudioThumbnail::setLevels (const LevelPair* pairs, int numPairChannels, int count, int thumbIndex,
                                bool mergeFirst)
{
    const juce::ScopedLock sl (lock);

    for (int channel = 0; channel < std::min (numPairChannels, (int) channels.size()); ++channel)
        channels[(size_t) channel].write (pairs + (size_t) channel * (size_t) count, thumbIndex, count, mergeFirst);

    // Counted in whole thumbnail samples, and only when the pairs continue
    // what is finished (a live take may also rewrite earlier ones).
    const auto start = (juce::int64) thumbIndex * samplesPerThumbSample;
    // With 512 samples each, 3 pairs from index 2 cover 1024 to 2560. If 1024 samples were
    // finished, the count rises to 2560; if only 512 were, the gap leaves it at 512.
    const auto end = (juce::int64) (thumbIndex + count) * samplesPerThumbSample;

    if (numSamplesFinished >= start && end > numSamplesFinished)
        numSamplesFinished = end;

    // A take may outgrow the length given to reset(), so the total follows the finished count
    // upwards and never drops here.
    totalSamples = std::max (numSamplesFinished, totalSamples.load());
    window.invalidate();
    sendChangeMessage();
}

//==============================================================================
bool AudioThumbnail::loadFrom (juce::InputStream& input)
{
    // The stream is parsed completely before the lock is taken or anything is cleared, so a
    // failure leaves the present levels alone.
    auto stored = readThumbnailStream (input);

    if (! stored.has_value())
        return false;

    const juce::ScopedLock sl (lock);
    // Not clear(), which would also drop the source and, called here, do so under the lock.
    clearChannelData();

    const auto& figures = stored->figures;
    // The stored resolution replaces the constructor's; setDataSource() passes it on when a
    // partial thumbnail is resumed, so that new pairs match the old ones.
    samplesPerThumbSample = figures.samplesPerThumbSample;
    totalSamples = figures.totalSamples;
    numSamplesFinished = figures.samplesFinished;
    numChannels = figures.numChannels;
    sampleRate = figures.sampleRate;
    channels = std::move (stored->channels);
    return true;
}

void AudioThumbnail::saveTo (juce::OutputStream& output) const
{
    const juce::ScopedLock sl (lock);

    ThumbnailFigures figures;
    figures.samplesPerThumbSample = samplesPerThumbSample;
    figures.totalSamples = totalSamples;
    figures.samplesFinished = numSamplesFinished;
    figures.numChannels = numChannels;
    figures.sampleRate = (juce::int32) sampleRate;

    writeThumbnailStream (output, figures, channels);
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
    return sampleRate > 0.0 ? (double) totalSamples / sampleRate : 0.0;
}

bool AudioThumbnail::isFullyLoaded() const noexcept
{
    const juce::ScopedLock sl (lock);
    // One thumbnail sample may be missing: of 10000 samples at 512 each, 9488 finished are enough.
    // An empty thumbnail also passes (0 >= -512), which is why setDataSource() requires a
    // successful cache look-up as well.
    return numSamplesFinished >= totalSamples - samplesPerThumbSample;
}

double AudioThumbnail::getProportionComplete() const noexcept
{
    const juce::ScopedLock sl (lock);
    // The divisor is at least 1, so an empty thumbnail gives 0 here although isFullyLoaded() is
    // true for it.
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

    for (const auto& channel : channels)
        peak = std::max (peak, channel.getPeak());

    return (float) juce::jlimit (0, 127, peak) / 127.0f;
}

void AudioThumbnail::getApproximateMinMax (double startTime, double endTime, int channelIndex, float& minValue,
                                           float& maxValue) const noexcept
{
    const juce::ScopedLock sl (lock);
    auto pair = LevelPair::none();

    if (juce::isPositiveAndBelow (channelIndex, (int) channels.size()) && sampleRate > 0.0)
    {
        // From the thumbnail sample holding startTime to the one holding endTime.
        const auto first = (int) ((startTime * sampleRate) / samplesPerThumbSample);
        // The start rounds down and the end rounds up: at 44100 Hz and 512 samples each, 0.5 s to
        // 1 s gives 43 and 87.
        const auto last = (int) ((endTime * sampleRate + samplesPerThumbSample - 1) / samplesPerThumbSample);
        pair = channels[(size_t) channelIndex].getMinMax (std::max (0, first), last);
    }

    // Dividing by 128 maps -128 to -1 and 127 to just under 1. A pair without a level gives 0 for
    // both values.
    minValue = pair.hasLevel() ? (float) pair.minimum / 128.0f : 0.0f;
    maxValue = pair.hasLevel() ? (float) pair.maximum / 128.0f : 0.0f;
}

juce::int64 AudioThumbnail::getHashCode() const
{
    // A live take has no source, so its hash code is 0.
    return source != nullptr ? source->getHashCode() : 0;
}

//==============================================================================
void AudioThumbnail::drawChannel (juce::Graphics& g, const juce::Rectangle<int>& area, double startTimeSeconds,
                                  double endTimeSeconds, int channelNum, float verticalZoomFactor)
{
    drawChannelWithFades (g, area, channelNum, nullptr, startTimeSeconds, endTimeSeconds, verticalZoomFactor);
}

void AudioThumbnail::drawChannels (juce::Graphics& g, const juce::Rectangle<int>& area, double startTimeSeconds,
                                   double endTimeSeconds, float verticalZoomFactor)
{
    const auto bands = getNumChannels();

    for (int i = 0; i < bands; ++i)
    {
        // Both edges come from the same formula, so neighbouring bands meet without gaps: a height
        // of 100 with 3 channels splits at 33 and 66, and the last band takes the 34 rows left.
        const auto top = area.getY() + i * area.getHeight() / bands;
        const auto bottom = area.getY() + (i + 1) * area.getHeight() / bands;
        drawChannel (g, { area.getX(), top, area.getWidth(), bottom - top }, startTimeSeconds, endTimeSeconds, i,
                     verticalZoomFactor);
    }
}

void AudioThumbnail::drawChannelWithFades (juce::Graphics& g, const juce::Rectangle<int>& area, int channel,
                                           const FadeEnvelope* envelope, double startTime, double endTime,
                                           float verticalZoom)
{
    juce::Path outline;

    {
        const juce::ScopedLock sl (lock);

        // The source may be null here, as it is for a live take. Refilling and reading the columns
        // share one hold of the lock, so no writer can change the levels or invalidate the window
        // in between.
        if (! window.refill (area.getWidth(), startTime, endTime, sampleRate, numChannels, samplesPerThumbSample,
                             source.get(), channels)
            || ! juce::isPositiveAndBelow (channel, window.getNumChannels()))
            return;

        // Only the columns inside the clip region are turned into an outline, which keeps small
        // repaints of a wide clip cheap.
        const auto drawn = g.getClipBounds().getIntersection (area.withWidth (std::min (area.getWidth(), window.getNumColumns())));

        if (drawn.isEmpty())
            return;

        // The column pointer moves along with the clipped left edge: with the area at x 10 and the
        // clip at x 50, drawing starts at column 40. The envelope works in the same x coordinates,
        // so fades stay in place during partial repaints.
        outline = makeThumbnailOutline (window.getColumns (channel) + (drawn.getX() - area.getX()), drawn.getWidth(),
                                        (float) drawn.getX(), (float) area.getY(), (float) area.getBottom(),
                                        verticalZoom, envelope);
    }

    // Painted without the lock: the cache's thread and a take's writer need
    // not wait for the rasteriser.
    paintThumbnailOutline (g, outline);
}

} // namespace torvex
