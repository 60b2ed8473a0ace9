/*
 * Runs a wet and a dry block through the output stage and compares the results sample for sample
 * with values computed directly. Each run mixes first and then applies Compare, match gain and
 * output level to the same buffer. One test starts a new stage for each set of settled controls,
 * the other switches Compare on a running stage and follows the ramp both ways.
 */
#include "engine/OutputStage.h"

#include "dsp/Decibels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// A wet and a dry signal that differ everywhere, in one channel.
struct Signals
{
    std::vector<float> wet, dry;

    Signals()
    {
        // Wet stays within -0.3 to 0.3 and dry within 0.5 to 0.9, so no sample can match both.
        for (int s = 0; s < blockSize; ++s)
        {
            wet.push_back (0.3f * (float) std::sin (0.05 * s));
            dry.push_back (0.7f + 0.2f * (float) std::cos (0.031 * s));
        }
    }
};

struct Stage
{
    engine::OutputStage output;
    engine::GainMatch::Smoother matchGain;

    explicit Stage (const engine::BlockSettings& settings, float matchGainValue = 1.0f)
    {
        // Preparing with the settings starts the controls settled, which the exact comparisons of
        // a first block depend on.
        output.prepare (sampleRate, settings);
        matchGain.reset (sampleRate, engine::GainMatch::gainRampSeconds);
        matchGain.setCurrentAndTargetValue (matchGainValue);
    }

    // Mix, then Compare and output level, as the engine runs them; returns the result.
    std::vector<float> run (const Signals& signals, bool* changed = nullptr)
    {
        // A copy, because both calls below write in place and the caller still compares against
        // the untouched signals.
        auto out = signals.wet;
        float* channels[] = { out.data() };
        const float* dry[] = { signals.dry.data() };
        output.applyMix (channels, dry, 1, blockSize);
        const auto didChange = output.process (channels, dry, 1, blockSize, matchGain);

        if (changed != nullptr)
            *changed = didChange;

        return out;
    }
};
} // namespace

TEST (OutputStage, SettledControlsGiveTheirEndStates)
{
    const Signals signals;
    const auto outputGain = varlin::decibelsToGain (-6.0f);

    std::vector<float> wetTimesGain, dryTimesGain, wetTimesMatch;

    for (int s = 0; s < blockSize; ++s)
    {
        wetTimesGain.push_back (signals.wet[(size_t) s] * outputGain);
        dryTimesGain.push_back (signals.dry[(size_t) s] * outputGain);
        wetTimesMatch.push_back (signals.wet[(size_t) s] * 2.0f);
    }

    struct Case
    {
        const char* name;
        float mix, outputGain, matchGain;
        bool compare;
        const std::vector<float>& expected;
        // What process() reports, which leaves the mix out: fully dry expects false although the
        // block no longer equals the wet input.
        bool changes;
    };

    const Case cases[] = {
        { "all at unity", 1.0f, 1.0f, 1.0f, false, signals.wet, false },
        { "output level", 1.0f, outputGain, 1.0f, false, wetTimesGain, true },
        { "match gain", 1.0f, 1.0f, 2.0f, false, wetTimesMatch, true },
        { "mix fully dry", 0.0f, 1.0f, 1.0f, false, signals.dry, false },
        // Compare is the dry input at the output level, without the match gain.
        { "Compare", 1.0f, outputGain, 2.0f, true, dryTimesGain, true },
        { "Compare, mix half", 0.5f, 1.0f, 1.0f, true, signals.dry, true },
    };

    for (const auto& c : cases)
    {
        engine::BlockSettings settings;
        settings.mix = c.mix;
        settings.outputGain = c.outputGain;
        settings.compare = c.compare;
        // A new stage for each case, so no ramp runs on from the previous one.
        Stage stage (settings, c.matchGain);

        auto changed = false;
        EXPECT_EQ (stage.run (signals, &changed), c.expected) << c.name;
        EXPECT_EQ (changed, c.changes) << c.name;
    }
}

TEST (OutputStage, CompareCrossfadesToTheDrySignalAndBack)
{
    const Signals signals;
    Stage stage ({});
    EXPECT_EQ (stage.run (signals), signals.wet);

    engine::BlockSettings settings;
    settings.compare = true;
    stage.output.setParameters (settings);

    // The first block is on the way: neither signal yet.
    const auto first = stage.run (signals);
    EXPECT_NE (first[10], signals.wet[10]);
    EXPECT_NE (first[10], signals.dry[10]);

    // Rounded up to whole blocks: a ramp of 600 samples would take 3 blocks of 256.
    const auto rampBlocks = (int) std::ceil (engine::OutputStage::compareRampSeconds * sampleRate / blockSize);

    // Starts at 1 because the first ramp block has already run above; the way back below starts at
    // 0.
    for (int block = 1; block < rampBlocks; ++block)
        stage.run (signals);

    EXPECT_EQ (stage.run (signals), signals.dry);

    settings.compare = false;
    stage.output.setParameters (settings);

    for (int block = 0; block < rampBlocks; ++block)
        stage.run (signals);

    EXPECT_EQ (stage.run (signals), signals.wet);
}
