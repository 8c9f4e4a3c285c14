/*
 * Passes a view's edit on to UndoableContainerAction, fixing the policy for unchanged edits to
 * dropped, so that callers need not choose it themselves.
 */
#include "gui/DocumentStep.h"

#include "model/UndoableContainerAction.h"

namespace torvex
{

bool performDocumentStep (AudioTrackContainer& document, const juce::String& name, bool rebuild,
                          const std::function<void()>& edit)
{
    return UndoableContainerAction::performEdit (document, name, rebuild, edit,
                                                 UndoableContainerAction::UnchangedEdit::dropped);
}

} // namespace torvex
