#include "plugin/StateSchema.h"

#include "params/Parameters.h"
#include "plugin/StateXml.h"
#include "presets/PresetBank.h"

#include <cmath>

namespace plugin::state
{
namespace
{
    // A property named like one this processor writes but in another case ("Value")
    // would stand beside it in the next save, which the reader then refuses as a
    // repeated attribute: the settings would be lost at the next reload.
    void dropCaseVariants (juce::ValueTree tree)
    {
        for (auto i = tree.getNumProperties(); --i >= 0;)
        {
            const auto name = tree.getPropertyName (i);

            for (const auto& written : { idAttribute, valueAttribute, presets::Bank::presetProperty })
            {
                if (name != written && name.toString().equalsIgnoreCase (written.toString()))
                {
                    tree.removeProperty (name, nullptr);
                    break;
                }
            }
        }
    }

    // A stored preset index that names no preset (damaged, or written by a version
    // with more presets) means none: a host that sends the current program back
    // would otherwise load some other preset over the restored values.
    void keepOnlyAKnownPreset (juce::ValueTree restored, int numPresets)
    {
        if (! restored.hasProperty (presets::Bank::presetProperty))
            return;

        const auto index = parseDecimal (restored[presets::Bank::presetProperty].toString());

        if (index && *index == std::floor (*index) && *index >= 0.0 && *index < static_cast<double> (numPresets))
            restored.setProperty (presets::Bank::presetProperty, static_cast<int> (*index), nullptr);
        else
            restored.removeProperty (presets::Bank::presetProperty, nullptr);
    }

    // A value must be a plain finite number: "nan" or "inf" would slip through every
    // range clamp, and text the framework reads loosely ("0x10" as 0) means nothing.
    // Such a value is treated as missing, which gives the parameter its default.
    // A number beyond the range is clamped here, before the framework narrows it
    // to a float (1e308 would not fit).
    void keepOnlyPlainNumbers (juce::ValueTree restored, juce::AudioProcessorValueTreeState& parameters)
    {
        for (auto child : restored)
        {
            if (! child.hasProperty (valueAttribute))
                continue;

            if (auto value = parseDecimal (child[valueAttribute].toString()))
            {
                if (const auto* parameter = parameters.getParameter (child[idAttribute].toString()))
                {
                    const auto& range = parameter->getNormalisableRange();
                    value = juce::jlimit ((double) range.start, (double) range.end, *value);
                }

                child.setProperty (valueAttribute, *value, nullptr);
            }
            else
            {
                child.removeProperty (valueAttribute, nullptr);
            }
        }
    }

    // A state saved before the quality setting existed was made, and heard, at
    // Standard quality: it loads so, whatever the processor was set to.
    void loadOlderStatesAtStandardQuality (juce::ValueTree restored)
    {
        if (restored.getChildWithProperty (idAttribute, params::id::quality).isValid())
            return;

        juce::ValueTree child (parameterTag);
        child.setProperty (idAttribute, params::id::quality, nullptr);
        child.setProperty (valueAttribute, params::choiceValue (params::Quality::standard), nullptr);
        restored.appendChild (child, nullptr);
    }

    // A parameter the block does not mention keeps its value. The framework would
    // give it a fresh child without a value, and with it the default.
    void keepUnmentionedValues (juce::ValueTree restored, juce::AudioProcessorValueTreeState& parameters)
    {
        for (auto* parameter : parameters.processor.getParameters())
        {
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                if (! restored.getChildWithProperty (idAttribute, ranged->paramID).isValid())
                {
                    juce::ValueTree child (parameterTag);
                    child.setProperty (idAttribute, ranged->paramID, nullptr);
                    child.setProperty (valueAttribute, parameters.getRawParameterValue (ranged->paramID)->load(), nullptr);
                    restored.appendChild (child, nullptr);
                }
            }
        }
    }

    // The tree is what the next save writes, so it must hold the values now in
    // force. The parameters snap what they take, a value left out gives the
    // default, and a parameter already at the value it is given does not write it
    // back to the tree: restored twice, the block's own text would be saved. A
    // value that is in force as written is left as it is, so normal states save
    // byte for byte as they were read. Every child naming a parameter is set,
    // should a block name one twice.
    void writeValuesInForce (juce::AudioProcessorValueTreeState& parameters)
    {
        for (auto child : parameters.state)
        {
            if (const auto* inForce = parameters.getRawParameterValue (child[idAttribute].toString()))
                if (! child.hasProperty (valueAttribute) || (float) child[valueAttribute] != inForce->load())
                    child.setProperty (valueAttribute, inForce->load(), nullptr);
        }
    }
} // namespace

void write (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& block)
{
    if (const auto xml = parameters.copyState().createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
}

bool restore (juce::AudioProcessorValueTreeState& parameters, int numPresets, const void* data, int sizeInBytes)
{
    const auto xml = readStateXml (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootTag.toString()))
        return false;

    // Keep the root's own spelling whatever case the block used, so the next save
    // writes the tag it always writes.
    juce::ValueTree restored (rootTag);
    restored.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

    dropCaseVariants (restored);

    for (auto child : restored)
        dropCaseVariants (child);

    keepOnlyAKnownPreset (restored, numPresets);
    keepOnlyPlainNumbers (restored, parameters);
    loadOlderStatesAtStandardQuality (restored);
    keepUnmentionedValues (restored, parameters);

    parameters.replaceState (restored);
    writeValuesInForce (parameters);
    return true;
}

void keepValueForSave (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId, float value)
{
    auto child = parameters.state.getChildWithProperty (idAttribute, parameterId);

    if (child.isValid())
        child.setProperty (valueAttribute, value, nullptr);
}
} // namespace plugin::state
