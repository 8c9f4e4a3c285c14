/*
 * Plays an input at a variable ratio by pulling it into a ring buffer and interpolating linearly
 * between neighbouring samples. A low-pass filter runs on the input when the ratio is above 1 and
 * on the output when it is below. The setters only store values, which getNextAudioBlock picks up
 * at its next block. One lock guards the ring and the filter state: preparing and releasing wait
 * for it, while rendering and flushing only try it.
 */
#include "engine/ClipResamplingSource.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace torvex
{

namespace
{
    /** Whether two ratios differ beyond floating-point noise. */
    bool ratiosDiffer (double a, double b) noexcept
    {
        // The tolerance grows with the ratios' size. Two zeros count as equal, since the
        // difference must also exceed DBL_MIN.
        const auto difference = std::abs (a - b);
        return difference > DBL_MIN && difference > DBL_EPSILON * std::max (std::abs (a), std::abs (b));
    }

    // Ratios within this band around 1 play unfiltered.
    constexpr double upperUnityBound = 1.0001;
    constexpr double lowerUnityBound = 0.9999;
}

ClipResamplingSource::ClipResamplingSource (juce::AudioSource* inputSource, bool shouldOwnInput, int numChannels)
    : input (inputSource), ownsInput (shouldOwnInput), channels (std::max (0, numChannels))
{
    jassert (input != nullptr);
    allocateChannelState();
    createLowPass (ratio);
}

ClipResamplingSource::~ClipResamplingSource()
{
    if (ownsInput)
        delete input;
}

void ClipResamplingSource::setResamplingRatio (double newRatio)
{
    // The ratio is input samples consumed per output sample. At 0 the read position stands still.
    ratio.store (std::max (0.0, newRatio));
}

double ClipResamplingSource::getResamplingRatio() const
{
    return ratio.load();
}

void ClipResamplingSource::setMaximumRatio (double newMaximum)
{
    // This limits nothing: prepareToPlay uses it to size the ring, so it has an effect only from
    // the next prepare on.
    maxRatio.store (std::max (0.0, newMaximum));
}

double ClipResamplingSource::getMaximumRatio() const
{
    return maxRatio.load();
}

void ClipResamplingSource::allocateChannelState()
{
    filterStates.assign ((size_t) channels, FilterState {});
    outputPointers.assign ((size_t) channels, nullptr);
    inputPointers.assign ((size_t) channels, nullptr);
}

void ClipResamplingSource::flushBuffers()
{
    // The flag is raised before the lock is tried. If another thread holds the lock, the request
    // stays pending and a later audio block carries it out, so the caller never waits.
    flushPending.store (true);
    std::unique_lock<std::recursive_mutex> cl (callbackLock, std::try_to_lock);

    if (cl.owns_lock())
        flushNow();
}

void ClipResamplingSource::flushNow() noexcept
{
    // Needs callbackLock held. The flag is lowered first, so a request that arrives during the
    // clearing is kept for another flush.
    flushPending.store (false);
    buffer.clear();
    bufferPos = 0;
    samplesInBuffer = 0;
    subSampleOffset = 0.0;

    for (auto& state : filterStates)
        state = FilterState {};
}

void ClipResamplingSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    const std::lock_guard<std::recursive_mutex> cl (callbackLock);

    // Work from one snapshot of the ratios.
    const double currentRatio = ratio.load();
    const double currentMaximum = maxRatio.load();

    // At ratio 2, an output of 512 samples at 48000 Hz has the input prepared for 1024 samples at
    // 96000 Hz.
    input->prepareToPlay (juce::roundToInt (samplesPerBlockExpected * currentRatio), sampleRate * currentRatio);

    // The extra 32 cover the margins getNextAudioBlock adds. For blocks of 512 and a maximum of 2
    // the ring holds 1056, and a block at ratio 2 asks for 1024 + 3 + 8 = 1035.
    const auto length = juce::roundToInt (std::max (currentMaximum, currentRatio) * samplesPerBlockExpected) + 32;

    if (buffer.getNumChannels() != channels || buffer.getNumSamples() != length)
        buffer.setSize (channels, length, false, true, false);

    allocateChannelState();
    createLowPass (currentRatio);
    flushNow();
}

void ClipResamplingSource::releaseResources()
{
    const std::lock_guard<std::recursive_mutex> cl (callbackLock);
    input->releaseResources();
    // The ring is left empty, so a block rendered without a new prepare has to grow it again.
    buffer.setSize (channels, 0);
    bufferPos = 0;
    samplesInBuffer = 0;
}

ClipResamplingSource::Coefficients ClipResamplingSource::makeLowPass (double forRatio) noexcept
{
    // The cutoff is a fraction of the rate the filter runs at, and equals half the lower of the
    // two rates: ratios 2 and 0.5 both give 0.25. The floor of 0.001 keeps the tangent away from
    // 0, where its inverse would be infinite.
    auto proportionalRate = forRatio > 1.0 ? 0.5 / forRatio : 0.5 * forRatio;
    proportionalRate = std::max (proportionalRate, 0.001);

    const auto n = 1.0 / std::tan (juce::MathConstants<double>::pi * proportionalRate);
    const auto nSquared = n * n;
    const auto c = 1.0 / (1.0 + juce::MathConstants<double>::sqrt2 * n + nSquared);

    // Already normalised, hence the 1 in fourth place, which applyFilter skips. At ratio 2, n is 1
    // and c about 0.293, so the last two values are about 0 and 0.172. A constant input then
    // settles at 4 * 0.293 / 1.172 = 1, its own level.
    return { c,
             2.0 * c,
             c,
             1.0,
             2.0 * c * (1.0 - nSquared),
             c * (1.0 - juce::MathConstants<double>::sqrt2 * n + nSquared) };
}

void ClipResamplingSource::createLowPass (double forRatio) noexcept
{
    coefficients = makeLowPass (forRatio);
    lastRatio = forRatio;
}

void ClipResamplingSource::applyFilter (float* samples, int numSamples, FilterState& state) const noexcept
{
    const auto [c0, c1, c2, c3, c4, c5] = coefficients;
    juce::ignoreUnused (c3);

    for (int i = 0; i < numSamples; ++i)
    {
        const double in = samples[i];
        // Each output depends on the last two inputs and outputs of its channel. The state carries
        // them across calls, so consecutive blocks join without a seam.
        auto out = c0 * in + c1 * state.x1 + c2 * state.x2 - c4 * state.y1 - c5 * state.y2;

        // Keep decaying tails out of the denormal range.
        if (out > -1.0e-8 && out < 1.0e-8)
            out = 0.0;

        state.x2 = state.x1;
        state.x1 = in;
        state.y2 = state.y1;
        state.y1 = out;
        samples[i] = (float) out;
    }
}

void ClipResamplingSource::growBuffer (int newLength)
{
    // Unrolls the ring so that the samples not yet consumed start at index 0;
    // this allocates, which a large enough maximum ratio avoids.
    juce::AudioBuffer<float> grown (channels, newLength);
    grown.clear();

    const auto oldLength = buffer.getNumSamples();
    const auto ringChannels = std::min (channels, buffer.getNumChannels());
    // An empty ring keeps nothing, which also avoids a modulo by 0 below.
    const auto toKeep = oldLength > 0 ? std::clamp (samplesInBuffer, 0, oldLength) : 0;

    for (int ch = 0; ch < ringChannels; ++ch)
    {
        const auto* src = buffer.getReadPointer (ch);
        auto* dst = grown.getWritePointer (ch);

        // With a ring of 8, a position of 6 and 4 samples waiting, indices 6, 7, 0 and 1 move to 0
        // to 3.
        for (int i = 0; i < toKeep; ++i)
            dst[i] = src[(bufferPos + i) % oldLength];
    }

    buffer = std::move (grown);
    bufferPos = 0;
    samplesInBuffer = toKeep;
}

void ClipResamplingSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    std::unique_lock<std::recursive_mutex> cl (callbackLock, std::try_to_lock);

    if (! cl.owns_lock())
    {
        // Another thread prepares or releases this source.
        info.clearActiveBufferRegion();
        return;
    }

    if (flushPending.load())
        flushNow();

    // Read once: the amount of input fetched, the steps taken and the filter chosen must all
    // agree, even if the ratio is set during the block.
    const double r = ratio.load();

    // A new ratio gets a new filter; its state carries on, so no click.
    if (ratiosDiffer (r, lastRatio))
        createLowPass (r);

    const auto numSamples = info.numSamples;
    // Interpolation looks one sample ahead, and a fraction may carry over from the last block, so
    // a few samples more than numSamples * r are kept ready. For 512 samples at 1.5 that is 768 +
    // 3 = 771.
    const auto needed = juce::roundToInt (numSamples * r) + 3;

    // Growing by 32 where 8 would do leaves room for small rises of the ratio without another
    // allocation.
    if (buffer.getNumSamples() < needed + 8 || buffer.getNumChannels() != channels)
        growBuffer (needed + 32);

    const auto length = buffer.getNumSamples();
    bufferPos %= length;

    const auto channelsToProcess = std::min (channels, info.buffer->getNumChannels());

    // Top the ring up with input, filtering it first when down-sampling.
    while (samplesInBuffer < needed)
    {
        const auto endOfValid = (bufferPos + samplesInBuffer) % length;
        // A read may not cross the ring's end. With length 1056, position 1000, 40 samples held
        // and 771 needed, the first pass reads 16 at index 1040 and the second reads 715 at index
        // 0.
        const auto toRead = std::min (needed - samplesInBuffer, length - endOfValid);

        const juce::AudioSourceChannelInfo readInfo (&buffer, endOfValid, toRead);
        input->getNextAudioBlock (readInfo);

        // Only the samples just read are filtered. Those left from the last block have been
        // through already, and a second pass would dull them.
        if (r > upperUnityBound)
            for (int ch = 0; ch < channelsToProcess; ++ch)
                applyFilter (buffer.getWritePointer (ch, endOfValid), toRead, filterStates[(size_t) ch]);

        samplesInBuffer += toRead;
    }

    for (int ch = 0; ch < channelsToProcess; ++ch)
    {
        // Taken only now because growBuffer may have replaced the ring's memory.
        outputPointers[(size_t) ch] = info.buffer->getWritePointer (ch, info.startSample);
        inputPointers[(size_t) ch] = buffer.getReadPointer (ch);
    }

    // Both comparisons are exact on purpose. After a glide back to ratio 1 the offset may rest at
    // 0.3, say, and interpolation then goes on at that offset, since dropping it would make the
    // signal jump.
    if (r == 1.0 && subSampleOffset == 0.0)
    {
        // At the file's own rate every output sample is an input sample as
        // it is: the interpolation below would give the same values.
        const auto firstPart = std::min (numSamples, length - bufferPos);

        for (int ch = 0; ch < channelsToProcess; ++ch)
        {
            juce::FloatVectorOperations::copy (outputPointers[(size_t) ch], inputPointers[(size_t) ch] + bufferPos, firstPart);

            if (numSamples > firstPart)
                juce::FloatVectorOperations::copy (outputPointers[(size_t) ch] + firstPart, inputPointers[(size_t) ch],
                                                   numSamples - firstPart);
        }

        bufferPos = (bufferPos + numSamples) % length;
        samplesInBuffer -= numSamples;
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto alpha = (float) subSampleOffset;
            const auto nextPos = bufferPos + 1 < length ? bufferPos + 1 : 0;

            for (int ch = 0; ch < channelsToProcess; ++ch)
            {
                const auto* ring = inputPointers[(size_t) ch];
                outputPointers[(size_t) ch][i] = ring[bufferPos] + alpha * (ring[nextPos] - ring[bufferPos]);
            }

            subSampleOffset += r;

            // A loop, as one step may pass several samples: offset 0.75 plus ratio 2.5 makes 3.25,
            // which consumes three and leaves 0.25.
            while (subSampleOffset >= 1.0)
            {
                if (++bufferPos >= length)
                    bufferPos = 0;

                --samplesInBuffer;
                subSampleOffset -= 1.0;
            }
        }
    }

    if (r < lowerUnityBound)
    {
        // Remove the images that up-sampling leaves above the input's band.
        for (int ch = 0; ch < channelsToProcess; ++ch)
            applyFilter (outputPointers[(size_t) ch], numSamples, filterStates[(size_t) ch]);
    }
    else if (r <= upperUnityBound && numSamples > 0)
    {
        // Unfiltered: keep the filter's history following the signal, so it
        // starts without a click when the ratio moves away from 1.
        for (int ch = 0; ch < channelsToProcess; ++ch)
        {
            auto& state = filterStates[(size_t) ch];
            const auto* out = outputPointers[(size_t) ch];

            // Inputs and outputs get the same history because the signal passed unchanged. A block
            // of one sample supplies only the newest value, so the older one is shifted down from
            // the previous block.
            if (numSamples > 1)
            {
                state.x2 = out[numSamples - 2];
                state.y2 = out[numSamples - 2];
            }
            else
            {
                state.x2 = state.x1;
                state.y2 = state.y1;
            }

            state.x1 = out[numSamples - 1];
            state.y1 = out[numSamples - 1];
        }
    }
}

} // namespace torvex
