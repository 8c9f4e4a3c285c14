/*
 * Turns a clip's region, fades and speed into sample counts, then renders the clip to a writer in
 * blocks. bounceChannels settles the channel counts and the layout, readies every voice, writes
 * the leading silence, and then sums the voices block by block for the body. The voices must be
 * positioned and started before the first body block, and they are not called at all during the
 * silence. The caller's settings carry cancellation in, and progress and the real channel count
 * out.
 */
#include "engine/ClipBounce.h"

#include "engine/ClipTransportSource.h"
#include "engine/PlayListScheduler.h"
#include "engine/SampleTime.h"
#include "engine/VoiceSource.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace torvex
{

ClipBounceLayout layoutClipBounce (const ClipDspParameters& p, double sampleRate, int blockSize)
{
    ClipBounceLayout layout;
    const auto ratio = p.speedRatio;

    // The negated comparisons also reject NaN, which would pass a plain test for <= 0.
    if (! (ratio > 0.0) || ! std::isfinite (ratio) || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate)
        || blockSize < 1)
        return layout;

    layout.valid = true;
    layout.leadIn = std::max (-p.fadeInStart, 0.0);
    layout.tail = std::max (-p.fadeOutEnd, 0.0);
    layout.sourceStart = std::max (p.regionStart - layout.leadIn, 0.0);

    // Take a region from 0.5 to 4.5 s, a fade-in start of -2, no tail and a ratio of 2. The
    // lead-in is 2 s, so 6 s of source play in 3 s. The file lacks 1.5 s of that lead-in, which
    // becomes 0.75 s of silence, and the voices read from 0.
    const auto seconds = p.regionEnd - p.regionStart + layout.leadIn + layout.tail;
    const auto missing = std::max (layout.leadIn - p.regionStart, 0.0);

    // A region that ends before it starts has nothing to render.
    layout.total = std::max<int64_t> (0, secondsToSamples (seconds / ratio, sampleRate));
    // The clamp keeps the body from going negative, for instance when the total is 0.
    layout.silent = std::clamp<int64_t> (secondsToSamples (missing / ratio, sampleRate), 0, layout.total);
    layout.body = layout.total - layout.silent;
    layout.fullBlocks = layout.body / blockSize;
    layout.rest = (int) (layout.body % blockSize);
    return layout;
}

int getClipBounceChannels (const PlayListItem& clip)
{
    const AudioTrack* track = clip.getContainer() != nullptr ? clip.getContainer()->getTrack() : nullptr;

    // The region's track is only a fallback for a clip whose container gives none.
    if (track == nullptr && clip.getRegion() != nullptr)
        track = clip.getRegion()->getTrack().get();

    return track != nullptr ? track->getNumChannels() : 0;
}

int getClipBounceFileChannels (const PlayListItem& clip, int requested)
{
    const auto channels = getClipBounceChannels (clip);
    // Asking for 6 channels of a stereo clip still gives 2.
    return channels == 1 && requested == 2 ? 2 : channels;
}

//==============================================================================
bool PlayListScheduler::bounceChannels (juce::AudioFormatWriter& writer, ExportAudioConfig& settings,
                                        const std::function<void()>& progress)
{
    juce::ScopedNoDenormals noDenormals;

    // Held for the whole render, whatever the caller does with the settings.
    const auto clip = settings.clip;

    if (clip == nullptr)
        return false;

    const auto channels = getClipBounceChannels (*clip);
    const auto fileChannels = getClipBounceFileChannels (*clip, settings.numChannels);
    // Written back so that the caller sees the width really rendered, which may differ from the
    // one asked for.
    settings.numChannels = fileChannels;
    std::cout << "bounce channels: " << channels << std::endl;

    const auto parameters = readClipDspParameters (*clip);
    const auto sampleRate = settings.sampleRate;
    const auto blockSize = settings.blockSize;
    const auto layout = layoutClipBounce (parameters, sampleRate, blockSize);

    // This has to come before the buffers are made, since their sizes rely on positive counts.
    if (channels < 1 || ! layout.valid)
        return false;

    juce::AudioBuffer<float> output (fileChannels, blockSize);
    juce::AudioBuffer<float> voiceBuffer (channels, blockSize);

    std::vector<VoiceSource*> voices;

    // Voices without a transport are left out here, so the loops below can dereference it
    // unchecked.
    for (const auto& voice : clip->getSources())
        if (voice != nullptr && voice->getTransportSource() != nullptr)
            voices.push_back (voice.get());

    for (auto* voice : voices)
    {
        auto& transport = *voice->getTransportSource();

        voice->prepareToPlay (blockSize, sampleRate);
        transport.setSpeedRatio (parameters.speedRatio);
        transport.setStretchMode (parameters.stretchMode);

        // The bounce starts at the first sample; no start left over from
        // playback may move it.
        voice->pendingStartOffset.exchange (0);
        voice->pendingContinue.exchange (false);
        transport.setSourcePosition (layout.sourceStart);

        // Exactly the number of samples the body blocks request in total. The leading silence is
        // not counted, as no voice runs during it.
        voice->remainingSamples = (double) layout.body;
        voice->stopPending.exchange (true);
        voice->applyItemGainAndFades (*clip);
        voice->getDynamics()->resetRamps();
        voice->updateChannelMapping (false);
        transport.start();
    }

    bool ok = true;
    bool cancelled = false;

    // The part of the lead-in before the start of the file.
    output.clear();

    for (int64_t left = layout.silent; left > 0;)
    {
        if (settings.cancelled.load())
        {
            cancelled = true;
            break;
        }

        const auto n = (int) std::min<int64_t> (blockSize, left);
        // The write comes before "&& ok", so one failed write does not stop later ones, and ok
        // stays false from then on.
        ok = writer.writeFromAudioSampleBuffer (output, 0, n) && ok;
        left -= n;
    }

    const auto renderBlock = [&] (int numSamples)
    {
        // If the clip has no usable voices, the cleared buffer is still written and the file keeps
        // its length.
        output.clear();
        bool first = true;

        for (auto* voice : voices)
        {
            // A voice writes only its own channel.
            voiceBuffer.clear();
            voice->getNextAudioBlock (juce::AudioSourceChannelInfo (&voiceBuffer, 0, numSamples));

            for (int c = 0; c < channels; ++c)
            {
                if (first)
                    output.copyFrom (c, 0, voiceBuffer, c, 0, numSamples);
                else
                    output.addFrom (c, 0, voiceBuffer, c, 0, numSamples);
            }

            first = false;
        }

        // Runs only for a mono clip in a stereo file, and after the voices are summed, so both
        // sides get the finished mix.
        for (int c = channels; c < fileChannels; ++c)
            output.copyFrom (c, 0, output, 0, 0, numSamples);

        ok = writer.writeFromAudioSampleBuffer (output, 0, numSamples) && ok;
    };

    for (int64_t i = 0; i < layout.fullBlocks && ! cancelled; ++i)
    {
        renderBlock (blockSize);

        // Four full blocks report 0, 0.25, 0.5 and 0.75; 1 is not reached here. Without full
        // blocks the loop is skipped, so nothing is divided by 0.
        settings.progress = (double) i / (double) layout.fullBlocks;

        if (progress)
            progress();

        // Checked after the callback, so a cancel made in it takes effect before another block, or
        // the shorter last one, is rendered.
        if (settings.cancelled.load())
            cancelled = true;
    }

    if (layout.rest > 0 && ! cancelled)
        renderBlock (layout.rest);

    // A cancelled bounce leaves its voices playing; stop them so that the
    // clip starts afresh the next time it is played or bounced.
    for (auto* voice : voices)
    {
        if (voice->getTransportSource()->isPlaying())
        {
            voice->stopPending.exchange (false);
            voice->remainingSamples = 0.0;
            voice->getTransportSource()->stop (0);
        }
    }

    // Cancelling alone does not make this false. The caller has to look at settings.cancelled to
    // tell a shortened file from a whole one.
    return ok;
}

} // namespace torvex
