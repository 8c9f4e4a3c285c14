#pragma once

#include "model/PositionableBase.h"
#include "model/TimeUnit.h"

#include <juce_core/juce_core.h>
#include <memory>
#include <vector>

namespace torvex
{

class AudioRegion;
class AudioTrackContainer;

/** The time range selected on the arrangement's ruler, in clocks, with the
    edits that act on it (splitting clips, creating regions) and the
    row-numbered list of all regions that the region table shows. */
class TimeRangeSelection
{
public:
    explicit TimeRangeSelection (AudioTrackContainer* owner);

    TimeRangeSelection (const TimeRangeSelection&) = delete;
    TimeRangeSelection& operator= (const TimeRangeSelection&) = delete;

    bool hasRange() const;
    void setRange (TimeUnit unit, double newStart, double newEnd);
    TimeRange getRange (TimeUnit unit) const;

    /** Whether some track has a clip that holds the whole (non-empty) range. */
    bool hasClipInRange() const;
    /** Whether, on some track, the clip under x starts strictly before x. */
    bool isInsideClip (TimeUnit unit, double x) const;

    // Region rows: all regions of the document, track by track.
    std::vector<std::shared_ptr<AudioRegion>> getAllRegions() const;
    std::shared_ptr<AudioRegion> getRegionRow (int row) const;
    void selectRegionRows (const juce::SparseSet<int>& rows);
    std::vector<std::shared_ptr<AudioRegion>> getSelectedRegions() const;
    juce::SparseSet<int> getSelectedRegionRows() const;
    void deselectAll();

    /** Cuts the first clip under the range (or, for an empty range, under
        the position) on every track into pieces that play new regions;
        one undo step "Split Region(s)" when anything was cut. */
    void splitClips (TimeUnit unit, double position);
    /** Adds a region with the name over the range to every track whose lane
        has a clip holding the range; one undo step "Create Region(s)". */
    void createRegions (const juce::String& name);

    AudioTrackContainer* container = nullptr;
    double start = 0.0; // clocks
    double end = 0.0;   // clocks
};

} // namespace torvex
