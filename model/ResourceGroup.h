#pragma once

#include "model/Selectable.h"
#include "model/Streamable.h"
#include "model/TimeUnit.h"

#include <juce_core/juce_core.h>
#include <memory>
#include <vector>

namespace torvex
{

class AudioChannel;
class AudioRegionContainer;
class AudioResource;
class AudioTrack;

/** The audio files of a track that play together on its channels, with the
    named regions over them. The group keeps no list of its files: the
    engine-wide resource container knows each resource's group. */
class ResourceGroup : public Selectable, public Streamable
{
public:
    ResourceGroup (AudioTrack* track, std::shared_ptr<AudioRegionContainer> regions,
                   std::shared_ptr<SelectionManager> selectionManager);
    ~ResourceGroup() override;

    std::vector<std::shared_ptr<AudioResource>> getAudioResources() const;
    int getNumTrackChannels() const;
    juce::String getName() const;
    int getIndex() const;
    std::shared_ptr<AudioResource> getResourceForChannel (int channel) const;
    /** The longest resource of the group; 0 (with a diagnostic line) without any. */
    double getMaxLength (TimeUnit unit) const;
    std::shared_ptr<AudioResource> addAudioResource (juce::URL location);
    void clearRegions();
    void releaseResources();
    void detach() override;

    bool writeToStream (juce::OutputStream& stream) override;
    bool readFromStream (juce::InputStream& stream, bool rebuild) override;
    bool writeToJson (nlohmann::json& object) override;
    bool readFromJson (const nlohmann::json& object, bool rebuild) override;

    /** The group object with only the resources that feed the channel. */
    bool writeResourcesForChannel (nlohmann::json& object, AudioChannel* channel);
    /** Adds the object's resources (mapped to the target channel) and regions. */
    void readFromChannelJson (nlohmann::json& object, int targetChannel);

    AudioTrack* getTrack() const noexcept { return track; }
    const std::shared_ptr<AudioRegionContainer>& getRegions() const noexcept { return regions; }

    std::shared_ptr<ResourceGroup> getSharedPtr();

    AudioTrack* track = nullptr;
    std::shared_ptr<AudioRegionContainer> regions;
};

} // namespace torvex
