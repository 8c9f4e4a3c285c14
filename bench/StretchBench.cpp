// Cost of one time-stretched voice: the stretch source's real-time Rubber
// Band R3 stretch of a generated stereo WAV file at the time ratio 1.5, in CPU
// seconds per second of stretched audio, beside the same stretch done by the
// "rubberband" command-line tool on the same file (its process's user and
// system time, reading and writing the files included).
//
// Two forms of the voice are timed: one stereo stretcher, which is the work
// the tool does, and a stereo clip as the engine plays it, two voices of one
// channel each with a stretcher of their own. Run with
// --benchmark_repetitions and --benchmark_enable_random_interleaving on a
// shared machine; the summary at the end gives medians and their ratios.

#include "engine/StretchAudioSource.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include <unistd.h>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int numChannels = 2;
constexpr double inputSeconds = 10.0;
constexpr double timeRatio = 1.5;
constexpr int blockSize = 512;

/** The shared input: a generated WAV file and the same audio in memory. */
struct BenchInput
{
    juce::File folder;
    juce::File wavFile;
    juce::AudioBuffer<float> audio;
};

/** A chord with a slow tremolo and a little noise, different per channel. */
juce::AudioBuffer<float> makeSignal()
{
    const int length = (int) (inputSeconds * sampleRate);
    juce::AudioBuffer<float> audio (numChannels, length);
    juce::Random random (42);

    for (int c = 0; c < numChannels; ++c)
    {
        float* data = audio.getWritePointer (c);

        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            const double twoPi = juce::MathConstants<double>::twoPi;
            const double tone = 0.25 * std::sin (twoPi * (220.0 + 3.0 * c) * t)
                              + 0.15 * std::sin (twoPi * 330.0 * t)
                              + 0.10 * std::sin (twoPi * 440.0 * t);
            const double tremolo = 0.75 + 0.25 * std::sin (twoPi * 2.0 * t);
            data[i] = (float) (tone * tremolo) + 0.02f * (random.nextFloat() - 0.5f);
        }
    }

    return audio;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 24, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** Reads the file back, so that both stretches start from identical data. */
bool readWav (const juce::File& file, juce::AudioBuffer<float>& audio)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return false;

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    return reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
}

BenchInput& getInput()
{
    static BenchInput input = []
    {
        BenchInput made;
        made.folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("kestrolin-stretch-bench", "", false);
        made.folder.createDirectory();
        made.wavFile = made.folder.getChildFile ("input.wav");

        if (! writeWav (made.wavFile, makeSignal()) || ! readWav (made.wavFile, made.audio))
        {
            std::fprintf (stderr, "error: cannot write the benchmark input: %s\n", made.wavFile.getFullPathName().toRawUTF8());
            std::exit (1);
        }

        return made;
    }();

    return input;
}

/** CPU seconds per second of stretched audio, one value per repetition. */
struct Figures
{
    std::vector<double> stereoVoice, twoMonoVoices, tool;
};

Figures figures;

double median (std::vector<double> values)
{
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();

    std::sort (values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

double outputSeconds()
{
    return getInput().audio.getNumSamples() / sampleRate * timeRatio;
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

/** One stretch source reading some channels of the input in place. */
struct Voice
{
    Voice (juce::AudioBuffer<float>& audio, int firstChannel, int numVoiceChannels)
        : channels (audio.getArrayOfWritePointers() + firstChannel, numVoiceChannels, audio.getNumSamples()),
          memory (channels, false, false),
          stretch (&memory, numVoiceChannels),
          block (numVoiceChannels, blockSize)
    {
        stretch.prepareToPlay (blockSize, sampleRate);
        stretch.speedRatio.exchange (1.0 / timeRatio);
        stretch.stretchEnabled.exchange (true);
    }

    void restart()
    {
        memory.setNextReadPosition (0);
        stretch.needsReset.exchange (true);
    }

    void playBlock()
    {
        stretch.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, blockSize));
    }

    juce::AudioBuffer<float> channels; // refers to the input's samples
    juce::MemoryAudioSource memory;
    torvex::StretchAudioSource stretch;
    juce::AudioBuffer<float> block;
};

/** Stretches the whole input to timeRatio times its length in device blocks,
    as the audio thread pulls the voices one after the other, and records the
    thread's CPU seconds per second of stretched audio. */
void stretchVoices (benchmark::State& state, std::vector<std::unique_ptr<Voice>>& voices, std::vector<double>& record)
{
    const int numBlocks = (int) std::ceil (outputSeconds() * sampleRate / blockSize);
    double cpuSeconds = 0.0;

    for (auto _ : state)
    {
        const double start = threadCpuSeconds();

        for (auto& voice : voices)
            voice->restart();

        for (int b = 0; b < numBlocks; ++b)
            for (auto& voice : voices)
                voice->playBlock();

        for (auto& voice : voices)
            benchmark::DoNotOptimize (voice->block.getReadPointer (0));

        benchmark::ClobberMemory();
        cpuSeconds += threadCpuSeconds() - start;
    }

    const double perAudioSecond = cpuSeconds / (double) state.iterations() / outputSeconds();
    record.push_back (perAudioSecond);
    state.counters["cpu_per_audio_s"] = perAudioSecond;
    state.counters["x_realtime"] = 1.0 / perAudioSecond;
}

/** One stretcher of both channels: the work the command-line tool does. */
void BM_StretchVoice (benchmark::State& state)
{
    auto& input = getInput();
    std::vector<std::unique_ptr<Voice>> voices;
    voices.push_back (std::make_unique<Voice> (input.audio, 0, numChannels));
    stretchVoices (state, voices, figures.stereoVoice);
}

/** A stereo clip as the engine plays it: a voice per channel, each with a
    one-channel stretcher of its own. */
void BM_StretchClipAsTwoMonoVoices (benchmark::State& state)
{
    auto& input = getInput();
    std::vector<std::unique_ptr<Voice>> voices;

    for (int c = 0; c < numChannels; ++c)
        voices.push_back (std::make_unique<Voice> (input.audio, c, 1));

    stretchVoices (state, voices, figures.twoMonoVoices);
}

// Each run is one whole stretch of the input; repetitions give the spread.
BENCHMARK (BM_StretchVoice)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_StretchClipAsTwoMonoVoices)->Unit (benchmark::kMillisecond)->Iterations (1);

juce::File findOnPath (const juce::String& name)
{
    const juce::String path (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "");

    for (const auto& dir : juce::StringArray::fromTokens (path, ":", ""))
    {
        if (dir.isEmpty())
            continue;

        const auto candidate = juce::File (dir).getChildFile (name);

        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}

double childrenCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_CHILDREN, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + 1.0e-6 * (double) t.tv_usec; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

/** The command-line tool's real-time R3 stretch of the same file at the same
    ratio and pitch, timed as the user and system time of its process. */
void BM_CommandLineTool (benchmark::State& state)
{
    auto& input = getInput();
    const auto tool = findOnPath ("rubberband");

    if (! tool.existsAsFile())
    {
        state.SkipWithError ("the rubberband command-line tool is not on PATH (Debian package rubberband-cli)");
        return;
    }

    const auto out = input.folder.getChildFile ("output.wav");
    double cpuSeconds = 0.0;

    for (auto _ : state)
    {
        out.deleteFile();
        juce::ChildProcess process;
        const juce::StringArray args { tool.getFullPathName(), "--fine", "--realtime", "--quiet",
                                       "--time", juce::String (timeRatio), input.wavFile.getFullPathName(),
                                       out.getFullPathName() };
        const double before = childrenCpuSeconds();

        if (! process.start (args))
        {
            state.SkipWithError ("the rubberband command-line tool did not start");
            break;
        }

        const auto output = process.readAllProcessOutput();

        // A process that finished has been reaped, so its times are in the
        // children's usage from here on.
        if (! process.waitForProcessToFinish (600000) || process.getExitCode() != 0 || ! out.existsAsFile())
        {
            state.SkipWithError (("the rubberband command-line tool failed: " + output).toRawUTF8());
            break;
        }

        const double took = childrenCpuSeconds() - before;
        state.SetIterationTime (took);
        cpuSeconds += took;
    }

    if (state.error_occurred())
        return;

    const double perAudioSecond = cpuSeconds / (double) state.iterations() / outputSeconds();
    figures.tool.push_back (perAudioSecond);
    state.counters["cpu_per_audio_s"] = perAudioSecond;
    state.counters["x_realtime"] = 1.0 / perAudioSecond;
}

BENCHMARK (BM_CommandLineTool)->Unit (benchmark::kMillisecond)->Iterations (1)->UseManualTime();

} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    auto& input = getInput();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf ("\nStretch of %.1f s of %d-channel audio at %.0f Hz to %.1f s (time ratio %.2f, R3 real-time),\n"
                 "CPU seconds per second of stretched audio, median of the repetitions:\n",
                 inputSeconds, numChannels, sampleRate, outputSeconds(), timeRatio);

    const auto show = [] (const char* name, const std::vector<double>& values)
    {
        if (values.empty())
            std::printf ("  %-36s not run\n", name);
        else
            std::printf ("  %-36s %.4f  (%zu runs)\n", name, median (values), values.size());
    };

    show ("one stereo stretcher:", figures.stereoVoice);
    show ("stereo clip as two mono voices:", figures.twoMonoVoices);
    show ("rubberband --fine --realtime:", figures.tool);

    const double tool = median (figures.tool);

    if (std::isfinite (tool) && tool > 0.0)
    {
        if (! figures.stereoVoice.empty())
            std::printf ("  one stereo stretcher / rubberband:   %.3f\n", median (figures.stereoVoice) / tool);

        if (! figures.twoMonoVoices.empty())
            std::printf ("  two mono voices / rubberband:        %.3f\n", median (figures.twoMonoVoices) / tool);
    }

    if (! figures.stereoVoice.empty() && ! figures.twoMonoVoices.empty())
        std::printf ("  two mono voices / one stereo:        %.3f\n", median (figures.twoMonoVoices) / median (figures.stereoVoice));

    input.folder.deleteRecursively();
    return 0;
}
