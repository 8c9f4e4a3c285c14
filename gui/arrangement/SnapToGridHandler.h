#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace torvex
{

class PlayListScheduler;
class ZoomHandler;

/** The arrangement's grid: the regular lines in seconds, bars or beats that
    the ruler labels and the grid view draws, the start and end of every clip
    as extra targets, and the snapping of times and time ranges onto the beat
    grid and those clip edges within 10 pixels. Nothing snaps while Shift is
    held.

    It also keeps the highlighted range, the span of whatever is being
    dragged over the lanes; every change of it is announced by a change
    message, on which the grid view copies and draws it.

    Each caller names the unit it shows; snapping always works in beats.
    Nothing is cached: the list of lines is built anew on every call, from
    the document as it is at that moment. Made by the middle panel with the
    engine's scheduler, before the zoom handler that forwards snapping to
    it; message thread only. */
class SnapToGridHandler : public juce::ChangeBroadcaster
{
public:
    /** The unit of a grid request; no other value is valid. */
    enum GridType : int
    {
        secondsGrid = 0,
        barsGrid = 1,
        beatsGrid = 2
    };

    /** One entry of a grid list. */
    struct GridLine
    {
        /** The GridType of the request that produced the entry. */
        int type = beatsGrid;
        /** In the request's unit; a clip edge is always in beats. */
        double position = 0.0;
        /** The distance to the next regular line in the same unit; 0 for a
            clip edge. */
        double step = 0.0;
        /** The start or end of a clip rather than a regular line. */
        bool isClipEdge = false;
    };

    /** Clip edges come from the scheduler's clips; it may be empty, and then
        there are none. */
    explicit SnapToGridHandler (std::shared_ptr<PlayListScheduler> scheduler);
    ~SnapToGridHandler() override;

    //==============================================================================
    /** Stores the range (clocks) and the flag for the clip edges, and sends a
        change message. */
    void setHighlightedRange (bool excludeSelected, double start, double end);
    /** Clears the flag, sets the range to {0, 0} and sends a change message. */
    void clearHighlightedRange();
    /** The start of the highlighted range, in clocks. */
    double getHighlightedStart() const noexcept { return highlightedStart; }
    /** The end of the highlighted range, in clocks. */
    double getHighlightedEnd() const noexcept { return highlightedEnd; }

    //==============================================================================
    /** The lines of a stretch of lengthInUnits units drawn widthInPixels
        wide, from startInUnits on (a negative start counts as 0). Regular
        lines are at least 100 (seconds), 50 (bars) or 25 (beats) pixels
        apart; the first lies at or before the start and the last at least
        one step past the end. A width or length that is not above 0, or an
        invalid type, gives no regular lines. With withClipEdges the clip
        edges are added and the whole list sorted by position, ascending;
        entries at equal positions come in no defined order. */
    std::vector<GridLine> getGridLines (int type, bool withClipEdges, double widthInPixels,
                                        double lengthInUnits, double startInUnits) const;

    /** The start and end (in beats) of every clip, or of the unselected ones
        while excludeSelected is set, each tagged with the type. */
    std::vector<GridLine> collectClipEdges (int type) const;

    /** The seconds step for n seconds per 100 pixels: 1, 5, 15, then the
        next multiple of 30 above n. */
    static int64_t roundSecondsStep (int64_t n) noexcept;
    /** The bar or beat step for n units per 50 or 25 pixels: 1, 4, 16, then
        the next multiple of 32 above n. */
    static int64_t roundBeatStep (int64_t n) noexcept;

    //==============================================================================
    /** Moves the time (clocks) onto the first beat line or clip edge, in
        ascending order, that lies less than 10 pixels of the zoom away; a
        negative time is measured from 0. Returns whether the time moved;
        false, and the time untouched, while Shift is held. */
    bool snapTime (const ZoomHandler& zoom, double& clocks) const;

    /** Snaps both ends of the range (clocks). When both move the range takes
        both; when only one moves the range keeps its length and shifts to
        it. Returns whether an end moved; false while Shift is held. */
    bool snapRange (const ZoomHandler& zoom, juce::Range<double>& range) const;

    //==============================================================================
    /** While set, clip edges are taken only from clips that are not selected:
        the clips being dragged are the selected ones and must not snap to
        their own edges. */
    bool excludeSelected = false;

private:
    /** The first line within the tolerance of the beat, in list order. */
    static bool snapToNearestLine (const std::vector<GridLine>& lines, double beats, double tolerance,
                                   double& snappedBeats) noexcept;

    double highlightedStart = 0.0;
    double highlightedEnd = 0.0;
    std::shared_ptr<PlayListScheduler> scheduler;

    JUCE_DECLARE_NON_COPYABLE (SnapToGridHandler)
};

} // namespace torvex
