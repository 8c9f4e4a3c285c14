// Whole separations through the chunked runner with a synthetic model (seeded
// small random weights in place of a model file) on a 30-s stereo clip of
// tones and noise, on one thread and on every core (eight at most).
//
// Per run it prints: seconds of compute per second of audio; GFLOP per second
// of audio by the network's shapes (one segment's products over the 5.85 s a
// segment advances) and by the run's real work (every segment the chunk
// padding and the shift add); the SGEMM peak on one thread and on the run's
// threads at once, and the physical limit that follows (real work over that
// peak); the memory the runner plans for each chunk thread. The peak_rss
// cases separate a 4-minute song in a child process each, on 4 and on 8
// threads, and print the child's peak resident set; the 8-thread case also
// prints what each of its 4 extra threads added to the 4-thread peak, the
// measured memory per thread.

#include "separation/network/gemm.h"
#include "separation/runner.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace demucscpp;

namespace
{

constexpr double sampleRate = 44100.0;

/** The loader of the runs: every weight uniform in [-0.05, 0.05], the same
    each time. */
bool loadSyntheticModel (const std::string&, demucs_model& model)
{
    model.is_4s = true;
    model.crosstransformer = std::make_unique<demucs_crosstransformer_4s>();
    std::mt19937 generator (1234);
    std::uniform_real_distribution<float> uniform (-0.05f, 0.05f);
    model.for_each_tensor ([&] (float* data, int64_t size)
    {
        for (int64_t i = 0; i < size; ++i)
            data[i] = uniform (generator);
    });
    return true;
}

/** Tones on each channel under a little noise. */
std::vector<std::vector<float>> clip (double seconds)
{
    const auto n = (size_t) (seconds * sampleRate);
    std::vector<std::vector<float>> channels (2, std::vector<float> (n));
    std::mt19937 generator (99);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);

    for (size_t i = 0; i < n; ++i)
    {
        const auto t = (double) i / sampleRate;
        channels[0][i] = (float) (0.3 * std::sin (2.0 * M_PI * 220.0 * t)) + noise (generator);
        channels[1][i] = (float) (0.3 * std::sin (2.0 * M_PI * 330.0 * t)) + noise (generator);
    }

    return channels;
}

/** Product flops and segments of the forward passes of one run, summed over
    the chunk threads. */
struct WorkCount
{
    std::mutex lock;
    double flops = 0.0;
    int segments = 0;
};

/** The network's pass, counting each segment and the flops of its products
    on the chunk thread that runs it. */
torvex::demucs::SeparationHooks countingHooks (WorkCount& work)
{
    torvex::demucs::SeparationHooks hooks;
    hooks.loadModel = loadSyntheticModel;
    hooks.driver.pass = [&work] (const demucs_model& model) -> segment_pass
    {
        auto inner = std::make_shared<segment_pass> (network_segment_pass (model));

        return [inner, &work] (const Eigen::MatrixXf& segment, const progress_callback& progress, float base,
                               float share) -> const tensor3&
        {
            auto& counters = thread_gemm_counters();
            counters = gemm_counters();
            counters.enabled = true;
            const auto& result = (*inner) (segment, progress, base, share);
            const std::lock_guard<std::mutex> hold (work.lock);
            work.flops += counters.flops;
            ++work.segments;
            counters = gemm_counters();
            return result;
        };
    };
    return hooks;
}

/** GFLOP/s of 1536^3 products through sgemm on `threads` threads at once,
    summed; the best of three rounds. */
double sgemmPeak (int threads)
{
    constexpr int64_t n = 1536;
    double best = 0.0;

    for (int round = 0; round < 3; ++round)
    {
        std::vector<std::thread> workers;
        const auto start = std::chrono::steady_clock::now();

        for (int t = 0; t < threads; ++t)
            workers.emplace_back ([]
            {
                std::vector<float> a ((size_t) (n * n), 0.5f), b (a.size(), 0.25f), c (a.size());
                sgemm (false, false, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
            });

        for (auto& w : workers)
            w.join();

        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::max (best, 2.0 * n * n * n * threads / elapsed.count() * 1e-9);
    }

    return best;
}

int coreThreads() { return (int) std::clamp (std::thread::hardware_concurrency(), 1u, 8u); }

void separateClip (benchmark::State& state, int threads)
{
    constexpr double seconds = 30.0;
    const auto audio = clip (seconds);
    WorkCount work;
    const auto hooks = countingHooks (work);
    double wall = 0.0;

    for (auto _ : state)
    {
        std::vector<std::vector<float>> out;
        std::string error;
        const auto start = std::chrono::steady_clock::now();

        if (! torvex::demucs::separate ("synthetic", audio[0].data(), audio[1].data(), audio[0].size(), threads, {},
                                        out, error, hooks))
        {
            state.SkipWithError (error.c_str());
            return;
        }

        wall += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    const auto runs = (double) state.iterations();
    const auto segmentFlops = work.segments > 0 ? work.flops / work.segments : 0.0;
    const auto segmentAdvance = split_stride / sampleRate;
    const auto realGflopPerSecond = work.flops / runs / seconds * 1e-9;
    const auto peak = sgemmPeak (threads);

    state.counters["threads"] = threads;
    state.counters["s_per_audio_s"] = wall / runs / seconds;
    state.counters["gflop_per_audio_s_shapes"] = segmentFlops / segmentAdvance * 1e-9;
    state.counters["gflop_per_audio_s_real"] = realGflopPerSecond;
    state.counters["segments"] = work.segments / runs;
    state.counters["sgemm_peak_1_thread"] = sgemmPeak (1);
    state.counters["sgemm_peak_run_threads"] = peak;
    state.counters["physical_limit_s_per_audio_s"] = realGflopPerSecond / peak;
    state.counters["planned_MiB_per_thread"] =
        (double) (torvex::demucs::segmentPassBytes + driver_bytes() + torvex::demucs::chunkEdgeBytes) / (1 << 20);
}

/** Separates a 4-minute song in a child process and reports the child's
    peak resident set in MiB. */
void peakRss (benchmark::State& state, int threads)
{
    for (auto _ : state)
    {
        const auto child = fork();

        if (child == 0)
        {
            const auto audio = clip (240.0);
            WorkCount work;
            std::vector<std::vector<float>> out;
            std::string error;
            const auto ok = torvex::demucs::separate ("synthetic", audio[0].data(), audio[1].data(), audio[0].size(),
                                                      threads, {}, out, error, countingHooks (work));
            _exit (ok ? 0 : 1);
        }

        int status = 0;
        rusage usage {};

        if (child < 0 || wait4 (child, &status, 0, &usage) != child || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        {
            state.SkipWithError ("the child separation failed");
            return;
        }

        state.counters["threads"] = threads;
        const auto peak = (double) usage.ru_maxrss / 1024.0;
        static double fourThreadPeak = 0.0;
        state.counters["peak_rss_MiB"] = peak;

        if (threads == 4)
            fourThreadPeak = peak;
        else if (threads == 8 && fourThreadPeak > 0.0)
            state.counters["measured_MiB_per_thread"] = (peak - fourThreadPeak) / 4.0;
    }
}

} // namespace

BENCHMARK_CAPTURE (separateClip, one_thread, 1)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE (separateClip, every_core, coreThreads())->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE (peakRss, four_threads, 4)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE (peakRss, eight_threads, 8)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
