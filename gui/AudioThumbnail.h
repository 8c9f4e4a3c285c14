#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

namespace torvex
{

/** The program's waveform overview of an audio file or of a take being
    recorded. It keeps JUCE's level data, cache format, background loading
    and queries; a live take feeds it with reset() and addBlock(). Building
    and feeding one needs no display. */
class AudioThumbnail : public juce::AudioThumbnail
{
public:
    AudioThumbnail (int samplesPerThumbSample, juce::AudioFormatManager& formatManager,
                    juce::AudioThumbnailCache& cache);
    ~AudioThumbnail() override;
};

} // namespace torvex
