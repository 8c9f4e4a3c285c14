#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

namespace torvex
{

/** One Rubber Band R3 real-time stretcher with the buffers around it: an
    output ring of stretched audio waiting to be played, the scratch that
    `retrieve` writes into and a block of silence for the pre-roll.

    Everything is sized in prepare() for a range of speeds, so feeding,
    draining and playing never allocate. A speed is the playback speed of the
    material (2.0 plays twice as fast); the stretcher's time ratio is its
    inverse. */
class StretchEngine
{
public:
    StretchEngine();
    ~StretchEngine();

    StretchEngine (const StretchEngine&) = delete;
    StretchEngine& operator= (const StretchEngine&) = delete;

    /** Creates the stretcher (replacing any previous one) and sizes every
        buffer for speeds between minSpeed and maxSpeed. Allocates. */
    void prepare (int numChannels, int expectedBlockSize, double sampleRate, double minSpeed, double maxSpeed);

    /** Frees the stretcher and the buffers; prepare makes them again. */
    void release();

    /** Sets the stretcher's time ratio to 1 / speed when the speed differs
        from the one applied last. Speeds that are not positive are ignored. */
    void applySpeed (double speed) noexcept;

    /** Hands n input frames to the stretcher in chunks of at most
        maxProcessSize, draining its output into the ring after each chunk. */
    void feed (const float* const* input, int numFrames) noexcept;

    /** Hands n frames of silence to the stretcher in chunks of the silence
        block, without draining. */
    void feedSilence (int numFrames) noexcept;

    /** Moves what the stretcher has ready into the ring, dropping the first
        discardLeft frames; frames that do not fit stay in the stretcher. */
    void drain() noexcept;

    /** The input frames to read so that n output frames (and a margin of
        one block plus an eighth of samplesRequired) are ready at this speed;
        never more than inputCap. */
    int inputFor (int framesWanted, double speed) const noexcept;

    /** Resets the stretcher, pre-rolls it with startPad frames of silence and
        feeds the given input. The first output frame then belongs to the
        first input frame. */
    void resetAndPrime (const float* const* input, int numFrames, double speed) noexcept;

    /** Resets the stretcher and the ring, ready for a pre-roll fed over several calls. */
    void resetOnly (double speed) noexcept;

    /** Applies the speed, feeds n input frames and plays m frames from the
        ring into the outputs; what the ring lacks is silence. A null output
        pointer takes no samples (the channel's output is discarded). */
    void process (const float* const* input, int numFrames, float* const* outputs, int numOutputFrames, double speed) noexcept;

    /** Plays m frames from the ring into the outputs without feeding;
        what the ring lacks is silence. A null output pointer takes no
        samples. */
    void play (float* const* outputs, int numOutputFrames) noexcept;

    /** The input frames a reset at this speed feeds after the silence:
        enough to have 2B + S/8 frames ready once the start delay is dropped. */
    int startInput (double speed) const noexcept;

    int getNumChannels() const noexcept { return channels; }
    int getBlockSize() const noexcept { return blockSize; }
    int getSamplesRequired() const noexcept { return samplesRequired; }
    int getStartPad() const noexcept { return startPad; }
    int getStartDelay() const noexcept { return startDelay; }
    int getMaxProcessSize() const noexcept { return maxProcessSize; }
    int getInputCap() const noexcept { return inputCap; }
    int getRingSize() const noexcept { return ringSize; }
    int getFill() const noexcept { return fill; }
    int getDiscardLeft() const noexcept { return discardLeft; }
    double getAppliedSpeed() const noexcept { return appliedSpeed; }
    bool isPrepared() const noexcept { return stretcher != nullptr; }

private:
    /** H = 2B + S/8: the frames kept ready beyond the current block. */
    int headroom() const noexcept { return 2 * blockSize + samplesRequired / 8; }

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    juce::AudioBuffer<float> outputRing;
    int ringSize = 0;
    int readIndex = 0;
    int fill = 0;
    juce::AudioBuffer<float> retrieveScratch;
    juce::AudioBuffer<float> silenceBlock;
    int channels = 0;
    int blockSize = 0;
    int samplesRequired = 0;
    int startPad = 0;
    int startDelay = 0;
    int maxProcessSize = 0;
    int inputCap = 0;
    int discardLeft = 0;
    double appliedSpeed = 0.0;

    // Per-call channel pointer arrays, sized in prepare().
    std::vector<const float*> chunkPointers;
    std::vector<float*> scratchPointers;
};

/** The last stage of a clip's source chain. In stretch mode it changes the
    tempo of its input without changing its pitch, through a Rubber Band
    real-time stretcher at the time ratio 1 / speedRatio; otherwise it passes
    its input through untouched.

    A second, standby input with its own stretcher can be primed ahead of a
    jump of the source position (a loop restart), so that the jump continues
    at once instead of waiting out the stretcher's start-up.

    getNextAudioBlock, primeStandby and swapToStandby run on the audio thread
    (or the exporting thread of an offline render) and never allocate; every
    buffer is sized in prepareToPlay for speeds from 0.25 to 4.0. */
class StretchAudioSource : public juce::AudioSource
{
public:
    static constexpr double minimumSpeed = 0.25;
    static constexpr double maximumSpeed = 4.0;

    /** Frames over which a hand-over to the standby stretcher fades from the
        previous stretcher's remaining output into the new one. Two
        stretchers' outputs of the same material differ in phase, so a hard
        switch would click. */
    static constexpr int handOverFrames = 256;

    /** The input is not owned. */
    StretchAudioSource (juce::AudioSource* input, int numChannels);
    ~StretchAudioSource() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    /** Releases the inputs and frees the stretchers and their buffers,
        which prepareToPlay makes again; until then the source is silent in
        stretch mode. */
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    /** Whether prepareToPlay makes the stretchers (the default). An offline
        render prepares a clip that is not stretched without them: in stretch
        mode the source is then silent until it is prepared with them. Call
        while the source is not being rendered. */
    void setStretchersWanted (bool wanted) noexcept { stretchersWanted = wanted; }
    bool areStretchersWanted() const noexcept { return stretchersWanted; }
    /** Prepared with its active stretcher. */
    bool hasStretcher() const noexcept { return prepared && activeEngine->isPrepared(); }

    /** Installs the owner's hooks: whether the input can deliver that many
        frames now, and the most input frames one request may ask for. Either
        may be empty. Call before playback starts. */
    void setInputHooks (std::function<bool (int)> inputReady, std::function<int()> inputCapacity);

    /** Sets (or, with null, removes) the standby input; it gets a stretcher
        of its own. Allocates: call off the audio thread, before playback. */
    void setStandbySource (juce::AudioSource* source);

    /** Primes the standby stretcher for a jump to the target source
        position, spreading the work over the given number of blocks. The
        owner positions the standby input at the target before the first call.
        Does nothing while a swap is under way. */
    void primeStandby (int64_t target, int blocksAhead, double speed);

    /** Makes the standby input and stretcher the active ones when they are
        primed for exactly this position; false (and nothing changed)
        otherwise. */
    bool swapToStandby (int64_t position);

    /** True once the standby stretcher is completely primed for this
        position. */
    bool isStandbyPrimedAt (int64_t position) const noexcept;

    /** True while the standby stretcher is being primed, or is primed, for
        this position: further primeStandby calls for it carry on reading the
        standby input from where the previous call stopped. */
    bool isStandbyArmedAt (int64_t position) const noexcept { return standbyArmed && position == standbyTarget; }

    /** Replaces the active input (not owned) with one that is already
        prepared, e.g. a second reader chain that was filled ahead of a jump.
        The owner requests a reset afterwards. Never allocates. */
    void setInput (juce::AudioSource* newInput) noexcept { input = newInput; }

    juce::AudioSource* getInput() const noexcept { return input; }
    juce::AudioSource* getStandbyInput() const noexcept { return standbyInput; }
    const StretchEngine& getActiveEngine() const noexcept { return *activeEngine; }
    int getSilentFrames() const noexcept { return silentFrames; }

private:
    void resetAndPrime (double speed);
    void clearStandbyState() noexcept;
    void readInput (juce::AudioSource* source, int numFrames);
    void fadeFromPreviousEngine (const juce::AudioSourceChannelInfo& info);
    int workLength() const noexcept { return workBuffer.getNumSamples(); }

    juce::AudioSource* input = nullptr;
    int channels = 0;
    std::unique_ptr<StretchEngine> activeEngine;
    juce::AudioSource* standbyInput = nullptr;
    std::unique_ptr<StretchEngine> standbyEngine;
    bool standbyArmed = false;
    bool standbyPrimed = false;
    int64_t standbyTarget = 0;
    int standbySilenceLeft = 0;
    int standbyInputLeft = 0;
    int standbyBudget = 0;
    std::atomic<bool> busy { false };
    bool prepared = false;
    bool stretchersWanted = true;

public:
    /** The clip speed (2.0 plays twice as fast). Written by the owner. */
    std::atomic<double> speedRatio { 1.0 };
    /** Stretch mode on. Written by the owner. */
    std::atomic<bool> stretchEnabled { false };
    /** Reset and prime the active stretcher before the next block; the owner
        sets it after every seek. */
    std::atomic<bool> needsReset { true };

private:
    juce::AudioBuffer<float> workBuffer;
    int blockSize = 0;
    double sampleRate = 0.0;
    std::function<bool (int)> inputReady;
    std::function<int()> inputCapacity;
    int silentFrames = 0;

    std::vector<float*> outputPointers;

    // Hand-over fade: frames still to fade and the fade's length; the
    // previous stretcher (now the standby one) plays into the fade buffer.
    int handOverLeft = 0;
    int handOverLength = 0;
    juce::AudioBuffer<float> handOverBuffer;
    std::vector<float*> handOverPointers;

    JUCE_DECLARE_NON_COPYABLE (StretchAudioSource)
};

} // namespace torvex
