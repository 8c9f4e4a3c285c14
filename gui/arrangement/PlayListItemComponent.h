#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace torvex
{

class AudioTrack;
class AutoEditOverlayControl;
class AutoEditPreviewView;
class ClipFadeOverlay;
class DraggingHandle;
class ListBox;
class PlayListContainer;
class PlayListItem;
class PlayListItemDraggerControl;
class PlayListItemListBoxModel;
class RegionSelector;
class StretchOverlayControl;
class TorvexEngine;
class ZoomHandler;

/** One clip on a lane, filling the holder the lane places at the clip's
    time span: an inner list whose header is the clip's 19-pixel title bar
    (the strip through which the clip is selected, moved, trimmed, stretched
    and dragged) and whose rows are the track's channels, one waveform row
    each; six handles that edit the clip's fades, four of them lent to the
    lane's fade overlay so that they can go past the clip's edges; and a
    layer below the title bar for the AutoEdit preview and the two floating
    tool panels.

    It follows the clip, the analysis provider's boundary preview and the
    clip-overlay target. Made by the lane, which binds it to its clip before
    showing it; message thread only. */
class PlayListItemComponent : public juce::Component,
                              public juce::ChangeListener,
                              public juce::ComponentListener
{
public:
    PlayListItemComponent (std::shared_ptr<TorvexEngine> engine, std::shared_ptr<AudioTrack> track,
                           std::shared_ptr<PlayListContainer> playList, std::shared_ptr<ZoomHandler> zoom,
                           std::shared_ptr<RegionSelector> regionSelector);
    ~PlayListItemComponent() override;

    /** Gives the handles the clip and their callbacks; refreshes nothing else. */
    void setPlayListItem (std::shared_ptr<PlayListItem> clip);
    /** Binds the whole component to the clip: strip, rows, handles and
        overlays. The lane calls it for every clip component it makes or
        reuses. */
    void updateItem (std::shared_ptr<PlayListItem> clip);

    /** The clip shown; empty before the lane binds one. */
    const std::shared_ptr<PlayListItem>& getPlayListItem() const noexcept { return clip; }
    /** The clip's title bar, from which a drag of the clip is grabbed. */
    PlayListItemDraggerControl* getDraggerControl() const;
    /** The inner list of channel rows. */
    ListBox& getListBox() const noexcept { return *list; }
    /** A fade handle by its kind (0 to 5). */
    DraggingHandle& getHandle (int kind) const noexcept { return *handles[(size_t) kind]; }
    /** The layer below the title bar. */
    juce::Component& getOverlay() const noexcept { return *overlay; }
    AutoEditPreviewView& getPreview() const noexcept { return *preview; }
    AutoEditOverlayControl& getAutoEditPanel() const noexcept { return *autoEditPanel; }
    StretchOverlayControl& getStretchPanel() const noexcept { return *stretchPanel; }

    /** Places the handles from the clip's fades and the holder's place. */
    void updateHandles();
    /** Places the curve handles between the ends of their fades. */
    void updateCurveHandles();
    /** Shows the handles of a selected clip of an unminimised track. */
    void updateHandleVisibility();
    /** Updates the rows' analysis lines and the two panels. */
    void refreshRows();
    /** Repaints every row. */
    void repaintRows();
    /** Lends handles 2 to 5 to the lane's fade overlay and watches the holder. */
    void attachHandlesToLane();
    /** Repaints what the lane's fade overlay, when there is one, draws or
        drew for the clip where it lies now or lay before. */
    void repaintLaneFadeOverlay();
    /** Shows the AutoEdit panel while a boundary preview exists for the clip. */
    void updateAutoEditPreview();
    /** Shows the stretch panel while the overlay target names the clip. */
    void updateStretchOverlay();

    /** The widest clip, in pixels, that keeps an image of what it drew. */
    static constexpr int maximumBufferedWidth = 2048;

    /** Whether the fade-in span is wider than 16 pixels. */
    bool fadeInCurveRoom = false;
    /** Whether the fade-out span is wider than 16 pixels. */
    bool fadeOutCurveRoom = false;

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    /** The clip's outline: white when selected, else the track's colour. */
    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged (juce::Component& component) override;

private:
    /** A handle of the kind with its cursor, for the clip (empty at first). */
    std::unique_ptr<DraggingHandle> createHandle (int kind);
    /** The lane's fade overlay, or null when the holder lies on no lane. */
    ClipFadeOverlay* getLaneFadeOverlay() const;
    /** The track's and the clip's places in the document; -1 when gone. */
    int getTrackIndex() const;
    int getClipIndex() const;

    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<PlayListItem> clip;
    std::shared_ptr<RegionSelector> regionSelector;
    std::unique_ptr<ListBox> list;
    std::unique_ptr<PlayListItemListBoxModel> model;
    std::array<std::unique_ptr<DraggingHandle>, 6> handles;
    juce::Component* watched = nullptr;
    /** The part of the lane's fade overlay repainted for the clip last. */
    juce::Rectangle<int> fadeOverlayArea;
    std::unique_ptr<juce::Component> overlay;
    std::unique_ptr<AutoEditPreviewView> preview;
    std::unique_ptr<AutoEditOverlayControl> autoEditPanel;
    std::unique_ptr<StretchOverlayControl> stretchPanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayListItemComponent)
};

} // namespace torvex
