#include "engine/GainMatch.h"
#include "engine/MeterLevels.h"

#include "dsp/Decibels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;

// Feeds `seconds` of a dry sine at `dryAmplitude` and the same sine at
// `wetAmplitude` as the wet signal, in stereo blocks. Returns the last wet peak.
float follow (engine::GainMatch& match, float dryAmplitude, float wetAmplitude, double seconds)
{
    std::vector<float> wet ((size_t) blockSize);
    const float* channels[] = { wet.data(), wet.data() };
    auto peak = 0.0f;

    for (auto done = 0; done < (int) (seconds * sampleRate); done += blockSize)
    {
        auto drySumOfSquares = 0.0;

        for (int s = 0; s < blockSize; ++s)
        {
            const auto shape = std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (done + s) / sampleRate);
            const auto dry = (float) (dryAmplitude * shape);
            drySumOfSquares += 2.0 * (double) dry * (double) dry;
            wet[(size_t) s] = (float) (wetAmplitude * shape);
        }

        peak = match.process (drySumOfSquares, channels, 2, blockSize);

        // The gain moves as the output stage would move it, one step a sample.
        match.gain().skip (blockSize);
    }

    return peak;
}
} // namespace

TEST (GainMatch, BringsTheWetSignalToTheDryLoudnessWithinItsRange)
{
    struct Case
    {
        float dryAmplitude, wetAmplitude, expectedGainDb;
    };

    const Case cases[] = {
        { 0.5f, 0.125f, 12.041f }, // compressed 12 dB quieter
        { 0.25f, 0.5f, -6.021f }, // made louder by the stages' gain
        { 0.5f, 0.5f, 0.0f },
        { 0.5f, 0.005f, 24.0f }, // 40 dB quieter: held at the largest gain
        { 0.005f, 0.5f, -24.0f }, // 40 dB louder: held at the smallest
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("dry " + std::to_string (c.dryAmplitude) + ", wet " + std::to_string (c.wetAmplitude));
        engine::GainMatch match;
        match.prepare (sampleRate);
        match.setParameters (true);

        const auto peak = follow (match, c.dryAmplitude, c.wetAmplitude, 2.0);
        EXPECT_NEAR (peak, c.wetAmplitude, c.wetAmplitude * 1.0e-3f);
        EXPECT_FALSE (match.gain().isSmoothing());
        EXPECT_NEAR (engine::matchGainDb (match.currentGain()), c.expectedGainDb, 0.01f);
    }
}

TEST (GainMatch, GainRampsInsteadOfJumping)
{
    engine::GainMatch match;
    match.prepare (sampleRate);
    match.setParameters (true);

    follow (match, 0.5f, 0.125f, 0.01);
    const auto earlyDb = engine::matchGainDb (match.currentGain());
    EXPECT_GT (earlyDb, 0.0f);
    EXPECT_LT (earlyDb, 6.0f);

    follow (match, 0.5f, 0.125f, engine::GainMatch::gainRampSeconds);
    EXPECT_NEAR (engine::matchGainDb (match.currentGain()), 12.041f, 0.01f);
}

TEST (GainMatch, FollowsWhileOffAndFreezesOnNearSilence)
{
    engine::GainMatch match;
    match.prepare (sampleRate);

    // Off: unity, but the followers keep up, so switching on knows the loudness at once.
    follow (match, 0.5f, 0.125f, 3.0);
    EXPECT_EQ (engine::matchGainDb (match.currentGain()), 0.0f);
    EXPECT_EQ (match.gain().getTargetValue(), 1.0f);

    match.setParameters (true);
    follow (match, 0.5f, 0.125f, 0.01);
    EXPECT_NEAR (match.gain().getTargetValue(), 4.0f, 1.0e-3f);

    // Below -70 dBFS the followers hold: a near-silent tail does not drag the
    // gain towards whatever the wet signal does meanwhile.
    follow (match, 1.0e-4f, 0.5f, 3.0);
    EXPECT_NEAR (engine::matchGainDb (match.currentGain()), 12.041f, 0.01f);
}

TEST (GainMatch, BlocksBeyondAnyRealLevelAreLeftOut)
{
    engine::GainMatch match;
    match.prepare (sampleRate);
    match.setParameters (true);
    follow (match, 0.5f, 0.125f, 1.0);

    // An infinite wet sample, an absurdly loud wet block (+54 dBFS) and a NaN
    // dry sum: none may pull the followers, or the gain would sit at an end
    // of its range for seconds afterwards.
    struct Block
    {
        float wetValue;
        double drySumOfSquares;
    };

    const Block blocks[] = {
        { std::numeric_limits<float>::infinity(), blockSize * 0.01 },
        { 500.0f, blockSize * 0.01 },
        { 0.1f, std::numeric_limits<double>::quiet_NaN() },
    };

    for (const auto& block : blocks)
    {
        std::vector<float> wet ((size_t) blockSize, block.wetValue);
        const float* channels[] = { wet.data() };
        match.process (block.drySumOfSquares, channels, 1, blockSize);
        match.clearNonFiniteState();
    }

    follow (match, 0.5f, 0.125f, 0.01);
    EXPECT_NEAR (match.gain().getTargetValue(), 4.0f, 1.0e-3f);
}
