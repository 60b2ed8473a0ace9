/*
 * Compares the router's output bit for bit with references built by running the FET and Opto
 * stages directly. The references and the router get the same input, settings and block size, so a
 * difference comes from the routing or the blend. The first test covers settled balances and
 * switched-off stages, the second moves the balance while audio runs and checks the blocks before,
 * during and after the ramp.
 */
#include "engine/StageRouter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

// The routing law at the balance's ends and centre, held exactly against the
// stages run on their own: which stage is heard, in which order, or how the
// parallel paths are blended.

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
// Long enough for the ramp test, which needs its ramp to take at most 9 blocks so that the block
// it checks still exists.
constexpr int numBlocks = 12;

using Signal = std::vector<std::vector<float>>;

engine::BlockSettings loudSettings()
{
    engine::BlockSettings settings;
    settings.fet.inputDb = 20.0f;
    settings.opto.peakReductionPercent = 80.0f;
    return settings;
}

Signal input()
{
    Signal signal (2, std::vector<float> ((size_t) (numBlocks * blockSize)));

    // The second channel runs at twice the frequency of the first, so swapped or duplicated
    // channels would show.
    for (size_t c = 0; c < 2; ++c)
        for (size_t s = 0; s < signal[c].size(); ++s)
            signal[c][s] = (float) (0.5 * std::sin (0.06 * (double) s * (double) (c + 1)));

    return signal;
}

// Runs `signal` through `process (channels, numSamples)` block by block.
template <typename Process>
Signal runBlocks (Signal signal, Process&& process)
{
    // The signal came in by value, so the in-place processing leaves the caller's input free for
    // the next run. State held by the objects that `process` captures carries over from block to
    // block, as in a continuous stream.
    for (int start = 0; start < numBlocks * blockSize; start += blockSize)
    {
        float* channels[] = { signal[0].data() + start, signal[1].data() + start };
        process (channels, blockSize);
    }

    return signal;
}

// One stage on its own, or one after the other.
Signal stagesAlone (const Signal& in, bool fetFirst, bool withFet, bool withOpto)
{
    const auto settings = loudSettings();
    varlin::FetStage fet;
    varlin::OptoStage opto;
    fet.prepare (sampleRate);
    opto.prepare (sampleRate);
    fet.setParameters (settings.fet);
    opto.setParameters (settings.opto);

    return runBlocks (in, [&] (float* const* channels, int numSamples)
                      {
                          if (fetFirst && withFet)
                              fet.process (channels, 2, numSamples);

                          if (withOpto)
                              opto.process (channels, 2, numSamples);

                          if (! fetFirst && withFet)
                              fet.process (channels, 2, numSamples); });
}

Signal routed (const Signal& in, params::Routing routing, float balance, bool fetOn = true, bool optoOn = true)
{
    auto settings = loudSettings();
    settings.routing = routing;
    settings.balance = balance;
    settings.fetOn = fetOn;
    settings.optoOn = optoOn;

    engine::StageRouter router;
    // The balance goes to prepare() as well as into the settings, so the router starts on it and
    // the first block already matches without a ramp.
    router.prepare (sampleRate, blockSize, 2, balance);
    router.setParameters (settings);

    return runBlocks (in, [&] (float* const* channels, int numSamples)
                      { router.process (channels, 2, numSamples); });
}

// Compares bytes, not values, so even 0.0 and -0.0 count as different. Expects both signals to
// have the same channel count and length.
bool identical (const Signal& a, const Signal& b)
{
    for (size_t c = 0; c < a.size(); ++c)
        if (std::memcmp (a[c].data(), b[c].data(), a[c].size() * sizeof (float)) != 0)
            return false;

    return true;
}
} // namespace

TEST (StageRouter, BalanceEndsAndCentreRouteTheStagesAsTheirLawSays)
{
    const auto in = input();
    const auto fetAlone = stagesAlone (in, true, true, false);
    const auto optoAlone = stagesAlone (in, true, false, true);
    const auto fetThenOpto = stagesAlone (in, true, true, true);
    const auto optoThenFet = stagesAlone (in, false, true, true);

    // The four references differ, so no case can pass with the wrong one.
    ASSERT_FALSE (identical (fetAlone, optoAlone));
    ASSERT_FALSE (identical (fetThenOpto, optoThenFet));
    ASSERT_FALSE (identical (fetThenOpto, fetAlone));

    // In parallel the centre is half of each path.
    Signal halfEach = fetAlone;

    // Blended in float with one weight per path, because the comparison allows no rounding
    // difference. Samples of 0.4 and 0.2 give 0.2 + 0.1 = 0.3.
    for (size_t c = 0; c < 2; ++c)
        for (size_t s = 0; s < halfEach[c].size(); ++s)
            halfEach[c][s] = fetAlone[c][s] * (1.0f - 0.5f) + optoAlone[c][s] * 0.5f;

    struct Case
    {
        const char* name;
        params::Routing routing;
        float balance;
        bool fetOn, optoOn;
        const Signal& expected;
    };

    // With one stage switched off, the centre has to equal the other stage alone, whichever order
    // is set.
    const Case cases[] = {
        { "series FET>Opto, all FET", params::Routing::fetThenOpto, 0.0f, true, true, fetAlone },
        { "series FET>Opto, centre", params::Routing::fetThenOpto, 0.5f, true, true, fetThenOpto },
        { "series FET>Opto, all Opto", params::Routing::fetThenOpto, 1.0f, true, true, optoAlone },
        { "series Opto>FET, all FET", params::Routing::optoThenFet, 0.0f, true, true, fetAlone },
        { "series Opto>FET, centre", params::Routing::optoThenFet, 0.5f, true, true, optoThenFet },
        { "series Opto>FET, all Opto", params::Routing::optoThenFet, 1.0f, true, true, optoAlone },
        { "series, centre, FET off", params::Routing::fetThenOpto, 0.5f, false, true, optoAlone },
        { "series, centre, Opto off", params::Routing::optoThenFet, 0.5f, true, false, fetAlone },
        { "parallel, all FET", params::Routing::parallel, 0.0f, true, true, fetAlone },
        { "parallel, all Opto", params::Routing::parallel, 1.0f, true, true, optoAlone },
        { "parallel, centre", params::Routing::parallel, 0.5f, true, true, halfEach },
    };

    for (const auto& c : cases)
        EXPECT_TRUE (identical (routed (in, c.routing, c.balance, c.fetOn, c.optoOn), c.expected)) << c.name;
}

TEST (StageRouter, BalanceMovesByARampAndSettlesOnItsTarget)
{
    // From all FET to all Opto in parallel: the first block after the move is
    // between the two paths, and after the ramp the Opto path is all there is.
    const auto in = input();
    const auto fetAlone = stagesAlone (in, true, true, false);
    const auto optoAlone = stagesAlone (in, true, false, true);

    auto settings = loudSettings();
    settings.routing = params::Routing::parallel;
    settings.balance = 0.0f;
    engine::StageRouter router;
    router.prepare (sampleRate, blockSize, 2, 0.0f);
    router.setParameters (settings);
    // Changed only in the local settings for now; the router gets the new balance in the callback
    // below, before block 1.
    settings.balance = 1.0f;

    const auto rampBlocks = (int) std::ceil (engine::StageRouter::balanceRampSeconds * sampleRate / blockSize);
    // The ramp starts with block 1 and is over by the end of block rampBlocks. The block checked
    // for the end state is rampBlocks + 2, one block later than strictly needed, and it must lie
    // inside the signal. With a ramp of 4 blocks, blocks 1 to 4 move and block 6 is checked.
    ASSERT_LT (rampBlocks + 2, numBlocks);
    auto block = 0;

    const auto out = runBlocks (in, [&] (float* const* channels, int numSamples)
                                {
                                    // The counter is compared before it goes up, so the change
                                    // lands once, ahead of the second block, and block 0 still
                                    // runs at all FET.
                                    if (block++ == 1)
                                        router.setParameters (settings);

                                    router.process (channels, 2, numSamples); });

    // Reads the first channel only.
    const auto at = [] (const Signal& signal, int blockIndex, int sample)
    { return signal[0][(size_t) (blockIndex * blockSize + sample)]; };

    EXPECT_EQ (at (out, 0, 10), at (fetAlone, 0, 10));
    // The last sample of the block has moved furthest from the FET path, yet must not have arrived
    // at the Opto path.
    EXPECT_NE (at (out, 1, blockSize - 1), at (fetAlone, 1, blockSize - 1));
    EXPECT_NE (at (out, 1, blockSize - 1), at (optoAlone, 1, blockSize - 1));

    // The Opto reference has processed the input since block 0. An exact match here therefore also
    // needs the router's Opto stage to have followed the signal while the balance was still all
    // FET.
    for (int s = 0; s < blockSize; ++s)
        ASSERT_EQ (at (out, rampBlocks + 2, s), at (optoAlone, rampBlocks + 2, s)) << "sample " << s;
}
