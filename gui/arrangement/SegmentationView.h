#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

namespace torvex
{

class ZoomHandler;

/** The layer of a clip's channel row that marks the events the analysis
    found in the row's file: a thin vertical line per segment boundary,
    onset or beat, coloured by analysis type, for the types the track shows.
    Onsets are short ticks at the top so that they do not hide the beats.

    The row hands it the events whenever their inputs change and sizes it to
    the whole row; it draws whatever it was last given and takes no clicks
    (the row sets that). The line geometry is in static functions usable
    without a display. The zoom handler must outlive it. Message thread
    only. */
class SegmentationView : public juce::Component
{
public:
    /** How the lines of one analysis type look. */
    struct LineStyle
    {
        /** The line colour, alpha included. */
        juce::Colour colour;
        /** The line's length as a share of the row's height. */
        float lengthProportion = 1.0f;
    };

    SegmentationView();
    ~SegmentationView() override;

    /** The mapping from file time to the row's x. */
    void setZoomHandler (std::shared_ptr<ZoomHandler> newZoom);

    /** The event times in seconds of the file, by analysis type index; the
        start of the clip's region in the file, in seconds; and the clip's
        speed ratio, taken as 1 unless above 0. Repaints. */
    void setSegments (const std::map<int, std::vector<float>>& newSegments, double newRegionStart, double newSpeedRatio);

    /** As the other overload, taking the events over: the caller's map is
        left empty. */
    void setSegments (std::map<int, std::vector<float>>&& newSegments, double newRegionStart, double newSpeedRatio);

    /** The event times last given, by analysis type index. */
    const std::map<int, std::vector<float>>& getSegments() const noexcept { return segments; }
    /** The region start last given, in seconds. */
    double getRegionStart() const noexcept { return regionStart; }
    /** The speed ratio in use: the last one given when it was above 0, else 1. */
    double getSpeedRatio() const noexcept { return speedRatio; }
    /** How many times the events have been handed over. */
    int getNumUpdates() const noexcept { return numUpdates; }
    /** The zoom handler given. */
    const std::shared_ptr<ZoomHandler>& getZoomHandler() const noexcept { return zoom; }

    /** The lines of every type, in type order; nothing without a zoom handler. */
    void paint (juce::Graphics& g) override;

    /** The owner sizes the layer; nothing to lay out. */
    void resized() override;

    //==============================================================================
    /** The look of the lines of an analysis type (0 "sbic", 1 "onset",
        2 "beat", 3 "beat_degara"; any other type is white). */
    static LineStyle getLineStyle (int analysisType);

    /** The row x of each event time that falls on a row of that width,
        0 and the width included, in the order given: the time after the
        region start, played at the speed ratio, at the zoom's scale. */
    static std::vector<float> getLineXs (const ZoomHandler& zoom, const std::vector<float>& times, double regionStart,
                                         double speedRatio, float width);

private:
    std::shared_ptr<ZoomHandler> zoom;
    std::map<int, std::vector<float>> segments;
    double regionStart = 0.0;
    double speedRatio = 1.0;
    int numUpdates = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentationView)
};

} // namespace torvex
