/*
 * Keeps the settings of one mixer channel and hands them to the audio bus after each change. The
 * setters write into the data record and then call sendToBus, which works out the channel's
 * current position and passes the whole record on. The same record is read from and written to
 * JSON, and the undoable action swaps complete records before and after an edit. Since positions
 * come from the track's channel list, a channel has to be in that list before its settings can
 * reach the right bus channel.
 */
#include "model/AudioChannel.h"

#include "engine/AudioBusInterface.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/JsonRead.h"
#include "storage/AudioResourceContainer.h"

#include <algorithm>
#include <iostream>

namespace torvex
{

AudioChannel::AudioChannel (AudioTrack* owner, std::shared_ptr<SelectionManager> manager,
                            std::shared_ptr<AudioBusInterface> bus)
    : Selectable (std::move (manager)), track (owner), busInterface (std::move (bus))
{
}

AudioChannel::~AudioChannel()
{
    busInterface.reset();
}

int AudioChannel::getHeight() const
{
    // The stored height is left alone while the track is minimized, so it returns when the track
    // is expanded.
    return track != nullptr && track->viewState.minimized ? 0 : data.height;
}

void AudioChannel::setGain (float gain)          { data.gain = gain; sendToBus(); }
void AudioChannel::setPan (float pan)            { data.pan = pan; sendToBus(); }
void AudioChannel::setMute (bool mute)           { data.mute = mute; sendToBus(); }
void AudioChannel::setSolo (bool solo)           { data.solo = solo; sendToBus(); }
void AudioChannel::setInputChannel (int input)   { data.inputChannel = input; sendToBus(); }
void AudioChannel::setOutputChannel (int output) { data.outputChannel = output; sendToBus(); }

void AudioChannel::setRecord (bool on)
{
    // Stays 0 when the resources, the device manager or an open device is missing, so recording is
    // refused in those cases.
    int numInputs = 0;

    if (auto* resources = track->getResourceContainer())
        if (auto* devices = resources->getDeviceManager())
            if (auto* device = devices->getCurrentAudioDevice())
                numInputs = device->getActiveInputChannels().countNumberOfSetBits();

    const auto index = getIndex();
    // A negative input channel means the input with the channel's own index. Channel 2 then needs
    // input 2, which a device with two active inputs, 0 and 1, does not have.
    const auto input = data.inputChannel >= 0 ? data.inputChannel : index;

    if (input < numInputs)
    {
        data.record = on;
        busInterface->setRecordEnabled (getBusChannel(), on);
    }
    else
    {
        data.record = false;
        std::cout << "Error, no audio input " << input << " available at channel " << index << std::endl;
    }

    sendToBus();
}

bool AudioChannel::isRecording() const
{
    return busInterface->isChannelRecording (getBusChannel());
}

int AudioChannel::getIndex() const
{
    // Needs the channel to be owned by a shared_ptr already, so neither this nor any setter can be
    // called from the constructor. A channel that is not in the list gives -1.
    const auto self = std::static_pointer_cast<const AudioChannel> (shared_from_this());
    const auto& list = track->channels->items;
    const auto it = std::find (list.begin(), list.end(), self);
    return it == list.end() ? -1 : (int) std::distance (list.begin(), it);
}

int AudioChannel::getBusChannel() const
{
    // The track's offset shifts the index to a bus-wide number: index 1 in a track with offset 4
    // is bus channel 5.
    return getIndex() + track->getChannelOffset();
}

void AudioChannel::sendToBus()
{
    // Both indices are refreshed on each send, because a position stored earlier goes stale when
    // channels or tracks are moved.
    data.channelIndex = getIndex();
    data.trackIndex = track->getIndex();
    busInterface->setChannelData (data.channelIndex + track->getChannelOffset(), data);
}

//==============================================================================
void AudioChannelData::toJson (nlohmann::json& out, const AudioChannelData& data)
{
    // The channel and track indices are left out, as sendToBus derives them again. Gain and pan
    // are clamped here, while the setters store them as given.
    out = nlohmann::json {
        { "height", data.height },
        { "gain", clampGain (data.gain) },
        { "pan", clampPan (data.pan) },
        { "mute", data.mute },
        { "solo", data.solo },
        { "record", data.record },
        { "monitor", data.monitor },
        { "input_channel", data.inputChannel },
        { "output_channel", data.outputChannel }
    };
}

void AudioChannelData::fromJson (const nlohmann::json& in, AudioChannelData& data)
{
    // Anything but an object leaves the data unchanged. Reading only fills the record; the bus
    // learns of it at the next sendToBus.
    if (! in.is_object())
        return;

    readOptional (in, "height", data.height);
    if (in.contains ("gain"))
        data.gain = readGain (in["gain"]);
    if (in.contains ("pan"))
        data.pan = readPan (in["pan"]);
    readOptional (in, "mute", data.mute);
    readOptional (in, "solo", data.solo);
    readOptional (in, "record", data.record);
    readOptional (in, "monitor", data.monitor);
    readOptional (in, "input_channel", data.inputChannel);
    readOptional (in, "output_channel", data.outputChannel);
}

//==============================================================================
UndoableChannelAction::UndoableChannelAction (AudioTrackContainer* owner, int track, int channel)
    : container (owner), trackIndex (track), channelIndex (channel)
{
}

bool UndoableChannelAction::perform()
{
    return apply (after);
}

bool UndoableChannelAction::undo()
{
    return apply (before);
}

bool UndoableChannelAction::apply (const AudioChannelData& record)
{
    const auto track = container->getTrack (trackIndex);

    if (track == nullptr)
        return false;

    const auto channel = track->getChannel (channelIndex);

    if (channel == nullptr)
        return false;

    // Replaces the whole record, including its indices, which sendToBus then sets to the current
    // position. The message goes out last, so listeners find the new values in place.
    channel->data = record;
    channel->sendToBus();
    container->sendActionMessage ("update channels");
    return true;
}

} // namespace torvex
