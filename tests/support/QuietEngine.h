#pragma once

#include "analysis/AnalysisWorker.h"
#include "app/UserPrompter.h"
#include "engine/TorvexEngine.h"
#include "storage/AudioResourceContainer.h"

#include <memory>

namespace torvex::test
{

/** An engine whose analysis worker queues nothing by itself: a test about
    rendering or playback does not want its media analysed in the
    background while it renders, captures the console or counts threads. */
inline std::shared_ptr<TorvexEngine> createEngineWithoutAutoAnalysis (std::shared_ptr<UserPrompter>& prompter)
{
    auto engine = createEngine (prompter);
    engine->resourceContainer->getAnalysisWorker()->autoAnalysisEnabled = false;
    return engine;
}

} // namespace torvex::test
