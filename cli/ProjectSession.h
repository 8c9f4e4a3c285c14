#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace torvex
{
class PackageLock;
class TorvexEngine;
}

namespace torvex::cli
{

struct CliContext;
class HeadlessEngine;

/** What a verb may do to its project. A session's commit enforces it, and
    only a Modify session brings files into the project's media folder. */
enum class CommandAccess
{
    ReadOnly = 0,
    Export = 1,
    Modify = 2
};

/** Whether the engine a session builds queues the audio it loads or adds for
    background analysis. Only a verb that reads analysis results wants it:
    for any other the results would go with the engine unused, and its
    release would wait for the job in progress. */
enum class BackgroundAnalysis
{
    off = 0,
    on = 1
};

/** One opened project for one verb.

    In a plain run (the verb came on this process's command line) the session
    holds a headless engine into which the project was loaded, and a commit
    saves the project file. In a hosted run (the running application executes
    the verb for an agent) a read-only session works on the open document
    itself, any other on a private copy, and a commit stages the copy's state
    for the application instead of touching the disk. */
class ProjectSession
{
public:
    ~ProjectSession();

    ProjectSession (const ProjectSession&) = delete;
    ProjectSession& operator= (const ProjectSession&) = delete;

    TorvexEngine* engine() const;
    std::shared_ptr<TorvexEngine> engineShared() const;
    bool isHosted() const noexcept { return hosted; }
    juce::File getProjectFile() const { return projectFile; }
    CommandAccess getAccess() const noexcept { return access; }

    /** Saves (plain run) or stages (hosted run) the session's document when
        the access allows it. False with the reason in error otherwise, or
        when the save fails. */
    bool commit (std::string& error);

    /** Abandons the analysis job in progress and waits for it to stop, then
        releases the session's own engine (and with it, when owned, the
        message-manager lock and the runtime). A session that never
        committed first deletes the media copies its engine made, which
        nothing saved refers to. Run by the destructor. */
    void teardown();

private:
    ProjectSession() = default;

    friend std::unique_ptr<ProjectSession> openProjectSession (const juce::File&, CommandAccess, CliContext&, int&,
                                                               const std::function<void (TorvexEngine&)>&,
                                                               BackgroundAnalysis);
    friend std::unique_ptr<ProjectSession> makeProjectSession();
    friend bool buildHostedCopy (ProjectSession&, BackgroundAnalysis);

    /** The engine the session built itself: plain, bare and hosted copy. */
    std::unique_ptr<HeadlessEngine> ownEngine;
    /** A plain modify session's hold on the project package, from before the
        load until the teardown has removed what the session left. */
    std::unique_ptr<PackageLock> packageLock;
    /** The application's engine: hosted read-only only. */
    std::shared_ptr<TorvexEngine> appEngine;
    juce::File projectFile;
    CommandAccess access = CommandAccess::ReadOnly;
    bool hosted = false;
    bool staging = false;
    bool committed = false;
};

/** Opens the project for a verb. On failure it reports through the context,
    sets exitCode to what the context's fail returned and returns null. The
    ready callback (may be empty) sees the engine before the project is
    loaded into it. A plain modify session first takes the project package's
    lock, waiting for another program changing the project to finish (at most
    a minute: "project_busy" after that). Unless asked for, the engine the
    session builds (not the application's own in a hosted read-only run)
    has automatic analysis switched off before the document comes in. */
std::unique_ptr<ProjectSession> openProjectSession (const juce::File& projectFile, CommandAccess access,
                                                    CliContext& context, int& exitCode,
                                                    const std::function<void (TorvexEngine&)>& onReady,
                                                    BackgroundAnalysis analysis = BackgroundAnalysis::off);

/** Logs one warning line for each media file of the engine's document that
    holds no readable audio, and for each that holds less audio than its
    header claims (it plays silence past its real end). Returns the
    unreadable files. */
juce::Array<juce::File> warnAboutDamagedMedia (TorvexEngine& engine, CliContext& context);

/** A read-only session over a fresh engine with an empty document and no
    project file. */
std::unique_ptr<ProjectSession> makeProjectSession();

// The state of a verb that the running application executes for an agent --------

/** Exists once per process; touched only on the message thread. */
struct HostedRun
{
    /** The application's engine; set exactly while a hosted run is in progress. */
    std::shared_ptr<TorvexEngine> engine;
    /** The project file the application publishes to agents. */
    juce::File projectFile;
    /** The open document's full state, taken just before the verb runs. */
    nlohmann::json before;
    /** The state a Modify verb committed; null until a commit. */
    nlohmann::json staged;
    bool hasStaged = false;
};

HostedRun& hostedRun();
bool isHostedRun();
bool hasStagedProject();
void beginHostedRun (std::shared_ptr<TorvexEngine> engine, const juce::File& projectFile, nlohmann::json before);
/** Moves the staged state out and forgets it. */
nlohmann::json takeStagedProject();
void endHostedRun();

} // namespace torvex::cli
