// Cost of one time-stretched voice: the stretch source's real-time Rubber
// Band R3 stretch of a generated stereo WAV file at the time ratio 1.5, timed
// per second of stretched audio, and then the same stretch done by the
// "rubberband" command-line tool on the same file, with the ratio of the two.

#include "engine/StretchAudioSource.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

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

/** Best wall-clock time of one whole stretch of the input, in seconds. */
double bestStretchSeconds = std::numeric_limits<double>::infinity();

/** One voice: the whole input stretched to timeRatio times its length in
    device blocks, as the audio thread would pull it. */
void BM_StretchVoice (benchmark::State& state)
{
    auto& input = getInput();
    juce::MemoryAudioSource memory (input.audio, false, false);
    torvex::StretchAudioSource stretch (&memory, numChannels);
    stretch.prepareToPlay (blockSize, sampleRate);
    stretch.speedRatio.exchange (1.0 / timeRatio);
    stretch.stretchEnabled.exchange (true);

    const double outputSeconds = input.audio.getNumSamples() / sampleRate * timeRatio;
    const int numBlocks = (int) std::ceil (outputSeconds * sampleRate / blockSize);
    juce::AudioBuffer<float> block (numChannels, blockSize);

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();

        memory.setNextReadPosition (0);
        stretch.needsReset.exchange (true);

        for (int b = 0; b < numBlocks; ++b)
            stretch.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, blockSize));

        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();

        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        bestStretchSeconds = std::min (bestStretchSeconds, took.count());
    }

    // CPU seconds spent per second of stretched audio, and the real-time factor.
    state.counters["cpu_per_audio_s"] = benchmark::Counter (outputSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter (outputSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK (BM_StretchVoice)->Unit (benchmark::kMillisecond)->MinTime (2.0);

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

/** Best wall-clock time of the command-line tool's stretch of the same file
    (process start, reading and writing the files included), or a negative
    value when it failed. */
double timeCommandLineTool (const juce::File& tool, const juce::File& in, const juce::File& out, int runs)
{
    double best = std::numeric_limits<double>::infinity();

    for (int run = 0; run < runs; ++run)
    {
        out.deleteFile();
        juce::ChildProcess process;
        juce::StringArray args { tool.getFullPathName(), "--fine", "--realtime", "--quiet",
                                 "--time", juce::String (timeRatio), in.getFullPathName(), out.getFullPathName() };

        const auto start = std::chrono::steady_clock::now();

        if (! process.start (args))
            return -1.0;

        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (600000);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

        if (process.getExitCode() != 0 || ! out.existsAsFile())
        {
            std::printf ("rubberband command-line tool failed: %s\n", output.toRawUTF8());
            return -1.0;
        }

        best = std::min (best, took.count());
    }

    return best;
}

} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    auto& input = getInput();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double outputSeconds = input.audio.getNumSamples() / sampleRate * timeRatio;

    std::printf ("\nStretch of %.1f s of %d-channel audio at %.0f Hz to %.1f s (time ratio %.2f, R3 real-time):\n",
                 inputSeconds, numChannels, sampleRate, outputSeconds, timeRatio);

    if (std::isfinite (bestStretchSeconds))
        std::printf ("  StretchAudioSource:        %8.3f s  (%.2f ms per second of stretched audio)\n",
                     bestStretchSeconds, 1000.0 * bestStretchSeconds / outputSeconds);
    else
        std::printf ("  StretchAudioSource:        not run (filtered out)\n");

    const auto tool = findOnPath ("rubberband");

    if (! tool.existsAsFile())
    {
        std::printf ("  rubberband command-line tool: not found on PATH (Debian package rubberband-cli); skipped\n");
    }
    else
    {
        const double toolSeconds = timeCommandLineTool (tool, input.wavFile, input.folder.getChildFile ("output.wav"), 3);

        if (toolSeconds < 0.0)
        {
            std::printf ("  rubberband command-line tool: failed; skipped\n");
        }
        else
        {
            std::printf ("  rubberband --fine --realtime: %6.3f s  (%.2f ms per second of stretched audio; files and process start included)\n",
                         toolSeconds, 1000.0 * toolSeconds / outputSeconds);

            if (std::isfinite (bestStretchSeconds) && bestStretchSeconds > 0.0)
                std::printf ("  ratio command-line tool / StretchAudioSource: %.2f\n", toolSeconds / bestStretchSeconds);
        }
    }

    input.folder.deleteRecursively();
    return 0;
}
