#include "cli/ProjectSession.h"

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisWorker.h"
#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/CommandDispatcher.h"
#include "cli/HeadlessEngine.h"
#include "engine/AudioBusInterface.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrackContainer.h"
#include "storage/AudioResourceContainer.h"
#include "storage/PackageLock.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectFolders.h"
#include "storage/ProjectSerializer.h"

#include <exception>

namespace torvex::cli
{

namespace
{
    /** A headless engine that leaves the runtime and the message-manager lock
        to the running application: the flag is raised while it is built. */
    std::unique_ptr<HeadlessEngine> makeDetachedHeadlessEngine()
    {
        const auto previous = commandLineMode.exchange (true);

        try
        {
            auto holder = std::make_unique<HeadlessEngine>();
            commandLineMode.exchange (previous);
            return holder;
        }
        catch (...)
        {
            commandLineMode.exchange (previous);
            throw;
        }
    }

    /** How long a command waits for another one changing the same project. */
    constexpr int packageLockWaitMs = 60000;

    /** Takes the project package's lock for a session that will change it.
        False after reporting when another program kept it for the whole
        wait; a package that cannot be locked at all is said on standard
        error and the session goes on without the lock. */
    bool lockPackage (const juce::File& projectFile, std::unique_ptr<PackageLock>& lock, CliContext& context,
                      int& exitCode)
    {
        const auto package = projectFile.getParentDirectory();

        if (! package.isDirectory())
            return true; // the load reports the missing project

        const auto waitMs = waitShortenedByEnvironment ("KESTROLIN_PROJECT_LOCK_WAIT_MS", packageLockWaitMs);
        PackageLock::Outcome outcome;
        std::string reason;
        lock = PackageLock::acquire (
            package, std::chrono::milliseconds (waitMs),
            [&] { context.log ("waiting for another command to finish changing " + package.getFullPathName()); },
            outcome, reason);

        if (outcome == PackageLock::Outcome::busy)
        {
            exitCode = context.fail (exitcode::failed, "project_busy",
                                     "another command was still changing the project after "
                                         + (waitMs % 1000 == 0 ? std::to_string (waitMs / 1000) + " s"
                                                               : std::to_string (waitMs) + " ms")
                                         + "; nothing was changed");
            return false;
        }

        if (outcome == PackageLock::Outcome::failed)
            context.log ("warning: " + juce::String (reason) + "; going on without the project lock");

        return true;
    }

    /** Before the document comes in: its audio would otherwise be queued for
        analyses that nothing of the verb reads. */
    void applyBackgroundAnalysis (TorvexEngine& engine, BackgroundAnalysis analysis)
    {
        if (analysis == BackgroundAnalysis::on)
            return;

        if (const auto& worker = engine.resourceContainer->getAnalysisWorker())
            worker->autoAnalysisEnabled = false;
    }
}

//==============================================================================
HostedRun& hostedRun()
{
    static HostedRun state;
    return state;
}

bool isHostedRun()
{
    return hostedRun().engine != nullptr;
}

bool hasStagedProject()
{
    return hostedRun().hasStaged;
}

void beginHostedRun (std::shared_ptr<TorvexEngine> engine, const juce::File& projectFile, nlohmann::json before)
{
    hostedRun() = HostedRun { std::move (engine), projectFile, std::move (before), nullptr, false };
}

nlohmann::json takeStagedProject()
{
    auto& state = hostedRun();
    auto staged = std::move (state.staged);
    state.staged = nullptr;
    state.hasStaged = false;
    return staged;
}

void endHostedRun()
{
    hostedRun() = HostedRun {};
}

//==============================================================================
ProjectSession::~ProjectSession()
{
    try
    {
        teardown();
    }
    catch (...)
    {
        // A destructor must not throw; what is left goes with the process.
    }

    appEngine.reset();
}

TorvexEngine* ProjectSession::engine() const
{
    return engineShared().get();
}

std::shared_ptr<TorvexEngine> ProjectSession::engineShared() const
{
    if (appEngine != nullptr)
        return appEngine;

    return ownEngine != nullptr ? ownEngine->engine : nullptr;
}

void ProjectSession::teardown()
{
    if (! committed && ownEngine != nullptr && ownEngine->engine != nullptr)
        ownEngine->engine->resourceContainer->removeUnsavedCopies();

    // The holder abandons and waits for the analysis job in progress, then
    // gives up the lock, the engine and, when it owns it, the runtime.
    ownEngine.reset();
    packageLock.reset();
}

bool ProjectSession::commit (std::string& error)
{
    if (staging && hosted && access == CommandAccess::Modify)
    {
        nlohmann::json state;
        engine()->serializer->writeState (state);
        auto& run = hostedRun();
        run.staged = std::move (state);
        run.hasStaged = true;
        committed = true;
        return true;
    }

    if (hosted)
    {
        error = "the project is open in Kestrolin and is the user's to save";
        return false;
    }

    if (access != CommandAccess::Modify)
    {
        error = "this command is not allowed to change the project";
        return false;
    }

    std::string message;
    const auto saved = ownEngine->engine->fileStore->save (projectFile, captureError (message));

    if (! saved)
        error = std::move (message);

    committed = committed || saved;
    return saved;
}

//==============================================================================
bool buildHostedCopy (ProjectSession& session, BackgroundAnalysis analysis)
{
    const auto& run = hostedRun();
    session.projectFile = run.projectFile;
    session.hosted = true;
    session.staging = true;
    session.ownEngine = makeDetachedHeadlessEngine();

    auto& copy = *session.ownEngine->engine;

    // Discarding the copy must leave the application's untitled project
    // folder and its media where they are; an export writes nothing there.
    copy.resourceContainer->ownsTemporaryProjectFolder = false;
    copy.resourceContainer->importsIntoMediaFolder = session.access == CommandAccess::Modify;
    // No audio device drains the copy's command queue.
    copy.busInterface->setImmediateModeOverride (true);
    applyBackgroundAnalysis (copy, analysis);

    if (copy.trackContainer->analysisProvider != nullptr)
        if (const auto& cache = copy.trackContainer->analysisProvider->getCache())
            cache->load (getProjectFolder());

    try
    {
        auto state = run.before;

        if (! copy.serializer->readState (state, true))
            return false;
    }
    catch (const std::exception&)
    {
        return false;
    }

    copy.scheduler->rebuildSchedule();
    return true;
}

std::unique_ptr<ProjectSession> openProjectSession (const juce::File& projectFile, CommandAccess access,
                                                    CliContext& context, int& exitCode,
                                                    const std::function<void (TorvexEngine&)>& onReady,
                                                    BackgroundAnalysis analysis)
{
    std::unique_ptr<ProjectSession> session (new ProjectSession());
    session->access = access;

    if (isHostedRun())
    {
        const auto& run = hostedRun();

        if (access == CommandAccess::ReadOnly)
        {
            session->appEngine = run.engine;
            session->projectFile = run.projectFile;
            session->hosted = true;
            return session;
        }

        if (! buildHostedCopy (*session, analysis))
        {
            exitCode = context.fail (exitcode::failed, "host_failed", "could not copy the open document to work on");
            return nullptr;
        }

        if (onReady)
            onReady (*session->engine());

        return session;
    }

    session->projectFile = projectFile;

    if (access == CommandAccess::Modify && ! lockPackage (projectFile, session->packageLock, context, exitCode))
        return nullptr;

    session->ownEngine = std::make_unique<HeadlessEngine>();

    auto& engine = *session->ownEngine->engine;
    // Only a session that may save the project brings files into it.
    engine.resourceContainer->importsIntoMediaFolder = access == CommandAccess::Modify;
    applyBackgroundAnalysis (engine, analysis);

    if (onReady)
        onReady (engine);

    std::string message;

    if (! engine.fileStore->load (projectFile, [&message] (std::string text) { message = std::move (text); }))
    {
        exitCode = context.fail (exitcode::failed, "open_failed", message.empty() ? "failed to open project" : message);
        return nullptr;
    }

    // The project opens without audio that is gone from disk, so that it can
    // still be mended and exported; every verb says so.
    for (const auto& file : engine.resourceContainer->findMissingFiles())
        context.log ("warning: audio file not found: " + file.getFullPathName() + "; its clips play silence");

    return session;
}

juce::Array<juce::File> warnAboutDamagedMedia (TorvexEngine& engine, CliContext& context)
{
    const auto unreadable = engine.resourceContainer->findUnreadableFiles();

    for (const auto& file : unreadable)
        context.log ("warning: cannot read audio file " + file.getFullPathName());

    for (const auto& file : engine.resourceContainer->findShortenedFiles())
        context.log ("warning: audio file " + file.getFullPathName()
                     + " holds less audio than its header says; it plays silence past its end");

    return unreadable;
}

std::unique_ptr<ProjectSession> makeProjectSession()
{
    std::unique_ptr<ProjectSession> session (new ProjectSession());
    session->access = CommandAccess::ReadOnly;
    // Inside a hosted run the application owns the runtime.
    session->ownEngine = isHostedRun() ? makeDetachedHeadlessEngine() : std::make_unique<HeadlessEngine>();
    return session;
}

} // namespace torvex::cli
