#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace torvex
{

/** What one analysis of a file produces. */
struct AnalysisResult
{
    /** Event times in seconds from the start of the file: segment
        boundaries, onsets or beat ticks. */
    std::vector<float> events;
    /** The detected tempo in beats per minute; 0 for boundaries, onsets
        and an empty result. */
    float bpm = 0.0f;
};

struct SBicConfig
{
    float sampleRate = 44100.0f;
    int frameSize = 2048;
    int hopSize = 1024;
    int size1 = 200;
    int inc1 = 60;
    int size2 = 300;
    int inc2 = 20;
    int minLength = 50;
    float cpw = 0.5f;
};

struct OnsetConfig
{
    float sampleRate = 44100.0f;
};

struct BeatConfig
{
    float sampleRate = 44100.0f;
    /** 1 tracks beats with the "degara" method, any other value with
        "multifeature". */
    int method = 0;
    int maxTempo = 208;
    int minTempo = 40;
};

/* The segmenters are stateless and run on the caller's thread (the analysis
   worker's or the message thread), one at a time under the provider's lock.
   Each analyze returns an empty result at once when the file does not exist
   or the abandon flag is already set; a flag raised later stops the work at
   its next test (while decoding, resampling and computing) and gives an
   empty result. A file without samples, digital silence or a constant give
   an empty result. A file that cannot be analysed throws AnalysisError. */

/** Segment boundaries from changes of timbre: MFCCs of every frame, then
    change points by the Bayesian information criterion. The boundaries are
    frame times hop * k / sampleRate, the first and the last frame included. */
class SBicSegmenter
{
public:
    AnalysisResult analyze (const juce::File& file, const SBicConfig& config, const std::atomic<bool>* abandon) const;
    AnalysisResult analyze (const juce::File& file) const { return analyze (file, {}, nullptr); }
};

/** Note onsets from the high-frequency-content and complex-domain detection
    functions with adaptive peak picking. */
class OnsetSegmenter
{
public:
    AnalysisResult analyze (const juce::File& file, const OnsetConfig& config, const std::atomic<bool>* abandon) const;
    AnalysisResult analyze (const juce::File& file) const { return analyze (file, {}, nullptr); }
};

/** Beat ticks and the tempo, by the "degara" method (one onset function,
    tempo path and beat decoding) or the "multifeature" one (several onset
    functions tracked alike, the sequence that agrees best with the others
    chosen). */
class BeatSegmenter
{
public:
    AnalysisResult analyze (const juce::File& file, const BeatConfig& config, const std::atomic<bool>* abandon) const;
    AnalysisResult analyze (const juce::File& file) const { return analyze (file, {}, nullptr); }
};

} // namespace torvex
