// Wall time of "kestrolin info --json" on a project of 100 tracks, each with
// a clip of its own audio file: start-up, engine assembly, project load,
// summary and tear-down of the whole program as a script sees them.

#include "app/UserPrompter.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrackContainer.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectSerializer.h"
#include "support/AudioFixtures.h"
#include "support/ProgramRun.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

constexpr int numTracks = 100;
constexpr double fileSeconds = 2.0;
constexpr double sampleRate = 44100.0;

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

        // Lengths differ, so no two files are the same and none is shared.
        if (! torvex::test::writeTestAudio (file, 1, fileSeconds + 0.01 * i, sampleRate)
            || ! engine->trackContainer->addTrackWithFiles (juce::StringArray (file.getFullPathName()), {}, false, 96.0 * i))
            return {};
    }

    engine->trackContainer->removeTrack (firstTrack);

    const auto projectFile = folder.getChildFile ("bench.torvex").getChildFile (torvex::ProjectFileStore::projectFileName);
    return engine->fileStore->save (projectFile, {}) ? projectFile : juce::File();
}

void BM_InfoJsonOnHundredTracks (benchmark::State& state)
{
    const torvex::test::TemporaryFolder scratch;
    const auto& folder = scratch.get();
    const auto projectFile = makeProject (folder);

    if (projectFile == juce::File())
    {
        state.SkipWithError ("could not build the project");
        return;
    }

    // Each run gets a fresh home and temporary folder of its own.
    torvex::test::ProgramOptions options;
    options.environment = { { "KESTROLIN_DISABLE_ANALYTICS", "1" } };
    const std::vector<std::string> arguments { "info", projectFile.getParentDirectory().getFullPathName().toStdString(), "--json" };

    // One checked run first: the summary must list every track.
    const auto checked = torvex::test::runProgram (KESTROLIN_BINARY, arguments, options);

    if (checked.exitCode != 0
        || checked.out.find ("\"name\":\"Track " + std::to_string (numTracks + 1) + "\"") == std::string::npos)
    {
        state.SkipWithError ("info did not report the project");
        return;
    }

    for (auto _ : state)
        if (torvex::test::runProgram (KESTROLIN_BINARY, arguments, options).exitCode != 0)
            state.SkipWithError ("info failed");

    state.counters["tracks"] = numTracks;
}

BENCHMARK (BM_InfoJsonOnHundredTracks)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (30);

} // namespace

BENCHMARK_MAIN();
