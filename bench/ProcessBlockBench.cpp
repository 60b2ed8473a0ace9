#include "plugin/PluginProcessor.h"
#include "tools/offline/OfflineHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>

namespace
{
constexpr double sampleRate = 48000.0;

enum Scenario
{
    defaults,
    ratioAllInput30,
    parallel
};

// One second of a stereo programme-like signal: two tones and some noise.
juce::AudioBuffer<float> makeSource()
{
    juce::AudioBuffer<float> source (2, (int) sampleRate);
    juce::Random random (1234);

    for (int s = 0; s < source.getNumSamples(); ++s)
    {
        const auto t = s / sampleRate;
        const auto tones = 0.4 * std::sin (juce::MathConstants<double>::twoPi * 110.0 * t) + 0.2 * std::sin (juce::MathConstants<double>::twoPi * 1250.0 * t);

        for (int c = 0; c < 2; ++c)
            source.setSample (c, s, (float) tones + 0.1f * (random.nextFloat() - 0.5f));
    }

    return source;
}

// CPU time of this thread, so that other load on the machine does not count.
double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

void processBlock (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto scenario = (Scenario) state.range (1);

    VarlinProcessor processor;

    if (scenario == ratioAllInput30)
    {
        offline::setParameter (processor, params::id::fetRatio, params::choiceValue (params::FetRatio::all));
        offline::setParameter (processor, params::id::fetInput, 30.0f);
    }
    else if (scenario == parallel)
    {
        offline::setParameter (processor, params::id::routing, params::choiceValue (params::Routing::parallel));
    }

    offline::prepare (processor, sampleRate, blockSize, false);

    const auto source = makeSource();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    auto position = 0;
    const auto start = threadSeconds();

    for (auto _ : state)
    {
        if (position + blockSize > source.getNumSamples())
            position = 0;

        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, position, blockSize);

        position += blockSize;
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto seconds = threadSeconds() - start;
    const auto frames = (double) state.iterations() * blockSize;
    state.counters["ns_per_frame"] = 1.0e9 * seconds / frames;
    state.counters["realtime_x"] = frames / sampleRate / seconds;
    state.SetLabel (scenario == defaults ? "defaults" : scenario == ratioAllInput30 ? "ratio ALL, input 30 dB"
                                                                                    : "parallel");
}
} // namespace

BENCHMARK (processBlock)
    ->ArgNames ({ "block", "scenario" })
    ->ArgsProduct ({ { 64, 512 }, { defaults, ratioAllInput30, parallel } })
    ->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
