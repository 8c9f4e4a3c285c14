// What each analysis costs: seconds of compute per second of audio on one
// core, decoding included, for a generated 3-minute 44.1 kHz stereo WAV of a
// drum pattern with chords. The process pins itself to one core before it
// starts; aubio's command-line tools (aubioonset, aubiotrack), when
// installed, run on the same file as children that inherit that core, and
// their CPU time is the reference of the "x aubio" ratios (below 1 means
// faster than aubio).

#include "analysis/AudioLoader.h"
#include "analysis/Segmenters.h"
#include "support/AudioFixtures.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <random>

extern char** environ;

namespace
{

constexpr double fileSeconds = 180.0;
constexpr double rate = 44100.0;

/** Kick, snare and hi-hat at 120 bpm under a chord that changes every two
    bars, with a little noise. */
juce::File musicFile()
{
    static const torvex::test::TemporaryFolder folder;
    static const juce::File file = []
    {
        const auto length = (int) (fileSeconds * rate);
        juce::AudioBuffer<float> audio (2, length);
        audio.clear();
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        const double chords[][3] = { { 220.0, 277.2, 329.6 }, { 196.0, 246.9, 293.7 }, { 174.6, 220.0, 261.6 } };

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / rate;
            const auto beat = t * 2.0;
            const auto inBeat = (beat - std::floor (beat)) / 2.0;
            const auto beatIndex = (int) beat;
            const auto& chord = chords[(beatIndex / 8) % 3];
            auto sample = 0.0;

            for (const auto f : chord)
                sample += 0.06 * std::sin (2.0 * juce::MathConstants<double>::pi * f * t);

            if (beatIndex % 2 == 0)
                sample += 0.7 * std::exp (-inBeat * 30.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * inBeat);
            else
                sample += 0.4 * std::exp (-inBeat * 40.0) * noise (random);

            const auto eighth = std::fmod (t * 4.0, 1.0) / 4.0;
            sample += 0.15 * std::exp (-eighth * 200.0) * noise (random) + 0.01 * noise (random);

            audio.setSample (0, i, (float) sample);
            audio.setSample (1, i, (float) (0.9 * sample));
        }

        const auto target = folder / "music.wav";
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (target.createOutputStream().release(), rate, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, length);
        return target;
    }();

    return file;
}

double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + now.tv_nsec * 1.0e-9;
}

double childrenSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_CHILDREN, &usage);
    return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1.0e-6
         + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1.0e-6;
}

/** CPU seconds an aubio tool spends on the file; nothing when it is not
    installed or fails. The child inherits this process's single core. */
std::optional<double> aubioSeconds (const char* tool)
{
    static std::map<std::string, std::optional<double>> measured;

    if (const auto found = measured.find (tool); found != measured.end())
        return found->second;

    const auto path = "/usr/bin/" + std::string (tool);
    const auto file = musicFile().getFullPathName().toStdString();
    std::optional<double> best;

    if (juce::File (path).existsAsFile())
    {
        for (int run = 0; run < 3; ++run)
        {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
            char* argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> ("-i"), const_cast<char*> (file.c_str()), nullptr };
            const auto before = childrenSeconds();
            pid_t child = 0;
            int status = 0;
            const auto started = posix_spawn (&child, path.c_str(), &actions, nullptr, argv, environ) == 0;
            posix_spawn_file_actions_destroy (&actions);

            if (! started || waitpid (child, &status, 0) != child || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
                break;

            const auto seconds = childrenSeconds() - before;
            best = best.has_value() ? std::min (*best, seconds) : seconds;
        }
    }

    return measured[tool] = best;
}

/** Runs the analyses of the types (0 sbic, 1 onset, 2 beat, 3 degara) on the
    file, each decoding it on its own as the provider does; -1 only decodes. */
size_t analyse (const std::vector<int>& types)
{
    const auto file = musicFile();
    size_t events = 0;

    for (const auto type : types)
    {
        if (type < 0)
            events += torvex::loadMonoAudio (file, 44100.0, nullptr)->size() > 0 ? 1 : 0;
        else if (type == 0)
            events += torvex::SBicSegmenter().analyze (file).events.size();
        else if (type == 1)
            events += torvex::OnsetSegmenter().analyze (file).events.size();
        else
            events += torvex::BeatSegmenter().analyze (file, { 44100.0f, type == 3 ? 1 : 0, 208, 40 }, nullptr).events.size();
    }

    return events;
}

void analysisBenchmark (benchmark::State& state, std::vector<int> types, const char* aubioTool)
{
    musicFile();
    double seconds = 0.0;
    size_t events = 0;

    for (auto _ : state)
    {
        const auto start = threadSeconds();
        events = analyse (types);
        seconds += threadSeconds() - start;
    }

    const auto perSecond = seconds / (double) state.iterations() / fileSeconds;
    state.counters["s_per_s"] = perSecond;
    state.counters["events"] = (double) events;

    if (aubioTool != nullptr)
        if (const auto reference = aubioSeconds (aubioTool))
            state.counters["x_aubio"] = perSecond / (*reference / fileSeconds);
}

void aubioBenchmark (benchmark::State& state, const char* tool)
{
    for (auto _ : state)
    {
        const auto seconds = aubioSeconds (tool);

        if (! seconds.has_value())
        {
            state.SkipWithError ((std::string (tool) + " is not installed").c_str());
            return;
        }

        state.SetIterationTime (*seconds);
        state.counters["s_per_s"] = *seconds / fileSeconds;
    }
}

} // namespace

BENCHMARK_CAPTURE (analysisBenchmark, decode_only, std::vector<int> { -1 }, nullptr)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (analysisBenchmark, sbic, std::vector<int> { 0 }, nullptr)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (analysisBenchmark, onset, std::vector<int> { 1 }, "aubioonset")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (analysisBenchmark, beat, std::vector<int> { 2 }, "aubiotrack")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (analysisBenchmark, beat_degara, std::vector<int> { 3 }, "aubiotrack")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (analysisBenchmark, all_four, std::vector<int> { 0, 3, 1, 2 }, nullptr)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (aubioBenchmark, aubioonset, "aubioonset")->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (aubioBenchmark, aubiotrack, "aubiotrack")->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // One core for this process and every child it starts.
    cpu_set_t one;
    CPU_ZERO (&one);
    CPU_SET (sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    sched_setaffinity (0, sizeof (one), &one);

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
