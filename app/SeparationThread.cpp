#include "app/SeparationThread.h"

#include <exception>

namespace torvex
{

StemSeparationDialog::SeparationThread::SeparationThread (const StemSeparator& s, SeparationJob preparedJob)
    : juce::ThreadWithProgressWindow ("Separating stems...", true, true, stopTimeOutMs, {}, nullptr),
      separator (&s),
      job (std::move (preparedJob))
{
    getAlertWindow()->addCustomComponent (&band);
}

StemSeparationDialog::SeparationThread::~SeparationThread()
{
    // The worker reads the job and writes the fields below: it must be gone
    // before they are, which the base class's own stop would be too late for.
    stopThread (stopTimeOutMs);

    if (auto* window = getAlertWindow())
        for (int i = window->getNumCustomComponents(); --i >= 0;)
            if (window->getCustomComponent (i) == &band)
                window->removeCustomComponent (i);
}

void StemSeparationDialog::SeparationThread::run()
{
    const auto progress = [this] (double fraction, const juce::String& message)
    {
        setProgress (fraction);
        setStatusMessage (message);

        if (! threadShouldExit())
            return true;

        stoppedOnRequest = true;
        return false;
    };

    try
    {
        succeeded = separator->render (job, progress, pendingStems, errorText);
    }
    catch (const std::exception& e)
    {
        succeeded = false;
        errorText = juce::String::fromUTF8 (e.what());
    }
    catch (...)
    {
        succeeded = false;
        errorText = {};
    }
}

} // namespace torvex
