#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace torvex::test
{

/** Beat tracking scores against known beats (ascending times in seconds). */
struct BeatScores
{
    /** The F-measure of ticks against beats: a tick within tolerance of a
        beat not yet matched to a closer tick counts as right, every beat
        at most once. 1 when both are empty, 0 when only one is. */
    static double fMeasure (const std::vector<float>& ticks, const std::vector<double>& beats, double tolerance = 0.07)
    {
        if (ticks.empty() && beats.empty())
            return 1.0;

        if (ticks.empty() || beats.empty())
            return 0.0;

        // Both lists ascend, so walking them together pairs each tick with
        // the nearest free beat.
        size_t matched = 0, beat = 0;

        for (const auto tick : ticks)
        {
            while (beat < beats.size() && beats[beat] < tick - tolerance)
                ++beat;

            if (beat < beats.size() && std::abs (beats[beat] - tick) <= tolerance)
            {
                ++matched;
                ++beat;
            }
        }

        const auto precision = (double) matched / (double) ticks.size();
        const auto recall = (double) matched / (double) beats.size();
        return matched == 0 ? 0.0 : 2.0 * precision * recall / (precision + recall);
    }

    /** The ticks that fall half a beat off: their offset from the nearest
        beat before them, as a share of that beat's interval, lies within an
        eighth of a half. Ticks outside the beats' span are not counted.
        Ticks at twice the tempo (bpm at least 1.5 times the true one) are
        measured against the half beats too, as ticks at that level are
        meant to fall on them. Returns { half-off ticks, ticks counted }. */
    static std::pair<size_t, size_t> halfBeatOff (const std::vector<float>& ticks, std::vector<double> beats,
                                                  double bpm = 0.0, double trueBpm = 0.0)
    {
        size_t off = 0, counted = 0;

        if (beats.size() < 2)
            return { 0, 0 };

        if (trueBpm > 0.0 && bpm >= 1.5 * trueBpm)
        {
            std::vector<double> halves;

            for (size_t i = 0; i + 1 < beats.size(); ++i)
            {
                halves.push_back (beats[i]);
                halves.push_back (0.5 * (beats[i] + beats[i + 1]));
            }

            halves.push_back (beats.back());
            beats = std::move (halves);
        }

        for (const auto tick : ticks)
        {
            const auto after = (size_t) (std::upper_bound (beats.begin(), beats.end(), (double) tick) - beats.begin());

            if (after == 0 || after == beats.size())
                continue;

            const auto phase = (tick - beats[after - 1]) / (beats[after] - beats[after - 1]);
            ++counted;
            off += std::abs (phase - 0.5) <= 0.125 ? 1 : 0;
        }

        return { off, counted };
    }

    /** True when the tempo is within 4 % of the true one, of its double or
        of its half. */
    static bool tempoRight (double bpm, double trueBpm)
    {
        for (const auto factor : { 1.0, 2.0, 0.5 })
            if (std::abs (bpm - factor * trueBpm) <= 0.04 * factor * trueBpm)
                return true;

        return false;
    }
};

} // namespace torvex::test
