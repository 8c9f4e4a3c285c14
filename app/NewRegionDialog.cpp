#include "app/NewRegionDialog.h"

#include "app/DialogWindow.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"

namespace torvex
{

namespace
{
    /** A name no region of the group uses yet, derived from the region that
        the first track's clip under the whole selected range plays; empty
        while the scheduler is in edit mode or no clip holds the range. */
    juce::String suggestRegionName (const TorvexEngine& engine)
    {
        if (engine.scheduler->getState().editMode)
            return {};

        const auto& container = *engine.trackContainer;
        const auto [start, end] = container.timeRange.getRange (timeunit::clocks);

        for (const auto& track : container.tracks)
        {
            if (track == nullptr || track->getPlayList() == nullptr)
                continue;

            auto* clip = track->getPlayList()->findItemContaining (timeunit::clocks, start, end);

            if (clip == nullptr)
                continue;

            // Only the first track holding the range counts, whatever its clip plays.
            const auto& region = clip->getRegion();

            if (region == nullptr || region->getResourceGroup() == nullptr || region->getResourceGroup()->getRegions() == nullptr)
                return {};

            return region->getResourceGroup()->getRegions()->getUniqueRegionName (region->getName());
        }

        return {};
    }
}

NewRegionDialog::NewRegionDialog() = default;
NewRegionDialog::~NewRegionDialog() = default;

void NewRegionDialog::createNewRegionInternal (std::shared_ptr<TorvexEngine> e)
{
    engine = std::move (e);
    window = std::make_unique<juce::AlertWindow> ("Create New Region", "Please enter the name for the new region",
                                                  juce::MessageBoxIconType::NoIcon, nullptr);

    window->addTextEditor ("Region Name", suggestRegionName (*engine), juce::String(), false);
    dialogwindow::addButtons (*window, "Create");

    dialogwindow::enterModalState<NewRegionDialog> (*this, [] (NewRegionDialog& dialog, int result)
    {
        if (result != dialogwindow::firstButtonResult)
            return;

        const auto name = dialog.window->getTextEditorContents ("Region Name").trim();

        if (name.isNotEmpty())
            dialog.engine->trackContainer->timeRange.createRegions (name);
        else
            dialog.createNewRegionInternal (dialog.engine);
    });

    if (auto* editor = window->getTextEditor ("Region Name"))
        editor->toFront (true);
}

} // namespace torvex
