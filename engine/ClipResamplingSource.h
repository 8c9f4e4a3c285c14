#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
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
    happen while playing. */
class ClipResamplingSource : public juce::AudioSource
{
public:
    /** Six low-pass coefficients c0..c5; c3 is always 1. */
    using Coefficients = std::array<double, 6>;

    ClipResamplingSource (juce::AudioSource* input, bool ownsInput, int channels);
    ~ClipResamplingSource() override;

    /** Input samples per output sample; a negative value is stored as 0,
        which holds the output at the current sample. Any thread. */
    void setResamplingRatio (double newRatio);
    double getResamplingRatio() const;

    /** The largest ratio the ring buffer is made for; takes effect at the
        next prepareToPlay. Any thread. */
    void setMaximumRatio (double newMaximum);
    double getMaximumRatio() const;

    /** Forgets every buffered input sample and the filter history; call it
        after repositioning the input. */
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
    void allocateChannelState();

    juce::AudioSource* input = nullptr;
    bool ownsInput = false;
    double ratio = 1.0;
    double lastRatio = 1.0;
    double maxRatio = 1.0;
    juce::AudioBuffer<float> buffer;
    int bufferPos = 0;
    int samplesInBuffer = 0;
    double subSampleOffset = 0.0;
    Coefficients coefficients {};
    mutable juce::SpinLock ratioLock;
    std::recursive_mutex callbackLock;
    int channels = 0;
    std::vector<float*> outputPointers;
    std::vector<const float*> inputPointers;
    std::vector<FilterState> filterStates;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipResamplingSource)
};

} // namespace torvex
