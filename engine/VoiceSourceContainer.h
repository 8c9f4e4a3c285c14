#pragma once

#include <memory>
#include <vector>

namespace torvex
{

class VoiceSource;

/** The playback voices of the document's clips. */
class VoiceSourceContainer
{
public:
    virtual ~VoiceSourceContainer() = default;

    /** Stops every voice and retires it. */
    void clear();

    int getNumVoices() const noexcept { return (int) voices.size(); }

private:
    std::vector<std::shared_ptr<VoiceSource>> voices;
    std::vector<std::shared_ptr<VoiceSource>> retired;
};

} // namespace torvex
