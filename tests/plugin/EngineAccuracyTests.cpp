/*
 * Renders one synthetic stereo signal through a plain reference engine and through the real
 * processor, and requires the two to agree. The test builds a set of settings, gives it to the
 * reference directly and to the processor as parameters through apply, and feeds both by
 * renderInBlocks. The reference runs once per combination in blocks of 512, and its result serves
 * all four processor block sizes. Two limits apply: a small tolerance against the reference, and
 * exact equality between the processor's own renders at different block sizes.
 */
#include "params/Parameters.h"
#include "support/ProcessorHarness.h"
#include "support/ReferenceEngine.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace processor_test;

namespace
{
// Copies the whole settings struct into the processor's parameters, switches as 0 or 1 and choices
// as their index. A setting that reaches the reference but is not copied here would make the two
// engines run differently and show up as a false mismatch.
void apply (VarlinProcessor& processor, const reference::Settings& s)
{
    namespace id = params::id;
    setParameter (processor, id::fetOn, s.fetOn ? 1.0f : 0.0f);
    setParameter (processor, id::fetInput, s.fetInputDb);
    setParameter (processor, id::fetOutput, s.fetOutputDb);
    setParameter (processor, id::fetAttack, s.fetAttackMs);
    setParameter (processor, id::fetRelease, s.fetReleaseMs);
    setParameter (processor, id::fetRatio, (float) s.fetRatioIndex);
    setParameter (processor, id::optoOn, s.optoOn ? 1.0f : 0.0f);
    setParameter (processor, id::optoPeak, s.optoPeak);
    setParameter (processor, id::optoGain, s.optoGainDb);
    setParameter (processor, id::optoMode, s.optoLimit ? 1.0f : 0.0f);
    setParameter (processor, id::routing, (float) s.routing);
    setParameter (processor, id::balance, s.balancePercent);
    setParameter (processor, id::mix, s.mixPercent);
    setParameter (processor, id::output, s.outputDb);
    setParameter (processor, id::scHpf, s.detectorHpf ? 1.0f : 0.0f);
    setParameter (processor, id::gainMatch, s.gainMatch ? 1.0f : 0.0f);
    setParameter (processor, id::compare, s.compare ? 1.0f : 0.0f);
}

// Programme-like stereo: two tones and noise under a gated envelope, so that
// both stages attack, release and rest within the render.
juce::AudioBuffer<float> programme (double rate, int numSamples, float peak)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    // The fixed seed gives the same noise on each run, so a failure can be reproduced.
    juce::Random random (42);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    for (int s = 0; s < numSamples; ++s)
    {
        const auto t = s / rate;
        // The envelope repeats every 150 ms: 90 ms at full level, then 60 ms at 0.08. A 0.4 s
        // render therefore holds two whole periods and a third burst, which ends at 0.39 s.
        const auto burst = std::fmod (t, 0.15) < 0.09 ? 1.0 : 0.08;
        const auto tones = 0.6 * std::sin (twoPi * 97.0 * t) + 0.3 * std::sin (twoPi * 2300.0 * t);

        for (int c = 0; c < 2; ++c)
        {
            // Noise is drawn separately for each channel, and the right channel gets 0.8 of the
            // tones, so swapped or wrongly linked channels would not go unnoticed. The sum stays
            // within 0.95 of the peak: 0.9 from the tones and 0.05 from the noise.
            const auto noise = 0.1 * (random.nextDouble() - 0.5);
            buffer.setSample (c, s, (float) (peak * burst * (tones * (c == 0 ? 1.0 : 0.8) + noise)));
        }
    }

    return buffer;
}

// Works on a copy of the input, which process overwrites block by block. The channel count is
// fixed at two, so the input must be stereo.
template <typename Process>
juce::AudioBuffer<float> renderInBlocks (const juce::AudioBuffer<float>& input, int blockSize, Process&& process)
{
    juce::AudioBuffer<float> output (input);

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        // The last block is cut to what remains: 17640 samples in blocks of 4096 give four full
        // blocks and one of 1256.
        const auto n = std::min (blockSize, output.getNumSamples() - start);
        // This buffer only refers to the output's memory from sample start onwards, so whatever
        // process writes lands directly in the output.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, n);
        process (block);
    }

    return output;
}

// Takes its dimensions from a, so b must have at least as many channels and samples.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    auto largest = 0.0f;

    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int s = 0; s < a.getNumSamples(); ++s)
            largest = std::max (largest, std::abs (a.getSample (c, s) - b.getSample (c, s)));

    return largest;
}

// Every sample equal (a zero may differ in sign where a unity gain was skipped).
bool sameValues (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The comparison treats 0.0 and -0.0 as equal, while a NaN counts as a difference even against
    // another NaN.
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int s = 0; s < a.getNumSamples(); ++s)
            if (a.getSample (c, s) != b.getSample (c, s))
                return false;

    return true;
}
} // namespace

// The optimised engine against the plain scalar one it replaced, in every
// routing, at every common rate and over host block sizes from one sample to
// larger than prepared.
TEST (EngineAccuracy, MatchesTheScalarReferenceAtEveryRateAndBlockSize)
{
    reference::Settings defaults;

    reference::Settings busy;
    busy.fetInputDb = 30.0f;
    busy.fetOutputDb = 6.0f;
    busy.fetAttackMs = 0.02f;
    busy.fetReleaseMs = 50.0f;
    busy.fetRatioIndex = (int) params::FetRatio::all;
    busy.optoPeak = 80.0f;
    busy.optoGainDb = 4.0f;
    busy.optoLimit = true;
    busy.balancePercent = 30.0f;
    busy.mixPercent = 70.0f;
    busy.detectorHpf = true;

    struct Level
    {
        const char* what;
        float peak;
    };

    const Level levels[] = { { "loud", 1.0f }, { "quiet", 0.01f } };
    const params::Routing routings[] = { params::Routing::fetThenOpto, params::Routing::optoThenFet, params::Routing::parallel };

    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const auto routing : routings)
        {
            for (const auto& level : levels)
            {
                // The busy settings at the loud level only: quiet programme barely reaches them.
                for (auto settings : { defaults, busy })
                {
                    // The input gain alone tells the two sets apart, here and in the trace text,
                    // so busy must keep a value that differs from the default. With the skip, each
                    // rate and routing gets three renders: loud defaults, loud busy and quiet
                    // defaults.
                    if (level.peak < 1.0f && settings.fetInputDb != defaults.fetInputDb)
                        continue;

                    settings.routing = (int) routing;
                    const auto input = programme (rate, (int) (0.4 * rate), level.peak);

                    reference::Engine oracle;
                    oracle.prepare (rate, 512, 2, settings);
                    const auto expected = renderInBlocks (input, 512, [&] (auto& block)
                                                          { oracle.process (block, settings); });

                    juce::AudioBuffer<float> firstOutput;

                    // Size 1 has to come first because its output is what the later sizes are
                    // compared with. Size 4096 is eight times the prepared 512.
                    for (const auto blockSize : { 1, 37, 512, 4096 })
                    {
                        SCOPED_TRACE (juce::String (rate) + " Hz, routing " + juce::String ((int) routing) + ", " + level.what
                                      + (settings.fetInputDb == defaults.fetInputDb ? ", defaults" : ", busy") + ", block " + juce::String (blockSize));

                        VarlinProcessor processor;
                        // A new processor for each block size keeps state from leaking between
                        // renders. The settings go in before prepare, just as the reference
                        // receives them in its own prepare.
                        apply (processor, settings);
                        prepare (processor, 512, rate);
                        juce::MidiBuffer midi;
                        const auto output = renderInBlocks (input, blockSize, [&] (auto& block)
                                                            { processor.processBlock (block, midi); });

                        // The tolerance of 1e-5 lies 100 dB below full scale, which leaves room
                        // for rounding between two implementations but not for a different curve
                        // or time constant.
                        EXPECT_LE (largestDifference (output, expected), 1.0e-5f);

                        if (blockSize == 1)
                            firstOutput.makeCopyOf (output);
                        else
                            EXPECT_TRUE (sameValues (output, firstOutput)) << "output depends on the host block size";
                    }
                }
            }
        }
    }
}
