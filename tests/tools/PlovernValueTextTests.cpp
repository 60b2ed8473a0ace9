// Values typed with units, as the editor shows them.
#include "params/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "tools/plovern/Listings.h"
#include "tools/plovern/Settings.h"

#include <gtest/gtest.h>

namespace id = params::id;

TEST (PlovernValueText, UnitsAreOptionalAndCaseIsIgnored)
{
    VarlinProcessor processor;

    struct Case
    {
        const char* id;
        const char* text;
        float expected;
    };

    // Results are in the unit the parameter stores: "1.1 S" gives 1100 for the release and "250us"
    // gives 0.25 for the attack. Balance stores the O share, so "F30 O70" and "70" mean the same,
    // either order works, and "F100" leaves 0 for O. The bytes \xc2\xb5 are the UTF-8 micro sign;
    // the 's' after them is no hex digit, so the escape ends there.
    const Case cases[] = {
        { id::output, "-3 dB", -3.0f },
        { id::output, "-3dB", -3.0f },
        { id::output, "+2.5 DB", 2.5f },
        { id::fetInput, "12", 12.0f },
        { id::mix, "50%", 50.0f },
        { id::mix, " 37.5 % ", 37.5f },
        { id::mix, "75", 75.0f },
        { id::fetAttack, "250us", 0.25f },
        { id::fetAttack, "250 US", 0.25f },
        { id::fetAttack, "20 \xc2\xb5s", 0.02f },
        { id::fetAttack, "0.8ms", 0.8f },
        { id::fetAttack, "250", 0.25f }, // a bare number is in the unit shown: us for the attack
        { id::fetRelease, "1.1 S", 1100.0f },
        { id::fetRelease, "250 ms", 250.0f },
        { id::fetRelease, "0.25 s", 250.0f },
        { id::fetRatio, "4", 0.0f }, // a bare number is the label, as hosts show it
        { id::fetRatio, "20", 3.0f },
        { id::fetRatio, "#3", 3.0f }, // a position only when written so
        { id::routing, "#2", 2.0f },
        { id::fetRatio, "ALL", 4.0f },
        { id::fetRatio, "all", 4.0f },
        { id::routing, "parallel", 2.0f },
        { id::optoMode, "LIMIT", 1.0f },
        { id::balance, "F30 O70", 70.0f },
        { id::balance, "o25 f75", 25.0f },
        { id::balance, "F100", 0.0f },
        { id::balance, "50/50", 50.0f },
        { id::balance, "40", 40.0f },
        { id::optoPeak, "42.5", 42.5f },
    };

    for (const auto& c : cases)
    {
        // The micro sign is not ASCII, so the text has to be decoded as UTF-8; the plain char
        // constructor of juce::String is meant for ASCII.
        SCOPED_TRACE (juce::String (c.id) + "=" + juce::String::fromUTF8 (c.text));
        auto* parameter = processor.apvts.getParameter (c.id);
        ASSERT_NE (parameter, nullptr);

        try
        {
            const auto value = plovern::parseParameterValue (*parameter, juce::String::fromUTF8 (c.text));
            // A small tolerance, because changing between seconds, milliseconds and microseconds
            // can round in the last float digits.
            EXPECT_NEAR (value, c.expected, 1.0e-5f);
        }
        catch (const plovern::Failure& failure)
        {
            ADD_FAILURE() << failure.message;
        }
    }
}

TEST (PlovernValueText, WrongUnitsAndJunkAreRefused)
{
    VarlinProcessor processor;

    struct Case
    {
        const char* id;
        const char* text;
        // Only a piece of the expected message, enough to tell one reason for refusal from
        // another.
        const char* message;
    };

    // "1e1" and "0x10" are refused over their unit, so exponents and hex are not read as numbers.
    // "F30 O60" fails because the shares add up to 90 instead of 100. A ratio of "3" is neither a
    // label nor a position, since positions need the '#'; counted from zero, #3 is the fourth
    // choice. A bare "0.5" for the attack would be 0.5 us, below the 20 us minimum, so the message
    // offers the millisecond spelling.
    const Case cases[] = {
        { id::mix, "50 dB", "is not in %" },
        { id::output, "-3 %", "is not in dB" },
        { id::fetAttack, "250 Hz", "is not a time" },
        { id::fetAttack, "900us", "out of range (20 to 800 us)" },
        { id::fetRelease, "1.2 s", "out of range (50 to 1100 ms)" },
        { id::fetAttack, "0.5", "for 0.5 ms write 0.5ms" }, // a bare number once meant ms here
        { id::output, "99 dB", "out of range (-24 to 24 dB)" },
        { id::optoPeak, "40%", "takes a plain number" },
        { id::output, "1e1", "is not in dB" },
        { id::output, "inf", "is not a number" },
        { id::output, "nan", "is not a number" },
        { id::mix, "0x10", "is not in %" },
        { id::mix, "%", "is not a number" },
        { id::mix, "", "is not a number" },
        { id::balance, "F30 O60", "is not a number" },
        { id::output, "-3 dB dB", "is not in dB" },
        { id::fetRatio, "3", "for the fourth choice write #3" },
        { id::routing, "2", "is not a Routing" },
        { id::fetRatio, "#-1", "is no position" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + "=" + juce::String::fromUTF8 (c.text));
        auto* parameter = processor.apvts.getParameter (c.id);
        ASSERT_NE (parameter, nullptr);

        try
        {
            plovern::parseParameterValue (*parameter, c.text);
            // Reached only if the parser did not throw, which means it took a text it had to
            // refuse.
            ADD_FAILURE() << "accepted";
        }
        catch (const plovern::Failure& failure)
        {
            EXPECT_TRUE (failure.message.contains (c.message)) << failure.message;
            // The message has to open with the parameter id, so that a user who sets several
            // values can tell which one was refused.
            EXPECT_TRUE (failure.message.startsWith (c.id)) << failure.message;
        }
    }
}

// What the editor shows for a value can be typed back and gives that value.
TEST (PlovernValueText, EveryShownValueReadsBack)
{
    VarlinProcessor processor;

    // Walks the whole id list, so a parameter added to it is covered here without another table
    // row.
    for (const auto* parameterId : params::allIds)
    {
        auto* parameter = processor.apvts.getParameter (parameterId);
        ASSERT_NE (parameter, nullptr);
        const auto& range = parameter->getNormalisableRange();

        // Both ends, the default and one point in between, all as 0 to 1 positions.
        // getDefaultValue is already in that form.
        for (const auto normalised : { 0.0f, parameter->getDefaultValue(), 0.37f, 1.0f })
        {
            // Snapped first, so the text is made from a value the parameter can hold; otherwise
            // the step size itself would count as a reading error.
            const auto value = range.snapToLegalValue (parameter->convertFrom0to1 (normalised));
            const auto shown = plovern::displayText (*parameter, value);
            SCOPED_TRACE (juce::String (parameterId) + " shown as '" + shown + "'");

            try
            {
                // Balance is shown in whole percent, so allow for its rounding.
                const auto tolerance = juce::String (parameterId) == id::balance ? 0.5f : std::max (1.0e-4f, range.interval * 0.5f);
                // Other parameters may be off by half a step, and by at least 0.0001, which still
                // leaves room when a range has no step and its interval is 0.
                EXPECT_NEAR (plovern::parseParameterValue (*parameter, shown), value, tolerance);
            }
            catch (const plovern::Failure& failure)
            {
                ADD_FAILURE() << failure.message;
            }
        }
    }
}
