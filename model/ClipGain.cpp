/*
 * Keeps a clip's gain per channel and its two fades, each a length, an edge inside it and a curve,
 * with lengths and edges stored in clocks. The relative setters take fractions of the clip's
 * length and, like the single-fade copies, hold each edge within its fade and both fades within
 * the clip; the fade being set wins and the other gives way. JSON leaves out values at their
 * defaults, and reading puts these back.
 */
#include "model/ClipGain.h"

#include "engine/ClipTransportSource.h"
#include "engine/TempoProvider.h"
#include "engine/VoiceSource.h"
#include "model/AudioRegion.h"
#include "model/JsonRead.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "storage/AudioResource.h"

#include <algorithm>

namespace torvex
{

namespace
{
    constexpr double minCurve = 0.1;
    constexpr double maxCurve = 4.0;
    // A curve at this value is not written, and readFromJson fills it in, so changing it alters
    // how stored clips without a curve key load.
    constexpr double defaultCurve = 0.5;

    double clampCurve (double curve) { return std::clamp (curve, minCurve, maxCurve); }

    /** Shortens the other fade of a pair when the two no longer fit the clip. */
    void fitOtherFade (double length, double fade, double& otherFade, double& otherEdge)
    {
        otherFade = length - fade;

        if (otherEdge > otherFade)
            otherEdge = otherFade;
    }

    /** A ramp longer than the clip is held to the clip's length, so that the
        opposite ramp never comes out negative. */
    bool setFadeRelative (double fraction, double length, double& fade, double& edge, double& otherFade, double& otherEdge)
    {
        // With a length of 100, a fraction of 0.75 gives a fade of 75; an opposite fade of 50 with
        // its edge at 40 then becomes 25 with its edge at 25. The result is true only if something
        // besides the fade itself had to move.
        fade = std::min (fraction, 1.0) * length;
        bool changed = false;

        if (edge > fade)
        {
            edge = fade;
            changed = true;
        }

        if (otherFade + fade > length)
        {
            fitOtherFade (length, fade, otherFade, otherEdge);
            changed = true;
        }

        return changed;
    }

    bool setEdgeRelative (double fraction, double length, double& fade, double& edge, double& otherFade, double& otherEdge)
    {
        const auto value = fraction > 1.0 ? length : fraction * length;
        edge = value;

        // An edge inside the fade moves alone. Beyond it, the edge pushes the fade along: with
        // length 100, fade 20 and opposite fade 80, an edge at 30 makes the fade 30 and the
        // opposite one 70.
        if (value <= fade)
            return false;

        fade = value;

        if (otherFade + value > length)
            fitOtherFade (length, value, otherFade, otherEdge);

        return true;
    }

    void copyFade (double length, double otherFade, double otherEdge, double otherCurve,
                   double& fade, double& edge, double& curve, double& oppositeFade, double& oppositeEdge)
    {
        // The source clip may be longer than this one, so its values are cut to fit: a fade of 60
        // with its edge at 50 becomes 40 and 40 in a clip of 40, and the opposite fade drops to 0.
        fade = std::min (length, otherFade);
        edge = std::min (fade, otherEdge);
        curve = otherCurve;

        if (length < oppositeFade + fade)
            fitOtherFade (length, fade, oppositeFade, oppositeEdge);
    }

    template <typename Value>
    void readIfPresent (const nlohmann::json& object, const char* key, Value& target)
    {
        if (object.contains (key))
            target = object.at (key).get<Value>();
    }
}

ClipGain::ClipGain (PlayListItem* ownerClip)
    : owner (ownerClip)
{
}

double ClipGain::getGain (int channel) const
{
    if (channel < 0 || (size_t) channel >= gains.size())
        return 1.0;

    return gains[(size_t) channel];
}

void ClipGain::setGain (int channel, bool applyNow, double gain)
{
    if (channel < 0)
        return;

    // Channels without an entry count as 1.0 in getGain, so the gap is filled with that: setting
    // channel 3 on a list of one entry adds channels 1 and 2 at unity.
    while ((size_t) channel >= gains.size())
        gains.push_back (1.0);

    gains[(size_t) channel] = gain;

    if (! applyNow || owner == nullptr)
        return;

    for (const auto& voice : owner->sources)
    {
        if (voice == nullptr)
            continue;

        const auto* resource = voice->getResource();
        const auto& transport = voice->getTransportSource();

        // Only a voice that feeds this channel and is playing takes the gain at once; for others
        // it is just stored.
        if (resource != nullptr && resource->getChannelMapping().getDestinationChannel() == channel
            && transport != nullptr && transport->isPlaying())
            transport->setGain ((float) gain);
    }
}

void ClipGain::removeGain (int channel)
{
    // The entries behind move down by one: removing channel 1 from 1.0, 0.5, 0.8 leaves 0.8 as
    // channel 1. A channel past the end has nothing stored.
    if (channel >= 0 && (size_t) channel < gains.size())
        gains.erase (gains.begin() + channel);
}

void ClipGain::copyGainVectorFrom (const ClipGain& other)
{
    gains = other.gains;
}

void ClipGain::copyGainsFrom (const ClipGain& other)
{
    // Taken as they are, in clocks, without the fitting to this clip's length that copyFadeInFrom
    // and copyFadeOutFrom do.
    gains = other.gains;
    fadeIn = other.fadeIn;
    fadeOut = other.fadeOut;
    fadeInStart = other.fadeInStart;
    fadeOutEnd = other.fadeOutEnd;
    fadeInCurve = other.fadeInCurve;
    fadeOutCurve = other.fadeOutCurve;
}

void ClipGain::copyFadeInFrom (const ClipGain& other)
{
    copyFade (getClipLength(), other.fadeIn, other.fadeInStart, other.fadeInCurve,
              fadeIn, fadeInStart, fadeInCurve, fadeOut, fadeOutEnd);
}

void ClipGain::copyFadeOutFrom (const ClipGain& other)
{
    copyFade (getClipLength(), other.fadeOut, other.fadeOutEnd, other.fadeOutCurve,
              fadeOut, fadeOutEnd, fadeOutCurve, fadeIn, fadeInStart);
}

double ClipGain::setFadeInCurve (double curve)
{
    fadeInCurve = clampCurve (curve);
    return fadeInCurve;
}

double ClipGain::setFadeOutCurve (double curve)
{
    fadeOutCurve = clampCurve (curve);
    return fadeOutCurve;
}

bool ClipGain::setFadeInRelative (double fraction)
{
    return setFadeRelative (fraction, getClipLength(), fadeIn, fadeInStart, fadeOut, fadeOutEnd);
}

bool ClipGain::setFadeOutRelative (double fraction)
{
    return setFadeRelative (fraction, getClipLength(), fadeOut, fadeOutEnd, fadeIn, fadeInStart);
}

bool ClipGain::setFadeInStartRelative (double fraction)
{
    return setEdgeRelative (fraction, getClipLength(), fadeIn, fadeInStart, fadeOut, fadeOutEnd);
}

bool ClipGain::setFadeOutEndRelative (double fraction)
{
    return setEdgeRelative (fraction, getClipLength(), fadeOut, fadeOutEnd, fadeIn, fadeInStart);
}

double ClipGain::getFadeInRelative() const
{
    const auto length = getClipLength();
    // An empty or ownerless clip has length 0 and gives 0 instead of a division by zero.
    return length > 0.0 ? fadeIn / length : 0.0;
}

double ClipGain::getFadeOutRelative() const
{
    const auto length = getClipLength();
    return length > 0.0 ? fadeOut / length : 0.0;
}

double ClipGain::getFadeInStartRelative() const
{
    const auto length = getClipLength();
    return length > 0.0 ? fadeInStart / length : 0.0;
}

double ClipGain::getFadeOutEndRelative() const
{
    const auto length = getClipLength();
    return length > 0.0 ? fadeOutEnd / length : 0.0;
}

double ClipGain::getFadeIn (TimeUnit unit) const       { return toUnit (fadeIn, unit); }
double ClipGain::getFadeInStart (TimeUnit unit) const  { return toUnit (fadeInStart, unit); }
double ClipGain::getFadeOut (TimeUnit unit) const      { return toUnit (fadeOut, unit); }
double ClipGain::getFadeOutEnd (TimeUnit unit) const   { return toUnit (fadeOutEnd, unit); }

void ClipGain::writeToJson (nlohmann::json& object) const
{
    if (fadeIn > 0.0)
        object["fade_in_clocks"] = fadeIn;
    if (fadeOut > 0.0)
        object["fade_out_clocks"] = fadeOut;
    if (fadeInStart != 0.0)
        object["fade_in_start_clocks"] = fadeInStart;
    if (fadeOutEnd != 0.0)
        object["fade_out_end_clocks"] = fadeOutEnd;
    if (fadeInCurve != defaultCurve)
        object["fade_in_curve"] = fadeInCurve;
    if (fadeOutCurve != defaultCurve)
        object["fade_out_curve"] = fadeOutCurve;
    if (! gains.empty())
    {
        // A copy is clamped, so the live gains keep their values. An empty list is not written,
        // which makes readFromJson take the region's gains.
        auto stored = gains;

        for (auto& gain : stored)
            gain = clampGain (gain);

        object["gain_vector"] = std::move (stored);
    }
}

void ClipGain::readFromJson (const nlohmann::json& object)
{
    fadeIn = 0.0;
    fadeOut = 0.0;
    fadeInStart = 0.0;
    fadeOutEnd = 0.0;
    fadeInCurve = defaultCurve;
    fadeOutCurve = defaultCurve;

    if (object.is_object())
    {
        readIfPresent (object, "fade_in_clocks", fadeIn);
        readIfPresent (object, "fade_out_clocks", fadeOut);
        readIfPresent (object, "fade_in_start_clocks", fadeInStart);
        readIfPresent (object, "fade_out_end_clocks", fadeOutEnd);

        if (object.contains ("fade_in_curve"))
            fadeInCurve = clampCurve (object.at ("fade_in_curve").get<double>());
        if (object.contains ("fade_out_curve"))
            fadeOutCurve = clampCurve (object.at ("fade_out_curve").get<double>());

        if (object.contains ("gain_vector"))
        {
            gains = readGains (object.at ("gain_vector"));
            return;
        }
    }

    // Without stored gains the clip starts from those of its region, or from an empty list, which
    // getGain reads as 1.0 for each channel.
    if (owner != nullptr && owner->region != nullptr)
        gains = owner->region->record.gainVector;
    else
        gains.clear();
}

double ClipGain::getClipLength() const
{
    if (owner == nullptr)
        return 0.0;

    const auto range = owner->getRegionRange (timeunit::clocks);
    return range.second - range.first;
}

double ClipGain::toUnit (double clocks, TimeUnit unit) const
{
    if (unit == timeunit::clocks)
        return clocks;

    if (unit != timeunit::seconds || owner == nullptr)
        return 0.0;

    // The tempo comes from the clip's container, or from its region when the container is missing
    // or has no provider.
    std::shared_ptr<TempoProvider> provider;

    if (owner->container != nullptr)
        provider = owner->container->tempoProvider;

    if (provider == nullptr && owner->region != nullptr)
        provider = owner->region->tempoProvider;

    // k is clocks per second at the current tempo: if it is 48, then 96 clocks give 2 seconds.
    // Without a provider or with a tempo of 0 the result is 0.
    const auto k = provider != nullptr ? provider->getTempo() * clocksPerSecondPerBpm : 0.0;
    return k > 0.0 ? clocks / k : 0.0;
}

} // namespace torvex
