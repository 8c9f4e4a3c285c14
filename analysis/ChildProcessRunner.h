#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace torvex
{

/** One program run without a shell: the argument vector goes to the
    program unchanged, so no value needs quoting. */
struct ChildProcessRequest
{
    /** What happens to the child's standard output and standard error. */
    enum class Output
    {
        /** Both go to /dev/null. */
        discard,
        /** Standard output goes to our standard error; standard error is ours. */
        toStandardError
    };

    /** The program first; a program without a slash is looked up through PATH. */
    std::vector<std::string> arguments;
    /** The child's whole environment, "NAME=value" each. */
    std::vector<std::string> environment;
    /** The child starts here; empty keeps ours. */
    std::string workingDirectory;
    Output output = Output::discard;
    /** The child (with its process group) is killed once this has passed. */
    std::chrono::milliseconds timeout { 30000 };
    /** Set from another thread to kill the child early; may be null. */
    const std::atomic<bool>* cancel = nullptr;
};

/** How a run ended. */
struct ChildProcessResult
{
    enum class Outcome
    {
        exited,
        signalled,
        timedOut,
        cancelled,
        failedToStart
    };

    Outcome outcome = Outcome::failedToStart;
    /** The exit status when the child exited; otherwise -1. */
    int exitStatus = -1;

    bool succeeded() const noexcept { return outcome == Outcome::exited && exitStatus == 0; }
};

/** Runs the program in a process group of its own with standard input on
    /dev/null, and blocks the calling thread until it ends. When the time-out
    passes or the cancel flag is set, the whole group is killed and the child
    reaped, so nothing it started lingers as part of the run. */
ChildProcessResult runChildProcess (const ChildProcessRequest& request);

/** The calling process's environment with the named variables replaced (or
    added), in "NAME=value" form. */
std::vector<std::string> environmentWith (const std::vector<std::pair<std::string, std::string>>& replacements);

/** A fresh folder that only this user may enter (mode 0700), made by
    mkdtemp inside the parent, and removed with everything in it when this
    goes, whatever the run left there. */
class PrivateRunFolder
{
public:
    /** Makes the folder; isValid() tells whether that worked. */
    explicit PrivateRunFolder (const std::string& parent);
    ~PrivateRunFolder();

    PrivateRunFolder (const PrivateRunFolder&) = delete;
    PrivateRunFolder& operator= (const PrivateRunFolder&) = delete;

    bool isValid() const noexcept { return ! path.empty(); }
    /** The folder's full path; empty when it could not be made. */
    const std::string& getPath() const noexcept { return path; }

private:
    std::string path;
};

} // namespace torvex
