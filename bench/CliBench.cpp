// Wall time of "kestrolin info --json" on a project of 100 tracks, each with
// a clip of its own audio file: start-up, engine assembly, project load,
// summary and tear-down of the whole program as a script sees them.

#include "app/UserPrompter.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrackContainer.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectSerializer.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{

constexpr int numTracks = 100;
constexpr double fileSeconds = 2.0;
constexpr double sampleRate = 44100.0;

bool writeTone (const juce::File& file, double frequency)
{
    const auto numSamples = (int) (fileSeconds * sampleRate);
    juce::AudioBuffer<float> buffer (1, numSamples);

    for (int i = 0; i < numSamples; ++i)
        buffer.setSample (0, i, (float) (0.25 * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate)));

    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 16, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}

/** A saved project of numTracks mono tracks, each with one clip of its own file. */
juce::File makeProject (const juce::File& folder)
{
    std::shared_ptr<torvex::UserPrompter> prompter;
    auto engine = torvex::createEngine (prompter);
    engine->serializer->newProject (1);
    const auto firstTrack = engine->trackContainer->getTrack (0);

    const auto sources = folder.getChildFile ("sources");
    sources.createDirectory();

    for (int i = 0; i < numTracks; ++i)
    {
        const auto file = sources.getChildFile ("tone" + juce::String (i) + ".wav");

        if (! writeTone (file, 110.0 + i)
            || ! engine->trackContainer->addTrackWithFiles (juce::StringArray (file.getFullPathName()), {}, false, 96.0 * i))
            return {};
    }

    engine->trackContainer->removeTrack (firstTrack);

    const auto projectFile = folder.getChildFile ("bench.torvex").getChildFile (torvex::ProjectFileStore::projectFileName);
    return engine->fileStore->save (projectFile, {}) ? projectFile : juce::File();
}

/** Runs the program with standard output into the file (or /dev/null) and
    returns its exit code, -1 when it did not exit normally. */
int runProgram (const std::vector<std::string>& arguments, const std::vector<std::string>& environment, const char* outPath)
{
    std::vector<std::string> args { KESTROLIN_BINARY };
    args.insert (args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;

    for (auto& a : args)
        argv.push_back (a.data());

    argv.push_back (nullptr);

    auto env = environment;
    std::vector<char*> envp;

    for (auto& e : env)
        envp.push_back (e.data());

    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, KESTROLIN_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);

    if (spawned != 0)
        return -1;

    int status = 0;
    ::waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

/** A fresh folder in the system's temporary folder, deleted with everything
    in it when the object goes. */
struct ScratchFolder
{
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File folder = juce::File::createTempFile ("kestrolin-cli-bench");
};

void BM_InfoJsonOnHundredTracks (benchmark::State& state)
{
    const ScratchFolder scratch;
    const auto& folder = scratch.folder;
    const auto home = folder.getChildFile ("home");
    const auto tmp = folder.getChildFile ("tmp");
    home.createDirectory();
    tmp.createDirectory();

    const auto projectFile = makeProject (folder);

    if (projectFile == juce::File())
    {
        state.SkipWithError ("could not build the project");
        return;
    }

    // The program's own environment: a fresh home and temporary folder.
    std::vector<std::string> environment;

    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);

        if (entry.rfind ("HOME=", 0) != 0 && entry.rfind ("TMPDIR=", 0) != 0 && entry.rfind ("DISPLAY=", 0) != 0)
            environment.push_back (entry);
    }

    environment.push_back ("HOME=" + home.getFullPathName().toStdString());
    environment.push_back ("TMPDIR=" + tmp.getFullPathName().toStdString());
    environment.push_back ("KESTROLIN_DISABLE_ANALYTICS=1");

    const std::vector<std::string> arguments { "info", projectFile.getParentDirectory().getFullPathName().toStdString(), "--json" };

    // One checked run first: the summary must list every track.
    const auto outFile = folder.getChildFile ("out.json");

    if (runProgram (arguments, environment, outFile.getFullPathName().toRawUTF8()) != 0
        || ! outFile.loadFileAsString().contains ("\"name\":\"Track " + juce::String (numTracks + 1) + "\""))
    {
        state.SkipWithError ("info did not report the project");
        return;
    }

    for (auto _ : state)
        if (runProgram (arguments, environment, "/dev/null") != 0)
            state.SkipWithError ("info failed");

    state.counters["tracks"] = numTracks;
}

BENCHMARK (BM_InfoJsonOnHundredTracks)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (30);

} // namespace

BENCHMARK_MAIN();
