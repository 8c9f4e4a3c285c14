#pragma once

#include <complex>
#include <memory>
#include <vector>

namespace torvex
{

/** Cuts a signal into overlapping frames the way every analysis here reads
    it: frame k is centred on sample k * hop, so the first frame is half
    zero-padded; frames go on while a frame's first sample lies inside the
    signal, and samples beyond either end read as zero. No frame is dropped. */
class FrameCutter
{
public:
    FrameCutter (const std::vector<float>& signal, int frameSize, int hopSize);

    int getNumFrames() const noexcept { return numFrames; }
    int getFrameSize() const noexcept { return frameSize; }

    /** Copies frame `index` (frameSize samples) into `out`. */
    void copyFrame (int index, float* out) const noexcept;

private:
    const std::vector<float>& signal;
    int frameSize, hopSize, numFrames;
};

enum class WindowShape
{
    hann,              ///< 0.5 - 0.5 cos
    blackmanHarris62   ///< three terms 0.44959, 0.49364, 0.05677
};

/** A symmetric window of the given size, scaled so that its samples sum to
    2 (unit area, doubled so a full-scale sine keeps its level in a one-sided
    magnitude spectrum). */
std::vector<float> makeWindow (WindowShape shape, int size);

/** Real-input FFT of one size through FFTW (single precision).

    FFTW's planner is not thread-safe: the plan of each size is made once per
    process under a lock and then shared; executing it on this object's own
    buffers is safe from any thread. */
class RealFft
{
public:
    explicit RealFft (int size);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int getSize() const noexcept { return size; }
    /** size / 2 + 1 */
    int getNumBins() const noexcept { return size / 2 + 1; }

    /** The complex spectrum (getNumBins() values) of `size` input samples. */
    void forward (const float* input, std::complex<float>* spectrum) noexcept;
    /** The magnitude spectrum (getNumBins() values) of `size` input samples. */
    void magnitudes (const float* input, float* magnitude) noexcept;

private:
    struct Buffers;
    int size;
    std::unique_ptr<Buffers> buffers;
};

} // namespace torvex
