#pragma once

#include "engine/ThreeSlotBuffer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace torvex
{

class AudioResource;
class Playback;
class VoiceSource;

/** Owns every playback voice of the engine.

    A voice's index in the container is stable for its life (removal leaves
    an empty entry), so the clip schedule refers to voices by index. The
    audio side sees the voices through a table published with a three-slot
    buffer. A removed voice is stopped at once, retired at the next
    publication and freed, on the message thread, at a later publication
    once the audio side has taken a table without it and no playback slot
    holds it: the audio side never touches a deleted voice.

    Everything but takeLatest and getVoiceForAudio runs on the message
    thread. */
class VoiceSourceContainer
{
public:
    /** Tables are reserved for this many voices; the audio side never allocates. */
    static constexpr size_t reservedVoices = 1024;

    explicit VoiceSourceContainer (std::shared_ptr<Playback> playback = {});
    virtual ~VoiceSourceContainer();

    /** Makes a voice and appends it; the audio side sees it after the next publish. */
    std::shared_ptr<VoiceSource> createVoice (AudioResource* owner, std::shared_ptr<juce::AudioFormatReaderSource> source);

    /** The voice's index, -1 for an empty pointer or a voice not held. */
    int indexOf (const std::shared_ptr<VoiceSource>& voice) const;
    /** The voices of a resource, in index order. */
    std::vector<std::shared_ptr<VoiceSource>> getVoicesOf (const AudioResource* owner) const;
    /** The voice at the index; empty when negative, out of range or removed. */
    std::shared_ptr<VoiceSource> getVoice (int index) const;

    /** Stops the voice (cut) and moves it out; its index stays empty.
        False when the voice is not held. */
    bool removeVoice (const std::shared_ptr<VoiceSource>& voice);

    /** Stops every voice, removes all of them and publishes an empty table. */
    void clear();

    /** Prepares every voice and maps its channel onto the bus slots. */
    void prepare (int blockSize, double sampleRate);
    void updateChannelMappings();

    /** Frees retired voices the audio side can no longer hold, retires the
        removed ones and publishes the current table. */
    void publish();

    /** Audio side: takes the newest table when one is waiting. */
    void takeLatest() noexcept;
    /** Audio side: the voice at the index of the table taken last. */
    VoiceSource* getVoiceForAudio (int index) const noexcept;

    /** Voices alive in the container (empty entries not counted). */
    int getNumVoices() const;
    /** Size of the index space, empty entries included. */
    int getNumIndexes() const noexcept { return (int) voices.size(); }
    /** Removed voices not freed yet. */
    int getNumRetired() const noexcept { return (int) (removed.size() + retired.size()); }

    const std::shared_ptr<Playback>& getPlayback() const noexcept { return playback; }

private:
    std::shared_ptr<Playback> playback;
    std::vector<std::shared_ptr<VoiceSource>> voices;
    std::vector<std::shared_ptr<VoiceSource>> removed;
    std::vector<std::shared_ptr<VoiceSource>> retired;
    ThreeSlotBuffer<VoiceSource*> table { reservedVoices };
};

} // namespace torvex
