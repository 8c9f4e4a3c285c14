#include "engine/ReadAheadBuffer.h"

#include "engine/OfflineRenderFlag.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace torvex
{

namespace
{
    // While its reader moves, a buffer is looked after every millisecond;
    // this many idle slices after the reader stopped moving it falls back
    // to the slow interval.
    constexpr int activeSliceCount = 250;
    constexpr int idleIntervalMs = 20;

    // The longest prepareToPlay waits for its prefill.
    constexpr int prefillTimeoutMs = 5000;
}

ReadAheadBuffer::ReadAheadBuffer (juce::PositionableAudioSource* s, juce::TimeSliceThread& t, int bufferSizeSamples,
                                  int numChannels, bool prefillOnPrepare)
    : source (s),
      thread (t),
      bufferSize (std::max (1024, bufferSizeSamples)),
      channels (std::max (1, numChannels)),
      prefill (prefillOnPrepare)
{
    jassert (source != nullptr);
}

ReadAheadBuffer::~ReadAheadBuffer()
{
    releaseResources();
}

//==============================================================================
void ReadAheadBuffer::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    const int needed = std::max (samplesPerBlockExpected * 2, bufferSize);

    if (newSampleRate == sampleRate && needed == ring.getNumSamples() && prepared.load())
        return;

    thread.removeTimeSliceClient (this);
    prepared.store (false);

    sampleRate = newSampleRate;
    source->prepareToPlay (samplesPerBlockExpected, newSampleRate);

    // Offline, nothing is read from the ring but what the read ahead thread
    // has written into it: clearing a ring for every clip would cost more
    // than a short clip's reading.
    const bool offline = offlineRenderActive.load();
    ring.setSize (channels, needed);

    if (! offline)
        ring.clear();

    fillsOnDemand.store (offline);
    largestRequest.store (0);
    ringChannels.assign (ring.getArrayOfReadPointers(), ring.getArrayOfReadPointers() + channels);
    ringSize.store (needed, std::memory_order_release);

    // Nothing is valid until the thread has filled for the current seek.
    fillGeneration = seekGeneration.load() - 1;
    validGeneration.store (fillGeneration, std::memory_order_release);
    fillEnd = 0;
    activeSlices = activeSliceCount;

    prepared.store (true, std::memory_order_release);
    thread.addTimeSliceClient (this);

    // An offline render waits for every block's samples before it reads
    // them; a prefill at the position the buffer was made at would only
    // hold the render up, once for every clip it prepares.
    if (! prefill || ! thread.isThreadRunning() || offlineRenderActive.load())
        return;

    const int wanted = std::min ((int) newSampleRate / 4, needed / 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (prefillTimeoutMs);

    while (! isReady (wanted) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

void ReadAheadBuffer::releaseResources()
{
    prepared.store (false);
    thread.removeTimeSliceClient (this);

    ringSize.store (0, std::memory_order_release);
    ringChannels.clear();
    ring.setSize (channels, 0);
    source->releaseResources();
}

//==============================================================================
void ReadAheadBuffer::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const int n = info.numSamples;

    if (n <= 0)
        return;

    const auto generation = seekGeneration.load (std::memory_order_acquire);
    auto position = readPosition.load (std::memory_order_acquire);
    const int length = ringSize.load (std::memory_order_acquire);

    int from = 0, to = 0;

    if (prepared.load (std::memory_order_acquire) && length > 0
        && validGeneration.load (std::memory_order_acquire) == generation)
    {
        const auto end = validEnd.load (std::memory_order_acquire);
        const auto begin = std::max (validStart.load (std::memory_order_acquire), end - length);

        if (begin < end)
        {
            from = (int) (std::clamp (position, begin, end) - position);
            to = (int) (std::clamp (position + n, begin, end) - position);
        }
    }

    auto* out = info.buffer;
    const int outChannels = out->getNumChannels();
    const int copied = std::min (channels, outChannels);

    if (from < to)
    {
        const int startIndex = (int) ((position + from) % length);
        const int count = to - from;
        const int firstPart = std::min (count, length - startIndex);

        for (int c = 0; c < copied; ++c)
        {
            auto* dest = out->getWritePointer (c, info.startSample + from);
            const auto* ringChannel = ringChannels[(size_t) c];
            juce::FloatVectorOperations::copy (dest, ringChannel + startIndex, firstPart);

            if (count > firstPart)
                juce::FloatVectorOperations::copy (dest + firstPart, ringChannel, count - firstPart);
        }
    }

    for (int c = 0; c < outChannels; ++c)
    {
        if (c >= copied || from >= to)
        {
            out->clear (c, info.startSample, n);
            continue;
        }

        if (from > 0)
            out->clear (c, info.startSample, from);

        if (to < n)
            out->clear (c, info.startSample + to, n - to);
    }

    // A seek from another thread while the block was copied: the copy
    // belongs to a position that is no longer current.
    if (seekGeneration.load (std::memory_order_acquire) != generation
        || ! readPosition.compare_exchange_strong (position, position + n, std::memory_order_acq_rel))
    {
        for (int c = 0; c < outChannels; ++c)
            out->clear (c, info.startSample, n);
    }
}

void ReadAheadBuffer::setNextReadPosition (juce::int64 newPosition)
{
    readPosition.store (newPosition, std::memory_order_release);
    seekGeneration.fetch_add (1, std::memory_order_acq_rel);
}

juce::int64 ReadAheadBuffer::getNextReadPosition() const
{
    const auto position = readPosition.load (std::memory_order_acquire);
    const auto total = source->getTotalLength();

    return (source->isLooping() && position > 0 && total > 0) ? position % total : position;
}

juce::int64 ReadAheadBuffer::getTotalLength() const
{
    return source->getTotalLength();
}

bool ReadAheadBuffer::isLooping() const
{
    return source->isLooping();
}

//==============================================================================
bool ReadAheadBuffer::isReady (int numSamples) const noexcept
{
    if (! prepared.load (std::memory_order_acquire))
        return true;

    const auto total = source->getTotalLength();
    const auto generation = seekGeneration.load (std::memory_order_acquire);
    const auto position = readPosition.load (std::memory_order_acquire);

    if (total <= 0 || numSamples <= 0 || position + numSamples <= 0)
        return true;

    auto wanted = (int64_t) std::min (numSamples, getCapacity());

    if (! source->isLooping())
    {
        // Past the end there is nothing to read.
        if (position >= total)
            return true;

        wanted = std::min<int64_t> (wanted, total - position);
    }

    if (validGeneration.load (std::memory_order_acquire) != generation)
        return false;

    const auto end = validEnd.load (std::memory_order_acquire);
    const auto begin = std::max (validStart.load (std::memory_order_acquire), end - getRingSize());

    return begin <= std::max<int64_t> (position, 0) && position + wanted <= end;
}

bool ReadAheadBuffer::waitUntilReady (int numSamples, int timeoutMs) const noexcept
{
    for (auto largest = largestRequest.load(); numSamples > largest;)
        if (largestRequest.compare_exchange_weak (largest, numSamples))
            break;

    if (isReady (numSamples))
        return true;

    if (timeoutMs <= 0)
        return false;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    // A live block waits a couple of milliseconds at most: yield instead of
    // sleeping, whose granularity could overshoot. Long offline waits sleep.
    const bool spin = timeoutMs <= 10;

    for (;;)
    {
        if (spin)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for (std::chrono::microseconds (200));

        if (isReady (numSamples))
            return true;

        if (Clock::now() >= deadline)
            return false;
    }
}

//==============================================================================
void ReadAheadBuffer::publishEmptyRange (int64_t at) noexcept
{
    fillEnd = at;
    validStart.store (at, std::memory_order_release);
    validEnd.store (at, std::memory_order_release);
}

void ReadAheadBuffer::readIntoRing (int64_t start, int length)
{
    if (source->getNextReadPosition() != start)
        source->setNextReadPosition (start);

    const int size = ring.getNumSamples();
    const int index = (int) (start % size);
    const int firstPart = std::min (length, size - index);

    source->getNextAudioBlock (juce::AudioSourceChannelInfo (&ring, index, firstPart));

    if (length > firstPart)
        source->getNextAudioBlock (juce::AudioSourceChannelInfo (&ring, 0, length - firstPart));
}

int ReadAheadBuffer::useTimeSlice()
{
    const int length = ringSize.load (std::memory_order_acquire);

    if (! prepared.load (std::memory_order_acquire) || length <= guardSamples)
        return 100;

    const auto generation = seekGeneration.load (std::memory_order_acquire);
    const auto position = readPosition.load (std::memory_order_acquire);

    if (generation != lastSeenGeneration || position != lastSeenPosition)
    {
        lastSeenGeneration = generation;
        lastSeenPosition = position;
        activeSlices = activeSliceCount;
    }

    const int64_t start = std::max<int64_t> (position, 0);
    const bool onDemand = fillsOnDemand.load (std::memory_order_acquire);

    if (generation != fillGeneration)
    {
        // A seek: start again at the new position.
        fillGeneration = generation;
        publishEmptyRange (start);
        validGeneration.store (generation, std::memory_order_release);
    }
    else if (start > fillEnd)
    {
        // The reader overtook the buffered range.
        publishEmptyRange (start);
    }

    // The ring never holds more than its length less a guard ahead of the
    // reader, so nothing the reader may still copy is overwritten.
    int64_t limit = start + length - guardSamples;

    if (onDemand)
        limit = std::min (limit, start + std::max (offlineReadAhead, largestRequest.load() + maxChunkSize));

    const int64_t room = limit - fillEnd;
    const int64_t ahead = fillEnd - start;

    if (room <= 0 || (room < 512 && ahead >= length / 2))
    {
        if (activeSlices > 0)
        {
            --activeSlices;
            return 1;
        }

        return idleIntervalMs;
    }

    const int chunk = (int) std::min<int64_t> (room, maxChunkSize);
    readIntoRing (fillEnd, chunk);
    fillEnd += chunk;
    validEnd.store (fillEnd, std::memory_order_release);

    return room > chunk ? 0 : 1;
}

} // namespace torvex
