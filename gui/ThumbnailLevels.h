#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace torvex
{

/** The level of one thumbnail sample of one channel: the lowest and the
    highest sample value of its audio, each as a signed byte that stands for
    value × 127 (so −1..1 is −127..127, and anything beyond is clamped to
    −128..127).

    A pair whose maximum is not above its minimum holds no level: it is
    drawn on the centre line. Audio never turns into such a pair, so that
    silence still shows as a thin line: when both ends round to the same
    byte the maximum is raised by one, or at 127 the minimum lowered.

    Two signed bytes, minimum first, is also how a "jatm" stream stores a
    pair, so the pairs travel to and from the thumbnail cache unchanged. */
struct LevelPair
{
    juce::int8 minimum = 0;
    juce::int8 maximum = 0;

    /** The pair of a range of sample values. */
    static LevelPair fromRange (juce::Range<float> levels) noexcept
    {
        LevelPair pair { toByte (levels.getStart()), toByte (levels.getEnd()) };

        if (pair.minimum == pair.maximum)
        {
            if (pair.maximum == 127)
                --pair.minimum;
            else
                ++pair.maximum;
        }

        return pair;
    }

    /** The pair that stands for no level at all. */
    static constexpr LevelPair none() noexcept { return { 1, 0 }; }

    /** The pair that spans both; a pair without a level adds nothing. */
    static LevelPair covering (LevelPair a, LevelPair b) noexcept
    {
        if (! a.hasLevel())
            return b;

        if (! b.hasLevel())
            return a;

        return { std::min (a.minimum, b.minimum), std::max (a.maximum, b.maximum) };
    }

    /** Whether the pair holds a level (maximum above minimum). */
    bool hasLevel() const noexcept { return maximum > minimum; }

    /** The larger magnitude of the two ends, 0..128. */
    int getPeak() const noexcept { return std::max (std::abs ((int) minimum), std::abs ((int) maximum)); }

    bool operator== (const LevelPair& other) const noexcept { return minimum == other.minimum && maximum == other.maximum; }
    bool operator!= (const LevelPair& other) const noexcept { return ! operator== (other); }

private:
    static juce::int8 toByte (float level) noexcept
    {
        return (juce::int8) juce::jlimit (-128, 127, juce::roundToInt (level * 127.0f));
    }
};

static_assert (sizeof (LevelPair) == 2, "a level pair is stored as two bytes");

//==============================================================================
/** The level pairs of one channel of a thumbnail, one per thumbnail sample
    in order, with the channel's peak kept until the pairs change.

    Not thread-safe: the thumbnail reads and writes it under its own lock. */
class ChannelLevels
{
public:
    /** That many pairs, all at zero (no level, no data yet). */
    explicit ChannelLevels (int numPairs = 0) { ensureSize (numPairs); }

    /** The number of thumbnail samples held. */
    int size() const noexcept { return (int) pairs.size(); }

    /** Grows to at least that many pairs; new ones are zero. */
    void ensureSize (int numPairs)
    {
        if (numPairs > size())
            pairs.resize ((size_t) numPairs);
    }

    const LevelPair* data() const noexcept { return pairs.data(); }

    /** The pair of one thumbnail sample; index must be below size(). */
    const LevelPair& operator[] (int index) const noexcept { return pairs[(size_t) index]; }

    /** Stores count pairs from firstIndex on, growing as needed. With
        mergeFirst, the first one is widened by the level already held
        there: a block of audio that starts inside a thumbnail sample adds
        to what the samples before it left. */
    void write (const LevelPair* source, int firstIndex, int count, bool mergeFirst = false)
    {
        if (firstIndex < 0 || count <= 0)
            return;

        const auto held = firstIndex < size() ? pairs[(size_t) firstIndex] : LevelPair();
        ensureSize (firstIndex + count);
        std::copy (source, source + count, pairs.begin() + firstIndex);
        peak = -1;

        if (mergeFirst)
            pairs[(size_t) firstIndex] = LevelPair::covering (pairs[(size_t) firstIndex], held);
    }

    /** The lowest minimum and highest maximum of the pairs from first to
        last, both included, with last clamped to the data held; no level
        when first is negative or the span holds no pairs. */
    LevelPair getMinMax (int first, int last) const noexcept
    {
        if (first < 0)
            return LevelPair::none();

        last = std::min (last, size() - 1);

        if (first > last)
            return LevelPair::none();

        juce::int8 low = 127, high = -128;

        for (auto i = first; i <= last; ++i)
        {
            low = std::min (low, pairs[(size_t) i].minimum);
            high = std::max (high, pairs[(size_t) i].maximum);
        }

        return { low, high };
    }

    /** The largest magnitude of all pairs, 0..128. */
    int getPeak() const noexcept
    {
        if (peak < 0)
        {
            peak = 0;

            for (const auto& pair : pairs)
                peak = std::max (peak, pair.getPeak());
        }

        return peak;
    }

private:
    std::vector<LevelPair> pairs;
    mutable int peak = -1;
};

} // namespace torvex
