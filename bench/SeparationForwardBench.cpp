// One 343980-sample segment through the 4-source network's forward pass,
// with a synthetic model of uniform random weights.
//
// ForwardPassMemory (first, in a fresh process): peak resident memory of one
// pass over the resident memory before its buffers and STFT workspace were
// made — the per-thread figure of a separation. Blocks from 128 KiB up are
// mapped and unmapped one by one meanwhile, so that freed tensors leave the
// resident set and the peak is that of the live ones.
// ForwardPass: the counters of SeparationLayerMeasure.h, the flops being
// those the pass's products do.

#include "SeparationLayerMeasure.h"

#include "separation/forward_pass.h"
#include "separation/network/gemm.h"
#include "separation/network/model.h"
#include "separation/stft.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

namespace
{
constexpr int segmentLength = 343980;

const demucscpp::demucs_model& syntheticModel()
{
    static const auto model = []
    {
        auto m = std::make_unique<demucscpp::demucs_model>();
        m->is_4s = true;
        m->crosstransformer = std::make_unique<demucscpp::demucs_crosstransformer_4s>();
        unsigned seed = 1;
        m->for_each_tensor ([&] (float* data, int64_t size) { kestrolin::bench::fillUniform (data, size, seed++, 0.1f); });
        return m;
    }();

    return *model;
}

void fillSegment (Eigen::MatrixXf& mix)
{
    kestrolin::bench::fillUniform (mix.data(), mix.size(), 7, 0.1f);

    for (Eigen::Index t = 0; t < mix.cols(); ++t)
        mix.col (t).array() += 0.5f * (float) std::sin (2.0 * M_PI * 440.0 * (double) t / 44100.0);
}

/** A field of /proc/self/status in bytes. */
double statusBytes (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    std::string name;
    double kib = 0.0;

    while (status >> name)
    {
        if (name == field + ":")
        {
            status >> kib;
            return kib * 1024.0;
        }

        status.ignore (1 << 10, '\n');
    }

    return 0.0;
}

void ForwardPassMemory (benchmark::State& state)
{
    const auto& model = syntheticModel();
    const auto ignore = [] (float, const std::string&) {};

    mallopt (M_MMAP_THRESHOLD, 128 << 10);
    mallopt (M_TRIM_THRESHOLD, 128 << 10);

    for (auto _ : state)
    {
        std::ofstream ("/proc/self/clear_refs") << "5";
        const double before = statusBytes ("VmRSS");
        {
            demucscpp::demucs_segment_buffers buffers (2, segmentLength, 4);
            demucscpp::stft_workspace ws (buffers.padded_length);
            fillSegment (buffers.mix);
            demucscpp::apply_model (model, buffers, ws, ignore, 0.0f, 1.0f);
        }
        state.counters["pass_peak_MiB"] = (statusBytes ("VmHWM") - before) / (1024.0 * 1024.0);
    }

    // The largest threshold glibc's own adjustment reaches, for the timing.
    mallopt (M_MMAP_THRESHOLD, 32 << 20);
}

void ForwardPass (benchmark::State& state)
{
    const auto& model = syntheticModel();
    const auto ignore = [] (float, const std::string&) {};
    demucscpp::demucs_segment_buffers buffers (2, segmentLength, 4);
    demucscpp::stft_workspace ws (buffers.padded_length);
    fillSegment (buffers.mix);

    auto& counters = demucscpp::thread_gemm_counters();
    counters = demucscpp::gemm_counters();
    counters.enabled = true;
    demucscpp::apply_model (model, buffers, ws, ignore, 0.0f, 1.0f);
    const double flops = counters.flops;
    counters = demucscpp::gemm_counters();

    kestrolin::bench::measureLayer (state, flops, [&] { demucscpp::apply_model (model, buffers, ws, ignore, 0.0f, 1.0f); });
    state.counters["segment_GFLOP"] = flops * 1e-9;
}
} // namespace

BENCHMARK (ForwardPassMemory)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (ForwardPass)->Iterations (2)->Unit (benchmark::kSecond);

BENCHMARK_MAIN();
