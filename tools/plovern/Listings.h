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

// The parameter's own unit as a short label: "dB", "ms", "%" or "" (none).
juce::String unitOf (const juce::RangedAudioParameter& parameter);

// The value (in the parameter's own unit) as the editor shows it: "250 us",
// "-3.0 dB", "PARALLEL"; switches as the command takes them, "on" or "off".
juce::String displayText (const juce::RangedAudioParameter& parameter, float value);
} // namespace plovern
