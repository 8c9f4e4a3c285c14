#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class AudioTrackContainer;

/** One cell of the region table. Dragged, it stands for the document's
    selected regions: the lanes and the play lists place those. For now the
    cell is a plain label. Message thread only. */
class RegionLabel : public juce::Label
{
public:
    RegionLabel (const juce::String& name, const juce::String& text, std::shared_ptr<AudioTrackContainer> container)
        : juce::Label (name, text), trackContainer (std::move (container))
    {
    }

    ~RegionLabel() override = default;

private:
    std::shared_ptr<AudioTrackContainer> trackContainer;

    JUCE_DECLARE_NON_COPYABLE (RegionLabel)
};

} // namespace torvex
