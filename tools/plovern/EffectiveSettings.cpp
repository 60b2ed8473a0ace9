#include "tools/plovern/EffectiveSettings.h"

#include "params/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "tools/plovern/Listings.h"

namespace plovern
{
juce::String EffectiveSettings::title() const
{
    return (presetName.isNotEmpty() ? presetName : juce::String ("default settings")) + (edited ? " (edited)" : "");
}

EffectiveSettings describeEffectiveSettings (VarlinProcessor& processor, const SettingsRequest& request)
{
    EffectiveSettings settings;
    const auto& bank = processor.bank;

    if (const auto* preset = bank.currentPreset())
        settings.presetName = preset->name;

    // With a preset in force, "edited" is the bank's answer: whether the values
    // differ from that preset's. Without one, whether they differ from the
    // state file (or the defaults) alone.
    VarlinProcessor reference;
    applyState (reference, request);
    settings.edited = bank.currentPreset() != nullptr && bank.isEdited();

    for (const auto* id : params::allIds)
    {
        auto* parameter = processor.apvts.getParameter (id);
        auto* referenceParameter = reference.apvts.getParameter (id);
        jassert (parameter != nullptr && referenceParameter != nullptr);

        const auto value = parameter->convertFrom0to1 (parameter->getValue());
        settings.values.add ({ id, parameter->getName (100), value, unitOf (*parameter), displayText (*parameter, value) });

        if (bank.currentPreset() == nullptr && ! bank.isExcluded (id)
            && std::abs (parameter->getValue() - referenceParameter->getValue()) > presets::Bank::tolerance)
            settings.edited = true;
    }

    return settings;
}
} // namespace plovern
