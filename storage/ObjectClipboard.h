#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace torvex
{

class AudioTrackContainer;
class PlayListScheduler;
class SelectionManager;

/** Where the clipboard text is kept. The system clipboard by default;
    replaceable so that work without a display can keep it in memory. */
class ClipboardText
{
public:
    virtual ~ClipboardText() = default;
    virtual juce::String getText() = 0;
    virtual void setText (const juce::String& text) = 0;
};

/** The clipboard the functions below use. */
ClipboardText& getClipboardText();
/** Replaces it; an empty pointer puts the system clipboard back. */
void setClipboardText (std::shared_ptr<ClipboardText> clipboard);

/** Writes the selected tracks, regions or clips (the kind of the first
    selected object) to the clipboard as {"drem": payload} and prints the
    text on standard output. */
void copySelectionToClipboard (SelectionManager& selection);

/** True when the clipboard holds a JSON object with the key "drem". */
bool canPasteFromClipboard();

/** Reads, prints and pastes the clipboard text. False when nothing was
    pasted as an undo step (unreadable text, no "drem", or a failure). */
bool pasteFromClipboard (SelectionManager& selection, AudioTrackContainer& container,
                         const PlayListScheduler& scheduler, bool placeAfterSource);

/** Pastes a parsed clipboard value as one undo step, "Paste Objects(s)".
    A value without "drem" does nothing; a paste that fails leaves the
    document as it was, records no step and prints the reason. */
bool pasteObjects (SelectionManager& selection, const nlohmann::json& clipboard, AudioTrackContainer& container,
                   const PlayListScheduler& scheduler, bool placeAfterSource);

/** Pastes the first clip of a payload: at the transport position, or right
    after its source with placeAfterSource, at the first free place from
    there; the new clip becomes the only selected object. */
void playListItemFromClipboardJson (SelectionManager& selection, const nlohmann::json& payload,
                                    AudioTrackContainer& container, const PlayListScheduler& scheduler,
                                    bool placeAfterSource);

} // namespace torvex
