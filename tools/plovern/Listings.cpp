/*
 * Lists factory presets and parameters, as text for people and as JSON for scripts. A preset's
 * values are found by applying it to a processor and reading the parameters back through
 * describeEffectiveSettings, not by looking into the preset itself. That function formats its
 * values with unitOf and displayText from here, so listings and render reports use the same
 * wording. The text listing changes the caller's processor, while the JSON listings only read from
 * it.
 */
#include "tools/plovern/Listings.h"

#include "params/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "tools/plovern/EffectiveSettings.h"
#include "tools/plovern/Report.h"

namespace plovern
{
namespace
{
    // Applies the preset and returns a request naming the same program. Both are needed, because
    // describeEffectiveSettings expects a processor to which its request has already been applied.
    SettingsRequest presetRequest (VarlinProcessor& processor, int programIndex)
    {
        applyPreset (processor, programIndex);
        SettingsRequest request;
        request.preset = juce::String (programIndex);
        return request;
    }
} // namespace

juce::String unitOf (const juce::RangedAudioParameter& parameter)
{
    return parameter.getLabel();
}

juce::String displayText (const juce::RangedAudioParameter& parameter, float value)
{
    // Switches bypass the parameter's own text and give the words the command accepts; this test
    // must come before the general case.
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return value > 0.5f ? "on" : "off";

    // getText takes a normalised position, so the value is converted from its own unit first.
    return parameter.getText (parameter.convertTo0to1 (value), 0);
}

juce::String describePresetSettings (VarlinProcessor& processor, int programIndex)
{
    // The preset is loaded while the arguments are evaluated, so the values are read afterwards.
    const auto settings = describeEffectiveSettings (processor, presetRequest (processor, programIndex));
    juce::String text;
    text << processor.getProgramName (programIndex) << "  (program " << programIndex << ")\n";

    for (const auto& value : settings.values)
    {
        // paddedRight fills up to the width but never cuts: a name of 6 characters gets 12 spaces,
        // while one longer than 18 pushes its row to the right.
        text << "  " << value.name.paddedRight (' ', 18) << value.text.paddedRight (' ', 14) << value.id;

        if (processor.bank.isExcluded (value.id))
            text << "  (presets leave it as it is)";

        text << "\n";
    }

    return text;
}

juce::var presetsJson (VarlinProcessor& processor)
{
    juce::Array<juce::var> list;

    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        const auto* preset = processor.bank.presetAt (i);

        // Skipped programs leave a gap in the numbering, as "program" keeps the original index.
        if (preset == nullptr)
            continue;

        // A new processor per preset keeps the caller's settings untouched and stops values that
        // presets leave alone from carrying over between entries.
        VarlinProcessor fresh;
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("program", i);
        entry->setProperty ("category", preset->category);
        entry->setProperty ("name", preset->name);
        entry->setProperty ("settings", settingsJson (describeEffectiveSettings (fresh, presetRequest (fresh, i))));
        // The var made from the pointer takes shared ownership of the object, so nothing is
        // deleted by hand.
        list.add (entry);
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("version", reportVersion);
    root->setProperty ("presets", list);
    return root;
}

juce::var parametersJson (VarlinProcessor& processor)
{
    juce::Array<juce::var> list;

    for (const auto* id : params::allIds)
    {
        auto* parameter = processor.apvts.getParameter (id);
        jassert (parameter != nullptr);

        auto* entry = new juce::DynamicObject();
        // The stored default is normalised; converting it puts "default" in the same unit as "min"
        // and "max".
        const auto defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        const auto& range = parameter->getNormalisableRange();
        entry->setProperty ("id", juce::String (id));
        entry->setProperty ("name", parameter->getName (100));

        if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        {
            entry->setProperty ("type", "switch");
        }
        else if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            // For a choice the numbers are indices into "choices": three entries give a range of 0
            // to 2.
            entry->setProperty ("type", "choice");
            juce::Array<juce::var> choices;

            for (const auto& text : choice->choices)
                choices.add (text);

            entry->setProperty ("choices", choices);
        }
        else
        {
            entry->setProperty ("type", "number");
            // A step of 0 means the range is continuous.
            entry->setProperty ("step", jsonNumber (range.interval));
        }

        entry->setProperty ("unit", unitOf (*parameter));
        entry->setProperty ("min", jsonNumber (range.start));
        entry->setProperty ("max", jsonNumber (range.end));
        entry->setProperty ("default", jsonNumber (defaultValue));
        entry->setProperty ("default_text", displayText (*parameter, defaultValue));
        list.add (entry);
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("version", reportVersion);
    root->setProperty ("parameters", list);
    return root;
}
} // namespace plovern
