#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace torvex
{

/** Whatever splits a stereo clip into its Drums, Bass, Other and Vocals
    stems, as the stem separator uses it. The separator owns its backend
    through a shared pointer, calls prepare before rendering anything,
    renders the clip at sampleRate() and hands it to separate on the thread
    that runs the separation. */
class SeparationBackend
{
public:
    virtual ~SeparationBackend() = default;

    /** A short lowercase identifier of the backend ("demucs", "fake"). */
    virtual juce::String name() const = 0;

    /** The rate in Hz at which separate expects its input and returns its
        stems. */
    virtual int sampleRate() const = 0;

    /** True when the backend can run now; otherwise false with error set to
        one sentence for the user. */
    virtual bool prepare (juce::String& error) = 0;

    /** Separates a stereo buffer at sampleRate(). Clears stems first. On
        success returns true with exactly four 2-channel stems as long as the
        input, in the order Drums, Bass, Other, Vocals. progress may be
        empty; when set it is called on the calling thread with fractions
        from 0 to 1 and a short text, and returns false to cancel, after
        which separate returns false with an empty error. On failure error
        holds the reason and stems is empty. */
    virtual bool separate (const juce::AudioBuffer<float>& input, std::vector<juce::AudioBuffer<float>>& stems,
                           const std::function<bool (double, const juce::String&)>& progress, juce::String& error) = 0;
};

} // namespace torvex
