#pragma once

#include "gui/LaneGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class TorvexEngine;
class ZoomHandler;

/** The arrangement right of the channel column: a 25-pixel strip at the
    top, and below it the lanes, one per track, scrolling over the whole
    padded arrangement at the zoom's scale. The lanes' viewport is the one
    the zoom scrolls, and every scroll announces "arrangement scrolled" so
    that the channel column follows.

    This frame will hold the overview strip, the ruler, the grid, the
    markers and the time-range selection; until they exist a lane draws its
    clips as outlined bars in the track's colour.

    Made by the middle panel with the engine and the zoom, both of which
    must outlive it, and replaced by every rebuild; message thread only. */
class ArrangementEditBaseComponent : public juce::Component,
                                     private TrackRowsModel
{
public:
    ArrangementEditBaseComponent (std::shared_ptr<TorvexEngine> engine, std::shared_ptr<ZoomHandler> zoom);
    ~ArrangementEditBaseComponent() override;

    /** Widens the lanes to the padded arrangement, re-reads the tracks and
        selects the lanes of the selected tracks without telling the model. */
    void refresh();

    /** The lanes list; its viewport's scroll bars are the arrangement's
        scroll position. */
    ListBox& getLanes() noexcept { return lanes; }

    /** How often refresh() ran, for tests of the message handling. */
    int getNumRefreshes() const noexcept { return numRefreshes; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listWasScrolled() override;

    std::shared_ptr<ZoomHandler> zoom;
    ListBox lanes;
    int numRefreshes = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ArrangementEditBaseComponent)
};

/** The arrangement the middle panel makes. */
class ArrangementComponent : public ArrangementEditBaseComponent
{
public:
    using ArrangementEditBaseComponent::ArrangementEditBaseComponent;
    ~ArrangementComponent() override;
};

} // namespace torvex
