#pragma once

#include "engine/SampleTime.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace torvex
{

class ClipResamplingSource;
class ReadAheadBuffer;
class StretchAudioSource;
struct ClipDspParameters;

/** A linear ramp from its current value to a target over a fixed number of
    samples; with no steps it jumps. */
struct ClipLinearRamp
{
    float current = 1.0f;
    float target = 1.0f;
    int countdown = 0;
    float step = 0.0f;
    int stepsToTarget = 0;

    void setCurrentAndTarget (float value) noexcept
    {
        current = target = value;
        countdown = 0;
    }

    void setTarget (float newTarget) noexcept
    {
        if (newTarget == target)
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTarget (newTarget);
            return;
        }

        target = newTarget;
        countdown = stepsToTarget;
        step = (target - current) / (float) countdown;
    }

    /** Changes the step count, keeping the value; a running ramp heads on
        for its target over the new count. */
    void setSteps (int steps) noexcept
    {
        stepsToTarget = std::max (0, steps);

        if (countdown <= 0)
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTarget (target);
            return;
        }

        countdown = stepsToTarget;
        step = (target - current) / (float) countdown;
    }

    float next() noexcept
    {
        if (countdown <= 0)
            return target;

        if (--countdown == 0)
            current = target;
        else
            current += step;

        return current;
    }

    bool isMoving() const noexcept { return countdown > 0; }
};

/** One fade of a clip: a delay in which the block is silenced (fade-in) or
    left alone (fade-out), then a linear ramp whose value x becomes the gain
    x^curve. */
struct FadeRamp
{
    ClipLinearRamp ramp;
    double sampleRate = 44100.0;
    double length = 0.0;       // seconds
    int32_t passCount = 0;     // samples left untouched
    int32_t silenceCount = 0;  // samples silenced
    float curve = 0.5f;

    void setLength (double seconds) noexcept
    {
        length = std::max (0.0, seconds);
        ramp.setSteps (stepsFor (length, sampleRate));
    }

    /** The ramp steps of a fade lasting this long: its length to the nearest
        sample, so that a fade ending on a sample of the clip ends there. */
    static int stepsFor (double seconds, double sampleRate) noexcept
    {
        return (int) std::clamp<int64_t> (secondsToSamples (seconds, sampleRate), 0, std::numeric_limits<int>::max());
    }

    float gainFor (float x) const noexcept
    {
        if (x <= 0.0f)
            return 0.0f;

        return curve == 0.5f ? std::sqrt (x) : std::pow (x, curve);
    }

    /** Silences, passes, then shapes samples [start, start + n) of every channel. */
    void process (juce::AudioBuffer<float>& buffer, int start, int n) noexcept;
};

/** The gain and fade state of one clip voice: the clip gain with a 10 ms
    ramp for changes while playing, and the fade-in and fade-out. The voice
    makes it and its transport source applies it. Only requestedGain may be
    written from another thread. */
class ClipDynamicsProcessor
{
public:
    ClipDynamicsProcessor();

    /** The clip gain; written by exchange from any thread. */
    std::atomic<float> requestedGain { 1.0f };

    /** Sets the sample rate of all ramps, keeping their values; the gain
        ramp gets its 10 ms length. */
    void prepare (double sampleRate) noexcept;

    /** The gain jumps to requestedGain at once. */
    void resetRamps() noexcept;

    void setFadeInCurve (float curve) noexcept { fadeIn.curve = curve; }
    void setFadeOutCurve (float curve) noexcept { fadeOut.curve = curve; }

    /** Fades of the given length and delay, in seconds of output. */
    void setFadeIn (double length, double delay, bool reset) noexcept;
    void setFadeOut (double length, double delay, bool reset) noexcept;
    void switchFadeInOff() noexcept;
    void switchFadeOutOff() noexcept;

    /** Gain, then fade-in, then fade-out, over samples [start, start + n). */
    void process (juce::AudioBuffer<float>& buffer, int start, int n) noexcept;

    const ClipLinearRamp& getGainRamp() const noexcept { return gainRamp; }
    const FadeRamp& getFadeIn() const noexcept { return fadeIn; }
    const FadeRamp& getFadeOut() const noexcept { return fadeOut; }
    double getSampleRate() const noexcept { return sampleRate; }

    static constexpr double gainRampSeconds = 0.01;

private:
    double sampleRate = 44100.0;
    ClipLinearRamp gainRamp;
    double gainRampRate = 44100.0;
    double gainRampLength = 0.0;
    FadeRamp fadeIn, fadeOut;
};

/** The playback chain of one clip voice: the resource's reader source,
    optionally behind a read-ahead buffer filled on the "read ahead thread",
    a ClipResamplingSource (rate conversion, and the speed in repitch mode), a
    StretchAudioSource (the speed in stretch mode) and the clip's gain and
    fades. A second, standby reader chain can be primed at the position of a
    coming jump; a jump to exactly that position swaps the chains, so a loop
    restart needs no disk wait.

    getNextAudioBlock, the position calls, prime, start and stop run on the
    thread that renders the schedule (the audio thread, or the exporting
    thread of an offline render) and neither allocate nor lock. setSource,
    setStandbySource, prepareToPlay and releaseResources run while the voice
    is not being rendered. */
class ClipTransportSource : public juce::PositionableAudioSource
{
public:
    explicit ClipTransportSource (std::shared_ptr<ClipDynamicsProcessor> dynamics = {});
    ~ClipTransportSource() override;

    /** Builds the main chain over the source (not owned). With a read-ahead
        size above 0 and a thread the source is read through a read-ahead
        buffer. Without a sample rate the source itself is the chain. Leaves
        the source unprepared and not playing; drops the standby chain. */
    void setSource (juce::PositionableAudioSource* newSource, int readAheadSize = 0,
                    juce::TimeSliceThread* readAheadThread = nullptr, double sourceSampleRate = 0.0,
                    int maxChannels = 2);

    /** Builds the standby chain over a second reader source (not owned). */
    void setStandbySource (juce::PositionableAudioSource* newStandbySource);

    void prepareToPlay (int blockSize, double outputSampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    /** Output samples, converted to source samples. */
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;

    /** Moves to a source position in seconds; nothing while the output rate
        is unknown. */
    void setSourcePosition (double seconds);

    void start() noexcept;
    /** Stops a playing source; mode 1 fades the next block out over 256
        samples, mode 0 plays it complete. */
    void stop (int mode) noexcept;
    bool isPlaying() const noexcept { return playing.load(); }
    /** Set once the source has stopped or ended; the voice's slot is then
        released after the block. */
    bool isFinished() const noexcept { return finished.load(); }

    void setSpeedRatio (double ratio);
    double getSpeedRatio() const noexcept { return speedRatio.load(); }
    void setStretchMode (int mode);
    int getStretchMode() const noexcept { return stretchMode.load(); }

    void setGain (float gain) noexcept;
    float getGain() const noexcept;

    /** Gets the standby chain ready for a jump to a source position,
        spreading the stretcher's start-up over blocksAhead blocks. */
    void prime (int blocksAhead, double sourceSeconds, double ratio);

    /** Sets the fade ramps for playback from a source position (seconds). */
    void applyFades (const ClipDspParameters& parameters, bool reset, double sourcePosition);

    /** Waits (2 ms live, 5000 ms during an offline render) until the main
        read-ahead buffer holds the source samples of this many output
        samples. True at once without a read-ahead buffer. A wait that runs
        out during an offline render is counted in offlineReadAheadTimeouts. */
    bool waitForReadAhead (int numOutputSamples) noexcept;

    /** Source samples of a time in output samples. */
    int64_t toSourceSamples (int64_t outputSamples) const noexcept;

    bool readsAhead() const noexcept { return buffer != nullptr; }
    bool isPrepared() const noexcept { return prepared.load(); }
    bool hasStandbyChain() const noexcept { return standbyResampler != nullptr; }
    int getChainSwaps() const noexcept { return chainSwaps; }
    int64_t getStandbyPrimedPosition() const noexcept { return standbyPrimedPosition; }
    int getBlockSize() const noexcept { return blockSize; }
    double getOutputSampleRate() const noexcept { return outputSampleRate; }
    double getSourceSampleRate() const noexcept { return sourceSampleRate; }
    int getReadAheadSize() const noexcept { return readAheadSize; }
    ClipDynamicsProcessor& getDynamics() const noexcept { return *dynamics; }
    StretchAudioSource* getStretchSource() const noexcept { return stretch.get(); }
    ClipResamplingSource* getResampler() const noexcept { return resampler.get(); }
    juce::PositionableAudioSource* getPositionable() const noexcept { return positionable; }
    const ReadAheadBuffer* getReadAheadBuffer() const noexcept { return buffer.get(); }
    const ReadAheadBuffer* getStandbyReadAheadBuffer() const noexcept { return standbyBuffer.get(); }

    /** Samples over which a stop with mode 1 fades out. */
    static constexpr int stopFadeSamples = 256;

private:
    void positionStep (int64_t p);
    void applyRates();
    void applyResamplerLimits();
    double mainResamplerRatio() const noexcept;
    bool waitForBuffer (const ReadAheadBuffer& buffer, int sourceSamples) const noexcept;

    juce::PositionableAudioSource* standbySource = nullptr;
    juce::PositionableAudioSource* standbyPositionable = nullptr;
    std::unique_ptr<ReadAheadBuffer> standbyBuffer;
    std::unique_ptr<ClipResamplingSource> standbyResampler;
    int64_t standbyPrimedPosition = -1;
    int32_t chainSwaps = 0;
    juce::TimeSliceThread* readAheadThread = nullptr;
    int32_t readAheadSize = 0;
    int32_t maxChannels = 2;
    juce::PositionableAudioSource* source = nullptr;
    std::unique_ptr<ClipResamplingSource> resampler;
    std::unique_ptr<StretchAudioSource> stretch;
    std::unique_ptr<ReadAheadBuffer> buffer;
    juce::PositionableAudioSource* positionable = nullptr;
    juce::AudioSource* master = nullptr;
    std::shared_ptr<ClipDynamicsProcessor> dynamics;
    std::atomic<bool> playing { false };
    std::atomic<bool> finished { true };
    std::atomic<bool> fadeOnStop { false };
    double outputSampleRate = 44100.0;
    double sourceSampleRate = 0.0;
    std::atomic<double> speedRatio { 1.0 };
    std::atomic<int32_t> stretchMode { 0 };
    int32_t blockSize = 128;
    std::atomic<bool> prepared { false };

    JUCE_DECLARE_NON_COPYABLE (ClipTransportSource)
};

} // namespace torvex
