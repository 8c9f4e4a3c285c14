// How well the two beat trackers find beats that are known: per class of
// material, the mean F-measure of the ticks against the true beats (70 ms),
// the share of ticks that fall half a beat off (at the tempo level the
// tracker chose), and the share of files whose
// tempo is right (within 4 %, or at its double or half).
//
// The corpus is made here: synthesised drum grooves (syncopated kicks,
// off-beat hi-hats, swing, a quiet intro) at tempi from 60 to 200 bpm, and
// the recorded drum loops of Debian's lmms-common package, each repeated
// eight times so that its beats lie on a known grid. The loops are fetched
// by scripts/fetch-beat-loops into the build folder the first time (or read
// from KESTROLIN_BEAT_LOOPS).
//
// With KESTROLIN_ESSENTIA_JS naming the folder of the essentia.js npm
// package, the reference library's two methods run on the same files
// through bench/beat_reference.js (node) and are scored alike. It is never
// part of the build or the tests.
//
// KESTROLIN_BEAT_DETAIL=1 prints every file's scores as well;
// KESTROLIN_BEAT_CORPUS names a folder that keeps the corpus's files.

#include "analysis/AudioLoader.h"
#include "analysis/Segmenters.h"
#include "support/AudioFixtures.h"
#include "support/BeatScores.h"
#include "support/DrumPatterns.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <future>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

namespace
{
using torvex::test::BeatScores;

constexpr double rate = 44100.0;
constexpr int loopRepeats = 8;

struct Piece
{
    std::string name, category;
    juce::File file;
    std::vector<double> beats;
    double bpm = 0.0;
};

struct Tracked
{
    std::vector<float> ticks;
    double bpm = 0.0;
};

/** The loops of the package, their beat counts and their class. Loops of
    hi-hats alone are left out: they show no beat phase. The electronic
    loops are quantised, so their beats divide the loop evenly; the breaks
    are played, so their beats are the loop's own hits nearest the even
    grid, with the snare on two and four (the loop of break02 starts on
    the off-beat before a beat). */
struct Loop
{
    const char* name;
    int beats;
    const char* category;
    std::vector<double> played = {};
};

const Loop loops[] = {
    { "break01", 4, "breakbeat loops", { 0.0, 0.367, 0.720, 1.086 } },
    { "break02", 4, "breakbeat loops", { 0.228, 0.649, 1.082, 1.500 } },
    { "break03", 4, "breakbeat loops", { 0.0, 0.367, 0.722, 1.089 } },
    { "jungle01", 8, "breakbeat loops", { 0.0, 0.366, 0.720, 1.074, 1.434, 1.792, 2.149, 2.502 } },
    { "909beat01", 8, "electronic loops" },
    { "electro_beat01", 8, "electronic loops" },
    { "electro_beat02", 4, "electronic loops" },
    { "house_loop01", 4, "electronic loops" },
    { "rave_kick01", 8, "electronic loops" },
    { "rave_kick02", 8, "electronic loops" },
    { "rave_snare01", 8, "electronic loops" },
};

juce::File loopFolder()
{
    if (const auto* given = std::getenv ("KESTROLIN_BEAT_LOOPS"))
        return juce::File (given);

    const juce::File folder (KESTROLIN_BEAT_LOOP_FOLDER);

    if (! folder.getChildFile ("break01.ogg").existsAsFile())
    {
        const auto command = juce::String ("bash \"") + KESTROLIN_SOURCE_DIR + "/scripts/fetch-beat-loops\" \""
                             + folder.getFullPathName() + "\"";

        if (std::system (command.toRawUTF8()) != 0)
            std::cerr << "could not fetch the drum loops; the loop classes are left out\n";
    }

    return folder;
}

const std::vector<Piece>& corpus()
{
    static const torvex::test::TemporaryFolder temporary;
    static const auto folder = std::getenv ("KESTROLIN_BEAT_CORPUS") != nullptr
                                 ? juce::File (std::getenv ("KESTROLIN_BEAT_CORPUS"))
                                 : temporary.get();
    static const std::vector<Piece> pieces = []
    {
        folder.createDirectory();

        std::vector<Piece> made;
        const torvex::test::Groove grooves[] = { torvex::test::Groove::syncopatedKicks, torvex::test::Groove::offBeatHats,
                                                 torvex::test::Groove::swing, torvex::test::Groove::quietIntro };
        const double tempi[] = { 60, 72, 85, 98, 110, 123, 136, 150, 165, 182, 200 };
        uint32_t seed = 1;

        for (const auto groove : grooves)
            for (const auto bpm : tempi)
            {
                torvex::test::DrumPattern pattern;
                pattern.groove = groove;
                pattern.bpm = bpm;
                pattern.seed = seed++;
                // Eight bars at least, and at least 20 seconds.
                pattern.bars = std::max (8, (int) std::ceil (20.0 / (4.0 * pattern.beatSeconds())));

                Piece piece;
                piece.category = torvex::test::grooveName (groove);
                piece.name = piece.category + " " + std::to_string ((int) bpm);
                piece.file = folder.getChildFile ("groove-" + juce::String (made.size()) + ".wav");
                piece.beats = pattern.beatTimes();
                piece.bpm = bpm;

                if (torvex::test::writeMonoWav (piece.file, pattern.render (rate), rate, 32))
                    made.push_back (std::move (piece));
            }

        const auto source = loopFolder();

        for (const auto& loop : loops)
        {
            const auto file = source.getChildFile (juce::String (loop.name) + ".ogg");

            if (! file.existsAsFile())
                continue;

            const auto samples = torvex::loadMonoAudio (file, rate, nullptr);

            if (! samples.has_value() || samples->empty())
                continue;

            std::vector<float> repeated;

            for (int r = 0; r < loopRepeats; ++r)
                repeated.insert (repeated.end(), samples->begin(), samples->end());

            const auto loopSeconds = (double) samples->size() / rate;
            Piece piece;
            piece.category = loop.category;
            piece.name = loop.name;
            piece.file = folder.getChildFile (juce::String (loop.name) + ".wav");
            piece.bpm = 60.0 * loop.beats / loopSeconds;

            for (int r = 0; r < loopRepeats; ++r)
                for (int beat = 0; beat < loop.beats; ++beat)
                    piece.beats.push_back (r * loopSeconds
                                           + (loop.played.empty() ? beat * loopSeconds / loop.beats : loop.played[(size_t) beat]));

            if (torvex::test::writeMonoWav (piece.file, repeated, rate, 32))
                made.push_back (std::move (piece));
        }

        return made;
    }();

    return pieces;
}

/** Our tracker on every file, the files spread over the cores. */
std::vector<Tracked> trackAll (int method)
{
    const auto& pieces = corpus();
    std::vector<Tracked> results (pieces.size());
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> threads;

    for (unsigned t = 0; t < std::max (1u, std::thread::hardware_concurrency()); ++t)
        threads.emplace_back ([&]
                              {
                                  torvex::BeatConfig config;
                                  config.method = method;

                                  for (size_t i; (i = next++) < pieces.size();)
                                  {
                                      const auto result = torvex::BeatSegmenter().analyze (pieces[i].file, config, nullptr);
                                      results[i] = { result.events, result.bpm };
                                  }
                              });

    for (auto& thread : threads)
        thread.join();

    return results;
}

/** The reference library on every file, or nothing when it is not there. */
std::optional<std::vector<Tracked>> referenceAll (const std::string& method)
{
    const auto* moduleFolder = std::getenv ("KESTROLIN_ESSENTIA_JS");

    if (moduleFolder == nullptr)
        return std::nullopt;

    const auto& pieces = corpus();
    juce::StringArray command { "node", KESTROLIN_SOURCE_DIR "/bench/beat_reference.js", moduleFolder, method };

    for (const auto& piece : pieces)
        command.add (piece.file.getFullPathName());

    juce::ChildProcess node;

    if (! node.start (command, juce::ChildProcess::wantStdOut))
        return std::nullopt;

    std::map<std::string, Tracked> byFile;
    std::istringstream lines (node.readAllProcessOutput().toStdString());

    for (std::string line; std::getline (lines, line);)
    {
        const auto parsed = nlohmann::json::parse (line, nullptr, false);

        if (parsed.is_object())
            byFile[parsed.value ("file", "")] = { parsed.value ("ticks", std::vector<float>()), parsed.value ("bpm", 0.0) };
    }

    std::vector<Tracked> results;

    for (const auto& piece : pieces)
        results.push_back (byFile[piece.file.getFullPathName().toStdString()]);

    return results;
}

struct ClassScore
{
    int files = 0, tempoRight = 0;
    double fSum = 0.0;
    size_t halfOff = 0, ticks = 0;

    double f() const { return files > 0 ? fSum / files : 0.0; }
    double halfOffShare() const { return ticks > 0 ? (double) halfOff / (double) ticks : 0.0; }
    double tempoShare() const { return files > 0 ? (double) tempoRight / files : 0.0; }
};

/** Scores every class, prints them, and reports the worst class's F, the
    largest half-off share and the tempo share as counters. */
void report (benchmark::State& state, const std::string& tracker, const std::vector<Tracked>& results)
{
    const auto& pieces = corpus();
    std::map<std::string, ClassScore> classes;
    ClassScore all;
    const auto detail = std::getenv ("KESTROLIN_BEAT_DETAIL") != nullptr;

    for (size_t i = 0; i < pieces.size(); ++i)
    {
        const auto f = BeatScores::fMeasure (results[i].ticks, pieces[i].beats);
        const auto [off, counted] = BeatScores::halfBeatOff (results[i].ticks, pieces[i].beats, results[i].bpm, pieces[i].bpm);
        const auto tempo = BeatScores::tempoRight (results[i].bpm, pieces[i].bpm);

        for (auto* score : { &classes[pieces[i].category], &all })
        {
            ++score->files;
            score->fSum += f;
            score->halfOff += off;
            score->ticks += counted;
            score->tempoRight += tempo ? 1 : 0;
        }

        if (detail)
            std::cout << std::fixed << std::setprecision (3) << tracker << "  " << std::left << std::setw (26)
                      << pieces[i].name << std::right << " F " << f << "  half-off " << off << "/" << counted << "  bpm "
                      << std::setprecision (1) << results[i].bpm << " (true " << pieces[i].bpm << ")\n";
    }

    std::cout << "\n" << tracker << "\n";
    std::cout << "  class                      files      F   half-off   tempo right\n";
    auto worstF = 1.0, worstHalfOff = 0.0;

    for (const auto& [name, score] : classes)
    {
        std::cout << "  " << std::left << std::setw (26) << name << std::right << std::setw (6) << score.files
                  << std::fixed << std::setprecision (3) << std::setw (8) << score.f() << std::setprecision (1)
                  << std::setw (10) << 100.0 * score.halfOffShare() << " %" << std::setw (10)
                  << 100.0 * score.tempoShare() << " %\n";
        worstF = std::min (worstF, score.f());
        worstHalfOff = std::max (worstHalfOff, score.halfOffShare());
    }

    std::cout << "  " << std::left << std::setw (26) << "all" << std::right << std::setw (6) << all.files << std::fixed
              << std::setprecision (3) << std::setw (8) << all.f() << std::setprecision (1) << std::setw (10)
              << 100.0 * all.halfOffShare() << " %" << std::setw (10) << 100.0 * all.tempoShare() << " %\n"
              << std::flush;

    state.counters["F_all"] = all.f();
    state.counters["F_worst_class"] = worstF;
    state.counters["half_off_worst_class"] = worstHalfOff;
    state.counters["tempo_right"] = all.tempoShare();
}

void BM_BeatAccuracy (benchmark::State& state)
{
    const auto method = (int) state.range (0);
    corpus();
    std::vector<Tracked> results;

    for (auto _ : state)
        results = trackAll (method);

    report (state, method == 1 ? "beat_degara" : "beat", results);
}

void BM_ReferenceBeatAccuracy (benchmark::State& state)
{
    const auto method = state.range (0) == 1 ? std::string ("degara") : std::string ("multifeature");
    corpus();
    std::optional<std::vector<Tracked>> results;

    for (auto _ : state)
        results = referenceAll (method);

    if (! results.has_value())
    {
        state.SkipWithError ("the reference library is not installed (set KESTROLIN_ESSENTIA_JS)");
        return;
    }

    report (state, "reference " + method, *results);
}

} // namespace

BENCHMARK (BM_BeatAccuracy)->Arg (1)->Arg (0)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (BM_ReferenceBeatAccuracy)->Arg (1)->Arg (0)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
