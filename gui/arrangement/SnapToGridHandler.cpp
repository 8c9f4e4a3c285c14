#include "gui/arrangement/SnapToGridHandler.h"

#include "engine/PlayListScheduler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/PlayListItem.h"
#include "model/TimeUnit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>

namespace torvex
{

namespace
{
    // The least distance between regular lines, in pixels, per grid type:
    // room for a seconds label, a bar label, a beat line.
    constexpr double secondsSpacing = 100.0;
    constexpr double barsSpacing = 50.0;
    constexpr double beatsSpacing = 25.0;

    // A time this close to a beat line or a clip edge, in pixels, snaps to it.
    constexpr double snapTolerancePixels = 10.0;

    // Beyond this many units per spacing the step arithmetic would leave
    // the int64 range; no real zoom comes near it.
    constexpr double largestUnitsPerSpacing = 4.0e18;

    bool isShiftHeld()
    {
        return juce::ModifierKeys::currentModifiers.isShiftDown();
    }

    /** The step (in units) of a grid showing that many pixels per unit;
        0 for a type that is not valid. */
    double stepFor (int type, double pixelsPerUnit)
    {
        const auto spacing = type == SnapToGridHandler::secondsGrid ? secondsSpacing
                           : type == SnapToGridHandler::barsGrid    ? barsSpacing
                           : type == SnapToGridHandler::beatsGrid   ? beatsSpacing
                                                                    : 0.0;

        if (spacing <= 0.0)
            return 0.0;

        // How many units fit into the spacing, truncated towards zero.
        const auto n = (int64_t) std::min (std::trunc (spacing / pixelsPerUnit), largestUnitsPerSpacing);

        return (double) (type == SnapToGridHandler::secondsGrid ? SnapToGridHandler::roundSecondsStep (n)
                                                                : SnapToGridHandler::roundBeatStep (n));
    }
}

SnapToGridHandler::SnapToGridHandler (std::shared_ptr<PlayListScheduler> s) : scheduler (std::move (s))
{
}

SnapToGridHandler::~SnapToGridHandler() = default;

//==============================================================================
void SnapToGridHandler::setHighlightedRange (bool shouldExcludeSelected, double start, double end)
{
    excludeSelected = shouldExcludeSelected;
    highlightedStart = start;
    highlightedEnd = end;
    sendChangeMessage();
}

void SnapToGridHandler::clearHighlightedRange()
{
    excludeSelected = false;
    highlightedStart = 0.0;
    highlightedEnd = 0.0;
    sendChangeMessage();
}

//==============================================================================
int64_t SnapToGridHandler::roundSecondsStep (int64_t n) noexcept
{
    if (n <= 0)
        return 1;

    if (n <= 4)
        return 5;

    if (n <= 14)
        return 15;

    return (n / 30) * 30 + 30;
}

int64_t SnapToGridHandler::roundBeatStep (int64_t n) noexcept
{
    if (n <= 0)
        return 1;

    if (n <= 3)
        return 4;

    if (n <= 15)
        return 16;

    return (n / 32) * 32 + 32;
}

std::vector<SnapToGridHandler::GridLine> SnapToGridHandler::getGridLines (int type, bool withClipEdges, double widthInPixels,
                                                                          double lengthInUnits, double startInUnits) const
{
    std::vector<GridLine> lines;

    // Written so that values that are no number, or infinite ones, give no
    // regular lines instead of an endless list.
    const bool hasRegularLines = widthInPixels > 0.0 && lengthInUnits > 0.0
                              && std::isfinite (widthInPixels) && std::isfinite (lengthInUnits);

    if (hasRegularLines)
    {
        const auto step = stepFor (type, widthInPixels / lengthInUnits);

        if (step > 0.0)
        {
            const auto start = startInUnits > 0.0 ? startInUnits : 0.0;
            const auto first = std::floor (start / step);
            const auto countLimit = lengthInUnits / step + 2.0;

            for (int64_t i = 0; (double) i < countLimit; ++i)
                lines.push_back ({ type, (first + (double) i) * step, step, false });
        }
    }

    if (withClipEdges)
    {
        const auto edges = collectClipEdges (type);
        lines.insert (lines.end(), edges.begin(), edges.end());
        std::sort (lines.begin(), lines.end(), [] (const GridLine& a, const GridLine& b) { return a.position < b.position; });
    }

    return lines;
}

std::vector<SnapToGridHandler::GridLine> SnapToGridHandler::collectClipEdges (int type) const
{
    std::vector<GridLine> edges;

    if (scheduler == nullptr)
        return edges;

    for (const auto& item : scheduler->collectItems (excludeSelected))
    {
        if (item == nullptr)
            continue;

        const auto position = item->getPosition (timeunit::clocks);
        const auto length = item->getLength (timeunit::clocks);

        // Edges are in beats whatever the request's unit: only beat grids
        // are combined with them.
        edges.push_back ({ type, position / clocksPerBeat, 0.0, true });
        edges.push_back ({ type, std::max (position + length, position) / clocksPerBeat, 0.0, true });
    }

    return edges;
}

//==============================================================================
bool SnapToGridHandler::snapTime (const ZoomHandler& zoom, double& clocks) const
{
    if (isShiftHeld())
        return false;

    const auto beats = clocks / clocksPerBeat;
    const auto tolerance = zoom.xToBeats (snapTolerancePixels);
    const auto width = zoom.getArrangementWidth();
    const auto lines = getGridLines (beatsGrid, true, width, zoom.xToBeats (width), 0.0);

    double snapped = 0.0;

    if (! snapToNearestLine (lines, beats, tolerance, snapped))
        return false;

    clocks = snapped * clocksPerBeat;
    return true;
}

bool SnapToGridHandler::snapRange (const ZoomHandler& zoom, juce::Range<double>& range) const
{
    if (isShiftHeld())
        return false;

    auto start = range.getStart();
    auto end = range.getEnd();
    const bool startMoved = snapTime (zoom, start);
    const bool endMoved = snapTime (zoom, end);

    if (startMoved && endMoved)
        range = { start, std::max (end, start) };
    else if (startMoved)
        range = range.movedToStartAt (start);
    else if (endMoved)
        range = range.movedToEndAt (end);

    return startMoved || endMoved;
}

bool SnapToGridHandler::snapToNearestLine (const std::vector<GridLine>& lines, double beats, double tolerance,
                                           double& snappedBeats) noexcept
{
    const auto from = std::max (beats, 0.0);

    // The list is ascending, and the first line close enough wins even when
    // a later one is closer: a clip edge just before a beat line takes the
    // time.
    for (const auto& line : lines)
    {
        if (std::abs (line.position - from) < tolerance)
        {
            snappedBeats = line.position;
            return true;
        }
    }

    return false;
}

} // namespace torvex
