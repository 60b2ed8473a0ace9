// The pieces behind the plovern command, called directly.
#include "plugin/PluginProcessor.h"
#include "tools/plovern/Demo.h"
#include "tools/plovern/Settings.h"

#include <gtest/gtest.h>

TEST (PlovernDemo, IsTwentySecondsOfTheSameStereoMusicEveryTime)
{
    const auto first = plovern::makeDemo();
    const auto second = plovern::makeDemo();

    ASSERT_EQ (first.getNumChannels(), 2);
    ASSERT_EQ (first.getNumSamples(), 20 * 48000);

    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (std::memcmp (first.getReadPointer (channel), second.getReadPointer (channel), sizeof (float) * (size_t) first.getNumSamples()), 0);

    EXPECT_NEAR (juce::Decibels::gainToDecibels (first.getMagnitude (0, first.getNumSamples())), -3.0f, 0.01f);

    // Drums make it punchy: a crest factor far above a sustained tone's 3 dB,
    // and every second after the intro carries sound in both channels.
    const auto numSamples = first.getNumSamples();
    const auto meanSquare = 0.5f * (std::pow (first.getRMSLevel (0, 0, numSamples), 2.0f) + std::pow (first.getRMSLevel (1, 0, numSamples), 2.0f));
    EXPECT_GT (juce::Decibels::gainToDecibels (first.getMagnitude (0, numSamples) / std::sqrt (meanSquare)), 10.0f);

    for (int secondIndex = 2; secondIndex < 19; ++secondIndex)
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_GT (first.getRMSLevel (channel, secondIndex * 48000, 48000), 0.03f) << "second " << secondIndex << " channel " << channel;

    // The pad is spread, so the channels differ.
    float difference = 0.0f;

    for (int i = 0; i < first.getNumSamples(); ++i)
        difference = std::max (difference, std::abs (first.getSample (0, i) - first.getSample (1, i)));

    EXPECT_GT (difference, 0.01f);
}

TEST (PlovernSettings, ValuesAreReadInEachParametersOwnTerms)
{
    VarlinProcessor processor;

    struct Case
    {
        const char* id;
        const char* text;
        float expected;
    };

    const Case cases[] = {
        { params::id::fetInput, "12.5", 12.5f },
        { params::id::fetInput, " 36 ", 36.0f },
        { params::id::fetOutput, "-24", -24.0f },
        { params::id::fetAttack, "20", 0.02f },
        { params::id::routing, "PARALLEL", 2.0f },
        { params::id::routing, "opto > fet", 1.0f },
        { params::id::routing, "FET>OPTO", 0.0f },
        { params::id::routing, "#2", 2.0f },
        { params::id::fetRatio, "ALL", 4.0f },
        { params::id::fetRatio, "12", 2.0f }, // a bare number is a choice's own text
        { params::id::fetRatio, "4", 0.0f },
        { params::id::fetRatio, "#3", 3.0f }, // a position only when written so
        { params::id::optoMode, "limit", 1.0f },
        { params::id::fetOn, "off", 0.0f },
        { params::id::fetOn, "ON", 1.0f },
        { params::id::compare, "1", 1.0f },
        { params::id::scHpf, "0", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + "=" + c.text);
        auto* parameter = processor.apvts.getParameter (c.id);
        ASSERT_NE (parameter, nullptr);

        try
        {
            EXPECT_FLOAT_EQ (plovern::parseParameterValue (*parameter, c.text), c.expected);
        }
        catch (const plovern::Failure& failure)
        {
            ADD_FAILURE() << failure.message;
        }
    }
}
