#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace torvex
{

class AudioTrackContainer;

/** Makes an edit of a view one whole-document undo step: the document's
    text before, the edit, the text after, the step performed under the name
    and a new transaction begun. The rebuild flag says whether undo and redo
    re-read the document with a full rebuild of the views.

    An edit after which the text is what it was records no step, so that a
    gesture that changed nothing neither marks the document as edited nor
    leaves an undo that does nothing visible. True when a step was recorded.
    Message thread only. */
bool performDocumentStep (AudioTrackContainer& document, const juce::String& name, bool rebuild,
                          const std::function<void()>& edit);

} // namespace torvex
