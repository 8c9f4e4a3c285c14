#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace torvex
{

class TorvexEngine;

/** The panel right of the divider. It will stack one play list per track,
    the region table and the footer; until those views exist it is an empty
    panel that takes the main component's updates. Made by the main
    component with the engine; message thread only. */
class RightPanelComponent : public juce::Component
{
public:
    explicit RightPanelComponent (std::shared_ptr<TorvexEngine> engine);
    ~RightPanelComponent() override;

    /** Follows the document: 0 after a rebuild of the middle panel, 1 after
        any other change, 2 after a change of the selection. */
    void update (int mode);

    /** How many updates of each mode arrived, for tests of the main
        component's message handling. */
    int getNumUpdates (int mode) const noexcept { return mode >= 0 && mode < 3 ? updates[(size_t) mode] : 0; }

    void paint (juce::Graphics& g) override;

private:
    std::shared_ptr<TorvexEngine> engine;
    std::array<int, 3> updates {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RightPanelComponent)
};

} // namespace torvex
