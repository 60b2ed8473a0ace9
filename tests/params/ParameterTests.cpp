/*
 * Holds the plug-in's parameter list to what a host is meant to see: order, names, ranges,
 * defaults, kinds, and the conversions between values and text in both directions. One table
 * states the expected list and the first test walks it in step with the processor's own. The other
 * tests reach a parameter by its id through a shared helper and check choice labels, skewed
 * travel, displayed text and typed text. Each test builds its own processor, so a value changed in
 * one test cannot reach another.
 */
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Numbers are in the parameter's own units, not 0 to 1. A switch or choice row has a range from 0
// to its last index in steps of 1, so the five FET ratios give 0 to 4.
struct ParameterRow
{
    const char* id;
    const char* name;
    const char* kind; // "bool", "float" or "choice"
    float start, end, interval, skew, defaultValue;
    const char* label;
};

// Index order is the order the host sees.
const ParameterRow parameterTable[] = {
    { params::id::fetOn, "FET On", "bool", 0, 1, 1, 1, 1, "" },
    { params::id::fetInput, "FET Input", "float", 0, 36, 0.1f, 1, 8, "dB" },
    { params::id::fetOutput, "FET Output", "float", -24, 24, 0.1f, 1, 0, "dB" },
    { params::id::fetAttack, "FET Attack", "float", 0.02f, 0.8f, 0.001f, 0.5f, 0.25f, "ms" },
    { params::id::fetRelease, "FET Release", "float", 50, 1100, 1, 0.5f, 250, "ms" },
    { params::id::fetRatio, "FET Ratio", "choice", 0, 4, 1, 1, 0, "" },
    { params::id::optoOn, "Opto On", "bool", 0, 1, 1, 1, 1, "" },
    { params::id::optoPeak, "Peak Reduction", "float", 0, 100, 0.1f, 1, 35, "" },
    { params::id::optoGain, "Opto Gain", "float", -18, 18, 0.1f, 1, 0, "dB" },
    { params::id::optoMode, "Opto Mode", "choice", 0, 1, 1, 1, 0, "" },
    { params::id::routing, "Routing", "choice", 0, 2, 1, 1, 0, "" },
    { params::id::balance, "Balance", "float", 0, 100, 0.1f, 1, 50, "" },
    { params::id::mix, "Mix", "float", 0, 100, 0.1f, 1, 100, "%" },
    { params::id::output, "Output", "float", -24, 24, 0.1f, 1, 0, "dB" },
    { params::id::scHpf, "Sidechain HPF", "bool", 0, 1, 1, 1, 0, "" },
    { params::id::gainMatch, "Gain Match", "bool", 0, 1, 1, 1, 0, "" },
    { params::id::compare, "Compare (Dry)", "bool", 0, 1, 1, 1, 0, "" },
    { params::id::quality, "Quality", "choice", 0, 1, 1, 1, 0, "" },
};

// The reference points into the processor's own parameter tree, so it must not outlive the
// processor passed in.
juce::RangedAudioParameter& parameter (VarlinProcessor& processor, const char* id)
{
    auto* p = processor.apvts.getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}

// getText takes a normalised value, so the plain one is converted first. The 1024 is a length
// limit, set far above the texts expected here so that nothing is cut short.
juce::String textFor (VarlinProcessor& processor, const char* id, float value)
{
    auto& p = parameter (processor, id);
    return p.getText (p.convertTo0to1 (value), 1024);
}
} // namespace

TEST (Parameters, HostSeesTheTableInOrder)
{
    VarlinProcessor processor;
    const auto& params = processor.getParameters();
    // Has to stop the test on a mismatch, because the loop below indexes the table by the
    // processor's parameter count.
    ASSERT_EQ (params.size(), (int) std::size (parameterTable));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);
        // The processor lists its parameters by base class, which has no range or conversion
        // calls; the cast reaches them.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getLabel(), row.label);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_TRUE (ranged->isAutomatable());

        const auto& r = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (r.start, row.start);
        EXPECT_FLOAT_EQ (r.end, row.end);
        EXPECT_FLOAT_EQ (r.interval, row.interval);
        EXPECT_FLOAT_EQ (r.skew, row.skew);
        EXPECT_FALSE (r.symmetricSkew);
        // The default comes back normalised: FET Input's 8 dB in a range of 0 to 36 is about
        // 0.222, so it is converted back before comparing. The next line reads the live value,
        // which is already in plain units and must equal the default in a newly built processor.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (row.id)->load(), row.defaultValue);

        const juce::String kind (row.kind);
        // The range alone cannot tell the kinds apart: a switch and a two-way choice both run from
        // 0 to 1 in steps of 1.
        if (kind == "bool")
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
        else if (kind == "choice")
            EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (ranged), nullptr);
        else
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr);
    }
}

TEST (Parameters, ChoiceNames)
{
    VarlinProcessor processor;
    // Returns a copy of the labels. The reference cast throws if the id belongs to a parameter
    // that is not a choice.
    auto choices = [&] (const char* id)
    { return dynamic_cast<juce::AudioParameterChoice&> (parameter (processor, id)).choices; };

    // Order matters as much as spelling, since the parameter's value is the position: index 3 is
    // "20" and index 4 is "ALL".
    EXPECT_EQ (choices (params::id::fetRatio), (juce::StringArray { "4", "8", "12", "20", "ALL" }));
    EXPECT_EQ (choices (params::id::optoMode), (juce::StringArray { "Compress", "Limit" }));
    EXPECT_EQ (choices (params::id::routing), (juce::StringArray { "FET > OPTO", "OPTO > FET", "PARALLEL" }));
}

TEST (Parameters, SkewPutsHalfTravelAtAQuarterOfTheSpan)
{
    VarlinProcessor processor;
    // A skew of 0.5 squares the normalised position, so 0.5 lands at 0.25 of the span: 50 + 262.5
    // = 312.5 ms here and 0.02 + 0.195 = 0.215 ms for the attack. Each tolerance is one interval,
    // because the conversion also snaps to a legal step.
    EXPECT_NEAR (parameter (processor, params::id::fetRelease).convertFrom0to1 (0.5f), 50.0f + 1050.0f * 0.25f, 1.0f);
    EXPECT_NEAR (parameter (processor, params::id::fetAttack).convertFrom0to1 (0.5f), 0.02f + 0.78f * 0.25f, 0.001f);
}

TEST (Parameters, ValueTexts)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };

    // Attack is held in milliseconds but shown in microseconds, so 0.25 reads "250 us". Balance is
    // rounded to whole parts before it is worded: 49.6 reads "50/50" and 0.1 reads "F100 O0". Mix
    // shows a decimal only when it has one, while decibel values keep theirs even at 0.0.
    const Case cases[] = {
        { params::id::fetInput, 8.0f, "8.0 dB" },
        { params::id::fetOutput, -24.0f, "-24.0 dB" },
        { params::id::fetOutput, 0.0f, "0.0 dB" },
        { params::id::optoGain, 18.0f, "18.0 dB" },
        { params::id::output, -3.4f, "-3.4 dB" },
        { params::id::fetAttack, 0.02f, "20 us" },
        { params::id::fetAttack, 0.25f, "250 us" },
        { params::id::fetAttack, 0.8f, "800 us" },
        { params::id::fetRelease, 50.0f, "50 ms" },
        { params::id::fetRelease, 250.0f, "250 ms" },
        { params::id::fetRelease, 1100.0f, "1100 ms" },
        { params::id::mix, 100.0f, "100%" },
        { params::id::mix, 40.0f, "40%" },
        { params::id::mix, 50.3f, "50.3%" },
        { params::id::optoPeak, 35.0f, "35" },
        { params::id::optoPeak, 42.5f, "42.5" },
        { params::id::balance, 50.0f, "50/50" },
        { params::id::balance, 49.6f, "50/50" },
        { params::id::balance, 30.0f, "F70 O30" },
        { params::id::balance, 0.1f, "F100 O0" },
        { params::id::balance, 0.0f, "F100 O0" },
        { params::id::balance, 100.0f, "F0 O100" },
        { params::id::fetOn, 1.0f, "On" },
        { params::id::compare, 0.0f, "Off" },
        { params::id::fetRatio, 4.0f, "ALL" },
        { params::id::routing, 2.0f, "PARALLEL" },
    };

    VarlinProcessor processor;
    for (const auto& c : cases)
        EXPECT_EQ (textFor (processor, c.id, c.value), c.text) << c.id << " at " << c.value;
}

TEST (Parameters, ChoiceTextTypedInAHostReadsAsOnEveryOtherSurface)
{
    // A host's text field goes through the parameter's text-to-value: a bare
    // number is a label, a position is "#N", and text that is no choice
    // leaves the choice where it was (here the second one).
    struct Case
    {
        const char* id;
        const char* text;
        int expectedIndex;
    };

    // "4" is the label at index 0, not position 4. "#3" is position 3, the label "20", whereas a
    // bare "3" matches no ratio label and so keeps index 1.
    const Case cases[] = {
        { params::id::fetRatio, "4", 0 },
        { params::id::fetRatio, "20", 3 },
        { params::id::fetRatio, "all", 4 },
        { params::id::fetRatio, "#3", 3 },
        { params::id::fetRatio, "3", 1 },
        { params::id::fetRatio, "ratio", 1 },
        { params::id::routing, "parallel", 2 },
        { params::id::routing, "OPTO > FET", 1 },
        { params::id::routing, "2", 1 },
        { params::id::optoMode, "Limit", 1 },
        { params::id::optoMode, "#0", 0 },
    };

    VarlinProcessor processor;

    for (const auto& c : cases)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (c.id));
        ASSERT_NE (choice, nullptr) << c.id;
        // The processor is shared by the cases, so the choice goes back to index 1 before each
        // text is read.
        choice->setValueNotifyingHost (choice->convertTo0to1 (1.0f));

        // As a host reaches it: through the base class.
        const auto value = static_cast<juce::AudioProcessorParameter*> (choice)->getValueForText (c.text);
        // The text call returns a normalised value: of five ratios, index 3 is 0.75, which
        // converts back to 3.
        EXPECT_EQ (juce::roundToInt (choice->convertFrom0to1 (value)), c.expectedIndex) << c.id << " '" << c.text << "'";
    }
}
