#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace torvex
{

/** True when the reader describes audio that can be played: at least one
    channel, a positive sample rate and sample size, at least one sample
    frame, and for a memory-mapped reader a positive frame size. Anything
    else is "not audio", whatever the file's header says. */
bool describesAudio (const juce::AudioFormatReader& reader);

/** A media file as the engine reads it. */
struct OpenedAudioFile
{
    /** Null when the file holds no audio that any format can read. */
    std::shared_ptr<juce::AudioFormatReader> reader;
    /** The sample frames the header claims; more than the reader's length
        when the file holds less than its header says (cut short, or a
        header that lies). */
    juce::int64 claimedLength = 0;

    bool isShortened() const noexcept { return reader != nullptr && claimedLength > reader->lengthInSamples; }
};

/** Opens a local audio file for playback.

    Uncompressed data (WAV, AIFF) is memory-mapped and read directly, its
    length bounded by the bytes the file really holds, so a file cut after
    import reads as silence past its real end. Other formats are streamed
    through a BlockCachingReader, so that the voices of its channels and
    their standby chains share one decode. */
OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const juce::File& file);

} // namespace torvex
