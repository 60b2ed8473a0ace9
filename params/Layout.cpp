/*
 * Turns each row of the definitions table into a JUCE parameter and collects them, in table order,
 * into the layout that createLayout returns. makeParameter picks the JUCE class from the row's
 * kind and gives it a TextToValue for typed text; number parameters also get valueToText for
 * display. The parameter needs the functor and the functor needs the parameter, so the functor is
 * built first, then the parameter, and last the pointer is stored in the functor.
 */
#include "params/Layout.h"

#include "params/ValueText.h"

#include <type_traits>

namespace params
{
namespace
{
    /** A parameter's text-to-value: typed text that is no value gives the
        value the parameter holds, so a host's text field changes nothing. The
        parameter is created after the function, so it learns its owner late. */
    template <typename Value>
    struct TextToValue
    {
        // Held by reference, so the definition must outlive the parameter; the rows of the
        // constant table do.
        const Definition& definition;
        // JUCE keeps a copy of this functor, made before the parameter exists. The copies share
        // this one cell, so filling it through the original afterwards reaches them too.
        std::shared_ptr<juce::RangedAudioParameter*> owner = std::make_shared<juce::RangedAudioParameter*> (nullptr);

        Value operator() (const juce::String& text) const
        {
            const auto* parameter = *owner;
            const auto reading = valueFromText (definition, text);
            // getValue is normalised to 0..1 while a reading is in plain units, hence the
            // conversion. Until the owner is set, refused text gives the default.
            const auto plain = reading.value ? *reading.value
                                             : (parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : definition.defaultValue);

            if constexpr (std::is_same_v<Value, bool>)
                return plain > 0.5f;
            else if constexpr (std::is_integral_v<Value>)
                return juce::roundToInt (plain);
            else
                return plain;
        }
    };

    std::unique_ptr<juce::RangedAudioParameter> makeParameter (const Definition& definition)
    {
        const juce::ParameterID parameterId { definition.id, 1 };

        switch (definition.kind)
        {
            case Kind::toggle:
            {
                // Switches keep the framework's own "On" and "Off".
                TextToValue<bool> fromText { definition };
                auto parameter = std::make_unique<juce::AudioParameterBool> (parameterId, definition.name, definition.defaultValue > 0.5f, juce::AudioParameterBoolAttributes().withValueFromStringFunction (fromText));
                *fromText.owner = parameter.get();
                return parameter;
            }

            case Kind::choice:
            {
                TextToValue<int> fromText { definition };
                auto parameter = std::make_unique<juce::AudioParameterChoice> (parameterId, definition.name, definition.choiceLabels(), (int) definition.defaultValue, juce::AudioParameterChoiceAttributes().withValueFromStringFunction (fromText));
                *fromText.owner = parameter.get();
                return parameter;
            }

            case Kind::number:
                break;
        }

        TextToValue<float> fromText { definition };
        const auto attributes = juce::AudioParameterFloatAttributes()
                                    .withLabel (definition.label)
                                    .withStringFromValueFunction ([&definition] (float value, int)
                                                                  { return valueToText (definition, value); })
                                    .withValueFromStringFunction (fromText);
        // With FET Attack's skew of 0.5, the middle of a host's control is 0.02 + 0.78 * 0.5^2 =
        // 0.215 ms, not the linear 0.41 ms.
        const juce::NormalisableRange<float> range { definition.start, definition.end, definition.interval, definition.skew };
        auto parameter = std::make_unique<juce::AudioParameterFloat> (parameterId, definition.name, range, definition.defaultValue, attributes);
        *fromText.owner = parameter.get();
        return parameter;
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Taken by reference because the text functions keep the definition's address, which a copied
    // loop variable would leave dangling.
    for (const auto& definition : definitions)
        layout.add (makeParameter (definition));

    return layout;
}
} // namespace params
