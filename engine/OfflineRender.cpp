/*
 * Feeds the live playback path from a plain loop and hands each finished block to a file writer.
 * The transport is first moved to the start of the range and the schedule rebuilt; only then is
 * the length measured and the blocks run. One beat counter carries time from block to block, and
 * the clock and second positions given to the loop, the scheduler and the clips are derived from
 * it. A failed write or a cancel does not return early, so the closing steps that restore the
 * position, end a recording and stop the voices still run.
 */
#include "engine/OfflineRender.h"

#include "engine/AudioBusInterface.h"
#include "engine/LinkEngine.h"
#include "engine/PlayListScheduler.h"
#include "engine/SampleTime.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace torvex
{

// A length of 2.5 s at 48000 Hz gives 120000 samples. With length 0, a start of 10 s and an
// arrangement of 12 s, the remaining 2 s give 96000.
int64_t getOfflineRenderSamples (const ExportAudioConfig& settings, double arrangementSeconds)
{
    const auto start = std::max (settings.start, 0.0);
    const auto toTheEnd = arrangementSeconds - start;

    // Negated so that a rate that is not a number ends here too, not only zero and negative ones.
    if (! (settings.sampleRate > 0.0))
        return 0;

    if (settings.length > 0.0)
    {
        const auto samples = secondsToSamples (settings.length, settings.sampleRate);

        // A length too long to count in samples cannot be rendered in full:
        // it stands for everything up to the end of the arrangement.
        if (samples < std::numeric_limits<int64_t>::max())
            return samples;
    }

    return toTheEnd > 0.0 ? secondsToSamples (toTheEnd, settings.sampleRate) : 0;
}

namespace
{
    /** Channel pointers of a buffer, gathered once per render. */
    std::vector<float*> pointersOf (juce::AudioBuffer<float>& buffer)
    {
        // The pointers hold only as long as the buffer is not resized, so the render sizes its
        // buffers once before it gathers them.
        std::vector<float*> pointers ((size_t) buffer.getNumChannels());

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            pointers[(size_t) c] = buffer.getWritePointer (c);

        return pointers;
    }
}

bool renderOfflineRange (juce::AudioFormatWriter& writer, ExportAudioConfig& settings,
                         const OfflineRenderContext& context, const std::function<void()>& progress)
{
    juce::ScopedNoDenormals noDenormals;

    auto* bus = context.bus;
    auto* loop = context.transportLoop;
    auto* link = context.linkEngine;
    auto* scheduler = context.scheduler;
    const auto k = context.clocksPerSecond;

    if (bus != nullptr)
    {
        // A live block's worker that missed its deadline lets go of its voice first.
        bus->getRenderer().waitForVoiceRenders();
        bus->drainCommands();
    }

    auto state = scheduler != nullptr ? scheduler->getState() : SchedulerState {};
    // Read before the state is changed below, because this is the position the transport goes back
    // to after the render.
    const auto savedSeconds = k > 0.0 ? state.transportPositionClocks / k : 0.0;

    const auto start = std::max (settings.start, 0.0);
    const auto linkPlaying = link != nullptr && link->isPlaying();
    state.startPositionClocks = start * k;

    if (! linkPlaying)
    {
        state.transportPositionClocks = state.startPositionClocks;

        if (loop != nullptr)
            loop->setPosition (timeunit::seconds, start);
    }

    const auto numChannels = std::max (0, settings.numChannels);

    if (bus != nullptr)
        bus->setDirectChannelOutput (numChannels > 2);

    if (link != nullptr)
    {
        if (context.rebuildSchedule)
            context.rebuildSchedule();

        // Link counts in beats and the transport in clocks, 24 to a beat: a start at 96 clocks
        // requests beat 4.
        link->requestBeat (state.startPositionClocks / 24.0);
        link->requestStart();

        if (loop != nullptr)
        {
            loop->resetCounters();
            loop->setPosition (timeunit::clocks, state.startPositionClocks);
        }

        if (bus != nullptr)
            bus->resetGains();
    }

    if (scheduler != nullptr)
        scheduler->setState (state);

    // Asked for after the rebuild above, so that the length belongs to the schedule about to be
    // played.
    const auto arrangementSeconds = context.getArrangementSeconds ? context.getArrangementSeconds() : 0.0;
    const auto totalSamples = std::max<int64_t> (0, getOfflineRenderSamples (settings, arrangementSeconds));
    const auto blockSize = std::max (1, settings.blockSize);
    // 100000 samples in blocks of 512 make 195 full blocks (99840 samples) and a rest of 160.
    const auto fullBlocks = totalSamples / blockSize;
    const auto rest = (int) (totalSamples % blockSize);

    // A mono file is the stereo master folded down, (L + R) / 2, so that it
    // has the mix's pans and master gain and the level of its channels
    // instead of every bus channel summed at unity.
    const auto foldsToMono = numChannels == 1;
    const auto renderChannels = foldsToMono ? 2 : numChannels;
    juce::AudioBuffer<float> output (renderChannels, blockSize);
    juce::AudioBuffer<float> work (renderChannels, blockSize);
    juce::AudioBuffer<float> mono (foldsToMono ? 1 : 0, foldsToMono ? blockSize : 0);
    const auto outputPointers = pointersOf (output);
    const auto workPointers = pointersOf (work);

    auto beat = state.transportPositionClocks / 24.0;
    bool ok = true;

    const auto renderBlock = [&] (int numSamples, const float* const* inputs)
    {
        if (bus != nullptr && context.getChannelTotal)
            bus->setNumChannels (context.getChannelTotal());

        // Before beat 0 no clip is triggered, but the bus still runs and the block is still
        // written, so the file keeps its sample count.
        if (beat >= 0.0)
        {
            const auto positionClocks = beat * 24.0;
            LoopBlock looped;

            if (loop != nullptr)
                looped = loop->process (numSamples, timeunit::seconds, k > 0.0 ? positionClocks / k : 0.0);
            else
            {
                looped.unit = timeunit::seconds;
                looped.position = k > 0.0 ? positionClocks / k : 0.0;
            }

            // The loop answers in the unit it was asked in (seconds).
            const auto loopedClocks = looped.position * k;

            if (scheduler != nullptr)
            {
                // The state is fetched anew and only the position replaced, so other fields
                // changed since the last block survive.
                auto s = scheduler->getState();
                s.transportPositionClocks = loopedClocks;
                scheduler->setState (s);
            }

            if (context.renderClips)
                context.renderClips (numSamples, loopedClocks, looped);
        }

        if (bus != nullptr)
        {
            bus->drainCommands();

            AudioBusRenderer<float>::Block block;
            block.inputs = inputs;
            block.numInputs = renderChannels;
            block.numInputSamples = numSamples;
            block.outputs = outputPointers.data();
            block.numOutputs = renderChannels;
            block.numOutputSamples = numSamples;
            block.waitForEveryVoice = true;
            bus->getRenderer().processBlock (block);
        }

        // At 48000 Hz and 48 clocks per second, 512 samples advance the beat by about 0.0213. A
        // sample rate of 0 cannot reach this division, since the sample count is then 0 and no
        // block runs.
        beat += (double) numSamples / settings.sampleRate * k / 24.0;
        if (foldsToMono)
        {
            // Through the pointers: the renderer writes the output through
            // them too, so the buffer's own record may still call it clear.
            auto* folded = mono.getWritePointer (0);
            juce::FloatVectorOperations::copyWithMultiply (folded, outputPointers[0], 0.5f, numSamples);
            juce::FloatVectorOperations::addWithMultiply (folded, outputPointers[1], 0.5f, numSamples);
            // The write stands before "&& ok" so that it is still made after an earlier failure,
            // while one failure keeps the result false.
            ok = writer.writeFromAudioSampleBuffer (mono, 0, numSamples) && ok;
        }
        else
        {
            ok = writer.writeFromAudioSampleBuffer (output, 0, numSamples) && ok;
        }
    };

    for (int64_t i = 0; i < fullBlocks; ++i)
    {
        work.clear();
        output.clear();
        renderBlock (blockSize, workPointers.data());

        // With four full blocks this reads 0, 0.25, 0.5 and 0.75; it does not reach 1 here.
        settings.progress = (double) i / (double) fullBlocks;

        if (progress)
            progress();

        // Leaves the loop and not the function: the transport and the bus still have to be put
        // back below.
        if (settings.cancelled.load())
            break;
    }

    if (rest > 0 && ! settings.cancelled.load())
    {
        // The cleared output buffer also serves as the silent input side.
        output.clear();
        work.clear();
        renderBlock (rest, workPointers.data());
    }

    if (bus != nullptr)
        bus->setDirectChannelOutput (false);

    const auto restoredSeconds = std::max (savedSeconds, 0.0);
    // Read again because the blocks have moved the position in the scheduler's own state since it
    // was first fetched.
    auto after = scheduler != nullptr ? scheduler->getState() : SchedulerState {};
    after.startPositionClocks = restoredSeconds * k;

    if (! linkPlaying)
    {
        after.transportPositionClocks = after.startPositionClocks;

        if (loop != nullptr)
            loop->setPosition (timeunit::seconds, restoredSeconds);
    }

    if (link != nullptr)
        link->requestStop();

    const auto wasRecording = after.recordEnabled;

    if (wasRecording)
    {
        // The flags are cleared in the state that goes back to the scheduler before
        // recordingFinished is called, so a view that asks then already sees recording as off.
        after.recordEnabled = false;
        after.recording = false;
    }

    if (scheduler != nullptr)
        scheduler->setState (after);

    if (wasRecording)
    {
        if (bus != nullptr)
            bus->setRecording (false, -1, -1.0);

        if (context.recordingFinished)
            context.recordingFinished();
    }

    if (bus != nullptr)
        bus->stopAllVoices();

    // Tells only about the writes: a cancelled render, or one with no samples, also returns true
    // when no write failed.
    return ok;
}

} // namespace torvex
