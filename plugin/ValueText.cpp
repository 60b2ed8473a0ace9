/*
 * Reads typed text into numbers with units, balance shares and choice indexes. leadingDecimal
 * takes a number off the front and reports its length, and the callers decide what the remainder
 * may be; unitNamed looks that remainder up in one table. Failure comes back as an empty optional,
 * a null pointer or a status. Whether a number suits its parameter's range is left to the caller.
 */
#include "plugin/ValueText.h"

#include <cmath>

namespace plugin
{
namespace
{
    // Names must be lower case, because unitNamed lowers the typed text before comparing. The
    // factor leads to the base unit: 250 us * 0.001 = 0.25 ms. Callers receive pointers to these
    // entries, which live as long as the program.
    constexpr Unit units[] = {
        { "db", Quantity::level, 1.0 },
        { "%", Quantity::percent, 1.0 },
        { "us", Quantity::time, 0.001 },
        { "\xc2\xb5s", Quantity::time, 0.001 }, // micro sign
        { "\xce\xbcs", Quantity::time, 0.001 }, // Greek mu, which some keyboards give
        { "ms", Quantity::time, 1.0 },
        { "s", Quantity::time, 1000.0 },
    };

    /** A plain decimal number at the start of the text. Writes how many
        characters it took; nothing when there are no digits. */
    std::optional<double> leadingDecimal (const juce::String& text, int& length)
    {
        // Stops at the first character that does not fit: "-3 dB" gives -3 and length 2, "1.2.3"
        // gives 1.2 and length 3. Without digits, length is left untouched.
        auto p = text.getCharPointer();
        int taken = 0, digits = 0;

        if (*p == '+' || *p == '-')
        {
            ++p;
            ++taken;
        }

        for (; juce::CharacterFunctions::isDigit (*p); ++p, ++taken)
            ++digits;

        if (*p == '.')
        {
            ++p;
            ++taken;

            for (; juce::CharacterFunctions::isDigit (*p); ++p, ++taken)
                ++digits;
        }

        if (digits == 0)
            return std::nullopt;

        length = taken;
        return text.substring (0, taken).getDoubleValue();
    }

    const Unit* unitNamed (const juce::String& name)
    {
        const auto lower = name.trim().toLowerCase();

        // The table holds UTF-8 bytes, and two of its names are not ASCII, hence the conversion.
        for (const auto& unit : units)
            if (lower == juce::String::fromUTF8 (unit.name))
                return &unit;

        return nullptr;
    }
} // namespace

TypedNumber readTypedNumber (const juce::String& text)
{
    // Replaces the Unicode minus sign, which leadingDecimal does not know.
    const auto trimmed = text.trim().replace (juce::String::fromUTF8 ("\xe2\x88\x92"), "-");

    TypedNumber result;
    int length = 0;
    const auto number = leadingDecimal (trimmed, length);

    // Enough digits overflow to infinity, which is no value either.
    if (! number || ! std::isfinite (*number))
        return result;

    // Kept even when the unit turns out unknown: "0x10" yields 0 with the suffix "x10" and the
    // status unknownUnit.
    result.number = *number;
    const auto suffix = trimmed.substring (length).trim();

    if (suffix.isEmpty())
    {
        result.status = TypedNumber::Status::ok;
        return result;
    }

    result.unit = unitNamed (suffix);
    result.status = result.unit != nullptr ? TypedNumber::Status::ok : TypedNumber::Status::unknownUnit;
    return result;
}

std::optional<double> readBalanceShares (const juce::String& text)
{
    const auto compact = text.removeCharacters (" \t").toUpperCase();

    // Handled apart because the loop below needs a letter before each share.
    if (compact == "50/50")
        return 50.0;

    // -1 marks a share that was not given; the loop refuses negative ones, so the two cannot be
    // confused.
    double fet = -1.0, opto = -1.0;
    auto rest = compact;

    while (rest.isNotEmpty())
    {
        const auto letter = rest[0];
        int length = 0;
        const auto share = leadingDecimal (rest.substring (1), length);

        if ((letter != 'F' && letter != 'O') || ! share || *share < 0.0 || ! std::isfinite (*share))
            return std::nullopt;

        (letter == 'F' ? fet : opto) = *share;
        // Drops the letter and its number: "F30O70" leaves "O70" after the first round.
        rest = rest.substring (1 + length);
    }

    if (opto < 0.0 && fet < 0.0)
        return std::nullopt;

    // The tolerance allows for rounding in fractions such as "F33.3 O66.7".
    if (opto >= 0.0 && fet >= 0.0 && std::abs (opto + fet - 100.0) > 1.0e-6)
        return std::nullopt;

    // A lone FET share implies the other: "F30" gives 70.
    return opto >= 0.0 ? opto : 100.0 - fet;
}

const Unit* unitForLabel (const juce::String& label)
{
    return label.trim().isEmpty() ? nullptr : unitNamed (label);
}

std::optional<juce::int64> choicePositionIn (const juce::String& text)
{
    auto digits = text.trim();

    if (digits.startsWithChar ('#'))
        digits = digits.substring (1).trimStart();

    // Enough digits for any position, few enough never to overflow.
    if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
        return std::nullopt;

    return digits.getLargeIntValue();
}

std::optional<int> readChoice (const juce::StringArray& choices, const juce::String& text)
{
    const auto compact = text.removeCharacters (" \t");

    // Labels go first. With the choices "4", "8" and "12", "4" gives index 0, "#2" gives 2 and a
    // bare "2" gives nothing.
    for (int i = 0; i < choices.size(); ++i)
        if (choices[i].removeCharacters (" \t").equalsIgnoreCase (compact))
            return i;

    if (text.trim().startsWithChar ('#'))
        if (const auto position = choicePositionIn (text); position && *position < choices.size())
            return (int) *position;

    return std::nullopt;
}
} // namespace plugin
