#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace torvex
{

class ArrangementOverview;
class AudioTrackComponent;
class AudioTrackListBox;
class AudioTrackListBoxModel;
class DragZoomControl;
class GridView;
class PositionMarker;
class RegionSelector;
class TorvexEngine;
class TransportPositionControl;
class ZoomHandler;

/** The arrangement right of the channel column. From back to front: the
    overview strip with the zoom strip over it (25 pixels at the top); the
    lanes below it, whose header is the ruler and whose scrolled content
    holds the grid behind the lanes; the loop band and the play head over
    the lanes; and the time-range selection on top. An empty project shows
    a hint through the lanes, which are transparent while it shows.

    The frame keeps the lanes' content as wide as the padded arrangement
    and applies the zoom changes of the zoom strip, of a pinch and of the
    keyboard; a pinch and a keyboard zoom finish in an asynchronous update,
    once the lanes have their new width.

    Made by the middle panel with the engine and the zoom, both of which
    must outlive it, and replaced by every rebuild; message thread only. */
class ArrangementEditBaseComponent : public juce::Component,
                                     public juce::ChangeListener,
                                     public juce::AsyncUpdater
{
public:
    ArrangementEditBaseComponent (std::shared_ptr<TorvexEngine> engine, std::shared_ptr<ZoomHandler> zoom);
    ~ArrangementEditBaseComponent() override;

    /** Widens the lanes to the padded arrangement, lays out the grid and
        the ruler, selects the lanes of the selected tracks without telling
        the model, binds every clip in view to its clip again, and brings
        the selection, the overview, the zoom frame and the loop band up to
        date. */
    void refresh();

    /** What a take being recorded changed, and only that: the lanes widen
        once the take reaches their end, the clips of the take are placed
        and bound again, and the overview and the zoom frame follow. Every
        other clip keeps what it drew. */
    void followRecording();

    /** The opaque colour the frame lies on, or a transparent one when it is
        not known. The lanes fill with it and keep an image of themselves
        (AudioTrackListBox::setBackdrop()) whenever the hint, which lies
        behind them, is not shown. */
    void setBackdrop (juce::Colour opaqueBackdrop);

    /** Zooms by the factor around the time under the mouse, which stays
        under it once the asynchronous update has scrolled. */
    void mouseMagnify (const juce::MouseEvent& event, float scaleFactor) override;
    /** The hint of a project without audio files. */
    void paint (juce::Graphics& g) override;
    void resized() override;
    /** Applies the zoom strip's zoom and brings its anchor to the middle. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    /** Finishes a pinch or a keyboard zoom: widens the lanes, then keeps
        the pinched time under the mouse, or the play position in view. */
    void handleAsyncUpdate() override;

    AudioTrackListBox& getLanes() const noexcept { return *lanes; }
    RegionSelector& getRangeSelection() const noexcept { return *rangeSelection; }
    DragZoomControl& getZoomStrip() const noexcept { return *zoomStrip; }
    ArrangementOverview& getOverview() const noexcept { return *overview; }
    GridView& getGrid() const noexcept { return *grid; }
    PositionMarker& getPlayHead() const noexcept { return *playHead; }
    PositionMarker& getLoopBand() const noexcept { return *loopBand; }
    /** The ruler, which the lanes own as their header. */
    TransportPositionControl& getRuler() const noexcept;

    /** How often refresh() ran, for tests of the message handling. */
    int getNumRefreshes() const noexcept { return numRefreshes; }

    /** The time kept under the mouse during a pinch, in clocks. */
    double anchorClocks = 0.0;
    /** Where that time sits, as a fraction of the visible width. */
    double anchorFraction = 0.0;
    /** A pinch waits for its scroll. */
    bool magnifyPending = false;
    /** A keyboard or menu zoom waits for the play position check. */
    bool zoomPending = false;

private:
    /** Steps shared by a refresh and a zoom: the lanes' width, the grid's
        bounds and the ruler's layout. */
    void layOutContent();
    /** Whether the project holds no audio file, so the hint shows. */
    bool showsHint() const;
    /** Gives the lanes the backdrop while no hint shows through them. */
    void updateLanesBackdrop();
    /** Calls the function with every lane. */
    void forEachLane (const std::function<void (AudioTrackComponent&)>& function);

    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<ZoomHandler> zoom;
    std::shared_ptr<RegionSelector> rangeSelection;
    std::unique_ptr<GridView> grid;
    std::shared_ptr<AudioTrackListBox> lanes;
    std::unique_ptr<AudioTrackListBoxModel> lanesModel;
    std::unique_ptr<PositionMarker> playHead;
    std::unique_ptr<PositionMarker> loopBand;
    std::unique_ptr<DragZoomControl> zoomStrip;
    std::unique_ptr<ArrangementOverview> overview;
    int numRefreshes = 0;
    /** Whether the last paint drew the hint. */
    bool hintShown = false;
    juce::Colour backdrop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ArrangementEditBaseComponent)
};

/** The arrangement the middle panel makes. */
class ArrangementComponent : public ArrangementEditBaseComponent
{
public:
    using ArrangementEditBaseComponent::ArrangementEditBaseComponent;
    ~ArrangementComponent() override;
};

} // namespace torvex
