/*
 * Runs blocks through the whole processor and compares the output and meters with a reference: the
 * bare stages, plain arithmetic, or a second processor that differs in one respect. Parameters are
 * set before prepare unless the test is about a change during playback. Processing is in place and
 * both the processor and the test signal carry state from block to block, so a reference needs its
 * own signal, fed the same number of samples. Ramp lengths and sample counts assume 48 kHz.
 */
#include "dsp/FetStage.h"
#include "dsp/OptoStage.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace processor_test;

namespace
{
// Covers begin up to but not including end, and needs at least one sample, since an empty range
// would divide zero by zero. Summing in double keeps rounding small over the 48000 samples
// measured below.
double meanSquare (const std::vector<float>& samples, size_t begin, size_t end)
{
    auto sum = 0.0;

    for (auto i = begin; i < end; ++i)
        sum += (double) samples[i] * samples[i];

    return sum / (double) (end - begin);
}

// Accepts any bus layout, so that channel counts a host never offers this
// plug-in can still be driven through it.
class AnyLayoutProcessor : public VarlinProcessor
{
public:
    // JUCE asks this before it applies a layout, so a constant true lets through a stereo output
    // with a mono input or none.
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};
} // namespace

TEST (BlockProcessing, RoutingAndBalanceLawAgainstTheStagesAlone)
{
    using params::Routing;

    // First and second follow the running order, not the stage: with OPTO > FET at balance 0 the
    // first stage is the Opto, so firstHeard is false. The parallel rows do not read these two
    // flags.
    struct Case
    {
        const char* what;
        Routing routing;
        float balance;
        bool firstHeard; // series: whether each stage's output is kept
        bool secondHeard;
    };

    const Case cases[] = {
        { "FET > OPTO 50/50: both fully in", Routing::fetThenOpto, 50.0f, true, true },
        { "FET > OPTO balance 0: Opto runs but is discarded", Routing::fetThenOpto, 0.0f, true, false },
        { "FET > OPTO balance 100: only the Opto heard", Routing::fetThenOpto, 100.0f, false, true },
        { "OPTO > FET 50/50", Routing::optoThenFet, 50.0f, true, true },
        { "OPTO > FET balance 0: only the FET heard", Routing::optoThenFet, 0.0f, false, true },
        { "OPTO > FET balance 100: FET discarded", Routing::optoThenFet, 100.0f, true, false },
        { "parallel balance 0: FET path", Routing::parallel, 0.0f, true, true },
        { "parallel 50/50: half of each path", Routing::parallel, 50.0f, true, true },
        { "parallel balance 100: Opto path", Routing::parallel, 100.0f, true, true },
    };

    // Indexed by the routing's number, 0 or 1 for the two series orders. Only the series rows at
    // 50/50 add to it, with their left channel.
    std::vector<float> seriesOutputs[2];

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VarlinProcessor processor;
        setParameter (processor, params::id::routing, (float) c.routing);
        setParameter (processor, params::id::balance, c.balance);
        prepare (processor, 512);

        varlin::FetStage fet;
        varlin::OptoStage opto;
        fet.prepare (sampleRate);
        opto.prepare (sampleRate);
        // Default-constructed stage settings must mean the same as the plug-in's default
        // parameters, because the outputs are compared for equality.
        fet.setParameters ({});
        opto.setParameters ({});

        TestSignal signal;
        // The Opto path's share in parallel: balance 50 gives 0.5, balance 100 gives 1. It is
        // worked out in float because a rounding difference would fail the exact comparison.
        const auto w = c.balance * 0.01f;

        for (int block = 0; block < 40; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            signal.fill (buffer, 2);
            // Copied now because processing overwrites the buffer, and the reference needs the
            // same input.
            juce::AudioBuffer<float> expected (buffer);
            auto fetGr = 0.0f;
            auto optoGr = 0.0f;

            {
                // The bare stages run outside the processor's own call, so denormal handling is
                // set for them here. The exact comparison could otherwise turn on how tiny values
                // are rounded.
                juce::ScopedNoDenormals noDenormals;

                if (c.routing == Routing::parallel)
                {
                    // Taken before the FET stage overwrites its copy, so that both paths start
                    // from the same unprocessed input.
                    juce::AudioBuffer<float> optoPath (buffer);
                    fetGr = fet.process (expected.getArrayOfWritePointers(), 2, 512);
                    optoGr = opto.process (optoPath.getArrayOfWritePointers(), 2, 512);

                    for (int ch = 0; ch < 2; ++ch)
                        for (int s = 0; s < 512; ++s)
                            expected.setSample (ch, s, expected.getSample (ch, s) * (1.0f - w) + optoPath.getSample (ch, s) * w);
                }
                else
                {
                    const auto fetFirst = c.routing == Routing::fetThenOpto;
                    // These two pick the stage by running order but store its reduction under the
                    // stage's own name, so the meter checks below need not know the routing.
                    auto runFirst = [&] (juce::AudioBuffer<float>& b)
                    { return fetFirst ? (fetGr = fet.process (b.getArrayOfWritePointers(), 2, 512)) : (optoGr = opto.process (b.getArrayOfWritePointers(), 2, 512)); };
                    auto runSecond = [&] (juce::AudioBuffer<float>& b)
                    { return fetFirst ? (optoGr = opto.process (b.getArrayOfWritePointers(), 2, 512)) : (fetGr = fet.process (b.getArrayOfWritePointers(), 2, 512)); };

                    juce::AudioBuffer<float> first (buffer);
                    runFirst (first);
                    // A first stage that is not heard is passed over entirely: the second gets the
                    // raw input. With FET > OPTO at balance 100 the Opto therefore works on the
                    // dry signal.
                    const juce::AudioBuffer<float> afterFirst (c.firstHeard ? first : buffer);
                    juce::AudioBuffer<float> second (afterFirst);
                    // Runs even when its output is thrown away, so that its internal state and
                    // reported reduction move on as they do in the processor.
                    runSecond (second);
                    expected.makeCopyOf (c.secondHeard ? second : afterFirst);
                }
            }

            process (processor, buffer);

            // Exact equality also covers the mix, match gain and output level, which at their
            // defaults must leave the samples untouched.
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < 512; ++s)
                    ASSERT_EQ (buffer.getSample (ch, s), expected.getSample (ch, s)) << "block " << block << " channel " << ch << " sample " << s;

            ASSERT_EQ (processor.fetGainReductionDb.load(), fetGr) << block;
            ASSERT_EQ (processor.optoGainReductionDb.load(), optoGr) << block;

            if (c.balance == 50.0f && c.routing != Routing::parallel)
                seriesOutputs[(int) c.routing].insert (seriesOutputs[(int) c.routing].end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }

        // A discarded stage still runs and reports its reduction.
        EXPECT_GT (processor.fetGainReductionDb.load(), 3.0f);
        EXPECT_GT (processor.optoGainReductionDb.load(), 3.0f);
    }

    // Each stage sees the other's output, so the order is audible.
    auto largestDifference = 0.0f;
    for (size_t i = 0; i < seriesOutputs[0].size(); ++i)
        largestDifference = std::max (largestDifference, std::abs (seriesOutputs[0][i] - seriesOutputs[1][i]));
    EXPECT_GT (largestDifference, 0.02f);
}

TEST (BlockProcessing, DryPathsGiveInputTimesOutputLevel)
{
    struct Case
    {
        const char* what;
        bool stagesOn;
        float mix;
        bool gainMatch;
        float outputDb;
    };

    const Case cases[] = {
        { "mix 0 with both stages working", true, 0.0f, false, -6.0f },
        { "both stages off with gain match on", false, 100.0f, true, 3.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VarlinProcessor processor;
        setParameter (processor, params::id::fetOn, c.stagesOn ? 1.0f : 0.0f);
        setParameter (processor, params::id::optoOn, c.stagesOn ? 1.0f : 0.0f);
        setParameter (processor, params::id::mix, c.mix);
        setParameter (processor, params::id::gainMatch, c.gainMatch ? 1.0f : 0.0f);
        setParameter (processor, params::id::output, c.outputDb);
        prepare (processor, 512);

        TestSignal signal;
        const auto output = render (processor, signal, 48000, 512);
        // Decibels to a linear factor: -6 dB is about 0.501 and 3 dB about 1.413.
        const auto level = (float) std::pow (10.0, c.outputDb / 20.0);

        // Output is compared with the input at the same index, so an added delay on the dry path
        // would fail here as well.
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 48000; ++s)
                ASSERT_FLOAT_EQ (output[(size_t) ch][(size_t) s], signal.sample (ch, s) * level) << ch << " " << s;

        // Gain match is off in the first case. In the second it is on, but with both stages off
        // the processed signal equals the dry one, so there is nothing to make up.
        EXPECT_EQ (processor.matchGainDb.load(), 0.0f);
        // Compares two booleans. At mix 0 the stages must still work and report more than 3 dB;
        // switched off, they must not.
        EXPECT_EQ (processor.fetGainReductionDb.load() > 3.0f, c.stagesOn);
        EXPECT_EQ (processor.optoGainReductionDb.load() > 3.0f, c.stagesOn);
    }
}

TEST (BlockProcessing, GainMatchRampsMultiplicativelyToTheLoudnessRatio)
{
    // The Opto stage alone, below its threshold, 6 dB down: the match gain must make up about 6 dB.
    auto makeProcessor = [] (bool gainMatch)
    {
        auto processor = std::make_unique<VarlinProcessor>();
        setParameter (*processor, params::id::fetOn, 0.0f);
        setParameter (*processor, params::id::optoPeak, 0.0f);
        setParameter (*processor, params::id::optoGain, -6.0f);
        setParameter (*processor, params::id::gainMatch, gainMatch ? 1.0f : 0.0f);
        prepare (*processor, 480);
        return processor;
    };

    // Two processors that differ only in gain match. The unmatched one supplies the processed
    // signal before the match gain, which cannot be read from the matched one.
    auto matched = makeProcessor (true);
    auto unmatched = makeProcessor (false);
    TestSignal forMatched { 0.1f };
    TestSignal forUnmatched { 0.1f };

    const auto firstMatched = render (*matched, forMatched, 480, 480);
    const auto firstWet = render (*unmatched, forUnmatched, 480, 480);

    // The followers start from zero, so the first block already gives the full ratio as target,
    // and the 0.25 s (12000-sample) multiplicative ramp covers 480/12000 of it in decibels.
    auto dryMeanSquare = 0.0;
    auto wetMeanSquare = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int s = 0; s < 480; ++s)
        {
            // The 960 is 480 samples times two channels, so this is one mean over both channels
            // rather than one per channel.
            dryMeanSquare += std::pow ((double) forUnmatched.sample (ch, s), 2.0) / 960.0;
            wetMeanSquare += std::pow ((double) firstWet[(size_t) ch][(size_t) s], 2.0) / 960.0;
        }
    }
    const auto firstTargetDb = 10.0 * std::log10 (dryMeanSquare / wetMeanSquare);
    // 480 of 12000 samples is 1/25 of the ramp, so a target near 6 dB should read about 0.24 dB
    // after the first block. The tolerance is half a percent of that. A ramp linear in gain rather
    // than in decibels would end the block elsewhere.
    EXPECT_NEAR (matched->matchGainDb.load(), firstTargetDb * 480.0 / 12000.0, 0.005 * firstTargetDb * 480.0 / 12000.0);
    EXPECT_EQ (unmatched->matchGainDb.load(), 0.0f);

    // The gain is applied to the processed signal.
    const auto appliedGain = (double) matched->matchGainDb.load();
    // The last sample of the block is used because the reported gain is the one the ramp has
    // reached there. About 0.24 dB is a factor near 1.028.
    EXPECT_NEAR (firstMatched[0][479] / firstWet[0][479], std::pow (10.0, appliedGain / 20.0), 1.0e-4);

    // Three more seconds let the followers and the ramp settle; only the last second is measured.
    const auto matchedRest = render (*matched, forMatched, 3 * 48000, 480);
    const auto wetRest = render (*unmatched, forUnmatched, 3 * 48000, 480);

    const auto wetDb = 10.0 * std::log10 (meanSquare (wetRest[0], 2 * 48000, 3 * 48000));
    std::vector<float> dry;
    // The first 480 samples were used up by the single block above, so sample s of the long render
    // is sample 480 + s of the signal.
    for (int s = 2 * 48000; s < 3 * 48000; ++s)
        dry.push_back (forUnmatched.sample (0, 480 + s));
    const auto dryDb = 10.0 * std::log10 (meanSquare (dry, 0, dry.size()));

    // Three views of the settled state: the nominal 6 dB, the loudness difference actually
    // measured, and a matched output as loud as the dry input.
    EXPECT_NEAR (matched->matchGainDb.load(), 6.0, 0.1);
    EXPECT_NEAR (matched->matchGainDb.load(), dryDb - wetDb, 0.05);
    EXPECT_NEAR (10.0 * std::log10 (meanSquare (matchedRest[0], 2 * 48000, 3 * 48000)), dryDb, 0.05);
}

TEST (BlockProcessing, CompareCrossfadesToTheDrySignalOverTwentyMilliseconds)
{
    auto makeProcessor = []
    {
        auto processor = std::make_unique<VarlinProcessor>();
        setParameter (*processor, params::id::gainMatch, 1.0f);
        prepare (*processor, 480);
        return processor;
    };

    // Both processors see identical input and settings for half a second, so whatever differs
    // afterwards comes from Compare alone.
    auto comparing = makeProcessor();
    auto processed = makeProcessor();
    TestSignal a, b;
    render (*comparing, a, 24000, 480);
    render (*processed, b, 24000, 480);

    setParameter (*comparing, params::id::compare, 1.0f);
    // Read before the next render moves the signal on; the dry samples below are looked up from
    // here.
    const auto start = a.position;
    const auto withCompare = render (*comparing, a, 1440, 480);
    const auto withoutCompare = render (*processed, b, 1440, 480);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int s = 0; s < 1440; ++s)
        {
            const auto dry = a.sample (ch, start + s);
            // 960 samples are 20 ms. The fade takes its first step on the first sample: k is 1/960
            // at s = 0, 0.5 at s = 479 and 1 at s = 959.
            const auto k = std::min (1.0f, (float) (s + 1) / 960.0f);
            const auto expected = (1.0f - k) * withoutCompare[(size_t) ch][(size_t) s] + k * dry;

            // From the last fade sample on, the output must be the dry signal exactly, with no
            // trace of the processed one. During the fade a small rounding margin is allowed.
            if (s >= 959)
                ASSERT_EQ (withCompare[(size_t) ch][(size_t) s], dry) << ch << " " << s;
            else
                ASSERT_NEAR (withCompare[(size_t) ch][(size_t) s], expected, 1.0e-4f) << ch << " " << s;
        }
    }

    // The match gain is still measured and reported while comparing.
    EXPECT_GT (std::abs (comparing->matchGainDb.load()), 0.5f);
    // Equality with the processor that never compared shows that the switch does not feed back
    // into the loudness measurement.
    EXPECT_EQ (comparing->matchGainDb.load(), processed->matchGainDb.load());
}

TEST (BlockProcessing, OutputIsIndependentOfTheHostBlockSize)
{
    // Including blocks far larger than prepared, which must be processed in
    // full; with the saturation oversampled too.
    for (const auto& [routing, quality] : { std::pair { 0.0f, 0.0f }, std::pair { 1.0f, 0.0f }, std::pair { 2.0f, 0.0f }, std::pair { 0.0f, 1.0f }, std::pair { 2.0f, 1.0f } })
    {
        // The loop's structured bindings are copied into new captures because C++17 does not let a
        // lambda capture them directly.
        auto makeProcessor = [routing = routing, quality = quality]
        {
            auto processor = std::make_unique<VarlinProcessor>();
            setParameter (*processor, params::id::quality, quality);
            setParameter (*processor, params::id::routing, routing);
            // Balance 30 and mix 70 keep both blends between their ends, so the dry signal and
            // both stages contribute to the output being compared.
            setParameter (*processor, params::id::balance, 30.0f);
            setParameter (*processor, params::id::mix, 70.0f);
            setParameter (*processor, params::id::scHpf, 1.0f);
            setParameter (*processor, params::id::fetRatio, params::choiceValue (params::FetRatio::all));
            prepare (*processor, 512);
            return processor;
        };

        TestSignal referenceSignal;
        const auto reference = render (*makeProcessor(), referenceSignal, 3 * 4096, 512);

        // One sample at a time, a size that does not divide the 12288 samples evenly, and eight
        // times the prepared 512. Each run gets a new processor and signal, so it starts from the
        // same state as the reference.
        for (const auto blockSize : { 1, 37, 4096 })
        {
            TestSignal signal;
            const auto output = render (*makeProcessor(), signal, 3 * 4096, blockSize);
            EXPECT_EQ (firstDifference (output, reference), "") << "routing " << routing << ", quality " << quality << ", block size " << blockSize;
        }
    }
}

TEST (BlockProcessing, ChannelsWithoutInputComeOutSilent)
{
    struct Case
    {
        juce::AudioChannelSet input;
        int expectedInputs;
    };

    const Case cases[] = {
        { juce::AudioChannelSet::disabled(), 0 },
        { juce::AudioChannelSet::mono(), 1 },
    };

    for (const auto& c : cases)
    {
        AnyLayoutProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        // The layout is set before prepare, so the processor is prepared with its final channel
        // counts.
        ASSERT_TRUE (processor.setBusesLayout (layout));
        ASSERT_EQ (processor.getTotalNumInputChannels(), c.expectedInputs);
        prepare (processor, 512);

        // Reference for the one-input case: the left output must match a true mono instance, so
        // the channel without input must not influence the processing of the other.
        VarlinProcessor mono;
        juce::AudioProcessor::BusesLayout monoLayout;
        monoLayout.inputBuses.add (juce::AudioChannelSet::mono());
        monoLayout.outputBuses.add (juce::AudioChannelSet::mono());
        ASSERT_TRUE (mono.setBusesLayout (monoLayout));
        prepare (mono, 512);

        TestSignal signal, monoSignal;

        for (int block = 0; block < 10; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            // Both channels are filled on purpose, even those without an input. A processor that
            // left them alone would pass the signal through, and the silence check would fail.
            signal.fill (buffer, 2);
            juce::AudioBuffer<float> monoBuffer (1, 512);
            monoSignal.fill (monoBuffer, 1);
            process (processor, buffer);
            process (mono, monoBuffer);

            for (int s = 0; s < 512; ++s)
            {
                ASSERT_EQ (buffer.getSample (1, s), 0.0f) << s;

                if (c.expectedInputs == 1)
                    ASSERT_EQ (buffer.getSample (0, s), monoBuffer.getSample (0, s)) << s;
                else
                    ASSERT_EQ (buffer.getSample (0, s), 0.0f) << s;
            }
        }

        if (c.expectedInputs == 0)
        {
            // With no input at all, both meters rest at -180 dB, a finite floor where the
            // logarithm of a zero peak would be minus infinity.
            EXPECT_FLOAT_EQ (processor.inputLevelDb.load(), -180.0f);
            EXPECT_FLOAT_EQ (processor.outputLevelDb.load(), -180.0f);
        }

        // An empty block touches nothing and reports no reduction.
        juce::AudioBuffer<float> empty (2, 0);
        process (processor, empty);
        EXPECT_EQ (processor.fetGainReductionDb.load(), 0.0f);
        EXPECT_EQ (processor.optoGainReductionDb.load(), 0.0f);
    }
}

// The meters read the peak of the block that came in and of the one that went
// out, whichever of the output steps (mix, gain match, Compare, output level,
// their ramps) changed it on the way.
TEST (BlockProcessing, MetersReadThePeaksThatCameInAndWentOut)
{
    // A null id means that nothing is changed during the run.
    struct Case
    {
        const char* what;
        const char* id;
        float value;
    };

    const Case cases[] = {
        { "defaults", nullptr, 0.0f },
        { "output level", params::id::output, -7.5f },
        { "mix", params::id::mix, 40.0f },
        { "gain match", params::id::gainMatch, 1.0f },
        { "Compare", params::id::compare, 1.0f },
    };

    const auto decibels = [] (float peak)
    { return 20.0f * std::log10 (peak); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VarlinProcessor processor;
        prepare (processor, 512);
        TestSignal signal;
        signal.amplitude = 0.7f;

        // The change at block 5 leaves 35 blocks, 17920 samples or about 0.37 s, which is longer
        // than the 0.25 s match gain ramp.
        for (int block = 0; block < 40; ++block)
        {
            // Changed part-way, so that some blocks ramp and the last ones are settled.
            if (block == 5 && c.id != nullptr)
                setParameter (processor, c.id, c.value);

            juce::AudioBuffer<float> buffer (2, 512);
            signal.fill (buffer, 2);
            // Has to be read before processing, which replaces the input in the same buffer. The
            // magnitude is the largest over both channels.
            const auto inputPeak = buffer.getMagnitude (0, 512);
            process (processor, buffer);

            ASSERT_NEAR (processor.inputLevelDb.load(), decibels (inputPeak), 1.0e-4f) << "block " << block;
            ASSERT_NEAR (processor.outputLevelDb.load(), decibels (buffer.getMagnitude (0, 512)), 1.0e-4f) << "block " << block;
        }
    }
}

TEST (BlockProcessing, SilenceInGivesSilenceOutInEveryRouting)
{
    for (const auto routing : { 0.0f, 1.0f, 2.0f })
    {
        VarlinProcessor processor;
        setParameter (processor, params::id::routing, routing);
        // Silence gives the loudness ratio nothing to divide, yet the match gain must come out as
        // 0 dB. A NaN there would spread to the samples and fail the exact zero check.
        setParameter (processor, params::id::gainMatch, 1.0f);
        setParameter (processor, params::id::scHpf, 1.0f);
        prepare (processor, 512);

        for (int block = 0; block < 20; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            process (processor, buffer);

            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < 512; ++s)
                    ASSERT_EQ (buffer.getSample (ch, s), 0.0f) << routing;
        }

        EXPECT_FLOAT_EQ (processor.outputLevelDb.load(), -180.0f);
        EXPECT_EQ (processor.matchGainDb.load(), 0.0f);
        EXPECT_EQ (processor.fetGainReductionDb.load(), 0.0f);
    }
}

TEST (BlockProcessing, PrepareAgainStartsFromAFreshState)
{
    auto makeProcessor = []
    {
        auto processor = std::make_unique<VarlinProcessor>();
        setParameter (*processor, params::id::gainMatch, 1.0f);
        setParameter (*processor, params::id::fetRatio, params::choiceValue (params::FetRatio::all));
        setParameter (*processor, params::id::mix, 80.0f);
        prepare (*processor, 512);
        return processor;
    };

    auto used = makeProcessor();
    TestSignal loud { 1.0f };
    // A second at high level leaves reduction in the stages and a match gain above 1 dB, so that
    // there is state for prepare to clear.
    render (*used, loud, 48000, 512);
    EXPECT_GT (used->matchGainDb.load(), 1.0f);

    // A ramp left pending must not survive either.
    setParameter (*used, params::id::output, -12.0f);
    // One block of 512 samples covers only about a third of the 1440-sample output ramp. The level
    // is then set back without processing, so the ramp stands part-way when prepare is called,
    // while the parameters equal those of the fresh processor.
    render (*used, loud, 512, 512);
    setParameter (*used, params::id::output, 0.0f);

    prepare (*used, 512);
    auto fresh = makeProcessor();

    // Separate signals with the same settings, so that both processors hear the same samples from
    // the start.
    TestSignal a { 0.5f }, b { 0.5f };
    EXPECT_EQ (firstDifference (render (*used, a, 24000, 512), render (*fresh, b, 24000, 512)), "");
    EXPECT_EQ (used->matchGainDb.load(), fresh->matchGainDb.load());
    EXPECT_EQ (used->fetGainReductionDb.load(), fresh->fetGainReductionDb.load());
}

TEST (BlockProcessing, OutputLevelChangesRampOverThirtyMilliseconds)
{
    VarlinProcessor processor;
    setParameter (processor, params::id::fetOn, 0.0f);
    setParameter (processor, params::id::optoOn, 0.0f);
    prepare (processor, 480);

    juce::AudioBuffer<float> buffer (2, 480);
    // Feeds four blocks of a constant and returns the left channel. The buffer is refilled each
    // time because processing is in place. Its 1920 samples are enough to hold the whole
    // 1440-sample ramp.
    auto runConstant = [&]
    {
        std::vector<float> out;
        for (int block = 0; block < 4; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, 480);
            process (processor, buffer);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 480);
        }
        return out;
    };

    // Runs once at the old level, so that the ramp measured next starts from a steady 0.25.
    runConstant();
    setParameter (processor, params::id::output, 6.0f);
    const auto out = runConstant();

    // 6 dB is 10 to the power 0.3, about 1.995, so the end level is near 0.499.
    const auto endLevel = 0.25f * (float) std::pow (10.0, 0.3);
    // An even climb over 1440 samples, 30 ms, rises about 0.000173 per sample. A larger step means
    // a jump or a ramp that is too short.
    const auto largestStep = 0.25f * (endLevel / 0.25f - 1.0f) / 1440.0f;
    auto previous = 0.25f;

    for (size_t s = 0; s < out.size(); ++s)
    {
        // The level may only rise; the small allowance is for float rounding.
        ASSERT_GT (out[s], previous - 1.0e-7f) << s;
        ASSERT_LE (out[s] - previous, largestStep * 1.001f) << s;
        previous = out[s];
    }

    // Fixes the length to the sample. One sample before the end the level is still a full step
    // short, about 0.035% and so outside the 0.01% margin; sample 1439 must be at the target.
    EXPECT_LT (out[1438], endLevel * 0.9999f);
    EXPECT_FLOAT_EQ (out[1439], endLevel);
}
