#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

class VarlinProcessor;

namespace plovern
{
// Every problem the command reports to the user: one line, no trailing full stop.
struct Failure
{
    juce::String message;
};

// One "--set ID=VALUE" as typed.
struct Setting
{
    juce::String id;
    juce::String valueText;
};

Setting parseSetting (const juce::String& idEqualsValue);

// The value in the parameter's own units (dB, ms, percent, choice index, 0 or 1).
// Choices take an index or their text, switches on/off/1/0, numbers must lie in range.
float parseParameterValue (const juce::RangedAudioParameter& parameter, const juce::String& text);

// A preset by host program number or by name ("Lead Vocal Classic" or
// "Vocals: Lead Vocal Classic", case ignored).
int findPreset (juce::AudioProcessor& processor, const juce::String& numberOrName);

// Settings as a host applies them: the state file, then the program change,
// then each parameter as its own automation gesture.
void applyStateFile (VarlinProcessor& processor, const juce::File& stateFile);
void applyPreset (juce::AudioProcessor& processor, int programIndex);
void applySetting (VarlinProcessor& processor, const Setting& setting);

struct SettingsRequest
{
    juce::File stateFile;
    std::optional<juce::String> preset; // as given; an empty one is an error
    juce::Array<Setting> settings;
};

void applySettings (VarlinProcessor& processor, const SettingsRequest& request);

juce::String describePresets (juce::AudioProcessor& processor);
juce::String describeParameters (VarlinProcessor& processor);
} // namespace plovern
