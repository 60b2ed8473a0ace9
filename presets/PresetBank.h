#pragma once

#include "presets/PresetTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <vector>

namespace presets
{
/** The factory presets: applies them to the parameter tree, remembers the last
    one, steps through them, tells whether the parameters still hold its values
    ("edited") and which preset a set of values is. Nothing else decides these.

    The index of the last loaded preset lives in the tree itself (root property
    "preset"), so it is saved and restored with the host's project. Everything
    here runs on the message thread, but presetMatching(), which an audio thread
    may call.
*/
class Bank
{
public:
    /** The presets, and the normalised values a load of each leaves in the
        tracked parameters (per preset, in parameter order). It depends only
        on the parameter layout and the excluded IDs, so processors of one
        layout can share one, built once. */
    struct Table
    {
        std::vector<Preset> presets;
        std::vector<std::vector<float>> values;
    };

    /** The table for the parameters of `parameterTree` but `excludedIds`. */
    static std::shared_ptr<const Table> makeTable (juce::AudioProcessorValueTreeState& parameterTree, std::vector<Preset> presets, const juce::StringArray& excludedIds);

    /** `excludedIds`: parameters a load never touches and "edited" ignores. */
    Bank (juce::AudioProcessorValueTreeState& parameterTree, std::vector<Preset> presets, const juce::StringArray& excludedIds = {});

    /** Shares `sharedTable`, made by makeTable() for the same layout and `excludedIds`. */
    Bank (juce::AudioProcessorValueTreeState& parameterTree, std::shared_ptr<const Table> sharedTable, const juce::StringArray& excludedIds);

    /** Resets every tracked parameter to its default, then applies preset `index`,
        each change as its own host gesture. An index outside the table is ignored. */
    void load (int index);

    /** Loads the next (+1) or previous (-1) preset, wrapping round; from no
        preset (or a stored index outside the table), the first or the last. */
    void step (int direction);

    int size() const noexcept { return (int) table->presets.size(); }

    /** Normalised values of the tracked parameters, in parameter order. */
    std::vector<float> values() const;

    /** The values a load of the current preset leaves in the tracked parameters,
        in the order of values(); empty when no preset of the table is current. */
    std::vector<float> comparisonValues() const;

    /** The stored "preset" index, or -1 when none is stored. May lie outside the
        table if the state came from elsewhere: use presetAt() before indexing. */
    int current() const;

    /** Stores `index` as the current preset without loading it (void removes
        it): for a host that found its values already in force, and for undo. */
    void setCurrent (const juce::var& index);

    /** The preset at `index`, or nullptr when the index lies outside the table. */
    const Preset* presetAt (int index) const;

    /** The preset named by current(), or nullptr when none is stored or the stored
        index lies outside the table. */
    const Preset* currentPreset() const;

    /** True when a preset of the table is current and a tracked parameter differs
        from that preset's values by more than the tolerance: so also after a saved
        state that names a preset is restored. */
    bool isEdited() const;

    /** The first preset whose values the tracked parameters hold, each within the
        tolerance, or -1. `plainValueOf (parameter)` gives a parameter's value in
        its own units. Allocates nothing and takes no lock. */
    template <typename PlainValueOf>
    int presetMatching (PlainValueOf&& plainValueOf) const noexcept
    {
        const auto& factoryValues = table->values;

        for (size_t p = 0; p < factoryValues.size(); ++p)
        {
            auto matches = true;

            for (size_t i = 0; i < tracked.size() && matches; ++i)
                matches = std::abs (tracked[i]->convertTo0to1 (plainValueOf (*tracked[i])) - factoryValues[p][i]) <= tolerance;

            if (matches)
                return (int) p;
        }

        return -1;
    }

    bool isExcluded (const juce::String& id) const { return excluded.contains (id); }

    /** How far (in normalised travel) a value may lie from a preset's and still count as it. */
    static constexpr float tolerance = 1.0e-4f;

    static const juce::Identifier presetProperty;

    juce::AudioProcessorValueTreeState& tree;

private:
    std::shared_ptr<const Table> table;
    juce::StringArray excluded;
    std::vector<juce::RangedAudioParameter*> tracked;

    JUCE_DECLARE_NON_COPYABLE (Bank)
};
} // namespace presets
