// Behaviour shared by both compressor stages.
#include "dsp/FetStage.h"
#include "dsp/OptoStage.h"
#include "dsp/StageSignals.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using namespace stage_test;

// Gives the typed tests one way to build this stage, since the two stages take different settings
// structs. A further stage needs the same static make and an entry in StageKinds.
struct Fet
{
    using Stage = varlin::FetStage;

    static Stage make (bool detectorHpf)
    {
        Stage stage;
        stage.prepare (sampleRate);
        // All other settings keep their defaults. The tests rely on those defaults giving a
        // full-scale 1 kHz sine more than 5 dB of reduction.
        varlin::FetSettings settings;
        settings.detectorHpf = detectorHpf;
        stage.setParameters (settings);
        return stage;
    }
};

// Must offer the same make signature as Fet, because the tests only reach a stage through
// TypeParam::make.
struct Opto
{
    using Stage = varlin::OptoStage;

    static Stage make (bool detectorHpf)
    {
        Stage stage;
        stage.prepare (sampleRate);
        varlin::OptoSettings settings;
        settings.detectorHpf = detectorHpf;
        stage.setParameters (settings);
        return stage;
    }
};

template <typename Traits>
class CompressorStage : public ::testing::Test
{
};

using StageKinds = ::testing::Types<Fet, Opto>;
// The trailing comma passes an empty name generator argument, which keeps compilers quiet that
// warn about a variadic macro called without one.
TYPED_TEST_SUITE (CompressorStage, StageKinds, );

// Compares exactly, so even a tiny filter tail counts as sound. Negative zero passes, a NaN does
// not, and an empty buffer counts as all zero.
bool allZero (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            if (buffer.getSample (c, s) != 0.0f)
                return false;

    return true;
}
} // namespace

TYPED_TEST (CompressorStage, SilenceStaysSilentAndResetClearsTheRunningState)
{
    // The detector high-pass is on so that its state, too, has to be cleared by the reset.
    auto stage = TypeParam::make (true);
    juce::AudioBuffer<float> buffer (2, 480);

    buffer.clear();
    EXPECT_EQ (stage.process (buffer.getArrayOfWritePointers(), 2, 480), 0.0f);
    EXPECT_TRUE (allZero (buffer));

    Sine loud { 1000.0, 1.0f };
    EXPECT_GT (runSine (stage, loud, 0.2), 5.0f);

    // Without the reset the filters ring on and the reduction decays only slowly.
    auto unreset = stage;
    // process works in place, so the buffer has to be silenced again before each run. The copy
    // takes this run, which leaves the loud state in the original for the reset to clear.
    buffer.clear();
    EXPECT_GT (unreset.process (buffer.getArrayOfWritePointers(), 2, 480), 1.0f);
    EXPECT_FALSE (allZero (buffer));

    stage.reset();
    buffer.clear();
    EXPECT_EQ (stage.process (buffer.getArrayOfWritePointers(), 2, 480), 0.0f);
    EXPECT_TRUE (allZero (buffer));
}

TYPED_TEST (CompressorStage, MonoUsesTheFirstFiltersAndAThirdChannelPassesThrough)
{
    auto mono = TypeParam::make (true);
    auto threeChannels = TypeParam::make (true);

    Sine sine { 1000.0, 1.0f };
    juce::AudioBuffer<float> monoBuffer (1, 4800);
    sine.fill (monoBuffer);
    juce::AudioBuffer<float> threeBuffer (3, 4800);
    for (int c = 0; c < 3; ++c)
        threeBuffer.copyFrom (c, 0, monoBuffer, 0, 0, 4800);
    // Taken before processing, as the reference for the third channel, which must come out
    // unchanged.
    const juce::AudioBuffer<float> input (monoBuffer);

    const auto monoGr = mono.process (monoBuffer.getArrayOfWritePointers(), 1, 4800);
    const auto threeGr = threeChannels.process (threeBuffer.getArrayOfWritePointers(), 3, 4800);

    EXPECT_GT (monoGr, 5.0f);
    // With the same signal in both channels, stereo detection must arrive at exactly the mono
    // reduction.
    EXPECT_EQ (monoGr, threeGr);

    for (int s = 0; s < 4800; ++s)
    {
        ASSERT_EQ (monoBuffer.getSample (0, s), threeBuffer.getSample (0, s)) << s;
        ASSERT_EQ (threeBuffer.getSample (1, s), threeBuffer.getSample (0, s)) << s;
        ASSERT_EQ (threeBuffer.getSample (2, s), input.getSample (0, s)) << s;
    }

    // Filter 0 must have run, while filter 1 must still hold its initial zeros after a mono block.
    EXPECT_NE (mono.dcBlockerFilter (0).prevOut, 0.0f);
    EXPECT_NE (mono.detectorFilter (0).prevOut, 0.0f);
    EXPECT_EQ (mono.dcBlockerFilter (1).prevIn, 0.0f);
    EXPECT_EQ (mono.dcBlockerFilter (1).prevOut, 0.0f);
    EXPECT_EQ (mono.detectorFilter (1).prevIn, 0.0f);
    EXPECT_EQ (mono.detectorFilter (1).prevOut, 0.0f);
}

TYPED_TEST (CompressorStage, DetectorHighPassIgnoresLowEndOnly)
{
    struct Case
    {
        double frequencyHz;
        float maxRatioOnToOff;
        float minRatioOnToOff;
    };

    const Case cases[] = {
        { 20.0, 0.5f, 0.0f },
        { 1000.0, 1.03f, 0.97f },
    };

    for (const auto& c : cases)
    {
        auto withHpf = TypeParam::make (true);
        auto withoutHpf = TypeParam::make (false);
        // Each stage gets its own sine, because fill advances the position and a shared one would
        // start the second run at a later sample.
        Sine a { c.frequencyHz, 1.0f };
        Sine b { c.frequencyHz, 1.0f };
        const auto grOn = runSine (withHpf, a, 1.0);
        const auto grOff = runSine (withoutHpf, b, 1.0);

        // Without real reduction to compare against, the ratio checks below would pass on two
        // zeros.
        EXPECT_GT (grOff, 5.0f) << c.frequencyHz;
        EXPECT_LE (grOn, grOff * c.maxRatioOnToOff) << c.frequencyHz;
        EXPECT_GE (grOn, grOff * c.minRatioOnToOff) << c.frequencyHz;
    }
}

TYPED_TEST (CompressorStage, ReportsTheLargestReductionOfTheBlock)
{
    // A loud burst and then silence, in one block.
    juce::AudioBuffer<float> buffer (2, 4800);
    buffer.clear();
    juce::AudioBuffer<float> burst (2, 480);
    Sine sine { 1000.0, 1.0f };
    sine.fill (burst);
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, burst, c, 0, 480);

    auto blockwise = TypeParam::make (false);
    // Copied before any processing, so both stages start from the same state.
    auto samplewise = blockwise;

    const auto blockGr = blockwise.process (buffer.getArrayOfWritePointers(), 2, 4800);

    auto largest = 0.0f;
    auto last = 0.0f;
    for (int s = 0; s < 4800; ++s)
    {
        // Reads the burst and not the buffer, which the blockwise run has already overwritten with
        // its output.
        float left = s < 480 ? burst.getSample (0, s) : 0.0f;
        float right = left;
        float* channels[] = { &left, &right };
        last = samplewise.process (channels, 2, 1);
        largest = std::max (largest, last);
    }

    // Exact equality holds only if splitting the block changes no arithmetic and the block reports
    // its maximum.
    EXPECT_EQ (blockGr, largest);
    // After 90 ms of silence the reduction has dropped by more than 1 dB, so a stage that returned
    // its final value would fail the check above.
    EXPECT_LT (last, blockGr - 1.0f);
}

TYPED_TEST (CompressorStage, EmptyBlockTouchesNothing)
{
    auto stage = TypeParam::make (true);
    Sine sine { 1000.0, 1.0f };
    runSine (stage, sine, 0.1);
    auto untouched = stage;

    float sample = 0.5f;
    float* channels[] = { &sample, &sample };
    // The result is 0 although the stage is in the middle of a reduction: an empty block has no
    // samples to take a maximum from.
    EXPECT_EQ (stage.process (channels, 2, 0), 0.0f);
    EXPECT_EQ (sample, 0.5f);

    // Both copies must carry on identically.
    Sine a = sine;
    Sine b = sine;
    juce::AudioBuffer<float> fromStage (2, 480), fromUntouched (2, 480);
    a.fill (fromStage);
    b.fill (fromUntouched);
    EXPECT_EQ (stage.process (fromStage.getArrayOfWritePointers(), 2, 480),
               untouched.process (fromUntouched.getArrayOfWritePointers(), 2, 480));
    for (int s = 0; s < 480; ++s)
        ASSERT_EQ (fromStage.getSample (0, s), fromUntouched.getSample (0, s)) << s;
}

// Both builds of the sub-blocks (baseline x86-64, and AVX2 with FMA where this
// CPU has it) must agree within the engine's tolerance, and each must give the
// same output whatever the block size.
TYPED_TEST (CompressorStage, BaselineBuildAgreesAndIsIndependentOfBlockSize)
{
    // Renders the same fading sine through a new stage each time, so two results can differ only
    // through the build or the block size.
    const auto render = [] (bool baseline, int blockSize)
    {
        auto stage = TypeParam::make (true);

        // Chosen before the first block, so the whole render runs on one build.
        if (baseline)
            stage.useBaselineBuild();

        constexpr int numSamples = 9600;
        juce::AudioBuffer<float> buffer (2, numSamples);
        Sine loud { 110.0, 1.0f };
        loud.fill (buffer);
        buffer.applyGainRamp (0, numSamples, 1.0f, 0.05f); // into and out of reduction

        for (int start = 0; start < numSamples; start += blockSize)
        {
            float* channels[] = { buffer.getWritePointer (0, start), buffer.getWritePointer (1, start) };
            // The last block may be shorter: size 37 leaves 17 samples at the end, and 4096 leaves
            // 1408. Without the limit, process would run past the buffer.
            stage.process (channels, 2, std::min (blockSize, numSamples - start));
        }

        return buffer;
    };

    const auto fused = render (false, 512);
    const auto baseline = render (true, 512);

    for (const auto blockSize : { 1, 37, 4096 })
    {
        SCOPED_TRACE (blockSize);
        const auto baselineSplit = render (true, blockSize);
        const auto fusedSplit = render (false, blockSize);

        for (int s = 0; s < fused.getNumSamples(); ++s)
        {
            // Within one build the split must not change a single value, so this is an exact
            // comparison.
            ASSERT_EQ (baselineSplit.getSample (0, s), baseline.getSample (0, s)) << s;
            ASSERT_EQ (fusedSplit.getSample (0, s), fused.getSample (0, s)) << s;
        }
    }

    auto largest = 0.0f;

    // Across builds only closeness can be asked for, since a fused multiply-add rounds once where
    // separate steps round twice. This loop looks at channel 1, the loop above at channel 0.
    for (int s = 0; s < fused.getNumSamples(); ++s)
        largest = std::max (largest, std::abs (fused.getSample (1, s) - baseline.getSample (1, s)));

    EXPECT_LE (largest, 1.0e-5f);
}
