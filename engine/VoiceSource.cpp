#include "engine/VoiceSource.h"

#include "engine/ClipTransportSource.h"

namespace torvex
{

VoiceSource::VoiceSource (AudioResource* owner, std::shared_ptr<juce::AudioFormatReaderSource> source)
    : resource (owner), readerSource (std::move (source)), transport (std::make_shared<ClipTransportSource>())
{
}

VoiceSource::~VoiceSource() = default;

void VoiceSource::prepareToPlay (int samplesPerBlock, double sampleRate)
{
    blockSize = samplesPerBlock;
    rate = sampleRate;
}

void VoiceSource::releaseResources()
{
}

void VoiceSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    info.clearActiveBufferRegion();
}

void VoiceSource::stop()
{
    transport->stop (0);
}

} // namespace torvex
