/*
 * Draws, on a layer above a lane's clips, what fades play and show outside the clips' own edges.
 * Painting picks the clips whose fades reach out into view, takes their span in lane pixels and
 * walks the track's channels from top to bottom. Fades arrive as fractions of the clip's width,
 * and static functions turn them into pixel spans, file times and curve points. Thumbnails are
 * made on demand, kept by file and shared between clips, and their change messages cause a
 * repaint.
 */
#include "gui/arrangement/ClipFadeOverlay.h"

#include "gui/AudioThumbnail.h"
#include "gui/arrangement/AudioClipView.h"
#include "gui/arrangement/AudioTrackComponent.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioChannel.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"

#include <algorithm>
#include <cmath>

namespace torvex
{

namespace
{
    // Every clip on a lane starts with its title bar; the channel bands follow.
    constexpr int titleBarHeight = 19;

    // The outside audio is the track's colour, fainter than the clip's own.
    constexpr float outsideAudioAlpha = 0.4f;

    const juce::Colour curveColour { 0xffffffff };
    constexpr float curveAlpha = 0.5f;
    constexpr float curveThickness = 2.0f;
    constexpr float curveCornerRadius = 4.0f;

    using Shape = FadeInOutView::Shape;

    /** File time at a lane x, for a clip at that position and speed. */
    double fileSecondsAt (const ZoomHandler& zoom, const ClipFadeOverlay::ClipTiming& timing, double ratio, double x)
    {
        // The timeline distance from the clip's position is scaled by the speed and counted from
        // the region's start. With the clip at 10 s, the region starting at 2 s and a ratio of 2,
        // a lane x at 9 s gives (9 - 10) * 2 + 2 = 0 s of the file.
        return (zoom.xToSeconds (x) - timing.position) * ratio + timing.regionStart;
    }

    /** Lane x of a file time, for a clip at that position and speed. */
    double laneXAt (const ZoomHandler& zoom, const ClipFadeOverlay::ClipTiming& timing, double ratio, double seconds)
    {
        // The inverse of fileSecondsAt; the two must change together, since the outside audio goes
        // from time to pixel with this one and back with the other. The ratio must not be 0 here,
        // which usableRatio sees to.
        return zoom.secondsToX ((seconds - timing.regionStart) / ratio + timing.position);
    }

    /** A ratio of 0 or less would put the outside audio at infinity. */
    double usableRatio (const ClipFadeOverlay::ClipTiming& timing)
    {
        return timing.speedRatio > 0.0 ? timing.speedRatio : 1.0;
    }

    void strokeCurve (juce::Graphics& g, const std::vector<juce::Point<float>>& points)
    {
        // A single point makes no line, and front() on an empty list is undefined. The point
        // functions return an empty list when the fade stays inside the clip.
        if (points.size() < 2)
            return;

        juce::Path curve;
        curve.startNewSubPath (points.front());

        for (auto p = std::next (points.begin()); p != points.end(); ++p)
            curve.lineTo (*p);

        g.setColour (curveColour.withAlpha (curveAlpha));
        g.strokePath (curve.createPathWithRoundedCorners (curveCornerRadius), juce::PathStrokeType (curveThickness));
    }
}

ClipFadeOverlay::ClipFadeOverlay (std::shared_ptr<AudioTrack> laneTrack, std::shared_ptr<TorvexEngine> e,
                                  std::shared_ptr<ZoomHandler> z)
    : track (std::move (laneTrack)), engine (std::move (e)), zoom (std::move (z))
{
    setInterceptsMouseClicks (false, true);
}

ClipFadeOverlay::~ClipFadeOverlay()
{
    // getThumbnail hands out shared pointers, so a thumbnail can outlive the overlay and would
    // then go on calling a destroyed listener.
    for (const auto& [url, thumbnail] : thumbnails)
        thumbnail->removeChangeListener (this);
}

void ClipFadeOverlay::setTrack (std::shared_ptr<AudioTrack> newTrack)
{
    // The thumbnails stay: they are keyed by file, not by track, so clips of the new track that
    // use the same file find them ready.
    track = std::move (newTrack);
    repaint();
}

void ClipFadeOverlay::changeListenerCallback (juce::ChangeBroadcaster*)
{
    repaint();
}

std::shared_ptr<AudioThumbnail> ClipFadeOverlay::getThumbnail (const std::shared_ptr<AudioResource>& resource)
{
    if (resource == nullptr)
        return {};

    const auto key = resource->getLocation().toString (true);

    if (const auto found = thumbnails.find (key); found != thumbnails.end())
        return found->second;

    auto thumbnail = createResourceThumbnail (engine, resource);

    // A take still being recorded has no reader yet: asking again later may succeed.
    if (thumbnail != nullptr)
    {
        thumbnail->addChangeListener (this);
        thumbnails.emplace (key, thumbnail);
    }

    return thumbnail;
}

//==============================================================================
void ClipFadeOverlay::paint (juce::Graphics& g)
{
    if (track == nullptr || zoom == nullptr || track->getPlayList() == nullptr)
        return;

    const auto visible = zoom->getVisibleRange();
    const auto& clips = track->getPlayList()->getItems();

    for (size_t i = 0; i < clips.size(); ++i)
    {
        const auto& clip = clips[i];

        if (clip == nullptr)
            continue;

        // Fades are fractions of the clip's width measured inwards from its edges, so a negative
        // fade-in start or fade-out end lies outside the clip.
        const auto fades = FadeInOutView::getFades (clip->clipGain);

        if (! (fades.fadeInStart < 0.0 || fades.fadeOutEnd < 0.0))
            continue;

        // The index counts empty entries too, because the lane is asked for the range by position
        // in the list.
        const auto span = getClipSpan ((int) i, *clip);
        // The reach of the fades is tested rather than the clip's own span, so a clip that is
        // itself scrolled out of view still gets its tail drawn when the tail is in view.
        const auto reach = getExtendedRange (span.getStart(), span.getEnd(), fades);

        // Without a viewport nothing is known to be out of view.
        if (visible.getStart() == visible.getEnd()
            || (reach.getEnd() > visible.getStart() && visible.getEnd() > reach.getStart()))
            paintClipExtensions (g, *clip, span.getStart(), span.getEnd());
    }
}

juce::Range<double> ClipFadeOverlay::getClipSpan (int index, const PlayListItem& clip) const
{
    if (auto* lane = dynamic_cast<AudioTrackComponent*> (getParentComponent()))
        return lane->getItemRange (index);

    const auto p = clip.getPosition (timeunit::clocks);
    const auto region = clip.getRegionRange (timeunit::clocks);
    const auto end = p + (region.second - region.first) / clip.getSpeedRatio();
    // The maximum keeps the range from running backwards when the region's end lies before its
    // start.
    return zoom->clockRangeToX (p, std::max (end, p));
}

void ClipFadeOverlay::paintClipExtensions (juce::Graphics& g, const PlayListItem& clip, double x0, double x1)
{
    if (track == nullptr || zoom == nullptr)
        return;

    const auto w = x1 - x0;
    const auto fades = FadeInOutView::getFades (clip.clipGain);
    const auto regionSeconds = clip.getRegionRange (timeunit::seconds);
    const auto selected = clip.isSelected();
    const auto colour = track->viewState.colour;
    const auto& region = clip.getRegion();
    const auto group = region != nullptr ? region->getResourceGroup() : nullptr;

    // Taken before any transform is added, so this range is in lane coordinates, like the curve
    // points it is passed along with.
    const auto clipArea = g.getClipBounds().toFloat();
    const juce::Range<float> painted { clipArea.getX(), clipArea.getRight() };

    ClipTiming timing;
    timing.regionStart = regionSeconds.first;
    timing.regionEnd = regionSeconds.second;
    timing.position = clip.getPosition (timeunit::seconds);
    timing.speedRatio = clip.getSpeedRatio();

    // The fractions become pixels relative to the clip's own edges: with w = 200, a fade-in start
    // of -0.25 becomes -50. This fits the translation below, which puts pixel 0 at the clip's left
    // edge.
    AudioThumbnail::FadeEnvelope envelope;
    envelope.fadeIn = (float) (fades.fadeIn * w);
    envelope.fadeOut = (float) (fades.fadeOut * w);
    envelope.fadeInStart = (float) (fades.fadeInStart * w);
    envelope.fadeOutEnd = (float) (fades.fadeOutEnd * w);
    envelope.fadeInCurve = (float) fades.fadeInCurve;
    envelope.fadeOutCurve = (float) fades.fadeOutCurve;
    envelope.width = (float) w;

    int y0 = titleBarHeight;

    // The track has no channel count here; the first missing channel ends the loop. y0 is the top
    // of the current band and grows by the height of the bands above.
    for (int row = 0;; ++row)
    {
        const auto channel = track->getChannel (row);

        if (channel == nullptr)
            break;

        const auto h = channel->getHeight();

        // A minimized track's bands have no height; a curve there would be a stray line under the title bar.
        if (h <= 0)
            continue;

        const auto resource = group != nullptr && w > 0.0 ? group->getResourceForChannel (row) : nullptr;
        // The row is a channel of the track, while source is the channel inside the file that
        // feeds it. A source outside the file's channels leaves the row without audio, but its
        // curves are still drawn.
        const auto source = resource != nullptr ? resource->getChannelMapping().getSourceChannel() : -1;
        const auto thumbnail = source >= 0 && source < resource->getNumChannels() ? getThumbnail (resource) : nullptr;

        if (thumbnail != nullptr && thumbnail->getTotalLength() > 0.0)
        {
            // The translation must end with this block, because the curves below are given in lane
            // coordinates and would otherwise be shifted by x0 twice.
            juce::Graphics::ScopedSaveState state (g);
            g.addTransform (juce::AffineTransform::translation ((float) x0, 0.0f));
            g.setColour (colour.withAlpha (outsideAudioAlpha));

            const auto gain = (float) clip.clipGain.getGain (row);
            // Set per row, since each channel may come from a different file of the group.
            timing.fileLength = resource->getLength (timeunit::seconds);

            if (fades.fadeInStart < 0.0)
            {
                const auto before = getAudioBefore (*zoom, timing, fades.fadeInStart, x0);

                // The rectangle ends at pixel 0, the clip's left edge, and grows to the left by
                // the width.
                if (! before.isEmpty())
                    thumbnail->drawChannelWithFades (g, { -before.width, y0, before.width, h }, source, &envelope,
                                                     before.startSeconds, before.endSeconds, gain);
            }

            if (fades.fadeOutEnd < 0.0)
            {
                const auto after = getAudioAfter (*zoom, timing, fades.fadeOutEnd, x1);

                if (! after.isEmpty())
                    thumbnail->drawChannelWithFades (g, { (int) w, y0, after.width, h }, source, &envelope,
                                                     after.startSeconds, after.endSeconds, gain);
            }
        }

        if (selected && fades.fadeInStart < 0.0)
            strokeCurve (g, getFadeInPointsBefore (fades, (float) x0, (float) x1, (float) y0, (float) h, painted));

        if (selected && fades.fadeOutEnd < 0.0)
            strokeCurve (g, getFadeOutPointsAfter (fades, (float) x0, (float) x1, (float) y0, (float) h, painted));

        y0 += h;
    }
}

juce::Rectangle<int> ClipFadeOverlay::getClipArea (double x0, double x1, const FadeInOutView::Fades& fades) const
{
    // Rounding outwards and adding the margin covers partly touched pixels and the stroke. A clip
    // from 100 to 300 with a fade-in start of -0.25 reaches back to 50, so the area runs from 48
    // to 302.
    const auto reach = getExtendedRange (x0, x1, fades);
    const auto margin = (int) std::ceil (curveThickness);
    const auto left = (int) std::floor (reach.getStart()) - margin;
    const auto right = (int) std::ceil (reach.getEnd()) + margin;
    return { left, 0, juce::jmax (0, right - left), getHeight() };
}

//==============================================================================
juce::Range<double> ClipFadeOverlay::getExtendedRange (double x0, double x1, const FadeInOutView::Fades& fades)
{
    const auto w = x1 - x0;
    // The negative fraction moves left from x0 here; the fade-out end below is subtracted from x1,
    // so a negative one moves right. For a span of 100 to 300, a fade-out end of -0.1 gives 320.
    const auto left = fades.fadeInStart < 0.0 ? x0 + fades.fadeInStart * w : x0;
    const auto right = fades.fadeOutEnd < 0.0 ? x1 - fades.fadeOutEnd * w : x1;
    return { left, right };
}

// Goes from the fade's start in file time to a lane pixel, then reads the file times back from the
// pixels, so that the picture lines up with its width. Example at 100 pixels a second: region 2 to
// 6 s, position 10 s, ratio 2, fade-in start -0.75. The start would be 2 - 3 = -1 s, held at 0;
// that lies at 9 s on the timeline, so xa = 900, x0 = 1000, and 100 pixels show 0 to 2 s.
ClipFadeOverlay::OutsideAudio ClipFadeOverlay::getAudioBefore (const ZoomHandler& zoom, const ClipTiming& timing,
                                                               double fadeInStart, double x0)
{
    const auto ratio = usableRatio (timing);
    const auto length = timing.regionEnd - timing.regionStart;

    // Not before the file's start, and not from a pixel whose time lies before it.
    const auto from = std::max (0.0, timing.regionStart + fadeInStart * length);
    auto xa = std::floor (laneXAt (zoom, timing, ratio, from));

    // Rounding down may land on a pixel just before the file's start; one pixel to the right is
    // back inside.
    if (fileSecondsAt (zoom, timing, ratio, xa) < 0.0)
        xa += 1.0;

    OutsideAudio audio;
    const auto width = std::round (x0 - xa);

    // Written as a negation so that a width that is not a number also yields the empty result
    // instead of reaching the cast to int.
    if (! (width > 0.0))
        return audio;

    audio.width = (int) width;
    audio.startSeconds = fileSecondsAt (zoom, timing, ratio, xa);
    audio.endSeconds = fileSecondsAt (zoom, timing, ratio, x0);
    return audio;
}

// Mirrors getAudioBefore at the right edge. At 100 pixels a second, with region 2 to 6 s, position
// 10 s, ratio 1, a file of 7 s and a fade-out end of -0.5, the end would be 8 s but is held at 7.
// That is 15 s on the timeline, so xb = 1500, x1 = 1400, and 100 pixels show 6 to 7 s.
ClipFadeOverlay::OutsideAudio ClipFadeOverlay::getAudioAfter (const ZoomHandler& zoom, const ClipTiming& timing,
                                                              double fadeOutEnd, double x1)
{
    const auto ratio = usableRatio (timing);
    const auto length = timing.regionEnd - timing.regionStart;

    // Not after the file's end.
    const auto to = std::min (timing.regionEnd - fadeOutEnd * length, timing.fileLength);
    // Rounding down keeps this pixel at or before the file's end, so no correction by a pixel is
    // needed as at the start.
    const auto xb = std::floor (laneXAt (zoom, timing, ratio, to));

    OutsideAudio audio;
    const auto width = std::round (xb - x1);

    if (! (width > 0.0))
        return audio;

    audio.width = (int) width;
    audio.startSeconds = fileSecondsAt (zoom, timing, ratio, x1);
    audio.endSeconds = fileSecondsAt (zoom, timing, ratio, xb);
    return audio;
}

std::vector<juce::Point<float>> ClipFadeOverlay::getFadeInPointsBefore (const FadeInOutView::Fades& fades, float x0,
                                                                        float x1, float rowTop, float rowHeight,
                                                                        juce::Range<float> painted)
{
    std::vector<juce::Point<float>> points;

    if (! (fades.fadeInStart < 0.0))
        return points;

    const auto w = x1 - x0;
    const auto xs = x0 + (float) fades.fadeInStart * w;
    // The whole fade's length, including the part inside the clip, because the level depends on
    // the position within the full fade. With x0 = 100, x1 = 300, a start of -0.25 and a fade-in
    // of 0.1, xs is 50 and the span 70, of which 50 pixels lie outside.
    const auto span = (float) (fades.fadeIn - fades.fadeInStart) * w;
    const auto curve = (float) fades.fadeInCurve;

    points.emplace_back (xs, rowTop + rowHeight);

    const auto run = FadeInOutView::getCurvePoints (Shape::fadeIn, xs, 0.0f, (int) (x0 - xs), span, curve, rowTop,
                                                    rowHeight, painted);
    points.insert (points.end(), run.begin(), run.end());

    // The run's length is cut to whole pixels, so the exact point at the edge is added: 50 of 70
    // pixels into the fade in the example above.
    const auto level = FadeInOutView::getFadeInLevel (x0 - xs, span, curve);
    points.emplace_back (x0, FadeInOutView::getCurveY (level, rowTop, rowHeight));
    return points;
}

std::vector<juce::Point<float>> ClipFadeOverlay::getFadeOutPointsAfter (const FadeInOutView::Fades& fades, float x0,
                                                                        float x1, float rowTop, float rowHeight,
                                                                        juce::Range<float> painted)
{
    std::vector<juce::Point<float>> points;

    if (! (fades.fadeOutEnd < 0.0))
        return points;

    const auto w = x1 - x0;
    const auto xe = x1 - (float) fades.fadeOutEnd * w;
    const auto xo = x1 - (float) fades.fadeOut * w;
    const auto span = xe - xo;
    // How far into the fade the clip's right edge already is. With x0 = 100, x1 = 300, a fade-out
    // of 0.2 and an end of -0.1, the fade runs from 260 to 320: span 60, k0 = 40, and 20 pixels
    // are left outside.
    const auto k0 = x1 - xo;
    const auto curve = (float) fades.fadeOutCurve;
    const auto length = (int) (xe - x1);

    // A remainder shorter than a pixel has no run; the one point at the edge still gives the
    // closing point below something to connect to.
    if (length > 0)
        points = FadeInOutView::getCurvePoints (Shape::fadeOut, x1, k0, length, span, curve, rowTop, rowHeight, painted);
    else
        points.emplace_back (x1, FadeInOutView::getCurveY (FadeInOutView::getFadeOutLevel (k0, span, curve), rowTop,
                                                           rowHeight));

    points.emplace_back (xe, rowTop + rowHeight);
    return points;
}

} // namespace torvex
