#include "presets/PresetBank.h"

#include <cmath>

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
} // namespace

const juce::Identifier Bank::presetProperty { "preset" };

Bank::Bank (juce::AudioProcessorValueTreeState& parameterTree, std::vector<Preset> presets)
    : tree (parameterTree)
    , table (std::move (presets))
{
}

std::vector<juce::RangedAudioParameter*> Bank::trackedParameters() const
{
    std::vector<juce::RangedAudioParameter*> tracked;

    for (auto* parameter : tree.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! excluded.contains (ranged->paramID))
                tracked.push_back (ranged);

    return tracked;
}

void Bank::load (int index)
{
    const auto* preset = presetAt (index);

    if (preset == nullptr)
        return;

    for (auto* parameter : trackedParameters())
        setWithGesture (*parameter, parameter->getDefaultValue());

    for (const auto& setting : preset->values)
        if (auto* parameter = tree.getParameter (setting.id))
            setWithGesture (*parameter, parameter->convertTo0to1 (setting.value));

    tree.state.setProperty (presetProperty, index, nullptr);
    snapshot = values();
}

std::vector<float> Bank::values() const
{
    std::vector<float> result;

    for (auto* parameter : trackedParameters())
        result.push_back (parameter->getValue());

    return result;
}

int Bank::current() const
{
    const auto* stored = tree.state.getPropertyPointer (presetProperty);
    return stored != nullptr ? static_cast<int> (*stored) : -1;
}

const Preset* Bank::presetAt (int index) const
{
    if (index < 0 || index >= static_cast<int> (table.size()))
        return nullptr;

    return &table[static_cast<size_t> (index)];
}

const Preset* Bank::currentPreset() const
{
    return presetAt (current());
}

bool Bank::isEdited() const
{
    if (current() < 0 || snapshot.empty())
        return false;

    const auto now = values();
    const auto count = std::min (now.size(), snapshot.size());

    for (size_t i = 0; i < count; ++i)
        if (std::abs (now[i] - snapshot[i]) > 0.0001f)
            return true;

    return false;
}
} // namespace presets
