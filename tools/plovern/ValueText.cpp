#include "tools/plovern/ValueText.h"

#include "plugin/Parameters.h"
#include "tools/plovern/Settings.h"

namespace plovern
{
namespace
{
    juce::String quoted (const juce::String& text)
    {
        return "'" + text + "'";
    }

    // A plain decimal number at the start of `text`: optional sign, digits,
    // optional fraction. No exponents, hex, "inf" or "nan", which strtod would
    // take. Returns the length read, 0 when there is no number.
    int readDecimal (const juce::String& text, double& number)
    {
        auto p = text.getCharPointer();
        int length = 0, digits = 0;

        if (*p == '-' || *p == '+')
        {
            ++p;
            ++length;
        }

        for (; juce::CharacterFunctions::isDigit (*p); ++p, ++length)
            ++digits;

        if (*p == '.')
        {
            ++p;
            ++length;

            for (; juce::CharacterFunctions::isDigit (*p); ++p, ++length)
                ++digits;
        }

        if (digits == 0)
            return 0;

        number = text.substring (0, length).getDoubleValue();
        return length;
    }

    bool isMicro (const juce::String& unit)
    {
        return unit == "us" || unit == juce::String::fromUTF8 ("\xc2\xb5s") || unit == juce::String::fromUTF8 ("\xce\xbcs");
    }

    // "F30 O70", "O70 F30", "O70" or "50/50": the Opto share, which is the stored value.
    bool readBalance (const juce::String& text, double& optoShare)
    {
        const auto compact = text.removeCharacters (" \t").toUpperCase();

        if (compact == "50/50")
        {
            optoShare = 50.0;
            return true;
        }

        double fet = -1.0, opto = -1.0;
        auto rest = compact;

        while (rest.isNotEmpty())
        {
            const auto letter = rest[0];
            double number = 0.0;
            const auto length = readDecimal (rest.substring (1), number);

            if ((letter != 'F' && letter != 'O') || length == 0 || number < 0.0)
                return false;

            (letter == 'F' ? fet : opto) = number;
            rest = rest.substring (1 + length);
        }

        if (opto < 0.0 && fet < 0.0)
            return false;

        if (opto >= 0.0 && fet >= 0.0 && std::abs (opto + fet - 100.0) > 1.0e-6)
            return false;

        optoShare = opto >= 0.0 ? opto : 100.0 - fet;
        return true;
    }
} // namespace

juce::String unitOf (const juce::RangedAudioParameter& parameter)
{
    return parameter.getLabel();
}

double parseNumberWithUnit (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto id = parameter.getParameterID();
    const auto trimmed = text.trim();
    const auto unit = unitOf (parameter);

    if (id == params::id::balance)
    {
        double optoShare = 0.0;

        if (readBalance (trimmed, optoShare))
            return optoShare;
    }

    double number = 0.0;
    const auto length = readDecimal (trimmed, number);

    if (length == 0)
        throw Failure { id + ": " + quoted (text) + " is not a number" };

    const auto suffix = trimmed.substring (length).trim().toLowerCase();

    if (suffix.isEmpty())
        return number;

    if (unit == "ms")
    {
        if (suffix == "ms")
            return number;

        if (isMicro (suffix))
            return number / 1000.0;

        if (suffix == "s")
            return number * 1000.0;

        throw Failure { id + ": " + quoted (text) + " is not a time (use ms, us or s)" };
    }

    if (unit.isNotEmpty() && suffix == unit.toLowerCase())
        return number;

    if (unit.isEmpty())
        throw Failure { id + ": " + quoted (text) + " takes a plain number, without a unit" };

    throw Failure { id + ": " + quoted (text) + " is not in " + unit };
}

juce::String displayText (const juce::RangedAudioParameter& parameter, float value)
{
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return value > 0.5f ? "on" : "off";

    return parameter.getText (parameter.convertTo0to1 (value), 0);
}
} // namespace plovern
