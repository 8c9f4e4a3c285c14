/*
 * Renders one clip voice by pulling each block through a chain of reader, optional read-ahead
 * buffer, resampler and stretcher, then applying the stop fade, the clip gain and the clip's
 * fades. setSource and setStandbySource build the chains, and prepareToPlay sizes them and sets
 * the prepared flag; until then getNextAudioBlock returns without touching the output. Speed
 * reaches either the resampler or the stretcher, depending on the stretch mode, and rate
 * conversion stays in the resampler. Jumps meet in positionStep, which takes over a standby chain
 * that prime left at exactly the requested source sample, or else seeks the main chain. The
 * playing and finished flags carry starts, stops and the end of the source between the control
 * calls and the rendering.
 */
#include "engine/ClipTransportSource.h"

#include "engine/ClipDspParameters.h"
#include "engine/ClipResamplingSource.h"
#include "engine/OfflineRenderFlag.h"
#include "engine/ReadAheadBuffer.h"
#include "engine/StretchAudioSource.h"

#include <climits>

namespace torvex
{

namespace
{
    // Clamping keeps the count inside the int32 fields of FadeRamp: a negative time gives 0 and a
    // very long one INT32_MAX.
    int32_t samplesOf (double seconds, double sampleRate) noexcept
    {
        return (int32_t) std::clamp<int64_t> (secondsToSamples (seconds, sampleRate), 0, INT32_MAX);
    }

    // Source samples the stretcher is kept from reading ahead of the
    // read-ahead buffer's end.
    constexpr int readAheadReserve = 4096;

    // Extra source samples the stretcher's wait asks for beyond its request.
    constexpr int readAheadWaitMargin = 64;
}

//==============================================================================
void FadeRamp::process (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
{
    const int numChannels = buffer.getNumChannels();
    int i = 0;

    // The counts carry over from block to block, so a delay can end in the middle of one. With
    // silenceCount 300 and blocks of 128, the first two blocks are cleared, the third clears 44
    // samples, and the ramp starts at its sample 44.
    if (const int silence = std::min (n, (int) silenceCount); silence > 0)
    {
        for (int c = 0; c < numChannels; ++c)
            buffer.clear (c, start, silence);

        silenceCount -= silence;
        i = silence;
    }

    // Limited to what the silence left of the block; when the silence filled it, this is 0 and
    // passCount is kept for later.
    if (const int pass = std::min ((int) passCount, n - i); pass > 0)
    {
        passCount -= pass;
        i += pass;
    }

    if (i >= n)
        return;

    // A resting ramp has one gain for the rest of the block: a completed fade-in leaves the
    // samples alone, a completed fade-out clears them.
    if (! ramp.isMoving())
    {
        const float gain = gainFor (ramp.target);

        if (gain == 1.0f)
            return;

        for (int c = 0; c < numChannels; ++c)
        {
            if (gain == 0.0f)
                buffer.clear (c, start + i, n - i);
            else
                buffer.applyGain (c, start + i, n - i, gain);
        }

        return;
    }

    auto* const* channels = buffer.getArrayOfWritePointers();

    // The ramp advances once per sample position, outside the channel loop, so all channels get
    // the same gain. If it arrives inside the block, next() goes on returning the target.
    for (; i < n; ++i)
    {
        const float gain = gainFor (ramp.next());

        for (int c = 0; c < numChannels; ++c)
            channels[c][start + i] *= gain;
    }
}

//==============================================================================
ClipDynamicsProcessor::ClipDynamicsProcessor()
{
    gainRamp.setCurrentAndTarget (1.0f);
    fadeIn.curve = 0.5f;
    fadeOut.curve = 0.5f;
}

// Lengths are kept in seconds and turned into steps again here, so a new rate keeps their
// duration. The gain ramp gets 480 steps at 48000 Hz and 441 at 44100 Hz. A ramp under way keeps
// its current value and heads for its target over the new count.
void ClipDynamicsProcessor::prepare (double rate) noexcept
{
    sampleRate = rate;

    gainRampRate = rate;
    gainRampLength = gainRampSeconds;
    gainRamp.setSteps ((int) std::floor (gainRampLength * gainRampRate));

    for (auto* fade : { &fadeIn, &fadeOut })
    {
        fade->sampleRate = rate;
        fade->ramp.setSteps (FadeRamp::stepsFor (fade->length, rate));
    }
}

void ClipDynamicsProcessor::resetRamps() noexcept
{
    // Dropping the steps ends any running ramp. They are restored after the jump so that later
    // gain changes are smoothed again.
    gainRamp.setSteps (0);
    gainRamp.setCurrentAndTarget (requestedGain.load());
    gainRamp.setSteps ((int) std::floor (gainRampLength * gainRampRate));
}

// A positive delay is played as silence before a ramp from 0. A negative one means that playback
// begins inside the fade, so the ramp starts part of the way up and lasts only for the remainder.
// With length 2 and delay -0.5 it starts at 0.25 and runs for 1.5 seconds, which keeps the slope
// of the full fade.
void ClipDynamicsProcessor::setFadeIn (double length, double delay, bool reset) noexcept
{
    float startValue = 0.0f;

    if (delay > 0.0)
    {
        fadeIn.silenceCount = samplesOf (delay, sampleRate);
        startValue = 0.0f;
    }
    else
    {
        fadeIn.silenceCount = 0;
        startValue = (length > 0.0 && -delay / length < 1.0) ? (float) (-delay / length) : 1.0f;
        length = std::max (length + delay, 0.0);
    }

    // This stops the old ramp before setLength changes the step count, and the final setTarget
    // then starts the new one with that count. Without a reset the ramp rests at its existing
    // target, so a fade that has already opened is not played again.
    fadeIn.ramp.setCurrentAndTarget (reset ? startValue : fadeIn.ramp.target);

    if (length != fadeIn.length)
        fadeIn.setLength (length);

    fadeIn.ramp.setTarget (1.0f);
}

void ClipDynamicsProcessor::setFadeOut (double length, double delay, bool reset) noexcept
{
    float startValue = 1.0f;

    if (delay > 0.0)
    {
        fadeOut.passCount = samplesOf (delay, sampleRate);
        startValue = 1.0f;
    }
    else
    {
        const double remaining = std::max (length + delay, 0.0);
        fadeOut.passCount = 0;
        startValue = length > 0.0 ? (float) std::max (remaining / length, 0.0) : 0.0f;
        length = remaining;
    }

    fadeOut.ramp.setCurrentAndTarget (reset ? startValue : fadeOut.ramp.target);

    if (length != fadeOut.length)
        fadeOut.setLength (length);

    fadeOut.ramp.setTarget (0.0f);
}

// A ramp resting at 1 with no silence pending makes FadeRamp::process return without changing a
// sample. The zero length also leaves no steps behind for a later fade to inherit.
void ClipDynamicsProcessor::switchFadeInOff() noexcept
{
    fadeIn.silenceCount = 0;
    fadeIn.setLength (0.0);
    fadeIn.ramp.setCurrentAndTarget (1.0f);
}

// Off means resting at 1 here too, not at the fade-out's usual target of 0, which would silence
// the clip.
void ClipDynamicsProcessor::switchFadeOutOff() noexcept
{
    fadeOut.passCount = 0;
    fadeOut.setLength (0.0);
    fadeOut.ramp.setCurrentAndTarget (1.0f);
}

void ClipDynamicsProcessor::process (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
{
    if (n <= 0)
        return;

    // Calling this for each block is harmless while the request is unchanged: setTarget returns
    // early for an equal target, so a running ramp is not restarted.
    gainRamp.setTarget (requestedGain.load());

    if (gainRamp.isMoving())
    {
        auto* const* channels = buffer.getArrayOfWritePointers();
        const int numChannels = buffer.getNumChannels();

        for (int i = 0; i < n; ++i)
        {
            const float gain = gainRamp.next();

            for (int c = 0; c < numChannels; ++c)
                channels[c][start + i] *= gain;
        }
    }
    else if (gainRamp.target != 1.0f)
    {
        buffer.applyGain (start, n, gainRamp.target);
    }

    fadeIn.process (buffer, start, n);
    fadeOut.process (buffer, start, n);
}

//==============================================================================
ClipTransportSource::ClipTransportSource (std::shared_ptr<ClipDynamicsProcessor> dynamicsToUse)
    : dynamics (dynamicsToUse != nullptr ? std::move (dynamicsToUse) : std::make_shared<ClipDynamicsProcessor>())
{
}

// Goes through setSource so that the chain is released and taken down in dependency order while
// the members it refers to still exist. The source must therefore outlive this object or be
// detached with setSource (nullptr) first.
ClipTransportSource::~ClipTransportSource()
{
    setSource (nullptr);
    dynamics.reset();
}

void ClipTransportSource::setSource (juce::PositionableAudioSource* newSource, int newReadAheadSize,
                                     juce::TimeSliceThread* thread, double newSourceSampleRate, int newMaxChannels)
{
    // Cleared before anything is dismantled, so that getNextAudioBlock stays out until the next
    // prepareToPlay.
    prepared.store (false);

    if (newSource == source)
    {
        if (newSource == nullptr)
            return;

        // Setting the same source again takes the old chain down completely first. Otherwise the
        // old chain would be released at the end, after the new one had been built over the same
        // source.
        setSource (nullptr);
    }

    // The old chains go at the end, once the new one is in place.
    auto* oldMaster = master;
    auto oldStretch = std::move (stretch);
    auto oldResampler = std::move (resampler);
    auto oldBuffer = std::move (buffer);
    auto oldStandbyResampler = std::move (standbyResampler);
    auto oldStandbyBuffer = std::move (standbyBuffer);

    // These raw pointers may point into the buffers just moved away, so they are cleared together
    // with them.
    standbySource = nullptr;
    standbyPositionable = nullptr;
    standbyPrimedPosition = -1;
    positionable = nullptr;
    master = nullptr;
    source = nullptr;

    maxChannels = std::max (1, newMaxChannels);
    readAheadThread = newSource != nullptr ? thread : nullptr;
    readAheadSize = (newSource != nullptr && thread != nullptr) ? std::max (0, newReadAheadSize) : 0;

    if (newSource != nullptr)
    {
        if (readAheadSize > 0)
        {
            // The read-ahead buffer takes the reader's place as the positionable, so seeks,
            // lengths and end checks go through it from here on.
            buffer = std::make_unique<ReadAheadBuffer> (newSource, *readAheadThread, readAheadSize, maxChannels, true);
            positionable = buffer.get();
        }
        else
        {
            positionable = newSource;
        }

        positionable->setNextReadPosition (0);

        if (newSourceSampleRate > 0.0)
        {
            // The resampler does not own its input: the reader belongs to the caller and the
            // read-ahead buffer to this class.
            resampler = std::make_unique<ClipResamplingSource> (positionable, false, maxChannels);
            stretch = std::make_unique<StretchAudioSource> (resampler.get(), maxChannels);
            master = stretch.get();

            if (buffer != nullptr)
            {
                // The hooks look up buffer when they are called instead of capturing it, so they
                // follow the main chain after positionStep has swapped buffers. Both use the plain
                // rate ratio without the speed, as the resampler does in stretch mode.
                stretch->setInputHooks (
                    [this] (int numSamples)
                    {
                        if (buffer == nullptr)
                            return true;

                        const double ratio = (sourceSampleRate > 0.0 && outputSampleRate > 0.0)
                                               ? sourceSampleRate / outputSampleRate : 1.0;
                        // Converts output samples to source samples, rounded up: with a 96000 Hz
                        // source and 48000 Hz output, 512 samples ask for 512 * 2 + 64 = 1088.
                        return waitForBuffer (*buffer, (int) std::ceil (numSamples * ratio) + readAheadWaitMargin);
                    },
                    [this]
                    {
                        const double ratio = (sourceSampleRate > 0.0 && outputSampleRate > 0.0)
                                               ? outputSampleRate / sourceSampleRate : 1.0;
                        // The buffer's capacity less the reserve, in output samples: a read-ahead
                        // of 32768 at 96000 Hz with 48000 Hz output gives (32768 - 4096) / 2 =
                        // 14336. A buffer smaller than the reserve gives 0.
                        return std::max (0, (int) ((readAheadSize - readAheadReserve) * ratio));
                    });
            }
        }
        else
        {
            master = positionable;
        }

        source = newSource;
    }

    sourceSampleRate = newSource != nullptr ? newSourceSampleRate : 0.0;
    // finished is not touched: if the old source was playing, the next block rendered after
    // preparing, without a start, is silent and sets it.
    playing.exchange (false);

    // The old master may be the caller's own source when no sample rate was given, so the previous
    // source must stay alive until this call returns.
    if (oldMaster != nullptr)
        oldMaster->releaseResources();

    // Each stage holds a pointer to the one before it, so they are destroyed from the output end
    // back to the read-ahead buffers.
    oldStretch.reset();
    oldResampler.reset();
    oldStandbyResampler.reset();
    oldBuffer.reset();
    oldStandbyBuffer.reset();
}

void ClipTransportSource::setStandbySource (juce::PositionableAudioSource* newStandbySource)
{
    auto oldStandbyResampler = std::move (standbyResampler);
    auto oldStandbyBuffer = std::move (standbyBuffer);
    standbyPrimedPosition = -1;
    standbySource = nullptr;
    standbyPositionable = nullptr;

    // The stretcher may still point at the old standby resampler, so it is detached before that
    // resampler is released and destroyed.
    if (stretch != nullptr)
        stretch->setStandbySource (nullptr);

    if (oldStandbyResampler != nullptr)
        oldStandbyResampler->releaseResources();

    if (newStandbySource != nullptr && stretch != nullptr)
    {
        newStandbySource->setNextReadPosition (0);
        standbySource = newStandbySource;
        standbyPositionable = newStandbySource;

        // With read-ahead, the standby is a complete second chain that positionStep swaps in
        // whole. Without it, the standby resampler is handed to the stretcher, which reads it
        // itself while priming.
        if (buffer != nullptr && readAheadThread != nullptr)
        {
            standbyBuffer = std::make_unique<ReadAheadBuffer> (newStandbySource, *readAheadThread, readAheadSize, maxChannels, true);
            standbyPositionable = standbyBuffer.get();
            standbyResampler = std::make_unique<ClipResamplingSource> (standbyPositionable, false, maxChannels);
            applyResamplerLimits();

            // The stretcher is not told about this chain, so it is prepared here, or by
            // prepareToPlay if that has yet to run.
            if (prepared.load())
                standbyResampler->prepareToPlay (blockSize, outputSampleRate);
        }
        else
        {
            standbyResampler = std::make_unique<ClipResamplingSource> (newStandbySource, false, maxChannels);
            applyResamplerLimits();
            stretch->setStandbySource (standbyResampler.get());
        }
    }

    oldStandbyResampler.reset();
    oldStandbyBuffer.reset();
}

//==============================================================================
double ClipTransportSource::mainResamplerRatio() const noexcept
{
    // The result is in source samples per output sample. A 96000 Hz source at 48000 Hz output and
    // speed 1.5 gives 3 in repitch mode, but 2 in stretch mode, where the stretcher handles the
    // speed. Unknown rates give 1.
    if (! (sourceSampleRate > 0.0 && outputSampleRate > 0.0))
        return 1.0;

    double speed = 1.0;

    if (stretchMode.load() == 0)
    {
        // The resampler's buffer is made for speeds up to 4; beyond that it
        // would have to grow on the audio thread.
        speed = speedRatio.load();
        speed = (speed > 0.0 && std::isfinite (speed)) ? std::clamp (speed, 0.25, 4.0) : 1.0;
    }

    return sourceSampleRate * speed / outputSampleRate;
}

// The factor 4 matches the upper speed clamp in mainResamplerRatio, so the two must change
// together. A new maximum counts only from the resampler's next prepareToPlay, so this has to run
// before it.
void ClipTransportSource::applyResamplerLimits()
{
    const bool ratesKnown = sourceSampleRate > 0.0 && outputSampleRate > 0.0;
    const double rateRatio = ratesKnown ? sourceSampleRate / outputSampleRate : 1.0;

    if (resampler != nullptr)
        resampler->setMaximumRatio (4.0 * rateRatio);

    if (standbyResampler != nullptr)
    {
        standbyResampler->setMaximumRatio (4.0 * rateRatio);
        // A buffered standby will replace the main chain, so it needs the same ratio, speed
        // included. An unbuffered one feeds the stretcher and converts the rate only.
        standbyResampler->setResamplingRatio (standbyBuffer != nullptr ? mainResamplerRatio() : rateRatio);
    }
}

// Pushes the stored speed and mode into the chain. It is repeated after a chain swap, because the
// incoming resampler still has the ratio it was primed with.
void ClipTransportSource::applyRates()
{
    if (resampler != nullptr)
        resampler->setResamplingRatio (mainResamplerRatio());

    if (stretch != nullptr)
    {
        stretch->stretchEnabled.exchange (stretchMode.load() == 1);
        stretch->speedRatio.exchange (speedRatio.load());
    }
}

void ClipTransportSource::prepareToPlay (int newBlockSize, double newOutputSampleRate)
{
    prepared.store (false);
    blockSize = newBlockSize;
    outputSampleRate = newOutputSampleRate;

    // Both calls need the new output rate stored above, and the limits must be set before the
    // resamplers allocate in their own prepareToPlay.
    applyResamplerLimits();
    applyRates();

    if (master != nullptr)
        master->prepareToPlay (newBlockSize, newOutputSampleRate);

    if (standbyBuffer != nullptr && standbyResampler != nullptr)
        standbyResampler->prepareToPlay (newBlockSize, newOutputSampleRate);

    dynamics->prepare (newOutputSampleRate);
    // Set last, so that rendering starts only when the whole chain and the ramps are ready.
    prepared.store (true);
}

void ClipTransportSource::releaseResources()
{
    prepared.store (false);

    if (master != nullptr)
        master->releaseResources();

    if (standbyBuffer != nullptr && standbyResampler != nullptr)
        standbyResampler->releaseResources();
}

//==============================================================================
void ClipTransportSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (master == nullptr || ! prepared.load())
        return;

    // Neither playing nor finished means that playback ended without a final block, for example
    // after setSource on a playing source. One silent block is given and the voice then reports
    // itself finished.
    if (! playing.load() && ! finished.load())
    {
        info.clearActiveBufferRegion();
        finished.exchange (true);
        return;
    }

    master->getNextAudioBlock (info);

    const int n = info.numSamples;

    // Taking the flag with exchange makes the fade happen once. A block of 512 ramps down over its
    // first 256 samples, reaching 0.5 at sample 128, and the rest is cleared; a block of 100
    // squeezes the whole fade into 100.
    if (! playing.load() && finished.load() && fadeOnStop.exchange (false))
    {
        const int k = std::min (stopFadeSamples, n);

        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
        {
            auto* samples = info.buffer->getWritePointer (c, info.startSample);

            for (int i = 0; i < k; ++i)
                samples[i] *= 1.0f - (float) i / (float) k;

            if (n > k)
                juce::FloatVectorOperations::clear (samples + k, n - k);
        }
    }

    // Checked after rendering, so the block that runs over the end is still heard. For a length of
    // 1000 the source ends once the read position reaches 1002; a looping source never ends here.
    if (positionable == nullptr
        || (! positionable->isLooping() && positionable->getNextReadPosition() > positionable->getTotalLength() + 1))
    {
        playing.exchange (false);
        finished.exchange (true);
        fadeOnStop.exchange (false);
    }

    // Runs last, on output samples, so the fades are timed in output time whatever the speed;
    // applyFades converts for this.
    dynamics->process (*info.buffer, info.startSample, n);
}

//==============================================================================
int64_t ClipTransportSource::toSourceSamples (int64_t outputSamples) const noexcept
{
    if (sourceSampleRate > 0.0 && outputSampleRate > 0.0)
        return (int64_t) std::llround ((double) outputSamples * sourceSampleRate / outputSampleRate);

    return outputSamples;
}

void ClipTransportSource::setNextReadPosition (juce::int64 newPosition)
{
    positionStep (toSourceSamples (newPosition));
}

void ClipTransportSource::setSourcePosition (double seconds)
{
    if (! (outputSampleRate > 0.0))
        return;

    // Seconds are rounded to output samples first and to source samples second, exactly as in
    // prime. positionStep compares positions for equality, so a different rounding here could miss
    // a primed chain by one sample.
    positionStep (toSourceSamples (secondsToSamples (seconds, outputSampleRate)));
}

void ClipTransportSource::positionStep (int64_t p)
{
    // 1. A stretcher primed at the target takes over at once.
    if (stretchMode.load() == 1 && stretch != nullptr && stretch->swapToStandby (p))
    {
        // The stretcher has already switched its input, so only the pointers held here have to
        // follow. The former main reader becomes the standby, ready to be primed for the next
        // jump. There are no buffers to swap, as the stretcher gets a standby only without
        // read-ahead.
        std::swap (standbySource, source);
        std::swap (standbyPositionable, positionable);
        std::swap (standbyResampler, resampler);
        return;
    }

    // 2. A read-ahead chain primed at the target becomes the main chain.
    if (standbyBuffer != nullptr && p == standbyPrimedPosition)
    {
        // All four move together, since each resampler reads from its own positionable and that
        // from its own source. The former main chain is kept as the new standby.
        std::swap (standbySource, source);
        std::swap (standbyPositionable, positionable);
        std::swap (standbyBuffer, buffer);
        std::swap (standbyResampler, resampler);
        ++chainSwaps;
        // The new standby is still where the old playback left off. If the mark stayed, the next
        // jump to this position would swap in a chain standing elsewhere.
        standbyPrimedPosition = -1;

        // The stretcher holds a pointer to its input and would otherwise go on reading the former
        // main chain.
        if (stretch != nullptr)
            stretch->setInput (resampler.get());

        applyRates();

        if (stretch != nullptr)
            stretch->needsReset.exchange (true);

        return;
    }

    // 3. Otherwise the main chain seeks.
    if (positionable != nullptr)
        positionable->setNextReadPosition (p);

    // The resampler still holds input from before the seek, so it is flushed after the reader has
    // moved, not before.
    if (resampler != nullptr)
        resampler->flushBuffers();

    if (stretch != nullptr)
        stretch->needsReset.exchange (true);
}

// Reports how far the chain has read from its positionable, converted to output samples, not which
// sample is being heard.
juce::int64 ClipTransportSource::getNextReadPosition() const
{
    if (positionable == nullptr)
        return 0;

    const auto position = positionable->getNextReadPosition();

    if (sourceSampleRate > 0.0 && outputSampleRate > 0.0)
        return (juce::int64) std::llround ((double) position * outputSampleRate / sourceSampleRate);

    return position;
}

juce::int64 ClipTransportSource::getTotalLength() const
{
    if (positionable == nullptr)
        return 0;

    // The length is given at the output rate: 96000 source samples at 48000 Hz count as 88200 at
    // 44100 Hz.
    const auto length = positionable->getTotalLength();

    if (sourceSampleRate > 0.0 && outputSampleRate > 0.0)
        return (juce::int64) std::llround ((double) length * outputSampleRate / sourceSampleRate);

    return length;
}

bool ClipTransportSource::isLooping() const
{
    return positionable != nullptr && positionable->isLooping();
}

//==============================================================================
void ClipTransportSource::start() noexcept
{
    if (master == nullptr || playing.load())
        return;

    // playing is set before finished is cleared, because getNextAudioBlock takes both being false
    // as the end of playback. Clearing fadeOnStop drops a stop fade that was never rendered.
    playing.exchange (true);
    finished.exchange (false);
    fadeOnStop.exchange (false);
}

void ClipTransportSource::stop (int mode) noexcept
{
    // Only a source that was playing becomes finished here. The block rendered after that still
    // pulls audio, which gives mode 1 something to fade.
    if (playing.exchange (false))
        finished.exchange (true);

    fadeOnStop.exchange (mode == 1);
}

void ClipTransportSource::setSpeedRatio (double ratio)
{
    speedRatio.exchange (ratio);

    // Before preparation the value is only stored; prepareToPlay applies it.
    if (prepared.load())
        applyRates();
}

void ClipTransportSource::setStretchMode (int mode)
{
    stretchMode.exchange (mode);

    if (prepared.load())
        applyRates();
}

void ClipTransportSource::setGain (float gain) noexcept
{
    // The change is heard from the next processed block on, through the gain ramp.
    dynamics->requestedGain.exchange (gain);
}

float ClipTransportSource::getGain() const noexcept
{
    return dynamics->requestedGain.load();
}

//==============================================================================
void ClipTransportSource::prime (int blocksAhead, double sourceSeconds, double ratio)
{
    if (! prepared.load() || stretch == nullptr || standbyResampler == nullptr || standbyPositionable == nullptr
        || ! (outputSampleRate > 0.0))
        return;

    const auto p = toSourceSamples (secondsToSamples (sourceSeconds, outputSampleRate));

    if (standbyBuffer == nullptr)
    {
        // The stretcher primes over several calls: the standby reader is
        // positioned once, when priming for this target begins, and then
        // read on by the stretcher.
        if (! stretch->isStandbyArmedAt (p))
        {
            standbyPositionable->setNextReadPosition (p);
            standbyResampler->setResamplingRatio ((sourceSampleRate > 0.0) ? sourceSampleRate / outputSampleRate : 1.0);
            standbyResampler->flushBuffers();
        }

        // Called again for the same target, this continues the priming already begun; the reader
        // must not be repositioned in between.
        stretch->primeStandby (p, blocksAhead, ratio);
        return;
    }

    // Repeated calls for the same target return here, so the data already read ahead is not thrown
    // away.
    if (p == standbyPrimedPosition)
        return;

    standbyPrimedPosition = p;
    standbyBuffer->setNextReadPosition (p);
    standbyResampler->setResamplingRatio (mainResamplerRatio());
    standbyResampler->flushBuffers();
}

void ClipTransportSource::applyFades (const ClipDspParameters& p, bool reset, double x)
{
    // Region and fade times are in source seconds, and dividing by the speed turns them into
    // output seconds. An unusable speed counts as 1.
    const double s = (p.speedRatio > 0.0 && std::isfinite (p.speedRatio)) ? p.speedRatio : 1.0;
    auto& d = *dynamics;

    // Both values must be zero: a fade of no length that starts after the clip's beginning still
    // has to silence what comes before it.
    if (p.fadeIn <= 0.0 && p.fadeInStart == 0.0)
    {
        d.switchFadeInOff();
    }
    else
    {
        d.setFadeInCurve ((float) p.fadeInCurve);
        // With a region start of 10, fadeIn 2, fadeInStart -1, position 10 and speed 2, the length
        // is 1.5 and the delay -0.5. setFadeIn then starts at one third and reaches full level
        // after 1 second, which is 2 seconds of source.
        d.setFadeIn ((p.fadeIn - p.fadeInStart) / s, (p.regionStart + p.fadeInStart - x) / s, reset);
    }

    if (p.fadeOut <= 0.0 && p.fadeOutEnd == 0.0)
    {
        d.switchFadeOutOff();
    }
    else
    {
        d.setFadeOutCurve ((float) p.fadeOutCurve);
        // With a region end of 20, fadeOut 4, fadeOutEnd 0, position 10 and speed 2, the audio
        // passes for 3 seconds and then fades over 2, ending at the region's end.
        d.setFadeOut ((p.fadeOut - p.fadeOutEnd) / s, (p.regionEnd - p.fadeOut - x) / s, reset);
    }
}

//==============================================================================
bool ClipTransportSource::waitForBuffer (const ReadAheadBuffer& readAhead, int sourceSamples) const noexcept
{
    // Read once, so that the choice of timeout and the counting of a failure agree even if the
    // flag changes during the wait.
    const bool offline = offlineRenderActive.load();

    if (readAhead.waitUntilReady (sourceSamples, offline ? offlineReadAheadWaitMs.load() : liveReadAheadWaitMs))
        return true;

    if (offline)
        offlineReadAheadTimeouts.fetch_add (1);

    return false;
}

bool ClipTransportSource::waitForReadAhead (int numOutputSamples) noexcept
{
    if (buffer == nullptr || numOutputSamples <= 0)
        return true;

    // Unlike the stretcher's hook, this includes the repitch speed: at a ratio of 3, 512 output
    // samples need 1536 source samples.
    return waitForBuffer (*buffer, (int) std::ceil (numOutputSamples * mainResamplerRatio()));
}

} // namespace torvex
