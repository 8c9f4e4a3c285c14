#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class ExportAudioComponent;
class MainComponent;
class TorvexEngine;
struct ExportAudioConfig;

/** "Export Audio...": the window in which the user picks format, sample
    rate, output channels and bit depth or quality, and the step that turns
    those choices into a new export configuration for ExportUtil.

    The main window makes one on the first "Export Audio..." and keeps it,
    so that the choices survive from one export to the next. Each
    invocation shows a new alert window around the kept component; the
    modal callback reaches the dialog through a weak reference. Message
    thread only. */
class ExportAudioDialog
{
public:
    explicit ExportAudioDialog (std::shared_ptr<TorvexEngine> engine);
    ~ExportAudioDialog();

    /** Shows the window centred on the main component and returns; the
        answer arrives in startExport. */
    void invokeInternal (std::shared_ptr<MainComponent> mainComponent);

    /** Closes the window; for 1 turns the choices into a new configuration
        and asks for the file through ExportUtil. 0 does nothing more. */
    void startExport (int result);

    /** The window of the last invocation, null before the first. */
    juce::AlertWindow* getWindow() const noexcept { return window.get(); }
    ExportAudioComponent& getComponent() const noexcept { return *component; }
    /** The configuration of the last export started here. */
    const std::shared_ptr<ExportAudioConfig>& getLastConfig() const noexcept { return lastConfig; }

private:
    std::unique_ptr<juce::AlertWindow> window;
    std::unique_ptr<ExportAudioComponent> component;
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<MainComponent> mainComponent;
    std::shared_ptr<ExportAudioConfig> lastConfig;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ExportAudioDialog)
    JUCE_DECLARE_NON_COPYABLE (ExportAudioDialog)
};

} // namespace torvex
