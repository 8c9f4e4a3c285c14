#pragma once

#include "model/AudioChannelData.h"
#include "model/Selectable.h"

#include <juce_data_structures/juce_data_structures.h>
#include <memory>

namespace torvex
{

class AudioBusInterface;
class AudioTrack;
class AudioTrackContainer;

/** One mixer strip of a track, mirrored to its bus slot: the track's
    channel offset plus the channel's index in the track. */
class AudioChannel : public Selectable
{
public:
    AudioChannel (AudioTrack* owner, std::shared_ptr<SelectionManager> manager,
                  std::shared_ptr<AudioBusInterface> bus);
    ~AudioChannel() override;

    /** The stored height, or 0 while the track is minimized. */
    int getHeight() const;
    float getGain() const noexcept { return data.gain; }
    float getPan() const noexcept { return data.pan; }
    bool getMute() const noexcept { return data.mute; }
    bool getSolo() const noexcept { return data.solo; }
    bool getRecord() const noexcept { return data.record; }
    int getInputChannel() const noexcept { return data.inputChannel; }
    int getOutputChannel() const noexcept { return data.outputChannel; }

    void setGain (float gain);
    void setPan (float pan);
    void setMute (bool mute);
    void setSolo (bool solo);
    void setInputChannel (int input);
    void setOutputChannel (int output);
    /** Arms or disarms recording when the device has the strip's input. */
    void setRecord (bool on);

    bool isRecording() const;
    int getIndex() const;
    int getBusChannel() const;
    /** Refreshes the record's indices and sends it to the bus slot. */
    void sendToBus();

    AudioTrack* getTrack() const noexcept { return track; }

    AudioChannelData data;

private:
    AudioTrack* track = nullptr;
    std::shared_ptr<AudioBusInterface> busInterface;
};

/** An undo step that keeps one channel's settings record before and after
    an edit. It finds its channel by track and channel index each time. */
class UndoableChannelAction : public juce::UndoableAction
{
public:
    UndoableChannelAction (AudioTrackContainer* owner, int track, int channel);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 1; }

    AudioTrackContainer* container = nullptr;
    int32_t trackIndex = -1;
    int32_t channelIndex = -1;
    AudioChannelData before;
    AudioChannelData after;

private:
    bool apply (const AudioChannelData& record);
};

} // namespace torvex
