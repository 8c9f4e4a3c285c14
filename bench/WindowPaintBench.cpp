// One full repaint of the main window's content at 1280 x 800 with JUCE's
// software renderer, over a generated arrangement of 16 stereo tracks with
// their waveforms, fades, analysis lines and one open stretch panel: 20
// clips of 2 s a track with gaps between them, and 200 clips of a quarter
// of a second a track back to back, as AutoEdit leaves a song, the channel column beside them with a tick of every
// strip's 60 Hz timer before each frame, and the right panel with a play
// list per track, the region table and the footer: the time of a frame,
// against the 16.7 ms that one 60 Hz frame allows.

#include "app/UserPrompter.h"
#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "engine/ClipOverlayTarget.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "engine/TransportLoop.h"
#include "gui/AudioThumbnail.h"
#include "gui/ChannelComponent.h"
#include "gui/TorvexLookAndFeel.h"
#include "gui/arrangement/AudioClipView.h"
#include "gui/arrangement/MainComponent.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/TimeUnit.h"
#include "storage/AudioResource.h"
#include "storage/ProjectSerializer.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{

constexpr int numTracks = 16;

/** How the clips of every track stand. */
struct Layout
{
    int clipsPerTrack;
    double clipSeconds;
    /** From one clip's start to the next one's, in clocks. */
    double clipSpacingClocks;
};

/** Clips with a gap between them, a bar and a half apart at 120 bpm; and
    quarter-second clips back to back (12 clocks at 120 bpm). */
constexpr Layout layouts[] = { { 20, 2.0, 96.0 * 1.5 }, { 200, 0.25, 12.0 } };

/** An engine holding the generated arrangement; every clip plays the same
    short file. */
std::shared_ptr<torvex::TorvexEngine> makeArrangement (const juce::File& folder, const Layout& layout)
{
    std::shared_ptr<torvex::UserPrompter> prompter;
    auto engine = torvex::createEngine (prompter);
    const auto file = folder.getChildFile ("clip.wav");
    const auto clipsPerTrack = layout.clipsPerTrack;
    const auto clipSpacingClocks = layout.clipSpacingClocks;

    if (! torvex::test::writeTestAudio (file, 2, layout.clipSeconds, 44100.0))
        return {};

    torvex::test::captureStdout ([&]
    {
        for (int t = 0; t < numTracks; ++t)
        {
            engine->trackContainer->addTrackWithFiles (juce::StringArray (file.getFullPathName()), {}, false, 0.0);
            auto track = engine->trackContainer->getTrack (t);

            for (int c = 1; c < clipsPerTrack && track != nullptr; ++c)
                track->addFiles (juce::StringArray (file.getFullPathName()), {}, false, c * clipSpacingClocks);
        }
    });

    return engine;
}

void decorate (torvex::TorvexEngine& engine, double clipSeconds)
{
    for (const auto& track : engine.trackContainer->tracks)
    {
        track->viewState.visibleAnalysis = { torvex::onset, torvex::beat };

        for (const auto& clip : track->getPlayList()->getItems())
        {
            clip->clipGain.setFadeInRelative (0.2);
            clip->clipGain.setFadeOutRelative (0.25);
        }
    }

    if (const auto first = engine.trackContainer->getTrack (0)->getPlayList()->getItem (0))
    {
        first->clipGain.setFadeInStartRelative (-0.3);

        if (const auto resources = first->getRegion()->getAudioResources(); ! resources.empty())
        {
            auto& cache = *engine.trackContainer->analysisProvider->getCache();
            std::vector<float> onsets, beats;

            for (float t = 0.05f; t < (float) clipSeconds; t += 0.125f)
                onsets.push_back (t);

            for (float t = 0.0f; t < (float) clipSeconds; t += 0.5f)
                beats.push_back (t);

            cache.store (resources.front()->getFile(), torvex::onset, onsets, 0.0f);
            cache.store (resources.front()->getFile(), torvex::beat, beats, 120.0f);
        }
    }

    engine.trackContainer->clipOverlayTarget->setTarget (0, 0);
}

int countClips (const torvex::TorvexEngine& engine)
{
    int count = 0;

    for (const auto& track : engine.trackContainer->tracks)
        count += track->getPlayList()->getNumItems();

    return count;
}

/** The waveform rows of the clips in view, anywhere below the component. */
void collectRows (juce::Component& component, std::vector<torvex::AudioClipView*>& rows)
{
    if (auto* row = dynamic_cast<torvex::AudioClipView*> (&component))
        rows.push_back (row);

    for (auto* child : component.getChildren())
        collectRows (*child, rows);
}

/** Whether the component and every parent of it up to the top are visible:
    whether a paint of the top draws it. */
bool isShownIn (const juce::Component& component, const juce::Component& top)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
    {
        if (c == &top)
            return true;

        if (! c->isVisible())
            return false;
    }

    return false;
}

/** Every channel strip of the column below the component. */
void collectStrips (juce::Component& component, std::vector<torvex::ChannelComponent*>& strips)
{
    if (auto* strip = dynamic_cast<torvex::ChannelComponent*> (&component))
        strips.push_back (strip);

    for (auto* child : component.getChildren())
        collectStrips (*child, strips);
}

/** Lets the thumbnails of the rows in view load in the background, so that
    the frames timed draw waveforms; false when some never finished. */
bool waitForWaveforms (juce::Component& main)
{
    std::vector<torvex::AudioClipView*> rows;
    collectRows (main, rows);

    const auto loaded = [&rows]
    {
        for (auto* row : rows)
            if (row->getThumbnail() == nullptr || ! row->getThumbnail()->isFullyLoaded())
                return false;

        return true;
    };

    for (int i = 0; i < 3000 && ! loaded(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    return ! rows.empty() && loaded();
}

void BM_RepaintMainWindow (benchmark::State& state)
{
    const auto& layout = layouts[(size_t) state.range (0)];

    juce::ScopedJuceInitialiser_GUI runtime;
    torvex::TorvexLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();

    const auto folder = juce::File::createTempFile ("paint-bench");
    folder.createDirectory();

    {
        auto engine = makeArrangement (folder, layout);

        if (engine == nullptr || countClips (*engine) != numTracks * layout.clipsPerTrack)
        {
            state.SkipWithError ("could not build the arrangement");
        }
        else
        {
            // Every clip with fades, the first one's reaching out past its
            // start; onsets and beats of the file shown on every lane; and the
            // stretch panel open over the first clip.
            decorate (*engine, layout.clipSeconds);

            // A time range over bars 2 and 3 and the loop over it, as a user
            // working on a passage has them.
            engine->trackContainer->timeRange.setRange (torvex::timeunit::clocks, 96.0, 288.0);
            auto& loop = *engine->scheduler->getTransportLoop();
            loop.setLoopPositionRange (engine->trackContainer.get(), torvex::timeunit::clocks, 96.0, 288.0);
            loop.setLoopActive (true);

            torvex::MainComponent main (engine);
            main.setSize (1280, 800);
            main.refreshAll();

            if (! waitForWaveforms (main))
                state.SkipWithError ("the waveforms did not load");
            juce::Image frame (juce::Image::ARGB, main.getWidth(), main.getHeight(), true, juce::SoftwareImageType());

            std::vector<torvex::ChannelComponent*> strips;
            collectStrips (main, strips);

            for (auto _ : state)
            {
                for (auto* strip : strips)
                    strip->timerCallback();

                juce::Graphics g (frame);
                main.paintEntireComponent (g, true);
                benchmark::DoNotOptimize (frame.getPixelAt (640, 400));
            }

            state.counters["clips"] = countClips (*engine);
            std::vector<torvex::AudioClipView*> rows;
            collectRows (main, rows);
            state.counters["rows"] = (double) rows.size();
            state.counters["rows_drawn"] = (double) std::count_if (rows.begin(), rows.end(),
                                                                   [&main] (auto* row) { return isShownIn (*row, main); });
            state.counters["strips"] = (double) strips.size();
        }

        if (engine != nullptr)
            engine->trackContainer->clear();
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    folder.deleteRecursively();
}

} // namespace

BENCHMARK (BM_RepaintMainWindow)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
