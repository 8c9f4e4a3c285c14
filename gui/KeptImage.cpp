/*
 * Switches a component's opacity and its cached image together, and does nothing when both already
 * match the request.
 */
#include "gui/KeptImage.h"

namespace torvex
{

void keepImageWhileOpaque (juce::Component& view, bool opaque)
{
    if (opaque == view.isOpaque() && opaque == (view.getCachedComponentImage() != nullptr))
        return;

    view.setOpaque (opaque);
    // Asking for buffering keeps an image that already exists, so the old one is dropped first.
    view.setBufferedToImage (false);
    view.setBufferedToImage (opaque);
    view.repaint();
}

} // namespace torvex
