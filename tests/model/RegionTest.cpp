/*
 * Exercises audio regions and the container that holds them for a resource group. The first tests
 * cover one region's range: its storage in seconds, conversion to clocks, setters, and fitting to
 * the length of the group's audio. Later ones cover the container, where adding, copying, naming,
 * selecting and removing regions also affect record ids and the clips in the track's lane. Each
 * fixture test gets a fresh document with one track and one group. Messages go to standard output,
 * so tests capture and compare that text too.
 */
#include "model/AudioRegion.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "storage/ProjectFolders.h"
#include "support/AudioFixtures.h"
#include "support/ResourceGroupLines.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>

using namespace torvex;
using namespace torvex::test;

namespace
{
    const std::string invalidRangeMessage = "AudioRegion::setRegionData invalid range\n\n";
    // Comparisons with this value are false, so it shows whether a range check rejects bad input
    // or lets it through.
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

    struct RegionFixture : ::testing::Test
    {
        RegionFixture()
        {
            track = doc.container->addTrack ("");
            group = track->addResourceGroup();
        }

        AudioRegionContainer& regions() { return *group->regions; }

        // The default range of 1 to 2 s equals 48 to 96 clocks at the document's starting tempo,
        // the base of most expected values below.
        std::shared_ptr<AudioRegion> region (const juce::String& name, double start = 1.0, double end = 2.0)
        {
            return regions().addRegion (name, track, group, start, end, timeunit::seconds);
        }

        // A resource without a file whose length is the given seconds.
        std::shared_ptr<AudioResource> resourceOfLength (double seconds, std::shared_ptr<ResourceGroup> owner = {})
        {
            auto resource = doc.resourceContainer->addResource (juce::URL(), nullptr, track, owner != nullptr ? owner : group, -1, -1);
            resource->storedLengthSeconds = seconds;
            return resource;
        }

        std::shared_ptr<PlayListItem> clipOf (const std::shared_ptr<AudioRegion>& r, double position)
        {
            return track->playList->addRegionAt (r, timeunit::clocks, position);
        }

        // Compares pointers, so a region with the same name and range does not count.
        int clipsPlaying (const std::shared_ptr<AudioRegion>& r) const
        {
            int n = 0;
            for (const auto& item : track->playList->getItems())
                n += item->getRegion() == r ? 1 : 0;
            return n;
        }

        TestDocument doc;
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<ResourceGroup> group;
    };

    juce::SparseSet<int> rowsOf (std::initializer_list<int> values)
    {
        juce::SparseSet<int> set;
        // Ranges exclude their end, so v to v + 1 is a single row.
        for (auto v : values)
            set.addRange ({ v, v + 1 });
        return set;
    }

}

TEST (FormatTwoDigits, PadsToAtLeastTwoDigits)
{
    // The width is a minimum: 123 keeps its three digits.
    const std::pair<long, const char*> cases[] = { { 0, "00" }, { 1, "01" }, { 7, "07" }, { 12, "12" }, { 123, "123" } };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (formatTwoDigits (value), text) << value;
}

TEST_F (RegionFixture, NewRegionHasDefaultsAndItsPosition)
{
    auto first = regions().createRegion (track, group);
    auto second = regions().createRegion (track, group);

    EXPECT_EQ (first->record.id, 0);
    EXPECT_EQ (second->record.id, 1);
    EXPECT_EQ (second->getName(), "");
    EXPECT_EQ (second->getRegionData (timeunit::seconds), TimeRange (0.0, 0.0));
    // The record's track and group ids stay at -1 although the region already points at both
    // objects.
    EXPECT_EQ (second->record.trackId, -1);
    EXPECT_EQ (second->record.resourceGroupId, -1);
    EXPECT_FALSE (second->record.recording);
    EXPECT_EQ (second->getTrack(), track);
    EXPECT_EQ (second->getResourceGroup(), group);
}

TEST_F (RegionFixture, ClocksFollowTheCurrentTempo)
{
    auto r = region ("a", 1.0, 2.0);

    EXPECT_EQ (r->getRegionData (timeunit::clocks), TimeRange (48.0, 96.0));
    EXPECT_EQ (r->getRegionData (2), TimeRange (0.0, 0.0));

    // The range is stored in seconds. Halving the rate from 48 to 24 clocks per second changes the
    // clock values and leaves the seconds alone.
    doc.tempoProvider->tempo = 60.0;
    EXPECT_EQ (r->getRegionData (timeunit::clocks), TimeRange (24.0, 48.0));
    EXPECT_EQ (r->getRegionData (timeunit::seconds), TimeRange (1.0, 2.0));
}

TEST_F (RegionFixture, SetRegionDataRejectsReversedRangesAndUnknownUnits)
{
    struct Case { TimeUnit unit; double start, end; TimeRange expected; bool complains; };
    // A rejected call keeps the old 1 to 2 s. An empty range is allowed, and 48 to 144 clocks
    // become 1 to 3 s. Not-a-number on either side counts as an invalid range and prints the
    // message, while an unknown unit with an ordered range is ignored silently.
    const Case cases[] = {
        { timeunit::seconds, 3.0, 4.5, { 3.0, 4.5 }, false },
        { timeunit::seconds, 2.0, 2.0, { 2.0, 2.0 }, false },
        { timeunit::clocks, 48.0, 144.0, { 1.0, 3.0 }, false },
        { timeunit::clocks, 96.0, 48.0, { 1.0, 2.0 }, true },
        { timeunit::seconds, notANumber, 1.0, { 1.0, 2.0 }, true },
        { timeunit::seconds, 0.0, notANumber, { 1.0, 2.0 }, true },
        { 2, 0.0, 1.0, { 1.0, 2.0 }, false },
        { 2, 1.0, 0.0, { 1.0, 2.0 }, true }, // the range is checked before the unit
    };

    for (const auto& c : cases)
    {
        auto r = region ("a", 1.0, 2.0);
        const auto printed = captureStdout ([&] { r->setRegionData (c.unit, c.start, c.end); });

        EXPECT_EQ (r->getRegionData (timeunit::seconds), c.expected) << c.unit << " " << c.start << " " << c.end;
        EXPECT_EQ (printed, c.complains ? invalidRangeMessage : std::string()) << c.unit << " " << c.start << " " << c.end;
    }
}

TEST_F (RegionFixture, StartEndAndLengthSettersKeepTheRangeOrdered)
{
    using Setter = void (AudioRegion::*) (TimeUnit, double);
    struct Case { const char* what; Setter set; TimeUnit unit; double value; TimeRange expected; };
    // A start beyond the end, or an end before the start, is ignored and not clamped: 97 clocks
    // lie just past the end at 96, and 47 just before the start at 48. A start equal to the end is
    // accepted. Lengths behave differently: negative ones and not-a-number become 0, which gives 1
    // to 1 s. A length of 96 clocks is 2 s, so the end moves to 3 s.
    const Case cases[] = {
        { "start past end",        &AudioRegion::setRegionStart,  timeunit::seconds, 3.0,   { 1.0, 2.0 } },
        { "start at end",          &AudioRegion::setRegionStart,  timeunit::seconds, 2.0,   { 2.0, 2.0 } },
        { "start earlier",         &AudioRegion::setRegionStart,  timeunit::seconds, 0.5,   { 0.5, 2.0 } },
        { "start in clocks",       &AudioRegion::setRegionStart,  timeunit::clocks,  24.0,  { 0.5, 2.0 } },
        { "start past end clocks", &AudioRegion::setRegionStart,  timeunit::clocks,  97.0,  { 1.0, 2.0 } },
        { "start other unit",      &AudioRegion::setRegionStart,  2,                 0.0,   { 1.0, 2.0 } },
        { "end before start",      &AudioRegion::setRegionEnd,    timeunit::seconds, 0.5,   { 1.0, 2.0 } },
        { "end later",             &AudioRegion::setRegionEnd,    timeunit::seconds, 3.0,   { 1.0, 3.0 } },
        { "end in clocks",         &AudioRegion::setRegionEnd,    timeunit::clocks,  144.0, { 1.0, 3.0 } },
        { "end before clocks",     &AudioRegion::setRegionEnd,    timeunit::clocks,  47.0,  { 1.0, 2.0 } },
        { "end other unit",        &AudioRegion::setRegionEnd,    3,                 5.0,   { 1.0, 2.0 } },
        { "negative length",       &AudioRegion::setRegionLength, timeunit::seconds, -1.0,  { 1.0, 1.0 } },
        { "length",                &AudioRegion::setRegionLength, timeunit::seconds, 0.5,   { 1.0, 1.5 } },
        { "nan length",            &AudioRegion::setRegionLength, timeunit::seconds, notANumber,   { 1.0, 1.0 } },
        { "length in clocks",      &AudioRegion::setRegionLength, timeunit::clocks,  96.0,  { 1.0, 3.0 } },
        { "negative clocks",       &AudioRegion::setRegionLength, timeunit::clocks,  -5.0,  { 1.0, 1.0 } },
        { "length other unit",     &AudioRegion::setRegionLength, 2,                 5.0,   { 1.0, 2.0 } },
    };

    for (const auto& c : cases)
    {
        auto r = region ("a", 1.0, 2.0);
        // The region is dereferenced first because shared_ptr has no operator for calling through
        // a member pointer. Unlike setRegionData, these setters print nothing when they refuse a
        // value.
        const auto printed = captureStdout ([&] { ((*r).*c.set) (c.unit, c.value); });

        const auto range = r->getRegionData (timeunit::seconds);
        EXPECT_DOUBLE_EQ (range.first, c.expected.first) << c.what;
        EXPECT_DOUBLE_EQ (range.second, c.expected.second) << c.what;
        EXPECT_EQ (printed, "") << c.what;
    }
}

TEST_F (RegionFixture, FitRangeToResourcesKeepsRangesInsideTheAudio)
{
    resourceOfLength (10.0);
    auto r = region ("a", 1.0, 2.0);

    struct Case { TimeUnit unit; TimeRange in, out; bool changed; };
    // A range outside the audio is shifted with its length kept, and cut just when it is longer
    // than the audio. With 10 s available, 8 to 12 s moves back by 2 to 6 to 10 s, and -1 to 12 s
    // becomes 0 to 10 s. In clocks the audio ends at 480, so 400 to 600 moves to 280 to 480.
    const Case cases[] = {
        { timeunit::seconds, { -1.0, 2.0 },  { 0.0, 3.0 },    true },
        { timeunit::seconds, { 8.0, 12.0 },  { 6.0, 10.0 },   true },
        { timeunit::seconds, { -1.0, 12.0 }, { 0.0, 10.0 },   true }, // longer than the audio: never before 0
        { timeunit::seconds, { 0.0, 30.0 },  { 0.0, 10.0 },   true },
        { timeunit::seconds, { -5.0, -1.0 }, { 0.0, 4.0 },    true },
        { timeunit::seconds, { 2.0, 4.0 },   { 2.0, 4.0 },    false },
        { timeunit::seconds, { 0.0, 10.0 },  { 0.0, 10.0 },   false },
        { timeunit::clocks,  { 400.0, 600.0 }, { 280.0, 480.0 }, true },
        { timeunit::clocks,  { -48.0, 96.0 },  { 0.0, 144.0 },   true },
    };

    for (const auto& c : cases)
    {
        // The method rewrites its argument, so each case works on a copy of its input.
        auto range = c.in;
        EXPECT_EQ (r->fitRangeToResources (range, c.unit), c.changed) << c.in.first << " " << c.in.second;
        EXPECT_EQ (range, c.out) << c.in.first << " " << c.in.second;
        EXPECT_GE (range.first, 0.0);
    }

    // Fitting works on the range passed in and leaves the region's own range as it was.
    EXPECT_EQ (r->getRegionData (timeunit::seconds), TimeRange (1.0, 2.0));
}

// A group without resources counts as audio of length 0, so the range collapses to 0 to 0 and the
// call reports a change.
TEST_F (RegionFixture, FitRangeWithoutResourcesSeesNoAudio)
{
    auto r = region ("a", 1.0, 2.0);
    TimeRange range { 1.0, 2.0 };
    bool changed = false;

    const auto printed = captureStdout ([&] { changed = r->fitRangeToResources (range, timeunit::seconds); });

    EXPECT_TRUE (changed);
    EXPECT_EQ (range, TimeRange (0.0, 0.0));
    EXPECT_EQ (printed, noResourcesLine);
}

TEST_F (RegionFixture, LookupsHandleMissingRegions)
{
    auto a = region ("a", 1.0, 2.0);
    auto b = region ("b", 1.0, 2.0);
    auto otherGroup = track->addResourceGroup();
    // Has the same name and range as a but lives in another container, which separates lookup by
    // identity from lookup by content.
    auto stranger = otherGroup->regions->addRegion ("a", track, otherGroup, 1.0, 2.0, timeunit::seconds);

    EXPECT_EQ (regions().getRegion (-1), nullptr);
    EXPECT_EQ (regions().getRegion (2), nullptr);
    EXPECT_EQ (regions().getRegion (1), b);
    EXPECT_EQ (regions().indexOfRegion (b), 1);
    EXPECT_EQ (regions().indexOfRegion (stranger), -1);
    EXPECT_EQ (regions().getNumRegions(), 2);

    AudioRegionRecord wanted;
    wanted.name = "b";
    wanted.start = 1.0;
    wanted.end = 2.0;
    EXPECT_EQ (regions().findRegionByRange (wanted), b);
    // Name and times must match exactly: a difference of 0.0000001 s or of letter case is enough
    // to find nothing.
    wanted.end = 2.0000001;
    EXPECT_EQ (regions().findRegionByRange (wanted), nullptr);
    wanted.end = 2.0;
    wanted.name = "B";
    EXPECT_EQ (regions().findRegionByRange (wanted), nullptr);

    EXPECT_EQ (regions().findEqualRegion (stranger), a);
    stranger->setRegionEnd (timeunit::seconds, 3.0);
    EXPECT_EQ (regions().findEqualRegion (stranger), nullptr);
    EXPECT_EQ (regions().findEqualRegion (nullptr), nullptr);
}

TEST_F (RegionFixture, AddRegionFallsBackToTheFirstGroupAndKeepsBadRanges)
{
    // With a second group on the track, the test shows that a null group falls back to the first
    // one and not to the newest.
    track->addResourceGroup();
    auto r = regions().addRegion (juce::String::fromUTF8 ("Grüße"), track, nullptr, 0.5, 1.5, timeunit::seconds);
    EXPECT_EQ (r->getResourceGroup(), group);
    EXPECT_EQ (r->getName(), "Grüße");

    std::shared_ptr<AudioRegion> bad;
    // The region is added before its range is judged, so a reversed range still leaves a named
    // region in the container, with the range 0 to 0.
    const auto printed = captureStdout ([&] { bad = regions().addRegion ("bad", track, group, 2.0, 1.0, timeunit::seconds); });

    EXPECT_EQ (printed, invalidRangeMessage);
    EXPECT_EQ (regions().getNumRegions(), 2);
    EXPECT_EQ (bad->getName(), "bad");
    EXPECT_EQ (bad->getRegionData (timeunit::seconds), TimeRange (0.0, 0.0));
}

TEST_F (RegionFixture, RemovingARegionRenumbersAndRemovesItsClips)
{
    auto resource = resourceOfLength (10.0);
    auto a = region ("a");
    auto b = region ("b");
    auto c = region ("c");
    clipOf (a, 0.0);
    clipOf (b, 100.0);
    clipOf (c, 200.0);
    // A second clip of b, so removing the region must clear more than one clip from the lane.
    clipOf (b, 300.0);

    EXPECT_TRUE (regions().removeRegion (b));

    EXPECT_EQ (regions().getNumRegions(), 2);
    EXPECT_EQ (a->record.id, 0);
    // Ids follow the place in the container, so c drops from 2 to 1 when b goes. The group's audio
    // resource is not touched.
    EXPECT_EQ (c->record.id, 1);
    EXPECT_EQ (clipsPlaying (b), 0);
    EXPECT_EQ (clipsPlaying (a), 1);
    EXPECT_EQ (clipsPlaying (c), 1);
    EXPECT_EQ (track->playList->getItems().size(), 2u);
    EXPECT_EQ (group->getAudioResources(), std::vector { resource });

    EXPECT_FALSE (regions().removeRegion (b));
    // The cast selects the raw pointer overload, since a bare nullptr would also fit a shared_ptr
    // parameter.
    EXPECT_FALSE (regions().removeRegion (static_cast<AudioRegion*> (nullptr)));
    EXPECT_EQ (regions().getNumRegions(), 2);
}

TEST_F (RegionFixture, ClearRemovesEveryClipOfTheContainer)
{
    auto a = region ("a");
    auto b = region ("b");
    auto otherGroup = track->addResourceGroup();
    auto kept = otherGroup->regions->addRegion ("kept", track, otherGroup, 0.0, 1.0, timeunit::seconds);
    clipOf (a, 0.0);
    clipOf (b, 100.0);
    // Clips of both groups share the track's lane. Clearing one container must leave this clip,
    // whose region belongs to the other.
    clipOf (kept, 200.0);

    regions().clear();

    EXPECT_EQ (regions().getNumRegions(), 0);
    ASSERT_EQ (track->playList->getItems().size(), 1u);
    EXPECT_EQ (track->playList->getItems().front()->getRegion(), kept);
}

TEST_F (RegionFixture, DeleteUnusedRegionsNamesWhatItRemoves)
{
    auto a = region ("kick");
    auto b = region ("snare");
    auto c = region (juce::String::fromUTF8 ("hät"));
    clipOf (b, 0.0);

    const auto printed = captureStdout ([&] { regions().deleteUnusedRegions(); });

    // The unused regions stand on both sides of the used one, so removal must not skip one as the
    // list shrinks. Each printed line names the track and then the region; the track added with an
    // empty name is called Track 1.
    EXPECT_EQ (printed, "delete: Track 1 kick\ndelete: Track 1 hät\n");
    ASSERT_EQ (regions().getNumRegions(), 1);
    EXPECT_EQ (regions().getRegion (0), b);
    EXPECT_EQ (b->record.id, 0);
    EXPECT_EQ (clipsPlaying (b), 1);

    const auto again = captureStdout ([&] { regions().deleteUnusedRegions(); });
    EXPECT_EQ (again, "");
    EXPECT_EQ (regions().getNumRegions(), 1);
}

TEST_F (RegionFixture, CopyRegionGrowsTheTargetAndReusesAnEqualRegion)
{
    track->ensureNumChannels (2);
    auto source = region ("Kick", 1.0, 2.5);
    // These ids differ from the defaults, so the checks below show that the whole record is
    // copied, ids included, while the track and group pointers are those of the target.
    source->record.trackId = 4;
    source->record.resourceGroupId = 3;
    source->record.gainVector = { 0.5, 0.25 };
    source->record.recording = true;

    auto target = doc.container->addTrack ("");
    auto targetGroup = target->addResourceGroup();
    auto& targetRegions = *targetGroup->regions;
    targetRegions.addRegion ("other", target, targetGroup, 0.0, 1.0, timeunit::seconds);

    auto copy = targetRegions.copyRegion (target, targetGroup, source);

    ASSERT_NE (copy, nullptr);
    EXPECT_NE (copy, source);
    // The target grows to the source track's channel count as part of the copy.
    EXPECT_EQ (target->getNumChannels(), 2);
    EXPECT_EQ (copy->getTrack(), target);
    EXPECT_EQ (copy->getResourceGroup(), targetGroup);
    EXPECT_EQ (copy->getName(), "Kick");
    EXPECT_EQ (copy->getRegionData (timeunit::seconds), TimeRange (1.0, 2.5));
    EXPECT_EQ (copy->record.id, source->record.id);
    EXPECT_EQ (copy->record.trackId, 4);
    EXPECT_EQ (copy->record.resourceGroupId, 3);
    EXPECT_EQ (copy->record.gainVector, source->record.gainVector);
    EXPECT_TRUE (copy->record.recording);
    EXPECT_EQ (targetRegions.getNumRegions(), 2);

    // A region with equal name and range now exists in the target, so a second copy returns that
    // one and adds nothing.
    EXPECT_EQ (targetRegions.copyRegion (target, targetGroup, source), copy);
    EXPECT_EQ (targetRegions.getNumRegions(), 2);
    EXPECT_EQ (track->getNumChannels(), 2);
}

TEST_F (RegionFixture, UniqueRegionNames)
{
    struct Case { std::vector<const char*> existing; const char* name; const char* expected; };
    // A trailing number is stripped from the wanted name, and the new number is one above the
    // highest found on names that begin with the rest, so gaps stay unfilled: 01 and 07 lead to
    // 08. Names without a number count too, as Kick and Kick snare lead to 02. Case matters. For
    // 123 nothing remains before the hyphen, and the empty start fits any name, so b-09 leads to
    // -10. A number too large to hold stops at the largest signed 64-bit value instead of wrapping
    // round.
    const Case cases[] = {
        { {},                       "Kick",    "Kick-01" },
        { { "Kick-01", "Kick-02" }, "Kick",    "Kick-03" },
        { { "Kick-01", "Kick-02" }, "Kick-02", "Kick-03" },
        { { "Kick-01", "Kick-07" }, "Kick",    "Kick-08" },
        { { "Kick", "Kick snare" }, "Kick",    "Kick-02" },
        { { "Snare-04" },           "Kick",    "Kick-01" },
        { { "kick-05" },            "Kick",    "Kick-01" },
        { {},                       "Take 5",  "Take -01" },
        { {},                       "123",     "-01" },
        { { "a", "b-09" },          "123",     "-10" },
        { { "Kick-99999999999999999999999" }, "Kick", "Kick-9223372036854775807" },
    };

    for (const auto& c : cases)
    {
        // A container of its own for each case keeps names from earlier cases out of the
        // numbering.
        AudioRegionContainer container (track.get());
        for (const auto* name : c.existing)
            container.addRegion (name, track, group, 0.0, 1.0, timeunit::seconds);

        EXPECT_EQ (container.getUniqueRegionName (c.name), c.expected) << c.name;
        container.clear();
    }
}

TEST_F (RegionFixture, RegionsByGroupAndResource)
{
    auto otherGroup = track->addResourceGroup();
    auto mine = resourceOfLength (1.0);
    auto theirs = resourceOfLength (1.0, otherGroup);
    auto a = region ("a");
    // This region sits in the first group's container but belongs to the other group, so the
    // lookups must go by the region's group and not by its container.
    auto foreign = regions().createRegion (track, otherGroup);
    auto b = region ("b");

    EXPECT_EQ (regions().getRegionsOfGroup (group.get()), (std::vector { a, b }));
    EXPECT_EQ (regions().getRegionsUsingResource (mine.get()), (std::vector { a, b }));
    EXPECT_EQ (regions().getRegionsUsingResource (theirs.get()), (std::vector { foreign }));
    EXPECT_TRUE (regions().getRegionsUsingResource (nullptr).empty());

    // foreign stood between a and b, so its id falls from 1 to 0.
    regions().removeRegionsOfGroup (group.get());
    EXPECT_EQ (regions().getRegions(), (std::vector { foreign }));
    EXPECT_EQ (foreign->record.id, 0);
}

TEST_F (RegionFixture, SelectionHelpers)
{
    auto a = region ("a");
    auto b = region ("b");
    auto c = region ("c");
    auto otherGroup = track->addResourceGroup();
    auto elsewhere = otherGroup->regions->addRegion ("x", track, otherGroup, 0.0, 1.0, timeunit::seconds);

    EXPECT_TRUE (regions().getSelectedRegions (false).empty());
    EXPECT_TRUE (regions().getSelectedRegionRows().isEmpty());

    // The selection order is elsewhere, the track, c, a. With false the container's own regions
    // come back in container order; with true regions of all containers come back in selection
    // order, and the track is left out.
    elsewhere->setSelected (true);
    track->setSelected (true);
    c->setSelected (true);
    a->setSelected (true);

    EXPECT_EQ (regions().getSelectedRegions (false), (std::vector { a, c }));
    EXPECT_EQ (regions().getSelectedRegions (true), (std::vector { elsewhere, c, a }));
    EXPECT_EQ (regions().getSelectedRegionRows(), rowsOf ({ 0, 2 }));

    // Row 7 does not exist and is ignored. The new rows replace the selection within this
    // container, so a and c are dropped while elsewhere stays selected.
    regions().selectRows (rowsOf ({ 1, 7 }));

    EXPECT_FALSE (a->isSelected());
    EXPECT_TRUE (b->isSelected());
    EXPECT_FALSE (c->isSelected());
    EXPECT_TRUE (elsewhere->isSelected());
    EXPECT_EQ (regions().getSelectedRegionRows(), rowsOf ({ 1 }));
    EXPECT_EQ (doc.selectionManager->selected.back(), b);

    regions().selectRows ({});
    EXPECT_TRUE (regions().getSelectedRegions (false).empty());
}

TEST_F (RegionFixture, AudioPropertiesComeFromTheGroupsResources)
{
    auto r = region ("a");
    EXPECT_EQ (r->getSampleRate(), 0.0);
    EXPECT_EQ (r->getBitsPerSample(), 0);
    EXPECT_FALSE (r->isRecording());

    ScopedTemporaryProject project;
    TemporaryFolder sources;
    const auto low = sources / "low.wav";
    const auto high = sources / "high.wav";
    ASSERT_TRUE (writeTestAudio (low, 1, 0.1, 22050.0));
    ASSERT_TRUE (writeTestAudio (high, 1, 0.1, 48000.0));

    // The lower rate is added first, so returning the first resource's rate would fail. The
    // captured text is dropped.
    captureStdout ([&] {
        group->addAudioResource (juce::URL (low));
        group->addAudioResource (juce::URL (high));
    });

    EXPECT_EQ (r->getSampleRate(), 48000.0);
    EXPECT_GT (r->getBitsPerSample(), 0);
    EXPECT_FALSE (r->isRecording());

    resourceOfLength (0.0); // a take still recording: no reader yet
    EXPECT_TRUE (r->isRecording());
}

TEST_F (RegionFixture, NotifiesThroughTheTrackContainer)
{
    ActionRecorder actions;
    doc.container->juce::ActionBroadcaster::addActionListener (&actions);

    region ("a")->notifyContainer ("update all");
    // Action messages are delivered asynchronously through the message queue, so the recorder
    // stays empty until the queue is run.
    deliverMessages();

    // The recorder is a local and dies before the document, so it must be unregistered first.
    doc.container->juce::ActionBroadcaster::removeActionListener (&actions);
    EXPECT_EQ (actions.messages, std::vector<std::string> { "update all" });
}

TEST_F (RegionFixture, ReadingAStreamNeverChangesARegion)
{
    auto r = region ("a", 1.0, 2.0);

    juce::MemoryOutputStream text;
    // The text is well formed and differs from the region in name and range, so any value taken
    // over would show.
    text.writeString (R"({"name": "b", "start": 3.0, "end": 4.0})");
    juce::MemoryInputStream valid (text.getData(), text.getDataSize(), false);
    EXPECT_FALSE (r->readFromStream (valid, false));
    EXPECT_EQ (r->getName(), "a");
    EXPECT_EQ (r->getRegionData (timeunit::seconds), TimeRange (1.0, 2.0));

    // A lone zero byte reads as an empty string. The stream does not copy its data, so the byte
    // needs a variable that outlives it. With true as the second argument the call throws.
    const char zero = 0;
    juce::MemoryInputStream empty (&zero, 1, false);
    EXPECT_THROW (r->readFromStream (empty, true), std::runtime_error);
}
