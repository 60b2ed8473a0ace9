#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

// The stages' response measured through the processor with steady (DC) input,
// against values worked out by hand from the compressor's curves and time
// constants rather than from the code.

using namespace processor_test;

namespace
{
constexpr double twoPi = 6.283185307179586;

// A processor with a single stage switched on, mix 100, no gain match.
std::unique_ptr<VarlinProcessor> singleStage (bool fet, double rate, int blockSize)
{
    auto processor = std::make_unique<VarlinProcessor>();
    setParameter (*processor, params::id::fetOn, fet ? 1.0f : 0.0f);
    setParameter (*processor, params::id::optoOn, fet ? 0.0f : 1.0f);
    prepare (*processor, blockSize, rate);
    return processor;
}

// Runs `numSamples` of a constant level on both channels and returns the first
// output sample of channel 0.
float feedConstant (VarlinProcessor& processor, float level, int numSamples, int blockSize = 512)
{
    auto first = 0.0f;

    for (int done = 0; done < numSamples; done += blockSize)
    {
        juce::AudioBuffer<float> buffer (2, std::min (blockSize, numSamples - done));

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, buffer.getNumSamples());

        process (processor, buffer);

        if (done == 0)
            first = buffer.getSample (0, 0);
    }

    return first;
}
} // namespace

TEST (StageResponse, SettledGainReductionFollowsTheSoftKnee)
{
    // `overDb` is the detector level above the threshold. Below half a knee
    // width under the threshold nothing happens; over the knee the reduction
    // grows as slope * (over + knee/2)^2 / (2 knee); beyond it, slope * over.
    struct Case
    {
        const char* curve;
        bool fet;
        float choice; // FET ratio or Opto mode
        double overDb;
        double expectedDb;
    };

    const Case cases[] = {
        // FET ratio 4: knee 4 dB, slope 0.75
        { "FET 4", true, params::choiceValue (params::FetRatio::ratio4), -4.0, 0.0 },
        { "FET 4", true, params::choiceValue (params::FetRatio::ratio4), -2.0, 0.0 },
        { "FET 4", true, params::choiceValue (params::FetRatio::ratio4), -1.0, 0.09375 },
        { "FET 4", true, params::choiceValue (params::FetRatio::ratio4), 0.0, 0.375 },
        { "FET 4", true, params::choiceValue (params::FetRatio::ratio4), 1.0, 0.84375 },
        { "FET 4", true, params::choiceValue (params::FetRatio::ratio4), 2.0, 1.5 },
        { "FET 4", true, params::choiceValue (params::FetRatio::ratio4), 6.0, 4.5 },
        // FET ALL: ratio 30, knee 2 dB, slope 29/30
        { "FET ALL", true, params::choiceValue (params::FetRatio::all), -1.5, 0.0 },
        { "FET ALL", true, params::choiceValue (params::FetRatio::all), 0.0, 0.2416667 },
        { "FET ALL", true, params::choiceValue (params::FetRatio::all), 0.5, 0.54375 },
        { "FET ALL", true, params::choiceValue (params::FetRatio::all), 1.0, 0.9666667 },
        { "FET ALL", true, params::choiceValue (params::FetRatio::all), 4.0, 3.8666667 },
        // Opto Compress: ratio 3, knee 12 dB, slope 2/3
        { "Opto Compress", false, params::choiceValue (params::OptoMode::compress), -8.0, 0.0 },
        { "Opto Compress", false, params::choiceValue (params::OptoMode::compress), -6.0, 0.0 },
        { "Opto Compress", false, params::choiceValue (params::OptoMode::compress), -3.0, 0.25 },
        { "Opto Compress", false, params::choiceValue (params::OptoMode::compress), 0.0, 1.0 },
        { "Opto Compress", false, params::choiceValue (params::OptoMode::compress), 3.0, 2.25 },
        { "Opto Compress", false, params::choiceValue (params::OptoMode::compress), 10.0, 6.6666667 },
        // Opto Limit: ratio 10, knee 6 dB, slope 0.9
        { "Opto Limit", false, params::choiceValue (params::OptoMode::limit), -4.0, 0.0 },
        { "Opto Limit", false, params::choiceValue (params::OptoMode::limit), 0.0, 0.675 },
        { "Opto Limit", false, params::choiceValue (params::OptoMode::limit), 3.0, 2.7 },
        { "Opto Limit", false, params::choiceValue (params::OptoMode::limit), 8.0, 7.2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.curve) + ", " + juce::String (c.overDb) + " dB over");

        VarlinProcessor processor;
        setParameter (processor, params::id::fetOn, c.fet ? 1.0f : 0.0f);
        setParameter (processor, params::id::optoOn, c.fet ? 0.0f : 1.0f);
        // FET: input 0 dB, threshold -10 dBFS on the sample's magnitude.
        // Opto: peak reduction 0 puts the threshold at 0 dB on twice the mean square.
        setParameter (processor, params::id::fetInput, 0.0f);
        setParameter (processor, params::id::fetAttack, 0.02f);
        setParameter (processor, params::id::fetRatio, c.choice);
        setParameter (processor, params::id::optoPeak, 0.0f);
        setParameter (processor, params::id::optoMode, c.choice);
        prepare (processor, 512);

        const auto level = c.fet ? std::pow (10.0, (c.overDb - 10.0) / 20.0)
                                 : std::sqrt (0.5 * std::pow (10.0, c.overDb / 10.0));
        feedConstant (processor, (float) level, (int) sampleRate);

        const auto published = c.fet ? processor.fetGainReductionDb.load() : processor.optoGainReductionDb.load();
        EXPECT_NEAR (published, c.expectedDb, 2.0e-3);
    }
}

TEST (StageResponse, FetTimeConstantsHoldAtEverySampleRate)
{
    // The gain reduction moves towards its target by a one-pole: after n
    // samples of a step it has covered 1 - exp(-n / (time * rate)) of the way.
    // "ALL" stretches the release by 1.4.
    struct Case
    {
        float ratioChoice;
        double ratio;
        double releaseScale;
    };

    const Case curves[] = { { params::choiceValue (params::FetRatio::ratio4), 4.0, 1.0 }, { params::choiceValue (params::FetRatio::all), 30.0, 1.4 } };
    constexpr double attackMs = 0.5;
    constexpr double releaseMs = 120.0;

    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const auto& curve : curves)
        {
            SCOPED_TRACE ("rate " + juce::String (rate) + ", ratio " + juce::String (curve.ratio));

            auto processor = singleStage (true, rate, 512);
            setParameter (*processor, params::id::fetInput, 20.0f);
            setParameter (*processor, params::id::fetAttack, (float) attackMs);
            setParameter (*processor, params::id::fetRelease, (float) releaseMs);
            setParameter (*processor, params::id::fetRatio, curve.ratioChoice);

            // 0.5 with 20 dB of input gain reads 5.0: 24 dB above the threshold,
            // far beyond either knee.
            const auto overDb = 20.0 * std::log10 (5.0) + 10.0;
            const auto targetDb = (1.0 - 1.0 / curve.ratio) * overDb;

            const auto attackSamples = attackMs * 0.001 * rate;
            const auto releaseSamples = releaseMs * curve.releaseScale * 0.001 * rate;
            std::vector<float> attack, release;

            for (int n = 0; n < (int) (8.0 * attackSamples); ++n)
            {
                feedConstant (*processor, 0.5f, 1, 1);
                attack.push_back (processor->fetGainReductionDb.load());
            }

            const auto settledDb = (double) attack.back();
            ASSERT_NEAR (settledDb, targetDb, 0.01);

            for (int n = 0; n < (int) (3.0 * releaseSamples); ++n)
            {
                feedConstant (*processor, 0.0f, 1, 1);
                release.push_back (processor->fetGainReductionDb.load());
            }

            for (const auto fraction : { 0.5, 1.0, 2.0 })
            {
                const auto a = (size_t) std::lround (fraction * attackSamples);
                EXPECT_NEAR (attack[a - 1], targetDb * (1.0 - std::exp (-(double) a / attackSamples)), 0.01) << "attack, sample " << a;

                const auto r = (size_t) std::lround (fraction * releaseSamples);
                EXPECT_NEAR (release[r - 1] / settledDb, std::exp (-(double) r / releaseSamples), 1.0e-3) << "release, sample " << r;
            }
        }
    }
}

TEST (StageResponse, DcBlockerCornerHoldsAtEverySampleRate)
{
    // A step below the threshold passes the saturation as a constant and then
    // decays through the 5 Hz high-pass: the output after n samples is the
    // first output times exp(-2 pi 5 n / rate).
    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const auto fet : { true, false })
        {
            SCOPED_TRACE (juce::String (fet ? "FET" : "Opto") + " at " + juce::String (rate));

            const auto length = (int) (0.06 * rate) + 1;
            auto processor = singleStage (fet, rate, length);
            setParameter (*processor, params::id::optoPeak, 0.0f);

            juce::AudioBuffer<float> step (2, length);

            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (step.getWritePointer (c), 0.1f, length);

            process (*processor, step);
            const auto first = step.getSample (0, 0);
            ASSERT_GT (first, 0.0f);

            for (const auto ms : { 10.0, 30.0, 60.0 })
            {
                const auto n = (int) std::lround (ms * 0.001 * rate);
                EXPECT_NEAR (step.getSample (0, n) / first, std::exp (-twoPi * 5.0 * n / rate), 1.0e-4) << ms << " ms";
            }
        }
    }
}

TEST (StageResponse, SaturationBendsTheTwoHalvesOfTheWaveDifferently)
{
    // The saturation is tanh biased off centre: s(x) = (tanh((x + bias) d) -
    // tanh(bias d)) / ((1 - tanh(bias d)^2) d). Positive samples are squeezed
    // more than negative ones. The first sample of a step carries s(x) times
    // gains that cancel in the ratio of a positive to a negative step.
    struct Case
    {
        const char* what;
        bool fet;
        float inputDb; // FET only: drive = 0.35 + 0.05 * input dB
        float level;
        double expectedRatio; // s(+x) / s(-x)
    };

    const Case cases[] = {
        { "FET, drive 0.35, x = 0.2", true, 0.0f, 0.2f, -0.9926954916 },
        { "FET, drive 1.35, x = 0.2", true, 20.0f, 0.02f, -0.8999376742 },
        { "Opto, x = 0.5", false, 0.0f, 0.5f, -0.9516206211 },
        { "Opto, x = 0.9", false, 0.0f, 0.9f, -0.9174661167 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        const auto firstOutput = [&c] (float level)
        {
            auto processor = singleStage (c.fet, sampleRate, 512);
            setParameter (*processor, params::id::fetInput, c.inputDb);
            setParameter (*processor, params::id::optoPeak, 0.0f);
            return feedConstant (*processor, level, 1, 1);
        };

        EXPECT_NEAR (firstOutput (c.level) / firstOutput (-c.level), c.expectedRatio, 1.0e-5);
    }
}
