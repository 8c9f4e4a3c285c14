#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class AssembleDialog;
class ExportAudioDialog;
class MainComponent;
class NewAudioTrackDialog;
class NewRegionDialog;
class StemSeparationDialog;
class TorvexEngine;

/** The application's one document window: the main component as content,
    the application's menu bar, its place and size kept under
    "MainWindowState", and the target of the 27 editing, transport,
    creation and view commands. Commands it does not list go on to the
    application object. Its close button asks the application to quit.

    Made by the application in the second stage of start-up and deleted at
    shut-down, on the message thread; the application object (command
    manager, menu model, settings) must outlive it. */
class TorvexMainWindow : public juce::DocumentWindow,
                         public juce::ApplicationCommandTarget
{
public:
    TorvexMainWindow (const juce::String& name, std::shared_ptr<TorvexEngine> engine);
    /** Stores the window state, then removes the menu bar. */
    ~TorvexMainWindow() override;

    void closeButtonPressed() override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info) override;

    /** Sets the loop to the selected range and turns it on; nothing with an
        empty range. */
    void loopSelection();
    /** Opens the stretch overlay on the first selected clip, or closes it. */
    void toggleStretchOverlay();
    /** Enabled states of "1. Create Segments..." and "Separate Stems...". */
    bool canCreateSegments() const;
    bool canSeparateStems() const;
    /** "1. Create Segments...": shows the AutoEdit preview on the clip
        AutoEdit would cut, or hides the one showing; says why when no
        preview can be made. */
    void showAutoEditPreview();
    /** "Separate Stems...": the separation flow of the window's dialog. */
    void separateStems();

    /** The window's dialogs, each made on first use and kept while the
        window lives. */
    ExportAudioDialog& getExportDialog();
    NewRegionDialog& getRegionDialog();
    NewAudioTrackDialog& getTrackDialog();
    AssembleDialog& getAssembleDialog();
    StemSeparationDialog& getSeparationDialog();

    const std::shared_ptr<MainComponent>& getMainComponent() const noexcept { return mainComponent; }

private:
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<MainComponent> mainComponent;
    std::unique_ptr<NewRegionDialog> regionDialog;
    std::unique_ptr<ExportAudioDialog> exportDialog;
    std::unique_ptr<NewAudioTrackDialog> trackDialog;
    std::unique_ptr<AssembleDialog> assembleDialog;
    std::unique_ptr<StemSeparationDialog> separationDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorvexMainWindow)
};

} // namespace torvex
