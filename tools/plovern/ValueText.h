#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace plovern
{
// Values typed as the editor shows them, the unit optional and in any case:
// "-3 dB", "50%", "250us", "250 µs", "1.2ms", "0.5 s", balance as "F30 O70"
// or "50/50". A bare number is in the parameter's own unit (ms for times).
// Returns the value in the parameter's own unit; throws Failure naming the
// problem. Range checks are left to the caller.
double parseNumberWithUnit (const juce::RangedAudioParameter& parameter, const juce::String& text);

// The parameter's own unit as a short label: "dB", "ms", "%" or "" (none).
juce::String unitOf (const juce::RangedAudioParameter& parameter);

// The value (in the parameter's own unit) as the editor shows it: "250 us",
// "-3.0 dB", "PARALLEL", "on".
juce::String displayText (const juce::RangedAudioParameter& parameter, float value);
} // namespace plovern
