// Offline render of a 16-track, 3-minute arrangement to WAV: the real-time
// factor of the render in this process (time-stretch off, and every clip in
// R3 stretch mode), and the wall time of "kestrolin export" on the same
// project as a script sees it. The render of 16 different 3-minute stereo
// files is also timed against "sox -m" mixing the same files, as a ratio;
// the render uses one thread per core the process may run on, so running
// the program under "taskset -c 0-3" measures it on four. Then "kestrolin
// export" of one 3-minute song cut into 1, 335 and 7,687 clips back to back
// (what AutoEdit leaves at --measures 0.1 and 0.01): its wall time and the
// peak memory of the process.

#include "analysis/AnalysisWorker.h"
#include "app/UserPrompter.h"
#include "engine/AudioBusInterface.h"
#include "engine/AudioExporter.h"
#include "engine/ExportAudioConfig.h"
#include "engine/TorvexEngine.h"
#include "engine/VoiceRenderPool.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectSerializer.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/CutClips.h"
#include "support/ProgramRun.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{

// Sets how many tracks or files each sixteen-track case builds, and is compared with the engine's
// own track count before anything is timed.
constexpr int numTracks = 16;
// Length of the test audio in seconds, and also the amount each render adds to the total behind
// the real-time factor.
constexpr double arrangementSeconds = 180.0;

/** An engine holding numTracks tracks, each playing the same 3-minute
    stereo file from clock 0, saved into the folder. */
std::shared_ptr<torvex::TorvexEngine> makeArrangement (const juce::File& folder, bool stretched)
{
    std::shared_ptr<torvex::UserPrompter> prompter;
    auto engine = torvex::createEngine (prompter);
    const auto file = folder.getChildFile ("music.wav");

    // The file is written only if the folder lacks it. A failed write returns an empty pointer,
    // which both callers test before they use the engine.
    if (! file.existsAsFile() && ! torvex::test::writeTestAudio (file, 2, arrangementSeconds, 44100.0))
        return {};

    torvex::test::captureStdout ([&]
    {
        // Every track refers to the same path, so a single file feeds all sixteen. The result of
        // each call is not read here; the track count below shows whether all were added.
        for (int i = 0; i < numTracks; ++i)
            engine->trackContainer->addTrackWithFiles (juce::StringArray (file.getFullPathName()), {}, false, 0.0);
    });

    if (engine->trackContainer->getNumTracks() != numTracks)
        return {};

    // Must follow the count check, because getTrack (i) is dereferenced for all numTracks indices.
    // Item 0 is the clip made from the file.
    if (stretched)
        for (int i = 0; i < numTracks; ++i)
            engine->trackContainer->getTrack (i)->playList->getItem (0)->setStretchMode (1);

    return engine;
}

// Builds the arrangement once, outside the timed loop, then bounces it with a new config and
// exporter per iteration. Argument 0 leaves the clips as added and 1 switches them to the stretch
// mode.
void BM_RenderSixteenTracks (benchmark::State& state)
{
    const bool stretched = state.range (0) != 0;
    // Declared before the folder and the engine so that it is destroyed after them: JUCE must stay
    // initialised while the engine is torn down.
    juce::ScopedJuceInitialiser_GUI runtime;
    const torvex::test::TemporaryFolder folder;
    auto engine = makeArrangement (folder.get(), stretched);

    if (engine == nullptr)
    {
        state.SkipWithError ("could not build the arrangement");
        return;
    }

    double renderedSeconds = 0.0;

    for (auto _ : state)
    {
        // The config is shared with the exporter and kept here, so its errorMessage can still be
        // read when bounce fails.
        auto config = std::make_shared<torvex::ExportAudioConfig>();
        config->outputFile = folder.get().getChildFile ("mix.wav");
        torvex::AudioExporter exporter (*engine, config);
        bool ok = false;
        torvex::test::captureStdout ([&] { ok = exporter.bounce ({}); });

        if (! ok)
        {
            state.SkipWithError (config->errorMessage.toRawUTF8());
            return;
        }

        renderedSeconds += arrangementSeconds;
    }

    // kIsRate divides the sum by the elapsed time, which UseRealTime makes wall time. 180 s of
    // audio rendered in 6 s gives 30.
    state.counters["realtime_factor"] = benchmark::Counter (renderedSeconds, benchmark::Counter::kIsRate);
}

// The render spreads over several threads, so wall time is the figure wanted, not this thread's
// CPU time. The fixed count stops the library from repeating a long render to fill its minimum
// time.
BENCHMARK (BM_RenderSixteenTracks)->Arg (0)->Arg (1)->ArgNames ({ "stretch" })->Unit (benchmark::kSecond)
    ->UseRealTime()->Iterations (1);

// Saves the arrangement, lets go of the engine and then times the program as a child, so process
// start and project loading count as well as the render.
void BM_ExportVerbSixteenTracks (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI runtime;
    const torvex::test::TemporaryFolder folder;
    auto engine = makeArrangement (folder.get(), false);
    // The project is a folder: Project.json is saved inside it, while the export command is given
    // the folder's path.
    const auto project = folder.get().getChildFile ("bench.torvex");

    // The null test comes first, so fileStore is not reached when the arrangement could not be
    // built.
    if (engine == nullptr || ! engine->fileStore->save (project.getChildFile ("Project.json"), {}))
    {
        state.SkipWithError ("could not save the project");
        return;
    }

    // The project is on disk by now. Dropping the engine here keeps it from sharing the machine
    // with the child being timed.
    engine.reset();
    const std::vector<std::string> arguments { "export", project.getFullPathName().toStdString(), "-o",
                                               folder.get().getChildFile ("mix.wav").getFullPathName().toStdString(),
                                               "--json" };

    for (auto _ : state)
        if (torvex::test::runProgram (KESTROLIN_BINARY, arguments).exitCode != 0)
            state.SkipWithError ("export failed");
}

// The work happens in another process, whose CPU time is not in this thread's, so only wall time
// can show it.
BENCHMARK (BM_ExportVerbSixteenTracks)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);

// Makes a project of one track holding the song in numClips pieces, then runs the export on it and
// records time and peak memory. The audio has the same length in each case, so differences come
// from the number of clips.
void BM_ExportCutSong (benchmark::State& state)
{
    const auto numClips = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI runtime;
    const torvex::test::TemporaryFolder folder;
    const auto song = folder.get().getChildFile ("song.flac");
    const auto project = folder.get().getChildFile ("cut.torvex");

    {
        // The engine lives only in this block and is released before the export runs; the song and
        // project paths outlive it.
        std::shared_ptr<torvex::UserPrompter> prompter;
        auto engine = torvex::createEngine (prompter);
        bool made = torvex::test::writeTestAudio (song, 2, arrangementSeconds, 44100.0);

        torvex::test::captureStdout ([&]
        {
            // The && skips the import when the song was not written, so one flag carries the first
            // failure through to the test before saving.
            made = made && engine->trackContainer->addTrackWithFiles (juce::StringArray (song.getFullPathName()), {}, false, 0.0);
        });

        // A count of 1 keeps the clip as imported. Otherwise 335 clips average about 0.54 s each
        // and 7,687 about 23 ms.
        if (made && numClips > 1)
            made = torvex::test::cutIntoClips (engine->trackContainer->getTrack (0), numClips, 44100.0);

        if (! made || ! engine->fileStore->save (project.getChildFile ("Project.json"), {}))
        {
            state.SkipWithError ("could not make the project");
            return;
        }
    }

    const std::vector<std::string> arguments { "export", project.getFullPathName().toStdString(), "-o",
                                               folder.get().getChildFile ("mix.wav").getFullPathName().toStdString(),
                                               "--json" };
    double peak = 0.0;

    for (auto _ : state)
    {
        const auto run = torvex::test::runProgram (KESTROLIN_BINARY, arguments);

        if (run.exitCode != 0)
        {
            state.SkipWithError ("export failed");
            return;
        }

        // Keeps the highest peak of all iterations; with the single iteration registered below it
        // is that run's own.
        peak = std::max (peak, run.peakMegabytes);
    }

    state.counters["peak_MB"] = peak;
}

BENCHMARK (BM_ExportCutSong)->Arg (1)->Arg (335)->Arg (7687)->ArgNames ({ "clips" })->Unit (benchmark::kSecond)
    ->UseRealTime()->Iterations (1);

constexpr const char* soxProgram = "/usr/bin/sox";

// Gives the same sixteen files to the engine and to sox, and times both with one clock inside each
// iteration. The benchmark's own time leaves sox out.
void BM_RenderSixteenFilesAgainstSox (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI runtime;
    const torvex::test::TemporaryFolder folder;
    std::shared_ptr<torvex::UserPrompter> prompter;
    auto engine = torvex::createEngine (prompter);
    // Only the render is measured: the files are not analysed meanwhile.
    engine->resourceContainer->getAnalysisWorker()->autoAnalysisEnabled = false;
    // The order matters to sox: the mix option first, then the inputs, and the output file last.
    std::vector<std::string> soxArguments { "-m" };

    for (int i = 0; i < numTracks; ++i)
    {
        const auto file = folder.get().getChildFile ("track" + juce::String (i) + ".wav");

        // Each file is 10 ms longer than the one before, from 180.00 s to 180.15 s, so no two are
        // the same.
        if (! torvex::test::writeTestAudio (file, 2, arrangementSeconds + i * 0.01, 44100.0))
        {
            state.SkipWithError ("could not write the files");
            return;
        }

        torvex::test::captureStdout ([&]
        {
            engine->trackContainer->addTrackWithFiles (juce::StringArray (file.getFullPathName()), {}, false, 0.0);
        });
        soxArguments.push_back (file.getFullPathName().toStdString());
    }

    soxArguments.push_back (folder.get().getChildFile ("sox.wav").getFullPathName().toStdString());

    if (engine->trackContainer->getNumTracks() != numTracks || ! juce::File (soxProgram).existsAsFile())
    {
        state.SkipWithError ("could not build the arrangement, or sox is missing");
        return;
    }

    double renderSeconds = 0.0, soxSeconds = 0.0;

    for (auto _ : state)
    {
        auto config = std::make_shared<torvex::ExportAudioConfig>();
        config->outputFile = folder.get().getChildFile ("mix.wav");
        torvex::AudioExporter exporter (*engine, config);
        bool ok = false;
        // Read after the config and exporter exist, so the render figure covers the bounce and not
        // their construction.
        const auto start = std::chrono::steady_clock::now();
        torvex::test::captureStdout ([&] { ok = exporter.bounce ({}); });
        const auto rendered = std::chrono::steady_clock::now();

        if (! ok)
        {
            state.SkipWithError (config->errorMessage.toRawUTF8());
            return;
        }

        // Pausing before soxStart and resuming after soxEnd keeps the sox run out of the reported
        // time; the two clock readings measure it instead.
        state.PauseTiming();
        const auto soxStart = std::chrono::steady_clock::now();
        const auto sox = torvex::test::runProgram (soxProgram, soxArguments);
        const auto soxEnd = std::chrono::steady_clock::now();
        state.ResumeTiming();

        if (sox.exitCode != 0)
        {
            state.SkipWithError ("sox failed");
            return;
        }

        // Both sums grow only after both programs succeeded, so the ratio compares equal numbers
        // of runs.
        renderSeconds += std::chrono::duration<double> (rendered - start).count();
        soxSeconds += std::chrono::duration<double> (soxEnd - soxStart).count();
    }

    // One is added for the thread that is not among the voice workers: 3 workers are reported as 4
    // threads.
    state.counters["render_threads"] = engine->busInterface->getRenderer().getNumVoiceWorkers() + 1;
    state.counters["cores"] = torvex::VoiceRenderPool::countUsableCores();
    state.counters["sox_s"] = soxSeconds / (double) state.iterations();
    // Below 1 the render is the faster: 3 s against 6 s for sox gives 0.5. The test avoids
    // dividing by zero.
    state.counters["ratio_to_sox"] = soxSeconds > 0.0 ? renderSeconds / soxSeconds : 0.0;
}

BENCHMARK (BM_RenderSixteenFilesAgainstSox)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);

} // namespace

BENCHMARK_MAIN();
