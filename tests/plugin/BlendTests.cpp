#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

// Balance and mix at settings between their ends. Each blend is checked against
// the processor's own output at the settings where the blend is pure, so the
// stages' sound does not matter, only the law that mixes the signals.

using namespace processor_test;

namespace
{
constexpr int blockSize = 512;
constexpr int numSamples = 12 * blockSize;

struct Settings
{
    params::Routing routing = params::Routing::fetThenOpto;
    bool fetOn = true;
    bool optoOn = true;
    float balance = 50.0f;
    float mix = 100.0f;
};

// The processor's output for the test signal; settings go in before prepare,
// so every smoother starts at its target.
std::vector<std::vector<float>> renderWith (const Settings& settings)
{
    VarlinProcessor processor;
    setParameter (processor, params::id::routing, params::choiceValue (settings.routing));
    setParameter (processor, params::id::fetOn, settings.fetOn ? 1.0f : 0.0f);
    setParameter (processor, params::id::optoOn, settings.optoOn ? 1.0f : 0.0f);
    setParameter (processor, params::id::balance, settings.balance);
    setParameter (processor, params::id::mix, settings.mix);
    prepare (processor, blockSize);

    TestSignal signal;
    return render (processor, signal, numSamples, blockSize);
}

std::vector<std::vector<float>> dryInput()
{
    TestSignal signal;
    std::vector<std::vector<float>> dry (2);

    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < numSamples; ++s)
            dry[(size_t) c].push_back (signal.sample (c, s));

    return dry;
}

// Largest |actual - (weightA * a + (1 - weightA) * b)| over every sample.
double worstBlendError (const std::vector<std::vector<float>>& actual,
                        const std::vector<std::vector<float>>& a,
                        const std::vector<std::vector<float>>& b,
                        double weightA)
{
    auto worst = 0.0;

    for (size_t c = 0; c < actual.size(); ++c)
        for (size_t s = 0; s < actual[c].size(); ++s)
            worst = std::max (worst, std::abs (actual[c][s] - (weightA * a[c][s] + (1.0 - weightA) * b[c][s])));

    return worst;
}

// The stages change the test signal by much more than the tolerance, so a
// blend with the wrong weight cannot pass by accident.
double worstDifference (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    return worstBlendError (a, b, b, 0.0);
}
} // namespace

TEST (Blend, SeriesBalanceFadesOneStageAtATime)
{
    // In series, turning balance left of centre fades the Opto stage out
    // (its amount falls from 1 at 50 to 0 at 0), right of centre the FET stage
    // (1 at 50 down to 0 at 100). A stage's amount blends its output with its input.
    struct Case
    {
        float balance;
        double fetAmount;
        double optoAmount;
    };

    const Case cases[] = {
        { 10.0f, 1.0, 0.2 },
        { 25.0f, 1.0, 0.5 },
        { 40.0f, 1.0, 0.8 },
        { 60.0f, 0.8, 1.0 },
        { 75.0f, 0.5, 1.0 },
        { 90.0f, 0.2, 1.0 },
    };

    const auto dry = dryInput();

    for (const auto routing : { params::Routing::fetThenOpto, params::Routing::optoThenFet })
    {
        for (const auto fetStage : { true, false })
        {
            Settings settings;
            settings.routing = routing;
            settings.fetOn = fetStage;
            settings.optoOn = ! fetStage;
            const auto full = renderWith (settings);
            ASSERT_GT (worstDifference (full, dry), 0.05);

            for (const auto& c : cases)
            {
                SCOPED_TRACE (juce::String (fetStage ? "FET" : "Opto") + " stage, routing " + juce::String ((int) routing) + ", balance " + juce::String (c.balance));
                settings.balance = c.balance;
                EXPECT_LT (worstBlendError (renderWith (settings), full, dry, fetStage ? c.fetAmount : c.optoAmount), 1.0e-5);
            }
        }
    }
}

TEST (Blend, ParallelBalanceCrossfadesThePaths)
{
    // In parallel, balance b% is (100 - b)% of the FET path plus b% of the Opto path.
    Settings settings;
    settings.routing = params::Routing::parallel;
    settings.balance = 0.0f;
    const auto fetPath = renderWith (settings);
    settings.balance = 100.0f;
    const auto optoPath = renderWith (settings);
    ASSERT_GT (worstDifference (fetPath, optoPath), 0.05);

    for (const auto balance : { 10.0f, 25.0f, 40.0f, 50.0f, 60.0f, 75.0f, 90.0f })
    {
        settings.balance = balance;
        EXPECT_LT (worstBlendError (renderWith (settings), optoPath, fetPath, balance / 100.0), 1.0e-5) << "balance " << balance;
    }
}

TEST (Blend, MixBlendsProcessedWithDryLinearly)
{
    const auto dry = dryInput();

    for (const auto routing : { params::Routing::fetThenOpto, params::Routing::parallel })
    {
        Settings settings;
        settings.routing = routing;
        const auto wet = renderWith (settings);
        ASSERT_GT (worstDifference (wet, dry), 0.05);

        for (const auto mix : { 0.0f, 10.0f, 25.0f, 40.0f, 60.0f, 75.0f, 90.0f })
        {
            settings.mix = mix;
            EXPECT_LT (worstBlendError (renderWith (settings), wet, dry, mix / 100.0), 1.0e-5) << "routing " << (int) routing << ", mix " << mix;
        }
    }
}
