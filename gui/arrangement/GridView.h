#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class ZoomHandler;

/** The beat grid behind the lanes: a thin vertical line on every beat line
    of the snap handler, drawn in whatever part of the lanes' content is
    being painted.

    While something is dragged over the lanes the snap handler holds its
    highlighted range; the lines within 10 pixels of either edge of that
    range, the ones the drag would snap to, are drawn dashed, clip edges
    brighter than beat lines. Holding Shift, which switches snapping off,
    draws them all plain again.

    A child of the lanes viewport's content component, behind the lanes,
    covering the whole content. The frame registers it as a change listener
    of the zoom's snap handler; it leaves that handler's listeners itself
    when it goes. The zoom and its snap handler must outlive it. Message
    thread only. */
class GridView : public juce::Component,
                 public juce::ChangeListener
{
public:
    /** Draws with the zoom's mapping and the zoom's snap handler's lines. */
    explicit GridView (std::shared_ptr<ZoomHandler> zoom);
    ~GridView() override;

    /** The lines of the clip region being painted. */
    void paint (juce::Graphics& g) override;

    /** Copies the highlighted range when the snap handler announces it, and
        repaints. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    std::shared_ptr<ZoomHandler> zoom;
    double highlightedStart = 0.0;
    double highlightedEnd = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridView)
};

} // namespace torvex
