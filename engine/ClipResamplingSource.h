#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace torvex
{

/** Converts a clip's audio from the rate it is read at to the rate the engine
    plays at. Per output sample it advances through its input by the ratio
    (input samples per output sample), interpolating linearly; a second-order
    low-pass filters the input before down-sampling (ratio above 1) and the
    output after up-sampling (ratio below 1).

    With the maximum ratio set to the largest ratio the clip can reach before
    prepareToPlay, getNextAudioBlock never allocates, whatever ratio changes
    happen while playing; it never waits for a lock either (a block that
    overlaps a prepareToPlay on another thread comes out silent). */
class ClipResamplingSource : public juce::AudioSource
{
public:
    /** Six low-pass coefficients c0..c5; c3 is always 1. */
    using Coefficients = std::array<double, 6>;

    ClipResamplingSource (juce::AudioSource* input, bool ownsInput, int channels);
    ~ClipResamplingSource() override;

    /** Input samples per output sample; a negative value is stored as 0,
        which holds the output at the current sample. Any thread; lock-free. */
    void setResamplingRatio (double newRatio);
    double getResamplingRatio() const;

    /** The largest ratio the ring buffer is made for; takes effect at the
        next prepareToPlay. Any thread. */
    void setMaximumRatio (double newMaximum);
    double getMaximumRatio() const;

    /** Forgets every buffered input sample and the filter history; call it
        after repositioning the input. Never waits: when another thread is
        inside the source, the next block flushes first. */
    void flushBuffers();

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    /** The anti-alias low-pass for a ratio: a second-order Butterworth at the
        lower of the two Nyquist frequencies, never below 0.001 of the rate it
        runs at. */
    static Coefficients makeLowPass (double ratio) noexcept;

private:
    struct FilterState
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };

    void createLowPass (double forRatio) noexcept;
    void applyFilter (float* samples, int numSamples, FilterState& state) const noexcept;
    void growBuffer (int newLength);
    void flushNow() noexcept;
    void allocateChannelState();

    juce::AudioSource* input = nullptr;
    bool ownsInput = false;
    std::atomic<double> ratio { 1.0 };
    double lastRatio = 1.0;
    std::atomic<double> maxRatio { 1.0 };
    juce::AudioBuffer<float> buffer;
    int bufferPos = 0;
    int samplesInBuffer = 0;
    double subSampleOffset = 0.0;
    Coefficients coefficients {};
    // Held by prepareToPlay and releaseResources (which block for it) and
    // by getNextAudioBlock and flushBuffers, which only try it: the audio
    // side never waits. A flush that finds it taken is done by the next
    // block.
    std::recursive_mutex callbackLock;
    std::atomic<bool> flushPending { false };
    int channels = 0;
    std::vector<float*> outputPointers;
    std::vector<const float*> inputPointers;
    std::vector<FilterState> filterStates;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipResamplingSource)
};

} // namespace torvex
