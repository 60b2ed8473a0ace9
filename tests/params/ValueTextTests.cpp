/*
 * Pins down how typed text is read: a decimal number with an optional unit, the two shares of a
 * balance, and a choice given by label or position. The readers are called directly, without a
 * processor, and their results are compared with tables of accepted and refused texts. A refusal
 * comes back as a status or an empty optional, never as a substitute number, so a caller can tell
 * it from a real zero.
 */
#include "params/ValueText.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using Status = params::TypedNumber::Status;

TEST (TypedNumber, ReadsPlainDecimalsWithAnOptionalUnit)
{
    struct Case
    {
        const char* text;
        Status status;
        // Times are in milliseconds here: "250 us" is 0.25 and "0.5 S" is 500.
        double inBaseUnit;
        const char* unit; // nullptr: a bare number
    };

    // Text that does not begin with a number is notANumber. A number followed by anything that is
    // not a unit is unknownUnit, which also covers hex and exponents: "1e3" is 1 followed by "e3".
    // Units match in either case. The minus sign's literal is split because a hex escape would
    // otherwise take in the digit 6 that follows it.
    const Case cases[] = {
        { "-3 dB", Status::ok, -3.0, "db" },
        { " +2.5DB ", Status::ok, 2.5, "db" },
        { "\xe2\x88\x92"
          "6 dB",
          Status::ok,
          -6.0,
          "db" }, // Unicode minus
        { "50%", Status::ok, 50.0, "%" },
        { "50 %", Status::ok, 50.0, "%" },
        { "250 us", Status::ok, 0.25, "us" },
        { "250 \xc2\xb5s", Status::ok, 0.25, "\xc2\xb5s" },
        { "250 \xce\xbcs", Status::ok, 0.25, "\xce\xbcs" },
        { "1.2 ms", Status::ok, 1.2, "ms" },
        { "0.5 S", Status::ok, 500.0, "s" },
        { ".5", Status::ok, 0.5, nullptr },
        { "7.", Status::ok, 7.0, nullptr },
        { "1.2.3", Status::unknownUnit, 0.0, nullptr },
        { "0x10", Status::unknownUnit, 0.0, nullptr },
        { "1e3", Status::unknownUnit, 0.0, nullptr },
        { "-3 dB dB", Status::unknownUnit, 0.0, nullptr },
        { "250 Hz", Status::unknownUnit, 0.0, nullptr },
        { "inf", Status::notANumber, 0.0, nullptr },
        { "nan", Status::notANumber, 0.0, nullptr },
        { "-", Status::notANumber, 0.0, nullptr },
        { ".", Status::notANumber, 0.0, nullptr },
        { "%", Status::notANumber, 0.0, nullptr },
        { "", Status::notANumber, 0.0, nullptr },
        { "dB 3", Status::notANumber, 0.0, nullptr },
        { "F30 O70", Status::notANumber, 0.0, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::fromUTF8 (c.text));
        const auto reading = params::readTypedNumber (juce::String::fromUTF8 (c.text));
        EXPECT_EQ (reading.status, c.status);

        // For a refused text the number and unit in the table are fillers, so they are not
        // compared.
        if (c.status != Status::ok)
            continue;

        // Scaling by a unit factor such as a thousandth is not exact in binary, hence a tolerance
        // instead of equality.
        EXPECT_NEAR (reading.inBaseUnit(), c.inBaseUnit, 1.0e-12);

        // A bare number has a null unit, which must be caught before its name is read. Both sides
        // turn null into an empty string, so a bare number cannot match a named unit.
        const auto unitName = reading.unit != nullptr ? juce::String::fromUTF8 (reading.unit->name) : juce::String();
        EXPECT_EQ (unitName, c.unit != nullptr ? juce::String::fromUTF8 (c.unit) : juce::String());
    }
}

// 400 nines lie beyond the largest double, about 1.8e308, so the text must be refused rather than
// read as infinity.
TEST (TypedNumber, TooManyDigitsAreNoNumber)
{
    EXPECT_EQ (params::readTypedNumber (juce::String::repeatedString ("9", 400)).status, Status::notANumber);
}

TEST (BalanceShares, TheOptoShareFromEitherStageOrBoth)
{
    struct Case
    {
        const char* text;
        std::optional<double> optoShare;
    };

    // One named share is enough, as the other is what remains to 100: "F100" gives 0 for the Opto.
    // With both given, the order is free but the sum must be 100. A lone "70" names no stage and
    // is refused here, although as plain text for the balance parameter it is a valid number.
    const Case cases[] = {
        { "F30 O70", 70.0 },
        { "o25 f75", 25.0 },
        { "F100", 0.0 },
        { "O40", 40.0 },
        { " 50 / 50 ", 50.0 },
        { "30/70", 70.0 }, // FET first, as the read-out names them
        { "30/60", std::nullopt },
        { "30/", std::nullopt },
        { "30/70/0", std::nullopt },
        { "-30/130", std::nullopt },
        { "F30 O60", std::nullopt }, // the shares must add up
        { "F-10", std::nullopt },
        { "F30 X", std::nullopt },
        { "70", std::nullopt },
        { "F", std::nullopt },
        { "", std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (params::readBalanceShares (c.text), c.optoShare) << c.text;
}

// One reading on every text surface: a bare number is a label, a position is "#N".
TEST (ChoiceText, ALabelOrAPositionWrittenAsSuch)
{
    const juce::StringArray ratios { "4", "8", "12", "20", "ALL" };
    const juce::StringArray routings { "FET > OPTO", "OPTO > FET", "PARALLEL" };

    struct Case
    {
        // A reference, so the two lists above must outlive the cases.
        const juce::StringArray& choices;
        const char* text;
        std::optional<int> index;
    };

    // Labels match without regard to case or spaces, but as text, not as numbers: "4.0" is not
    // "4". Positions count from 0, so "#4" is the last of the five ratios and "#5" is refused.
    const Case cases[] = {
        { ratios, "4", 0 },
        { ratios, " 20 ", 3 },
        { ratios, "all", 4 },
        { ratios, "#3", 3 },
        { ratios, "# 0", 0 },
        { ratios, "#4", 4 },
        { ratios, "3", std::nullopt }, // a position, but not written as one
        { ratios, "5", std::nullopt },
        { ratios, "#5", std::nullopt },
        { ratios, "#-1", std::nullopt },
        { ratios, "#1.0", std::nullopt },
        { ratios, "#", std::nullopt },
        { ratios, "4.0", std::nullopt },
        { ratios, "", std::nullopt },
        { routings, "fet>opto", 0 },
        { routings, "Opto > Fet", 1 },
        { routings, "#2", 2 },
        { routings, "1", std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (params::readChoice (c.choices, c.text), c.index) << "'" << c.text << "'";
}

// Milliseconds are the base unit of time, hence a factor of 1. An empty label has no unit and
// gives null. The pointer assertions come first because the lines after them read through the
// result.
TEST (TypedNumber, ParameterLabelsNameTheirUnits)
{
    ASSERT_NE (params::unitForLabel ("dB"), nullptr);
    EXPECT_EQ (params::unitForLabel ("dB")->quantity, params::Quantity::level);
    ASSERT_NE (params::unitForLabel ("ms"), nullptr);
    EXPECT_EQ (params::unitForLabel ("ms")->toBase, 1.0);
    ASSERT_NE (params::unitForLabel ("%"), nullptr);
    EXPECT_EQ (params::unitForLabel ("%")->quantity, params::Quantity::percent);
    EXPECT_EQ (params::unitForLabel (""), nullptr);
}
} // namespace
