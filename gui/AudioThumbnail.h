/*
  ==============================================================================

   Adapted for Kestrolin from juce_AudioThumbnail.h of the JUCE library 7.0.5:
   a reader that can be shared with its other owners, and each channel drawn
   as one outlined shape that a clip's fade envelope can scale.

   This file is part of the JUCE library.
   Copyright (c) 2022 - Raw Material Software Limited

   JUCE is an open source library subject to commercial or open-source
   licensing.

   By using JUCE, you agree to the terms of both the JUCE 7 End-User License
   Agreement and JUCE Privacy Policy.

   End User License Agreement: www.juce.com/juce-7-licence
   Privacy Policy: www.juce.com/juce-privacy-policy

   Or: You may also use this code under the terms of the GPL v3 (see
   www.gnu.org/licenses).

   JUCE IS PROVIDED "AS IS" WITHOUT ANY WARRANTY, AND ALL WARRANTIES, WHETHER
   EXPRESSED OR IMPLIED, INCLUDING MERCHANTABILITY AND FITNESS FOR PURPOSE, ARE
   DISCLAIMED.

  ==============================================================================
*/

#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <memory>

namespace torvex
{

/** The program's waveform overview of an audio file or of a take being
    recorded: per channel one min/max byte pair for every
    samples-per-thumbnail-sample block of audio, saved to and loaded from
    the thumbnail cache in JUCE's "jatm" form.

    The clip views make one per clip and draw it with drawChannelWithFades();
    the engine's take recorder makes one per take and feeds it with reset()
    and addBlock(). Building, feeding, querying and drawing into an image
    need no display.

    Threads: the message thread installs sources, draws and queries; the
    cache's time-slice thread reads the level data of an installed source;
    for a live take, the recorder's writing thread calls addBlock(). The
    thumbnail's lock guards the channel data and the counters; the level
    data source's own lock guards its reader. The source's lock may be
    taken under the thumbnail's, never the other way round, so the two
    cannot deadlock. The format manager and the cache must outlive the
    thumbnail.

    The reader of a source stays open until the source is replaced or the
    thumbnail cleared: a reader given to setSharedReader() is read from the
    cache's thread and the message thread as well as by its other owners, so
    only pass readers that can be read from several threads at once
    (memory-mapped ones). */
class AudioThumbnail : public juce::AudioThumbnailBase
{
public:
    /** A clip's fade-in and fade-out, in pixels of the drawing's x axis
        except for the two curve exponents. */
    struct FadeEnvelope
    {
        /** The x at which the fade-in reaches full level. */
        float fadeIn = 0.0f;
        /** The distance from the right end at which the fade-out begins. */
        float fadeOut = 0.0f;
        /** The x at which the fade-in starts from silence; may be negative. */
        float fadeInStart = 0.0f;
        /** The distance from the right end at which the fade-out reaches
            silence; negative when that lies beyond the end. */
        float fadeOutEnd = 0.0f;
        /** The exponent of the fade-in shape. */
        float fadeInCurve = 0.0f;
        /** The exponent of the fade-out shape. */
        float fadeOutCurve = 0.0f;
        /** The x of the right end. */
        float width = 0.0f;
    };

    /** An empty thumbnail that stores one min/max pair per
        samplesPerThumbSample audio samples, opens files with the format
        manager and keeps finished thumbnails in the cache (whose thread
        does the background reading). */
    AudioThumbnail (int samplesPerThumbSample, juce::AudioFormatManager& formatManager,
                    juce::AudioThumbnailCache& cache);

    /** Stops the background reading and releases the source. */
    ~AudioThumbnail() override;

    //==============================================================================
    /** Message thread: drops the source and all level data, and sends a
        change message. */
    void clear() override;

    /** Message thread: clears, then reads the audio that the input source
        opens (deleting the source when done with it). A stored thumbnail in
        the cache under the source's hash is used at once. Returns false for
        a null source or one that opens no reader with audio in it. */
    bool setSource (juce::InputSource* newSource) override;

    /** Message thread: clears, then reads the audio of the reader, which
        the thumbnail takes over and deletes when done with it. */
    void setReader (juce::AudioFormatReader* newReader, juce::int64 hashCode) override;

    /** Message thread: clears; with a reader, reads its audio under the hash
        code while still sharing the reader with its other owners (see the
        class comment for which readers qualify). An empty pointer leaves the
        thumbnail cleared. */
    void setSharedReader (std::shared_ptr<juce::AudioFormatReader> sharedReader, juce::int64 hashCode);

    /** Message thread: reads the audio of the buffer, which must stay alive
        and unchanged in size while the thumbnail uses it. */
    void setSource (const juce::AudioBuffer<float>* newSource, double sampleRate, juce::int64 hashCode);

    /** Message thread: as the float overload, for a buffer of 32-bit
        integer samples. */
    void setSource (const juce::AudioBuffer<int>* newSource, double sampleRate, juce::int64 hashCode);

    /** Clears, then prepares empty level data for a thumbnail fed by
        addBlock(): that many channels at that rate, with room for the
        expected total length. */
    void reset (int numChannels, double sampleRate, juce::int64 totalSamplesInSource = 0) override;

    /** The recorder's writing thread: computes the levels of numSamples
        samples of the buffer, starting at startOffsetInBuffer, which lie at
        sampleNumberInSource in the audio; blocks need not start on a
        thumbnail sample's boundary. Sends a change message. */
    void addBlock (juce::int64 sampleNumberInSource, const juce::AudioBuffer<float>& newData,
                   int startOffsetInBuffer, int numSamples) override;

    //==============================================================================
    /** Replaces all level data, samples per thumbnail sample included, with
        a "jatm" stream written by saveTo(). Returns false, leaving the
        thumbnail unchanged, for a stream that is not one or is damaged or
        cut short. */
    bool loadFrom (juce::InputStream& input) override;

    /** Writes the level data as a "jatm" stream. */
    void saveTo (juce::OutputStream& output) const override;

    //==============================================================================
    /** The number of channels of the audio. */
    int getNumChannels() const noexcept override;

    /** The length of the audio in seconds; 0 while the rate is unknown. */
    double getTotalLength() const noexcept override;

    /** Message thread: draws one channel as a filled outline in the
        context's current colour, edged with a thin translucent white line;
        startTime and endTime (seconds) lie at the area's left and right
        edges, and full scale fills the area's height at vertical zoom 1. */
    void drawChannel (juce::Graphics& g, const juce::Rectangle<int>& area, double startTimeSeconds,
                      double endTimeSeconds, int channelNum, float verticalZoomFactor) override;

    /** Message thread: draws every channel with drawChannel(), each in its
        own band of the area, the first at the top. */
    void drawChannels (juce::Graphics& g, const juce::Rectangle<int>& area, double startTimeSeconds,
                       double endTimeSeconds, float verticalZoomFactor) override;

    /** Message thread: as drawChannel(), with the peaks of every pixel
        column scaled by the envelope's gain at that column's x; a null
        envelope draws exactly what drawChannel() draws. Draws nothing when
        there is no level data for the area or the channel. */
    void drawChannelWithFades (juce::Graphics& g, const juce::Rectangle<int>& area, int channel,
                               const FadeEnvelope* envelope, double startTime, double endTime,
                               float verticalZoom);

    /** The envelope's gain at x: the smaller of the fade-in and fade-out
        gains, from 0 to 1 for non-negative curves. */
    static float getFadeGain (const FadeEnvelope& envelope, float x);

    /** True once the level data covers the audio (up to its last, partial
        thumbnail sample). */
    bool isFullyLoaded() const noexcept override;

    /** The share of the audio whose levels are known, from 0 to 1. */
    double getProportionComplete() const noexcept;

    /** The number of audio samples whose levels are known. */
    juce::int64 getNumSamplesFinished() const noexcept override;

    /** The highest level of all channels, from 0 to 1, as far as the
        thumbnail's resolution tells. */
    float getApproximatePeak() const override;

    /** The lowest and highest levels of the channel between the two times
        (seconds), as far as the thumbnail's resolution tells; both 0 when
        nothing is known there. */
    void getApproximateMinMax (double startTime, double endTime, int channelIndex, float& minValue,
                               float& maxValue) const noexcept override;

    /** The hash code of the installed source; 0 without one. */
    juce::int64 getHashCode() const override;

private:
    class LevelDataSource;
    struct MinMaxValue;
    class ThumbData;
    class CachedWindow;

    juce::AudioFormatManager& formatManagerToUse;
    juce::AudioThumbnailCache& cache;

    std::unique_ptr<LevelDataSource> source;
    std::unique_ptr<CachedWindow> window;
    juce::OwnedArray<ThumbData> channels;

    juce::int32 samplesPerThumbSample = 0;
    std::atomic<juce::int64> totalSamples { 0 };
    juce::int64 numSamplesFinished = 0;
    juce::int32 numChannels = 0;
    double sampleRate = 0;
    juce::CriticalSection lock;

    /** Under the lock: drops all level data and sends a change message. */
    void clearChannelData();

    /** Takes over the source: the cache's stored thumbnail when it has a
        complete one under the source's hash, else the source's own reading.
        True when the thumbnail then has audio of a known rate. */
    bool setDataSource (std::unique_ptr<LevelDataSource> newSource);

    /** Any thread: stores the pairs of numChans channels from thumbIndex
        on, widening the first pair by what it held already when
        mergeFirst is set, and sends a change message. */
    void setLevels (const MinMaxValue* const* values, int thumbIndex, int numChans, int numValues,
                    bool mergeFirst = false);

    /** Under the lock: adds the missing channels, each with room for that
        many pairs. */
    void createChannels (int length);

    /** Builds the outline of one channel over the pairs of its pixel
        columns, starting at x0, scaled by the envelope when there is one. */
    static juce::Path makeOutline (const MinMaxValue* columns, int numColumns, float x0, float top,
                                   float bottom, float verticalZoom, const FadeEnvelope* envelope);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioThumbnail)
};

} // namespace torvex
