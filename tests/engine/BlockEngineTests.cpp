/*
 * Runs the engine beside a reference and compares the raw bits of their output. In the first test
 * the reference is the processor: one Step is turned into parameter values for it and into
 * BlockSettings for the engine, then both process copies of the same input. The next two tests
 * compare an engine that has already run with a newly prepared one, after a reset and after a
 * change of sample rate. The last test looks at the thread's floating-point control register
 * instead of the audio.
 */
#include "engine/BlockEngine.h"

#include "dsp/Decibels.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <immintrin.h>
#include <limits>
#include <vector>

// The engine on its own, against the processor that hosts it: the same
// settings must give the same samples and meters, bit for bit.

using namespace processor_test;

namespace
{
// In samples. The first test's longest block, 1024, must stay above this value, or the case of a
// block longer than prepared is lost.
constexpr int preparedBlockSize = 512;

// One step of the program: parameter values in their own units, chosen so that
// the parameters hold them exactly.
struct Step
{
    // These defaults are step 0 of program() as they stand, and the base that step 1 edits.
    params::Routing routing = params::Routing::fetThenOpto;
    bool fetOn = true, optoOn = true;
    float fetInputDb = 8.0f;
    bool ratioAll = false;
    bool scHpf = false;
    // Balance, like mix, is in percent here, as the parameter takes it; settingsOf scales it to a
    // fraction for the engine.
    float balancePercent = 50.0f;
    float mixPercent = 100.0f;
    float outputDb = 0.0f;
    bool gainMatch = false, compare = false;
};

// Returns void because a failed ASSERT_EQ leaves by a plain return. That ends only this function,
// with the remaining parameters unset; the test itself stops at its next HasFatalFailure check.
void setParameters (VarlinProcessor& processor, const Step& step)
{
    const std::pair<const char*, float> values[] = {
        { params::id::routing, params::choiceValue (step.routing) },
        { params::id::fetOn, step.fetOn ? 1.0f : 0.0f },
        { params::id::optoOn, step.optoOn ? 1.0f : 0.0f },
        { params::id::fetInput, step.fetInputDb },
        { params::id::fetRatio, params::choiceValue (step.ratioAll ? params::FetRatio::all : params::FetRatio::ratio4) },
        { params::id::scHpf, step.scHpf ? 1.0f : 0.0f },
        { params::id::balance, step.balancePercent },
        { params::id::mix, step.mixPercent },
        { params::id::output, step.outputDb },
        { params::id::gainMatch, step.gainMatch ? 1.0f : 0.0f },
        { params::id::compare, step.compare ? 1.0f : 0.0f },
    };

    for (const auto& [id, value] : values)
    {
        setParameter (processor, id, value);
        // Compared exactly, not nearly: a value that the parameter rounded would otherwise show up
        // later as an unexplained difference in the audio.
        ASSERT_EQ (processor.apvts.getRawParameterValue (id)->load(), value) << id << " does not hold the value exactly";
    }
}

// The engine's side of setParameters. A field added to Step has to be handled in both functions,
// or the two sides run with different settings.
engine::BlockSettings settingsOf (const Step& step)
{
    engine::BlockSettings settings;
    settings.routing = step.routing;
    settings.fetOn = step.fetOn;
    settings.optoOn = step.optoOn;
    settings.fet.inputDb = step.fetInputDb;
    // One flag sets two fields: ratioAll gives ratio 30 with allButtons on, otherwise ratio 4 with
    // it off.
    settings.fet.ratio = step.ratioAll ? 30.0f : 4.0f;
    settings.fet.allButtons = step.ratioAll;
    // The single side-chain switch drives the detectors of both stages.
    settings.fet.detectorHpf = settings.opto.detectorHpf = step.scHpf;
    // The form of the arithmetic matters in a bitwise comparison: multiplying by 0.01f and
    // dividing by 100 can differ in the last bit.
    settings.balance = step.balancePercent * 0.01f;
    settings.mix = step.mixPercent * 0.01f;
    settings.outputGain = varlin::decibelsToGain (step.outputDb);
    settings.gainMatch = step.gainMatch;
    settings.compare = step.compare;
    return settings;
}

// From step 2 on, each step copies the one before and changes a few fields, so an edit to one step
// carries into the later ones until they override it. Step 7, for example, still has the 20 dB FET
// input of step 1, the gain match of step 3 and the ratio and side-chain filter of step 4.
std::vector<Step> program()
{
    std::vector<Step> steps (8);
    steps[1].fetInputDb = 20.0f;
    steps[1].balancePercent = 25.0f;
    steps[2] = steps[1];
    steps[2].routing = params::Routing::optoThenFet;
    steps[2].balancePercent = 75.0f;
    steps[2].mixPercent = 50.0f;
    steps[3] = steps[2];
    steps[3].routing = params::Routing::parallel;
    steps[3].balancePercent = 30.0f;
    steps[3].gainMatch = true;
    steps[3].outputDb = -6.0f;
    steps[4] = steps[3];
    steps[4].ratioAll = true;
    steps[4].scHpf = true;
    steps[4].compare = true;
    steps[5] = steps[4];
    // Compare is on in step 4 alone, so both switching it on and switching it off occur within the
    // run.
    steps[5].compare = false;
    steps[5].fetOn = false;
    steps[5].outputDb = 3.0f;
    steps[6] = steps[5];
    steps[6].fetOn = true;
    steps[6].optoOn = false;
    steps[6].routing = params::Routing::fetThenOpto;
    steps[6].mixPercent = 100.0f;
    steps[7] = steps[6];
    steps[7].optoOn = true;
    steps[7].balancePercent = 50.0f;
    return steps;
}

// memcmp is stricter than ==, as it tells 0.0 from -0.0, and it also accepts two NaNs with equal
// bits. Sizes are read from a alone, so b must have at least as many channels and samples.
void expectSameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, const std::string& where)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        ASSERT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()), 0) << where << ", channel " << c;
}

// Not fatal, unlike the buffer version: a differing meter is reported and the run goes on.
void expectSameBits (float a, float b, const std::string& what)
{
    EXPECT_EQ (std::memcmp (&a, &b, sizeof (float)), 0) << what << ": " << a << " vs " << b;
}
} // namespace

TEST (BlockEngine, MatchesTheProcessorBitForBit)
{
    // Block lengths that vary, one longer than prepared, and one sample alone;
    // one block carries a NaN, which both must silence alike.
    const int blockSizes[] = { 512, 64, 333, 1024, 1, 512 };
    const auto steps = program();

    VarlinProcessor processor;
    // Set before prepare, so that the processor starts from step 0 just as the engine does through
    // its prepare argument.
    setParameters (processor, steps.front());
    prepare (processor, preparedBlockSize);

    engine::BlockEngine blockEngine;
    blockEngine.prepare (sampleRate, preparedBlockSize, 2, settingsOf (steps.front()));

    TestSignal signal { 0.5f };
    auto blockIndex = 0;

    // Neither side is reset between steps, so the changes of settings are compared too: 8 steps of
    // 6 blocks, 48 in all.
    for (size_t stepIndex = 0; stepIndex < steps.size(); ++stepIndex)
    {
        setParameters (processor, steps[stepIndex]);
        const auto settings = settingsOf (steps[stepIndex]);

        for (const auto blockSize : blockSizes)
        {
            // Built before blockIndex is incremented, so the block that carries the NaN is
            // reported as block 19. It is the second block of step 3: 64 samples, with the NaN at
            // sample 32 of channel 1.
            const auto where = "step " + std::to_string (stepIndex) + ", block " + std::to_string (blockIndex);
            juce::AudioBuffer<float> viaProcessor (2, blockSize);
            signal.fill (viaProcessor, 2);

            if (++blockIndex == 20)
                viaProcessor.setSample (1, blockSize / 2, std::numeric_limits<float>::quiet_NaN());

            // Copied before either side runs, because both process in place, and after the NaN is
            // written, so both receive it.
            juce::AudioBuffer<float> viaEngine (viaProcessor);

            process (processor, viaProcessor);
            const auto meters = blockEngine.process (viaEngine.getArrayOfWritePointers(), 2, blockSize, settings);

            expectSameBits (viaProcessor, viaEngine, where);
            expectSameBits (processor.fetGainReductionDb, meters.fetGainReductionDb, where + ", FET reduction");
            expectSameBits (processor.optoGainReductionDb, meters.optoGainReductionDb, where + ", Opto reduction");
            expectSameBits (processor.inputLevelDb.linearValue(), meters.inputPeak, where + ", input level");
            expectSameBits (processor.outputLevelDb.linearValue(), meters.outputPeak, where + ", output level");
            expectSameBits (processor.matchGainDb.linearValue(), meters.matchGain, where + ", match gain");

            // A fatal failure in a helper returns only from that helper, so the test has to stop
            // itself.
            if (HasFatalFailure())
                return;
        }
    }
}

TEST (BlockEngine, ResetReturnsToThePreparedState)
{
    // After any history, reset leaves the engine as a newly prepared one with
    // the same settings: the same output from there on.
    const auto steps = program();
    // Step 3 runs the stages in parallel with gain match on, so the match gain compared below is
    // in use.
    const auto settings = settingsOf (steps[3]);

    engine::BlockEngine used;
    used.prepare (sampleRate, preparedBlockSize, 2, settingsOf (steps[0]));
    TestSignal signal { 0.5f };
    juce::AudioBuffer<float> buffer (2, preparedBlockSize);

    for (const auto& step : steps)
    {
        signal.fill (buffer, 2);
        used.process (buffer.getArrayOfWritePointers(), 2, preparedBlockSize, settingsOf (step));
    }

    // Reset takes no settings, so the last block before it has to carry those the fresh engine is
    // prepared with. Its input is the previous output still in the buffer, which serves as well as
    // any other history.
    used.process (buffer.getArrayOfWritePointers(), 2, preparedBlockSize, settings);
    used.reset();

    engine::BlockEngine fresh;
    fresh.prepare (sampleRate, preparedBlockSize, 2, settings);

    for (int block = 0; block < 40; ++block)
    {
        signal.fill (buffer, 2);
        juce::AudioBuffer<float> copy (buffer);
        const auto usedMeters = used.process (buffer.getArrayOfWritePointers(), 2, preparedBlockSize, settings);
        const auto freshMeters = fresh.process (copy.getArrayOfWritePointers(), 2, preparedBlockSize, settings);
        expectSameBits (buffer, copy, "block " + std::to_string (block));
        expectSameBits (usedMeters.matchGain, freshMeters.matchGain, "match gain, block " + std::to_string (block));

        if (HasFatalFailure())
            return;
    }
}

TEST (BlockEngine, PreparedAgainAtAnotherRateTakesTheSameSettingsAfresh)
{
    // Blocks whose settings equal the last block's pass none on to the stages;
    // a new sample rate must still give them coefficients for that rate, as a
    // newly prepared engine has.
    const auto settings = settingsOf (program()[1]);
    constexpr auto otherRate = sampleRate * 2.0;

    engine::BlockEngine used;
    used.prepare (sampleRate, preparedBlockSize, 2, settings);
    TestSignal signal { 0.5f };
    juce::AudioBuffer<float> buffer (2, preparedBlockSize);

    for (int block = 0; block < 4; ++block)
    {
        signal.fill (buffer, 2);
        used.process (buffer.getArrayOfWritePointers(), 2, preparedBlockSize, settings);
    }

    // The settings must equal those of the four blocks before; a changed value would reach the
    // stages anyway and hide the case under test.
    used.prepare (otherRate, preparedBlockSize, 2, settings);
    engine::BlockEngine fresh;
    fresh.prepare (otherRate, preparedBlockSize, 2, settings);

    for (int block = 0; block < 20; ++block)
    {
        signal.fill (buffer, 2);
        juce::AudioBuffer<float> copy (buffer);
        used.process (buffer.getArrayOfWritePointers(), 2, preparedBlockSize, settings);
        fresh.process (copy.getArrayOfWritePointers(), 2, preparedBlockSize, settings);
        expectSameBits (buffer, copy, "block " + std::to_string (block));

        if (HasFatalFailure())
            return;
    }
}

TEST (BlockEngine, LeavesTheThreadsFloatingPointModeAsItFoundIt)
{
    // Flush-to-zero (0x8000) and denormals-are-zero (0x0040) belong to the
    // host's thread: a block sets what it needs and puts back what it found,
    // whichever of the two the host had set.
    constexpr unsigned int controlBits = 0xffc0; // the modes and masks, not the sticky flags
    // Kept so that the thread's own mode can be put back after each pass.
    const auto original = _mm_getcsr();
    const auto settings = settingsOf (program()[1]);
    engine::BlockEngine blockEngine;
    blockEngine.prepare (sampleRate, preparedBlockSize, 2, settings);
    TestSignal signal { 0.5f };
    juce::AudioBuffer<float> buffer (2, 64);

    for (const auto flags : { 0x0000u, 0x8000u, 0x0040u, 0x8040u })
    {
        // Clears both bits, then sets the combination under test. From the usual start value
        // 0x1f80, flags 0x8040 give 0x9fc0.
        const auto before = (original & ~0x8040u) | flags;
        signal.fill (buffer, 2);
        // Set after the signal is filled, so that only the engine's block runs in this mode.
        _mm_setcsr (before);
        blockEngine.process (buffer.getArrayOfWritePointers(), 2, 64, settings);
        const auto after = _mm_getcsr();
        // Restored before the check, so that the test framework and the next fill run in the
        // original mode even when the check fails.
        _mm_setcsr (original);
        // The low six bits are masked out because ordinary arithmetic in the block may set those
        // exception flags.
        EXPECT_EQ (after & controlBits, before & controlBits) << std::hex << flags;
    }
}
