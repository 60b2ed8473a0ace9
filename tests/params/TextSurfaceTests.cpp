// The same typed text gives the same value on every surface that takes text:
// the editor's value box, a host's own text field (the JUCE parameter) and
// the command's --set. Refused text leaves the value where it was on all three.
#include "params/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "support/ValueBox.h"
#include "tools/plovern/Settings.h"
#include "ui/Knob.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
constexpr float refused = -1000.0f; // no value: the parameter keeps its own

struct Case
{
    const char* id;
    const char* typed;
    float expected; // in the parameter's own units, or `refused`
};

using namespace params::id;

const Case cases[] = {
    { fetAttack, "400", 0.4f }, // a bare number is in the unit shown: us
    { fetAttack, "400 us", 0.4f },
    { fetAttack, "0.4 ms", 0.4f },
    { fetAttack, "20 \xc2\xb5s", 0.02f },
    { fetAttack, "0.5", refused }, // 0.5 us: below the range
    { fetAttack, "1.2 ms", refused },
    { fetAttack, "250 Hz", refused },
    { fetRelease, "300", 300.0f },
    { fetRelease, "0.5 s", 500.0f },
    { fetRelease, "1.2 s", refused },
    { fetInput, "12", 12.0f },
    { fetInput, "40 dB", refused },
    { output, "-3", -3.0f },
    { output, "-3 dB", -3.0f },
    { output, "99 dB", refused },
    { output, "3 %", refused },
    { output, "1e1", refused },
    { mix, "50%", 50.0f },
    { mix, "37.5", 37.5f },
    { mix, "150%", refused },
    { optoPeak, "45", 45.0f },
    { optoPeak, "45 dB", refused },
    { balance, "F30 O70", 70.0f },
    { balance, "30/70", 70.0f },
    { balance, "O25", 25.0f },
    { balance, "70", 70.0f },
    { balance, "F30 O60", refused },
    { fetRatio, "20", 3.0f }, // a bare number is a choice's label
    { fetRatio, "#4", 4.0f },
    { fetRatio, "3", refused },
    { routing, "parallel", 2.0f },
    { optoMode, "LIMIT", 1.0f },
    { fetOn, "1", 1.0f },
    { scHpf, "ON", 1.0f },
    { compare, "maybe", refused },
};

juce::RangedAudioParameter& parameterOf (VarlinProcessor& processor, const char* id)
{
    auto* parameter = processor.apvts.getParameter (id);
    jassert (parameter != nullptr);
    return *parameter;
}

// A value that no case expects, so that a refusal shows.
float startValueFor (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (0.13f);
}

float viaHostTextField (const Case& c)
{
    VarlinProcessor processor;
    auto& parameter = parameterOf (processor, c.id);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (startValueFor (parameter)));
    const auto normalised = static_cast<juce::AudioProcessorParameter&> (parameter).getValueForText (juce::String::fromUTF8 (c.typed));
    return parameter.convertFrom0to1 (normalised);
}

float viaCommand (const Case& c)
{
    VarlinProcessor processor;
    auto& parameter = parameterOf (processor, c.id);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (startValueFor (parameter)));

    try
    {
        plovern::applySetting (processor, { c.id, juce::String::fromUTF8 (c.typed) });
    }
    catch (const plovern::Failure&)
    {
    }

    return processor.apvts.getRawParameterValue (c.id)->load();
}

// Knobs carry the numbers; switches and choices have no value box.
std::optional<float> viaValueBox (const Case& c)
{
    VarlinProcessor processor;
    auto& parameter = parameterOf (processor, c.id);

    if (dynamic_cast<juce::AudioParameterFloat*> (&parameter) == nullptr)
        return std::nullopt;

    parameter.setValueNotifyingHost (parameter.convertTo0to1 (startValueFor (parameter)));
    ui::Knob knob (processor.apvts, c.id, "Caption", ui::colours::fet, false);
    knob.setSize (80, 110);

    auto* box = testing_support::valueBoxOf (knob.slider);

    if (box == nullptr)
    {
        ADD_FAILURE() << "the knob has no value box";
        return std::nullopt;
    }

    box->setText (juce::String::fromUTF8 (c.typed), juce::sendNotificationSync);

    return processor.apvts.getRawParameterValue (c.id)->load();
}
} // namespace

TEST (TypedText, EverySurfaceReadsTheSameTextAsTheSameValue)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " typed '" + juce::String::fromUTF8 (c.typed) + "'");

        VarlinProcessor reference;
        const auto start = startValueFor (parameterOf (reference, c.id));
        const auto expected = c.expected == refused ? start : c.expected;
        const auto tolerance = 1.0e-4f * juce::jmax (1.0f, std::abs (expected));

        EXPECT_NEAR (viaHostTextField (c), expected, tolerance) << "host text field";
        EXPECT_NEAR (viaCommand (c), expected, tolerance) << "--set";

        if (const auto boxValue = viaValueBox (c))
        {
            EXPECT_NEAR (*boxValue, expected, tolerance) << "value box";
        }
    }
}
