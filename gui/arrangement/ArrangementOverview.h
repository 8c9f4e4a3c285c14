#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace torvex
{

class TorvexEngine;

/** The miniature of the whole arrangement in the strip above the ruler:
    every clip of the project as a bar in its track's colour, one row per
    track, scaled so that the padded arrangement fills the strip's width
    inside a 1-pixel border.

    The bars are worked out in update() and only drawn by paint(), so the
    frame calls update() whenever the document or the tempo may have
    changed; a resize works them out anew. The engine must outlive it.
    Made and owned by the arrangement frame; message thread only. */
class ArrangementOverview : public juce::Component
{
public:
    /** One clip's bar, in the component's own coordinates. */
    struct Entry
    {
        /** Where the bar is filled. */
        juce::Rectangle<float> bounds;
        /** The track's colour, translucent. */
        juce::Colour colour;
    };

    /** Reads the document through the engine's track container and scheduler. */
    explicit ArrangementOverview (std::shared_ptr<TorvexEngine> engine);
    ~ArrangementOverview() override;

    /** Rebuilds the bars from the tracks as they are now and repaints
        where they changed. */
    void update();

    /** The bars of the last update, track by track, clip by clip. */
    const std::vector<Entry>& getEntries() const noexcept { return entries; }

    /** The window background, then every bar. */
    void paint (juce::Graphics& g) override;
    /** Rebuilds the bars for the new size. */
    void resized() override;

private:
    std::vector<Entry> entries;
    std::shared_ptr<TorvexEngine> engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ArrangementOverview)
};

} // namespace torvex
