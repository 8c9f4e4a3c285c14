/*
 * Drives the panel that edits one clip's speed ratio or, when the clip is tempo locked, its tempo,
 * along with its stretch mode and the lock itself. Control callbacks look the clip up, open an
 * edit on it, write the value and announce the change; refresh() carries the clip's state back to
 * the controls without notifying. All changes made while an edit is open share it, and it ends as
 * one undo step in commitStretch() or is cancelled in dismiss(). One slider serves both units, so
 * it must be configured for the right one before a value is set.
 */
#include "gui/arrangement/StretchOverlayControl.h"

#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisWorker.h"
#include "engine/ClipOverlayTarget.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/IconButtons.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/Selectable.h"
#include "storage/AudioResourceContainer.h"

#include <algorithm>
#include <cmath>

namespace torvex
{

namespace
{
    // Widths of the panel's content, without the 12-pixel frame.
    constexpr int preferredWidth = 418;
    constexpr int compactWidth = 165;
    // The panel shows its full form when wider than the preferred width
    // plus this much, so a panel in its compact placement never does.
    constexpr int fullFormSlack = 11;

    // Layout inside the content area.
    constexpr int sideInset = 12;
    constexpr int topInset = 6;
    constexpr int verticalInsets = 12;
    constexpr int maxControlHeight = 20;
    constexpr int buttonWidth = 35;
    constexpr int modeBoxWidth = 96;
    constexpr int modeBoxGap = 16;
    constexpr int controlGap = 10;
    constexpr int gapBeforeDone = 16;

    // Slider ranges.
    constexpr double minTempo = 20.0;
    constexpr double maxTempo = 999.0;
    constexpr double tempoSpan = maxTempo - minTempo;
    constexpr double tempoInterval = 0.1;
    constexpr double minSpeed = 0.25;
    constexpr double maxSpeed = 4.0;
    constexpr double neutralSpeed = 1.0;
    // ln (0.5) / ln (0.75 / 3.75): a ratio of 1 in the middle of the slider.
    constexpr double speedSkew = 0.43067655807339306;

    // Velocity dragging; Ctrl or Alt swap to absolute dragging.
    constexpr double velocitySensitivity = 1.0;
    constexpr int velocityThreshold = 1;
    constexpr double velocityOffset = 0.05;

    // Colours.
    const juce::Colour sliderTextColour { 0xFFFFFFFF };
    const juce::Colour sliderTrackColour = juce::Colour (0xFF808080).withAlpha (0.5f);
    const juce::Colour modeBoxBackground { 0xFF808080 };
    const juce::Colour modeBoxText { 0xFFFFFFFF };
    const juce::Colour modeBoxOutline = juce::Colour (0xFFFFFFFF).withAlpha (0.4f);
    const juce::Colour lockOnColour { 0xFF12A4E2 };

    // Item ids start at 1 because a juce::ComboBox reserves 0 for "nothing selected"; the clip's
    // modes are 0 and 1, hence the mapping wherever the box is read or set.
    constexpr int rePitchId = 1;
    constexpr int timeStretchId = 2;

    // No minus sign for a tempo, so "-120" reads as 120. For a speed it is kept, and the slider's
    // range then limits the negative number to 0.25.
    const char* const tempoCharacters = "0123456789.";
    const char* const speedCharacters = "0123456789.-";

    const char* const updateArrangement = "update arrangement";
    const char* const tempoChanged = "tempo changed";

    // A juce::String made straight from a char pointer expects plain ASCII, so the two signs used
    // below have to be declared as UTF-8.
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    /** Where every control goes for a panel of some width; display-free. */
    struct Layout
    {
        juce::Rectangle<int> modeBox, lock, halve, slider, doubleUp, done;
        bool fullForm = false;
    };

    // Hands out the width piece by piece: each control and gap takes its size or whatever is left,
    // so a narrow panel gives empty rectangles, never negative widths. Controls missing from the
    // form keep their default empty rectangle.
    Layout computeLayout (juce::Rectangle<int> content, int panelWidth, bool tempoMode)
    {
        Layout layout;
        const auto left = content.getX() + sideInset;
        const auto top = content.getY() + topInset;
        auto free = std::max (content.getWidth() - 2 * sideInset, 0);
        const auto height = std::min (std::max (content.getHeight() - verticalInsets, 0), maxControlHeight);
        const auto at = [&] (int x, int width) { return juce::Rectangle<int> (x, top, width, height); };

        const auto doneWidth = std::min (free, buttonWidth);
        // Done is placed first, at the right end, so it is the last control to lose its width when
        // space runs out.
        layout.done = at (left + free - doneWidth, doneWidth);
        free -= doneWidth;

        // Measured on the whole panel, not on the content: 429 pixels is still compact, 430 is the
        // full form.
        layout.fullForm = panelWidth > preferredWidth + fullFormSlack;

        if (! layout.fullForm)
        {
            // For content 165 wide: 141 between the insets, 106 after Done, and 96 for the slider
            // after the gap.
            layout.slider = at (left, free - std::min (free, controlGap));
            return layout;
        }

        const auto boxWidth = std::min (free, modeBoxWidth);
        layout.modeBox = at (left, boxWidth);
        const auto boxGap = std::min (free - boxWidth, modeBoxGap);
        const auto lockWidth = std::min (free - boxWidth - boxGap, buttonWidth);
        layout.lock = at (left + boxWidth + boxGap, lockWidth);

        auto x = left + boxWidth + boxGap + lockWidth;
        auto remaining = free - boxWidth - boxGap - lockWidth;
        const auto lockGap = std::min (remaining, controlGap);
        x += lockGap;
        remaining -= lockGap;
        // Taken off the width without moving x, since this gap lies at the far end, next to Done.
        remaining -= std::min (remaining, gapBeforeDone);

        if (! tempoMode)
        {
            // For content 418 wide: 394 between the insets, 359 after Done, 212 after the mode
            // box, its gap and the lock, and 186 for the slider after the two gaps of 10 and 16.
            layout.slider = at (x, remaining);
            return layout;
        }

        // The right edge is fixed before more width is taken, so that the doubling button can be
        // placed from the right and the slider gets what remains between the two buttons. The 186
        // pixels of the speed form become 35 + 10 + 96 + 10 + 35.
        const auto end = x + remaining;
        const auto halveWidth = std::min (remaining, buttonWidth);
        layout.halve = at (x, halveWidth);
        x += halveWidth;
        remaining -= halveWidth;

        const auto halveGap = std::min (remaining, controlGap);
        x += halveGap;
        remaining -= halveGap;

        const auto doubleWidth = std::min (remaining, buttonWidth);
        layout.doubleUp = at (end - doubleWidth, doubleWidth);
        remaining -= doubleWidth;
        remaining -= std::min (remaining, controlGap);

        layout.slider = at (x, remaining);
        return layout;
    }
}

//==============================================================================
StretchOverlayControl::StretchOverlayControl (std::shared_ptr<TorvexEngine> e, std::shared_ptr<RegionSelector> selector)
    : ClipOverlayBase (std::move (e), std::move (selector))
{
    slider = std::make_unique<juce::Slider>();
    slider->setSliderStyle (juce::Slider::LinearBar);
    slider->setColour (juce::Slider::textBoxTextColourId, sliderTextColour);
    slider->setColour (juce::Slider::trackColourId, sliderTrackColour);
    slider->setVelocityBasedMode (true);
    slider->setVelocityModeParameters (velocitySensitivity, velocityThreshold, velocityOffset, true,
                                       juce::ModifierKeys::ctrlAltCommandModifiers);
    // The speed form needs neither the engine nor a clip, so it is the one to start with;
    // refresh() switches to tempo once a locked clip is shown.
    configureSlider (false);
    addAndMakeVisible (*slider);

    modeBox = std::make_unique<juce::ComboBox>();
    modeBox->addItem ("Re-Pitch", rePitchId);
    modeBox->addItem ("Time-Stretch", timeStretchId);
    modeBox->setSelectedId (rePitchId, juce::dontSendNotification);
    modeBox->setColour (juce::ComboBox::backgroundColourId, modeBoxBackground);
    modeBox->setColour (juce::ComboBox::textColourId, modeBoxText);
    modeBox->setColour (juce::ComboBox::arrowColourId, modeBoxText);
    modeBox->setColour (juce::ComboBox::outlineColourId, modeBoxOutline);
    modeBox->onChange = [this] { changeStretchMode (modeBox->getSelectedId() == timeStretchId ? 1 : 0); };
    addAndMakeVisible (*modeBox);

    lockButton = createIconButton ("Lock", createLockIconPath());
    // The button flips its state before onClick runs, so the handler reads the state the user
    // asked for.
    lockButton->setClickingTogglesState (true);
    lockButton->setColour (juce::TextButton::buttonOnColourId, lockOnColour);
    lockButton->onClick = [this] { changeLock (lockButton->getToggleState()); };
    addAndMakeVisible (*lockButton);

    // The literal is split because a hex escape takes in every hex digit after it: joined, the "2"
    // would become part of the escape.
    halveButton = createIconButton (utf8 ("\xc3\xb7" "2"), createMinusIconPath());
    // Synchronous notification sends the result through onValueChange, just like a drag. The
    // slider limits it to its range: 120 becomes 60, but 30 becomes 20 and not 15.
    halveButton->onClick = [this] { slider->setValue (slider->getValue() * 0.5, juce::sendNotificationSync); };
    addAndMakeVisible (*halveButton);

    doubleButton = createIconButton (utf8 ("\xc3\x97" "2"), createPlusIconPath());
    doubleButton->onClick = [this] { slider->setValue (slider->getValue() * 2.0, juce::sendNotificationSync); };
    addAndMakeVisible (*doubleButton);

    doneButton = createIconButton ("Done", createTickIconPath());
    doneButton->onClick = [this] { close(); };
    addAndMakeVisible (*doneButton);
}

StretchOverlayControl::~StretchOverlayControl()
{
    // Records a change still open, since nothing could commit it once the panel is gone.
    commitStretch();

    if (listeningToAnalysis)
        if (const auto& provider = engine->trackContainer->analysisProvider)
            provider->removeChangeListener (this);
}

//==============================================================================
int StretchOverlayControl::getPreferredWidth() const
{
    return preferredWidth;
}

int StretchOverlayControl::getCompactWidth() const
{
    return compactWidth;
}

// Looked up by index on every call and not kept, so the result follows the document: it can be
// null, or another clip than the one being edited, which is why the open edit remembers its own
// clip.
std::shared_ptr<PlayListItem> StretchOverlayControl::getClip() const
{
    if (engine == nullptr || engine->trackContainer == nullptr)
        return {};

    const auto track = engine->trackContainer->getTrack (trackIndex);

    if (track == nullptr || track->getPlayList() == nullptr)
        return {};

    return track->getPlayList()->getItem (clipIndex);
}

//==============================================================================
double StretchOverlayControl::getTempoSkewFactor (double projectTempo)
{
    // Kept 1 short of either end, where the logarithm of g would be 0 or
    // undefined; a tempo that is not a number lands at the low end.
    auto g = (projectTempo - minTempo) / tempoSpan;

    if (! (projectTempo >= minTempo + 1.0))
        g = 1.0 / tempoSpan;
    else if (projectTempo > maxTempo - 1.0)
        g = (tempoSpan - 1.0) / tempoSpan;

    // Puts the project tempo at the middle of the slider, where 0.5 raised to 1 / skew equals g.
    // For 120 BPM g is 100 / 979, about 0.102, and the skew about 0.304.
    return std::log (0.5) / std::log (g);
}

// Drops the sign or unit that formatSliderValue() adds, so "128.5 BPM" reads as 128.5.
double StretchOverlayControl::parseSliderText (const juce::String& text, bool tempo)
{
    return text.retainCharacters (tempo ? tempoCharacters : speedCharacters).getDoubleValue();
}

juce::String StretchOverlayControl::formatSliderValue (double value, bool tempo)
{
    if (tempo)
        return juce::String (value, 1) + " BPM";

    return utf8 ("\xc3\x97") + juce::String (value, 2);
}

// Sets range, skew, double-click value, text and callback for one unit. The value is not
// converted: a ratio of 1.5 ends up as 20 in the tempo range, so the caller has to set the right
// value afterwards.
void StretchOverlayControl::configureSlider (bool tempo)
{
    tempoMode = tempo;

    // No value change may reach the clip while the range moves under the
    // value.
    slider->onValueChange = nullptr;

    if (tempo)
    {
        const auto& provider = engine->trackContainer->tempoProvider;
        const auto projectTempo = provider != nullptr ? provider->getTempo() : 120.0;

        slider->setRange (minTempo, maxTempo, tempoInterval);
        slider->setSkewFactor (getTempoSkewFactor (projectTempo));

        // A double click returns to the tempo detected in the clip's audio when there is one above
        // 0, otherwise to the project tempo, or 120 without a provider.
        auto returnTempo = projectTempo;
        const auto& analysis = engine->trackContainer->analysisProvider;

        if (const auto clip = getClip(); clip != nullptr && analysis != nullptr)
            if (const auto detected = (double) clip->getDetectedTempo (*analysis); detected > 0.0)
                returnTempo = detected;

        slider->setDoubleClickReturnValue (true, returnTempo);
    }
    else
    {
        slider->setRange (minSpeed, maxSpeed, 0.0);
        slider->setSkewFactor (speedSkew);
        slider->setDoubleClickReturnValue (true, neutralSpeed);
    }

    slider->textFromValueFunction = [tempo] (double value) { return formatSliderValue (value, tempo); };
    slider->valueFromTextFunction = [tempo] (const juce::String& text) { return parseSliderText (text, tempo); };
    // The range was set while the old text functions were in place, so the text is rebuilt with
    // the new ones.
    slider->updateText();

    if (tempo)
        slider->onValueChange = [this] { changeTempo (slider->getValue()); };
    else
        slider->onValueChange = [this] { changeSpeed (slider->getValue()); };
}

// Copies the clip's state into the controls. Nothing here notifies, otherwise showing a clip would
// count as editing it. Without a clip the controls stay as they are.
void StretchOverlayControl::refresh()
{
    const auto clip = getClip();

    if (clip == nullptr)
        return;

    const auto locked = clip->isTempoLocked();

    // Has to come before the value is set: a tempo of 128 given to the speed range would be cut to
    // 4.
    if (locked != tempoMode)
        configureSlider (locked);

    lockButton->setToggleState (locked, juce::dontSendNotification);
    slider->setValue (locked ? clip->getClipTempo() : clip->getSpeedRatio(), juce::dontSendNotification);
    modeBox->setSelectedId (clip->getStretchMode() == 1 ? timeStretchId : rePitchId, juce::dontSendNotification);

    // The halving and doubling buttons show only in tempo mode, so a change of mode needs a new
    // layout.
    resized();
    repaint();
}

//==============================================================================
bool StretchOverlayControl::isInDocument (const PlayListItem& clip) const
{
    // Follows the clip's links up to its track, then checks each one from the other side: the
    // track must own this lane, the container must hold this track at its index, and the lane must
    // list the clip. A link upwards alone does not prove membership.
    auto* lane = clip.getContainer();
    auto* track = lane != nullptr ? lane->getTrack() : nullptr;

    if (track == nullptr || track->getPlayList().get() != lane)
        return false;

    const auto index = track->getIndex();

    if (index < 0 || engine->trackContainer->getTrack (index).get() != track)
        return false;

    return lane->indexOfItem (const_cast<PlayListItem*> (&clip)) >= 0;
}

// Must run before the clip is changed, so that the edit starts from the old state. Later changes
// to the same clip join the open edit, which turns a whole drag into one undo step; a change to
// another clip first commits the earlier edit.
void StretchOverlayControl::beginEditOf (const std::shared_ptr<PlayListItem>& clip)
{
    if (editing)
    {
        // Another gesture on the same clip (a fade or gain drag) may have
        // taken over its one pending edit and recorded it; then this change
        // needs an edit of its own.
        if (editedClip.lock() == clip && clip->hasPendingEdit())
            return;

        commitStretch();
    }

    clip->beginEdit();
    editing = true;
    editedClip = clip;
}

// Does nothing when no edit is open, so every path that ends editing can call it without checking
// first.
void StretchOverlayControl::commitStretch()
{
    if (! editing)
        return;

    // Cleared before the clip is told to commit, so a call that comes in meanwhile finds nothing
    // left to record.
    editing = false;
    const auto clip = editedClip.lock();
    editedClip.reset();

    // A clip that is gone took its pending edit with it.
    if (clip == nullptr)
        return;

    if (isInDocument (*clip))
    {
        clip->commitEdit (undoName);
        return;
    }

    // Out of the document, a step would restore a clip nobody sees, and its
    // region (which other clips may share) with it: dropped unapplied.
    clip->pendingAction.reset();
}

void StretchOverlayControl::sendUpdateArrangement()
{
    engine->trackContainer->sendActionMessage (updateArrangement);
}

void StretchOverlayControl::changeSpeed (double value)
{
    const auto clip = getClip();

    // A locked clip takes its speed from changeTempo() instead. On refusal refresh() puts the
    // slider back to what the clip holds.
    if (clip == nullptr || clip->isRecording() || clip->isTempoLocked())
    {
        refresh();
        return;
    }

    beginEditOf (clip);
    clip->setSpeedRatio (value);
    // The ratio is read back from the clip, so the slider shows what was really stored; silently,
    // because a notification could call this method again.
    slider->setValue (clip->getSpeedRatio(), juce::dontSendNotification);
    sendUpdateArrangement();
    keepAlive();
}

void StretchOverlayControl::changeTempo (double value)
{
    const auto clip = getClip();

    // The reverse of changeSpeed(): only a locked clip takes a tempo.
    if (clip == nullptr || clip->isRecording() || ! clip->isTempoLocked())
    {
        refresh();
        return;
    }

    beginEditOf (clip);
    clip->setClipTempo (value);
    slider->setValue (clip->getClipTempo(), juce::dontSendNotification);
    sendUpdateArrangement();
    keepAlive();
}

void StretchOverlayControl::changeStretchMode (int mode)
{
    const auto clip = getClip();

    if (clip == nullptr || clip->isRecording())
    {
        // The box already shows the user's choice at this point; refresh() returns it to the
        // clip's mode.
        refresh();
        return;
    }

    beginEditOf (clip);
    clip->setStretchMode (mode);
    sendUpdateArrangement();
}

void StretchOverlayControl::changeLock (bool locked)
{
    const auto clip = getClip();

    if (clip == nullptr || clip->isRecording())
    {
        refresh();
        return;
    }

    // One edit covers the lock and any tempo set with it, so a single undo takes both back.
    beginEditOf (clip);

    if (locked)
    {
        const auto& analysis = engine->trackContainer->analysisProvider;
        const auto worker = engine->resourceContainer != nullptr ? engine->resourceContainer->getAnalysisWorker()
                                                                 : std::shared_ptr<AnalysisWorker>();
        auto hasTempo = false;

        if (analysis != nullptr)
        {
            hasTempo = clip->lockToDetectedTempo (*analysis).first;
        }
        else
        {
            // With no provider to ask for a detected tempo, the clip is just locked, and a tempo
            // it already has counts.
            clip->setTempoLocked (true);
            hasTempo = clip->getClipTempo() > 0.0;
        }

        // The result arrives by the provider's change message, which fills
        // the tempo in.
        if (! hasTempo && worker != nullptr)
            clip->requestTempoAnalysis (*worker);
    }
    else
    {
        clip->setTempoLocked (false);
    }

    sendUpdateArrangement();
    // The lock decides the slider's unit, so this is where the slider changes between speed and
    // tempo.
    refresh();
    keepAlive();
}

void StretchOverlayControl::lockToDetectedIfUnset()
{
    const auto clip = getClip();
    const auto& analysis = engine->trackContainer->analysisProvider;

    // Only a locked clip still without a tempo is filled in; a tempo above 0 is never overwritten
    // by an analysis result.
    if (clip == nullptr || analysis == nullptr || ! clip->isTempoLocked() || clip->getClipTempo() > 0.0)
        return;

    const auto detected = (double) clip->getDetectedTempo (*analysis);

    if (detected <= 0.0)
        return;

    // Goes through changeTempo(), so the filled-in tempo joins the open edit or starts one, and
    // can be undone.
    changeTempo (detected);
    // Configured again because the double-click value was chosen before this tempo was known; the
    // value follows, as always after a change of range.
    configureSlider (true);
    slider->setValue (clip->getClipTempo(), juce::dontSendNotification);
}

//==============================================================================
void StretchOverlayControl::clearTarget()
{
    // The target is left alone when it does not name a clip.
    if (const auto& target = engine->trackContainer->clipOverlayTarget; target != nullptr && target->namesClip())
        target->clear();
}

void StretchOverlayControl::close()
{
    commitStretch();
    clearTarget();
}

// Unlike close(), takes the open change back: the clip's edit is cancelled or, for a clip no
// longer in the document, dropped without being applied.
void StretchOverlayControl::dismiss()
{
    if (editing)
    {
        // Cleared first, so that the commit made when the panel is hidden does not record the
        // cancelled change.
        editing = false;
        const auto clip = editedClip.lock();
        editedClip.reset();

        if (clip != nullptr)
        {
            if (isInDocument (*clip))
                clip->cancelEdit();
            else
                clip->pendingAction.reset();
        }

        refresh();
    }

    clearTarget();
}

void StretchOverlayControl::overlayShown()
{
    // Hiding commits, so nothing is pending here; should an edit be left
    // over all the same, it is recorded rather than forgotten.
    commitStretch();
    // The controls must show the clip before a missing tempo is filled in, since that step works
    // on the slider as well.
    refresh();
    lockToDetectedIfUnset();

    if (const auto& provider = engine->trackContainer->analysisProvider; provider != nullptr && ! listeningToAnalysis)
    {
        provider->addChangeListener (this);
        listeningToAnalysis = true;
    }
}

void StretchOverlayControl::overlayHidden()
{
    if (listeningToAnalysis)
    {
        if (const auto& provider = engine->trackContainer->analysisProvider)
            provider->removeChangeListener (this);

        listeningToAnalysis = false;
    }

    // A change left open when the panel disappears is kept as an undo step, not lost.
    commitStretch();
}

void StretchOverlayControl::handleActionMessage (const juce::String& message)
{
    if (message != updateArrangement && message != tempoChanged)
        return;

    // While the mouse is held on the slider or its text box, the value is left alone; setting it
    // would interfere with the drag that caused the message.
    if (! slider->isMouseButtonDown (true))
        refresh();
}

void StretchOverlayControl::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    const auto& container = *engine->trackContainer;

    // Two broadcasters report here: the analysis provider, when a tempo may have become known, and
    // the selection manager, whose changes let the panel follow the selection.
    if (source == container.analysisProvider.get())
    {
        lockToDetectedIfUnset();
        return;
    }

    if (container.selectionManager == nullptr || source != container.selectionManager.get())
        return;

    std::shared_ptr<PlayListItem> selected;

    // The selection can hold other kinds of objects, so the first clip found in it is taken.
    for (const auto& object : container.selectionManager->selected)
        if ((selected = std::dynamic_pointer_cast<PlayListItem> (object)) != nullptr)
            break;

    if (selected == nullptr || selected == getClip())
        return;

    const auto* lane = selected->getContainer();
    const auto* track = lane != nullptr ? lane->getTrack() : nullptr;
    const auto newTrackIndex = track != nullptr ? track->getIndex() : -1;
    const auto newClipIndex = selected->getIndex();

    if (newTrackIndex < 0 || newClipIndex < 0 || container.clipOverlayTarget == nullptr)
        return;

    // Only the shared target is changed here; this panel's own indices are not touched.
    container.clipOverlayTarget->setTarget (newTrackIndex, newClipIndex);
}

//==============================================================================
void StretchOverlayControl::paintCaptions (juce::Graphics& g)
{
    ClipOverlayBase::paintCaptions (g);

    if (slider->isVisible())
        paintCaption (g, *slider, tempoMode ? "Tempo" : "Speed", true);

    if (modeBox->isVisible())
        paintCaption (g, *modeBox, "Mode", true);
}

void StretchOverlayControl::resized()
{
    ClipOverlayBase::resized();

    const auto layout = computeLayout (getContentArea(), getWidth(), tempoMode);

    doneButton->setBounds (layout.done);
    slider->setBounds (layout.slider);

    // Visibility depends on both the width and the unit, and is decided only here, so refresh()
    // calls this method even when the size stays the same.
    modeBox->setVisible (layout.fullForm);
    lockButton->setVisible (layout.fullForm);
    halveButton->setVisible (layout.fullForm && tempoMode);
    doubleButton->setVisible (layout.fullForm && tempoMode);

    if (layout.fullForm)
    {
        modeBox->setBounds (layout.modeBox);
        lockButton->setBounds (layout.lock);
    }

    if (layout.fullForm && tempoMode)
    {
        halveButton->setBounds (layout.halve);
        doubleButton->setBounds (layout.doubleUp);
    }
}

} // namespace torvex
