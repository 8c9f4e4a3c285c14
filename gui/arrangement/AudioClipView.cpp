/*
 * Draws one channel of an audio clip as a row: a colour gradient, the waveform of the stretch in
 * view, and over it the fades, the analysis segments and a gain slider. The base class holds the
 * thumbnail and turns scroll position, region start and speed ratio into the file times that
 * paint() hands to it; the derived class supplies the region start and the gain, which act as time
 * offset and vertical scale. Rows are rebound rather than rebuilt, through setResource() and
 * setPlayListItem(). Slider movements go straight to the clip's gain, and changes of the thumbnail
 * or the analysis provider come back through changeListenerCallback().
 */
#include "gui/arrangement/AudioClipView.h"

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "engine/AudioBusInterface.h"
#include "engine/TorvexEngine.h"
#include "gui/TorvexLookAndFeel.h"
#include "gui/arrangement/FadeInOutView.h"
#include "gui/arrangement/RegionSelector.h"
#include "gui/arrangement/SegmentationView.h"
#include "gui/arrangement/SliderControl.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/ConsoleLines.h"
#include "model/PlayListItem.h"
#include "model/TrackColourPalette.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"

#include <cmath>
#include <iostream>
#include <limits>

namespace torvex
{

namespace
{
    /** Audio samples per min/max pair of a resource's thumbnail. */
    constexpr int samplesPerThumbnailSample = 64;

    /** The track colour's alpha at the bottom of the row's background. */
    constexpr float backgroundAlpha = 0.375f;

    /** The gain slider: its place in the row, and the width a row needs
        before it shows one. */
    constexpr int sliderX = 25;
    // Measured up from the bottom of the row: with a height of 15 the slider leaves 5 pixels free
    // beneath it.
    constexpr int sliderBottomOffset = 20;
    constexpr int sliderWidth = 50;
    constexpr int sliderHeight = 15;
    // The slider ends at 25 + 50 = 75 pixels, so a row of this width would still contain it; the
    // test in updateSliderVisibility() is strict, and 80 itself hides it.
    constexpr int minimumWidthForSlider = 80;

    /** The gain slider's top, in dB (its bottom is the fader's -80 dB). */
    constexpr double sliderMaximumDecibels = 36.0;
    /** At or below this the fader's gain is silence. */
    constexpr double silenceDecibels = -100.0;

    const juce::String channelMappingError ("error WaveFormViewBase channel mapping.");
    const juce::String gainUndoName ("Set Clip Gain");
    const juce::String updateArrangementMessage ("update arrangement");

    /** The fader position of a linear gain; minus infinity (the fader's
        bottom once clamped) for silence. */
    double gainToDecibels (double gain)
    {
        // A negative gain has no level; showing it as silence keeps NaN out of the slider.
        if (! (gain > 0.0))
            return -std::numeric_limits<double>::infinity();

        // A gain of 1 gives 0 dB, 0.5 about -6 dB and 2 about +6 dB; decibelsToGain() is the way
        // back.
        return 20.0 * std::log10 (gain);
    }

    // Null when there is no engine or no container, in which case the view listens to no provider.
    std::shared_ptr<AnalysisProvider> containerAnalysisProvider (const std::shared_ptr<TorvexEngine>& engine)
    {
        if (engine == nullptr || engine->trackContainer == nullptr)
            return {};

        return engine->trackContainer->analysisProvider;
    }
}

//==============================================================================
std::shared_ptr<AudioThumbnail> createResourceThumbnail (const std::shared_ptr<TorvexEngine>& engine,
                                                         const std::shared_ptr<AudioResource>& resource)
{
    // A resource without a reader gets no thumbnail here; updateThumbnail() looks for a recorder
    // in that case.
    if (resource == nullptr || resource->getReader() == nullptr)
        return {};

    if (engine == nullptr || engine->resourceContainer == nullptr
        || engine->resourceContainer->getThumbnailCache() == nullptr)
        return {};

    auto& resources = *engine->resourceContainer;
    auto thumbnail = std::make_shared<AudioThumbnail> (samplesPerThumbnailSample, resources.getFormatManager(),
                                                       *resources.getThumbnailCache());

    const auto& reader = resource->getReader();

    // Only a memory-mapped reader may be read by the cache's thread while its other owners read it too.
    if (dynamic_cast<juce::MemoryMappedAudioFormatReader*> (reader.get()) != nullptr)
        thumbnail->setSharedReader (reader, resource->getLocation().toString (true).hashCode64());
    else
        thumbnail->setSource (new juce::URLInputSource (resource->getLocation()));

    return thumbnail;
}

//==============================================================================
WaveFormViewBase::WaveFormViewBase (juce::Component* itemComponentToUse, std::shared_ptr<TorvexEngine> e,
                                    std::shared_ptr<AudioResource> r, std::shared_ptr<PlayListItem> c,
                                    std::shared_ptr<ZoomHandler> z, juce::Colour colour,
                                    std::shared_ptr<RegionSelector> selector, int channelIndex)
    : itemComponent (itemComponentToUse), engine (std::move (e)), resource (std::move (r)), clip (std::move (c)),
      zoom (std::move (z)), trackColour (colour), regionSelector (std::move (selector)), channel (channelIndex)
{
}

// The thumbnail is shared and may live on after this view, so the listener has to go before the
// view does.
WaveFormViewBase::~WaveFormViewBase()
{
    if (thumbnail != nullptr)
        thumbnail->removeChangeListener (this);
}

// The plain waveform is drawn at its own height; AudioClipView puts the clip's gain in its place.
float WaveFormViewBase::getVerticalZoom() const
{
    return 1.0f;
}

void WaveFormViewBase::changeListenerCallback (juce::ChangeBroadcaster*)
{
    repaint();
}

// Chooses the waveform's source anew and moves the listener along with it. The old thumbnail must
// lose its listener while the pointer to it is still held, since another owner may keep it alive
// and go on notifying.
void WaveFormViewBase::updateThumbnail()
{
    if (thumbnail != nullptr)
        thumbnail->removeChangeListener (this);

    thumbnail.reset();

    if (resource != nullptr)
    {
        if (resource->getReader() != nullptr)
        {
            thumbnail = createResourceThumbnail (engine, resource);
        }
        else
        {
            // No reader yet: the file is the take being recorded, drawn from its recorder as it grows.
            const auto& track = resource->getTrack();

            if (track != nullptr && track->getContainer() != nullptr && engine != nullptr
                && engine->busInterface != nullptr)
            {
                // The recorders are numbered across the tracks: channel 1 of a track whose offset
                // is 2 draws from slot 3. A negative slot leaves the thumbnail null, and only the
                // background is painted.
                const auto slot = track->getChannelOffset() + channel;

                if (slot >= 0)
                    thumbnail = engine->busInterface->getRecorder (slot);
            }
        }
    }

    if (thumbnail != nullptr)
        thumbnail->addChangeListener (this);

    repaint();
}

// Both gradient points lie at x 0, so the colour changes only downwards, from the contrasting
// colour at the top to the translucent track colour at the bottom.
void WaveFormViewBase::paintBackground (juce::Graphics& g)
{
    const auto base = trackColour.withAlpha (backgroundAlpha);
    const auto top = TrackColourPalette::contrastingColour (base);

    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, base, 0.0f, (float) getHeight(), false));
    g.fillRect (getLocalBounds());
}

// The part of the row to draw, in the row's own coordinates. With 1000 to 1800 in view and an item
// of width 2000 at x 900, the offset is 100 and the result starts at 100 and is 800 wide. An item
// at x 1500 starts inside the view, so its x is 0, and the width stays 800 although only 300
// pixels show. An item at x 100 of width 200 gives 200 - 900, which is raised to 0.
juce::Rectangle<double> WaveFormViewBase::visibleArea (juce::Range<double> visibleContent, double itemX, int width,
                                                       int height)
{
    const auto offset = visibleContent.getStart() - itemX;
    const auto x = offset < 0.0 ? 0.0 : std::floor (offset);
    const auto w = juce::jmin ((double) width - x, std::ceil (visibleContent.getLength()));

    // A row scrolled wholly out of view has nothing to draw, not a negative width.
    return { x, 0.0, juce::jmax (0.0, w), (double) height };
}

juce::Rectangle<double> WaveFormViewBase::getVisibleArea() const
{
    // Without a zoom the range is empty, which gives an area of width 0.
    const auto visible = zoom != nullptr ? zoom->getVisibleRange() : juce::Range<double>();
    const auto itemX = itemComponent != nullptr ? (double) itemComponent->getX() : 0.0;

    return visibleArea (visible, itemX, getWidth(), getHeight());
}

// Maps an area of the row to seconds in the file. With a placement, the row's x is first turned
// into arrangement time and the clip's position subtracted. At 100 pixels per second, an item at x
// 200 with position 2.0, area x 50 and width 300, ratio 2 and region start 1.0 begins at (2.5 -
// 2.0) * 2 + 1.0 = 2.0 and ends 3 * 2 seconds later, at 8.0.
juce::Range<double> WaveFormViewBase::fileTimes (const ZoomHandler& zoomHandler, const juce::Rectangle<double>& area,
                                                 double regionStart, double speedRatio,
                                                 std::optional<ClipPlacement> placement)
{
    // A component's x is a whole pixel while the clip's position is not. Subtracting the exact
    // position makes up for that rounding, so the waveform stays on the time axis; without a
    // placement the row's left edge is taken to be exactly the region start.
    const auto start = placement.has_value()
                           ? (zoomHandler.xToSeconds (placement->itemX + area.getX()) - placement->positionSeconds)
                                     * speedRatio
                                 + regionStart
                           : regionStart + zoomHandler.xToSeconds (area.getX()) * speedRatio;

    return { start, start + zoomHandler.xToSeconds (area.getWidth()) * speedRatio };
}

juce::Range<double> WaveFormViewBase::getDrawnFileTimes() const
{
    if (zoom == nullptr)
        return {};

    std::optional<ClipPlacement> placement;

    if (clip != nullptr && itemComponent != nullptr)
        placement = ClipPlacement { (double) itemComponent->getX(), clip->getPosition (timeunit::seconds) };

    // Without a clip the file runs at its own speed.
    const auto ratio = clip != nullptr ? clip->getSpeedRatio() : 1.0;

    return fileTimes (*zoom, getVisibleArea(), getRegionStart(), ratio, placement);
}

void WaveFormViewBase::paint (juce::Graphics& g)
{
    ++numPaints;
    paintBackground (g);

    // A thumbnail that holds no audio yet is skipped as well; its change message repaints the row
    // once there is something to draw.
    if (thumbnail == nullptr || thumbnail->getTotalLength() <= 0.0 || zoom == nullptr)
        return;

    g.setColour (trackColour.withAlpha (1.0f));

    const auto area = getVisibleArea();
    const auto times = getDrawnFileTimes();

    AudioThumbnail::FadeEnvelope envelope;
    bool useEnvelope = false;

    if (clip != nullptr)
    {
        const auto w = (float) getWidth();
        const auto& gain = clip->clipGain;

        // The clip keeps its fades as fractions of its length, so a value of 0.25 in a row 400
        // pixels wide becomes 100. They are scaled by the whole row, not by the visible part, so
        // that a fade keeps its place while the row is scrolled.
        envelope.fadeIn = (float) gain.getFadeInRelative() * w;
        envelope.fadeOut = (float) gain.getFadeOutRelative() * w;
        envelope.fadeInStart = (float) gain.getFadeInStartRelative() * w;
        envelope.fadeOutEnd = (float) gain.getFadeOutEndRelative() * w;
        envelope.fadeInCurve = (float) gain.fadeInCurve;
        envelope.fadeOutCurve = (float) gain.fadeOutCurve;
        envelope.width = w;

        // With neither a fade in nor a fade out, null is passed below and the waveform is drawn
        // without an envelope.
        useEnvelope = envelope.fadeIn > 0.0f || envelope.fadeOut > 0.0f;
    }

    if (resource == nullptr)
        return;

    // The resource's own mapping decides which channel of the file is drawn. The member channel
    // only selects the gain and the recorder slot.
    const auto sourceChannel = resource->getChannelMapping().getSourceChannel();

    // A mapping that points outside the file is reported at each paint, and the row keeps just its
    // background.
    if (sourceChannel < 0 || sourceChannel >= resource->getNumChannels())
    {
        printConsoleLine (std::cout, channelMappingError);
        return;
    }

    // The area and the times come from the same visible area, so they have to be changed together
    // or the waveform shifts against the ruler.
    thumbnail->drawChannelWithFades (g, area.toNearestInt(), sourceChannel, useEnvelope ? &envelope : nullptr,
                                     times.getStart(), times.getEnd(), getVerticalZoom());
}

//==============================================================================
AudioClipView::AudioClipView (juce::Component* itemComponentToUse, std::shared_ptr<TorvexEngine> e,
                              std::shared_ptr<AudioResource> r, std::shared_ptr<ZoomHandler> z, juce::Colour colour,
                              std::shared_ptr<RegionSelector> selector, int channelIndex,
                              std::shared_ptr<PlayListItem> c)
    : WaveFormViewBase (itemComponentToUse, std::move (e), std::move (r), std::move (c), std::move (z), colour,
                        std::move (selector), channelIndex)
{
    updateThumbnail();

    cachedChangeCounter = 0;
    cachedFilePath = {};
    cachedRegionStart = 0.0;
    // A mask with any type bit left unset is never -1, so the first comparison in updateSegments()
    // fails and the segments are handed over.
    cachedVisibleTypes = -1;

    // Children added later lie in front: the fades are at the back, the segments over them and the
    // slider on top.
    fadeView = std::make_unique<FadeInOutView>();
    addAndMakeVisible (*fadeView);

    segmentationView = std::make_unique<SegmentationView>();
    segmentationView->setZoomHandler (zoom);
    // Clicks pass through the segments to the fade view behind them.
    segmentationView->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*segmentationView);

    gainSlider = std::make_unique<SliderControl> (juce::String(), regionSelector);
    addAndMakeVisible (*gainSlider);
    // Done before the first setValue(), because a slider limits a value to the range it has at
    // that moment.
    TorvexLookAndFeel::configureVolumeSlider (gainSlider.get(), sliderMaximumDecibels);

    // A new row is shown before any setResource(); it must not read 0 dB for a clip with another gain.
    if (clip != nullptr)
        gainSlider->setValue (gainToDecibels (clip->clipGain.getGain (channel)), juce::dontSendNotification);

    // Kept, so that the listener is removed from the provider it was added to.
    analysisProvider = containerAnalysisProvider (engine);

    if (analysisProvider != nullptr)
        analysisProvider->addChangeListener (this);
}

// The provider is shared and can outlive the row, so it must stop calling before the segment view
// that updateSegments() writes to is destroyed.
AudioClipView::~AudioClipView()
{
    if (analysisProvider != nullptr)
        analysisProvider->removeChangeListener (this);

    gainSlider.reset();
    segmentationView.reset();
    fadeView.reset();
}

// The offset into the file, in seconds, where the clip begins; 0 draws the file from its start.
double AudioClipView::getRegionStart() const
{
    if (clip == nullptr || clip->getRegion() == nullptr)
        return 0.0;

    return clip->getRegion()->getRegionData (timeunit::seconds).first;
}

// The waveform grows and shrinks with the gain of its channel: at 0.5 it is drawn at half height.
float AudioClipView::getVerticalZoom() const
{
    return clip != nullptr ? (float) clip->clipGain.getGain (channel) : 1.0f;
}

void AudioClipView::setResource (std::shared_ptr<AudioResource> newResource, int newChannel)
{
    // Set first, since updateThumbnail() derives the recorder slot from it and the slider below
    // reads this channel's gain.
    channel = newChannel;

    // Rebinding to the same resource keeps the thumbnail and whatever it has loaded.
    if (newResource != resource)
    {
        resource = std::move (newResource);
        updateThumbnail();
    }

    // Sent without notification, as gainSliderChanged() would otherwise write the value back to
    // the clip and announce a change nobody made.
    if (clip != nullptr)
        gainSlider->setValue (gainToDecibels (clip->clipGain.getGain (channel)), juce::dontSendNotification);

    updateSegments();
}

// Binds the row to a clip and renews the callbacks that carry it. The slider's value is not read
// here but in setResource().
void AudioClipView::setPlayListItem (std::shared_ptr<PlayListItem> newClip, bool showGain)
{
    clip = std::move (newClip);
    fadeView->setPlayListItem (clip);
    updateSegments();

    // Follows whichever clip the row holds at the time, unlike the two drag callbacks below.
    gainSlider->onValueChange = [this] { gainSliderChanged(); };

    // The drag's step belongs to the clip it started on, even if the row is rebound meanwhile.
    const std::weak_ptr<PlayListItem> edited = clip;

    gainSlider->onDragStart = [this, edited]
    {
        if (auto c = edited.lock())
        {
            // Growing the gain list changes the clip's stored form but not its sound; done before the
            // step begins, a drag that ends where it started compares equal and leaves no step.
            c->clipGain.setGain (channel, false, c->clipGain.getGain (channel));
            // Opens the step that onDragEnd commits, so all the values set in between by one drag
            // become a single undo step.
            c->beginEdit();
        }
    };

    gainSlider->onDragEnd = [edited]
    {
        // The reference is weak, so the slider does not keep a removed clip alive; if the clip is
        // gone, nothing is committed.
        if (auto c = edited.lock())
            c->commitEdit (gainUndoName);
    };

    // Remembered apart from the visibility, because a later resize has to decide again whether the
    // slider fits.
    gainWanted = showGain;
    updateSliderVisibility();
}

// The inverse of gainToDecibels(): 0 dB gives 1, 20 dB gives 10 and -80 dB gives 0.0001, while
// minus infinity gives exactly 0.
double AudioClipView::decibelsToGain (double decibels)
{
    return decibels > silenceDecibels ? std::pow (10.0, 0.05 * decibels) : 0.0;
}

// Runs for each value during a drag, so the new gain is in the clip before the container's
// listeners are told of it.
void AudioClipView::gainSliderChanged()
{
    if (clip == nullptr)
        return;

    clip->clipGain.setGain (channel, true, decibelsToGain (gainSlider->getValue()));

    if (engine != nullptr && engine->trackContainer != nullptr)
        engine->trackContainer->sendActionMessage (updateArrangementMessage);
}

// Brings the segment view up to date with the clip, its file and the analysis types its track
// shows. If something needed is absent, such as the reader of a take still being recorded, it
// returns early and the view keeps the segments it has.
void AudioClipView::updateSegments()
{
    if (clip == nullptr || resource == nullptr || clip->getRegion() == nullptr)
        return;

    const auto& track = clip->getRegion()->getTrack();

    if (track == nullptr || track->getAnalysisProvider() == nullptr || resource->getReader() == nullptr)
        return;

    auto& provider = *track->getAnalysisProvider();
    const auto file = resource->getFile();
    const auto filePath = file.getFullPathName();

    // One bit for each visible type, so that the whole set compares as one number: types 0 and 2
    // give 1 + 4 = 5.
    int visibleTypes = 0;

    for (int type = 0; type < numAnalysisTypes; ++type)
        if (track->viewState.visibleAnalysis.count ((AnalysisType) type) > 0)
            visibleTypes |= 1 << type;

    const auto changeCounter = provider.getCache() != nullptr ? provider.getCache()->getChangeCounter() : 0;
    const auto regionStart = getRegionStart();

    // This method runs at each rebinding and each provider change, so results are fetched and
    // handed over only when one of these values differs from the last time.
    if (changeCounter == cachedChangeCounter && filePath == cachedFilePath && visibleTypes == cachedVisibleTypes
        && regionStart == cachedRegionStart)
        return;

    cachedChangeCounter = changeCounter;
    cachedFilePath = filePath;
    cachedVisibleTypes = visibleTypes;
    cachedRegionStart = regionStart;

    // Hidden types get no entry at all, rather than an empty one.
    std::map<int, std::vector<float>> segments;

    for (int type = 0; type < numAnalysisTypes; ++type)
        if ((visibleTypes & (1 << type)) != 0)
            segments[type] = provider.getCachedResult (type, file);

    segmentationView->setSegments (segments, regionStart, clip->getSpeedRatio());
}

void AudioClipView::resized()
{
    fadeView->setBounds (getLocalBounds());
    segmentationView->setBounds (getLocalBounds());
    // In a row 100 pixels high the slider spans y 80 to 95.
    gainSlider->setBounds (sliderX, getHeight() - sliderBottomOffset, sliderWidth, sliderHeight);
    updateSliderVisibility();
}

void AudioClipView::updateSliderVisibility()
{
    gainSlider->setVisible (gainWanted && getWidth() > minimumWidthForSlider);
}

// Serves two kinds of broadcaster. New analysis results only concern the segments; any other
// source is the thumbnail, whose waveform has to be drawn again.
void AudioClipView::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != nullptr && source == analysisProvider.get())
        updateSegments();
    else
        repaint();
}

} // namespace torvex
