#include "separation/stft.h"

#include "separation/network/tensors.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

namespace demucscpp
{
namespace
{
constexpr int frameSize = 4096;
constexpr int hop = 1024;
constexpr int bins = frameSize / 2 + 1;
constexpr float forwardScale = 0.015625f; // 1 / sqrt (4096)
constexpr float inverseScale = 64.0f;
constexpr float overlapScale = 1.0f / 4096.0f;

Eigen::VectorXf periodicHann()
{
    Eigen::VectorXf window (frameSize);
    window[0] = 0.0f;

    // Each entry from its own single-precision cosine, the angle formed in
    // float first, so the table is the same on every machine.
    for (int i = 1; i < frameSize; ++i)
        window[i] = (1.0f - std::cos ((float) i * 6.2831855f * (1.0f / 4096.0f))) * 0.5f;

    return window;
}

Eigen::VectorXf summedWindowPower (const Eigen::VectorXf& window, int frames)
{
    const Eigen::Index size = (Eigen::Index) frames * hop + 3072;
    Eigen::VectorXf power = Eigen::VectorXf::Zero (size);

    for (int f = 0; f < frames; ++f)
    {
        const Eigen::Index start = (Eigen::Index) f * hop;
        const Eigen::Index count = std::min<Eigen::Index> (frameSize, size - start);
        power.segment (start, count).array() += window.head (count).array().square();
    }

    return power;
}

/** One call's transform of a frame, forward (the frame to its 2049 bins)
    or inverse, planned by FFTW on the workspace's frame and on bins of its
    own. FFTW's planner is shared by the whole process, and the runner plans
    on several threads at once (the analyses plan too), so the planner is
    made to take its own lock before the first plan. */
class real_fft
{
public:
    real_fft (stft_workspace& ws, bool inverse)
    {
        static std::once_flag threadSafePlanner;
        std::call_once (threadSafePlanner, [] { fftwf_make_planner_thread_safe(); });

        bins_ = fftwf_alloc_complex (bins);

        if (bins_ == nullptr)
            throw std::bad_alloc();

        plan_ = inverse ? fftwf_plan_dft_c2r_1d (frameSize, bins_, ws.frame.data(), FFTW_ESTIMATE)
                        : fftwf_plan_dft_r2c_1d (frameSize, ws.frame.data(), bins_, FFTW_ESTIMATE);

        if (plan_ == nullptr)
        {
            fftwf_free (bins_);
            throw network_error ("stft: no FFT plan for frames of 4096 samples");
        }
    }

    ~real_fft()
    {
        fftwf_destroy_plan (plan_);
        fftwf_free (bins_);
    }

    real_fft (const real_fft&) = delete;
    real_fft& operator= (const real_fft&) = delete;

    /** The 2049 bins: the forward transform's output, the inverse's input. */
    float* spectrum() { return reinterpret_cast<float*> (bins_); }

    /** Unscaled: the frame to its bins, or the bins (whose imaginary parts
        at 0 and 2048 do not count) to the frame. The inverse overwrites the
        bins. */
    void run() { fftwf_execute (plan_); }

private:
    fftwf_complex* bins_ = nullptr;
    fftwf_plan plan_ = nullptr;
};

void transformChannel (stft_workspace& ws, real_fft& fft, int channel)
{
    const Eigen::Index length = ws.signal.cols();
    ws.mono_in.segment (ws.pad, length) = ws.signal.row (channel).transpose();
    pad_reflect (ws);

    for (int f = 0; f < ws.n_frames; ++f)
    {
        ws.frame.array() = ws.mono_in.segment ((Eigen::Index) f * hop, frameSize).array() * ws.window.array();
        fft.run();

        auto& spectrum = ws.frame_bins[(size_t) f];
        Eigen::Map<Eigen::ArrayXf> (reinterpret_cast<float*> (spectrum.data()), 2 * bins)
            = Eigen::Map<const Eigen::ArrayXf> (fft.spectrum(), 2 * bins) * forwardScale;

        for (int k = 0; k < bins; ++k)
            ws.spec (channel, k, f) = spectrum[(size_t) k];
    }
}

void overlapAddChannel (stft_workspace& ws, real_fft& fft, int channel)
{
    for (int f = 0; f < ws.n_frames; ++f)
        for (int k = 0; k < bins; ++k)
            ws.frame_bins[(size_t) f][(size_t) k] = ws.spec (channel, k, f);

    ws.mono_out.setZero();

    for (int f = 0; f < ws.n_frames; ++f)
    {
        auto& spectrum = ws.frame_bins[(size_t) f];
        Eigen::Map<Eigen::ArrayXf> (fft.spectrum(), 2 * bins)
            = Eigen::Map<const Eigen::ArrayXf> (reinterpret_cast<const float*> (spectrum.data()), 2 * bins) * inverseScale;
        fft.run();

        const Eigen::Index start = (Eigen::Index) f * hop;
        ws.mono_out.segment (start, frameSize).array()
            += ws.window.array() * ws.frame.array() * overlapScale
               / (ws.window_power.segment (start, frameSize).array() + 1e-8f);
    }

    ws.signal.row (channel) = ws.mono_out.segment (ws.pad, ws.signal.cols()).transpose();
}
} // namespace

namespace
{
int checkedLength (int L)
{
    if (L < 2048)
        throw network_error ("stft_workspace: a signal needs at least 2048 samples per channel");

    return L;
}
} // namespace

stft_workspace::stft_workspace (int L)
    : n_frames (checkedLength (L) / hop + 1),
      signal (2, L),
      window (periodicHann()),
      window_power (summedWindowPower (window, n_frames)),
      head_scratch (Eigen::VectorXf::Zero (2048)),
      tail_scratch (Eigen::VectorXf::Zero (2048)),
      mono_in (Eigen::VectorXf::Zero ((Eigen::Index) L + frameSize)),
      mono_out (Eigen::VectorXf::Zero ((Eigen::Index) L + frameSize)),
      frame (Eigen::VectorXf::Zero (frameSize)),
      frame_bins ((size_t) n_frames, std::vector<std::complex<float>> (bins)),
      spec (2, bins, n_frames)
{
}

void pad_reflect (stft_workspace& ws)
{
    const Eigen::Index length = ws.mono_in.size() - 2 * ws.pad;
    ws.head_scratch = ws.mono_in.segment (ws.pad, ws.pad).reverse();
    ws.tail_scratch = ws.mono_in.segment (length, ws.pad).reverse();
    ws.mono_in.head (ws.pad) = ws.head_scratch;
    ws.mono_in.tail (ws.pad) = ws.tail_scratch;
}

void stft (stft_workspace& ws)
{
    if (ws.signal.rows() != 2 || ws.signal.cols() != ws.mono_in.size() - 2 * ws.pad)
        throw network_error ("stft: the signal does not have the workspace's length");

    // One plan per call: its twiddle tables serve both channels.
    real_fft fft (ws, false);

    for (int channel = 0; channel < 2; ++channel)
        transformChannel (ws, fft, channel);
}

void istft (stft_workspace& ws)
{
    if (ws.signal.rows() != 2 || ws.signal.cols() > ws.mono_out.size() - 2 * ws.pad)
        throw network_error ("istft: the signal is longer than the workspace's");

    real_fft fft (ws, true);

    for (int channel = 0; channel < 2; ++channel)
        overlapAddChannel (ws, fft, channel);
}

} // namespace demucscpp
