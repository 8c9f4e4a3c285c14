/*
 * Pins down the volume shape a clip carries: a gain per channel plus fade-in and fade-out ramps
 * with curves. Fades are stored in clocks but can be edited as fractions of the clip length, and
 * such an edit moves the other edges when the ramps would otherwise overlap or leave the clip.
 * Many tests write a starting shape straight into the fields, call one operation and compare the
 * result. Shapes are also copied between clips and saved to JSON, where a full copy and the reader
 * skip the fitting that the relative setters do.
 */
#include "engine/ClipTransportSource.h"
#include "engine/VoiceSource.h"
#include "model/AudioRegion.h"
#include "model/ClipGain.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "support/TestDocument.h"
#include "support/TestVoices.h"
#include "support/TimeUnitNames.h"

#include <gtest/gtest.h>
#include <functional>

using namespace torvex;
using namespace torvex::test;

namespace
{
    struct ClipGainTest : ::testing::Test
    {
        ClipGainTest()
        {
            track = doc.container->addTrack ("");
            group = track->addResourceGroup();
        }

        // The region runs from 0 to lengthClocks, so that number is also the length the relative
        // fades refer to; 0 gives an empty clip.
        std::shared_ptr<PlayListItem> clip (double lengthClocks, double position = 0.0)
        {
            auto region = group->regions->addRegion ("Clip", track, group, 0.0, lengthClocks, clocks);
            return track->playList->addRegionAt (region, clocks, position);
        }

        TestDocument doc;
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<ResourceGroup> group;
    };

    struct Fades
    {
        // The tables fill these by position, in clocks. fadeInStart counts from the clip's start
        // and fadeOutEnd backwards from its end, so a negative value puts that edge outside the
        // clip.
        double fadeIn = 0, fadeOut = 0, fadeInStart = 0, fadeOutEnd = 0;

        static Fades of (const ClipGain& g) { return { g.fadeIn, g.fadeOut, g.fadeInStart, g.fadeOutEnd }; }

        // Writes the fields directly, past the setters' limits, so a test can start from shapes a
        // setter would have corrected.
        void applyTo (ClipGain& g) const
        {
            g.fadeIn = fadeIn;
            g.fadeOut = fadeOut;
            g.fadeInStart = fadeInStart;
            g.fadeOutEnd = fadeOutEnd;
        }

        bool operator== (const Fades& o) const
        {
            return fadeIn == o.fadeIn && fadeOut == o.fadeOut && fadeInStart == o.fadeInStart && fadeOutEnd == o.fadeOutEnd;
        }
    };

    // GoogleTest finds this operator through the argument's namespace and prints the four values
    // when a comparison fails.
    std::ostream& operator<< (std::ostream& out, const Fades& f)
    {
        return out << "{in " << f.fadeIn << ", out " << f.fadeOut << ", inStart " << f.fadeInStart
                   << ", outEnd " << f.fadeOutEnd << "}";
    }
}

TEST_F (ClipGainTest, GainsPerChannel)
{
    auto item = clip (96);
    auto& gain = item->clipGain;
    EXPECT_EQ (gain.owner, item.get());

    gain.gains = { 0.5 };
    // A channel without an entry has gain 1.0, so a short or empty vector is valid.
    EXPECT_EQ (gain.getGain (3), 1.0);
    EXPECT_EQ (gain.getGain (-1), 1.0);
    EXPECT_EQ (gain.getGain (0), 0.5);

    // Writing index 3 of a one-entry vector fills 1 and 2 with 1.0, the gain they already
    // reported.
    gain.setGain (3, false, 0.8);
    EXPECT_EQ (gain.gains, (std::vector<double> { 0.5, 1.0, 1.0, 0.8 }));

    // Removal closes the gap, so the 0.8 of channel 3 now belongs to channel 2.
    gain.removeGain (1);
    EXPECT_EQ (gain.gains, (std::vector<double> { 0.5, 1.0, 0.8 }));

    gain.setGain (-1, false, 0.1);
    gain.removeGain (-1);
    gain.removeGain (3);
    EXPECT_EQ (gain.gains, (std::vector<double> { 0.5, 1.0, 0.8 }));
}

TEST_F (ClipGainTest, SetGainReachesPlayingVoicesOfTheChannel)
{
    auto left = doc.resourceContainer->addResource (juce::URL(), nullptr, track, group, 0, 0);
    auto right = doc.resourceContainer->addResource (juce::URL(), nullptr, track, group, 1, 0);
    ASSERT_EQ (right->getChannelMapping().getDestinationChannel(), 1);

    auto item = clip (96);
    auto leftPlaying = std::make_shared<test::TestVoice> (left.get());
    auto rightStopped = std::make_shared<test::TestVoice> (right.get());
    auto rightPlaying = std::make_shared<test::TestVoice> (right.get());
    leftPlaying->getTransportSource()->start();
    rightPlaying->getTransportSource()->start();
    // One voice per case: another channel, the right channel but stopped, an empty slot that must
    // be skipped, and the right channel playing. Only the last one may receive the gain.
    item->sources = { leftPlaying, rightStopped, nullptr, rightPlaying };

    item->clipGain.setGain (1, true, 0.25);
    EXPECT_EQ (rightPlaying->getTransportSource()->getGain(), 0.25f);
    EXPECT_EQ (rightStopped->getTransportSource()->getGain(), 1.0f);
    EXPECT_EQ (leftPlaying->getTransportSource()->getGain(), 1.0f);

    item->clipGain.setGain (0, false, 0.5);
    EXPECT_EQ (leftPlaying->getTransportSource()->getGain(), 1.0f) << "not applied now";
    EXPECT_EQ (item->clipGain.getGain (0), 0.5);

    // The item stays in the play list after this test body; clearing drops its shares, so the
    // voices end here and not with the document.
    item->sources.clear();
}

TEST_F (ClipGainTest, RelativeFadesKeepTheRampsInsideTheClip)
{
    struct Case
    {
        const char* what;
        double length;
        Fades before;
        std::function<bool (ClipGain&)> change;
        // The setter's expected result: true if an edge other than the one being set had to move.
        bool changedOther;
        Fades after;
    };

    // The edge being set wins and the others give way. Of 960 clocks, a fade-in of 0.75 is 720,
    // which leaves 240 and cuts the fade-out from 480. A fade-in of 0.025 is 24 and pulls its
    // start down from 48. In the row that pushes both, the fade-out end at 480 raises the fade-out
    // from 96 to 480, which cuts the fade-in from 800 and its start from 700, both to 480.
    const Case cases[] = {
        { "fade-in grows into fade-out",   960, { 0, 480, 0, 0 },     [] (auto& g) { return g.setFadeInRelative (0.75); },      true,  { 720, 240, 0, 0 } },
        { "fade-out edge follows",         960, { 0, 480, 0, 300 },   [] (auto& g) { return g.setFadeInRelative (0.75); },      true,  { 720, 240, 0, 240 } },
        { "fade-in below its start",       960, { 96, 0, 48, 0 },     [] (auto& g) { return g.setFadeInRelative (0.025); },     true,  { 24, 0, 24, 0 } },
        { "fade-in fits",                  960, { 0, 480, 0, 0 },     [] (auto& g) { return g.setFadeInRelative (0.25); },      false, { 240, 480, 0, 0 } },
        { "fade-in beyond the clip",       960, { 0, 96, 0, 48 },     [] (auto& g) { return g.setFadeInRelative (1.6); },       true,  { 960, 0, 0, 0 } },
        { "fade-out beyond the clip",      960, { 96, 0, 48, 0 },     [] (auto& g) { return g.setFadeOutRelative (3.0); },      true,  { 0, 960, 0, 0 } },
        { "fade-out twin",                 960, { 480, 0, 300, 0 },   [] (auto& g) { return g.setFadeOutRelative (0.75); },     true,  { 240, 720, 240, 0 } },
        { "start above 1 is the length",   960, { 0, 100, 0, 50 },    [] (auto& g) { return g.setFadeInStartRelative (1.5); },  true,  { 960, 0, 960, 0 } },
        { "negative start",                960, {},                   [] (auto& g) { return g.setFadeInStartRelative (-0.1); }, false, { 0, 0, -96, 0 } },
        { "start inside the ramp",         960, { 480, 0, 0, 0 },     [] (auto& g) { return g.setFadeInStartRelative (0.25); }, false, { 480, 0, 240, 0 } },
        { "fade-out end past the end",     960, {},                   [] (auto& g) { return g.setFadeOutEndRelative (-0.05); }, false, { 0, 0, 0, -48 } },
        { "fade-out end pushes both",      960, { 800, 96, 700, 0 },  [] (auto& g) { return g.setFadeOutEndRelative (0.5); },   true,  { 480, 480, 480, 480 } },
        { "empty clip",                    0,   {},                   [] (auto& g) { return g.setFadeInRelative (0.5); },       false, {} },
        { "empty clip, edge above 1",      0,   {},                   [] (auto& g) { return g.setFadeOutEndRelative (2.0); },   false, {} },
    };

    for (const auto& c : cases)
    {
        auto item = clip (c.length);
        auto& gain = item->clipGain;
        c.before.applyTo (gain);

        EXPECT_EQ (c.change (gain), c.changedOther) << c.what;
        EXPECT_EQ (Fades::of (gain), c.after) << c.what;
    }
}

TEST_F (ClipGainTest, RelativeGettersAndUnits)
{
    auto item = clip (960);
    auto& gain = item->clipGain;
    // The relative values are these divided by 960: 240 gives 0.25 and -48 gives -0.05. At 48
    // clocks per second, 96 clocks are 2.0 seconds.
    Fades { 240, 96, -48, -96 }.applyTo (gain);

    EXPECT_EQ (gain.getFadeInRelative(), 0.25);
    EXPECT_EQ (gain.getFadeOutRelative(), 0.1);
    EXPECT_EQ (gain.getFadeInStartRelative(), -0.05);
    EXPECT_EQ (gain.getFadeOutEndRelative(), -0.1);

    EXPECT_EQ (gain.getFadeIn (clocks), 240);
    EXPECT_DOUBLE_EQ (gain.getFadeOut (seconds), 2.0);
    EXPECT_DOUBLE_EQ (gain.getFadeInStart (seconds), -1.0);
    EXPECT_DOUBLE_EQ (gain.getFadeOutEnd (seconds), -2.0);
    // 2 is neither clocks nor seconds, and such a unit answers 0.0.
    EXPECT_EQ (gain.getFadeIn (2), 0.0);
    EXPECT_EQ (gain.getFadeOutEnd (2), 0.0);

    auto empty = clip (0);
    // A zero length cannot be divided by, so the answer is 0.0 even though a fade is stored.
    empty->clipGain.fadeIn = 100;
    EXPECT_EQ (empty->clipGain.getFadeInRelative(), 0.0);
}

TEST_F (ClipGainTest, FadeOutEndPastTheClipExtendsTheLane)
{
    auto item = clip (960);
    // Fades are kept in clocks before speed is applied. At double speed the 48 clocks past the end
    // last 24 on the lane, and the clip's 960 last 480.
    item->setSpeedRatio (2.0);
    item->clipGain.setFadeOutEndRelative (-0.05);

    EXPECT_EQ (item->clipGain.fadeOutEnd, -48);
    EXPECT_DOUBLE_EQ (item->getFadeOutTail (clocks), 24.0);
    EXPECT_DOUBLE_EQ (track->playList->getLength (clocks), 480.0 + 24.0);
}

TEST_F (ClipGainTest, CurvesAreClamped)
{
    auto item = clip (96);
    auto& gain = item->clipGain;

    // Pairs of given and stored value: the range is 0.1 to 4.0 with both ends allowed, and the
    // setter returns what it stored.
    for (const auto& [given, stored] : std::vector<std::pair<double, double>> { { 0, 0.1 }, { 10, 4.0 }, { 1.0, 1.0 }, { 0.1, 0.1 }, { 4.0, 4.0 } })
    {
        EXPECT_EQ (gain.setFadeInCurve (given), stored) << given;
        EXPECT_EQ (gain.fadeInCurve, stored) << given;
        EXPECT_EQ (gain.setFadeOutCurve (given), stored) << given;
        EXPECT_EQ (gain.fadeOutCurve, stored) << given;
    }
}

TEST_F (ClipGainTest, CopiesBetweenClips)
{
    auto source = clip (960);
    source->clipGain.gains = { 0.5, 0.25 };
    // 500 and 500 exceed the clip's own 960, and the curves below lie outside the setters' range,
    // so each copy shows whether it checks what it takes over.
    Fades { 500, 500, 450, -20 }.applyTo (source->clipGain);
    source->clipGain.fadeInCurve = 7.0;
    source->clipGain.fadeOutCurve = 0.05;

    // A full copy is verbatim: the 500-clock ramps stay although this clip has just 400 clocks.
    // The owner is not copied, as it must go on pointing at the receiving clip.
    auto whole = clip (400);
    whole->clipGain.copyGainsFrom (source->clipGain);
    EXPECT_EQ (whole->clipGain.gains, source->clipGain.gains);
    EXPECT_EQ (Fades::of (whole->clipGain), Fades::of (source->clipGain));
    EXPECT_EQ (whole->clipGain.fadeInCurve, 7.0);
    EXPECT_EQ (whole->clipGain.fadeOutCurve, 0.05);
    EXPECT_EQ (whole->clipGain.owner, whole.get());

    auto vectorOnly = clip (400);
    vectorOnly->clipGain.copyGainVectorFrom (source->clipGain);
    EXPECT_EQ (vectorOnly->clipGain.gains, source->clipGain.gains);
    EXPECT_EQ (Fades::of (vectorOnly->clipGain), Fades());

    auto first = clip (400);
    Fades { 0, 100, 0, 50 }.applyTo (first->clipGain);
    // Copying one ramp does fit it to the target: 500 and 450 are both cut to 400, which leaves no
    // room for the old fade-out of 100.
    first->clipGain.copyFadeInFrom (source->clipGain);
    EXPECT_DOUBLE_EQ (first->clipGain.fadeIn, 400);
    EXPECT_DOUBLE_EQ (first->clipGain.fadeInStart, 400);
    EXPECT_NEAR (first->clipGain.fadeOut, 0, 1e-9);
    EXPECT_LE (first->clipGain.fadeOutEnd, first->clipGain.fadeOut);
    EXPECT_EQ (first->clipGain.fadeInCurve, 7.0) << "copied unclamped";
    EXPECT_TRUE (first->clipGain.gains.empty());

    auto last = clip (400);
    Fades { 100, 0, 50, 0 }.applyTo (last->clipGain);
    last->clipGain.copyFadeOutFrom (source->clipGain);
    EXPECT_DOUBLE_EQ (last->clipGain.fadeOut, 400);
    // An end of -20 lies past the clip and takes no room inside it, so it survives the fit.
    EXPECT_EQ (last->clipGain.fadeOutEnd, -20);
    EXPECT_NEAR (last->clipGain.fadeIn, 0, 1e-9);
    EXPECT_LE (last->clipGain.fadeInStart, last->clipGain.fadeIn);
    EXPECT_EQ (last->clipGain.fadeOutCurve, 0.05);
}

TEST_F (ClipGainTest, WritesOnlyKeysAwayFromTheirDefaults)
{
    auto item = clip (960);
    auto& gain = item->clipGain;

    auto object = nlohmann::json::object();
    gain.writeToJson (object);
    EXPECT_EQ (object, nlohmann::json::object());

    Fades { 24, 0, -6, 0 }.applyTo (gain);
    gain.fadeInCurve = 2.0;
    gain.gains = { 1.0, 0.5 };
    object = nlohmann::json::object();
    gain.writeToJson (object);
    EXPECT_EQ (object, nlohmann::json::parse (R"({"fade_in_clocks": 24, "fade_in_start_clocks": -6,
                                                 "fade_in_curve": 2.0, "gain_vector": [1.0, 0.5]})"));

    // A negative fade length such as -5 is left out, while the start and end edges may be negative
    // and are written when not zero. The fade-in curve is back at its default of 0.5 and is
    // omitted too.
    Fades { -5, 12, 0, -3 }.applyTo (gain);
    gain.fadeInCurve = 0.5;
    gain.fadeOutCurve = 1.5;
    gain.gains.clear();
    // The writer adds to the caller's object, so keys already in it must survive.
    object = { { "region_id", 3 } };
    gain.writeToJson (object);
    EXPECT_EQ (object, nlohmann::json::parse (R"({"region_id": 3, "fade_out_clocks": 12, "fade_out_end_clocks": -3,
                                                 "fade_out_curve": 1.5})"));
}

TEST_F (ClipGainTest, ReaderResetsThenReadsPresentKeys)
{
    auto item = clip (960);
    auto& gain = item->clipGain;
    // Fallback for a missing gain_vector key; a key with an empty list counts as present and
    // yields no gains.
    item->getRegion()->record.gainVector = { 0.7 };

    // Gives the fades, curves and gains non-default values, so that anything the reader fails to
    // reset shows up.
    const auto reset = [&]
    {
        Fades { 10, 20, 5, 6 }.applyTo (gain);
        gain.fadeInCurve = gain.fadeOutCurve = 3.0;
        gain.gains = { 0.1, 0.2 };
    };

    reset();
    gain.readFromJson (nlohmann::json::parse (R"({"fade_in_clocks": 5000, "fade_in_start_clocks": 6000,
                                                  "fade_in_curve": 0, "fade_out_curve": 9, "gain_vector": []})"));
    EXPECT_EQ (Fades::of (gain), (Fades { 5000, 0, 6000, 0 })) << "fades are not checked";
    EXPECT_EQ (gain.fadeInCurve, 0.1);
    EXPECT_EQ (gain.fadeOutCurve, 4.0);
    EXPECT_TRUE (gain.gains.empty());

    reset();
    gain.readFromJson (nlohmann::json::parse (R"({"fade_out_clocks": 12, "fade_out_end_clocks": -3})"));
    EXPECT_EQ (Fades::of (gain), (Fades { 0, 12, 0, -3 }));
    EXPECT_EQ (gain.fadeInCurve, 0.5);
    EXPECT_EQ (gain.gains, (std::vector<double> { 0.7 })) << "the region's gains";

    reset();
    // A null value acts like an object without keys.
    gain.readFromJson (nlohmann::json());
    EXPECT_EQ (Fades::of (gain), Fades());
    EXPECT_EQ (gain.fadeOutCurve, 0.5);
    EXPECT_EQ (gain.gains, (std::vector<double> { 0.7 }));

    EXPECT_THROW (gain.readFromJson (nlohmann::json::parse (R"({"fade_in_clocks": "long"})")), nlohmann::json::type_error);
}

TEST_F (ClipGainTest, RoundTripThroughJson)
{
    auto source = clip (960);
    // None of these values is a default, so each key is written and read back. The curves stay
    // within 0.1 to 4.0, since the reader would clamp others.
    Fades { 96, 48, -12, -24 }.applyTo (source->clipGain);
    source->clipGain.fadeInCurve = 1.5;
    source->clipGain.fadeOutCurve = 0.25;
    source->clipGain.gains = { 0.5, 1.0, 0.0 };

    auto object = nlohmann::json::object();
    source->clipGain.writeToJson (object);

    auto target = clip (960);
    target->clipGain.readFromJson (object);

    EXPECT_EQ (Fades::of (target->clipGain), Fades::of (source->clipGain));
    EXPECT_EQ (target->clipGain.fadeInCurve, 1.5);
    EXPECT_EQ (target->clipGain.fadeOutCurve, 0.25);
    EXPECT_EQ (target->clipGain.gains, source->clipGain.gains);
}
