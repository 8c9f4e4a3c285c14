#pragma once

#include "gui/AudioThumbnail.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace torvex
{

class AnalysisProvider;
class AudioResource;
class FadeInOutView;
class PlayListItem;
class RegionSelector;
class SegmentationView;
class SliderControl;
class TorvexEngine;
class ZoomHandler;

/** The thumbnail of an audio resource: 64 source samples per thumbnail
    sample, on the format manager and thumbnail cache of the engine's
    resource container. A memory-mapped reader of the resource is shared
    with the thumbnail; any other resource is read from its URL on the
    cache's thread. Empty without a resource or while the resource has no
    reader. Message thread. */
std::shared_ptr<AudioThumbnail> createResourceThumbnail (const std::shared_ptr<TorvexEngine>& engine,
                                                         const std::shared_ptr<AudioResource>& resource);

/** A channel row of a clip on a lane, as far as painting goes: a
    background in the track's colour and the waveform of the row's channel,
    drawn from a thumbnail with the clip's fades and scaled by
    getVerticalZoom(). Only the part of the row inside the lanes' visible
    range is drawn, so a long clip costs no more than the screen.

    The thumbnail is the resource's own, or, while the resource is the take
    being recorded (no reader yet), the live thumbnail of its recorder; every
    change message of it repaints the row. Message thread only. */
class WaveFormViewBase : public juce::Component,
                         public juce::ChangeListener
{
public:
    /** Where the clip sits, for the file time of a drawn area. */
    struct ClipPlacement
    {
        /** The item component's x in lane content coordinates. */
        double itemX = 0.0;
        /** The clip's position on the timeline, in seconds. */
        double positionSeconds = 0.0;
    };

    /** Stores what the row shows; finds no thumbnail yet. */
    WaveFormViewBase (juce::Component* itemComponent, std::shared_ptr<TorvexEngine> engine,
                      std::shared_ptr<AudioResource> resource, std::shared_ptr<PlayListItem> clip,
                      std::shared_ptr<ZoomHandler> zoom, juce::Colour trackColour,
                      std::shared_ptr<RegionSelector> regionSelector, int channel);

    /** Stops listening to the thumbnail. */
    ~WaveFormViewBase() override;

    /** The start of the clip's region in its file, in seconds. */
    virtual double getRegionStart() const = 0;

    /** The waveform's vertical scale; 1 here. */
    virtual float getVerticalZoom() const;

    /** Binds the row to a resource and a channel of the track. */
    virtual void setResource (std::shared_ptr<AudioResource> resource, int channel) = 0;

    /** The background, then the visible part of the waveform. */
    void paint (juce::Graphics& g) override;

    /** A change of the thumbnail: repaints. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Replaces the thumbnail by the one the resource calls for (see the
        class comment), listening to it; empty when there is none. */
    void updateThumbnail();

    /** Fills the row with a vertical gradient from the contrasting colour
        of the translucent track colour at the top to that colour at the
        bottom. */
    void paintBackground (juce::Graphics& g);

    /** The part of the row that lies in the lanes' visible range, in row
        coordinates. */
    juce::Rectangle<double> getVisibleArea() const;

    /** The times in the file, in seconds, at the left and right edges of
        the drawn area. */
    juce::Range<double> getDrawnFileTimes() const;

    /** The part of a row of that size, whose item component is at itemX,
        that lies in the visible content range. Never wider than the row's
        remainder nor negative in width. */
    static juce::Rectangle<double> visibleArea (juce::Range<double> visibleContent, double itemX, int width,
                                                int height);

    /** The file times at the left and right edges of an area of the row:
        measured from the clip's position when the placement is known, else
        from content x 0, in both cases scaled by the speed ratio and offset
        by the region's start. */
    static juce::Range<double> fileTimes (const ZoomHandler& zoom, const juce::Rectangle<double>& area,
                                          double regionStart, double speedRatio,
                                          std::optional<ClipPlacement> placement);

    /** The lane's holder of the clip component, whose x is the clip's left
        edge in lane content coordinates; not owned, may be null. */
    void setItemComponent (juce::Component* newItemComponent) noexcept { itemComponent = newItemComponent; }
    /** The holder of the clip component; may be null. */
    juce::Component* getItemComponent() const noexcept { return itemComponent; }
    /** The thumbnail drawn; empty when there is none. */
    const std::shared_ptr<AudioThumbnail>& getThumbnail() const noexcept { return thumbnail; }
    /** The resource shown; may be empty. */
    const std::shared_ptr<AudioResource>& getResource() const noexcept { return resource; }
    /** The clip shown; may be empty. */
    const std::shared_ptr<PlayListItem>& getPlayListItem() const noexcept { return clip; }
    /** The row's channel index in the track. */
    int getChannel() const noexcept { return channel; }
    /** How often the row has been painted, for tests of what a frame redraws. */
    int getNumPaints() const noexcept { return numPaints; }

protected:
    juce::Component* itemComponent = nullptr;
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<AudioResource> resource;
    std::shared_ptr<PlayListItem> clip;
    std::shared_ptr<ZoomHandler> zoom;
    juce::Colour trackColour;
    std::shared_ptr<RegionSelector> regionSelector;
    std::shared_ptr<AudioThumbnail> thumbnail;
    int channel = 0;

private:
    int numPaints = 0;

    JUCE_DECLARE_NON_COPYABLE (WaveFormViewBase)
};

/** One channel row of a clip component's inner list: the waveform of the
    audio the clip plays on that channel, the fade layer, the analysis event
    lines, and a small decibel slider for the clip's gain of the channel,
    whose drag is one undoable step "Set Clip Gain".

    Made and reused by the clip component's list model, which rebinds it to
    its clip and resource at every content update. It follows the track
    container's analysis provider for the event lines. Message thread only;
    the engine must outlive it. */
class AudioClipView : public WaveFormViewBase
{
public:
    /** Binds the row, makes its children and starts listening to the
        analysis provider. The owner then calls setPlayListItem(). */
    AudioClipView (juce::Component* itemComponent, std::shared_ptr<TorvexEngine> engine,
                   std::shared_ptr<AudioResource> resource, std::shared_ptr<ZoomHandler> zoom,
                   juce::Colour trackColour, std::shared_ptr<RegionSelector> regionSelector, int channel,
                   std::shared_ptr<PlayListItem> clip);

    /** Stops listening to the analysis provider. */
    ~AudioClipView() override;

    /** The start of the clip's region in seconds; 0 without a clip or
        region. */
    double getRegionStart() const override;

    /** The clip's gain of this channel; 1 without a clip. */
    float getVerticalZoom() const override;

    /** Binds the row to the channel and, when it differs, to the resource
        with its thumbnail; shows the clip's gain of the channel on the
        slider without editing anything; refreshes the event lines. */
    void setResource (std::shared_ptr<AudioResource> resource, int channel) override;

    /** Binds the row to the clip, installs the slider's handlers and shows
        the slider when showGain is set and the row is wider than 80
        pixels. */
    void setPlayListItem (std::shared_ptr<PlayListItem> clip, bool showGain);

    /** Hands the analysis provider's cached events of the track's visible
        analysis types to the segmentation view; does nothing while none of
        its inputs (cache change counter, file, visible types, region start)
        has changed since the last time. */
    void updateSegments();

    /** The slider's value-change handler: stores the slider's gain as the
        clip's gain of the channel and sends "update arrangement". */
    void gainSliderChanged();

    /** The linear gain of a fader position: 10^(dB / 20), and 0 at or
        below -100 dB. */
    static double decibelsToGain (double decibels);

    /** The fade and segmentation layers fill the row; the slider follows
        the width rule. */
    void resized() override;

    /** The analysis provider: refreshes the event lines; anything else (the
        thumbnail): repaints. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The fade layer. */
    FadeInOutView& getFadeView() const noexcept { return *fadeView; }
    /** The analysis event layer. */
    SegmentationView& getSegmentationView() const noexcept { return *segmentationView; }
    /** The gain slider. */
    SliderControl& getGainSlider() const noexcept { return *gainSlider; }

private:
    /** The analysis cache's change counter at the last segment update. */
    std::int64_t cachedChangeCounter = 0;
    /** The resource's file path at the last segment update. */
    juce::String cachedFilePath;
    /** The region start at the last segment update. */
    double cachedRegionStart = 0.0;
    /** The visible analysis types at the last segment update; -1 so that
        the first update always runs. */
    int cachedVisibleTypes = -1;

    /** The track container's analysis provider this row listens to. */
    std::shared_ptr<AnalysisProvider> analysisProvider;

    std::unique_ptr<FadeInOutView> fadeView;
    std::unique_ptr<SegmentationView> segmentationView;
    std::unique_ptr<SliderControl> gainSlider;

    /** Whether the owner asks for the slider. */
    bool gainWanted = false;

    /** Shows the slider while the owner asks for it and the row is wider
        than 80 pixels. */
    void updateSliderVisibility();

    JUCE_DECLARE_NON_COPYABLE (AudioClipView)
};

} // namespace torvex
