#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace processor_test;

namespace
{
bool metersAreFinite (const VarlinProcessor& processor)
{
    return std::isfinite (processor.fetGainReductionDb.load()) && std::isfinite (processor.optoGainReductionDb.load())
           && std::isfinite (processor.inputLevelDb.load()) && std::isfinite (processor.outputLevelDb.load())
           && std::isfinite (processor.matchGainDb.load());
}

std::unique_ptr<VarlinProcessor> makeProcessor (float routing)
{
    auto processor = std::make_unique<VarlinProcessor>();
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
    };

    for (const auto routing : { 0.0f, 1.0f, 2.0f })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + " in routing " + std::to_string ((int) routing));

            auto hit = makeProcessor (routing);
            auto clean = makeProcessor (routing);
            TestSignal forHit, forClean;
            render (*hit, forHit, 24000, 512);
            render (*clean, forClean, 24000, 512);

            juce::AudioBuffer<float> poisoned (2, 512);
            forHit.fill (poisoned, 2);
            poisoned.setSample (0, 100, c.poison);
            process (*hit, poisoned);
            render (*clean, forClean, 512, 512);
            EXPECT_TRUE (metersAreFinite (*hit));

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

            render (*clean, forClean, 200 * 512, 512);

            // Gain reduction and gain match work again, not just finite output.
            EXPECT_NEAR (hit->fetGainReductionDb.load(), clean->fetGainReductionDb.load(), 0.2f);
            EXPECT_NEAR (hit->optoGainReductionDb.load(), clean->optoGainReductionDb.load(), 0.2f);
            EXPECT_NEAR (hit->matchGainDb.load(), clean->matchGainDb.load(), 0.2f);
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
        SCOPED_TRACE (std::to_string (burst));

        auto hit = makeProcessor (0.0f);
        auto clean = makeProcessor (0.0f);
        TestSignal forHit, forClean;
        forHit.amplitude = forClean.amplitude = 0.3f;
        render (*hit, forHit, 48000, 512);
        render (*clean, forClean, 48000, 512);

        juce::AudioBuffer<float> burstBlock (2, 512);
        forHit.fill (burstBlock, 2);

        for (int s = 200; s < 210; ++s)
            burstBlock.setSample (0, s, burst);

        process (*hit, burstBlock);
        render (*clean, forClean, 512, 512);

        render (*hit, forHit, 3 * 48000, 512);
        render (*clean, forClean, 3 * 48000, 512);

        // The stages themselves still recover from the hit (the opto slowly), so
        // allow some difference; a held follower gave +20 dB.
        EXPECT_GT (clean->matchGainDb.load(), 1.0f);
        EXPECT_NEAR (hit->matchGainDb.load(), clean->matchGainDb.load(), 1.5f);
    }
}
