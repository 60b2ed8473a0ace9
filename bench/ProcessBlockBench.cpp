/*
 * Measures the CPU cost of stereo processing at 48 kHz for the plug-in's processor and for a
 * scalar reference engine. For each registered combination of block size, scenario and engine,
 * processBlock turns the scenario into settings, prepares one engine and hands runBlocks a
 * callback. That loops a generated signal through the callback and publishes the time per frame
 * and the speed against real time as counters.
 */
#include "dsp/VectorMath.h"
#include "params/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "support/ReferenceEngine.h"
#include "tools/offline/OfflineHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;

// The enumerators pass through ArgsProduct as plain integers and are cast back in processBlock, so
// their order sets the numbers in benchmark names: ratioAllInput30 appears as scenario:1.
enum Scenario
{
    defaults,
    ratioAllInput30,
    parallel,
    highQuality // the defaults with the saturation oversampled
};

enum Engine
{
    plovern,
    scalarReference
};

const char* scenarioName (Scenario scenario)
{
    switch (scenario)
    {
        case defaults:
            return "defaults";
        case ratioAllInput30:
            return "ratio ALL, input 30 dB";
        case parallel:
            return "parallel";
        case highQuality:
            return "High quality";
    }

    return "";
}

// One second of a stereo programme-like signal: two tones and some noise.
juce::AudioBuffer<float> makeSource()
{
    juce::AudioBuffer<float> source (2, (int) sampleRate);
    // The fixed seed gives every run the same noise. The tones are equal in both channels and only
    // the noise differs; peaks stay within 0.4 + 0.2 + 0.05 = 0.65.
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

// Runs `processBlock` on the programme in host blocks, reporting CPU time per stereo frame.
template <typename ProcessBlock>
void runBlocks (benchmark::State& state, int blockSize, ProcessBlock&& processBlock)
{
    const auto source = makeSource();
    juce::AudioBuffer<float> buffer (2, blockSize);
    auto position = 0;
    // Read after the source is built, so the figure covers the loop alone, including its copy into
    // the buffer.
    const auto start = threadSeconds();

    for (auto _ : state)
    {
        // Starts over when a whole block no longer fits. At 512 frames, 93 blocks reach frame
        // 47616 and another would end at 48128, past 48000, so the last 384 frames go unused.
        if (position + blockSize > source.getNumSamples())
            position = 0;

        // The callback works in place, so each block needs fresh input; otherwise the engine would
        // be fed its own output.
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, position, blockSize);

        position += blockSize;
        processBlock (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto seconds = threadSeconds() - start;
    const auto frames = (double) state.iterations() * blockSize;
    state.counters["ns_per_frame"] = 1.0e9 * seconds / frames;
    state.counters["realtime_x"] = frames / sampleRate / seconds;
}

void processBlock (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto scenario = (Scenario) state.range (1);
    const auto engine = (Engine) state.range (2);

    reference::Settings settings;

    if (scenario == ratioAllInput30)
    {
        settings.fetRatioIndex = (int) params::FetRatio::all;
        settings.fetInputDb = 30.0f;
    }
    else if (scenario == parallel)
    {
        settings.routing = (int) params::Routing::parallel;
    }

    if (engine == scalarReference)
    {
        // ArgsProduct also pairs highQuality with the reference, so this combination is reported
        // as skipped, once per block size.
        if (scenario == highQuality)
        {
            state.SkipWithError ("the scalar reference has no oversampling");
            return;
        }

        reference::Engine oracle;
        oracle.prepare (sampleRate, blockSize, 2, settings);
        runBlocks (state, blockSize, [&] (auto& buffer)
                   { oracle.process (buffer, settings); });
        state.SetLabel (std::string (scenarioName (scenario)) + ", scalar reference");
        return;
    }

    VarlinProcessor processor;
    // These values come from the same settings object the reference uses, so both engines run the
    // same scenario. Quality is not among them and follows from the scenario directly.
    offline::setParameter (processor, params::id::fetRatio, (float) settings.fetRatioIndex);
    offline::setParameter (processor, params::id::fetInput, settings.fetInputDb);
    offline::setParameter (processor, params::id::routing, (float) settings.routing);
    offline::setParameter (processor, params::id::quality, params::choiceValue (scenario == highQuality ? params::Quality::high : params::Quality::standard));
    offline::prepare (processor, sampleRate, blockSize, false);

    juce::MidiBuffer midi;
    runBlocks (state, blockSize, [&] (auto& buffer)
               { processor.processBlock (buffer, midi); });
    state.SetLabel (std::string (scenarioName (scenario)) + ", " + varlin::vec::instructionSet());
}
} // namespace

BENCHMARK (processBlock)
    ->ArgNames ({ "block", "scenario", "engine" })
    ->ArgsProduct ({ { 64, 512 }, { defaults, ratioAllInput30, parallel, highQuality }, { plovern, scalarReference } })
    ->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // Stays alive until main returns, because JUCE must be initialised while the benchmarks create
    // and run processors.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
