// The four multi-feature onset functions of a 3-minute 44.1 kHz mono signal
// (noise bursts on a 120 bpm grid over quiet noise), on the calling thread.

#include "analysis/MultiFeatureBeats.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

std::vector<float> threeMinutes()
{
    std::vector<float> signal ((size_t) (180 * 44100));
    uint32_t state = 1;

    for (size_t i = 0; i < signal.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        const auto noise = (float) ((double) state / 2147483648.0 - 1.0);
        const auto sinceBeat = (double) (i % 22050) / 44100.0;
        signal[i] = noise * (0.01f + 0.8f * (float) std::exp (-sinceBeat * 30.0));
    }

    return signal;
}

void multiFeatureOnsetFunctions (benchmark::State& state)
{
    const auto signal = threeMinutes();

    for (auto _ : state)
        benchmark::DoNotOptimize (torvex::multiFeatureOnsetFunctions (signal, nullptr));

    state.SetLabel ("3-minute signal");
}

} // namespace

BENCHMARK (multiFeatureOnsetFunctions)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
