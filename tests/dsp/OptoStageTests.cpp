#include "dsp/OptoStage.h"
#include "dsp/StageSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace stage_test;

varlin::OptoStage makeOpto (float peakReduction, float gainDb, bool limitMode)
{
    varlin::OptoStage opto;
    opto.prepare (sampleRate);
    opto.setParameters ({ peakReduction, gainDb, limitMode, false });
    return opto;
}
} // namespace

// The threshold falls 0.42 dB per unit of peak reduction, so 35 puts it at -14.7 dBFS. The slopes
// are 2/3 for Compress and 0.9 for Limit: 14.7 dB over gives 9.8 and 13.23. Inside the 12 dB knee,
// 3 dB under the threshold gives 2/3 * 3^2 / 24 = 0.25.
TEST (OptoStage, SettledReductionPerModeAndPeakReduction)
{
    struct Case
    {
        const char* what;
        bool limitMode;
        float peakReduction;
        float amplitude;
        float expectedGrDb;
        float tolerance;
    };

    const Case cases[] = {
        { "Compress, 0 dBFS sine 14.7 dB over", false, 35.0f, 1.0f, 9.8f, 0.15f },
        { "Limit, 0 dBFS sine 14.7 dB over", true, 35.0f, 1.0f, 13.23f, 0.15f },
        { "Limit, -6 dBFS sine below the 3 dB half-knee", true, 0.0f, 0.5f, 0.0f, 0.0f },
        { "Compress, -3 dBFS sine inside the 12 dB knee", false, 0.0f, 0.70795f, 0.25f, 0.03f },
        { "peak reduction beyond 100 clamps to -42 dB", true, 250.0f, 0.1f, 0.9f * 22.0f, 0.15f },
    };

    for (const auto& c : cases)
    {
        auto opto = makeOpto (c.peakReduction, 0.0f, c.limitMode);
        Sine sine { 1000.0, c.amplitude };
        EXPECT_NEAR (runSine (opto, sine, 2.0), c.expectedGrDb, c.tolerance) << c.what;
    }
}

TEST (OptoStage, SlowReleaseLengthensAfterSustainedReduction)
{
    struct Case
    {
        double loudSeconds;
        double minReleaseSeconds;
        double maxReleaseSeconds;
    };

    const Case cases[] = {
        { 0.005, 0.5, 1.0 }, // a single short transient leaves the cell fast
        { 10.0, 3.5, 5.2 }, // seconds of reduction stretch it towards 5 s
    };

    for (const auto& c : cases)
    {
        auto opto = makeOpto (35.0f, 0.0f, false);
        Sine sine { 1000.0, 1.0f };
        // runSine only runs whole blocks. 5 ms is 240 samples, so the default block of 480 would
        // double the short burst.
        runSine (opto, sine, c.loudSeconds, 2, 240);

        // After half a second of silence the 60 ms fast half has gone; what is left is the slow half.
        const auto trajectory = grTrajectoryOfSilence (opto, (int) (0.7 * sampleRate));
        // Index 23999 is the value after 24000 silent samples. The last entry comes 9600 samples
        // later, which is the 0.2 s used below.
        const auto at500ms = (double) trajectory[(size_t) (0.5 * sampleRate) - 1];
        const auto at700ms = (double) trajectory.back();
        // A reduction that had already reached zero would make the logarithm below meaningless.
        ASSERT_GT (at700ms, 0.0);
        const auto releaseSeconds = -0.2 / std::log (at700ms / at500ms);

        EXPECT_GT (releaseSeconds, c.minReleaseSeconds) << c.loudSeconds;
        EXPECT_LT (releaseSeconds, c.maxReleaseSeconds) << c.loudSeconds;
    }
}

TEST (OptoStage, FastHalfOfTheReleaseRecoversInSixtyMilliseconds)
{
    auto opto = makeOpto (35.0f, 0.0f, false);
    Sine sine { 1000.0, 1.0f };
    const auto settled = runSine (opto, sine, 0.5);

    // Within 100 ms of silence the fast half has mostly recovered while the slow half barely moved.
    const auto trajectory = grTrajectoryOfSilence (opto, 4800);
    // 1 - exp(-0.1 / 0.06) is about 0.81, so the fast half should have given back about 0.41 of
    // the settled value. The two bounds then keep the rest between 0.45 and about 0.68 of it.
    const auto fastPart = 0.5 * settled * (1.0 - std::exp (-0.1 / 0.06));
    EXPECT_LT (trajectory.back(), settled - 0.8 * fastPart);
    EXPECT_GT (trajectory.back(), 0.45 * settled);
}

TEST (OptoStage, SmallSignalGainIsTheOutputGain)
{
    // One running stage through each gain and back: a changed setting is heard
    // whatever the one before it was.
    auto opto = makeOpto (0.0f, 0.0f, false);
    Sine sine { 1000.0, 1.0e-3f };

    for (const auto gainDb : { 0.0f, 6.0f, -18.0f, 0.0f })
    {
        opto.setParameters ({ 0.0f, gainDb, false, false });
        runSine (opto, sine, 0.5);

        juce::AudioBuffer<float> buffer (2, 4800);
        sine.fill (buffer);
        const auto inRms = rms (buffer.getReadPointer (0), 4800);
        EXPECT_EQ (opto.process (buffer.getArrayOfWritePointers(), 2, 4800), 0.0f);
        const auto outRms = rms (buffer.getReadPointer (0), 4800);

        EXPECT_NEAR (20.0 * std::log10 (outRms / inRms), gainDb, 0.02) << gainDb;
    }
}
