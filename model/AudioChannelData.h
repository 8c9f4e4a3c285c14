#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

namespace torvex
{

/** A mixer strip's settings record, copied whole into channels, undo steps
    and bus commands. No field is range-checked. */
struct AudioChannelData
{
    int32_t height = 100;
    float gain = 1.0f;
    float pan = 0.0f; // -1 hard left, +1 hard right
    bool mute = false;
    bool solo = false;
    bool record = false;
    bool monitor = false;
    int32_t channelIndex = -1;  // index in its track, refreshed at every send
    int32_t trackIndex = -1;    // index of the track, refreshed at every send
    int32_t inputChannel = -1;  // negative: the input numbered like the channel's index in its track
    int32_t outputChannel = -1; // negative: the main mix; else that device output

    /** Field-by-field equality; floats compare by value, so NaN never equals. */
    bool operator== (const AudioChannelData& other) const noexcept
    {
        return height == other.height && gain == other.gain && pan == other.pan
            && mute == other.mute && solo == other.solo && record == other.record
            && monitor == other.monitor && channelIndex == other.channelIndex
            && trackIndex == other.trackIndex && inputChannel == other.inputChannel
            && outputChannel == other.outputChannel;
    }

    bool operator!= (const AudioChannelData& other) const noexcept { return ! operator== (other); }

    /** The channel object of the document: the nine stored fields. */
    static void toJson (nlohmann::json& out, const AudioChannelData& data);
    /** Fills the fields whose keys are present. */
    static void fromJson (const nlohmann::json& in, AudioChannelData& data);
};

} // namespace torvex
