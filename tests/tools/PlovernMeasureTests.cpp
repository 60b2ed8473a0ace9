// The command's own meters against libebur128, and the pipeline a render runs in.
#include "tools/plovern/BlockPipeline.h"
#include "tools/plovern/Measure.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>

namespace
{
// Keeps the rate beside the audio, as the buffer itself doesn't know it and both meters need it.
struct Signal
{
    const char* what;
    double sampleRate;
    juce::AudioBuffer<float> audio;
};

// Each channel starts one radian after the one before, so channels hold different samples and a
// meter that mixed them up would show. Only channel 0 has exactly the phase asked for.
juce::AudioBuffer<float> sine (int numChannels, int numSamples, double sampleRate, double hz, double phase, float amplitude)
{
    juce::AudioBuffer<float> audio (numChannels, numSamples);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (channel, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate + phase + channel));

    return audio;
}

// The seed is fixed, so each run, and each call of the same size, gets the same noise. Values lie
// from -amplitude up to amplitude; channels follow one another in the sequence and so differ.
juce::AudioBuffer<float> noise (int numChannels, int numSamples, float amplitude)
{
    juce::Random random (7);
    juce::AudioBuffer<float> audio (numChannels, numSamples);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (channel, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

    return audio;
}

// Takes its own copy, so the caller's buffer is untouched. A full-scale sine driven by 8 is flat
// wherever it was above 1/8, which leaves steep edges whose peaks fall between samples.
juce::AudioBuffer<float> clipped (juce::AudioBuffer<float> audio, float drive)
{
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (channel, i, juce::jlimit (-1.0f, 1.0f, drive * audio.getSample (channel, i)));

    return audio;
}

// A mono buffer holding just these values, for files shorter than the meter's filter.
juce::AudioBuffer<float> samples (std::initializer_list<float> values)
{
    juce::AudioBuffer<float> audio (1, (int) values.size());
    int i = 0;

    for (const auto value : values)
        audio.setSample (0, i++, value);

    return audio;
}

// libebur128's true peak (with the sample peak under it), in dB.
double referenceTruePeakDb (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const auto numChannels = (unsigned int) audio.getNumChannels();
    auto* state = ebur128_init (numChannels, (unsigned long) sampleRate, EBUR128_MODE_TRUE_PEAK);
    // The library takes interleaved samples while the buffer keeps channels apart: in stereo,
    // frame 3 of channel 1 goes to index 7.
    std::vector<float> frames ((size_t) audio.getNumSamples() * numChannels);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (unsigned int channel = 0; channel < numChannels; ++channel)
        {
            const auto value = audio.getSample ((int) channel, i);
            // The reference gets silence for NaN and infinity, which sets what is expected of the
            // meter: it is given the raw samples and must come to the same figure.
            frames[(size_t) i * numChannels + channel] = std::isfinite (value) ? value : 0.0f;
        }

    // The last argument counts frames, not single values.
    ebur128_add_frames_float (state, frames.data(), (size_t) audio.getNumSamples());
    double peak = 0.0;

    for (unsigned int channel = 0; channel < numChannels; ++channel)
    {
        double channelPeak = 0.0;
        ebur128_true_peak (state, channel, &channelPeak);
        // The library reports each channel by itself; the file's peak is the largest of them.
        peak = std::max (peak, channelPeak);
    }

    ebur128_destroy (&state);
    // Converted by the same function as the measured peak, so a difference between the two figures
    // comes from the peaks.
    return plovern::gainToDb (peak);
}

// Fed in blocks of `blockSize`, as a render would.
double measuredTruePeakDb (const juce::AudioBuffer<float>& audio, double sampleRate, int blockSize)
{
    // One meter for the whole signal: it has to carry its filter's history from block to block, or
    // peaks that fall across a border would be missed.
    plovern::TruePeakMeter meter (audio.getNumChannels(), sampleRate);
    juce::AudioBuffer<float> block (audio.getNumChannels(), blockSize);

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto numSamples = std::min (blockSize, audio.getNumSamples() - start);
        // The last block may be short: 4800 samples in blocks of 512 are nine full ones and one of
        // 192. The old contents needn't be kept, as the copy below fills the whole block, and the
        // last argument reuses its memory.
        block.setSize (audio.getNumChannels(), numSamples, false, false, true);

        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            block.copyFrom (channel, 0, audio, channel, start, numSamples);

        meter.add (block, numSamples);
    }

    return plovern::gainToDb (meter.peak());
}
// Sines between the samples' grid (fs/4 at 45 degrees peaks 3 dB above its
// samples), near Nyquist, hard-clipped ones whose overs lie between samples,
// noise, silence, files of a sample or a few, and the rates where the
// oversampling changes.
std::vector<Signal> testSignals()
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    auto withNonFinite = sine (2, 4800, 48000.0, 12000.0, 0.25 * juce::MathConstants<double>::pi, 0.5f);
    // One NaN in the left channel, then two infinities of opposite sign next to each other in the
    // right, whose sum in a filter would be NaN.
    withNonFinite.setSample (0, 100, nan);
    withNonFinite.setSample (1, 2000, infinity);
    withNonFinite.setSample (1, 2001, -infinity);

    // The first entry must stay first, because TruePeakMatchesLibebur128 checks its level by
    // index.
    return {
        { "fs/4 at 45 degrees", 48000.0, sine (2, 48000, 48000.0, 12000.0, 0.25 * juce::MathConstants<double>::pi, 0.5f) },
        { "fs/4 at 45 degrees, 44.1 kHz", 44100.0, sine (1, 44100, 44100.0, 11025.0, 0.25 * juce::MathConstants<double>::pi, 0.9f) },
        { "20 kHz", 48000.0, sine (2, 48000, 48000.0, 20000.0, 0.3, 0.7f) },
        { "23.5 kHz", 48000.0, sine (1, 48000, 48000.0, 23500.0, 0.1, 0.7f) },
        { "19 kHz, 44.1 kHz", 44100.0, sine (2, 44100, 44100.0, 19000.0, 1.0, 0.8f) },
        { "fs/6 at 30 degrees", 48000.0, sine (1, 9600, 48000.0, 8000.0, juce::MathConstants<double>::pi / 6.0, 1.0f) },
        { "clipped 3 kHz", 48000.0, clipped (sine (2, 48000, 48000.0, 3000.0, 0.2, 1.0f), 8.0f) },
        { "clipped 11 kHz", 44100.0, clipped (sine (1, 44100, 44100.0, 11000.0, 0.7, 1.0f), 4.0f) },
        { "noise", 48000.0, noise (2, 96000, 0.9f) },
        { "noise, 96 kHz", 96000.0, noise (2, 96000, 0.9f) },
        { "fs/4 at 45 degrees, 96 kHz", 96000.0, sine (2, 96000, 96000.0, 24000.0, 0.25 * juce::MathConstants<double>::pi, 0.5f) },
        { "30 kHz, 96 kHz", 96000.0, sine (1, 96000, 96000.0, 30000.0, 0.4, 0.6f) },
        { "noise, 192 kHz", 192000.0, noise (1, 19200, 0.5f) },
        { "silence", 48000.0, juce::AudioBuffer<float> (2, 4800) },
        { "one sample", 48000.0, samples ({ 0.5f }) },
        { "a few samples", 48000.0, samples ({ 0.0f, 0.7f, -0.7f, 0.7f, -0.7f }) },
        { "alternating full scale", 48000.0, samples ({ 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f }) },
        { "NaN and infinite samples as silence", 48000.0, withNonFinite },
    };
}

// Changes every channel of its own copy, so one piece of music can serve several cases. The range
// must lie within the buffer.
juce::AudioBuffer<float> withGain (juce::AudioBuffer<float> audio, int startSample, int numSamples, float gain)
{
    audio.applyGain (startSample, numSamples, gain);
    return audio;
}

double referenceLufs (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const auto numChannels = (unsigned int) audio.getNumChannels();
    // The histogram mode sorts block loudness into bins rather than keeping every block, and the
    // meter under test is held to that same result.
    auto* state = ebur128_init (numChannels, (unsigned long) sampleRate, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
    std::vector<float> frames ((size_t) audio.getNumSamples() * numChannels);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (unsigned int channel = 0; channel < numChannels; ++channel)
        {
            const auto value = audio.getSample ((int) channel, i);
            frames[(size_t) i * numChannels + channel] = std::isfinite (value) ? value : 0.0f;
        }

    ebur128_add_frames_float (state, frames.data(), (size_t) audio.getNumSamples());
    double lufs = 0.0;
    // Gives minus infinity when no block passes the gates, a valid result that the loudness test
    // handles apart.
    ebur128_loudness_global (state, &lufs);
    ebur128_destroy (&state);
    return lufs;
}

// For any meter with add (block, numSamples). The meter belongs to the caller and keeps its state,
// so a second call would continue the same measurement.
template <typename Meter>
void addInBlocks (Meter& meter, const juce::AudioBuffer<float>& audio, int blockSize)
{
    juce::AudioBuffer<float> block (audio.getNumChannels(), blockSize);

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto numSamples = std::min (blockSize, audio.getNumSamples() - start);
        block.setSize (audio.getNumChannels(), numSamples, false, false, true);

        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            block.copyFrom (channel, 0, audio, channel, start, numSamples);

        meter.add (block, numSamples);
    }
}
} // namespace

TEST (PlovernMeasure, TruePeakMatchesLibebur128)
{
    const auto signals = testSignals();

    for (const auto& signal : signals)
    {
        // Worked out once for each signal, from the whole of it: the figure must not depend on how
        // a render cuts the audio.
        const auto expected = referenceTruePeakDb (signal.audio, signal.sampleRate);

        // A block much shorter than the filter, one longer, and a render's.
        for (const auto blockSize : { 1, 7, 512, 65536 })
        {
            SCOPED_TRACE (std::string (signal.what) + ", blocks of " + std::to_string (blockSize));
            EXPECT_NEAR (measuredTruePeakDb (signal.audio, signal.sampleRate, blockSize), expected, 0.05);
        }
    }

    // The cases do reach between the samples: an interpolator that gave back
    // the samples alone would be 3 dB low here.
    EXPECT_NEAR (referenceTruePeakDb (signals[0].audio, 48000.0), -6.0, 0.2);
}

TEST (PlovernMeasure, LevelFiguresLeaveNonFiniteSamplesOut)
{
    auto audio = sine (2, 4800, 48000.0, 1000.0, 0.0, 0.5f);
    auto withNonFinite = audio;
    withNonFinite.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    withNonFinite.setSample (1, 20, std::numeric_limits<float>::infinity());
    // The clean copy gets zeros where the other has NaN and infinity. Both then sum the same
    // squares and differ only in how many samples they count.
    audio.setSample (0, 10, 0.0f);
    audio.setSample (1, 20, 0.0f);

    plovern::LevelFigures clean, dirty;
    clean.add (audio, audio.getNumSamples());
    dirty.add (withNonFinite, withNonFinite.getNumSamples());

    EXPECT_EQ (dirty.nonFinite, 2);
    // Samples are counted over both channels: 9600 in the clean buffer, 9598 in the other.
    EXPECT_EQ (dirty.count, clean.count - 2);
    EXPECT_FLOAT_EQ (dirty.peak, clean.peak);
    // A peak of 0.5 is 20 log10 (0.5) = -6.02 dB.
    EXPECT_NEAR (dirty.peakDb(), -6.02f, 0.01f);
    // The same samples' mean square over two fewer of them.
    EXPECT_NEAR (dirty.rmsDb(), clean.rmsDb() - 10.0f * std::log10 ((float) dirty.count / (float) clean.count), 1.0e-4f);
    // A sine's RMS is its peak over the square root of 2: 0.354, or -9.03 dB. The two zeroed
    // samples are too few to matter.
    EXPECT_NEAR (clean.rmsDb(), -9.03f, 0.01f);
}

// The first stage numbers 1000 blocks and marks their audio, the second doubles it and the third
// checks it, so a block that skipped a stage, overtook another or lost its audio is found.
TEST (PlovernPipeline, EveryStageSeesEveryBlockInOrder)
{
    constexpr int numBlocks = 1000;
    // Used by the first stage alone, as each vector below is by one stage. The test reads the
    // vectors only once the pipeline has returned, so they need no lock.
    int produced = 0;
    std::vector<juce::int64> seenSecond, seenThird;

    plovern::runBlockPipeline (
        2,
        64,
        [&] (plovern::AudioBlock& block)
        {
            // False ends the stream. The block of this call was not filled and must not reach the
            // later stages, or the lists below would be longer than 1000.
            if (produced == numBlocks)
                return false;

            block.position = produced++;
            block.numSamples = 64;
            // The mark sits in the last sample of the last channel, so a block of the wrong size
            // would show as well.
            block.audio.setSample (1, 63, (float) block.position);
            return true;
        },
        [&] (plovern::AudioBlock& block)
        {
            seenSecond.push_back (block.position);
            block.audio.applyGain (2.0f);
        },
        [&] (plovern::AudioBlock& block)
        {
            // Block 10 must arrive as 20: a value of 10 would mean that the second stage hadn't
            // finished with it. The numbers stay below 2000, which a float holds exactly.
            EXPECT_EQ (block.audio.getSample (1, 63), 2.0f * (float) block.position);
            seenThird.push_back (block.position);
        });

    std::vector<juce::int64> expected (numBlocks);
    std::iota (expected.begin(), expected.end(), 0);
    EXPECT_EQ (seenSecond, expected);
    EXPECT_EQ (seenThird, expected);
}

// A failure in any stage ends the whole pipeline (no thread left waiting) and
// reaches the caller.
TEST (PlovernPipeline, AFailureInAnyStageStopsItAndIsRethrown)
{
    for (int failing = 0; failing < 3; ++failing)
    {
        SCOPED_TRACE ("stage " + std::to_string (failing + 1));
        // Atomic, so the count may be raised in a stage and read here whichever threads are
        // involved.
        std::atomic<int> produced { 0 };

        // Throws in the chosen stage only, at the eleventh block, when the pipeline is already
        // well under way.
        const auto failAt = [failing] (int stage, const plovern::AudioBlock& block)
        {
            if (stage == failing && block.position == 10)
                throw std::runtime_error ("stage failed");
        };

        EXPECT_THROW (plovern::runBlockPipeline (
                          1,
                          16,
                          [&] (plovern::AudioBlock& block)
                          {
                              block.position = produced++;
                              failAt (0, block);
                              // Only the exception can end this run, so a pipeline that swallowed
                              // it would hang here and not pass by finishing.
                              return true; // never ends by itself
                          },
                          [&] (plovern::AudioBlock& block)
                          { failAt (1, block); },
                          [&] (plovern::AudioBlock& block)
                          { failAt (2, block); }),
                      std::runtime_error);

        // Eleven blocks are needed to reach the failure. The rest of the 40 allows for blocks
        // already on their way through the stages.
        EXPECT_LT (produced.load(), 40); // it stopped soon after
    }
}

// Our integrated loudness against libebur128's in the histogram mode it
// replaces: the same blocks in the same bins, so the same figure.
TEST (PlovernMeasure, IntegratedLoudnessMatchesLibebur128)
{
    auto signals = testSignals();

    // Where the gates decide: a loud part and a quiet one 15 LU down (below
    // the relative gate), 8 LU down (above it), one below -70 LUFS, and a
    // file of just over one 400 ms block.
    const auto music = clipped (noise (2, 10 * 48000, 0.3f), 2.0f);
    // A gain of 0.178 is 20 log10 (0.178) = -15 dB, and 0.398 in the next case is -8 dB. Only the
    // second five seconds are turned down.
    signals.push_back ({ "loud then 15 LU down", 48000.0, withGain (music, 5 * 48000, 5 * 48000, 0.178f) });
    signals.push_back ({ "loud then 8 LU down", 48000.0, withGain (music, 5 * 48000, 5 * 48000, 0.398f) });
    // The whole file goes down by 80 dB, so no block passes the gate and the result is minus
    // infinity.
    signals.push_back ({ "below the absolute gate", 48000.0, withGain (music, 0, 10 * 48000, 1.0e-4f) });
    signals.push_back ({ "low sine at 44.1 kHz", 44100.0, sine (1, 3 * 44100, 44100.0, 40.0, 0.0, 0.5f) });
    // 19,680 samples at 48 kHz are 410 ms, room for a single 400 ms block.
    signals.push_back ({ "410 ms", 48000.0, noise (2, 19680, 0.5f) });

    for (const auto& signal : signals)
    {
        const auto expected = referenceLufs (signal.audio, signal.sampleRate);

        for (const auto blockSize : { 1, 7, 512, 65536 })
        {
            SCOPED_TRACE (std::string (signal.what) + ", blocks of " + std::to_string (blockSize));
            // A new meter for each block size, since it gathers over everything it is given.
            plovern::IntegratedLoudness meter (signal.audio.getNumChannels(), signal.sampleRate);
            addInBlocks (meter, signal.audio, blockSize);

            // Minus infinity less itself is NaN, which no tolerance accepts, so an expected
            // infinity has to be compared for equality.
            if (std::isfinite (expected))
                EXPECT_NEAR (meter.lufs(), expected, 0.01);
            else
                EXPECT_EQ (meter.lufs(), expected);
        }
    }

    // The cases do reach the relative gate: the half 15 LU down is left out
    // (else the mean would be 2.9 LU below the loud part's), the one 8 LU down
    // is not (2.4 LU below).
    const auto loudness = [&signals] (size_t fromEnd)
    { return referenceLufs (signals[signals.size() - fromEnd].audio, 48000.0); };
    // Counted from the end, 5 is the case 15 LU down and 4 the one 8 LU down, so a signal added
    // after them shifts these numbers. The first gate sits 10 LU below a mean 2.9 LU under the
    // loud part and drops the quiet half; the second, at 12.4 LU, keeps it. The figures then
    // differ by about 2.4.
    EXPECT_GT (loudness (5) - loudness (4), 2.0);
}
