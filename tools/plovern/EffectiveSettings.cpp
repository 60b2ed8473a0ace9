#include "tools/plovern/EffectiveSettings.h"

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "tools/plovern/ValueText.h"

namespace plovern
{
juce::String EffectiveSettings::title() const
{
    return (presetName.isNotEmpty() ? presetName : juce::String ("default settings")) + (edited ? " (edited)" : "");
}

EffectiveSettings describeEffectiveSettings (VarlinProcessor& processor, const SettingsRequest& request)
{
    EffectiveSettings settings;

    // The reference: the state file and preset alone. A state saved with an
    // edited preset counts as edited too, so the preset is loaded afresh.
    VarlinProcessor reference;

    applyState (reference, request);

    if (const auto* preset = processor.bank.currentPreset())
    {
        settings.presetName = preset->name;
        applyPreset (reference, processor.bank.current());
    }

    for (const auto* id : params::allIds)
    {
        auto* parameter = processor.apvts.getParameter (id);
        auto* referenceParameter = reference.apvts.getParameter (id);
        jassert (parameter != nullptr && referenceParameter != nullptr);

        const auto value = parameter->convertFrom0to1 (parameter->getValue());
        settings.values.add ({ id, parameter->getName (100), value, unitOf (*parameter), displayText (*parameter, value) });

        if (! processor.bank.excluded.contains (id) && std::abs (parameter->getValue() - referenceParameter->getValue()) > 0.0001f)
            settings.edited = true;
    }

    return settings;
}
} // namespace plovern
