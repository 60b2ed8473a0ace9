// The oversampled saturation, through the whole processor: what it removes,
// what it leaves as it was, and the latency it reports.
#include "plugin/EditorTestSupport.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{
using processor_test::prepare;
using processor_test::process;
using processor_test::setParameter;

struct Setting
{
    const char* id;
    float value;
};

constexpr float high = params::choiceValue (params::Quality::high);
constexpr float standard = params::choiceValue (params::Quality::standard);

std::unique_ptr<VarlinProcessor> makeProcessor (double rate, float quality, std::initializer_list<Setting> settings, int blockSize = 512)
{
    auto processor = std::make_unique<VarlinProcessor>();
    setParameter (*processor, params::id::quality, quality);

    for (const auto& setting : settings)
        setParameter (*processor, setting.id, setting.value);

    prepare (*processor, blockSize, rate);
    return processor;
}

// Runs `input` (both channels the same) through in 512-sample blocks; returns
// the left output and, per block, the larger of the two stages' reductions.
struct Rendered
{
    std::vector<float> output;
    std::vector<float> fetReductionDb, optoReductionDb;
};

Rendered renderMono (VarlinProcessor& processor, const std::vector<float>& input, int blockSize = 512)
{
    Rendered rendered;
    rendered.output.reserve (input.size());

    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        const auto n = (int) std::min ((size_t) blockSize, input.size() - start);
        juce::AudioBuffer<float> block (2, n);

        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input.data() + start, n);

        process (processor, block);
        rendered.output.insert (rendered.output.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
        rendered.fetReductionDb.push_back (processor.fetGainReductionDb.load());
        rendered.optoReductionDb.push_back (processor.optoGainReductionDb.load());
    }

    return rendered;
}

std::vector<float> sine (double rate, double frequencyHz, double dbfs, double seconds)
{
    std::vector<float> values ((size_t) (rate * seconds));
    const auto amplitude = std::pow (10.0, dbfs / 20.0);

    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequencyHz * (double) i / rate));

    return values;
}

// The magnitude at `frequencyHz` of one second of `values` from `start`, under a
// Blackman window. With whole-hertz tones in a one-second window every tone
// falls on a bin, and the window's spectrum is zero three bins away: each
// component is read alone.
double magnitudeAt (const std::vector<float>& values, size_t start, int length, double frequencyHz)
{
    const auto omega = juce::MathConstants<double>::twoPi * frequencyHz / length;
    double re = 0.0, im = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * i / (length - 1);
        const auto window = 0.42 - 0.5 * std::cos (phase) + 0.08 * std::cos (2.0 * phase);
        const auto x = window * values[start + (size_t) i];
        re += x * std::cos (omega * i);
        im -= x * std::sin (omega * i);
    }

    return std::hypot (re, im);
}

// The largest component, re the fundamental (dB), at a frequency where a
// harmonic above the host's Nyquist folds to and no true harmonic lies.
double worstAliasDb (const std::vector<float>& output, int rate, int fundamentalHz)
{
    const auto start = (size_t) rate; // the second second: the compressor has settled
    const auto fundamental = magnitudeAt (output, start, rate, fundamentalHz);
    std::set<int> harmonics;

    for (int n = 1; n * fundamentalHz <= rate / 2; ++n)
        harmonics.insert (n * fundamentalHz);

    std::set<int> folded;

    for (int n = 2; n < 60; ++n)
    {
        auto f = (n * fundamentalHz) % rate;
        f = std::min (f, rate - f);

        if (f > 0 && harmonics.count (f) == 0)
            folded.insert (f);
    }

    auto worst = -400.0;

    for (const auto f : folded)
        worst = std::max (worst, 20.0 * std::log10 (magnitudeAt (output, start, rate, f) / fundamental + 1e-30));

    return worst;
}

// Where the largest magnitude of `values` is.
size_t peakIndex (const std::vector<float>& values)
{
    return (size_t) std::distance (values.begin(), std::max_element (values.begin(), values.end(), [] (float a, float b)
                                                                     { return std::abs (a) < std::abs (b); }));
}
} // namespace

// Sines pushed hard into the saturation: at High the tones folded back from
// above the host's Nyquist go down to the bounds here. What is left at the
// heaviest setting is the FET detector's ripple, which follows each peak of
// the tone at the host's rate and so reaches the gain itself.
TEST (HighQuality, FoldedTonesStayBelowTheirBounds)
{
    const Setting heavy30[] = { { params::id::fetRatio, params::choiceValue (params::FetRatio::all) }, { params::id::fetInput, 30.0f }, { params::id::optoOn, 0.0f } };
    const Setting heavy36[] = { { params::id::fetRatio, params::choiceValue (params::FetRatio::all) }, { params::id::fetInput, 36.0f }, { params::id::optoOn, 0.0f } };

    struct Row
    {
        int rate, frequencyHz;
        double dbfs;
        const Setting* settings;
        size_t numSettings;
        double standardAtLeastDb, highAtMostDb;
    };

    const Row rows[] = {
        { 48000, 7000, -6.0, nullptr, 0, -70.0, -80.0 },
        { 48000, 7000, -6.0, heavy30, std::size (heavy30), -45.0, -78.5 },
        { 44100, 5000, -3.0, heavy36, std::size (heavy36), -60.0, -80.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.frequencyHz) + " Hz at " + std::to_string (row.rate) + " Hz, " + std::to_string (row.numSettings) + " settings");
        const auto input = sine (row.rate, row.frequencyHz, row.dbfs, 2.0);

        double aliasDb[2] {};

        for (const auto quality : { standard, high })
        {
            VarlinProcessor processor;
            setParameter (processor, params::id::quality, quality);

            for (size_t i = 0; i < row.numSettings; ++i)
                setParameter (processor, row.settings[i].id, row.settings[i].value);

            prepare (processor, 512, row.rate);
            aliasDb[quality == high ? 1 : 0] = worstAliasDb (renderMono (processor, input).output, row.rate, row.frequencyHz);
        }

        EXPECT_GT (aliasDb[0], row.standardAtLeastDb) << "the measurement no longer sees what Standard folds";
        EXPECT_LT (aliasDb[1], row.highAtMostDb);
    }
}

// The stages run at the host's rate as at Standard, and only their
// saturations run again oversampled: the meters read the very same
// reductions, the stage after the first one too, since it hears the first
// one's host-rate output.
TEST (HighQuality, GainReductionIsStandardsExactly)
{
    struct Case
    {
        const char* name;
        int rate;
        std::vector<Setting> settings;
    };

    const Case cases[] = {
        { "defaults", 48000, {} },
        { "heavy, Opto limiting", 44100, { { params::id::fetInput, 24.0f }, { params::id::optoPeak, 80.0f }, { params::id::optoMode, 1.0f } } },
        { "Opto first, balance towards Opto", 48000, { { params::id::routing, params::choiceValue (params::Routing::optoThenFet) }, { params::id::optoPeak, 70.0f }, { params::id::balance, 70.0f } } },
        { "parallel", 96000, { { params::id::routing, params::choiceValue (params::Routing::parallel) }, { params::id::fetInput, 20.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Loud, then quiet, then loud again and held, so both stages compress,
        // release and settle.
        auto input = sine (c.rate, 220.0, -3.0, 4.0);

        for (size_t i = (size_t) c.rate / 2; i < (size_t) c.rate; ++i)
            input[i] *= 0.1f;

        Rendered rendered[2];

        for (const auto quality : { standard, high })
        {
            VarlinProcessor processor;
            setParameter (processor, params::id::quality, quality);

            for (const auto& setting : c.settings)
                setParameter (processor, setting.id, setting.value);

            prepare (processor, 512, c.rate);
            rendered[quality == high ? 1 : 0] = renderMono (processor, input);
        }

        const auto numBlocks = rendered[0].fetReductionDb.size();

        for (size_t block = 0; block < numBlocks; ++block)
        {
            ASSERT_EQ (rendered[1].fetReductionDb[block], rendered[0].fetReductionDb[block]) << "FET, block " << block;
            ASSERT_EQ (rendered[1].optoReductionDb[block], rendered[0].optoReductionDb[block]) << "Opto, block " << block;
        }

        EXPECT_GT (rendered[0].fetReductionDb.back() + rendered[0].optoReductionDb.back(), 3.0f) << "the case compresses too little to tell";
    }
}

// What the host is told is where an impulse comes out, whatever the routing
// and which stages are on, so a host's delay compensation lines it up.
TEST (HighQuality, ReportedLatencyIsWhereAnImpulseComesOut)
{
    struct Case
    {
        double rate;
        int latency;
    };

    const Case rates[] = { { 32000.0, 33 }, { 44100.0, 33 }, { 48000.0, 19 }, { 192000.0, 0 }, { 64000.0, 19 }, { 88200.0, 5 }, { 96000.0, 5 } };
    const std::pair<const char*, std::vector<Setting>> paths[] = {
        { "series", {} },
        { "parallel", { { params::id::routing, params::choiceValue (params::Routing::parallel) } } },
        { "FET off", { { params::id::fetOn, 0.0f } } },
        { "both off, half mix", { { params::id::fetOn, 0.0f }, { params::id::optoOn, 0.0f }, { params::id::mix, 50.0f } } },
        { "Opto first, balance towards FET", { { params::id::routing, params::choiceValue (params::Routing::optoThenFet) }, { params::id::balance, 20.0f } } },
    };

    // One processor per path and quality, prepared again at each rate, as a
    // host that changes its rate does.
    for (const auto& [name, settings] : paths)
    {
        for (const auto quality : { standard, high })
        {
            VarlinProcessor processor;
            setParameter (processor, params::id::quality, quality);

            for (const auto& setting : settings)
                setParameter (processor, setting.id, setting.value);

            for (const auto& rate : rates)
            {
                SCOPED_TRACE (std::string (name) + " at " + std::to_string ((int) rate.rate));
                prepare (processor, 256, rate.rate);
                const auto expected = quality == high ? rate.latency : 0;
                EXPECT_EQ (processor.getLatencySamples(), expected);

                std::vector<float> input (4096, 0.0f);
                input[1000] = 0.05f;
                const auto output = renderMono (processor, input, 256).output;
                EXPECT_EQ ((int) peakIndex (output) - 1000, expected);
            }
        }
    }
}

// Turning Quality up or down in a running processor tells the host the new
// latency once the message thread has the change, as a host's automation or
// the editor would make it.
TEST (HighQuality, AChangeOfQualityReachesTheHostsLatency)
{
    auto processor = makeProcessor (48000.0, standard, {});
    EXPECT_EQ (processor->getLatencySamples(), 0);

    for (const auto& [quality, latency] : { std::pair { high, 19 }, std::pair { standard, 0 } })
    {
        setParameter (*processor, params::id::quality, quality);
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        process (*processor, block);
        EXPECT_EQ (processor->processingLatencySamples(), latency);

        // The parameter tree takes its values on its own timer, on the message thread.
        for (int i = 0; i < 100 && processor->getLatencySamples() != latency; ++i)
            editortest::pumpMessages (10);

        EXPECT_EQ (processor->getLatencySamples(), latency);
    }
}

// Quiet tones, where the stages are nearly linear: High is Standard, later by
// the latency, within 0.1 dB up to 20 kHz.
TEST (HighQuality, PassesTheBandToTwentyKilohertzWithinATenthOfADecibel)
{
    for (const auto rate : { 44100, 48000, 64000, 88200, 96000 })
    {
        for (const auto frequencyHz : { 100, 1000, 5000, 10000, 15000, 18000, 20000 })
        {
            SCOPED_TRACE (std::to_string (frequencyHz) + " Hz at " + std::to_string (rate));
            const auto input = sine (rate, frequencyHz, -50.0, 2.0);
            double level[2] {};

            for (const auto quality : { standard, high })
            {
                auto processor = makeProcessor (rate, quality, {});
                const auto output = renderMono (*processor, input).output;
                level[quality == high ? 1 : 0] = magnitudeAt (output, (size_t) rate, rate, frequencyHz);
            }

            EXPECT_NEAR (20.0 * std::log10 (level[1] / level[0]), 0.0, 0.1);
        }
    }
}

// A host's bypass (or the LV2 enabled port) passes the input on as late as the
// processing would: switching it at High moves nothing in time, and what comes
// out at once is the input of a latency before, not a jump.
TEST (HighQuality, BypassIsAsLateAsTheProcessing)
{
    for (const auto quality : { standard, high })
    {
        SCOPED_TRACE (quality == high ? "High" : "Standard");
        auto processor = makeProcessor (48000.0, quality, {}, 256);
        const auto latency = processor->getLatencySamples();
        const auto input = sine (48000.0, 440.0, -6.0, 0.1);
        std::vector<float> output;

        for (size_t start = 0; start + 256 <= input.size(); start += 256)
        {
            juce::AudioBuffer<float> block (2, 256);

            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, input.data() + start, 256);

            juce::MidiBuffer midi;

            if (start < 2048)
                processor->processBlock (block, midi);
            else
                processor->processBlockBypassed (block, midi);

            output.insert (output.end(), block.getReadPointer (1), block.getReadPointer (1) + 256);
        }

        for (size_t i = 2048; i < output.size(); ++i)
            ASSERT_EQ (output[i], input[i - (size_t) latency]) << "sample " << i;
    }
}

// A low tone, whose harmonics stay far below the filters' band edge: High is
// Standard later by the latency, sample for sample within the filters'
// ripple, while the balance moves, the routing changes and a stage goes off
// and on again, in blocks that are not a whole number of the stages'
// sub-blocks. A share, gain or DC blocker's take out of line with the signal
// shows as a jump in the difference. (A switch or a change of routing, which
// is a jump either way, takes effect a little sooner in the signal at High:
// the latency's first few samples after one are not compared.)
TEST (HighQuality, FollowsStandardThroughMovesOfBalanceRoutingAndSwitches)
{
    struct Move
    {
        int block;
        const char* id;
        float value;
    };

    const Move moves[] = {
        { 20, params::id::balance, 10.0f },
        { 40, params::id::balance, 90.0f },
        { 60, params::id::routing, params::choiceValue (params::Routing::parallel) },
        { 70, params::id::balance, 30.0f },
        { 90, params::id::fetOn, 0.0f },
        { 110, params::id::fetOn, 1.0f },
        { 130, params::id::routing, params::choiceValue (params::Routing::optoThenFet) },
        { 140, params::id::balance, 50.0f },
        { 150, params::id::balance, 75.0f },
        { 160, params::id::optoOn, 0.0f },
    };

    constexpr int blockSize = 200;
    constexpr double rate = 48000.0;
    const auto input = sine (rate, 150.0, -6.0, 200 * blockSize / rate);
    std::vector<float> output[2];
    std::vector<bool> afterSwitch (input.size(), false);
    size_t latency = 0;

    for (const auto quality : { standard, high })
    {
        auto processor = makeProcessor (rate, quality, { { params::id::fetInput, 20.0f }, { params::id::optoPeak, 60.0f } }, blockSize);
        auto& out = output[quality == high ? 1 : 0];
        latency = (size_t) processor->getLatencySamples();

        for (int block = 0; block * blockSize < (int) input.size(); ++block)
        {
            for (const auto& move : moves)
            {
                if (move.block == block)
                {
                    setParameter (*processor, move.id, move.value);

                    if (std::string (move.id) != params::id::balance)
                        for (size_t i = 0; i < 2 * latency; ++i)
                            afterSwitch[(size_t) (block * blockSize) + i] = true;
                }
            }

            juce::AudioBuffer<float> buffer (2, blockSize);

            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input.data() + block * blockSize, blockSize);

            process (*processor, buffer);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
    }

    ASSERT_EQ (latency, 19u);
    auto peak = 0.0f, largestDifference = 0.0f;
    size_t worstAt = 0;

    for (size_t i = latency; i < output[0].size(); ++i)
    {
        peak = std::max (peak, std::abs (output[0][i - latency]));
        const auto difference = std::abs (output[1][i] - output[0][i - latency]);

        if (! afterSwitch[i] && difference > largestDifference)
        {
            largestDifference = difference;
            worstAt = i;
        }
    }

    // The filters' ripple, up to 0.05 dB, is 0.6 % of the signal.
    EXPECT_LT (largestDifference, 0.006f * peak) << "at sample " << worstAt << " (block " << worstAt / blockSize << ")";
}
