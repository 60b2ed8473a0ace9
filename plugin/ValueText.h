#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Numbers typed with the units the editor shows: "-3 dB", "50%", "250 us",
    "1.2 ms", "0.5 s", and the balance as the two stages' shares ("F30 O70").
    The knobs' value boxes and the command line read values through these, each
    with its own rule for a bare number and its own way of reporting errors;
    choices read the same way on every text surface (readChoice). */
namespace plugin
{
enum class Quantity
{
    level,
    percent,
    time
};

struct Unit
{
    const char* name; // lower case, as matched
    Quantity quantity;
    double toBase; // factor to the quantity's base unit: dB, %, ms
};

struct TypedNumber
{
    enum class Status
    {
        ok,
        notANumber, // no plain decimal number at the start
        unknownUnit, // a number followed by something that is not a unit
    };

    Status status = Status::notANumber;
    double number = 0.0; // as typed, in the typed unit
    const Unit* unit = nullptr; // nullptr: a bare number

    bool ok() const noexcept { return status == Status::ok; }

    /** The number in its quantity's base unit (ms for times); a bare number as typed. */
    double inBaseUnit() const noexcept { return unit != nullptr ? number * unit->toBase : number; }
};

/** Reads "number [unit]", surrounding spaces and case ignored, a Unicode minus
    taken as '-'. The number is plain decimal: an optional sign, digits and one
    optional fraction; no exponent, hex, "inf" or "nan", and it must be finite.
    The unit is one of dB, %, us (also µs), ms, s. Text after a unit, a second
    point ("1.2.3") or a prefix ("0x10") make the unit unknown. */
TypedNumber readTypedNumber (const juce::String& text);

/** The balance as stage shares, in percent: "F30 O70", "O70 F30" (spaces and
    case ignored), one share alone ("O70", "F30"), or "50/50". Returns the Opto
    share, or nothing for other text, a negative share or two shares that do
    not add up to 100. */
std::optional<double> readBalanceShares (const juce::String& text);

/** The unit a parameter's label names ("dB", "%", "ms"); nullptr for none or an unknown one. */
const Unit* unitForLabel (const juce::String& label);

/** A choice as typed: its label, spaces and case ignored ("20", "all",
    "fet>opto"), or its position from 0 written "#N" ("#3"). A bare number is
    always a label, as hosts show the choices: for the FET ratios "4" is the
    ratio 4, never the fifth choice, and "3" is no choice at all. Returns the
    choice's index, or nothing. */
std::optional<int> readChoice (const juce::StringArray& choices, const juce::String& text);

/** The position "#N" names when the text is one ("#3" gives 3, in range or
    not), or, for a bare whole number, the position it would name as "#N"
    (so a message can point to the #N form). Nothing for other text. */
std::optional<juce::int64> choicePositionIn (const juce::String& text);
} // namespace plugin
