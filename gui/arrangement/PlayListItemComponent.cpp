#include "gui/arrangement/PlayListItemComponent.h"

#include "gui/LaneGeometry.h"
#include "gui/arrangement/DraggerControl.h"
#include "model/AudioTrack.h"

namespace torvex
{

namespace
{
    constexpr float outlineCornerSize = 3.0f;
}

PlayListItemComponent::PlayListItemComponent (std::shared_ptr<TorvexEngine> e, std::shared_ptr<AudioTrack> t,
                                              std::shared_ptr<PlayListContainer>, std::shared_ptr<ZoomHandler>,
                                              std::shared_ptr<RegionSelector> selector)
    : engine (std::move (e)), track (std::move (t)), regionSelector (std::move (selector)),
      dragger (std::make_unique<PlayListItemDraggerControl>())
{
    setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*dragger);
}

PlayListItemComponent::~PlayListItemComponent() = default;

void PlayListItemComponent::setPlayListItem (std::shared_ptr<PlayListItem> newClip)
{
    clip = std::move (newClip);
    dragger->item = clip;
}

void PlayListItemComponent::updateItem (std::shared_ptr<PlayListItem> newClip)
{
    setPlayListItem (std::move (newClip));
    repaint();
}

void PlayListItemComponent::paint (juce::Graphics& g)
{
    if (clip == nullptr || track == nullptr)
        return;

    g.setColour (track->viewState.colour);
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), outlineCornerSize, 1.0f);
}

void PlayListItemComponent::resized()
{
    dragger->setBounds (0, 0, getWidth(), clipTitleBarHeight);
}

} // namespace torvex
