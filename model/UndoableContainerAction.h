#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <functional>

namespace torvex
{

class AudioTrackContainer;

/** An undo step that keeps the whole document's text before and after an
    edit and reads one or the other back. */
class UndoableContainerAction : public juce::UndoableAction
{
public:
    UndoableContainerAction (AudioTrackContainer* container, bool rebuild);

    /** Stores the document's current text as the state before the edit. */
    void recordBefore();
    /** Stores the document's current text as the state after the edit. */
    void recordAfter();

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;

    /** What becomes of an edit after which the document's text is what it
        was: recorded all the same, or left without a step. */
    enum class UnchangedEdit
    {
        recorded,
        dropped
    };

    /** The usual sequence: record before, edit, record after, perform the
        step under the name and start a new transaction. True when a step
        was performed. */
    static bool performEdit (AudioTrackContainer& container, const juce::String& name, bool rebuild,
                             const std::function<void()>& edit, UnchangedEdit unchanged = UnchangedEdit::recorded);

    AudioTrackContainer* container = nullptr;
    juce::MemoryBlock before;
    juce::MemoryBlock after;
    bool rebuild = false;
    int cachedSize = 0;

private:
    enum class ReadResult { accepted, rejected, failed };
    ReadResult read (const juce::MemoryBlock& state, std::string& error);
    /** Reads a state; when it is rejected or fails, reads the other back. */
    bool applyOrRollBack (const juce::MemoryBlock& state, const juce::MemoryBlock& fallback, const char* operation);
};

/** Runs an edit; when it throws, the document is read back from the text
    it had before and the exception goes on to the caller, so an edit that
    fails part-way leaves nothing half-built behind. */
void runWithRollback (AudioTrackContainer& container, const std::function<void()>& edit);

/** Reads a stored document text back into the container, rebuilding it. */
void restoreDocument (AudioTrackContainer& container, const juce::MemoryBlock& state);

} // namespace torvex
