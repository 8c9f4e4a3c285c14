#pragma once

#include "engine/ChannelRemapper.h"
#include "engine/ClipTransportSource.h"
#include "engine/Playback.h"
#include "engine/Recording.h"
#include "engine/VoiceRenderPool.h"
#include "engine/VoiceSource.h"
#include "model/AudioChannelData.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace torvex
{

/** The audio-thread mixer of the project's 128 bus channels.

    Each block it gathers, per channel, the monitored device input and the
    voices that play on it, applies the channel's smoothed gain (which carries
    mute and solo), measures the levels, hands record-armed inputs to their
    recorders and routes the channel either to an explicit device output or,
    through a balance panner, into the stereo master bus with its own smoothed
    gain.

    Settings arrive only through the bus interface's command queue, so all
    state except the meters, the voice slots, the record flags the interface
    reads and the direct-output flag is touched by the consumer thread alone.
    processBlock neither allocates nor locks (a recorder's hand-over mutex is
    the one exception) as long as the channel count stays within the 128
    channels prepared.

    The voices of a block are rendered in parallel on a VoiceRenderPool made
    at the first prepare. They are grouped by the bus channel they play on:
    one task per channel renders that channel's voices in slot order into
    storage of its executor, and the consumer copies each finished task's
    sum into the bus channel (adds it, on a channel with monitored input).
    A channel without input so gets the very sums, in the very order, of a
    render on one thread.

    Live, the wait for the tasks ends at a deadline, three quarters of the
    block's duration after the voices' render began; a channel whose task is
    not done by then carries no voices for that block. What that does to a
    voice's position: a voice no thread had begun to render is not
    rendered and does not advance, so it plays on one block late (its stop
    countdown too) until the schedule next positions it, at its next start
    or jump. A voice a late worker is inside is rendered by that worker and
    advances by the block, whose samples are thrown away; until the worker
    lets go (VoiceSource::renderBusy) the mix and the scheduler leave the
    voice alone, so it is never rendered twice nor touched by two threads,
    and a block that finds it still held skips it (one block late again).
    An offline render, and a live block under a simulated device clock,
    wait for every task. Voices that read a shared, not memory-mapped reader
    on the rendering thread are never split over threads: a block with one
    of them is rendered on the consumer thread alone. */
template <typename SampleType>
class AudioBusRenderer
{
    static_assert (std::is_same_v<SampleType, float>, "voices render float blocks");

public:
    static constexpr int numBusChannels = 128;
    static constexpr int masterGainIndex = numBusChannels;
    static constexpr double gainRampSeconds = 0.01;
    static constexpr double panRampSeconds = 0.05;

    /** One device block: input and output channel pointers with their counts,
        start offsets and sample counts. */
    struct Block
    {
        const SampleType* const* inputs = nullptr;
        int numInputs = 0;
        int inputOffset = 0;
        int numInputSamples = 0;
        SampleType* const* outputs = nullptr;
        int numOutputs = 0;
        int outputOffset = 0;
        int numOutputSamples = 0;
        /** The block waits for every voice, however long it takes, as an
            offline render needs. A device callback clears it: its voices
            then have a deadline within the block. */
        bool waitForEveryVoice = true;
    };

    /** A linear ramp with the semantics of a linear juce::SmoothedValue:
        a new target starts a ramp of the configured length from the current
        value; a zero length makes every change immediate. */
    class LinearRamp
    {
    public:
        void reset (double rate, double seconds) noexcept
        {
            stepsToTarget = rate > 0.0 ? (int) std::floor (seconds * rate) : 0;
            setCurrentAndTargetValue (target);
        }

        void setCurrentAndTargetValue (SampleType value) noexcept
        {
            current = target = value;
            countdown = 0;
        }

        void setTargetValue (SampleType value) noexcept
        {
            if (nearlyEqual (value, target))
                return;

            if (stepsToTarget <= 0)
            {
                setCurrentAndTargetValue (value);
                return;
            }

            target = value;
            countdown = stepsToTarget;
            step = (target - current) / (SampleType) countdown;
        }

        bool isSmoothing() const noexcept { return countdown > 0; }
        SampleType getTargetValue() const noexcept { return target; }
        SampleType getCurrentValue() const noexcept { return countdown > 0 ? current : target; }
        int getRampLength() const noexcept { return stepsToTarget; }

        /** Writes the next values into dest and advances the ramp. The values
            of a running ramp are computed from its start (start + step x k,
            the target exactly on the last step), using 'counting' = 1, 2, 3 ...
            so that the block is filled with vector operations. */
        void fill (SampleType* dest, const SampleType* counting, int numSamples) noexcept
        {
            using Ops = juce::FloatVectorOperations;

            const auto ramped = std::min (numSamples, countdown);

            if (ramped > 0)
            {
                Ops::copyWithMultiply (dest, counting, step, ramped);
                Ops::add (dest, current, ramped);
                countdown -= ramped;

                if (countdown == 0)
                {
                    current = target;
                    dest[ramped - 1] = target;
                }
                else
                {
                    current = dest[ramped - 1];
                }
            }

            if (ramped < numSamples)
                Ops::fill (dest + ramped, target, numSamples - ramped);
        }

        /** Multiplies a block by the ramp's next values; 'values' is room for
            them while the ramp runs. */
        void applyTo (SampleType* data, int numSamples, SampleType* values, const SampleType* counting) noexcept
        {
            if (! isSmoothing())
            {
                if (target == SampleType (0))
                    juce::FloatVectorOperations::clear (data, numSamples);
                else if (target != SampleType (1))
                    juce::FloatVectorOperations::multiply (data, target, numSamples);

                return;
            }

            fill (values, counting, numSamples);
            juce::FloatVectorOperations::multiply (data, values, numSamples);
        }

        /** Multiplies two channels by the same next values, as a stereo gain stage. */
        void applyTo (SampleType* left, SampleType* right, int numSamples,
                      SampleType* values, const SampleType* counting) noexcept
        {
            if (! isSmoothing())
            {
                applyTo (left, numSamples, values, counting);
                applyTo (right, numSamples, values, counting);
                return;
            }

            fill (values, counting, numSamples);
            juce::FloatVectorOperations::multiply (left, values, numSamples);
            juce::FloatVectorOperations::multiply (right, values, numSamples);
        }

    private:
        /** Equal within float tolerance: the difference is at most the smallest
            normal value, or at most one epsilon of the larger magnitude. */
        static bool nearlyEqual (SampleType a, SampleType b) noexcept
        {
            const auto difference = std::abs (a - b);

            return difference <= std::numeric_limits<SampleType>::min()
                || difference <= std::numeric_limits<SampleType>::epsilon() * std::max (std::abs (a), std::abs (b));
        }

        SampleType current {}, target {}, step {};
        int countdown = 0;
        int stepsToTarget = 0;
    };

    /** Balanced pan: left = min (1, 1 - p), right = min (1, 1 + p); each side
        ramps over 0.05 s. */
    class BalancePanner
    {
    public:
        BalancePanner() noexcept
        {
            update();
            prepare (44100.0);
        }

        void prepare (double rate) noexcept
        {
            left.reset (rate, panRampSeconds);
            right.reset (rate, panRampSeconds);
        }

        void setPan (SampleType newPan) noexcept
        {
            pan = juce::jlimit (SampleType (-1), SampleType (1), newPan);
            update();
        }

        /** Both sides jump to their targets. */
        void settle() noexcept
        {
            left.setCurrentAndTargetValue (left.getTargetValue());
            right.setCurrentAndTargetValue (right.getTargetValue());
        }

        SampleType getPan() const noexcept { return pan; }
        LinearRamp& getLeft() noexcept { return left; }
        LinearRamp& getRight() noexcept { return right; }
        const LinearRamp& getLeft() const noexcept { return left; }
        const LinearRamp& getRight() const noexcept { return right; }

    private:
        void update() noexcept
        {
            left.setTargetValue (std::min (SampleType (1), SampleType (1) - pan));
            right.setTargetValue (std::min (SampleType (1), SampleType (1) + pan));
        }

        SampleType pan {};
        LinearRamp left, right;
    };

    AudioBusRenderer (std::shared_ptr<Playback> voiceSlots, std::shared_ptr<Recording> recorderBank)
        : playback (std::move (voiceSlots)), recording (std::move (recorderBank))
    {
        jassert (playback != nullptr && recording != nullptr);

        // Room for the channel list of all 128 channels, so that changing the
        // channel count never allocates, not even before the first prepare.
        work.setSize (numBusChannels, 0);
        work.setSize (0, 0, false, false, true);
    }

    /** A renderer with voice slots of its own. */
    explicit AudioBusRenderer (std::shared_ptr<Recording> recorderBank)
        : AudioBusRenderer (std::make_shared<Playback>(), std::move (recorderBank))
    {
    }

    AudioBusRenderer (const AudioBusRenderer&) = delete;
    AudioBusRenderer& operator= (const AudioBusRenderer&) = delete;

    //==============================================================================
    /** Consumer thread (device start, or the exporting thread while the
        callback is bypassed). Memory is reallocated only when the block size
        changes; the channel count set by setNumChannels is kept. */
    void prepare (int newBlockSize, double newSampleRate)
    {
        newBlockSize = std::max (0, newBlockSize);
        waitForVoiceRenders();

        // One render thread per core the process may use: the workers and
        // this thread.
        if (voiceWorkers == nullptr)
            voiceWorkers = std::make_unique<VoiceRenderPool> (VoiceRenderPool::countUsableCores() - 1);

        sampleRate = newSampleRate;
        recording->setSampleRate (newSampleRate);
        playback->prepare (newBlockSize, newSampleRate);

        if (newBlockSize != blockSize || (int) executors.size() != voiceWorkers->getNumExecutors())
        {
            executors.resize ((size_t) voiceWorkers->getNumExecutors());

            for (auto& executor : executors)
            {
                executor.scratch.setSize (numBusChannels, newBlockSize);
                executor.results.setSize (maxVoiceTasks, newBlockSize);
                executor.clearedGeneration = 0;
            }
        }

        if (newBlockSize != blockSize)
        {
            const auto channelCount = work.getNumChannels();
            work.setSize (numBusChannels, newBlockSize);
            work.setSize (channelCount, newBlockSize, false, false, true);
            panBuffer.setSize (2, newBlockSize);
            masterBuffer.setSize (2, newBlockSize);
            rampValues.setSize (2, newBlockSize);
            blockSize = newBlockSize;

            for (int i = 0; i < newBlockSize; ++i)
                rampValues.setSample (countingChannel, i, SampleType (i + 1));
        }

        for (auto& panner : panners)
            panner.prepare (newSampleRate);

        for (auto& gain : gains)
            gain.reset (newSampleRate, gainRampSeconds);
    }

    /** Consumer thread, every block: the number of bus channels to mix. */
    void setNumChannels (int n) noexcept
    {
        n = std::clamp (n, 0, numBusChannels);

        if (n == work.getNumChannels())
            return;

        work.setSize (n, work.getNumSamples(), false, false, true);
        updateGainTargets();
    }

    int getNumChannels() const noexcept { return work.getNumChannels(); }
    int getBlockSize() const noexcept { return blockSize; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Consumer thread. Stores a channel's settings and recomputes every gain
        target; slots outside 0..127 are ignored. */
    void setChannelData (int slot, const AudioChannelData& record) noexcept
    {
        if (! isValidSlot (slot))
            return;

        channels[(size_t) slot] = record;
        recordFlags[(size_t) slot].store (record.record, std::memory_order_relaxed);
        panners[(size_t) slot].setPan ((SampleType) record.pan);
        updateGainTargets();
    }

    /** The settings last applied to a slot (consumer thread, or a thread that
        knows the consumer is idle). */
    const AudioChannelData& getChannelData (int slot) const { return channels[(size_t) slot]; }

    /** Any thread: the record flag of a slot, as the last command left it. */
    bool isRecordEnabled (int slot) const noexcept
    {
        return isValidSlot (slot) && recordFlags[(size_t) slot].load (std::memory_order_relaxed);
    }

    /** Consumer thread, inside the record-enable command. */
    void setRecordEnabled (int slot, bool enabled) noexcept
    {
        if (! isValidSlot (slot))
            return;

        channels[(size_t) slot].record = enabled;
        recordFlags[(size_t) slot].store (enabled, std::memory_order_relaxed);
    }

    /** Consumer thread: the target of the master gain's ramp. */
    void setMasterGain (SampleType gain) noexcept { gains[(size_t) masterGainIndex].setTargetValue (gain); }

    /** Consumer thread: every channel gain, the master gain and every pan
        jump to their targets, so that playback or a render starts with the
        mix as it was set, however long the settings waited in the queue. */
    void resetGains() noexcept
    {
        for (auto& gain : gains)
            gain.setCurrentAndTargetValue (gain.getTargetValue());

        for (auto& panner : panners)
            panner.settle();
    }

    SampleType getGainTarget (int index) const noexcept { return gains[(size_t) index].getTargetValue(); }
    const LinearRamp& getGain (int index) const noexcept { return gains[(size_t) index]; }
    const BalancePanner& getPanner (int slot) const noexcept { return panners[(size_t) slot]; }

    /** Any thread. */
    void setDirectChannelOutput (bool on) noexcept { directChannelOutput.exchange (on); }
    bool isDirectChannelOutput() const noexcept { return directChannelOutput.load(); }

    /** Any thread: peaks of the last block that measured them; 0 outside range. */
    float getOutputLevel (int slot) const noexcept { return isValidSlot (slot) ? outputLevels[(size_t) slot].load (std::memory_order_relaxed) : 0.0f; }
    float getInputLevel (int slot) const noexcept { return isValidSlot (slot) ? inputLevels[(size_t) slot].load (std::memory_order_relaxed) : 0.0f; }
    float getMasterLevel (int channel) const noexcept { return channel == 0 || channel == 1 ? masterLevels[(size_t) channel].load (std::memory_order_relaxed) : 0.0f; }

    Recording& getRecording() const noexcept { return *recording; }
    const std::shared_ptr<Recording>& getRecordingPtr() const noexcept { return recording; }
    Playback& getPlayback() const noexcept { return *playback; }
    const std::shared_ptr<Playback>& getPlaybackPtr() const noexcept { return playback; }

    static bool isValidSlot (int slot) noexcept { return slot >= 0 && slot < numBusChannels; }

    /** Worker threads that render voices beside the consumer (0 before the
        first prepare, and on a single core). */
    int getNumVoiceWorkers() const noexcept { return voiceWorkers != nullptr ? voiceWorkers->getNumWorkers() : 0; }

    /** Consumer thread: with false every voice renders on the consumer
        thread, as on a single core (a check of the parallel render's bits). */
    void setParallelVoiceRendering (bool on) noexcept { parallelVoices = on; }

    /** Any thread: live blocks in which some voice missed its deadline and
        stayed silent. */
    int64_t getMissedVoiceDeadlines() const noexcept { return missedDeadlines.load (std::memory_order_relaxed); }

    /** Any thread: blocks whose voices were spread over the voice workers. */
    int64_t getParallelVoiceBlocks() const noexcept { return parallelBlocks.load (std::memory_order_relaxed); }

    /** Consumer side, while no block is rendered: waits until no worker
        that missed a deadline is still inside a voice, so that the voices
        can be prepared or released. */
    void waitForVoiceRenders() const noexcept
    {
        if (voiceWorkers != nullptr)
            voiceWorkers->waitUntilIdle();
    }

    //==============================================================================
    /** Consumer thread: mixes one block into the outputs. The block length is
        the output's sample count, limited to the prepared block size. */
    void processBlock (const Block& block) noexcept
    {
        using Ops = juce::FloatVectorOperations;

        const auto numOutputs = block.outputs != nullptr ? std::max (0, block.numOutputs) : 0;
        const auto numInputs = block.inputs != nullptr ? std::max (0, block.numInputs) : 0;

        // 1. Silence the outputs.
        if (block.numOutputSamples > 0)
            for (int c = 0; c < numOutputs; ++c)
                if (auto* out = block.outputs[c])
                    Ops::clear (out + block.outputOffset, block.numOutputSamples);

        const auto length = std::clamp (block.numOutputSamples, 0, blockSize);
        const auto n = work.getNumChannels();

        if (length == 0)
            return;

        // 2. Clear the channels in use.
        for (int j = 0; j < n; ++j)
        {
            Ops::clear (work.getWritePointer (j), length);
            monitoredInput[(size_t) j] = false;
        }

        // 3. Device inputs: monitoring, input meters and recorders.
        const auto inputLength = std::clamp (block.numInputSamples, 0, length);

        for (int j = 0; j < n; ++j)
        {
            const auto& record = channels[(size_t) j];
            const auto input = record.inputChannel >= 0 ? record.inputChannel : record.channelIndex;

            if (input < 0 || input >= numInputs || block.inputs[input] == nullptr)
                continue;

            const auto* samples = block.inputs[input] + block.inputOffset;

            if (record.monitor)
            {
                Ops::add (work.getWritePointer (j), samples, inputLength);
                monitoredInput[(size_t) j] = true;
            }

            if (record.record)
            {
                inputLevels[(size_t) j].exchange (peak (samples, inputLength), std::memory_order_relaxed);

                if (auto* recorder = recording->getChannelInput (j))
                    recorder->writeBlock (samples, inputLength);
            }
        }

        // 4. Voices, each rendered on a cleared block with one channel per bus channel.
        renderVoices (n, length, block.waitForEveryVoice);

        // 5. Channel gains (mute and solo included) and output meters.
        for (int j = 0; j < n; ++j)
        {
            auto* data = work.getWritePointer (j);
            gains[(size_t) j].applyTo (data, length, gainValues(), counting());
            outputLevels[(size_t) j].exchange (peak (data, length), std::memory_order_relaxed);
        }

        // 6. Multichannel export: bus channel c straight to output c.
        if (directChannelOutput.load())
        {
            for (int c = 0; c < std::min (numOutputs, n); ++c)
                if (auto* out = block.outputs[c])
                    Ops::add (out + block.outputOffset, work.getReadPointer (c), length);

            return;
        }

        // 7. Routing: explicit outputs, the panned master bus, or a mono device.
        auto* masterLeft = masterBuffer.getWritePointer (0);
        auto* masterRight = masterBuffer.getWritePointer (1);

        if (numOutputs >= 2)
        {
            Ops::clear (masterLeft, length);
            Ops::clear (masterRight, length);
        }

        for (int j = 0; j < n; ++j)
        {
            const auto out = channels[(size_t) j].outputChannel;
            const auto* data = work.getReadPointer (j);

            if (out >= 0)
            {
                if (out < numOutputs && block.outputs[out] != nullptr)
                    Ops::add (block.outputs[out] + block.outputOffset, data, length);
            }
            else if (numOutputs >= 2)
            {
                panIntoMaster (panners[(size_t) j], data, masterLeft, masterRight, length);
            }
            else if (numOutputs == 1)
            {
                if (auto* mono = block.outputs[0])
                    Ops::add (mono + block.outputOffset, data, length);
            }
        }

        // 8. Master gain, master meters, and the master bus to outputs 0 and 1.
        if (numOutputs >= 2)
        {
            gains[(size_t) masterGainIndex].applyTo (masterLeft, masterRight, length, gainValues(), counting());
            masterLevels[0].exchange (peak (masterLeft, length), std::memory_order_relaxed);
            masterLevels[1].exchange (peak (masterRight, length), std::memory_order_relaxed);

            if (auto* out = block.outputs[0])
                Ops::add (out + block.outputOffset, masterLeft, length);

            if (auto* out = block.outputs[1])
                Ops::add (out + block.outputOffset, masterRight, length);
        }
    }

private:
    /** Largest magnitude of a block; 0 for an empty one. */
    static float peak (const SampleType* data, int numSamples) noexcept
    {
        if (numSamples <= 0)
            return 0.0f;

        const auto range = juce::FloatVectorOperations::findMinAndMax (data, numSamples);
        return (float) std::max (-range.getStart(), range.getEnd());
    }

    /** Renders the voices of the block: grouped by bus channel, on the
        voice workers and this thread, when that can help; else one after
        another on this thread. */
    void renderVoices (int n, int length, bool waitForEveryVoice) noexcept
    {
        // Without workers the tasks all run here: grouped by channel, a
        // block still skips the silence checks of every channel per voice.
        if (! parallelVoices || voiceWorkers == nullptr
            || executors.size() != (size_t) voiceWorkers->getNumExecutors() || ! groupVoices (n))
        {
            renderVoicesInline (n, length);
            return;
        }

        blockChannels.store (n, std::memory_order_relaxed);
        blockLength.store (length, std::memory_order_relaxed);

        int64_t deadline = 0;

        if (! waitForEveryVoice && sampleRate > 0.0)
        {
            const auto ticksPerSecond = (double) juce::Time::getHighResolutionTicksPerSecond();
            deadline = juce::Time::getHighResolutionTicks()
                     + std::max<int64_t> (1, (int64_t) (deadlineShare * length / sampleRate * ticksPerSecond));
        }

        const auto generation = voiceWorkers->run (numVoiceTasks, &renderVoiceTask, this, deadline);
        parallelBlocks.fetch_add (1, std::memory_order_relaxed);
        bool missed = false;

        for (int t = 0; t < numVoiceTasks; ++t)
        {
            const auto executor = voiceWorkers->finishedBy (t, generation);

            if (executor < 0)
            {
                missed = true;
                continue;
            }

            const auto channel = taskChannels[(size_t) t].load (std::memory_order_relaxed);

            // The task summed its voices from silence: on a silent channel
            // (no monitored input) that is the sum a render on one thread
            // makes; on one with input the voices' sum is added to it.
            if (channel < n)
            {
                auto* bus = work.getWritePointer (channel);
                const auto* voices = executors[(size_t) executor].results.getReadPointer (t);

                if (! monitoredInput[(size_t) channel] || isSilent (bus, length))
                    juce::FloatVectorOperations::copy (bus, voices, length);
                else
                    juce::FloatVectorOperations::add (bus, voices, length);
            }

            const auto range = taskRanges[(size_t) t].load (std::memory_order_relaxed);

            for (auto i = rangeStart (range); i < rangeStart (range) + rangeCount (range); ++i)
            {
                const auto index = taskSlots[(size_t) i].load (std::memory_order_relaxed);

                if (auto* voice = playback->getSlot (index).voice.load(); voice != nullptr)
                    if (const auto& transport = voice->getTransportSource(); transport != nullptr && transport->isFinished())
                        playback->releaseSlot (index);
            }
        }

        if (missed)
            missedDeadlines.fetch_add (1, std::memory_order_relaxed);
    }

    /** The voice of an occupied slot that this block may render: none for a
        free slot, or while a late voice worker is still inside the voice. */
    static VoiceSource* renderableVoiceIn (const Playback::VoiceSlot& slot) noexcept
    {
        if (! slot.active.load())
            return nullptr;

        auto* voice = slot.voice.load();

        return voice != nullptr && ! voice->renderBusy.load (std::memory_order_acquire) ? voice : nullptr;
    }

    /** Splits the occupied voice slots into one task per bus channel, each
        listing its slots in slot order. False when parallel rendering cannot
        help (fewer than two tasks) or is not safe (a voice reads a shared
        reader directly, or is routed to no bus channel of the block). */
    bool groupVoices (int n) noexcept
    {
        std::array<int16_t, numBusChannels> taskOfChannel;
        taskOfChannel.fill (-1);
        std::array<int32_t, maxVoiceTasks> counts {};
        int numVoices = 0;
        numVoiceTasks = 0;

        for (int s = 0; s < playback->getSlotsInUse(); ++s)
        {
            auto* voice = renderableVoiceIn (playback->getSlot (s));

            if (voice == nullptr)
                continue;

            if (voice->readsSharedReaderDirectly())
                return false;

            // A voice routed to no bus channel of the block may write any
            // (or none): such a block stays on this thread.
            const auto channel = voice->getRemapper() != nullptr ? voice->getRemapper()->getDestinationChannel() : -1;

            if (channel < 0 || channel >= n)
                return false;

            if (taskOfChannel[(size_t) channel] < 0)
            {
                taskOfChannel[(size_t) channel] = (int16_t) numVoiceTasks;
                taskChannels[(size_t) numVoiceTasks].store (channel, std::memory_order_release);
                ++numVoiceTasks;
            }

            ++counts[(size_t) taskOfChannel[(size_t) channel]];
            voiceSlots[(size_t) numVoices] = (int16_t) s;
            voiceTasks[(size_t) numVoices] = taskOfChannel[(size_t) channel];
            ++numVoices;
        }

        if (numVoiceTasks < 2)
            return false;

        std::array<int32_t, maxVoiceTasks> next {};
        int32_t start = 0;

        for (int t = 0; t < numVoiceTasks; ++t)
        {
            next[(size_t) t] = start;
            taskRanges[(size_t) t].store (packRange (start, counts[(size_t) t]), std::memory_order_release);
            start += counts[(size_t) t];
        }

        for (int i = 0; i < numVoices; ++i)
            taskSlots[(size_t) next[(size_t) voiceTasks[(size_t) i]]++].store (voiceSlots[(size_t) i], std::memory_order_release);

        return true;
    }

    static bool renderVoiceTask (void* context, int task, int executor, uint32_t generation) noexcept
    {
        return static_cast<AudioBusRenderer*> (context)->renderVoiceGroup (task, executor, generation);
    }

    /** Any executor: renders one task's voices in slot order, adding their
        channel into the task's result. Reads of the task's description are atomic, and the
        block is checked to be open before each voice: a late worker may find
        the description rewritten for a later block, but then it stops before
        it renders anything from it. A voice that writes another channel than
        its task's (its routing changed during this block) is heard from the
        next block on. */
    bool renderVoiceGroup (int task, int executorIndex, uint32_t generation) noexcept
    {
        using Ops = juce::FloatVectorOperations;

        auto& executor = executors[(size_t) executorIndex];
        const auto range = taskRanges[(size_t) task].load (std::memory_order_acquire);
        const auto channel = taskChannels[(size_t) task].load (std::memory_order_acquire);
        const auto n = std::clamp (blockChannels.load (std::memory_order_relaxed), 0, numBusChannels);
        const auto length = std::clamp (blockLength.load (std::memory_order_relaxed), 0, executor.scratch.getNumSamples());
        auto& scratch = executor.scratch;

        if (! voiceWorkers->isOpen (generation))
            return false;

        if (scratch.getNumChannels() != n)
            scratch.setSize (n, executor.results.getNumSamples(), false, false, true);

        if (executor.clearedGeneration != generation)
        {
            for (int c = 0; c < n; ++c)
                Ops::clear (scratch.getWritePointer (c), length);

            executor.clearedGeneration = generation;
        }

        if (channel >= n)
            return false;

        auto* result = executor.results.getWritePointer (task);
        Ops::clear (result, length);

        for (auto i = rangeStart (range); i < rangeStart (range) + rangeCount (range); ++i)
        {
            const auto s = taskSlots[(size_t) i].load (std::memory_order_acquire);

            if (! voiceWorkers->isOpen (generation))
                return false;

            auto* voice = playback->getSlot (s).voice.load();

            if (voice == nullptr)
                continue;

            voice->renderBusy.store (true, std::memory_order_seq_cst);

            if (! voiceWorkers->isOpen (generation))
            {
                voice->renderBusy.store (false, std::memory_order_release);
                return false;
            }

            voice->getNextAudioBlock (juce::AudioSourceChannelInfo (&scratch, 0, length));

            // The voice wrote its task's channel alone, unless its routing
            // changed meanwhile: then every channel is cleaned for the next
            // voice. (Adding a silent block changes no sum: one that starts
            // from +0 never holds -0.)
            auto* rendered = scratch.getWritePointer (channel);
            Ops::add (result, rendered, length);
            Ops::clear (rendered, length);

            if (voice->getRemapper()->getDestinationChannel() != channel)
                for (int c = 0; c < n; ++c)
                    if (c != channel && ! isSilent (scratch.getReadPointer (c), length))
                        Ops::clear (scratch.getWritePointer (c), length);

            voice->renderBusy.store (false, std::memory_order_release);
        }

        return true;
    }

    static uint32_t packRange (int32_t start, int32_t count) noexcept { return ((uint32_t) start << 16) | (uint32_t) count; }
    static int32_t rangeStart (uint32_t range) noexcept { return (int32_t) (range >> 16); }
    static int32_t rangeCount (uint32_t range) noexcept { return (int32_t) (range & 0xffff); }

    /** Renders every occupied voice slot on this thread, on a cleared
        scratch block, and adds it into the bus channels. A voice usually
        writes a single bus channel, so after each voice only the channels
        that hold sound are added (and cleared again for the next voice);
        silent ones are just checked. */
    void renderVoicesInline (int n, int length) noexcept
    {
        using Ops = juce::FloatVectorOperations;

        auto& scratch = playback->getScratch();

        if (scratch.getNumChannels() != n || scratch.getNumSamples() != blockSize)
            scratch.setSize (n, blockSize, false, false, true);

        bool scratchCleared = false;

        for (int s = 0; s < playback->getSlotsInUse(); ++s)
        {
            auto* voice = renderableVoiceIn (playback->getSlot (s));

            if (voice == nullptr)
                continue;

            if (! scratchCleared)
            {
                for (int c = 0; c < n; ++c)
                    Ops::clear (scratch.getWritePointer (c), length);

                scratchCleared = true;
            }

            voice->getNextAudioBlock (juce::AudioSourceChannelInfo (&scratch, 0, length));

            if (const auto& transport = voice->getTransportSource(); transport != nullptr && transport->isFinished())
                playback->releaseSlot (s);

            for (int c = 0; c < n; ++c)
            {
                auto* rendered = scratch.getWritePointer (c);

                if (! isSilent (rendered, length))
                {
                    Ops::add (work.getWritePointer (c), rendered, length);
                    Ops::clear (rendered, length);
                }
            }
        }
    }

    /** True when every sample is zero (of either sign); one read pass. */
    static bool isSilent (const float* data, int numSamples) noexcept
    {
        int i = 0;
        uint32_t bits = 0;

       #if defined (__SSE2__)
        auto wide = _mm_setzero_si128();

        for (; i + 16 <= numSamples; i += 16)
        {
            const auto a = _mm_or_si128 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (data + i)),
                                         _mm_loadu_si128 (reinterpret_cast<const __m128i*> (data + i + 4)));
            const auto b = _mm_or_si128 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (data + i + 8)),
                                         _mm_loadu_si128 (reinterpret_cast<const __m128i*> (data + i + 12)));
            wide = _mm_or_si128 (wide, _mm_or_si128 (a, b));
        }

        alignas (16) uint32_t lanes[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), wide);
        bits = lanes[0] | lanes[1] | lanes[2] | lanes[3];
       #endif

        for (; i < numSamples; ++i)
        {
            uint32_t sample;
            std::memcpy (&sample, data + i, sizeof (sample));
            bits |= sample;
        }

        return (bits & 0x7FFFFFFFu) == 0;
    }

    /** Adds a channel into the master bus through its panner. A settled
        panner scales the block by constants; a moving one writes its left
        and right volumes into the pan buffer first. */
    void panIntoMaster (BalancePanner& panner, const SampleType* data,
                        SampleType* masterLeft, SampleType* masterRight, int length) noexcept
    {
        using Ops = juce::FloatVectorOperations;

        auto& left = panner.getLeft();
        auto& right = panner.getRight();

        if (! left.isSmoothing() && ! right.isSmoothing())
        {
            if (const auto volume = left.getTargetValue(); volume != SampleType (0))
                Ops::addWithMultiply (masterLeft, data, volume, length);

            if (const auto volume = right.getTargetValue(); volume != SampleType (0))
                Ops::addWithMultiply (masterRight, data, volume, length);

            return;
        }

        auto* leftVolumes = panBuffer.getWritePointer (0);
        auto* rightVolumes = panBuffer.getWritePointer (1);
        left.fill (leftVolumes, counting(), length);
        right.fill (rightVolumes, counting(), length);
        Ops::addWithMultiply (masterLeft, data, leftVolumes, length);
        Ops::addWithMultiply (masterRight, data, rightVolumes, length);
    }

    SampleType* gainValues() noexcept { return rampValues.getWritePointer (gainValuesChannel); }
    const SampleType* counting() const noexcept { return rampValues.getReadPointer (countingChannel); }

    /** Solo overrides mute: with any of the channels in use soloed, only
        soloed channels sound; otherwise every channel but the muted ones. */
    void updateGainTargets() noexcept
    {
        const auto n = (size_t) work.getNumChannels();
        const auto anySolo = std::any_of (channels.begin(), channels.begin() + (std::ptrdiff_t) n,
                                          [] (const AudioChannelData& c) { return c.solo; });

        for (size_t i = 0; i < (size_t) numBusChannels; ++i)
        {
            const auto& c = channels[i];
            const auto audible = anySolo ? c.solo : ! c.mute;
            gains[i].setTargetValue (audible ? (SampleType) c.gain : SampleType (0));
        }
    }

    std::shared_ptr<Playback> playback;
    std::shared_ptr<Recording> recording;
    juce::AudioBuffer<SampleType> work;
    juce::AudioBuffer<SampleType> panBuffer;
    juce::AudioBuffer<SampleType> masterBuffer;
    std::atomic<bool> directChannelOutput { false };
    std::array<BalancePanner, numBusChannels> panners;
    std::array<LinearRamp, numBusChannels + 1> gains;
    std::array<std::atomic<float>, 2> masterLevels {};
    std::array<std::atomic<float>, numBusChannels> outputLevels {};
    std::array<std::atomic<float>, numBusChannels> inputLevels {};
    std::array<AudioChannelData, numBusChannels> channels {};
    /** Consumer only: the channels that carry monitored input this block. */
    std::array<bool, numBusChannels> monitoredInput {};
    double sampleRate = 0.0;

    /** Room for a running gain ramp's values, and the numbers 1, 2, 3 ...
        from which ramps are computed. */
    static constexpr int gainValuesChannel = 0;
    static constexpr int countingChannel = 1;
    juce::AudioBuffer<SampleType> rampValues;

    /** The record flags of 'channels', readable from the producers' side. */
    std::array<std::atomic<bool>, numBusChannels> recordFlags {};
    int blockSize = 0;

    /** A task per bus channel. */
    static constexpr int maxVoiceTasks = numBusChannels;
    /** Share of a live block's duration that the voices may take. */
    static constexpr double deadlineShare = 0.75;

    /** One render thread's own storage: the block every voice it renders is
        rendered on, and each task's result, by task index. */
    struct Executor
    {
        juce::AudioBuffer<SampleType> scratch;
        juce::AudioBuffer<SampleType> results;
        uint32_t clearedGeneration = 0;
    };

    std::vector<Executor> executors;
    std::unique_ptr<VoiceRenderPool> voiceWorkers;
    bool parallelVoices = true;
    std::atomic<int64_t> missedDeadlines { 0 };
    std::atomic<int64_t> parallelBlocks { 0 };

    // The block's tasks. Written by the consumer before the pool's run; the
    // parts a late worker may still read are atomic.
    int numVoiceTasks = 0;
    std::array<std::atomic<int>, maxVoiceTasks> taskChannels {};
    std::array<std::atomic<uint32_t>, maxVoiceTasks> taskRanges {};
    std::array<std::atomic<int16_t>, Playback::numVoiceSlots> taskSlots {};
    std::atomic<int> blockChannels { 0 };
    std::atomic<int> blockLength { 0 };
    // Consumer only, while grouping.
    std::array<int16_t, Playback::numVoiceSlots> voiceSlots {};
    std::array<int16_t, Playback::numVoiceSlots> voiceTasks {};
};

} // namespace torvex
