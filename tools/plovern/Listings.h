#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VarlinProcessor;

namespace plovern
{
// Every setting of factory preset `programIndex`, one per line, with units.
// Loads the preset into `processor`.
juce::String describePresetSettings (VarlinProcessor& processor, int programIndex);

// The listings for scripts: the presets with every setting, and the
// parameters with their ranges, defaults, units and choices.
juce::var presetsJson (VarlinProcessor& processor);
juce::var parametersJson (VarlinProcessor& processor);
} // namespace plovern
