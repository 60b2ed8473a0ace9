#pragma once

#include "tools/plovern/Status.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

class VarlinProcessor;

namespace plovern
{
// One "--set ID=VALUE" as typed.
struct Setting
{
    juce::String id;
    juce::String valueText;
};

Setting parseSetting (const juce::String& idEqualsValue);

// The value in the parameter's own units (dB, ms, percent, choice index, 0 or 1),
// read from text by the same rules as the editor's value boxes and a host's
// text field (params::valueFromText); refused text throws Failure with the reason.
float parseParameterValue (const juce::RangedAudioParameter& parameter, const juce::String& text);

// A preset by host program number or by name ("Lead Vocal Classic" or
// "Vocals: Lead Vocal Classic", case ignored).
int findPreset (juce::AudioProcessor& processor, const juce::String& numberOrName);

struct SettingsRequest
{
    juce::File stateFile;
    std::shared_ptr<const juce::MemoryBlock> state; // the state file's bytes once read: a pipe can be read only once
    std::optional<juce::String> preset; // as given; an empty one is an error
    juce::Array<Setting> settings;
};

// The whole state file, from any source (a file, a pipe, a device), never
// more than a state can be: throws Failure when it is missing, unreadable or
// larger than that.
juce::MemoryBlock readStateFile (const juce::File& stateFile);

// Reads the request's state file into it, so that every later use (each file
// of a batch, each pass of a loudness target) applies the same bytes.
void loadStateFile (SettingsRequest& request);

// Settings as a host applies them: the state (read now if it was not loaded),
// then the program change, then each parameter as its own automation gesture.
void applyState (VarlinProcessor& processor, const SettingsRequest& request);
void applyPreset (juce::AudioProcessor& processor, int programIndex);
void applySetting (VarlinProcessor& processor, const Setting& setting);

void applySettings (VarlinProcessor& processor, const SettingsRequest& request);

// Checks every setting and reads the state file into the request, once, so
// that a mistake stops the command before any file is touched. Throws Failure.
void prepareSettings (SettingsRequest& request);

juce::String describePresets (juce::AudioProcessor& processor);
juce::String describeParameters (VarlinProcessor& processor);
} // namespace plovern
