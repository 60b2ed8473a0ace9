#include "ui/ValueText.h"

#include <cmath>

namespace ui
{
namespace
{
    struct Unit
    {
        const char* name;
        const char* family;
        double scale; // to the family's base unit: ms for times
    };

    constexpr Unit units[] = {
        { "db", "level", 1.0 },
        { "%", "percent", 1.0 },
        { "us", "time", 0.001 },
        { "\xc2\xb5s", "time", 0.001 },
        { "ms", "time", 1.0 },
        { "s", "time", 1000.0 },
    };

    /** A plain decimal number at the start of the text: optional sign, digits,
        optional fraction. Writes how many characters it took. */
    std::optional<double> leadingNumber (const juce::String& text, int& length)
    {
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

    /** The unit a text ends with, after its number; nullptr for none, and
        nothing at all for an unknown one. */
    std::optional<const Unit*> unitOf (const juce::String& suffix)
    {
        const auto name = suffix.trim().toLowerCase();

        if (name.isEmpty())
            return nullptr;

        for (const auto& unit : units)
            if (name == juce::String::fromUTF8 (unit.name))
                return &unit;

        return std::nullopt;
    }

    /** "F30 O70", "50/50", "O70", "F30": the Opto share in percent. */
    std::optional<double> balanceShare (const juce::String& typed)
    {
        const auto text = typed.removeCharacters (" ").toUpperCase();

        if (text == "50/50")
            return 50.0;

        int length = 0;

        if (text.startsWithChar ('O'))
        {
            const auto value = leadingNumber (text.substring (1), length);
            return value && length == text.length() - 1 ? value : std::nullopt;
        }

        if (text.startsWithChar ('F'))
        {
            const auto fet = leadingNumber (text.substring (1), length);

            if (! fet)
                return std::nullopt;

            const auto rest = text.substring (1 + length);

            if (rest.isEmpty())
                return 100.0 - *fet;

            int optoLength = 0;
            const auto opto = rest.startsWithChar ('O') ? leadingNumber (rest.substring (1), optoLength) : std::nullopt;
            return opto && optoLength == rest.length() - 1 ? opto : std::nullopt;
        }

        return std::nullopt;
    }
} // namespace

std::optional<double> parseTypedValue (const juce::String& typed, const juce::String& shownText)
{
    const auto text = typed.trim().replace (juce::String::fromUTF8 ("\xe2\x88\x92"), "-");
    const auto shown = shownText.trim();

    if (text.isEmpty())
        return std::nullopt;

    // A balance read-out names the two stages instead of carrying a unit.
    const auto showsBalance = shown == "50/50" || (shown.startsWithChar ('F') && shown.containsChar ('O'));

    if (showsBalance)
        if (const auto share = balanceShare (text))
            return std::isfinite (*share) ? share : std::nullopt;

    int shownLength = 0;
    const auto shownNumber = leadingNumber (shown, shownLength);
    const auto shownUnit = shownNumber ? unitOf (shown.substring (shownLength)) : std::nullopt;

    int length = 0;
    const auto number = leadingNumber (text, length);
    const auto typedUnit = unitOf (text.substring (length));

    if (! number || ! typedUnit || ! std::isfinite (*number))
        return std::nullopt;

    const Unit* shownAs = shownUnit ? *shownUnit : nullptr;
    const Unit* typedAs = *typedUnit != nullptr ? *typedUnit : shownAs;

    // A bare number is read in the unit on show; a unit must be of the same kind.
    if (typedAs == nullptr)
        return shownAs == nullptr ? number : std::nullopt;

    if (shownAs == nullptr || juce::String (typedAs->family) != shownAs->family)
        return std::nullopt;

    // Times are stored in ms whatever unit the box shows.
    return *number * typedAs->scale;
}
} // namespace ui
