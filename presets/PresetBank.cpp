/*
 * Works out in advance the normalised values each preset leaves behind, then answers questions
 * about the live parameters by comparing them with those rows. A load writes the parameters and
 * then records the preset's index in the tree's root property, and the current preset is read back
 * from there on each call instead of being cached. The tracked list and the table's rows come from
 * the same filtered walk over the processor's parameters, so position i means the same parameter
 * in both only while layout and excluded IDs agree.
 */
#include "presets/PresetBank.h"

namespace presets
{
namespace
{
    void setWithGesture (juce::RangedAudioParameter& parameter, float normalisedValue)
    {
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (normalisedValue);
        parameter.endChangeGesture();
    }

    // What getValue() gives after setValue (normalisedValue): the parameter keeps
    // the value snapped to its steps.
    float normalisedAsKept (const juce::RangedAudioParameter& parameter, float normalisedValue)
    {
        // The plain value is snapped on the way through: with five evenly spaced choices, 0.3
        // becomes choice 1 and comes back as 0.25.
        return parameter.convertTo0to1 (parameter.convertFrom0to1 (normalisedValue));
    }
} // namespace

const juce::Identifier Bank::presetProperty { "preset" };

namespace
{
    std::vector<juce::RangedAudioParameter*> trackedParameters (juce::AudioProcessorValueTreeState& tree, const juce::StringArray& excluded)
    {
        std::vector<juce::RangedAudioParameter*> tracked;

        for (auto* parameter : tree.processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (! excluded.contains (ranged->paramID))
                    tracked.push_back (ranged);

        return tracked;
    }
} // namespace

std::shared_ptr<const Bank::Table> Bank::makeTable (juce::AudioProcessorValueTreeState& parameterTree, std::vector<Preset> presets, const juce::StringArray& excludedIds)
{
    auto made = std::make_shared<Table>();
    made->presets = std::move (presets);
    const auto tracked = trackedParameters (parameterTree, excludedIds);

    // Each preset as a load leaves it: defaults, then the preset's own values.
    for (const auto& preset : made->presets)
    {
        std::vector<float> values;

        for (auto* parameter : tracked)
        {
            auto normalised = parameter->getDefaultValue();

            // The search runs on after a match, so the last of two settings with one ID wins, as
            // it does when load() writes them in turn.
            for (const auto& setting : preset.values)
                if (setting.id == parameter->paramID)
                    normalised = parameter->convertTo0to1 (setting.value);

            values.push_back (normalisedAsKept (*parameter, normalised));
        }

        made->values.push_back (std::move (values));
    }

    return made;
}

Bank::Bank (juce::AudioProcessorValueTreeState& parameterTree, std::vector<Preset> presets, const juce::StringArray& excludedIds)
    : Bank (parameterTree, makeTable (parameterTree, std::move (presets), excludedIds), excludedIds)
{
}

Bank::Bank (juce::AudioProcessorValueTreeState& parameterTree, std::shared_ptr<const Table> sharedTable, const juce::StringArray& excludedIds)
    : tree (parameterTree)
    , table (std::move (sharedTable))
    , excluded (excludedIds)
    , tracked (trackedParameters (parameterTree, excludedIds))
{
    // size() and presetAt() dereference the table unchecked, so a non-null table is a
    // precondition.
    jassert (table != nullptr);
}

void Bank::load (int index)
{
    const auto* preset = presetAt (index);

    if (preset == nullptr)
        return;

    for (auto* parameter : tracked)
        setWithGesture (*parameter, parameter->getDefaultValue());

    for (const auto& setting : preset->values)
        if (auto* parameter = tree.getParameter (setting.id))
            setWithGesture (*parameter, parameter->convertTo0to1 (setting.value));

    // Written last, so a listener to this property finds the preset's values already set. The null
    // undo manager keeps the write out of any undo history.
    tree.state.setProperty (presetProperty, index, nullptr);
}

void Bank::step (int direction)
{
    const auto count = size();

    if (count == 0)
        return;

    // A stored index outside the table counts as none, which keeps it out of the modulo below.
    const auto from = currentPreset() != nullptr ? current() : -1;

    // Adding count - 1 steps back without a negative remainder: of 5 presets, 0 gives (0 + 4) % 5
    // = 4.
    if (direction < 0)
        load (from < 0 ? count - 1 : (from + count - 1) % count);
    else
        load (from < 0 ? 0 : (from + 1) % count);
}

std::vector<float> Bank::values() const
{
    std::vector<float> result;

    for (auto* parameter : tracked)
        result.push_back (parameter->getValue());

    return result;
}

std::vector<float> Bank::comparisonValues() const
{
    return currentPreset() != nullptr ? table->values[(size_t) current()] : std::vector<float> {};
}

int Bank::current() const
{
    const auto* stored = tree.state.getPropertyPointer (presetProperty);
    // A property restored from XML is text; the conversion turns "3" into 3.
    return stored != nullptr ? static_cast<int> (*stored) : -1;
}

void Bank::setCurrent (const juce::var& index)
{
    if (index.isVoid())
        tree.state.removeProperty (presetProperty, nullptr);
    else
        tree.state.setProperty (presetProperty, index, nullptr);
}

const Preset* Bank::presetAt (int index) const
{
    // The negative test must precede the cast to size_t, which would turn -1 into a huge index.
    if (index < 0 || index >= static_cast<int> (table->presets.size()))
        return nullptr;

    return &table->presets[static_cast<size_t> (index)];
}

const Preset* Bank::currentPreset() const
{
    return presetAt (current());
}

bool Bank::isEdited() const
{
    if (currentPreset() == nullptr)
        return false;

    const auto& reference = table->values[(size_t) current()];

    // Exactly the tolerance still counts as unedited, in line with presetMatching(). On a linear 0
    // to 100 range it amounts to 0.01.
    for (size_t i = 0; i < tracked.size(); ++i)
        if (std::abs (tracked[i]->getValue() - reference[i]) > tolerance)
            return true;

    return false;
}
} // namespace presets
