/*
 * Builds and lays out the area that holds the channel column and the arrangement, and settles the
 * colour beneath both. The constructor makes the snap handler first, because the zoom handler
 * takes it, and then calls rebuild(), which replaces both children and gives the new arrangement
 * its backdrop. Colour flows one way: setBackdrop() or a change of look alters what getFill()
 * returns, and passBackdropOn() forwards that to the arrangement. Bounds are set in resized(),
 * from the pure calculation in layoutFor().
 */
#include "gui/arrangement/MiddlePanelComponent.h"

#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/BlendedColour.h"
#include "gui/ChannelsComponent.h"
#include "gui/TorvexLookAndFeel.h"
#include "gui/arrangement/ArrangementComponent.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"

namespace torvex
{

namespace
{
    // The channel column's width, and the height of the strip above the
    // lanes that the column leaves free so that it starts level with the
    // ruler.
    constexpr int columnWidth = 140;
    constexpr int stripHeight = 25;
}

MiddlePanelComponent::MiddlePanelComponent (std::shared_ptr<TorvexEngine> e) : engine (std::move (e))
{
    snap = std::make_shared<SnapToGridHandler> (engine->scheduler);
    zoom = std::make_shared<ZoomHandler> (engine->scheduler, snap);
    rebuild();
}

MiddlePanelComponent::~MiddlePanelComponent()
{
    // The arrangement's views hold the zoom; they go first.
    arrangement.reset();
    channelColumn.reset();
}

void MiddlePanelComponent::rebuild()
{
    auto& state = engine->scheduler->getState();

    if (state.editMode)
    {
        juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                     "The region edit view was discontinued.",
                                                     "We will now display the arrangement view.");
        // Cleared in the scheduler's state itself, so a second rebuild of the same document brings
        // up no message.
        state.editMode = false;
    }

    removeAllChildren();

    // Each new child exists before the old one goes, so that nothing sees
    // the panel without one.
    auto newColumn = std::make_unique<ChannelsComponent> (engine);
    std::swap (channelColumn, newColumn);
    newColumn.reset();
    addAndMakeVisible (*channelColumn);

    auto newArrangement = std::make_unique<ArrangementComponent> (engine, zoom);
    std::swap (arrangement, newArrangement);
    newArrangement.reset();
    addAndMakeVisible (*arrangement);
    arrangement->setVisible (true);
    passBackdropOn();
}

void MiddlePanelComponent::setBackdrop (juce::Colour opaqueBackdrop)
{
    // A colour that is not fully opaque is stored as the transparent default, so isOpaque() on the
    // field alone tells whether there is a backdrop.
    backdrop = opaqueBackdrop.isOpaque() ? opaqueBackdrop : juce::Colour();
    setOpaque (backdrop.isOpaque());
    passBackdropOn();
    repaint();
}

juce::Colour MiddlePanelComponent::getFill() const
{
    const auto colour = findColour (TorvexLookAndFeel::rowBackgroundColourId);
    return backdrop.isOpaque() ? blendedOver (colour, backdrop) : colour;
}

void MiddlePanelComponent::passBackdropOn()
{
    if (arrangement == nullptr)
        return;

    arrangement->setBackdrop (getFill());
}

void MiddlePanelComponent::paint (juce::Graphics& g)
{
    g.fillAll (getFill());
}

void MiddlePanelComponent::lookAndFeelChanged()
{
    passBackdropOn();
}

void MiddlePanelComponent::resized()
{
    const auto layout = layoutFor (getWidth(), getHeight());
    channelColumn->setBounds (layout.channelColumn);
    arrangement->setBounds (layout.arrangement);
}

MiddlePanelComponent::Layout MiddlePanelComponent::layoutFor (int width, int height)
{
    const auto cw = juce::jmin (width, columnWidth);
    const auto t = juce::jmin (height, stripHeight);
    // A panel of 500 by 300 gives the column { 0, 25, 140, 275 } and the arrangement { 140, 0,
    // 360, 300 }. At 100 by 20 the column gets height 0 and the arrangement width 0; the two
    // minimums keep both from going negative.
    return { { 0, t, cw, height - t }, { cw, 0, width - cw, height } };
}

} // namespace torvex
