#include "gui/AudioThumbnail.h"

namespace torvex
{

AudioThumbnail::AudioThumbnail (int samplesPerThumbSample, juce::AudioFormatManager& formatManager,
                                juce::AudioThumbnailCache& cache)
    : juce::AudioThumbnail (samplesPerThumbSample, formatManager, cache)
{
}

AudioThumbnail::~AudioThumbnail() = default;

} // namespace torvex
