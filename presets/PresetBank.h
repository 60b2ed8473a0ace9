#pragma once

#include "presets/PresetTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace presets
{
/** Applies factory presets to the parameter tree and remembers the last one.

    The index of the last loaded preset lives in the tree itself (root property
    "preset"), so it is saved and restored with the host's project. Everything
    here runs on the message thread; the audio thread never calls in.
*/
class Bank
{
public:
    Bank (juce::AudioProcessorValueTreeState& parameterTree, std::vector<Preset> presets);

    /** Resets every tracked parameter to its default, then applies preset `index`,
        each change as its own host gesture. An index outside the table is ignored. */
    void load (int index);

    /** Normalised values of the tracked parameters, in parameter order. */
    std::vector<float> values() const;

    /** The stored "preset" index, or -1 when none is stored. May lie outside the
        table if the state came from elsewhere: use presetAt() before indexing. */
    int current() const;

    /** The preset at `index`, or nullptr when the index lies outside the table. */
    const Preset* presetAt (int index) const;

    /** The preset named by current(), or nullptr when none is stored or the stored
        index lies outside the table. */
    const Preset* currentPreset() const;

    /** True when a preset is stored and a tracked parameter has moved by more than
        one ten-thousandth of its travel since the last load. */
    bool isEdited() const;

    static const juce::Identifier presetProperty;

    juce::AudioProcessorValueTreeState& tree;
    std::vector<Preset> table;
    juce::StringArray excluded; // never touched by a load, ignored by the edited test
    std::vector<float> snapshot; // values() at the end of the last load; empty before

private:
    std::vector<juce::RangedAudioParameter*> trackedParameters() const;

    JUCE_DECLARE_NON_COPYABLE (Bank)
};
} // namespace presets
