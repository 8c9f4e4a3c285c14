#pragma once

#include <Eigen/Core>
#include <unsupported/Eigen/CXX11/Tensor>

#include <complex>
#include <vector>

/** The short-time Fourier transform pair of the separation's frequency
    branch: frames of 4096 samples at hop 1024, a periodic Hann window, 2049
    bins per frame scaled by 1/64 on the way in, and an inverse that divides
    the overlap-added frames by the summed window power, so that istft()
    after stft() gives the signal back.

    A workspace belongs to one driver run on one thread; the functions keep
    no state outside it, so every driver thread runs its own. */
namespace demucscpp
{

/** The preallocated buffers and tables of the transform for one signal
    length L (samples per channel). Every buffer is fully rewritten before it
    is read, so one workspace serves every segment of a run. */
struct stft_workspace
{
    /** Builds the tables and zero-filled buffers for L samples per channel
        (L >= 2048). Allocation failures throw std::bad_alloc. */
    explicit stft_workspace (int L);

    /** L / 1024 + 1. */
    int n_frames;
    /** 2049. */
    int n_bins = 2049;
    /** 2048 mirrored samples on each side of a channel. */
    int pad = 2048;

    /** The stereo signal, 2 x L: input of stft(), output of istft(). */
    Eigen::MatrixXf signal;
    /** The periodic Hann window of 4096 samples: window[0] = 0, window[2048] = 1. */
    Eigen::VectorXf window;
    /** Per padded position, the sum of the squared window over the frames
        covering it: n_frames 1024 + 3072 entries. */
    Eigen::VectorXf window_power;
    /** Scratch of pad_reflect(), 2048 each. */
    Eigen::VectorXf head_scratch;
    Eigen::VectorXf tail_scratch;
    /** One channel with 2048 mirrored samples on each side: L + 4096. */
    Eigen::VectorXf mono_in;
    /** The overlap-add accumulator of istft(): L + 4096. */
    Eigen::VectorXf mono_out;
    /** One windowed or inverse-transformed frame: 4096. */
    Eigen::VectorXf frame;
    /** The 2049 bins of every frame of the channel in work. */
    std::vector<std::vector<std::complex<float>>> frame_bins;
    /** The stereo spectrogram (channel, bin, frame), (2, 2049, n_frames). */
    Eigen::Tensor<std::complex<float>, 3> spec;
};

/** Mirror-pads mono_in in place: with the channel's L samples x at
    mono_in[2048 .. 2048 + L - 1], mono_in[2047 - k] = x[k] and
    mono_in[2048 + L + k] = x[L - 1 - k] for k < 2048 (the edge sample is
    repeated). Requires L >= 2048. */
void pad_reflect (stft_workspace& ws);

/** signal (2 x L) -> spec (2, 2049, n_frames); frame f is centred on
    sample 1024 f. Bins are the unscaled DFT times 1/64. */
void stft (stft_workspace& ws);

/** spec -> signal, as many samples per channel as signal has columns. spec
    is left unchanged. */
void istft (stft_workspace& ws);

} // namespace demucscpp
