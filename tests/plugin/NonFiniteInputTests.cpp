/*
 * Feeds NaN, infinities and huge finite samples into the processor and checks that neither its
 * output nor its published meters stay damaged. The first two tests run a pair of identical
 * processors on identical signals, hit only one of them, and then compare meters, so each pair
 * must always have rendered the same number of samples. The third uses no twin: it sweeps
 * combinations of settings and requires finite output even from the blocks that contain the burst.
 */
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace processor_test;

namespace
{
// Reads the published levels and gain values, because a state stuck at NaN or infinity can show
// there while the audio looks normal. One non-finite value is enough to return false.
bool metersAreFinite (const VarlinProcessor& processor)
{
    return std::isfinite (processor.fetGainReductionDb.load()) && std::isfinite (processor.optoGainReductionDb.load())
           && std::isfinite (processor.inputLevelDb.load()) && std::isfinite (processor.outputLevelDb.load())
           && std::isfinite (processor.matchGainDb.load());
}

// Sets the parameters before prepare, so that preparation already sees them. Gain match is on
// because the tests compare its value, and a mix of 80 keeps part of the dry signal in the output,
// so both paths have to recover.
std::unique_ptr<VarlinProcessor> makeProcessor (float routing, params::Quality quality = params::Quality::standard)
{
    auto processor = std::make_unique<VarlinProcessor>();
    setParameter (*processor, params::id::quality, params::choiceValue (quality));
    setParameter (*processor, params::id::routing, routing);
    setParameter (*processor, params::id::gainMatch, 1.0f);
    setParameter (*processor, params::id::scHpf, 1.0f);
    setParameter (*processor, params::id::mix, 80.0f);
    prepare (*processor, 512);
    return processor;
}
} // namespace

TEST (NonFiniteInput, ProcessingRecoversFromTheNextFiniteBlock)
{
    struct Case
    {
        const char* what;
        float poison;
    };

    const Case cases[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN() },
        { "+inf", std::numeric_limits<float>::infinity() },
        { "-inf", -std::numeric_limits<float>::infinity() },
        // Finite, but the stages' gains overflow it.
        { "3e38", 3.0e38f },
    };

    // At High the oversampling filters hold what they took in for a few
    // samples more: the block after the hit has them flush it.
    for (const auto quality : { params::Quality::standard, params::Quality::high })
        for (const auto routing : { 0.0f, 1.0f, 2.0f })
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE (std::string (c.what) + " in routing " + std::to_string ((int) routing) + (quality == params::Quality::high ? " at High" : ""));

                // Both processors run with the same settings and each has its own signal
                // generator, so any later difference comes from the poisoned sample alone.
                auto hit = makeProcessor (routing, quality);
                auto clean = makeProcessor (routing, quality);
                TestSignal forHit, forClean;
                render (*hit, forHit, 24000, 512);
                render (*clean, forClean, 24000, 512);

                juce::AudioBuffer<float> poisoned (2, 512);
                forHit.fill (poisoned, 2);
                // One bad sample on one channel is the whole disturbance. The other 1023 samples
                // of the block are ordinary signal.
                poisoned.setSample (0, 100, c.poison);
                process (*hit, poisoned);
                // The twin takes an ordinary block of the same length here, which keeps the two
                // signals in step for the comparison at the end.
                render (*clean, forClean, 512, 512);
                // Only the meters are checked for the poisoned block itself. The output samples
                // have to be finite from the next block on.
                EXPECT_TRUE (metersAreFinite (*hit));

                // 200 blocks of 512 are 102400 samples, a little over two seconds at 48 kHz, which
                // gives the gain reduction and gain match time to settle again.
                for (int block = 0; block < 200; ++block)
                {
                    juce::AudioBuffer<float> buffer (2, 512);
                    forHit.fill (buffer, 2);
                    process (*hit, buffer);
                    ASSERT_TRUE (metersAreFinite (*hit)) << "block " << block;

                    for (int ch = 0; ch < 2; ++ch)
                        for (int s = 0; s < 512; ++s)
                            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, s))) << "block " << block << " channel " << ch << " sample " << s;
                }

                // Catches the twin up, so that both have now rendered 24000 + 512 + 102400 =
                // 126912 samples.
                render (*clean, forClean, 200 * 512, 512);

                // Gain reduction and gain match work again, not just finite output.
                EXPECT_NEAR (hit->fetGainReductionDb.load(), clean->fetGainReductionDb.load(), 0.2f);
                EXPECT_NEAR (hit->optoGainReductionDb.load(), clean->optoGainReductionDb.load(), 0.2f);
                EXPECT_NEAR (hit->matchGainDb.load(), clean->matchGainDb.load(), 0.2f);
                // Guards the comparison above: if gain match sat at 0 dB in both processors, they
                // would agree without showing that it works.
                EXPECT_GT (clean->matchGainDb.load(), 1.0f);
            }
        }
}

TEST (NonFiniteInput, AbsurdBurstDoesNotHoldGainMatch)
{
    // Ten huge samples once, then the steady signal again. Gain match must come back
    // to where it is without the burst within a few seconds, not minutes.
    for (const auto burst : { 1.0e30f, -1.0e38f, 1.0e6f })
    {
        // Names the burst value in any failure message. The squares of 1e30 and -1e38 overflow a
        // float, while that of 1e6 is 1e12 and does not, so the cases cover an overflowing and a
        // merely enormous level.
        SCOPED_TRACE (std::to_string (burst));

        auto hit = makeProcessor (0.0f);
        auto clean = makeProcessor (0.0f);
        TestSignal forHit, forClean;
        // The amplitude has to be the same for both generators, since gain match depends on the
        // signal it follows.
        forHit.amplitude = forClean.amplitude = 0.3f;
        render (*hit, forHit, 48000, 512);
        render (*clean, forClean, 48000, 512);

        juce::AudioBuffer<float> burstBlock (2, 512);
        forHit.fill (burstBlock, 2);

        // Overwrites samples 200 to 209 of the first channel, leaving the second channel
        // untouched.
        for (int s = 200; s < 210; ++s)
            burstBlock.setSample (0, s, burst);

        process (*hit, burstBlock);
        render (*clean, forClean, 512, 512);

        // Three seconds at 48 kHz is the time allowed for recovery. Shortening it makes the
        // tolerance below harder to meet.
        render (*hit, forHit, 3 * 48000, 512);
        render (*clean, forClean, 3 * 48000, 512);

        // The stages themselves still recover from the hit (the opto slowly), so
        // allow some difference; a held follower gave +20 dB.
        EXPECT_GT (clean->matchGainDb.load(), 1.0f);
        EXPECT_NEAR (hit->matchGainDb.load(), clean->matchGainDb.load(), 1.5f);
    }
}

TEST (NonFiniteInput, NoSettingLetsANonFiniteSampleOut)
{
    // Every path a sample can take to the output: each routing, with the dry
    // signal mixed in or not, Gain Match and Compare on and off, a level change
    // after the stages or none, Standard and High, mono and stereo; the burst
    // lands in the middle of a block and across a block boundary.
    struct Burst
    {
        const char* what;
        float value;
    };

    const Burst bursts[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN() },
        { "+inf", std::numeric_limits<float>::infinity() },
        { "-inf", -std::numeric_limits<float>::infinity() },
        { "1e30", 1.0e30f },
        { "-1e38", -1.0e38f },
    };

    constexpr int blockSize = 256;

    struct Setting
    {
        int numChannels;
        float routing, gainMatch, compare;
        bool levelsMoved, high;
    };

    std::vector<Setting> settings;

    // Builds 2 * 3 * 2 * 2 * 2 * 2 = 96 settings. With five bursts each, the loop below runs 480
    // processors, so one more on/off option would double the running time.
    for (const auto numChannels : { 1, 2 })
        for (const auto routing : { 0.0f, 1.0f, 2.0f })
            for (const auto gainMatch : { 0.0f, 1.0f })
                for (const auto compare : { 0.0f, 1.0f })
                    for (const auto levelsMoved : { false, true })
                        for (const auto high : { false, true })
                            settings.push_back ({ numChannels, routing, gainMatch, compare, levelsMoved, high });

    for (const auto& [numChannels, routing, gainMatch, compare, levelsMoved, high] : settings)
    {
        for (const auto& burst : bursts)
        {
            const auto where = std::to_string (numChannels) + " channel(s), routing " + std::to_string ((int) routing) + ", gain match "
                               + std::to_string ((int) gainMatch) + ", compare " + std::to_string ((int) compare) + ", levels moved "
                               + std::to_string (levelsMoved) + (high ? ", High" : "") + ", burst " + burst.what;
            SCOPED_TRACE (where);

            // A new processor for each burst keeps the state left by one case from hiding or
            // causing a failure in the next.
            VarlinProcessor processor;
            // The channel count has to be accepted before prepare runs; if it is refused, the test
            // stops here rather than measuring the wrong layout.
            ASSERT_TRUE (offline::setChannels (processor, numChannels));
            setParameter (processor, params::id::routing, routing);
            setParameter (processor, params::id::gainMatch, gainMatch);
            setParameter (processor, params::id::compare, compare);
            setParameter (processor, params::id::quality, params::choiceValue (high ? params::Quality::high : params::Quality::standard));

            if (levelsMoved)
            {
                setParameter (processor, params::id::mix, 60.0f);
                setParameter (processor, params::id::output, 6.0f);
                setParameter (processor, params::id::balance, 30.0f);
            }

            prepare (processor, blockSize);
            TestSignal signal;
            signal.amplitude = 0.5f;
            // 24 blocks of ordinary signal come first, so the burst meets filters and followers
            // that are already running.
            render (processor, signal, 24 * blockSize, blockSize, numChannels);

            for (int block = 0; block < 6; ++block)
            {
                juce::AudioBuffer<float> buffer (numChannels, blockSize);
                signal.fill (buffer, numChannels);

                if (block == 0)
                    for (int s = 100; s < 110; ++s)
                        buffer.setSample (0, s, burst.value);

                // Together with the next case this puts the burst on both sides of a block
                // boundary: in mono samples 255 and 0 of the same channel, in stereo the end of
                // the second channel and the start of the first.
                if (block == 1)
                    buffer.setSample (numChannels - 1, blockSize - 1, burst.value);

                if (block == 2)
                    buffer.setSample (0, 0, burst.value);

                // Blocks 0 to 2 carry a burst and blocks 3 to 5 do not, so the checks below cover
                // both the hit and what the processor still holds afterwards.
                process (processor, buffer);

                // Gathers the block into one flag, so a failure is reported once per block and not
                // for each sample.
                auto finite = true;

                for (int c = 0; c < numChannels; ++c)
                    for (int s = 0; s < blockSize; ++s)
                        finite = finite && std::isfinite (buffer.getSample (c, s));

                ASSERT_TRUE (finite) << "block " << block;
                ASSERT_TRUE (metersAreFinite (processor)) << "block " << block;
            }
        }
    }
}
