#pragma once

#include "engine/ClipDspParameters.h"

#include <cstdint>

namespace torvex
{

class PlayListItem;

/** How a clip bounce lays out its file. The bounce covers the clip's region
    plus the part of the fade-in that starts before it (the lead-in) and the
    part of the fade-out that ends after it (the tail), all divided by the
    clip's speed ratio. Where the lead-in reaches before the start of the
    file, the bounce begins with that much silence; the clip's voices render
    the rest (the body) from the start of their material. */
struct ClipBounceLayout
{
    /** False when the parameters give nothing to render: a speed ratio, sample
        rate or block size that is not positive. Every count is 0 then. */
    bool valid = false;
    double leadIn = 0.0;      ///< seconds of source before the region start
    double tail = 0.0;        ///< seconds of source after the region end
    double sourceStart = 0.0; ///< where the voices start reading, seconds
    int64_t total = 0;        ///< samples in the file
    int64_t silent = 0;       ///< leading silence, samples
    int64_t body = 0;         ///< samples the voices render
    int64_t fullBlocks = 0;   ///< whole blocks of the body
    int rest = 0;             ///< samples of the body after the whole blocks
};

/** The layout of a bounce of a clip with these parameters at the export's
    sample rate and block size. */
ClipBounceLayout layoutClipBounce (const ClipDspParameters& parameters, double sampleRate, int blockSize);

/** The channels a bounce of the clip writes: those of the clip's track; 0
    for a clip without a track. */
int getClipBounceChannels (const PlayListItem& clip);

/** The channels of the file a bounce of the clip writes when the export asks
    for `requested`: those of the clip's track, except that a mono clip asked
    for in stereo fills both sides with its channel. */
int getClipBounceFileChannels (const PlayListItem& clip, int requested);

} // namespace torvex
