#pragma once

#include "gui/ListBox.h"

#include <memory>

namespace torvex
{

class AudioTrack;
class TorvexEngine;

/** The model of one track's channel list: a row per channel, as high as
    the channel (0 while the track is minimized), each row the channel's
    strip. The list's row selection becomes the channels' selection. */
class ChannelSubGroupListBoxModel : public ListBoxModel
{
public:
    ChannelSubGroupListBoxModel (ListBox* list, std::shared_ptr<TorvexEngine> engine, std::shared_ptr<AudioTrack> track);

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;
    void backgroundClicked (const juce::MouseEvent& event) override;
    /** Writes the selected rows into the channels' selected flags, then
        asks for the arrangement to refresh. */
    void selectedRowsChanged (int lastRowSelected) override;
    void deleteKeyPressed (int lastRowSelected) override;
    void listWasScrolled() override;
    int getRowHeight (int row) override;

    void setTrack (std::shared_ptr<AudioTrack> newTrack) { track = std::move (newTrack); }

private:
    ListBox* list;
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<AudioTrack> track;
};

/** One track's row of the channel column: a list whose header is the
    track's header and whose rows are its channel strips. Re-bound to the
    track now at its row at every layout of the column's list. Message
    thread only. */
class ChannelGroupComponent : public juce::Component
{
public:
    ChannelGroupComponent (std::shared_ptr<AudioTrack> track, std::shared_ptr<TorvexEngine> engine);
    ~ChannelGroupComponent() override;

    /** Binds the row to the track: its channel rows, their selection and
        the header's name, colours and minimize state. */
    void setAudioTrack (std::shared_ptr<AudioTrack> track);

    std::shared_ptr<AudioTrack> getAudioTrack() const noexcept { return track; }
    ListBox& getListBox() noexcept { return *list; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<TorvexEngine> engine;
    std::unique_ptr<ListBox> list;
    std::unique_ptr<ChannelSubGroupListBoxModel> model;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelGroupComponent)
};

} // namespace torvex
