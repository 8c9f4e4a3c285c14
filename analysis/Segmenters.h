#pragma once

namespace torvex
{

/** Finds segment boundaries from the timbre of a file. Stateless; the
    analysis graphs come with the analysis work. */
class SBicSegmenter
{
};

/** Finds note onsets in a file. Stateless. */
class OnsetSegmenter
{
};

/** Finds beat ticks and the tempo of a file. Stateless. */
class BeatSegmenter
{
};

} // namespace torvex
