#pragma once

#include "model/TimeUnit.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace torvex
{

class PlayListItem;

/** The gain record of one clip: a gain per track channel, a fade-in and a
    fade-out ramp with movable edges, and a curve for each ramp. Fades are
    stored in clocks along the clip's source audio. */
class ClipGain
{
public:
    explicit ClipGain (PlayListItem* owner);

    double getGain (int channel) const;
    void setGain (int channel, bool applyNow, double gain);
    void removeGain (int channel);

    void copyGainVectorFrom (const ClipGain& other);
    void copyGainsFrom (const ClipGain& other);
    void copyFadeInFrom (const ClipGain& other);
    void copyFadeOutFrom (const ClipGain& other);

    double setFadeInCurve (double curve);
    double setFadeOutCurve (double curve);

    bool setFadeInRelative (double fraction);
    bool setFadeOutRelative (double fraction);
    bool setFadeInStartRelative (double fraction);
    bool setFadeOutEndRelative (double fraction);

    double getFadeInRelative() const;
    double getFadeOutRelative() const;
    double getFadeInStartRelative() const;
    double getFadeOutEndRelative() const;

    double getFadeIn (TimeUnit unit) const;
    double getFadeInStart (TimeUnit unit) const;
    double getFadeOut (TimeUnit unit) const;
    double getFadeOutEnd (TimeUnit unit) const;

    /** Adds the clip gain keys to an object. */
    void writeToJson (nlohmann::json& object) const;
    /** Resets the record and reads the keys present. */
    void readFromJson (const nlohmann::json& object);

    PlayListItem* owner = nullptr;
    std::vector<double> gains;
    double fadeIn = 0.0;
    double fadeOut = 0.0;
    double fadeInStart = 0.0;
    double fadeOutEnd = 0.0;
    double fadeInCurve = 0.5;
    double fadeOutCurve = 0.5;

private:
    /** The owner's region length in clocks. */
    double getClipLength() const;
    double toUnit (double clocks, TimeUnit unit) const;
};

} // namespace torvex
