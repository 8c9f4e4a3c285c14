/*
 * Builds a reading chain over an audio file and renders it block by block through a channel
 * remapper on top of a transport. Each block first resolves a pending start, which splits the
 * block or defers the jump, and the samples after it go through a countdown that can end playback
 * partway through. Starts and stops come in through the pending fields and are used up here as
 * they take effect. The constructor decides which channels the chain carries, and the mapping code
 * later relies on that choice.
 */
#include "engine/VoiceSource.h"

#include "engine/ChannelRemapper.h"
#include "engine/ClipDspParameters.h"
#include "engine/ClipTransportSource.h"
#include "engine/SourceChannelReader.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListItem.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"

#include <algorithm>

namespace torvex
{

VoiceSource::VoiceSource (AudioResource* owner, std::shared_ptr<juce::AudioFormatReaderSource> source)
    : resource (owner), readerSource (std::move (source))
{
    if (resource != nullptr)
        reader = resource->reader;

    auto* sourceReader = readerSource != nullptr ? readerSource->getAudioFormatReader() : nullptr;


    dynamics = std::make_shared<ClipDynamicsProcessor>();
    // Made even without a reader source, so the other methods can use the transport without a null
    // check.
    transport = std::make_shared<ClipTransportSource> (dynamics);

    if (sourceReader != nullptr)
    {
        chainChannels = std::max (1, (int) sourceReader->numChannels);
        chainSource = readerSource;
        chainSourceChannel = resource != nullptr ? resource->getChannelMapping().getSourceChannel() : 0;

        // A voice plays one channel: of a file with several, its chains read
        // just that one, so they resample and stretch no unheard channels.
        if (chainChannels > 1 && chainSourceChannel >= 0 && chainSourceChannel < chainChannels)
        {
            // For example, source channel 5 of an 8-channel file becomes a one-channel chain whose
            // only channel is 0. The main and standby paths each get their own channel reader over
            // the same file reader.
            channelReader = std::make_unique<SourceChannelReader> (*sourceReader, chainSourceChannel);
            standbyChannelReader = std::make_unique<SourceChannelReader> (*sourceReader, chainSourceChannel);
            // The false means the source does not own the channel reader, so channelReader must
            // outlive chainSource.
            chainSource = std::make_shared<juce::AudioFormatReaderSource> (channelReader.get(), false);
            chainChannels = 1;
            chainSourceChannel = 0;
        }

        // A memory-mapped file is read directly; any other file is read
        // ahead on the resource container's thread.
        int readAhead = 0;

        if (dynamic_cast<juce::MemoryMappedAudioFormatReader*> (sourceReader) == nullptr
            && resource != nullptr && resource->container != nullptr && resource->container->readAheadThread != nullptr)
        {
            readAheadThread = resource->container->readAheadThread;
            readAhead = readAheadSamples;
        }

        transport->setSource (chainSource.get(), readAhead, readAheadThread.get(), sourceReader->sampleRate, chainChannels);
        // Asked only after setSource, once the transport has its source and read-ahead size.
        sharedDirectReads = ! transport->readsAhead()
                         && dynamic_cast<juce::MemoryMappedAudioFormatReader*> (sourceReader) == nullptr;

        auto* standbyReader = standbyChannelReader != nullptr ? standbyChannelReader.get() : sourceReader;
        // A separate reader source gives the standby path its own read position, even where both
        // wrap the same reader.
        standbyReaderSource = std::make_shared<juce::AudioFormatReaderSource> (standbyReader, false);
        transport->setStandbySource (standbyReaderSource.get());
    }

    // Built last because it takes the final channel count and a raw pointer to the transport.
    remapper = std::make_unique<ChannelRemapper> (transport.get(), chainChannels);
}

VoiceSource::~VoiceSource()
{
    // The transport lets go of its source while that source still exists. The remapper then goes
    // before the transport it points to, and the chain sources before the channel readers they do
    // not own.
    transport->setSource (nullptr);
    remapper.reset();
    transport.reset();
    dynamics.reset();
    chainSource.reset();
    readerSource.reset();
    standbyReaderSource.reset();
    channelReader.reset();
    standbyChannelReader.reset();
    readAheadThread.reset();
    reader.reset();
}

void VoiceSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    remapper->prepareToPlay (samplesPerBlockExpected, sampleRate);
    prepared = true;
}

void VoiceSource::releaseResources()
{
    prepared = false;
    remapper->releaseResources();
}

//==============================================================================
void VoiceSource::render (const juce::AudioSourceChannelInfo& info, int from, int count)
{
    if (count > 0)
        remapper->getNextAudioBlock (juce::AudioSourceChannelInfo (info.buffer, info.startSample + from, count));
}

void VoiceSource::renderCountingDown (const juce::AudioSourceChannelInfo& info, int from, int count)
{
    if (! stopPending.load())
    {
        render (info, from, count);
        return;
    }

    // Strictly greater, so a clip that ends exactly with these samples stops now: 256 remaining
    // and a count of 256 gives k = 256 and nothing to clear.
    if (remainingSamples - count > 0.0)
    {
        remainingSamples -= count;
        render (info, from, count);
        return;
    }

    // The clip's audible end falls among these samples: they are rendered up
    // to it, the source stops, and the rest of them stay silent.
    const int k = std::clamp ((int) remainingSamples, 0, count);
    remainingSamples = 0.0;
    stopPending.exchange (false);

    render (info, from, k);
    transport->stop (0);

    auto& buffer = *info.buffer;

    // Clearing the whole buffer also sets JUCE's cleared flag, which clearing ranges per channel
    // does not.
    if (k == 0 && from == 0 && info.startSample == 0 && count == buffer.getNumSamples())
    {
        buffer.clear();
    }
    else
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, info.startSample + from + k, count - k);
    }
}

// Compares the pending offset p with the block length n. With n = 512, p = 100 plays up to 100
// samples of the old position and 412 of the new, p = 512 jumps at the end of the block, and p =
// 700 leaves 188 for the next one. Samples before the start do not count towards a pending stop.
void VoiceSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const int n = info.numSamples;

    if (n <= 0)
        return;

    transport->waitForReadAhead (n);

    const int p = pendingStartOffset.load();

    if (p > 0 && p < n)
    {
        // The start falls inside this block.
        pendingStartOffset.exchange (0);

        if (pendingContinue.load())
        {
            render (info, 0, p);
            pendingContinue.exchange (false);
        }

        transport->setSourcePosition (pendingStartPosition.load());
        // The earlier wait was for the old position; after the jump, different samples are needed.
        transport->waitForReadAhead (n - p);
        renderCountingDown (info, p, n - p);
        return;
    }

    if (p >= n)
    {
        // The start lies beyond this block. Before it, a playing voice plays
        // on; a voice that was not playing stays silent.
        if (pendingContinue.load())
            render (info, 0, n);

        if (p > n)
        {
            pendingStartOffset.exchange (p - n);
            return;
        }

        // Exactly at the end of this block: the jump happens now, so that
        // the next block starts at the new position.
        pendingStartOffset.exchange (0);
        pendingContinue.exchange (false);
        transport->setSourcePosition (pendingStartPosition.load());
        return;
    }

    renderCountingDown (info, 0, n);
}

//==============================================================================
void VoiceSource::updateChannelMapping (bool withTrackOffset)
{
    if (resource == nullptr)
        return;

    int numChannels = resource->getNumChannels();
    auto* track = resource->track.get();
    auto* trackContainer = track != nullptr ? track->getContainer() : nullptr;

    if (trackContainer != nullptr)
        numChannels = std::max (numChannels, trackContainer->getNumChannels());

    const auto& mapping = resource->getChannelMapping();
    int destination = mapping.getDestinationChannel();

    // A negative destination gets no offset, which could otherwise turn it into a real channel.
    // Destination 1 on a track with offset 4 becomes 5.
    if (withTrackOffset && destination >= 0 && trackContainer != nullptr)
        destination += track->getChannelOffset();

    // The source is given as a channel of the chain, not of the file, since the chain may carry
    // just the picked one.
    remapper->setMapping (numChannels, mapping.getSourceChannel() >= 0 ? chainSourceChannel : -1, destination);
}

void VoiceSource::applyFades (const ClipDspParameters& parameters, int mode, double sourcePosition)
{
    transport->applyFades (parameters, mode == 1, sourcePosition);
}

void VoiceSource::applyItemGainAndFades (const PlayListItem& clip)
{
    const int channel = resource != nullptr ? resource->getChannelMapping().getDestinationChannel() : 0;
    transport->setGain ((float) clip.clipGain.getGain (channel));

    const auto parameters = readClipDspParameters (clip);
    // A fade-in that begins before the region moves the start back, but never below zero: region
    // 2.0 with fade start -0.5 gives 1.5, and with 0.3 stays at 2.0.
    const double start = std::max (parameters.regionStart + std::min (parameters.fadeInStart, 0.0), 0.0);
    applyFades (parameters, 1, start);
}

} // namespace torvex
