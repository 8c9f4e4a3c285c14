/*
 * Turns an audio file into beat times and a tempo. The file is loaded as mono and reduced to an
 * onset function, which either goes straight to the beat tracker or joins several others whose
 * tracked sequences are compared. An abandoned run, a missing file and a signal without beats all
 * give an empty result, while unusable settings throw AnalysisError.
 */
#include "analysis/AudioLoader.h"
#include "analysis/BeatTracking.h"
#include "analysis/MultiFeatureBeats.h"
#include "analysis/Segmenters.h"

namespace torvex
{

namespace
{
    constexpr int degaraMethod = 1;
    /** The rate the onset functions and their frame rate are made for. */
    constexpr float trackingSampleRate = 44100.0f;

    /** The ticks of the multi-feature method: every onset function tracked
        alike, the sequence that agrees best with the others kept. */
    std::optional<std::vector<float>> multiFeatureTicks (const std::vector<float>& signal, std::vector<float> complexDifference,
                                                         const BeatConfig& config, const std::atomic<bool>* abandon)
    {
        auto others = multiFeatureOnsetFunctions (signal, abandon);

        if (! others.has_value())
            return std::nullopt;

        std::vector<std::vector<float>> onsetFunctions { std::move (complexDifference) };

        for (auto& onsets : *others)
            onsetFunctions.push_back (std::move (onsets));

        std::vector<std::vector<float>> sequences;

        for (const auto& onsets : onsetFunctions)
        {
            // An empty optional means abandoned; a function without beats gives an empty sequence,
            // which still enters the comparison.
            auto ticks = trackBeatsDegara (onsets, config.minTempo, config.maxTempo, abandon);

            if (! ticks.has_value())
                return std::nullopt;

            sequences.push_back (std::move (*ticks));
        }

        const auto chosen = chooseByMaxAgreement (sequences);

        if (chosen >= sequences.size())
            throw AnalysisError ("The multi-feature beat tracker chose a beat sequence that does not exist.");

        return std::move (sequences[chosen]);
    }
}

AnalysisResult BeatSegmenter::analyze (const juce::File& file, const BeatConfig& config, const std::atomic<bool>* abandon) const
{
    if (! file.existsAsFile() || isAbandoned (abandon))
        return {};

    // Ticks are frame numbers divided by a fixed frame rate, so a signal at 22050 Hz would have
    // its beats reported at half their true times.
    if (config.sampleRate != trackingSampleRate)
        throw AnalysisError ("Beats can only be tracked at a sample rate of 44100 Hz.");

    // Equal limits pass, as the tracker then falls back to the nearest whole period.
    if (config.minTempo <= 0 || config.maxTempo < config.minTempo)
        throw AnalysisError ("The tempo range for beat tracking is empty.");

    const auto signal = loadMonoAudio (file, config.sampleRate, abandon);

    if (! signal.has_value() || isAbandoned (abandon))
        return {};

    auto complexDifference = complexSpectralDifference (*signal, abandon);

    if (! complexDifference.has_value())
        return {};

    // Only one branch runs, so the onset function is moved from only when the direct tracker does
    // not need it.
    const auto ticks = config.method == degaraMethod
                         ? trackBeatsDegara (*complexDifference, config.minTempo, config.maxTempo, abandon)
                         : multiFeatureTicks (*signal, std::move (*complexDifference), config, abandon);

    if (! ticks.has_value() || ticks->empty() || isAbandoned (abandon))
        return {};

    AnalysisResult result;
    result.events = *ticks;
    // Ticks 0.5 s apart give 120; a single tick has no interval and gives 0.
    result.bpm = tempoFromTicks (result.events);
    return result;
}

} // namespace torvex
