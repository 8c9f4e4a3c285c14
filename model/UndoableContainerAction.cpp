/*
 * Implements undo with snapshots of the whole document: the container writes itself into a memory
 * block before and after an edit, and perform or undo reads one block back with the other as
 * fallback. Both blocks must be recorded before the action goes to the undo manager. performEdit
 * wraps that sequence, while runWithRollback takes a snapshot only to restore the document after
 * an exception.
 */
#include "model/UndoableContainerAction.h"

#include "engine/AudioBusInterface.h"
#include "model/AudioTrackContainer.h"

#include <iostream>

namespace torvex
{

namespace
{
    juce::MemoryBlock snapshotOf (AudioTrackContainer& container)
    {
        juce::MemoryOutputStream stream (256);
        container.writeToStream (stream);
        return stream.getMemoryBlock();
    }
}

UndoableContainerAction::UndoableContainerAction (AudioTrackContainer* owner, bool shouldRebuild)
    : container (owner), rebuild (shouldRebuild)
{
}

void UndoableContainerAction::recordBefore()
{
    before = snapshotOf (*container);
}

void UndoableContainerAction::recordAfter()
{
    after = snapshotOf (*container);
}

// Tells a state the container refuses from one that throws; error is filled only in the second
// case. The stream reads the block in place, without a copy.
UndoableContainerAction::ReadResult UndoableContainerAction::read (const juce::MemoryBlock& state, std::string& error)
{
    try
    {
        juce::MemoryInputStream stream (state, false);
        return container->readFromStream (stream, rebuild) ? ReadResult::accepted : ReadResult::rejected;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return ReadResult::failed;
    }
}

bool UndoableContainerAction::applyOrRollBack (const juce::MemoryBlock& state, const juce::MemoryBlock& fallback,
                                               const char* operation)
{
    std::string error;
    const auto result = read (state, error);

    if (result == ReadResult::accepted)
        return true;

    if (result == ReadResult::rejected)
        std::cout << "UndoableContainerAction::" << operation << " -> state rejected" << std::endl;
    else
        std::cout << "UndoableContainerAction::" << operation << " -> " << error << std::endl;

    error.clear();
    const auto rollback = read (fallback, error);

    if (rollback == ReadResult::rejected)
        std::cout << "UndoableContainerAction: rollback rejected" << std::endl;
    else if (rollback == ReadResult::failed)
        std::cout << "UndoableContainerAction: rollback failed -> " << error << std::endl;

    // False even when the fallback was read back, because the requested state was not reached.
    return false;
}

// The undo manager calls this for a redo and also right after the edit, when the container already
// holds the after state.
bool UndoableContainerAction::perform()
{
    return applyOrRollBack (after, before, "perform");
}

bool UndoableContainerAction::undo()
{
    // A running recording is stopped before the document is read back.
    if (auto& bus = container->busInterface; bus != nullptr && bus->isRecording())
        bus->setRecording (false, -1, -1.0);

    return applyOrRollBack (before, after, "undo");
}

int UndoableContainerAction::getSizeInUnits()
{
    // Zero means not yet computed, so both blocks must be recorded before the first call. Blocks
    // of 6500 bytes together count as 6 units, and less than 1024 bytes as 1.
    if (cachedSize == 0)
        cachedSize = juce::jmax (1, (int) ((before.getSize() + after.getSize()) / 1024));

    return cachedSize;
}

bool UndoableContainerAction::performEdit (AudioTrackContainer& container, const juce::String& name, bool rebuild,
                                           const std::function<void()>& edit, UnchangedEdit unchanged)
{
    auto action = std::make_unique<UndoableContainerAction> (&container, rebuild);
    action->recordBefore();
    // If the edit throws, the action is freed without a step and the document stays as the edit
    // left it.
    edit();
    action->recordAfter();

    if (unchanged == UnchangedEdit::dropped && action->after == action->before)
        return false;

    const auto performed = container.undoManager->perform (action.release(), name);
    container.undoManager->beginNewTransaction();
    return performed;
}

void restoreDocument (AudioTrackContainer& container, const juce::MemoryBlock& state)
{
    // Called while another failure is on its way out: that one is the error
    // to report, so a restore that cannot finish must not replace it.
    try
    {
        juce::MemoryInputStream stream (state, false);
        container.readFromStream (stream, true);
    }
    catch (const std::exception& e)
    {
        std::cout << "error: could not restore the document: " << e.what() << std::endl;
    }
}

void runWithRollback (AudioTrackContainer& container, const std::function<void()>& edit)
{
    // Taken outside the try: if the snapshot itself throws, the edit has not run and there is
    // nothing to restore.
    const auto before = snapshotOf (container);

    try
    {
        edit();
    }
    catch (...)
    {
        restoreDocument (container, before);
        throw;
    }
}

} // namespace torvex
