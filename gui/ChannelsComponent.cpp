#include "gui/ChannelsComponent.h"

#include "engine/TorvexEngine.h"
#include "gui/TorvexLookAndFeel.h"
#include "gui/LaneGeometry.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"

namespace torvex
{

namespace
{
    constexpr int colourStripeWidth = 4;
    constexpr int textInset = 8;
    constexpr float nameFontHeight = 13.0f;
    const juce::Colour selectedRowColour { 0x33ffffff };
    const juce::Colour separatorColour { 0x80000000 };

    // The strip on top, level with the ruler, so that the rows line up
    // with the lanes below it.
    constexpr int headerHeight = 25;
    const juce::Colour headerColour { 0xff323232 };

    struct HeaderStrip : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (headerColour); }
    };
}

ChannelsComponent::ChannelsComponent (std::shared_ptr<TorvexEngine> e) : TrackRowsModel (std::move (e))
{
    list.setModel (this);
    list.setOutlineThickness (0);
    list.setMultipleSelectionEnabled (true);
    auto header = std::make_unique<HeaderStrip>();
    header->setSize (getWidth(), headerHeight);
    list.setHeaderComponent (std::move (header));
    list.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    // Scrolled by the lanes only; the scroll bars stay hidden but usable.
    list.getViewport()->setScrollBarsShown (false, false, true, false);
    addAndMakeVisible (list);
    updateContent();
}

ChannelsComponent::~ChannelsComponent()
{
    list.setModel (nullptr);
}

void ChannelsComponent::updateContent()
{
    ++numUpdates;
    list.updateContent();
    list.setSelectedRows (engine->trackContainer->getSelectedTrackRows(), juce::dontSendNotification);
    list.repaint();
}

void ChannelsComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (TorvexLookAndFeel::panelBackgroundColourId));
}

void ChannelsComponent::resized()
{
    list.setBounds (getLocalBounds());
}

void ChannelsComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    const auto track = trackAt (row);

    if (track == nullptr)
        return;

    if (selected)
        g.fillAll (selectedRowColour);

    g.setColour (track->viewState.colour);
    g.fillRect (0, 0, colourStripeWidth, height);

    g.setColour (findColour (TorvexLookAndFeel::panelHeaderColourId));
    g.setFont (juce::Font (nameFontHeight));
    g.drawText (juce::String (track->getName()), textInset, 0, width - 2 * textInset, juce::jmin (height, clipTitleBarHeight),
                juce::Justification::centredLeft, true);

    g.setColour (separatorColour);
    g.fillRect (0, height - 1, width, 1);
}

} // namespace torvex
