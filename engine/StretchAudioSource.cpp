/*
 * Changes a clip's tempo but not its pitch by pulling more or fewer input frames per block through
 * a Rubber Band stretcher. For each block, getNextAudioBlock reads what the active engine asks for
 * into workBuffer; the engine feeds it, drains the result into a ring and plays the block from
 * there. After a seek the engine is first reset and primed. For a known jump, primeStandby does
 * that ahead of time on a second engine, swapToStandby exchanges the two, and a short fade covers
 * the join.
 */
#include "engine/StretchAudioSource.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace torvex
{

namespace
{
int ceilToInt (double value) noexcept
{
    return (int) std::ceil (value);
}

/** Keeps a speed inside the range the buffers were sized for; a speed that
    is not a number plays at normal speed. */
double limitSpeed (double speed) noexcept
{
    // The comparisons in jlimit are false for NaN and would let it through, hence this check
    // first. Zero and negative speeds become 0.25, and 10 becomes 4.
    if (! std::isfinite (speed))
        return 1.0;

    return juce::jlimit (StretchAudioSource::minimumSpeed, StretchAudioSource::maximumSpeed, speed);
}
} // namespace

//==============================================================================
StretchEngine::StretchEngine() = default;
StretchEngine::~StretchEngine() = default;

void StretchEngine::prepare (int numChannels, int expectedBlockSize, double sampleRate, double minSpeed, double maxSpeed)
{
    using RB = RubberBand::RubberBandStretcher;

    channels = std::max (1, numChannels);
    blockSize = std::max (1, expectedBlockSize);

    stretcher.reset();
    stretcher = std::make_unique<RB> ((size_t) std::max (1.0, sampleRate), (size_t) channels,
                                      RB::OptionProcessRealTime | RB::OptionThreadingNever | RB::OptionEngineFiner,
                                      1.0, 1.0);

    samplesRequired = (int) stretcher->getSamplesRequired();
    startPad = (int) stretcher->getPreferredStartPad();
    startDelay = (int) stretcher->getStartDelay();
    maxProcessSize = std::max (samplesRequired, 1024);
    stretcher->setMaxProcessSize ((size_t) maxProcessSize);

    const int h = headroom();
    // Covers the largest request at top speed. With a block of 512, samplesRequired 2048, startPad
    // and startDelay 1024 and speed 4, startInput gives 1024 + 2304 * 4 = 10240, well above 1280 *
    // 4 = 5120.
    inputCap = std::max ({ samplesRequired, ceilToInt (h * maxSpeed), startInput (maxSpeed) });

    const int slowestRequired = ceilToInt (samplesRequired / minSpeed);
    // Room for the headroom plus one minimum feed at the slowest speed, or for all that a start
    // yields, with another such feed as margin. With the same figures and speed 0.25,
    // slowestRequired is 8192, both candidates are 9472 and the ring holds 17664 frames.
    ringSize = slowestRequired
             + std::max (h + slowestRequired, ceilToInt ((startPad + startInput (minSpeed)) / minSpeed) - startDelay);

    outputRing.setSize (channels, ringSize);
    retrieveScratch.setSize (channels, maxProcessSize);
    silenceBlock.setSize (channels, std::max (1, std::min (startPad, maxProcessSize)));
    outputRing.clear();
    retrieveScratch.clear();
    silenceBlock.clear();

    chunkPointers.assign ((size_t) channels, nullptr);
    scratchPointers.assign ((size_t) channels, nullptr);

    readIndex = 0;
    fill = 0;
    appliedSpeed = 0.0;
    discardLeft = 0;
}

void StretchEngine::release()
{
    stretcher.reset();
    outputRing.setSize (channels, 0);
    retrieveScratch.setSize (channels, 0);
    silenceBlock.setSize (channels, 0);
    readIndex = 0;
    fill = 0;
    appliedSpeed = 0.0;
    discardLeft = 0;
}

int StretchEngine::startInput (double speed) const noexcept
{
    // The startPad silence counts towards samplesRequired, so only the rest is fed here, plus the
    // input for the headroom and for the delay that drain drops. With a block of 512,
    // samplesRequired 2048 and startPad and startDelay 1024, speed 1 gives 1024 + 2304 = 3328
    // frames.
    return std::max (1, samplesRequired - startPad + ceilToInt ((headroom() + startDelay) * speed));
}

void StretchEngine::applySpeed (double speed) noexcept
{
    // The negated comparison rejects NaN along with zero and negative speeds.
    if (stretcher == nullptr || ! (speed > 0.0) || speed == appliedSpeed)
        return;

    stretcher->setTimeRatio (1.0 / speed);
    appliedSpeed = speed;
}

void StretchEngine::feed (const float* const* input, int numFrames) noexcept
{
    if (stretcher == nullptr)
        return;

    for (int done = 0; done < numFrames;)
    {
        const int chunk = std::min (maxProcessSize, numFrames - done);

        for (int c = 0; c < channels; ++c)
            chunkPointers[(size_t) c] = input[c] + done;

        stretcher->process (chunkPointers.data(), (size_t) chunk, false);
        drain();
        done += chunk;
    }
}

void StretchEngine::feedSilence (int numFrames) noexcept
{
    if (stretcher == nullptr)
        return;

    const int blockLength = silenceBlock.getNumSamples();

    for (int done = 0; done < numFrames;)
    {
        const int chunk = std::min (blockLength, numFrames - done);
        stretcher->process (silenceBlock.getArrayOfReadPointers(), (size_t) chunk, false);
        done += chunk;
    }
}

void StretchEngine::drain() noexcept
{
    if (stretcher == nullptr)
        return;

    while (stretcher->available() > 0)
    {
        // Frames about to be dropped take no room in the ring, so they widen the limit. With a
        // ring of 1000, fill 990 and discardLeft 50, up to 60 frames may be retrieved: 50 are
        // dropped and 10 stored.
        const int n = std::min ({ stretcher->available(), maxProcessSize, ringSize + discardLeft - fill });

        if (n < 1)
            break;

        const int got = (int) stretcher->retrieve (retrieveScratch.getArrayOfWritePointers(), (size_t) n);

        if (got < 1)
            break;

        const int dropped = std::min (got, discardLeft);
        discardLeft -= dropped;

        const int toCopy = std::min (got - dropped, ringSize - fill);

        if (toCopy <= 0)
            continue;

        // Writing starts behind the last waiting frame and may wrap. In a ring of 1000 with
        // readIndex 900 and fill 50, 80 new frames go to 950..999 and then to 0..29.
        const int writeIndex = (readIndex + fill) % ringSize;
        const int firstPart = std::min (toCopy, ringSize - writeIndex);

        for (int c = 0; c < channels; ++c)
        {
            const float* from = retrieveScratch.getReadPointer (c, dropped);
            outputRing.copyFrom (c, writeIndex, from, firstPart);

            if (toCopy > firstPart)
                outputRing.copyFrom (c, 0, from + firstPart, toCopy - firstPart);
        }

        fill += toCopy;
    }
}

int StretchEngine::inputFor (int framesWanted, double speed) const noexcept
{
    // Tops the ring up instead of feeding a fixed amount. With 512 wanted, a block of 512,
    // samplesRequired 2048 and fill 1000, 280 frames are lacking, so speed 2 asks for 560 input
    // frames; a full enough ring asks for none.
    const int need = framesWanted + blockSize + samplesRequired / 8 - fill;
    int frames = need > 0 ? ceilToInt (need * speed) : 0;

    // When the ring cannot cover this block, a smaller feed might yield no output at all, so at
    // least what the stretcher reports it needs is requested.
    if (fill < framesWanted && stretcher != nullptr)
        frames = std::max (frames, (int) stretcher->getSamplesRequired());

    return std::min (inputCap, frames);
}

void StretchEngine::resetOnly (double speed) noexcept
{
    if (stretcher == nullptr)
        return;

    stretcher->reset();
    readIndex = 0;
    fill = 0;
    appliedSpeed = 0.0;

    if (speed != 0.0)
        applySpeed (speed);

    // Output from the stretcher's start delay comes ahead of the first input frame; drain drops it
    // as it arrives, which may take several feeds.
    discardLeft = startDelay;
}

void StretchEngine::resetAndPrime (const float* const* input, int numFrames, double speed) noexcept
{
    if (stretcher == nullptr)
        return;

    resetOnly (speed);
    feedSilence (startPad);
    feed (input, numFrames);
}

void StretchEngine::process (const float* const* input, int numFrames, float* const* outputs, int numOutputFrames, double speed) noexcept
{
    applySpeed (speed);

    if (numFrames > 0)
        feed (input, numFrames);

    play (outputs, numOutputFrames);
}

void StretchEngine::play (float* const* outputs, int numOutputFrames) noexcept
{
    const int k = std::min (fill, numOutputFrames);
    const int firstPart = ringSize > 0 ? std::min (k, ringSize - readIndex) : 0;

    for (int c = 0; c < channels; ++c)
    {
        float* out = outputs[c];

        if (out == nullptr)
            continue;

        if (firstPart > 0)
            juce::FloatVectorOperations::copy (out, outputRing.getReadPointer (c, readIndex), firstPart);

        if (k > firstPart)
            juce::FloatVectorOperations::copy (out + firstPart, outputRing.getReadPointer (c, 0), k - firstPart);

        if (k < numOutputFrames)
            juce::FloatVectorOperations::clear (out + k, numOutputFrames - k);
    }

    if (k > 0)
    {
        readIndex = (readIndex + k) % ringSize;
        fill -= k;
    }
}

//==============================================================================
StretchAudioSource::StretchAudioSource (juce::AudioSource* source, int numChannels)
    : input (source),
      channels (std::max (1, numChannels)),
      activeEngine (std::make_unique<StretchEngine>()),
      outputPointers ((size_t) std::max (1, numChannels), nullptr),
      handOverPointers ((size_t) std::max (1, numChannels), nullptr)
{
}

StretchAudioSource::~StretchAudioSource() = default;

void StretchAudioSource::setInputHooks (std::function<bool (int)> newInputReady, std::function<int()> newInputCapacity)
{
    inputReady = std::move (newInputReady);
    inputCapacity = std::move (newInputCapacity);
}

void StretchAudioSource::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    if (input != nullptr)
        input->prepareToPlay (samplesPerBlockExpected, newSampleRate);

    blockSize = std::max (1, samplesPerBlockExpected);
    sampleRate = newSampleRate;

    if (stretchersWanted)
        activeEngine->prepare (channels, blockSize, sampleRate, minimumSpeed, maximumSpeed);
    else
        activeEngine->release();

    // The standby pair gets the same block size, rate and speed range, hence the same input cap,
    // so workBuffer fits either engine after a swap.
    if (standbyInput != nullptr && standbyEngine != nullptr)
    {
        standbyInput->prepareToPlay (samplesPerBlockExpected, newSampleRate);

        if (stretchersWanted)
            standbyEngine->prepare (channels, blockSize, sampleRate, minimumSpeed, maximumSpeed);
        else
            standbyEngine->release();
    }

    clearStandbyState();
    prepared = true;

    workBuffer.setSize (channels, activeEngine->isPrepared() ? std::max (1, activeEngine->getInputCap()) : 1);
    workBuffer.clear();
    handOverBuffer.setSize (channels, handOverFrames);
    handOverBuffer.clear();
    handOverLeft = 0;
    silentFrames = 0;
    needsReset.exchange (true);
}

void StretchAudioSource::releaseResources()
{
    if (input != nullptr)
        input->releaseResources();

    if (standbyInput != nullptr)
        standbyInput->releaseResources();

    // A render that prepares its voices only while they play soon frees
    // what the stretchers hold (the larger part of a voice) once they end.
    prepared = false;
    clearStandbyState();
    handOverLeft = 0;
    activeEngine->release();

    if (standbyEngine != nullptr)
        standbyEngine->release();

    workBuffer.setSize (channels, 0);
    handOverBuffer.setSize (channels, 0);
}

void StretchAudioSource::readInput (juce::AudioSource* source, int numFrames)
{
    for (int done = 0; done < numFrames;)
    {
        // The input was prepared for blocks of blockSize, so longer reads are split: with 512,
        // 1200 frames become 512, 512 and 176. Callers keep numFrames within workLength.
        const int chunk = std::min (blockSize, numFrames - done);
        source->getNextAudioBlock (juce::AudioSourceChannelInfo (&workBuffer, done, chunk));
        done += chunk;
    }
}

void StretchAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (! stretchEnabled.load())
    {
        if (input != nullptr)
            input->getNextAudioBlock (info);
        else
            info.clearActiveBufferRegion();

        // The stretcher's state is stale once the input has played past it,
        // so stretching resumes from a fresh reset.
        needsReset.exchange (true);
        handOverLeft = 0;
        return;
    }

    if (! prepared || input == nullptr || ! activeEngine->isPrepared())
    {
        info.clearActiveBufferRegion();
        return;
    }

    const int n = info.numSamples;
    const double r = limitSpeed (speedRatio.load());

    if (needsReset.load())
    {
        if (inputReady)
        {
            int want = activeEngine->startInput (r) + ceilToInt (n * r) + 64;

            if (inputCapacity)
                want = std::min (want, std::max (0, inputCapacity()));

            if (! inputReady (want))
            {
                info.clearActiveBufferRegion();
                // Counts output frames, so that resetAndPrime can skip the matching input later;
                // the 64-bit sum keeps a long wait from overflowing. needsReset stays set, so the
                // next block tries again.
                silentFrames = (int) std::min<int64_t> ((int64_t) silentFrames + n, INT_MAX);
                return;
            }
        }

        // Cleared before priming, so that a request the owner makes while priming runs is kept for
        // the next block.
        needsReset.exchange (false);
        handOverLeft = 0;
        resetAndPrime (r);
    }

    const int frames = std::min (activeEngine->inputFor (n, r), workLength());
    readInput (input, frames);

    const int bufferChannels = info.buffer->getNumChannels();

    // Channels the buffer lacks are computed and discarded.
    for (int c = 0; c < channels; ++c)
        outputPointers[(size_t) c] = c < bufferChannels ? info.buffer->getWritePointer (c, info.startSample) : nullptr;

    activeEngine->process (workBuffer.getArrayOfReadPointers(), frames, outputPointers.data(), n, r);

    if (handOverLeft > 0)
        fadeFromPreviousEngine (info);

    for (int c = channels; c < bufferChannels; ++c)
        info.buffer->clear (c, info.startSample, n);
}

void StretchAudioSource::fadeFromPreviousEngine (const juce::AudioSourceChannelInfo& info)
{
    // A fade can span blocks: 256 frames with blocks of 100 run as 100, 100 and 56, and done
    // resumes the curve where the last block left it.
    const int k = std::min (info.numSamples, handOverLeft);
    const int done = handOverLength - handOverLeft;

    for (int c = 0; c < channels; ++c)
        handOverPointers[(size_t) c] = handOverBuffer.getWritePointer (c);

    standbyEngine->play (handOverPointers.data(), k);

    const int outputChannels = std::min (channels, info.buffer->getNumChannels());

    for (int c = 0; c < outputChannels; ++c)
    {
        float* out = info.buffer->getWritePointer (c, info.startSample);
        const float* previous = handOverBuffer.getReadPointer (c);

        for (int i = 0; i < k; ++i)
        {
            // Raised cosine: the two gains add up to one and start and end flat.
            const auto phase = juce::MathConstants<double>::pi * (done + i + 1) / (handOverLength + 1);
            // A fade of three frames gives gains of about 0.146, 0.5 and 0.854; dividing by the
            // length plus one keeps the full 0 and 1 just outside the fade.
            const auto gain = (float) (0.5 - 0.5 * std::cos (phase));
            out[i] = out[i] * gain + previous[i] * (1.0f - gain);
        }
    }

    handOverLeft -= k;
}

void StretchAudioSource::resetAndPrime (double speed)
{
    int a = juce::jlimit (0, workLength(), activeEngine->startInput (speed));

    if (inputCapacity)
        a = std::max (0, std::min (inputCapacity(), a));

    if (silentFrames > 0)
    {
        // Keep the clip in time after it waited in silence.
        auto toSkip = (int64_t) std::llround (silentFrames * speed);

        // silentFrames counts output, so 1024 silent frames at speed 2 skip 2048 input frames.
        // They land in workBuffer only to be overwritten, so the priming read has to come after
        // them.
        while (toSkip > 0)
        {
            const int chunk = (int) std::min<int64_t> (toSkip, workLength());
            readInput (input, chunk);
            toSkip -= chunk;
        }

        silentFrames = 0;
    }

    readInput (input, a);
    activeEngine->resetAndPrime (workBuffer.getArrayOfReadPointers(), a, speed);
}

//==============================================================================
void StretchAudioSource::clearStandbyState() noexcept
{
    standbyArmed = false;
    standbyPrimed = false;
    standbyTarget = 0;
    standbySilenceLeft = 0;
    standbyInputLeft = 0;
    standbyBudget = 0;
}

void StretchAudioSource::setStandbySource (juce::AudioSource* source)
{
    standbyInput = source;
    clearStandbyState();
    // A running fade plays from standbyEngine, so it has to end before that engine is replaced or
    // removed.
    handOverLeft = 0;

    if (source != nullptr)
    {
        standbyEngine = std::make_unique<StretchEngine>();

        if (prepared)
        {
            source->prepareToPlay (blockSize, sampleRate);

            if (stretchersWanted)
                standbyEngine->prepare (channels, blockSize, sampleRate, minimumSpeed, maximumSpeed);
        }
    }
    else
    {
        standbyEngine.reset();
    }
}

void StretchAudioSource::primeStandby (int64_t target, int blocksAhead, double speed)
{
    if (! prepared || standbyInput == nullptr || standbyEngine == nullptr || ! standbyEngine->isPrepared())
        return;

    // Keeps priming and swapping from touching the engines together. Whoever comes second returns
    // at once, as the audio thread must not wait.
    if (busy.exchange (true))
        return;

    const double r = limitSpeed (speed);

    // A new target starts over, the same one carries on. The speed is applied only here, so a
    // change during priming takes effect when process runs after the swap.
    if (! standbyArmed || target != standbyTarget)
    {
        standbyTarget = target;
        standbyArmed = true;
        standbyPrimed = false;
        standbySilenceLeft = standbyEngine->getStartPad();
        standbyInputLeft = juce::jlimit (0, workLength(), standbyEngine->startInput (r));
        // Spreads the work so that it can end a block early. For 1024 silent and 7168 input frames
        // with blocksAhead 5, each call handles 8192 / 4 = 2048 frames and four calls suffice. A
        // blocksAhead of 1 or less does everything in one call.
        standbyBudget = std::max (1024, ceilToInt ((double) (standbySilenceLeft + standbyInputLeft)
                                                   / std::max (1, blocksAhead - 1)));
        handOverLeft = 0; // the standby stretcher is about to be reset
        standbyEngine->resetOnly (r);
    }

    if (! standbyPrimed)
    {
        int budget = standbyBudget;

        const int silence = std::min (budget, standbySilenceLeft);
        standbyEngine->feedSilence (silence);
        standbySilenceLeft -= silence;
        budget -= silence;

        const int frames = std::min (budget, standbyInputLeft);

        if (frames > 0)
        {
            // Borrows workBuffer, which getNextAudioBlock also fills, so the two must not run at
            // the same time.
            readInput (standbyInput, frames);
            standbyEngine->feed (workBuffer.getArrayOfReadPointers(), frames);
            standbyInputLeft -= frames;
        }

        standbyPrimed = standbySilenceLeft == 0 && standbyInputLeft == 0;
    }

    busy.store (false);
}

bool StretchAudioSource::swapToStandby (int64_t position)
{
    if (busy.exchange (true))
        return false;

    // The position must match exactly, since the standby engine already holds audio from its
    // target; anywhere else it would play the wrong material.
    const bool canSwap = standbyArmed && standbyPrimed && position == standbyTarget
                      && standbyInput != nullptr && standbyEngine != nullptr;

    if (canSwap)
    {
        std::swap (input, standbyInput);
        std::swap (activeEngine, standbyEngine);
        clearStandbyState();
        silentFrames = 0;
        // The new engine is already primed; a reset left pending would throw that away on the next
        // block.
        needsReset.exchange (false);

        // The previous stretcher still holds the audio that would have
        // followed; fade from it into the new one.
        handOverLength = std::min (handOverFrames, standbyEngine->getFill());
        // After the swap standbyEngine is the previous engine, so the fade is never longer than
        // what its ring still holds; an empty ring gives 0 and no fade.
        handOverLeft = handOverLength;
    }

    busy.store (false);
    return canSwap;
}

bool StretchAudioSource::isStandbyPrimedAt (int64_t position) const noexcept
{
    return standbyArmed && standbyPrimed && position == standbyTarget;
}

} // namespace torvex
