#pragma once

namespace torvex
{

/** One playback voice of one clip and one audio resource. */
class VoiceSource
{
public:
    virtual ~VoiceSource() = default;
};

} // namespace torvex
