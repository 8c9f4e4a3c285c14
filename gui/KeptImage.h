#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** Stands a view that fills its whole area with an opaque colour opaque,
    keeping an image of what it drew, or, while it does not, translucent and
    without one. A repaint of the window then copies an opaque view from its
    image, and only the parts of it that asked for a repaint are drawn again.
    The copy holds the pixels that drawing the view would give, but for the
    last bit of an anti-aliased edge, which the renderer works out from where
    the edge lies in what it draws into, as it does for every repaint of a
    part of the window. A translucent view keeps no image, which would blend
    its pixels twice. The image's pixel format follows the view's opacity
    when the image is made: a change of opacity starts a new one. Message
    thread only. */
void keepImageWhileOpaque (juce::Component& view, bool opaque);

} // namespace torvex
