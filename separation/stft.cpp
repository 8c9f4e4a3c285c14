#include "separation/stft.h"

#include "separation/network/tensors.h"

#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <cmath>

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

using real_fft = Eigen::FFT<float>;

real_fft makeFft()
{
    real_fft fft;
    fft.SetFlag (real_fft::HalfSpectrum);
    fft.SetFlag (real_fft::Unscaled);
    return fft;
}

void transformChannel (stft_workspace& ws, real_fft& fft, int channel)
{
    const Eigen::Index length = ws.signal.cols();
    ws.mono_in.segment (ws.pad, length) = ws.signal.row (channel).transpose();
    pad_reflect (ws);

    for (int f = 0; f < ws.n_frames; ++f)
    {
        ws.frame.array() = ws.mono_in.segment ((Eigen::Index) f * hop, frameSize).array() * ws.window.array();
        auto& spectrum = ws.frame_bins[(size_t) f];
        fft.fwd (spectrum.data(), ws.frame.data(), frameSize);

        Eigen::Map<Eigen::ArrayXf> (reinterpret_cast<float*> (spectrum.data()), 2 * bins) *= forwardScale;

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
        Eigen::Map<Eigen::ArrayXf> (reinterpret_cast<float*> (spectrum.data()), 2 * bins) *= inverseScale;
        fft.inv (ws.frame.data(), spectrum.data(), frameSize);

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

    // One FFT object per call: its twiddle tables serve both channels.
    auto fft = makeFft();

    for (int channel = 0; channel < 2; ++channel)
        transformChannel (ws, fft, channel);
}

void istft (stft_workspace& ws)
{
    if (ws.signal.rows() != 2 || ws.signal.cols() > ws.mono_out.size() - 2 * ws.pad)
        throw network_error ("istft: the signal is longer than the workspace's");

    auto fft = makeFft();

    for (int channel = 0; channel < 2; ++channel)
        overlapAddChannel (ws, fft, channel);
}

} // namespace demucscpp
