#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>
#include <vector>

namespace torvex
{

class AudioResource;
class VoiceSource;

/** Owns every playback voice. A voice's index is stable for its life:
    removal leaves an empty entry. Removed voices are retired, not freed,
    so the audio side can never touch a deleted voice. */
class VoiceSourceContainer
{
public:
    virtual ~VoiceSourceContainer() = default;

    std::shared_ptr<VoiceSource> createVoice (AudioResource* owner, std::shared_ptr<juce::AudioFormatReaderSource> source);
    std::vector<std::shared_ptr<VoiceSource>> getVoicesOf (const AudioResource* owner) const;
    int indexOf (const std::shared_ptr<VoiceSource>& voice) const;
    bool removeVoice (const std::shared_ptr<VoiceSource>& voice);
    /** Stops every voice and retires it. */
    void clear();

    /** Voices alive in the container (empty entries not counted). */
    int getNumVoices() const;

private:
    std::vector<std::shared_ptr<VoiceSource>> voices;
    std::vector<std::shared_ptr<VoiceSource>> retired;
};

} // namespace torvex
