#pragma once

#include "gui/LaneGeometry.h"

#include <memory>

namespace torvex
{

class TorvexEngine;

/** The channel column left of the lanes: one row per track, each as high
    as the track's lane, so that the column and the lanes show the same
    tracks. It has no scroll bar of its own; the main component moves it
    with the lanes. It will hold each track's header and channel strips;
    until those views exist a row shows the track's name in its colour.

    Made by the middle panel with the engine, which must outlive it, and
    replaced by every rebuild; message thread only. */
class ChannelsComponent : public juce::Component,
                          private TrackRowsModel
{
public:
    explicit ChannelsComponent (std::shared_ptr<TorvexEngine> engine);
    ~ChannelsComponent() override;

    /** Re-reads the tracks and selects the rows of the selected tracks
        without telling the model. */
    void updateContent();

    /** The list of track rows, whose viewport the main component scrolls. */
    ListBox& getListBox() noexcept { return list; }

    /** How often updateContent() ran, for tests of the message handling. */
    int getNumUpdates() const noexcept { return numUpdates; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;

    ListBox list;
    int numUpdates = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelsComponent)
};

} // namespace torvex
