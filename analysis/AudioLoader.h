#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <vector>

namespace torvex
{

/** An analysis that could not run on its file: the file is unreadable, is
    no audio, is too long, or memory ran out. The text is the reason a user
    is shown. */
class AnalysisError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** True when the caller's abandon flag is given and set. */
inline bool isAbandoned (const std::atomic<bool>* abandon) noexcept
{
    return abandon != nullptr && abandon->load();
}

/** Files longer than this are refused rather than decoded into memory. */
inline constexpr double maximumAnalysisSeconds = 6.0 * 60.0 * 60.0;

/** Decodes a whole audio file (WAV, AIFF, FLAC, Ogg Vorbis, MP3) to one
    channel at the given rate: the mean of its channels, resampled with
    libsamplerate's medium-quality sinc converter when its own rate differs.
    Sample positions are the reader's, as the engine plays them.

    Memory grows only with what is really decoded: an uncompressed file is
    bounded by its size, and a file of more than maximumAnalysisSeconds is
    refused. Returns nothing when the abandon flag was raised, which is
    tested between blocks while decoding and resampling; throws
    AnalysisError when the file cannot be analysed. A file without samples
    gives an empty vector. Runs on the calling thread. */
std::optional<std::vector<float>> loadMonoAudio (const juce::File& file, double sampleRate,
                                                 const std::atomic<bool>* abandon);

} // namespace torvex
