#include "cli/HeadlessEngine.h"

#include "analysis/AnalysisWorker.h"
#include "app/UserPrompter.h"
#include "cli/CommandDispatcher.h"
#include "engine/TorvexEngine.h"
#include "storage/AudioResourceContainer.h"

namespace torvex::cli
{

HeadlessEngine::HeadlessEngine()
{
    if (! commandLineMode.load())
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        {
            juce::MessageManager::getInstance();
            ownsMessageManager = true;
        }

        lock = std::make_unique<juce::MessageManagerLock> (juce::Thread::getCurrentThread());
    }

    try
    {
        std::shared_ptr<UserPrompter> prompter;
        engine = createEngine (prompter);
        // A verb works on a saved project: it needs a temporary project
        // folder only when it must hold media there.
        engine->resourceContainer->temporaryFolderOnDemand = true;
    }
    catch (...)
    {
        // The destructor does not run for a half-built holder.
        release();
        throw;
    }
}

HeadlessEngine::~HeadlessEngine()
{
    if (engine != nullptr && engine->resourceContainer != nullptr)
    {
        // A verb's engine has no use for background results: the running
        // job is abandoned and the rest dropped, so the wait below lasts
        // only until the analysis notices, not until it ends.
        if (const auto worker = engine->resourceContainer->getAnalysisWorker())
        {
            worker->cancelAll();

            while (worker->busy.load())
                juce::Thread::sleep (50);
        }
    }

    release();
}

void HeadlessEngine::release() noexcept
{
    lock.reset();
    engine.reset();

    if (ownsMessageManager)
    {
        ownsMessageManager = false;
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
}

} // namespace torvex::cli
