#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The saved state, whole: what a block holds, how it is written and the policy
    by which a block from a host, a file or an older version is taken. Every
    format (VST3, LV2, the Standalone) and the plovern command save and restore
    through here.

    A state is the framework's binary framing around one line of XML:
    <VarlinState preset="3"><PARAM id="fet_input" value="8"/>...</VarlinState>,
    one PARAM per parameter with its value in the parameter's own units, and the
    factory preset it was last set from, if any. */
namespace plugin::state
{
inline const juce::Identifier rootTag { "VarlinState" };
inline const juce::Identifier parameterTag { "PARAM" };
inline const juce::Identifier idAttribute { "id" };
inline const juce::Identifier valueAttribute { "value" };

/** The parameters' tree as a state block. */
void write (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& block);

/** Takes a state block into the parameters' tree, or refuses it and changes
    nothing (returns false): a damaged or foreign block, or one beyond what
    plugin::readStateXml accepts. Of a block that is taken:
    - a value that is no plain finite number counts as missing and gives the
      parameter its default; a number beyond the range is clamped;
    - a parameter the block does not mention keeps the value it has;
    - a preset index that names none of the `numPresets` presets is dropped;
    - attributes spelled like ours in another case are dropped;
    afterwards the tree holds the values in force, so the next save writes them. */
bool restore (juce::AudioProcessorValueTreeState& parameters, int numPresets, const void* data, int sizeInBytes);

/** Writes a value the parameter already holds into the tree, where a save
    finds it: for a wrapper that set the parameter's value behind the tree's back. */
void keepValueForSave (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId, float value);
} // namespace plugin::state
