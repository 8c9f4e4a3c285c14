#include "analysis/AutoEdit.h"

#include "engine/TorvexEngine.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace torvex
{

namespace
{
    /** More clips than this on one lane is refused before anything changes:
        the arrangement would be unusable and its undo text enormous. */
    constexpr std::size_t maxAssembledClips = 10000;

    constexpr std::size_t unlimitedPicks = std::numeric_limits<std::size_t>::max();

    /** An index in 0 to n - 1 from 32-bit draws by multiply-and-reject: the
        high half of g x n, drawing again while the low half falls below
        (2^32 - n) mod n. Written out rather than left to a standard library
        distribution, whose algorithm differs between implementations, so a
        seed gives the same arrangement on every build. n is at least 1. */
    std::uint32_t drawUniformIndex (std::mt19937& generator, std::uint32_t n)
    {
        auto product = (std::uint64_t) generator() * n;
        auto low = (std::uint32_t) product;

        if (low < n)
        {
            const auto threshold = (std::uint32_t) ((std::uint32_t) (0u - n) % n);

            while (low < threshold)
            {
                product = (std::uint64_t) generator() * n;
                low = (std::uint32_t) product;
            }
        }

        return (std::uint32_t) (product >> 32);
    }

    /** A double in [0, 1) from two 32-bit draws, the first the low word, in
        double arithmetic; a sum that rounds up to 1 gives the largest double
        below 1. */
    double drawCanonical (std::mt19937& generator)
    {
        constexpr double wordRange = 4294967296.0;

        auto sum = (double) generator();
        sum += (double) generator() * wordRange;
        const auto u = sum / (wordRange * wordRange);

        return u < 1.0 ? u : std::nextafter (1.0, 0.0);
    }

    double shortestOf (const std::vector<double>& lengths)
    {
        return *std::min_element (lengths.begin(), lengths.end());
    }

    std::vector<int> pickRandom (const std::vector<double>& lengths, std::mt19937& generator, double target,
                                 std::size_t maxPicks)
    {
        std::vector<int> chosen;

        if (lengths.empty() || ! (target > 0.0))
            return chosen;

        const auto shortest = shortestOf (lengths);
        // Kept as a double: a tiny shortest length makes this far larger than
        // any integer type, and the loop ends on the sum long before anyway.
        const auto drawLimit = shortest > 0.0 ? std::ceil (target / shortest) + 1.0 : (double) lengths.size();
        const auto n = (std::uint32_t) lengths.size();
        double sum = 0.0;

        while ((double) chosen.size() < drawLimit && chosen.size() < maxPicks)
        {
            const auto index = (int) drawUniformIndex (generator, n);
            chosen.push_back (index);
            sum += lengths[(std::size_t) index];

            if (sum >= target)
                break;
        }

        return chosen;
    }

    std::vector<int> pickSequential (const std::vector<double>& lengths, std::mt19937& generator, double target,
                                     std::size_t maxPicks)
    {
        std::vector<int> chosen;

        if (lengths.empty() || ! (target > 0.0))
            return chosen;

        double total = 0.0;
        for (auto length : lengths)
            total += length;

        if (! (total > 0.0))
            return chosen;

        const auto keepProbability = std::min (target / total, 1.0);
        const auto shortest = shortestOf (lengths);
        // The hard cap bounds the walk even when the keep probability is tiny;
        // with a zero shortest length the quotient is infinite and the cap
        // applies.
        const auto stepLimit = std::min (4.0 * std::ceil ((std::ceil (target / shortest) + 1.0) / keepProbability) + 64.0,
                                         1000000.0);
        const auto n = lengths.size();
        double sum = 0.0;

        for (std::size_t step = 0; chosen.size() < maxPicks; ++step)
        {
            if (drawCanonical (generator) <= keepProbability)
            {
                const auto index = step % n;
                chosen.push_back ((int) index);
                sum += lengths[index];
            }

            if ((double) (step + 1) >= stepLimit || sum >= target)
                break;
        }

        return chosen;
    }
}

std::vector<int> pickSegmentsRandom (const std::vector<double>& lengths, std::mt19937& generator, double targetSeconds)
{
    return pickRandom (lengths, generator, targetSeconds, unlimitedPicks);
}

std::vector<int> pickSegmentsSequential (const std::vector<double>& lengths, std::mt19937& generator, double targetSeconds)
{
    return pickSequential (lengths, generator, targetSeconds, unlimitedPicks);
}

bool AutoEdit::invokeAssemble (AssembleConfig& config, const ErrorCallback& onError)
{
    const auto fail = [&onError] (const juce::String& text)
    {
        reportError (onError, text);
        return false;
    };

    config.assembledSeconds = 0.0;
    auto track = engine->trackContainer->getTrack (config.trackIndex);

    if (track == nullptr)
        return fail ("Please select a valid track to assemble.");

    if (! (config.durationSeconds > 0.0))
        return fail ("The song duration must be longer than zero seconds.");

    std::vector<std::shared_ptr<AudioRegion>> regions;
    std::vector<double> lengths;

    for (const auto& region : track->getAudioRegions())
    {
        if (region == nullptr)
            continue;

        const auto range = region->getRegionData (timeunit::seconds);
        const auto length = range.second - range.first;

        if (length > 0.0)
        {
            regions.push_back (region);
            lengths.push_back (length);
        }
    }

    if (regions.empty())
        return fail ("The track has no regions to assemble. Run Auto Edit first.");

    std::mt19937 generator (config.seed);

    // One pick beyond the clip limit is enough to know the list is too long;
    // the picks made up to there are the same as in an unbounded run.
    const auto chosen = config.mode == 0 ? pickRandom (lengths, generator, config.durationSeconds, maxAssembledClips + 1)
                                         : pickSequential (lengths, generator, config.durationSeconds, maxAssembledClips + 1);

    if (chosen.empty())
        return fail ("No regions were chosen - try again or use a longer duration.");

    if (chosen.size() > maxAssembledClips)
        return fail ("assemble would place more than 10000 clips; choose a shorter duration");

    // The picks stop on the first one that reaches the target, so the last
    // one usually runs past it: its clip then plays only the start of that
    // region, through a new region of the length still wanted. The region
    // itself is left alone, since other clips may play it whole.
    double beforeLast = 0.0;

    for (size_t i = 0; i + 1 < chosen.size(); ++i)
        beforeLast += lengths[(std::size_t) chosen[i]];

    const auto& lastRegion = regions[(std::size_t) chosen.back()];
    const auto lastWanted = config.durationSeconds - beforeLast;
    const auto trimLast = lastWanted < lengths[(std::size_t) chosen.back()];

    const auto change = [&]
    {
        const auto& playList = track->getPlayList();

        if (playList == nullptr)
            return false;

        const auto previous = playList->getItems();

        for (const auto& item : previous)
            if (! playList->removeItem (item.get(), false))
                return false;

        std::vector<std::shared_ptr<PlayListItem>> placed;
        double position = 0.0;

        auto last = lastRegion;

        if (trimLast)
        {
            const auto& group = lastRegion->getResourceGroup();

            if (group == nullptr || group->getRegions() == nullptr)
                return false;

            auto& container = *group->getRegions();
            const auto start = lastRegion->getRegionData (timeunit::seconds).first;
            last = container.addRegion (container.getUniqueRegionName (juce::String::fromUTF8 (lastRegion->getName().c_str())),
                                        track, group, start, start + lastWanted, timeunit::seconds);

            if (last == nullptr)
                return false;
        }

        double assembled = 0.0;

        for (size_t i = 0; i < chosen.size(); ++i)
        {
            const auto& region = i + 1 < chosen.size() ? regions[(std::size_t) chosen[i]] : last;

            // The lane was emptied and the clips follow each other, so each
            // one is appended at the end: placing it by search and re-sorting
            // the lane for each of up to ten thousand clips would cost a
            // sort per clip for the same order.
            if (auto clip = playList->addItem (region, (int) playList->getItems().size()))
            {
                const auto range = clip->getRegionRange (timeunit::seconds);
                assembled += range.second - range.first;
                clip->setPosition (timeunit::clocks, position);
                position += clip->getLength (timeunit::clocks);
                placed.push_back (std::move (clip));
            }
        }

        config.assembledSeconds = assembled;

        if (config.crossfades && config.crossfadeSeconds > 0.0)
            applyJointCrossfade (placed, config.crossfadeSeconds, config.crossfadeExponent);

        playList->sortByPosition();
        return true;
    };

    return applyAsUndoableAction (change, "Assemble");
}

} // namespace torvex
