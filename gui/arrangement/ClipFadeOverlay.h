#pragma once

#include "gui/arrangement/FadeInOutView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

namespace torvex
{

class AudioResource;
class AudioThumbnail;
class AudioTrack;
class PlayListItem;
class TorvexEngine;
class ZoomHandler;

/** The layer over a lane's clips for the fades that reach beyond a clip's
    edges: a fade-in that starts before the clip's left edge or a fade-out
    that ends after its right edge plays audio from outside the clip. The
    overlay draws that outside audio, faded, in the track's colour, and, for
    a selected clip, the outside parts of the fade curves; each row's fade
    layer draws the parts inside the clip.

    It holds the fade handles the clip components lend it, so that they can
    be dragged past the clips' edges, and takes no clicks itself. The lane
    keeps it over its whole bounds, in front of the clips, and points it at
    whatever track it shows: the track's clips pair with the lane's clip
    components by index. It keeps one thumbnail per file, keyed by the
    file's URL text, for its whole life, and listens to each. The geometry
    is in static functions usable without a display. The engine and the
    zoom handler it is given are shared; the lane destroys it. Message
    thread only. */
class ClipFadeOverlay : public juce::Component,
                        public juce::ChangeListener
{
public:
    /** What one clip plays, in seconds: its region of the file, its place
        on the timeline, its speed ratio and the length of its file. */
    struct ClipTiming
    {
        /** The region's start in the file. */
        double regionStart = 0.0;
        /** The region's end in the file. */
        double regionEnd = 0.0;
        /** The clip's position on the timeline. */
        double position = 0.0;
        /** File time per timeline time. */
        double speedRatio = 1.0;
        /** The file's length. */
        double fileLength = 0.0;
    };

    /** A stretch of outside audio: how many pixels wide it is and the file
        times it shows. */
    struct OutsideAudio
    {
        /** The width in whole pixels; nothing is drawn unless above 0. */
        int width = 0;
        /** The file time at its left end. */
        double startSeconds = 0.0;
        /** The file time at its right end. */
        double endSeconds = 0.0;

        /** Whether there is anything to draw: some width and a time range
            running forwards. */
        bool isEmpty() const noexcept { return width <= 0 || ! (endSeconds > startSeconds); }
    };

    /** Lets clicks through to the lane and its clips but not past the
        handles it holds. */
    ClipFadeOverlay (std::shared_ptr<AudioTrack> laneTrack, std::shared_ptr<TorvexEngine> engine,
                     std::shared_ptr<ZoomHandler> zoom);
    /** Stops listening to its thumbnails. */
    ~ClipFadeOverlay() override;

    /** The lane shows another track; repaints. */
    void setTrack (std::shared_ptr<AudioTrack> newTrack);

    /** The track whose clips are drawn. */
    const std::shared_ptr<AudioTrack>& getTrack() const noexcept { return track; }

    /** The outside audio and curves of every clip in view whose fades reach
        beyond its edges; nothing without a track or a zoom handler. */
    void paint (juce::Graphics& g) override;

    /** A thumbnail has new level data: repaints. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The file's thumbnail, made on first use and then kept; empty when
        none can be made (no resource, or one without a reader yet), which
        is not kept. */
    std::shared_ptr<AudioThumbnail> getThumbnail (const std::shared_ptr<AudioResource>& resource);

    /** How many thumbnails are kept. */
    size_t getNumThumbnails() const noexcept { return thumbnails.size(); }

    /** The outside audio and the outside curves of a clip whose span in the
        lane is x0 to x1, one band per channel of the track below the clip's
        title bar. */
    void paintClipExtensions (juce::Graphics& g, const PlayListItem& clip, double x0, double x1);

    /** The part of the overlay that what it draws for a clip spanning x0 to
        x1 with these fades lies in: the span the fades reach, widened by the
        curves' stroke, over the overlay's height. A clip component repaints
        it, and the area it repainted before, when its clip or place
        changes, so that the rest of the lane keeps what it drew. */
    juce::Rectangle<int> getClipArea (double x0, double x1, const FadeInOutView::Fades& fades) const;

    //==============================================================================
    /** The span a clip's fades reach, from x0 - or the fade-in start when
        that lies before the clip - to x1 or the fade-out end beyond it. */
    static juce::Range<double> getExtendedRange (double x0, double x1, const FadeInOutView::Fades& fades);

    /** The audio before a clip starting at x0, down to its fade-in start
        but not before the file's start; drawn from x0 - width to x0. */
    static OutsideAudio getAudioBefore (const ZoomHandler& zoom, const ClipTiming& timing, double fadeInStart, double x0);

    /** The audio after a clip ending at x1, up to its fade-out end but not
        after the file's end; drawn from x1 to x1 + width. */
    static OutsideAudio getAudioAfter (const ZoomHandler& zoom, const ClipTiming& timing, double fadeOutEnd, double x1);

    /** The fade-in curve from its start before the clip (at x0 plus the
        fade-in start times the clip's width) up to the clip's left edge x0,
        on a row from rowTop to rowTop + rowHeight; empty unless the fade-in
        starts before the clip. */
    static std::vector<juce::Point<float>> getFadeInPointsBefore (const FadeInOutView::Fades& fades, float x0, float x1,
                                                                  float rowTop, float rowHeight,
                                                                  juce::Range<float> painted = FadeInOutView::everywhere());

    /** The fade-out curve from the clip's right edge x1 to its end after
        the clip; empty unless the fade-out ends after the clip. */
    static std::vector<juce::Point<float>> getFadeOutPointsAfter (const FadeInOutView::Fades& fades, float x0, float x1,
                                                                  float rowTop, float rowHeight,
                                                                  juce::Range<float> painted = FadeInOutView::everywhere());

private:
    /** The clip's span in the lane: the lane's, when the overlay lies on
        one, else from the zoom. */
    juce::Range<double> getClipSpan (int index, const PlayListItem& clip) const;

    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<ZoomHandler> zoom;
    std::map<juce::String, std::shared_ptr<AudioThumbnail>> thumbnails;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipFadeOverlay)
};

} // namespace torvex
