// The separation network's convolutions at the full model's shapes, one
// case per encoder conv and rewrite, decoder rewrite and transposed conv of
// the frequency and time branches, single-threaded; counters as
// SeparationLayerMeasure.h says.

#include "SeparationLayerMeasure.h"

#include "separation/network/conv.h"
#include "separation/network/gemm.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace demucscpp;
using namespace kestrolin::bench;

namespace
{

// Fills the flat storage in order from a generator with a fixed seed, so a given shape and seed
// yield the same values in each run. Callers must write the rank out, since it can't be deduced
// from a braced size list.
template <int Rank>
Eigen::Tensor<float, Rank> randomTensor (const std::array<Eigen::Index, Rank>& sizes, unsigned seed)
{
    Eigen::Tensor<float, Rank> t (sizes);
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-0.1f, 0.1f);

    for (Eigen::Index i = 0; i < t.size(); ++i)
        t.data()[i] = uniform (generator);

    return t;
}

// Selects both the flop formula and the call. In makeCall the code after the switch serves
// conv1d_tr, so a new kind needs its own case there or it would run as that one.
enum class entry
{
    conv2d,
    conv1d,
    conv2d_tr,
    conv1d_tr
};

/** A call at the model's shape: 2-D entries take (C_in, a, b), 1-D ones (a, C_in, b). */
struct Case
{
    std::string name;
    conv_shape shape;
    entry kind;
    // For 1-D kinds a counts independent rows and b is the convolved length. For 2-D kinds a runs
    // along kernel_h and b along kernel_w.
    int64_t a, b;
};

// Counts two flops per multiply-add, times the positions the kernel is applied at. Bias additions
// are left out.
double usefulFlops (const Case& c)
{
    const auto& s = c.shape;
    const auto macs = (double) s.in_channels * (double) s.out_channels * (double) (s.kernel_h * s.kernel_w);

    switch (c.kind)
    {
        case entry::conv2d:
            return 2.0 * macs * (double) conv_output_size (c.a, s.kernel_h, s.stride_h, s.pad_h, s.dilation_h)
                 * (double) conv_output_size (c.b, s.kernel_w, s.stride_w, s.pad_w, s.dilation_w);
        case entry::conv1d:
            // The single axis of a 1-D shape is described by its _h fields, so b is paired with
            // those and a only multiplies.
            return 2.0 * macs * (double) c.a * (double) conv_output_size (c.b, s.kernel_h, s.stride_h, s.pad_h, s.dilation_h);
        // A transposed convolution spreads each input position over a whole kernel of outputs, so
        // its positions are those of the input, a times b, with no output size needed.
        case entry::conv2d_tr:
        case entry::conv1d_tr:
            break;
    }

    return 2.0 * macs * (double) c.a * (double) c.b;
}

// Creates the tensors once and returns a closure that owns copies of them and of the shape, so the
// call stays valid after c is gone and the random filling is not part of it.
std::function<void()> makeCall (const Case& c)
{
    const auto& s = c.shape;
    const auto bias = randomTensor<1> ({ s.out_channels }, 3);

    switch (c.kind)
    {
        case entry::conv2d:
        {
            auto x = randomTensor<3> ({ s.in_channels, c.a, c.b }, 1);
            auto w = randomTensor<4> ({ s.out_channels, s.in_channels, s.kernel_h, s.kernel_w }, 2);
            return [s, x, w, bias] { benchmark::DoNotOptimize (conv2d (s, x, w, bias).data()); };
        }
        case entry::conv1d:
        {
            auto x = randomTensor<3> ({ c.a, s.in_channels, c.b }, 1);
            auto w = randomTensor<3> ({ s.out_channels, s.in_channels, s.kernel_h }, 2);
            return [s, x, w, bias] { benchmark::DoNotOptimize (conv1d (s, x, w, bias).data()); };
        }
        case entry::conv2d_tr:
        {
            auto x = randomTensor<3> ({ s.in_channels, c.a, c.b }, 1);
            // Transposed weights put the input channels first, the reverse of the forward kinds.
            auto w = randomTensor<4> ({ s.in_channels, s.out_channels, s.kernel_h, 1 }, 2);
            return [s, x, w, bias] { benchmark::DoNotOptimize (conv2d_tr (s, x, w, bias).data()); };
        }
        case entry::conv1d_tr:
            break;
    }

    auto x = randomTensor<3> ({ c.a, s.in_channels, c.b }, 1);
    auto w = randomTensor<3> ({ s.in_channels, s.out_channels, s.kernel_h }, 2);
    return [s, x, w, bias] { benchmark::DoNotOptimize (conv1d_tr (s, x, w, bias).data()); };
}

// The tensors are built before measureLayer starts and freed when it returns, so one case's data
// is not held during the next.
void run (benchmark::State& state, const Case& c)
{
    measureLayer (state, usefulFlops (c), makeCall (c));
}

/** Sizes along the branches: frequency rows 2048 .. 8 over 336 frames,
    time samples 343980 .. 1344. */
constexpr int64_t frames = 336;
constexpr int64_t freqRows[5] = { 2048, 512, 128, 32, 8 };
// Each size is a quarter of the one before, rounded up: 85995 / 4 = 21498.75 gives 21499. Entry i
// is the input of encoder i and entry i + 1 its output.
constexpr int64_t samples[5] = { 343980, 85995, 21499, 5375, 1344 };

std::vector<Case> cases()
{
    std::vector<Case> all;

    for (int i = 0; i < 4; ++i)
    {
        const auto layer = std::to_string (i);
        // The frequency encoder convolves (T, C, F) along F.
        all.push_back ({ "freq_encoder_conv/" + layer, conv::freq_encoder[i], entry::conv1d, frames, freqRows[i] });
        all.push_back ({ "time_encoder_conv/" + layer, conv::time_encoder[i], entry::conv1d, 1, samples[i] });
    }

    for (int i = 0; i < 4; ++i)
    {
        const auto layer = std::to_string (i);
        // The rewrite works on its encoder's output, hence i + 1: layer 0 has 512 rows or 85995
        // samples.
        all.push_back ({ "freq_encoder_rewrite/" + layer, conv::encoder_rewrite[i], entry::conv1d, frames, freqRows[i + 1] });
        all.push_back ({ "time_encoder_rewrite/" + layer, conv::encoder_rewrite[i], entry::conv1d, 1, samples[i + 1] });
    }

    for (int d = 0; d < 4; ++d)
    {
        const auto layer = std::to_string (d);
        // Decoders start from the deepest level, so the index runs backwards: d = 0 takes 8 rows
        // and 1344 samples, d = 3 takes 512 and 85995.
        all.push_back ({ "freq_decoder_rewrite/" + layer, conv::freq_decoder_rewrite[d], entry::conv2d, freqRows[4 - d], frames });
        all.push_back ({ "time_decoder_rewrite/" + layer, conv::time_decoder_rewrite[d], entry::conv1d, 1, samples[4 - d] });
    }

    for (int d = 0; d < 4; ++d)
    {
        const auto layer = std::to_string (d);
        all.push_back ({ "freq_decoder_conv_tr/" + layer, conv::freq_decoder_tr[d], entry::conv2d_tr, freqRows[4 - d], frames });
        all.push_back ({ "time_decoder_conv_tr/" + layer, conv::time_decoder_tr[d], entry::conv1d_tr, 1, samples[4 - d] });
    }

    return all;
}

} // namespace

int main (int argc, char** argv)
{
    // Cases are registered at run time, before the library runs them. The lambda copies c because
    // the vector is gone once this loop ends.
    for (const auto& c : cases())
        benchmark::RegisterBenchmark (c.name.c_str(), [c] (benchmark::State& state) { run (state, c); })
            ->Unit (benchmark::kMillisecond)
            ->UseRealTime();

    // Removes the flags the library knows from argv; whatever is left makes the next test end the
    // program before a case runs.
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
