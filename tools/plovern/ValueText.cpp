/*
 * Reads a typed value into a parameter's own unit and writes one back as text. parseNumberWithUnit
 * tries the balance form, then a number with or without a unit, and ends in the Failure that fits
 * what was left over.
 */
#include "tools/plovern/ValueText.h"

#include "plugin/Parameters.h"
#include "plugin/ValueText.h"
#include "tools/plovern/Settings.h"

namespace plovern
{
namespace
{
    juce::String quoted (const juce::String& text)
    {
        return "'" + text + "'";
    }
} // namespace

juce::String unitOf (const juce::RangedAudioParameter& parameter)
{
    return parameter.getLabel();
}

double parseNumberWithUnit (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto id = parameter.getParameterID();
    const auto label = unitOf (parameter);

    // Text that readBalanceShares does not take falls through to the number reader.
    if (id == params::id::balance)
        if (const auto optoShare = plugin::readBalanceShares (text))
            return *optoShare;

    const auto reading = plugin::readTypedNumber (text);

    if (reading.status == plugin::TypedNumber::Status::notANumber)
        throw Failure { id + ": " + quoted (text) + " is not a number" };

    // A bare number is in the parameter's own unit; a typed one converts within its kind.
    const auto* own = plugin::unitForLabel (label);

    if (reading.ok() && reading.unit == nullptr)
        return reading.number;

    // Goes through the base unit of the kind: "250us" for a parameter in ms gives 0.25, whatever
    // the base is.
    if (reading.ok() && own != nullptr && reading.unit->quantity == own->quantity)
        return reading.inBaseUnit() / own->toBase;

    // Must come before the checks below, which read own.
    if (own == nullptr)
        throw Failure { id + ": " + quoted (text) + " takes a plain number, without a unit" };

    if (own->quantity == plugin::Quantity::time)
        throw Failure { id + ": " + quoted (text) + " is not a time (use ms, us or s)" };

    throw Failure { id + ": " + quoted (text) + " is not in " + label };
}

juce::String displayText (const juce::RangedAudioParameter& parameter, float value)
{
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return value > 0.5f ? "on" : "off";

    // getText takes the normalised value, so it is converted first.
    return parameter.getText (parameter.convertTo0to1 (value), 0);
}
} // namespace plovern
