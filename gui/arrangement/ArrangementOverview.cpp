#include "gui/arrangement/ArrangementOverview.h"

#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListItem.h"
#include "model/TimeUnit.h"

#include <cmath>

namespace torvex
{

namespace
{
    // The border left free around the bars, and how strongly a bar shows.
    constexpr float border = 1.0f;
    constexpr float barAlpha = 0.375f;
}

ArrangementOverview::ArrangementOverview (std::shared_ptr<TorvexEngine> e)
    : engine (std::move (e))
{
}

ArrangementOverview::~ArrangementOverview() = default;

void ArrangementOverview::update()
{
    auto previous = std::move (entries);
    entries.clear();

    const auto& tracks = engine->trackContainer->tracks;
    const auto numTracks = tracks.size();
    const auto width = juce::jmax ((float) getWidth() - 2.0f * border, 0.0f);
    const auto total = engine->scheduler->getArrangementLength (false, true);

    // Without tracks there are no rows to divide the height into; without a
    // length (no tempo) nothing can be placed. Both leave the strip empty
    // rather than filling it with bars of infinite size.
    if (numTracks > 0 && total > 0.0 && std::isfinite (total))
    {
        const auto rowHeight = juce::jmax ((float) getHeight() - 2.0f * border, 0.0f) / (float) numTracks;
        auto y = border;

        for (const auto& track : tracks)
        {
            if (track != nullptr)
            {
                const auto colour = track->viewState.colour.withAlpha (barAlpha);

                for (const auto& clip : track->getPlayListItemList())
                {
                    if (clip == nullptr)
                        continue;

                    const auto start = clip->getPosition (timeunit::seconds);
                    const auto range = clip->getRegionRange (timeunit::seconds);
                    const auto length = (range.second - range.first) / clip->getSpeedRatio();
                    const auto extent = juce::jmax (start + length, start) - start;

                    entries.push_back ({ { (float) (start / total) * width + border, y,
                                           (float) (extent / total) * width, rowHeight },
                                         colour });
                }
            }

            y += rowHeight;
        }
    }

    // A take growing while it records moves one bar: only where bars
    // changed is drawn again.
    if (previous.size() != entries.size())
    {
        repaint();
        return;
    }

    juce::Rectangle<float> changed;

    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].bounds != previous[i].bounds || entries[i].colour != previous[i].colour)
            changed = changed.getUnion (entries[i].bounds).getUnion (previous[i].bounds);

    if (! changed.isEmpty())
        repaint (changed.getSmallestIntegerContainer());
}

void ArrangementOverview::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    for (const auto& entry : entries)
    {
        g.setColour (entry.colour);
        g.fillRect (entry.bounds);
    }
}

void ArrangementOverview::resized()
{
    update();
}

} // namespace torvex
