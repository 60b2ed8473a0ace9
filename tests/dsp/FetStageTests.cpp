/*
 * Runs the FET stage on steady levels, sines and silence and compares what it reports with figures
 * worked out by hand from its curve and time constants. The stage keeps its state between calls
 * and writes over its input, so the tests settle it first and take input levels before processing.
 */
#include "dsp/FetStage.h"
#include "dsp/StageSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace stage_test;

// The ratio buttons as the processor maps them: 4, 8, 12, 20, and "all" (index 4).
varlin::FetStage makeFet (float inputDb, float outputDb, float attackMs, float releaseMs, int ratioIndex)
{
    // Index 4 picks ratio 30 and also sets the all-buttons flag below. The index is not checked,
    // so it must stay within 0 to 4.
    static constexpr float ratios[] = { 4.0f, 8.0f, 12.0f, 20.0f, 30.0f };
    varlin::FetStage fet;
    fet.prepare (sampleRate);
    // Filled by position: swapping two float members of the settings struct would still compile
    // and quietly change these cases.
    fet.setParameters ({ inputDb, outputDb, attackMs, releaseMs, ratios[ratioIndex], ratioIndex == 4, false });
    return fet;
}

// Settled gain reduction for a steady detector level `overDb` above the -10 dBFS threshold.
float settledGrForLevel (int ratioIndex, float overDb)
{
    auto fet = makeFet (0.0f, 0.0f, 0.25f, 250.0f, ratioIndex);
    // At 0 dB input gain, 6 dB over gives a level of 10^(-4/20), about 0.631.
    const auto level = (float) std::pow (10.0, (overDb - 10.0) / 20.0);
    juce::AudioBuffer<float> buffer (2, 4800);
    auto gr = 0.0f;

    // Four blocks are 0.4 s, or 1600 attack time constants, so the last block reports the settled
    // value.
    for (int block = 0; block < 4; ++block)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, 4800);

        gr = fet.process (buffer.getArrayOfWritePointers(), 2, 4800);
    }

    return gr;
}
} // namespace

TEST (FetStage, SoftKneeGainComputerPerRatio)
{
    struct Case
    {
        int ratioIndex;
        float overDb;
        float expectedGrDb;
    };

    const Case cases[] = {
        { 0, 0.0f, 0.375f }, // middle of the 4 dB knee: 0.75 * 2^2 / 8
        { 0, -1.0f, 0.09375f },
        { 0, -2.5f, 0.0f }, // below the knee
        { 0, 6.0f, 4.5f },
        { 1, 6.0f, 5.25f },
        { 2, 6.0f, 5.5f },
        { 3, 6.0f, 5.7f },
        { 4, 0.0f, 29.0f / 30.0f / 4.0f }, // "ALL": ratio 30 with a 2 dB knee
        { 4, 1.5f, 29.0f / 30.0f * 1.5f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (settledGrForLevel (c.ratioIndex, c.overDb), c.expectedGrDb, 2.0e-4f)
            << "ratio index " << c.ratioIndex << ", " << c.overDb << " dB over";
}

TEST (FetStage, SineDrivenEightDecibelsIntoRatioFourSettlesNearThirteenPointFive)
{
    // The peak reaches +8 dBFS, 18 dB over the threshold, and 0.75 * 18 = 13.5. The release is 250
    // times the sine's period, so the reduction hardly sags between peaks.
    auto fet = makeFet (8.0f, 0.0f, 0.25f, 250.0f, 0);
    Sine sine { 1000.0, 1.0f };
    EXPECT_NEAR (runSine (fet, sine, 1.0), 13.5f, 0.1f);
}

TEST (FetStage, AttackAndReleaseTimeConstants)
{
    struct Case
    {
        int ratioIndex;
        float attackMs;
        float releaseMs;
        double expectedReleaseSeconds;
    };

    const Case cases[] = {
        { 0, 0.25f, 250.0f, 0.25 },
        { 0, 0.8f, 50.0f, 0.05 },
        { 4, 0.02f, 1100.0f, 1.54 }, // "ALL" lengthens the release by 1.4
    };

    for (const auto& c : cases)
    {
        auto fet = makeFet (0.0f, 0.0f, c.attackMs, c.releaseMs, c.ratioIndex);

        // A step to a steady level 6 dB over the threshold from silence.
        const auto level = (float) std::pow (10.0, -4.0 / 20.0);
        // Rounds to 12, 38 and 1 samples for the three cases. The expected value below uses the
        // rounded count, so 38 samples of 38.4 give 1 - exp(-0.99), about 0.628, not 0.632.
        const auto attackSamples = (int) std::lround (c.attackMs * 0.001 * sampleRate);
        juce::AudioBuffer<float> buffer (2, attackSamples);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level, attackSamples);
        fet.process (buffer.getArrayOfWritePointers(), 2, attackSamples);

        const auto target = fet.gainComputer().ratio == 30.0f ? 29.0f / 30.0f * 6.0f : 0.75f * 6.0f;
        const auto expectedAfterOneTau = target * (1.0 - std::exp (-attackSamples / (c.attackMs * 0.001 * sampleRate)));
        EXPECT_NEAR (fet.currentGainReductionDb(), expectedAfterOneTau, 0.01 * target) << c.attackMs;

        // Let it settle, then release into silence.
        juce::AudioBuffer<float> hold (2, 4800);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (hold.getWritePointer (ch), level, 4800);
        fet.process (hold.getArrayOfWritePointers(), 2, 4800);

        // 2401 values put exactly 2400 sample steps, 50 ms, between the first and the last.
        const auto trajectory = grTrajectoryOfSilence (fet, 2401);
        // Solves g(t) = g(0) * exp(-t / tau) for tau, so the starting level cancels out. For a
        // 0.25 s release the ratio is exp(-0.2), about 0.819.
        const auto measuredSeconds = -(2400.0 / sampleRate) / std::log ((double) trajectory[2400] / trajectory[0]);
        EXPECT_NEAR (measuredSeconds, c.expectedReleaseSeconds, 0.002 * c.expectedReleaseSeconds) << c.releaseMs;
    }
}

TEST (FetStage, SmallSignalGainFollowsInputCompensationAndOutput)
{
    struct Case
    {
        float inputDb;
        float outputDb;
        double expectedGainDb;
    };

    // Half of the input gain is given back, so input 8 dB is +4 dB below the knee.
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0 },
        { 8.0f, 0.0f, 4.0 },
        { 8.0f, -6.0f, -2.0 },
        { 36.0f, 0.0f, 18.0 },
    };

    for (const auto& c : cases)
    {
        auto fet = makeFet (c.inputDb, c.outputDb, 0.25f, 250.0f, 0);
        // -80 dBFS stays far below the knee even after 36 dB of input gain, so only the fixed
        // gains act.
        Sine sine { 1000.0, 1.0e-4f };
        runSine (fet, sine, 0.5);

        // 4800 samples hold 100 whole periods of 1 kHz, so no partial period skews either RMS
        // value.
        juce::AudioBuffer<float> buffer (2, 4800);
        sine.fill (buffer);
        const auto inRms = rms (buffer.getReadPointer (0), 4800);
        fet.process (buffer.getArrayOfWritePointers(), 2, 4800);
        const auto outRms = rms (buffer.getReadPointer (0), 4800);

        EXPECT_EQ (fet.currentGainReductionDb(), 0.0f);
        EXPECT_NEAR (20.0 * std::log10 (outRms / inRms), c.expectedGainDb, 0.02) << c.inputDb << " / " << c.outputDb;
    }
}

// Settings that did not change are not worked out again, but a new sample rate
// (or any changed field) must still reach the coefficients.
TEST (FetStage, SameSettingsAfterANewSampleRateTakeTheNewRate)
{
    varlin::FetSettings settings;
    settings.attackMs = 0.8f;
    settings.releaseMs = 50.0f;

    varlin::FetStage fet;
    fet.prepare (44100.0);
    fet.setParameters (settings);
    fet.prepare (96000.0);
    fet.setParameters (settings);
    EXPECT_FLOAT_EQ (fet.ballistics().attackCoeff, varlin::onePoleCoeff (0.0008, 96000.0));
    EXPECT_FLOAT_EQ (fet.ballistics().releaseCoeff, varlin::onePoleCoeff (0.05, 96000.0));

    settings.allButtons = true;
    fet.setParameters (settings);
    EXPECT_FLOAT_EQ (fet.ballistics().releaseCoeff, varlin::onePoleCoeff (0.07, 96000.0));
    EXPECT_EQ (fet.gainComputer().kneeDb, 2.0f);
}
