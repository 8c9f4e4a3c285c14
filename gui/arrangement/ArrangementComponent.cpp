#include "gui/arrangement/ArrangementComponent.h"

#include "engine/TorvexEngine.h"
#include "gui/TorvexLookAndFeel.h"
#include "gui/LaneGeometry.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/TimeUnit.h"
#include "storage/AudioResourceContainer.h"

namespace torvex
{

namespace
{
    // The strip above the lanes, the clips' look and the empty-project hint.
    constexpr int stripHeight = 25;
    constexpr float clipFillAlpha = 0.375f;
    constexpr float clipCornerSize = 3.0f;
    constexpr float clipNameFontHeight = 12.0f;
    constexpr int clipNameInset = 4;
    constexpr float hintFontHeight = 13.0f;
    const juce::Colour hintColour { 0xbfffffff };
    const juce::Colour laneSeparatorColour { 0x80000000 };
    const juce::Colour selectedLaneColour { 0x14ffffff };
    const char* const emptyProjectHint = "Open the file browser (VIEW -> Open File Browser) and drop audio files here.";
}

ArrangementEditBaseComponent::ArrangementEditBaseComponent (std::shared_ptr<TorvexEngine> e, std::shared_ptr<ZoomHandler> z)
    : TrackRowsModel (std::move (e)), zoom (std::move (z))
{
    lanes.setModel (this);
    lanes.setOutlineThickness (0);
    lanes.setMultipleSelectionEnabled (true);
    // Transparent, so that the hint of an empty project shows through.
    lanes.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (lanes);
    zoom->setViewport (lanes.getViewport());
    refresh();
}

ArrangementEditBaseComponent::~ArrangementEditBaseComponent()
{
    lanes.setModel (nullptr);
}

ArrangementComponent::~ArrangementComponent() = default;

void ArrangementEditBaseComponent::refresh()
{
    ++numRefreshes;
    lanes.setMinimumContentWidth ((int) zoom->getArrangementWidth());
    lanes.updateContent();
    lanes.setSelectedRows (engine->trackContainer->getSelectedTrackRows(), juce::dontSendNotification);
    lanes.repaint();
    repaint();
}

void ArrangementEditBaseComponent::paint (juce::Graphics& g)
{
    if (engine->resourceContainer->getNumResources() > 0)
        return;

    g.setColour (hintColour);
    g.setFont (juce::Font (hintFontHeight));
    g.drawText (emptyProjectHint, getLocalBounds(), juce::Justification::centred, true);
}

void ArrangementEditBaseComponent::resized()
{
    const auto t = juce::jmin (getHeight(), stripHeight);
    lanes.setBounds (0, t, getWidth(), getHeight() - t);
}

void ArrangementEditBaseComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    const auto track = trackAt (row);

    if (track == nullptr)
        return;

    if (selected)
        g.fillAll (selectedLaneColour);

    const auto colour = track->viewState.colour;
    g.setFont (juce::Font (clipNameFontHeight));

    for (const auto& clip : track->getPlayList()->getItems())
    {
        const auto start = clip->getPosition (timeunit::clocks);
        const auto x = zoom->clocksToX (start);
        const auto w = zoom->clocksToX (start + clip->getLength (timeunit::clocks)) - x;
        const juce::Rectangle<float> bar ((float) x, 1.0f, (float) juce::jmax (1.0, w), (float) juce::jmax (0, height - 2));

        g.setColour (colour.withAlpha (clipFillAlpha));
        g.fillRoundedRectangle (bar, clipCornerSize);
        g.setColour (colour);
        g.drawRoundedRectangle (bar.reduced (0.5f), clipCornerSize, 1.0f);

        if (const auto& region = clip->getRegion())
        {
            g.setColour (juce::Colours::white);
            g.drawText (juce::String (region->getName()),
                        bar.withHeight ((float) clipTitleBarHeight).reduced ((float) clipNameInset, 0.0f),
                        juce::Justification::centredLeft, true);
        }
    }

    g.setColour (laneSeparatorColour);
    g.fillRect (0, height - 1, width, 1);
}

void ArrangementEditBaseComponent::listWasScrolled()
{
    engine->trackContainer->sendActionMessage ("arrangement scrolled");
}

} // namespace torvex
