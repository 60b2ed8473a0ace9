// The pieces behind the plovern command, called directly.
#include "plugin/PluginProcessor.h"
#include "tools/plovern/Demo.h"
#include "tools/plovern/Settings.h"
#include "tools/plovern/Suggest.h"

#include <gtest/gtest.h>

TEST (PlovernDemo, IsTwentySecondsOfTheSameStereoMusicEveryTime)
{
    // Two separate calls, so anything in makeDemo that varies between runs, such as a clock or an
    // unseeded random source, would show up in the byte compare below.
    const auto first = plovern::makeDemo();
    const auto second = plovern::makeDemo();

    // These two must hold before anything else runs: the code below reads channel 1 and all 960000
    // samples of each channel. A failed ASSERT ends the test here.
    ASSERT_EQ (first.getNumChannels(), 2);
    ASSERT_EQ (first.getNumSamples(), 20 * 48000);

    // A byte compare is stricter than float equality: even a change from 0.0 to -0.0 fails. The
    // length is in bytes, hence the sizeof (float) factor.
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (std::memcmp (first.getReadPointer (channel), second.getReadPointer (channel), sizeof (float) * (size_t) first.getNumSamples()), 0);

    // Called without a channel, getMagnitude takes the peak over both channels, so the louder one
    // must reach about 0.708, which is -3 dB.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (first.getMagnitude (0, first.getNumSamples())), -3.0f, 0.01f);

    // Drums make it punchy: a crest factor far above a sustained tone's 3 dB,
    // and every second after the intro carries sound in both channels.
    const auto numSamples = first.getNumSamples();
    // The power of the two channels is averaged before the root is taken. With a peak near 0.708,
    // a crest factor above 10 dB needs an overall RMS below about 0.224.
    const auto meanSquare = 0.5f * (std::pow (first.getRMSLevel (0, 0, numSamples), 2.0f) + std::pow (first.getRMSLevel (1, 0, numSamples), 2.0f));
    EXPECT_GT (juce::Decibels::gainToDecibels (first.getMagnitude (0, numSamples) / std::sqrt (meanSquare)), 10.0f);

    // Checks the one-second windows starting at seconds 2 to 18. The first two seconds and the
    // last one are left out, so they may be quiet.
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
        // The expected value is in the parameter's plain units, not 0 to 1. For a choice it is the
        // position counted from zero.
        const char* id;
        const char* text;
        float expected;
    };

    // A bare "20" for the attack means microseconds while the result is in milliseconds, hence
    // 0.02. Choice names match without regard to case or to the spaces around '>', so "FET>OPTO"
    // finds position 0.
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

        // The parser reports bad text by throwing. Catching it inside the loop turns the message
        // into a test failure and lets the remaining cases run.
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

TEST (PlovernSuggest, EditDistanceCountsSwapsAsOneAndIgnoresCase)
{
    struct Case
    {
        const char* a;
        const char* b;
        int distance;
    };

    // The last case fixes which distance is meant. If a swapped pair could be edited again, "ca"
    // would become "ac" and then "abc" in two edits; here the answer has to be 3.
    const Case cases[] = {
        { "render", "render", 0 },
        { "RENDER", "render", 0 },
        { "rendr", "render", 1 }, // a letter left out
        { "rennder", "render", 1 }, // one too many
        { "rander", "render", 1 }, // one wrong
        { "--tagret-lufs", "--target-lufs", 1 }, // two neighbours swapped
        { "ab", "ba", 1 },
        { "", "abc", 3 },
        { "kitten", "sitting", 3 },
        { "ca", "abc", 3 }, // a swapped pair is not edited again
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.a) + " / " + c.b);
        // Both directions are checked, because leaving a letter out one way is adding one the
        // other way and must cost the same.
        EXPECT_EQ (plovern::editDistance (c.a, c.b), c.distance);
        EXPECT_EQ (plovern::editDistance (c.b, c.a), c.distance);
    }
}

TEST (PlovernSuggest, SuggestsOnlyWhatIsCloseForItsLength)
{
    const juce::StringArray commands { "render", "presets", "params", "snapshot" };
    const juce::StringArray presets { "Bus Glue", "Mix Bus: Bus Glue", "Lead Vocal Classic", "Vocals: Lead Vocal Classic" };

    struct Case
    {
        const char* typed;
        // A reference, so the list it names has to outlive the table; both lists are declared
        // above it.
        const juce::StringArray& candidates;
        const char* expected;
    };

    // Matching ignores case, so "bus glu" is one edit from "Bus Glue". "Lead" is the start of a
    // preset name but many letters short of it, and a shared beginning alone earns no suggestion.
    const Case cases[] = {
        { "rendr", commands, "render" },
        { "Param", commands, "params" },
        { "snapshto", commands, "snapshot" },
        { "transmogrify", commands, "" },
        { "r", commands, "" }, // one letter is a word too short to guess from
        { "pr", commands, "" },
        { "bus glu", presets, "Bus Glue" },
        { "Mix Bus: Bus Glu", presets, "Mix Bus: Bus Glue" },
        { "Lead Vocals Clasic", presets, "Lead Vocal Classic" }, // two edits in a long name
        { "Kazoo Magic", presets, "" },
        { "Lead", presets, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        EXPECT_EQ (plovern::closestMatch (c.typed, c.candidates), juce::String (c.expected));
    }

    // The text brings its own "; " so that it can follow an error message directly, and it is
    // empty when nothing is close.
    EXPECT_EQ (plovern::didYouMean ("rendr", commands), "; did you mean 'render'?");
    EXPECT_EQ (plovern::didYouMean ("transmogrify", commands), "");
}
