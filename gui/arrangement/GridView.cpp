#include "gui/arrangement/GridView.h"

#include "gui/TorvexLookAndFeel.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"

#include <cmath>

namespace torvex
{

namespace
{
    // A plain line stops short of the lanes list's bottom margin.
    constexpr int gridBottomMargin = 200;
    constexpr int lineWidth = 1;
    const juce::Colour plainLineColour { 0x80000000 };

    // Lines this close to an edge of the highlighted range are the ones a
    // drag snaps to.
    constexpr double snapDistance = 10.0;
    const float dashPattern[] { 6.0f, 6.0f };
    constexpr float dashThickness = 1.0f;
    // A vertical stroke centred on the middle of column x covers exactly
    // that column, as the plain line's rectangle does.
    constexpr float pixelCentre = 0.5f;
    constexpr float clipEdgeBrightening = 0.4f;

    bool isNearEdge (double x, juce::Range<double> highlighted)
    {
        return std::abs (x - juce::jmax (highlighted.getStart(), 0.0)) < snapDistance
            || std::abs (x - highlighted.getEnd()) < snapDistance;
    }
}

GridView::GridView (std::shared_ptr<ZoomHandler> z)
    : zoom (std::move (z))
{
}

GridView::~GridView()
{
    // Whoever registered it, a grid that is gone must not hear the handler.
    if (const auto& snap = zoom->getSnapHandler())
        snap->removeChangeListener (this);
}

void GridView::paint (juce::Graphics& g)
{
    const auto& snap = zoom->getSnapHandler();

    if (snap == nullptr)
        return;

    const auto clip = g.getClipBounds();
    const auto cx = (double) clip.getX();
    const auto cw = (double) clip.getWidth();
    // Painting is in the grid's own coordinates, so its top is row 0.
    const auto y = 0;
    const auto h = getHeight();

    const bool highlighted = highlightedStart != highlightedEnd;
    const bool shiftHeld = juce::ModifierKeys::currentModifiers.isShiftDown();
    const auto hl = zoom->clockRangeToX (highlightedStart, highlightedEnd);
    const auto gridLineColour = findColour (TorvexLookAndFeel::gridLineColourId);

    const auto lines = snap->getGridLines (SnapToGridHandler::beatsGrid, highlighted, cw,
                                           zoom->xToBeats (cw), juce::jmax (zoom->xToBeats (cx), 0.0));

    for (const auto& line : lines)
    {
        const auto x = zoom->toDrawX (zoom->beatsToX (line.position));

        if (! highlighted || shiftHeld || ! isNearEdge ((double) x, hl))
        {
            g.setColour (plainLineColour);
            g.fillRect (x, y, lineWidth, h - gridBottomMargin);
            continue;
        }

        g.setColour (line.isClipEdge ? gridLineColour.withAlpha (1.0f).brighter (clipEdgeBrightening)
                                     : gridLineColour);
        const auto lineX = (float) x + pixelCentre;
        g.drawDashedLine ({ lineX, (float) y, lineX, (float) (y + h) }, dashPattern,
                          (int) std::size (dashPattern), dashThickness);
    }
}

void GridView::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    const auto& snap = zoom->getSnapHandler();

    if (snap == nullptr || source != snap.get())
        return;

    highlightedStart = snap->getHighlightedStart();
    highlightedEnd = snap->getHighlightedEnd();
    repaint();
}

} // namespace torvex
