#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace torvex
{

class FooterComponent;
class PlayListContainerComponent;
class RegionComponent;
class TorvexEngine;

/** The column at the right of the main window: one play-list table per
    track, a bar to drag, the table of every region, and the footer line.
    Over its own colour, when that is opaque, it stands opaque and keeps an
    image of what it drew, so that a repaint of the window copies it and
    only the rows that change are drawn again. Made by the main component
    with the engine, which must outlive it, and never rebuilt itself;
    message thread only. */
class RightPanelComponent : public juce::Component
{
public:
    explicit RightPanelComponent (std::shared_ptr<TorvexEngine> engine);
    ~RightPanelComponent() override;

    /** Follows the document: 0 after a rebuild of the middle panel (the
        play-list tables are made again), 1 after any other change (they are
        re-bound to the tracks), 2 after a change of the selection (they
        copy it). The region table copies the selection and re-reads its
        rows every time. */
    void update (int mode);

    /** How many updates of each mode arrived, for tests of the main
        component's message handling. */
    int getNumUpdates (int mode) const noexcept { return mode >= 0 && mode < 3 ? updates[(size_t) mode] : 0; }

    PlayListContainerComponent& getPlayLists() noexcept { return *playListContainer; }
    RegionComponent& getRegions() noexcept { return *regionComponent; }
    FooterComponent& getFooter() noexcept { return *footer; }
    juce::StretchableLayoutResizerBar& getResizerBar() noexcept { return *resizer; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** The panel's colour may have become opaque or translucent. */
    void lookAndFeelChanged() override;
    /** The panel's colour may have become opaque or translucent. */
    void colourChanged() override;

private:
    /** Stands opaque, with an image of what it drew, while its colour is
        opaque (keepImageWhileOpaque()). */
    void followColour();

    std::shared_ptr<TorvexEngine> engine;
    std::unique_ptr<RegionComponent> regionComponent;
    std::unique_ptr<juce::StretchableLayoutManager> layout;
    std::unique_ptr<juce::StretchableLayoutResizerBar> resizer;
    std::unique_ptr<PlayListContainerComponent> playListContainer;
    std::unique_ptr<FooterComponent> footer;
    std::array<int, 3> updates {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RightPanelComponent)
};

} // namespace torvex
