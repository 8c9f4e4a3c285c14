#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

namespace torvex
{

class AudioResource;
class ClipTransportSource;

/** The playable voice of one resource channel of one clip. The bus renderer
    asks every voice in a playback slot for its next block, on a cleared
    buffer with one channel per bus channel. */
class VoiceSource : public juce::AudioSource
{
public:
    VoiceSource (AudioResource* resource, std::shared_ptr<juce::AudioFormatReaderSource> readerSource);
    ~VoiceSource() override;

    void prepareToPlay (int samplesPerBlock, double sampleRate) override;
    void releaseResources() override;
    /** Audio thread. Leaves the block silent until the clip chain exists. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    void stop();

    AudioResource* getResource() const noexcept { return resource; }
    const std::shared_ptr<ClipTransportSource>& getTransportSource() const noexcept { return transport; }
    const std::shared_ptr<juce::AudioFormatReaderSource>& getReaderSource() const noexcept { return readerSource; }

    int getPreparedBlockSize() const noexcept { return blockSize; }
    double getPreparedSampleRate() const noexcept { return rate; }

private:
    AudioResource* resource = nullptr;
    std::shared_ptr<juce::AudioFormatReaderSource> readerSource;
    std::shared_ptr<ClipTransportSource> transport;
    int blockSize = 0;
    double rate = 0.0;
};

} // namespace torvex
