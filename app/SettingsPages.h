#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

class ProjectSettingsComponent : public juce::Component {};
class AnalysisSettingsComponent : public juce::Component {};
class AutoEditSettingsComponent : public juce::Component {};
class SeparationSettingsComponent : public juce::Component {};
class PrivacySettingsComponent : public juce::Component {};

} // namespace torvex
