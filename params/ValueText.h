#pragma once

#include <juce_core/juce_core.h>

#include <optional>

#include "params/Parameters.h"

/** A parameter's value as text, both ways, for every surface that shows or
    takes text: the editor's value boxes, a host's own text field (through the
    JUCE parameter) and the plovern command's --set.

    The one set of rules for typed text (valueFromText):
    - numbers are plain decimals with an optional unit, spaces and case
      ignored: "-3 dB", "50%", "250 us" (or "250 µs"), "1.2 ms", "0.5 s";
    - a bare number is in the unit the value is shown in: dB for levels, % for
      Mix, microseconds for FET Attack (shown "250 us"), milliseconds for FET
      Release, the plain amount for Peak Reduction, and the Opto share for
      Balance, which also takes the stages' shares ("F30 O70", "O70", "30/70"
      as FET/Opto, "50/50");
    - a unit must be of the parameter's kind; times convert between us, ms, s;
    - text outside the parameter's range is refused, never clamped;
    - switches take on, off, 1 or 0; choices their label as shown (a bare
      number is a label: "4" is the FET ratio 4) or their position as "#N".
    Refused text changes nothing: the editor and a host's text field keep the
    value they had, the command stops and prints the reason. */
namespace params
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
    case ignored), one share alone ("O70", "F30"), or "30/70" (FET first, as
    the read-out names them; "50/50" too). Returns the Opto share, or nothing
    for other text, a negative share or two shares that do not add up to 100. */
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

/** The value, in the parameter's own units, as hosts and the editor show it:
    "8.0 dB", "250 us", "250 ms", "50%", "35", "F70 O30", a choice's label,
    "On" or "Off". */
juce::String valueToText (const Definition& parameter, float value);

struct TextReading
{
    std::optional<float> value; // in the parameter's own units, within its range
    juce::String problem; // why the text was refused, naming it: "99 dB is out of range (-24 to 24 dB)"
};

/** Typed text read by the rules above. */
TextReading valueFromText (const Definition& parameter, const juce::String& text);
} // namespace params
