#pragma once

#include "model/Streamable.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

namespace torvex
{

class AudioResourceContainer;
class AudioTrack;
class ResourceGroup;

/** Which channel of an audio file feeds which channel of its track;
    -1 means unset. */
class ChannelMapping
{
public:
    void reset() noexcept { sourceChannel = -1; destinationChannel = -1; }
    /** Stores both only when the destination is 0 or more. */
    void set (int source, int destination) noexcept;

    int getSourceChannel() const noexcept { return sourceChannel; }
    void setSourceChannel (int channel) noexcept { sourceChannel = channel; }
    int getDestinationChannel() const noexcept { return destinationChannel; }
    void setDestinationChannel (int channel) noexcept { destinationChannel = channel; }

    bool hasSource (int channel) const noexcept { return sourceChannel == channel; }
    bool hasDestination (int channel) const noexcept { return destinationChannel == channel; }

    /** Unsets the destination when it is the channel; true when it was. */
    bool clearIfDestination (int channel) noexcept;
    /** Moves a destination at or above the removed index down by one. */
    void remapAfterChannelRemoval (int removedIndex);

    bool readFromJson (const nlohmann::json& object, bool rebuild);
    bool writeToJson (nlohmann::json& object) const;

private:
    int sourceChannel = -1;
    int destinationChannel = -1;
};

/** One audio file as used by a track: where it is, its reader, and which
    file channel feeds which track channel. */
class AudioResource : public Streamable
{
public:
    AudioResource (AudioResourceContainer* container, std::shared_ptr<AudioTrack> track,
                   std::shared_ptr<ResourceGroup> group, juce::URL location,
                   std::shared_ptr<juce::AudioFormatReader> reader, int destinationChannel, int sourceChannel);
    ~AudioResource() override;

    juce::String getName() const;
    juce::String getFilePath() const;
    juce::File getFile() const;
    juce::String getURLText() const;
    int getNumChannels() const;
    int getBitsPerSample() const;
    double getSampleRate() const;
    double getLength (int unit) const;
    double getRecordingLength (int unit) const;
    int getBusChannel() const;
    bool containsTime (int unit, double time) const;
    std::vector<std::shared_ptr<AudioResource>> getSiblingResources() const;

    /** Gives a finished recording take its file and reader. */
    bool attachFinishedTake();

    bool writeToJson (nlohmann::json& object) override;
    bool readFromJson (const nlohmann::json& object, bool rebuild) override;

    const std::shared_ptr<juce::AudioFormatReader>& getReader() const noexcept { return reader; }
    AudioResourceContainer* getContainer() const noexcept { return container; }
    const std::shared_ptr<AudioTrack>& getTrack() const noexcept { return track; }
    const std::shared_ptr<ResourceGroup>& getResourceGroup() const noexcept { return resourceGroup; }
    const juce::URL& getLocation() const noexcept { return location; }
    void setLocation (const juce::URL& newLocation) { location = newLocation; }
    ChannelMapping& getChannelMapping() noexcept { return *channelMapping; }
    const ChannelMapping& getChannelMapping() const noexcept { return *channelMapping; }

    std::shared_ptr<juce::AudioFormatReader> reader;
    AudioResourceContainer* container = nullptr;
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<ResourceGroup> resourceGroup;
    juce::URL location;
    std::unique_ptr<ChannelMapping> channelMapping;
    double storedLengthSeconds = 0.0;
    int storedNumChannels = 1;
};

/** Finds a stored resource on disk again: its path relative to the project
    folder, else its absolute URL. Throws std::runtime_error when neither exists. */
juce::URL resolveResourceLocation (const nlohmann::json& object);

/** Where a stored resource is, or, when its file is gone, where it was
    meant to be (the relative path in the project folder, else the absolute
    one); never throws. A project opens with such a file missing: its
    resource has no reader and keeps its stored length and mapping. */
juce::URL locateStoredResource (const nlohmann::json& object);

/** Whether the location names a local file that does not exist. */
bool isMissingFile (const juce::URL& location);

/** Throws std::runtime_error when a local file cannot be opened for reading. */
void verifyResourceReadable (const juce::URL& url);

/** As verifyResourceReadable, but a missing file passes: what a load checks. */
void verifyResourceReadableUnlessMissing (const juce::URL& url);

} // namespace torvex
