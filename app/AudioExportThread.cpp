#include "app/AudioExportThread.h"

#include "engine/AudioExporter.h"
#include "engine/TorvexEngine.h"

namespace torvex
{

namespace
{
    constexpr int cancellingTimeOutMs = 10000;
}

AudioExportThread::AudioExportThread (TorvexEngine& e, std::shared_ptr<ExportAudioConfig> c)
    : juce::ThreadWithProgressWindow ("exporting...", true, true, cancellingTimeOutMs, {}, nullptr),
      engine (e),
      config (std::move (c))
{
}

AudioExportThread::~AudioExportThread()
{
    // The base class stops the thread too, but by then this object's
    // members are gone; the worker must not outlive them.
    stopThread (cancellingTimeOutMs);
}

void AudioExportThread::run()
{
    bounce();
}

void AudioExportThread::bounce()
{
    result = false;

    if (config == nullptr)
        return;

    AudioExporter exporter (engine, config);

    result = exporter.bounce ([this] (double fraction)
    {
        setProgress (fraction);
        return ! threadShouldExit() && isThreadRunning();
    });
}

} // namespace torvex
