/*
 * Checks the forward and inverse STFT against properties that can be computed independently. Each
 * test sizes a stft_workspace by signal length, fills its signal and lets stft turn that into
 * spec, which istft turns back into signal; pad_reflect and the window tables are also tested
 * alone. The workspace carries all state between the calls, and istft overwrites signal, so tests
 * copy the input or spectrogram first when they need it later. Failures to fit the workspace are
 * expected as network_error.
 */
#include "separation/stft.h"

#include "Reference.h"
#include "separation/network/tensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

using demucscpp::stft_workspace;
using torvex::test::fillNoise;

namespace
{
constexpr int paddedSegmentLength = 347136;
} // namespace

TEST (StftTest, WindowIsThePeriodicHann)
{
    const stft_workspace ws (4096);

    EXPECT_EQ (ws.window[0], 0.0f);
    EXPECT_EQ (ws.window[2048], 1.0f);
    // The exact value is about 5.88e-7. A float cosine just below 1 moves in steps of 2^-24, so 1
    // - cos rounds to 20 steps, 1.19e-6, and half of that is 5.96e-7.
    EXPECT_NEAR (ws.window[1], 5.96e-7f, 1e-9f);
    EXPECT_NEAR (ws.window[4095], 5.96e-7f, 1e-9f);

    for (int i = 1; i < 4096; ++i)
    {
        ASSERT_NEAR (ws.window[i], ws.window[4096 - i], 1e-6f) << i;
        ASSERT_NEAR (ws.window[i], 0.5 - 0.5 * std::cos (2.0 * M_PI * i / 4096.0), 1e-6) << i;
    }
}

TEST (StftTest, SegmentWorkspaceSizes)
{
    // The signal is 339 hops of 1024 long, which gives 340 centred frames, and 2048 samples of
    // padding on each side make 347136 + 4096 = 351232.
    const stft_workspace ws (paddedSegmentLength);

    EXPECT_EQ (ws.n_frames, 340);
    EXPECT_EQ (ws.n_bins, 2049);
    EXPECT_EQ (ws.window_power.size(), 351232);
    EXPECT_EQ (ws.mono_in.size(), 351232);
    EXPECT_EQ (ws.mono_out.size(), 351232);
    EXPECT_EQ (ws.spec.dimension (0), 2);
    EXPECT_EQ (ws.spec.dimension (1), 2049);
    EXPECT_EQ (ws.spec.dimension (2), 340);
    EXPECT_EQ (ws.frame_bins.size(), 340u);
}

TEST (StftTest, WindowPowerSumsFourFramesToOneAndAHalf)
{
    const stft_workspace ws (paddedSegmentLength);

    EXPECT_EQ (ws.window_power[0], 0.0f);

    // Frame f starts at padded position 1024 f, so position k lies under four frames from 3072
    // until the last frame's first hop ends. At a multiple of 1024 the squared window values are
    // 0, 0.25, 1 and 0.25, which sum to 1.5.
    for (Eigen::Index k = 3072; k < paddedSegmentLength + 1024; ++k)
        ASSERT_NEAR (ws.window_power[k], 1.5f, 1e-6f) << k;

    // The first and last 1024 positions lie under a single frame.
    const Eigen::Index last = ws.window_power.size() - 1;

    for (Eigen::Index k = 0; k < 1024; ++k)
    {
        ASSERT_EQ (ws.window_power[k], ws.window[k] * ws.window[k]) << k;
        ASSERT_EQ (ws.window_power[last - k], ws.window[4095 - k] * ws.window[4095 - k]) << k;
    }

    EXPECT_LE (ws.window_power.maxCoeff(), 1.5f + 1e-6f);
}

TEST (StftTest, PadReflectRepeatsTheEdgeSample)
{
    constexpr int L = 5000;
    stft_workspace ws (L);

    // The signal sits 2048 samples into the padded buffer. A ramp from 1 to L makes each value
    // name its source sample, and floats hold these integers exactly.
    for (int i = 0; i < L; ++i)
        ws.mono_in[2048 + i] = (float) (i + 1);

    demucscpp::pad_reflect (ws);

    // Each array straddles one edge, three samples either side. The edge value appears twice:
    // index 2047 mirrors index 2048, and both hold 1.
    const float head[] = { 3, 2, 1, 1, 2, 3 };
    const float tail[] = { L - 2, L - 1, L, L, L - 1, L - 2 };

    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (ws.mono_in[2045 + i], head[i]) << i;
        EXPECT_EQ (ws.mono_in[L + 2045 + i], tail[i]) << i;
    }

    for (int k = 0; k < 2048; ++k)
    {
        ASSERT_EQ (ws.mono_in[2047 - k], (float) (k + 1));
        ASSERT_EQ (ws.mono_in[2048 + L + k], (float) (L - k));
    }
}

// The round trip cannot see a scale or a shift shared by both directions,
// so one frame is checked against the DFT of its definition.
TEST (StftTest, FrameIsTheScaledDftOfTheWindowedCentredSamples)
{
    constexpr int L = 6000;
    stft_workspace ws (L);
    fillNoise (ws.signal, 3);
    const Eigen::MatrixXf input = ws.signal;

    demucscpp::stft (ws);

    // Frame 3 covers samples 1024 to 5119 and so needs no padding, while frame 0 takes its first
    // half from the mirror.
    for (const int f : { 0, 3, ws.n_frames - 1 })
    {
        std::vector<double> windowed (4096);

        for (int n = 0; n < 4096; ++n)
        {
            // Frame f is centred on sample 1024 f; outside the signal the
            // edge-repeating mirror applies.
            int t = 1024 * f + n - 2048;
            // Sample -1 reads sample 0 and sample 6000 reads sample 5999, the same edge repetition
            // that pad_reflect is tested for.
            t = t < 0 ? -1 - t : (t >= L ? 2 * L - 1 - t : t);
            windowed[(size_t) n] = (double) input (1, t) * ws.window[n];
        }

        double worst = 0.0;

        for (int k = 0; k < 2049; k += 7)
        {
            std::complex<double> sum = 0.0;

            // Reducing k * n modulo 4096 in integers keeps the angle within one turn, so polar
            // loses no precision to large arguments.
            for (int n = 0; n < 4096; ++n)
                sum += windowed[(size_t) n] * std::polar (1.0, -2.0 * M_PI * (double) ((int64_t) k * n % 4096) / 4096.0);

            // Dividing by 64, the root of 4096, is the orthonormal scaling expected of the forward
            // transform.
            worst = std::max (worst, std::abs (sum / 64.0 - std::complex<double> (ws.spec (1, k, f))));
        }

        EXPECT_LT (worst, 1e-4) << "frame " << f;
    }
}

class StftRoundTrip : public ::testing::TestWithParam<int>
{
};

TEST_P (StftRoundTrip, NoiseComesBackIncludingTheEdges)
{
    const int L = GetParam();
    stft_workspace ws (L);
    fillNoise (ws.signal, (unsigned) L);
    const Eigen::MatrixXf input = ws.signal;

    demucscpp::stft (ws);
    // Removes the input from signal, so samples that istft failed to write could not pass as a
    // perfect round trip.
    ws.signal.setConstant (NAN);
    demucscpp::istft (ws);

    const float peak = input.cwiseAbs().maxCoeff();
    EXPECT_LE ((ws.signal - input).cwiseAbs().maxCoeff(), 1e-5f * peak);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR (ws.signal (c, 0), input (c, 0), 1e-5f * peak);
        EXPECT_NEAR (ws.signal (c, L - 1), input (c, L - 1), 1e-5f * peak);
    }
}

// The constructor refuses 2047, one less than the first length here; 5000 is not a whole number of
// hops, and the last is exactly 339.
INSTANTIATE_TEST_SUITE_P (Lengths, StftRoundTrip, ::testing::Values (2048, 5000, paddedSegmentLength));

TEST (StftTest, RunsAgainOnTheSameWorkspace)
{
    constexpr int L = 8192;
    stft_workspace ws (L);
    fillNoise (ws.signal, 5);
    demucscpp::stft (ws);
    demucscpp::istft (ws);

    // Different noise makes anything left over from the first run show up as an error in the
    // second.
    fillNoise (ws.signal, 6);
    const Eigen::MatrixXf input = ws.signal;
    demucscpp::stft (ws);
    demucscpp::istft (ws);

    EXPECT_LE ((ws.signal - input).cwiseAbs().maxCoeff(), 1e-5f);
}

TEST (StftTest, ZerosStayZeros)
{
    stft_workspace ws (paddedSegmentLength);
    ws.signal.setZero();

    demucscpp::stft (ws);

    for (Eigen::Index i = 0; i < ws.spec.size(); ++i)
        ASSERT_EQ (ws.spec.data()[i], std::complex<float> (0.0f, 0.0f)) << i;

    ws.signal.setConstant (NAN);
    demucscpp::istft (ws);

    EXPECT_TRUE ((ws.signal.array() == 0.0f).all());
    // This includes position 0, where the window power is 0 and a plain division would turn 0 / 0
    // into NaN.
    EXPECT_TRUE ((ws.mono_out.array() == 0.0f).all());
}

TEST (StftTest, IstftLeavesTheSpectrogramAndFillsAShorterSignal)
{
    constexpr int L = 8192;
    stft_workspace ws (L);
    fillNoise (ws.signal, 9);
    const Eigen::MatrixXf input = ws.signal;
    demucscpp::stft (ws);
    const Eigen::Tensor<std::complex<float>, 3> spec = ws.spec;

    // The inverse takes its output length from signal, so a shorter one receives the leading
    // samples.
    ws.signal.resize (2, 3000);
    demucscpp::istft (ws);

    EXPECT_LE ((ws.signal - input.leftCols (3000)).cwiseAbs().maxCoeff(), 1e-5f);

    for (Eigen::Index i = 0; i < spec.size(); ++i)
        ASSERT_EQ (ws.spec.data()[i], spec.data()[i]) << i;
}

TEST (StftTest, TheInverseIgnoresTheImaginaryPartsOfTheFirstAndLastBins)
{
    constexpr int L = 8192;
    stft_workspace ws (L);
    fillNoise (ws.signal, 11);
    demucscpp::stft (ws);
    demucscpp::istft (ws);
    const Eigen::MatrixXf expected = ws.signal;

    for (int c = 0; c < 2; ++c)
    {
        for (int f = 0; f < ws.n_frames; ++f)
        {
            // Bins 0 and 2048 of a real signal's transform are real, so an imaginary part there
            // has no counterpart in the output and must not leak into it.
            ws.spec (c, 0, f) += std::complex<float> (0.0f, 3.0f);
            ws.spec (c, 2048, f) += std::complex<float> (0.0f, -2.0f);
        }
    }

    demucscpp::istft (ws);
    EXPECT_LE ((ws.signal - expected).cwiseAbs().maxCoeff(), 1e-6f);
}

// The separation's chunk threads each run the STFT on a workspace of their
// own, each call planning its transforms: concurrent calls must give what
// one thread gives.
TEST (StftTest, CallsOnSeveralThreadsGiveTheOneThreadResult)
{
    constexpr int L = 8192;
    constexpr int threads = 4;
    stft_workspace alone (L);
    fillNoise (alone.signal, 13);
    const Eigen::MatrixXf input = alone.signal;
    demucscpp::stft (alone);
    const Eigen::Tensor<std::complex<float>, 3> spec = alone.spec;

    // Both vectors have their final size before a thread starts, and each thread writes only its
    // own element, so no lock is needed.
    std::vector<Eigen::Tensor<std::complex<float>, 3>> specs (threads);
    std::vector<Eigen::MatrixXf> signals (threads);
    std::vector<std::thread> running;

    for (int t = 0; t < threads; ++t)
    {
        // The index is captured by value because the loop changes t while earlier threads still
        // run.
        running.emplace_back ([&, t]
        {
            stft_workspace ws (L);

            for (int round = 0; round < 20; ++round)
            {
                // istft has overwritten signal with its rounded result, so each round starts again
                // from the exact input.
                ws.signal = input;
                demucscpp::stft (ws);
                demucscpp::istft (ws);
            }

            specs[(size_t) t] = ws.spec;
            signals[(size_t) t] = ws.signal;
        });
    }

    for (auto& thread : running)
        thread.join();

    for (int t = 0; t < threads; ++t)
    {
        for (Eigen::Index i = 0; i < spec.size(); ++i)
            ASSERT_EQ (specs[(size_t) t].data()[i], spec.data()[i]) << "thread " << t << ", " << i;

        EXPECT_LE ((signals[(size_t) t] - input).cwiseAbs().maxCoeff(), 1e-5f) << "thread " << t;
    }
}

TEST (StftTest, RefusesSignalsThatDoNotFitTheWorkspace)
{
    EXPECT_THROW (stft_workspace (2047), demucscpp::network_error);

    stft_workspace ws (4096);
    ws.signal.resize (2, 4000);
    EXPECT_THROW (demucscpp::stft (ws), demucscpp::network_error);

    // Unlike stft, which refuses a shorter signal, istft accepts one and refuses only the signal
    // longer than the workspace's 4096.
    ws.signal.resize (2, 5000);
    EXPECT_THROW (demucscpp::istft (ws), demucscpp::network_error);
}
