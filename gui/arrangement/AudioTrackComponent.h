#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace torvex
{

class AudioTrack;
class ClipFadeOverlay;
class PlayListItem;
class PlayListItemComponent;
class RegionSelector;
class TorvexEngine;
class ZoomHandler;

//==============================================================================
/** The base of a lane: its track, the drop highlight and the selection
    outline, the click on its empty background and the files dropped on it.
    Its x is content x: the lane is as wide as the padded arrangement. */
class AudioTrackBaseComponent : public juce::Component,
                                public juce::FileDragAndDropTarget
{
public:
    AudioTrackBaseComponent (std::shared_ptr<AudioTrack> track, std::shared_ptr<TorvexEngine> engine,
                             std::shared_ptr<ZoomHandler> zoom, std::shared_ptr<RegionSelector> rangeSelection);
    ~AudioTrackBaseComponent() override;

    /** Nothing yet: whether the press is a click or the start of a time
        range drawn over the lanes shows at its release. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** A click: without Shift, Ctrl or Alt a click on an unselected lane
        deselects everything; the row beneath then selects the lane's track.
        A drag drew a time range: without Shift, Ctrl or Alt nothing stays
        selected, so that Delete does not take the track. */
    void mouseUp (const juce::MouseEvent& event) override;
    /** The drop highlight, and the outline of a selected track. */
    void paint (juce::Graphics& g) override;

    /** Shows another track; with rebuild the clip components are made anew. */
    virtual void setTrack (std::shared_ptr<AudioTrack> newTrack, bool rebuild) = 0;

    /** Imports files onto the track at a time in clocks, snapped: into the
        clip lying there, else as a new clip. With withUndo the import is
        its own undo step. Ends the drop's highlight. */
    void filesDropped (const juce::StringArray& paths, double clocks, bool withUndo);

    void filesDropped (const juce::StringArray& files, int x, int y) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;

    const std::shared_ptr<AudioTrack>& getTrack() const noexcept { return track; }
    /** Whether something is being dragged over the lane. */
    bool isHovered() const noexcept { return hover; }

protected:
    /** Ends a drop or a drag: no highlight, the range selection enabled. */
    void endHover();

    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<ZoomHandler> zoom;
    std::shared_ptr<RegionSelector> rangeSelection;
    bool hover = false;

private:
    JUCE_DECLARE_NON_COPYABLE (AudioTrackBaseComponent)
};

//==============================================================================
/** The lane's access to its track's clips by index: how many, where each
    lies in content x, and a clip component bound to each. */
class AudioTrackItemModel
{
public:
    AudioTrackItemModel (std::shared_ptr<TorvexEngine> engine, std::shared_ptr<AudioTrack> track,
                         std::shared_ptr<RegionSelector> rangeSelection, std::shared_ptr<ZoomHandler> zoom);

    void setTrack (std::shared_ptr<AudioTrack> newTrack) { track = std::move (newTrack); }

    /** The number of clips of the track. */
    int getNumItems() const;
    /** The clip at the index; empty for an index outside the play list. */
    std::shared_ptr<PlayListItem> getItem (int index) const;
    /** The clip's span in content x; {0, 0} for an index outside the play list. */
    juce::Range<double> getItemRange (int index) const;
    /** The given clip component bound to the clip at the index, or a new
        one when none is given; null for an index outside the play list. */
    std::unique_ptr<PlayListItemComponent> refreshComponentForItem (int index, std::unique_ptr<PlayListItemComponent> existing);

private:
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<RegionSelector> rangeSelection;
    std::shared_ptr<ZoomHandler> zoom;
};

//==============================================================================
/** One track's lane: a clip component per clip, each in a holder at the
    clip's time span, only for the clips in view; the fade overlay on top;
    and the drops of clips, play-list rows, regions and browser files,
    each one undo step "item dropped".

    Made by the lanes' model for a row and pointed at whatever track the
    row shows later. Message thread only. */
class AudioTrackComponent : public AudioTrackBaseComponent,
                            public juce::DragAndDropTarget
{
public:
    /** The holder of one clip component, placed at the clip's span. */
    class ItemComponent : public juce::Component
    {
    public:
        explicit ItemComponent (AudioTrackComponent& owner);
        ~ItemComponent() override;

        AudioTrackComponent& owner;
        /** The clip component shown; null at first. */
        std::unique_ptr<PlayListItemComponent> content;
        /** The index of the clip shown; -1 at first. */
        int row = -1;

    private:
        JUCE_DECLARE_NON_COPYABLE (ItemComponent)
    };

    AudioTrackComponent (std::shared_ptr<AudioTrack> track, std::shared_ptr<TorvexEngine> engine,
                         std::shared_ptr<ZoomHandler> zoom, std::shared_ptr<RegionSelector> rangeSelection);
    ~AudioTrackComponent() override;

    void resized() override;
    void setTrack (std::shared_ptr<AudioTrack> newTrack, bool rebuild) override;

    /** Makes, reuses, places and hides the clip components and binds every
        one in view to its clip again; with rebuild every holder is made
        anew. What changed a clip in place (its look, its selection, its
        fades) asks for this. */
    void updateItems (bool rebuild);
    /** Places and hides the clip components as updateItems() does, but
        binds again only those that may show something else than they drew:
        a clip component without a clip, with another clip, just come into
        view, resized, zoomed, or cut off by the edge of the view at the last
        layout when that edge or the clip moved. The others keep the image
        of what they drew. The lanes' layout (scrolling, widening) asks for
        this. */
    void placeItems();
    /** Places the clip components as placeItems() does and binds again the
        clips of a take being recorded as well, which grow and move while
        the take runs. */
    void placeItemsWithTakes();

    /** The clip's x span: a shown holder's bounds, else the model's. */
    juce::Range<double> getItemRange (int index) const;

    /** The holders, one per clip, in play-list order. */
    const std::vector<std::unique_ptr<ItemComponent>>& getItems() const noexcept { return items; }
    ClipFadeOverlay& getFadeOverlay() const noexcept { return *fadeOverlay; }

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;
    bool shouldDrawDragImageWhenOver() override;

private:
    /** Which clip components a layout binds to their clips again. */
    enum class Rebind
    {
        all,
        changed,
        changedAndTakes
    };

    void layOutItems (bool rebuild, Rebind rebind);

    std::unique_ptr<AudioTrackItemModel> itemModel;
    std::vector<std::unique_ptr<ItemComponent>> items;
    std::unique_ptr<ClipFadeOverlay> fadeOverlay;
    /** The lanes' visible range at the last layout, in content x, and the
        zoom then. */
    juce::Range<double> placedRange;
    double placedZoom = 0.0;

    JUCE_DECLARE_NON_COPYABLE (AudioTrackComponent)
};

} // namespace torvex
