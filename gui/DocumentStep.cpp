#include "gui/DocumentStep.h"

#include "model/AudioTrackContainer.h"
#include "model/UndoableContainerAction.h"

#include <memory>

namespace torvex
{

bool performDocumentStep (AudioTrackContainer& document, const juce::String& name, bool rebuild,
                          const std::function<void()>& edit)
{
    auto action = std::make_unique<UndoableContainerAction> (&document, rebuild);
    action->recordBefore();
    edit();
    action->recordAfter();

    if (action->after == action->before)
        return false;

    const auto performed = document.undoManager->perform (action.release(), name);
    document.undoManager->beginNewTransaction();
    return performed;
}

} // namespace torvex
