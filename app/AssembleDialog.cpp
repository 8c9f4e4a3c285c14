/*
 * Asks for the length of a new sequence and whether to crossfade, then has AutoEdit assemble it.
 * assembleInternal fills the window from the stored settings and the track AutoEdit finds, and
 * shows it modally; the callback checks the answer, saves the length and calls assembleTrack. The
 * engine and the length component are members because the callback reads them through the dialog
 * it is given.
 */
#include "app/AssembleDialog.h"

#include "analysis/AutoEdit.h"
#include "app/AssembleLengthComponent.h"
#include "app/DialogWindow.h"
#include "app/MessageBoxes.h"
#include "app/Preferences.h"
#include "app/TorvexApplication.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"

#include <random>

namespace torvex
{

namespace
{
    // Any other mode is titled and described as sequential, while assembleTrack passes the mode on
    // unchanged.
    constexpr int randomMode = 0;
    /** The sliders' largest length; longer stored values are cut to it. */
    constexpr juce::int64 longestLengthSeconds = 60 * 60 + 59;

    constexpr const char* sequentialDescription =
        "Builds a new sequence of the chosen length from the track's segments, keeping their original order and leaving some out to fit.";
    constexpr const char* randomDescription =
        "Builds a new sequence of the chosen length from the track's segments, picked at random - segments may repeat or be left out.";

    juce::String readSetting (const char* key, const char* fallback)
    {
        return juce::String (TorvexApplication::getPreferences().getValue (key, fallback));
    }

    /** The stored length in seconds; the settings are read leniently (their
        leading whole number, anything else 0) and the sum is kept within the
        sliders so that no stored text can overflow it. */
    int readStoredLength()
    {
        // The 64-bit type keeps the multiplication by 60 from overflowing for a huge stored
        // number. Stored values of 75 and 30 give 4530, which is cut to 3659; a negative sum
        // becomes 0.
        const juce::int64 minutes = readSetting (settingskeys::AssembleMinutes, settingsdefaults::AssembleMinutes).getIntValue();
        const juce::int64 seconds = readSetting (settingskeys::AssembleSeconds, settingsdefaults::AssembleSeconds).getIntValue();
        return (int) juce::jlimit ((juce::int64) 0, longestLengthSeconds, minutes * 60 + seconds);
    }
}

// Both are defined here because destroying the unique_ptr to LengthComponent needs the complete
// type.
AssembleDialog::AssembleDialog() = default;
AssembleDialog::~AssembleDialog() = default;

void AssembleDialog::assembleInternal (std::shared_ptr<TorvexEngine> e)
{
    // The parameter is a copy, so the callback can pass the dialog's own engine back in when it
    // shows the window again.
    engine = std::move (e);

    const bool sequential = mode != randomMode;
    const juce::String title = sequential ? "Assemble Sequential Sequence" : "Assemble Random Sequence";
    const juce::String description = sequential ? sequentialDescription : randomDescription;

    AssembleConfig config;
    // This lookup serves only the caption, name and colour in the window; without a track they
    // fall back to a neutral caption, no name and white. assembleTrack looks for the track again.
    AutoEdit (engine).findTrackToAssemble (config);
    const auto track = engine->trackContainer->getTrack (config.trackIndex);

    const juce::String caption = track != nullptr ? "Length of the new sequence for" : "Length of the new sequence";
    const juce::String trackName = track != nullptr ? juce::String (track->getName()) : juce::String();
    const auto trackColour = track != nullptr ? track->viewState.colour : juce::Colours::white;

    // On a second showing, this replaces the old window while the length component it displayed
    // still exists; that component is replaced afterwards.
    window = std::make_unique<juce::AlertWindow> (title, juce::String(), juce::MessageBoxIconType::NoIcon, nullptr);

    auto& preferences = TorvexApplication::getPreferences();
    const bool crossfades = readFlagAbsentMeansTrue (preferences, settingskeys::AutoEditCrossfadesEnabled);

    lengthComponent = std::make_unique<LengthComponent> (readStoredLength(), crossfades, caption, trackName, trackColour, description);
    // The window does not take ownership, so the member must keep the component alive as long as
    // the window shows it.
    window->addCustomComponent (lengthComponent.get());
    dialogwindow::addButtons (*window, "Assemble");

    dialogwindow::enterModalState<AssembleDialog> (*this, [] (AssembleDialog& dialog, int result)
    {
        // Any other way of closing the window saves nothing and assembles nothing.
        if (result != dialogwindow::firstButtonResult || dialog.lengthComponent == nullptr)
            return;

        const auto length = dialog.lengthComponent->getTotalSeconds();
        const auto withCrossfades = dialog.lengthComponent->getCrossfades();

        // A length of zero opens the window again. Nothing has been saved at this point, so it
        // starts from the stored length and crossfade setting, not from what was just entered.
        if (length < 1)
        {
            dialog.assembleInternal (dialog.engine);
            return;
        }

        auto& settings = TorvexApplication::getPreferences();
        // Splits the length the way readStoredLength joins it: 150 seconds are stored as 2 and 30.
        // The crossfade choice is not saved here, only passed on for this run.
        settings.setValue (settingskeys::AssembleMinutes, juce::String (length / 60).toStdString());
        settings.setValue (settingskeys::AssembleSeconds, juce::String (length % 60).toStdString());
        settings.save();

        dialog.assembleTrack ((double) length, withCrossfades);
    });
}

void AssembleDialog::assembleTrack (double lengthSeconds, bool crossfades)
{
    const auto crossfadeMs = readSetting (settingskeys::AutoEditCrossfadeMs, settingsdefaults::AutoEditCrossfadeMs).getDoubleValue();
    const auto curve = readSetting (settingskeys::AutoEditCrossfadeType, settingsdefaults::AutoEditCrossfadeType);

    AssembleConfig config;
    config.mode = mode;
    config.durationSeconds = lengthSeconds;
    // No track is chosen yet; findTrackToAssemble below is given the config for that.
    config.trackIndex = -1;
    config.crossfades = crossfades;
    // The setting is in milliseconds, so 20 becomes 0.02.
    config.crossfadeSeconds = crossfadeMs / 1000.0;
    // Every text other than exactly "linear", an unknown one included, selects 0.5.
    config.crossfadeExponent = curve == "linear" ? 1.0 : 0.5;
    config.seed = (std::uint32_t) std::random_device ("default")();

    AutoEdit autoEdit (engine);
    autoEdit.findTrackToAssemble (config);
    // The error handler captures nothing, so it does not depend on this dialog or the local
    // AutoEdit still existing when it is called.
    autoEdit.invokeAssemble (config, [] (const juce::String& error) { messageboxes::showError ("Assemble", error); });
}

} // namespace torvex
