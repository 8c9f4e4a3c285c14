/*
 * Stacks two tables, a drag bar and a footer in one column, and passes document changes on to the
 * tables. The constructor makes the children and then gives the layout manager their sizes, which
 * resized() applies on every placement. update() refreshes both tables before laying out again,
 * whatever the mode.
 */
#include "gui/RightPanelComponent.h"

#include "engine/TorvexEngine.h"
#include "gui/FooterComponent.h"
#include "gui/KeptImage.h"
#include "gui/PlayListContainerComponent.h"
#include "gui/RegionComponent.h"

namespace torvex
{

namespace
{
    // The four items from top to bottom; negative sizes are shares of the
    // panel's height.
    constexpr int playListItem = 0, resizerItem = 1, regionItem = 2, footerItem = 3;
    // At a height of 600, half asks for 300 per table; the fixed 28 pixels of bar and footer have
    // to come out of those shares.
    constexpr double smallest = 25.0, whole = -1.0, half = -0.5;
    constexpr double resizerHeight = 3.0, footerHeight = 25.0;
}

RightPanelComponent::RightPanelComponent (std::shared_ptr<TorvexEngine> e) : engine (std::move (e))
{
    playListContainer = std::make_unique<PlayListContainerComponent> (engine);
    regionComponent = std::make_unique<RegionComponent> (engine);
    layout = std::make_unique<juce::StretchableLayoutManager>();
    // The bar keeps the bare layout pointer, so the layout is made first and, by the header's
    // member order, destroyed after it.
    resizer = std::make_unique<juce::StretchableLayoutResizerBar> (layout.get(), resizerItem, false);
    footer = std::make_unique<FooterComponent> (engine);

    addAndMakeVisible (*regionComponent);
    addAndMakeVisible (*resizer);
    addAndMakeVisible (*playListContainer);
    addAndMakeVisible (*footer);

    layout->setItemLayout (playListItem, smallest, whole, half);
    layout->setItemLayout (resizerItem, resizerHeight, resizerHeight, resizerHeight);
    layout->setItemLayout (regionItem, smallest, whole, half);
    layout->setItemLayout (footerItem, footerHeight, footerHeight, footerHeight);
    followColour();
    resized();
}

RightPanelComponent::~RightPanelComponent() = default;

void RightPanelComponent::update (int mode)
{
    // A mode outside 0 to 2 goes uncounted but is still passed on below.
    if (mode >= 0 && mode < 3)
        ++updates[(size_t) mode];

    playListContainer->update (mode);
    // The region table re-reads its rows itself, around copying the
    // selection in.
    regionComponent->update();
    resized();
}

void RightPanelComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void RightPanelComponent::lookAndFeelChanged()
{
    followColour();
}

void RightPanelComponent::colourChanged()
{
    followColour();
}

void RightPanelComponent::followColour()
{
    keepImageWhileOpaque (*this, findColour (juce::ResizableWindow::backgroundColourId).isOpaque());
}

void RightPanelComponent::resized()
{
    // The order has to match the item indices, as the layout pairs them by position.
    juce::Component* components[] = { playListContainer.get(), resizer.get(), regionComponent.get(), footer.get() };
    layout->layOutComponents (components, 4, 0, 0, getWidth(), getHeight(), true, true);
}

} // namespace torvex
