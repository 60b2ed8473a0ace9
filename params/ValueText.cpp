/*
 * Converts parameter values to text and typed text back to values, with a reason for text it
 * refuses. valueFromText sends switches and choices to their own readers; a number is split into
 * decimal and unit by readTypedNumber, converted to the unit of the parameter's label, and only
 * then checked against the range. valueToText goes the other way, by kind and then by text form.
 * The unit a bare number is read in has to agree with the unit the value is shown in, so shownUnit
 * and the formatting functions must change together. Nothing here keeps state; the functions share
 * only constant tables.
 */
#include "params/ValueText.h"

#include <cmath>
#include <limits>

namespace params
{
namespace
{
    // Callers receive pointers to these rows, which stay valid because the table is static. The
    // whole suffix is compared, so the order of the rows does not matter: "ms" cannot match "s".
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
        // Scans an optional sign, digits, and at most one point with more digits; "-.5 dB" takes 3
        // characters. Leading spaces are not skipped, and length is left untouched when nothing is
        // returned.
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

        // Refuses an empty text, a lone sign and a lone point, while "5." and ".5" both pass.
        if (digits == 0)
            return std::nullopt;

        length = taken;
        // Only the scanned characters are converted, so an exponent is never applied: "1e3" reads
        // as 1 and leaves "e3" to fail as a unit.
        return text.substring (0, taken).getDoubleValue();
    }

    const Unit* unitNamed (const juce::String& name)
    {
        const auto lower = name.trim().toLowerCase();

        // The names hold non-ASCII UTF-8 bytes, so they are decoded explicitly before the
        // comparison.
        for (const auto& unit : units)
            if (lower == juce::String::fromUTF8 (unit.name))
                return &unit;

        return nullptr;
    }
} // namespace

TypedNumber readTypedNumber (const juce::String& text)
{
    // leadingDecimal knows only the ASCII minus and skips no spaces, so both are settled first.
    // The length it reports counts characters of this text, not of the caller's.
    const auto trimmed = text.trim().replace (juce::String::fromUTF8 ("\xe2\x88\x92"), "-");

    TypedNumber result;
    int length = 0;
    const auto number = leadingDecimal (trimmed, length);

    // Enough digits overflow to infinity, which is no value either.
    if (! number || ! std::isfinite (*number))
        return result;

    result.number = *number;
    const auto suffix = trimmed.substring (length).trim();

    if (suffix.isEmpty())
    {
        result.status = TypedNumber::Status::ok;
        return result;
    }

    // With an unknown unit the number is still filled in, so callers must test the status before
    // using it.
    result.unit = unitNamed (suffix);
    result.status = result.unit != nullptr ? TypedNumber::Status::ok : TypedNumber::Status::unknownUnit;
    return result;
}

std::optional<double> readBalanceShares (const juce::String& text)
{
    // Removing the inner spaces as well makes "f 30 o 70" the same as "F30O70".
    const auto compact = text.removeCharacters (" \t").toUpperCase();

    if (compact.containsChar ('/'))
    {
        int fetLength = 0, optoLength = 0;
        const auto fetPart = compact.upToFirstOccurrenceOf ("/", false, false);
        const auto optoPart = compact.fromFirstOccurrenceOf ("/", false, false);
        const auto fet = leadingDecimal (fetPart, fetLength);
        const auto opto = leadingDecimal (optoPart, optoLength);

        // Each side must be a number to its last character, so "30%/70" fails with 2 of 3
        // characters taken. The small tolerance absorbs binary rounding of shares such as 33.3 and
        // 66.7. An infinite share fails the sum.
        if (! fet || ! opto || fetLength != fetPart.length() || optoLength != optoPart.length()
            || *fet < 0.0 || *opto < 0.0 || std::abs (*fet + *opto - 100.0) > 1.0e-6)
            return std::nullopt;

        return *opto;
    }

    // -1 marks a share that was not given; negative input is refused below, so it cannot be
    // mistaken for one.
    double fet = -1.0, opto = -1.0;
    auto rest = compact;

    // Each pass takes one letter and its number: "F30O70" gives F = 30 and leaves "O70". Text that
    // starts with a digit stops at the first letter check, which lets a bare number be read
    // elsewhere.
    while (rest.isNotEmpty())
    {
        const auto letter = rest[0];
        int length = 0;
        const auto share = leadingDecimal (rest.substring (1), length);

        if ((letter != 'F' && letter != 'O') || ! share || *share < 0.0 || ! std::isfinite (*share))
            return std::nullopt;

        (letter == 'F' ? fet : opto) = *share;
        rest = rest.substring (1 + length);
    }

    // Reached with neither share only when the text was empty.
    if (opto < 0.0 && fet < 0.0)
        return std::nullopt;

    if (opto >= 0.0 && fet >= 0.0 && std::abs (opto + fet - 100.0) > 1.0e-6)
        return std::nullopt;

    // "F30" alone gives 70. A single share is not limited here: "F130" gives -30, which
    // valueFromText refuses by its range check.
    return opto >= 0.0 ? opto : 100.0 - fet;
}

const Unit* unitForLabel (const juce::String& label)
{
    return label.trim().isEmpty() ? nullptr : unitNamed (label);
}

std::optional<juce::int64> choicePositionIn (const juce::String& text)
{
    auto digits = text.trim();

    // The mark is optional here, so a caller that must tell a position from a label has to look
    // for '#' itself.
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

    // Labels come before positions, so "4" among the FET ratios is index 0.
    for (int i = 0; i < choices.size(); ++i)
        if (choices[i].removeCharacters (" \t").equalsIgnoreCase (compact))
            return i;

    // A position holds digits only and so cannot be negative; the upper bound is all that needs
    // checking.
    if (text.trim().startsWithChar ('#'))
        if (const auto position = choicePositionIn (text); position && *position < choices.size())
            return (int) *position;

    return std::nullopt;
}

namespace
{
    juce::String decibelText (float value)
    {
        return juce::String (value, 1) + " dB";
    }

    juce::String timeText (float value)
    {
        // The value is in milliseconds: 0.25 becomes "250 us". This limit of 1 ms must match the
        // one in shownUnit.
        if (value < 1.0f)
            return juce::String (value * 1000.0f) + " us";

        if (value < 10.0f)
            return juce::String (value, 1) + " ms";

        return juce::String (value) + " ms";
    }

    juce::String balanceText (float value)
    {
        // Both shares come from one rounded number, so they add up to 100: 70.4 shows "F30 O70".
        // The fraction is lost, so that text reads back as 70, and 49.6 shows as "50/50".
        const auto opto = juce::roundToInt (value);

        if (opto == 50)
            return "50/50";

        return "F" + juce::String (100 - opto) + " O" + juce::String (opto);
    }

    juce::String quoted (const juce::String& text)
    {
        return "'" + text + "'";
    }

    juce::String withArticle (const juce::String& noun)
    {
        return (juce::String ("AEIOUaeiou").containsChar (noun[0]) ? "an " : "a ") + noun;
    }

    juce::String ordinalChoice (juce::int64 position)
    {
        static const char* const words[] = { "first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth" };
        // Positions count from 0, so 4 is "the fifth choice" and 10, past the end of the words, is
        // "choice 11".
        return position < 10 ? "the " + juce::String (words[position]) + " choice" : "choice " + juce::String (position + 1);
    }

    // Names both readings of a number, so whoever meant a position learns how to write one.
    juce::String choiceRefusal (const Definition& parameter, const juce::String& typed)
    {
        const auto choices = parameter.choiceLabels();
        const auto position = choicePositionIn (typed);

        // Covers a position past the end as well as a '#' followed by something other than digits.
        if (typed.startsWithChar ('#'))
            return quoted (typed) + " is no position among the " + parameter.name + " choices, which run from #0 to #"
                   + juce::String (choices.size() - 1) + " (" + choices.joinIntoString (", ") + ")";

        auto message = quoted (typed) + " is not " + withArticle (parameter.name) + "; the choices are " + choices.joinIntoString (", ");

        // For FET Ratio, "3" is no label but would be a valid position, so the message ends "for
        // the fourth choice write #3".
        if (position && *position < choices.size())
            message << "; for " << ordinalChoice (*position) << " write #" << juce::String (*position);

        return message;
    }

    TextReading refused (juce::String problem)
    {
        return { std::nullopt, std::move (problem) };
    }

    TextReading switchFromText (const juce::String& text)
    {
        const auto lower = text.trim().toLowerCase();

        if (lower == "on" || lower == "1")
            return { 1.0f, {} };

        if (lower == "off" || lower == "0")
            return { 0.0f, {} };

        return refused (quoted (text.trim()) + " is not a switch setting (use on, off, 1 or 0)");
    }

    // The unit a bare number is read in: the one the value is shown in.
    const Unit* shownUnit (const Definition& parameter)
    {
        switch (parameter.textForm)
        {
            case TextForm::decibels:
                return unitNamed ("db");
            case TextForm::percent:
                return unitNamed ("%");
            case TextForm::time:
                // FET Attack ends at 0.8 ms and is read in us, FET Release ends at 1100 and is
                // read in ms. A bare number agrees with the display only while a time range lies
                // wholly on one side of 1 ms, as both do.
                return unitNamed (parameter.end < 1.0f ? "us" : "ms");
            case TextForm::none:
            case TextForm::plain:
            case TextForm::balance:
                break;
        }

        return nullptr;
    }

    // "0 to 36 dB", "20 to 800 us": the range in the unit a bare number is read in.
    juce::String rangeText (const Definition& parameter)
    {
        const auto* own = unitForLabel (parameter.label);
        const auto* shown = shownUnit (parameter);
        // Label unit to shown unit: for FET Attack 1 / 0.001 = 1000, so 0.02 to 0.8 ms is reported
        // as 20 to 800 us.
        const auto factor = own != nullptr && shown != nullptr ? own->toBase / shown->toBase : 1.0;
        // Rounding to six decimals drops float noise: the float nearest 0.02, times 1000, is
        // 19.99999955 and becomes 20.
        const auto bound = [factor] (float value)
        { return juce::String (std::round ((double) value * factor * 1.0e6) / 1.0e6); };
        // The table's "db" is lower case for matching, so levels print the parameter's label
        // instead.
        const auto unit = shown != nullptr ? juce::String (" ") + (shown->quantity == Quantity::level ? parameter.label : shown->name) : juce::String();

        return bound (parameter.start) + " to " + bound (parameter.end) + unit;
    }

    // The number in the parameter's own units, before the range check.
    TextReading numberFromText (const Definition& parameter, const juce::String& text)
    {
        const auto typed = text.trim();

        // Text that is not in share form falls through, so a plain "70" is read below as the Opto
        // share.
        if (parameter.textForm == TextForm::balance)
            if (const auto optoShare = readBalanceShares (typed))
                return { (float) *optoShare, {} };

        const auto reading = readTypedNumber (typed);

        if (reading.status == TypedNumber::Status::notANumber)
            return refused (quoted (typed) + " is not a number");

        const auto* own = unitForLabel (parameter.label);
        const auto* shown = shownUnit (parameter);
        // A typed unit wins over the shown one. For FET Attack a bare "250" takes us and becomes
        // 250 * 0.001 / 1 = 0.25 ms.
        const auto* unit = reading.unit != nullptr ? reading.unit : shown;

        if (reading.ok() && unit == nullptr)
            return { (float) reading.number, {} };

        // unit cannot be null here, because a good reading without one has already returned. "0.5
        // s" for FET Release gives 0.5 * 1000 / 1 = 500.
        if (reading.ok() && own != nullptr && unit->quantity == own->quantity)
            return { (float) (reading.number * unit->toBase / own->toBase), {} };

        // Must come before the quantity test below, which dereferences own.
        if (own == nullptr)
            return refused (quoted (typed) + " takes a plain number, without a unit");

        if (own->quantity == Quantity::time)
            return refused (quoted (typed) + " is not a time (use ms, us or s)");

        return refused (quoted (typed) + " is not in " + parameter.label);
    }
} // namespace

juce::String valueToText (const Definition& parameter, float value)
{
    switch (parameter.kind)
    {
        case Kind::toggle:
            return value > 0.5f ? "On" : "Off";
        case Kind::choice:
            // Clamped so that an index outside the list still names a choice: 7 shows the last
            // one.
            return parameter.choiceLabels()[juce::jlimit (0, parameter.numChoices - 1, juce::roundToInt (value))];
        case Kind::number:
            break;
    }

    switch (parameter.textForm)
    {
        case TextForm::decibels:
            return decibelText (value);
        case TextForm::time:
            return timeText (value);
        case TextForm::percent:
            return juce::String (value) + "%";
        case TextForm::balance:
            return balanceText (value);
        case TextForm::none:
        case TextForm::plain:
            break;
    }

    return juce::String (value);
}

TextReading valueFromText (const Definition& parameter, const juce::String& text)
{
    if (parameter.isToggle())
        return switchFromText (text);

    if (parameter.isChoice())
    {
        if (const auto index = readChoice (parameter.choiceLabels(), text))
            return { (float) *index, {} };

        return refused (choiceRefusal (parameter, text.trim()));
    }

    auto reading = numberFromText (parameter, text);

    // A refusal passes through with its own reason. The bounds are inclusive and compared in the
    // parameter's own units, after conversion; the value is not snapped to the interval.
    if (! reading.value || (*reading.value >= parameter.start && *reading.value <= parameter.end))
        return reading;

    auto problem = text.trim() + " is out of range (" + rangeText (parameter) + ")";

    // Times once were bare milliseconds on the command line; say how to write one now.
    const auto typed = readTypedNumber (text);
    const auto* shown = shownUnit (parameter);

    // Applies only where a bare number is read in a time unit other than ms and would have fitted
    // as ms. "0.25" for FET Attack is read as 0.25 us and refused, but 0.25 lies within 0.02 to
    // 0.8, so the message suggests "0.25ms".
    if (typed.ok() && typed.unit == nullptr && shown != nullptr && shown->toBase != 1.0 && shown->quantity == Quantity::time
        && typed.number >= parameter.start && typed.number <= parameter.end)
        problem << "; a bare number is in " << shown->name << ", so for " << juce::String (typed.number) << " ms write "
                << juce::String (typed.number) << "ms";

    return refused (problem);
}
} // namespace params
