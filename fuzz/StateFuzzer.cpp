// Feeds arbitrary bytes to the processor's state restore, as a host does with a
// saved project, and checks what a restore must never leave behind: a
// parameter that is not finite or outside its range, a current program that
// is not one of the programs, or a processor that no longer processes cleanly.
#include "FuzzTarget.h"
#include "params/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
struct Fixture
{
    Fixture()
    {
        processor.prepareToPlay (48000.0, 64);
        processor.getStateInformation (defaultState);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    VarlinProcessor processor;
    juce::MemoryBlock defaultState;
    juce::AudioBuffer<float> buffer { 2, 64 };
    juce::MidiBuffer midi;
};

[[noreturn]] void fail (const juce::String& what)
{
    std::fprintf (stderr, "state fuzz: %s\n", what.toRawUTF8());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture fixture;
    auto& processor = fixture.processor;

    // Every input starts from the same settings, so a finding replays alone.
    processor.setStateInformation (fixture.defaultState.getData(), (int) fixture.defaultState.getSize());
    processor.setStateInformation (data, (int) size);

    for (const auto* id : params::allIds)
    {
        auto* parameter = processor.apvts.getParameter (id);
        const auto value = processor.apvts.getRawParameterValue (id)->load();
        const auto& range = parameter->getNormalisableRange();

        if (! std::isfinite (value) || value < range.start || value > range.end)
            fail (juce::String (id) + " = " + juce::String (value) + " after a restore");

        const auto normalised = parameter->getValue();

        if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
            fail (juce::String (id) + " normalised = " + juce::String (normalised));
    }

    const auto program = processor.getCurrentProgram();

    if (program < 0 || program >= processor.getNumPrograms())
        fail ("current program " + juce::String (program) + " of " + juce::String (processor.getNumPrograms()));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            fixture.buffer.setSample (ch, i, 0.5f * std::sin ((float) i * 0.3f));

    processor.processBlock (fixture.buffer, fixture.midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            if (! std::isfinite (fixture.buffer.getSample (ch, i)))
                fail ("non-finite output after a restore");

    return 0;
}
