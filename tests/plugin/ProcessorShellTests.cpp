/*
 * Checks what a host can learn from a processor that has been constructed but never prepared: the
 * bus layouts it accepts, its fixed properties and the initial values of its meters. No audio is
 * processed, so the expected values describe the state left by the constructor.
 */
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// Builds a layout with exactly one bus on each side. Cases where a bus is missing altogether
// cannot be made this way and are put together by hand.
juce::AudioProcessor::BusesLayout layoutOf (Set input, Set output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}
} // namespace

TEST (ProcessorShell, AcceptsOnlyMatchingMonoOrStereo)
{
    struct Case
    {
        const char* what;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };

    // Having no bus is different from having a disabled one: here the bus lists are empty, while a
    // disabled bus is still listed but has zero channels.
    juce::AudioProcessor::BusesLayout noBuses;
    juce::AudioProcessor::BusesLayout outputOnly;
    outputOnly.outputBuses.add (Set::stereo());

    const Case cases[] = {
        { "mono to mono", layoutOf (Set::mono(), Set::mono()), true },
        { "stereo to stereo", layoutOf (Set::stereo(), Set::stereo()), true },
        { "mono to stereo", layoutOf (Set::mono(), Set::stereo()), false },
        { "stereo to mono", layoutOf (Set::stereo(), Set::mono()), false },
        { "5.1 to 5.1", layoutOf (Set::create5point1(), Set::create5point1()), false },
        { "disabled input, stereo output", layoutOf (Set::disabled(), Set::stereo()), false },
        { "no input bus, stereo output", outputOnly, false },
        { "no buses at all", noBuses, false },
    };

    VarlinProcessor processor;
    // JUCE itself turns down a layout whose number of buses differs from the processor's, so the
    // last two cases are refused before the processor's own rule is asked.
    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (c.layout), c.accepted) << c.what;
}

TEST (ProcessorShell, HostFacingAnswers)
{
    VarlinProcessor processor;
    EXPECT_EQ (processor.getName(), "MOXEN Plovern");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);

    // These must stop the test on failure, because getBus returns a null pointer for a bus that
    // does not exist and the lines below dereference it.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabledByDefault());
    // Two channels each way follow from the stereo defaults, as no other layout has been
    // requested.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (ProcessorShell, PublishedValuesReadSilenceBeforeTheFirstBlock)
{
    VarlinProcessor processor;
    // Gains rest at 0 dB, meaning no change, while levels rest at -100 dB, which stands for
    // silence. An editor opened before playback reads these values.
    EXPECT_EQ (processor.fetGainReductionDb.load(), 0.0f);
    EXPECT_EQ (processor.optoGainReductionDb.load(), 0.0f);
    EXPECT_EQ (processor.inputLevelDb.load(), -100.0f);
    EXPECT_EQ (processor.outputLevelDb.load(), -100.0f);
    EXPECT_EQ (processor.matchGainDb.load(), 0.0f);
}
