// The output spectrum the plot draws: which second it takes, how deep it sees,
// and that it shows what High quality changes.
#include "CliFixtures.h"

#include "tools/plovern/Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace clitest;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

void addSine (juce::AudioBuffer<float>& audio, int channel, double frequency, double amplitude, double sampleRate)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.getWritePointer (channel)[i] += (float) (amplitude * std::sin (2.0 * pi * frequency * i / sampleRate));
}

std::vector<std::vector<float>> channelsOf (const juce::AudioBuffer<float>& audio)
{
    std::vector<std::vector<float>> channels;

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        channels.emplace_back (audio.getReadPointer (channel), audio.getReadPointer (channel) + audio.getNumSamples());

    return channels;
}

// Bins 0 to N / 2 of an N-point transform of audio at `sampleRate`.
struct Spectrum
{
    Spectrum (const juce::AudioBuffer<float>& audio, double rate)
        : power (plovern::powerSpectrum (channelsOf (audio), audio.getNumSamples())), sampleRate (rate)
    {
    }

    double hzPerBin() const { return sampleRate / (2.0 * (double) (power.size() - 1)); }

    // The strongest bin within `widthHz` of `frequency`, in dB re the strongest of all.
    double levelDb (double frequency, double widthHz = 5.0) const
    {
        return 10.0 * std::log10 (strongest (frequency - widthHz, frequency + widthHz) / strongest (0.0, sampleRate));
    }

    double strongest (double lowHz, double highHz) const
    {
        double largest = 0.0;

        for (size_t k = 0; k < power.size(); ++k)
            if ((double) k * hzPerBin() >= lowHz && (double) k * hzPerBin() <= highHz)
                largest = std::max (largest, power[k]);

        return largest;
    }

    std::vector<double> power;
    double sampleRate;
};
} // namespace

TEST (PlovernSpectrum, SeesAFaintToneBesideALoudOneAndNothingElse)
{
    // Tones between bins, each in a channel of its own: a second's worth of
    // the window's leakage must stay under the panel's -140 dB floor 150 Hz
    // from a tone, or it would hide the faint tones aliasing makes.
    struct Case
    {
        double sampleRate, loudHz, faintHz;
    };

    for (const auto& c : { Case { 44100.0, 7000.3, 12345.6 }, Case { 48000.0, 1000.7, 20010.2 }, Case { 96000.0, 15000.4, 41000.9 } })
    {
        SCOPED_TRACE (c.sampleRate);
        juce::AudioBuffer<float> audio (2, (int) c.sampleRate);
        audio.clear();
        addSine (audio, 0, c.loudHz, 0.5, c.sampleRate);
        addSine (audio, 1, c.faintHz, 0.5e-6, c.sampleRate); // -120 dB

        const Spectrum spectrum (audio, c.sampleRate);
        EXPECT_NEAR (spectrum.levelDb (c.loudHz, 1.0), 0.0, 0.01);
        EXPECT_NEAR (spectrum.levelDb (c.faintHz, 1.0), -120.0, 1.5);

        const auto strongestElsewhere = std::max ({ spectrum.strongest (0.0, c.loudHz - 150.0),
                                                    spectrum.strongest (c.loudHz + 150.0, c.faintHz - 150.0),
                                                    spectrum.strongest (c.faintHz + 150.0, c.sampleRate) });
        EXPECT_LT (10.0 * std::log10 (strongestElsewhere / spectrum.strongest (0.0, c.sampleRate)), -140.0);
    }
}

TEST (PlovernSpectrum, KeepsTheLoudestSecondWhateverTheBlocks)
{
    // At 100 Hz a second is 100 samples. Each case: the level of each second
    // in turn (the last may be shorter) and which one should be kept.
    constexpr double rate = 100.0;

    struct Case
    {
        const char* what;
        std::vector<float> levels;
        int lastLength; // of the last second
        int keptSecond;
    };

    const Case cases[] = {
        { "loudest in the middle", { 0.1f, 0.5f, 0.2f, 0.3f }, 100, 1 },
        { "loudest first", { 0.9f, 0.5f, 0.2f }, 100, 0 },
        { "a loud short last second", { 0.1f, 0.2f, 0.9f }, 60, 2 },
        { "a short last second, loud but too short to be the loudest", { 0.3f, 0.4f }, 10, 0 },
        { "shorter than a second", { 0.2f }, 37, 0 },
        { "equal seconds: the first", { 0.3f, 0.3f, 0.3f }, 100, 0 },
    };

    for (const auto& c : cases)
    {
        const auto numSeconds = (int) c.levels.size();
        const auto numSamples = (numSeconds - 1) * 100 + c.lastLength;
        juce::AudioBuffer<float> signal (2, numSamples);

        // A ramp so that each kept sample tells where it came from.
        for (int i = 0; i < numSamples; ++i)
        {
            signal.setSample (0, i, c.levels[(size_t) (i / 100)] * (float) (i % 100 + 1) / 100.0f);
            signal.setSample (1, i, -signal.getSample (0, i));
        }

        for (const auto blockSize : { 1, 7, 100, 4096 })
        {
            SCOPED_TRACE (juce::String (c.what) + ", blocks of " + juce::String (blockSize));
            plovern::LoudestSecond loudest (2, rate);

            for (int start = 0; start < numSamples; start += blockSize)
            {
                const auto count = std::min (blockSize, numSamples - start);
                juce::AudioBuffer<float> block (2, count);

                for (int channel = 0; channel < 2; ++channel)
                    block.copyFrom (channel, 0, signal, channel, start, count);

                loudest.add (block, count);
            }

            const auto expectedStart = c.keptSecond * 100;
            const auto expectedLength = std::min (100, numSamples - expectedStart);
            ASSERT_EQ (loudest.start(), expectedStart);
            ASSERT_EQ (loudest.length(), expectedLength);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < expectedLength; ++i)
                    ASSERT_EQ (loudest.channels()[(size_t) channel][(size_t) i], signal.getSample (channel, expectedStart + i)) << "channel " << channel << ", sample " << i;
        }
    }
}

TEST (PlovernSpectrum, ShowsTheTonesStandardQualityFoldsBack)
{
    // A 7 kHz sine at -6 dBFS driven hard through the FET stage at 48 kHz:
    // its harmonics above 24 kHz fold back (the 4th, 28 kHz, to 20 kHz; the
    // 5th, 35 kHz, to 13 kHz; the 6th, 42 kHz, to 6 kHz). High quality keeps
    // them far lower and leaves the harmonics that fit (14 and 21 kHz) alone.
    constexpr double rate = 48000.0;
    const auto folder = freshFolder ("spectrum-folding");
    const auto inFile = folder.getChildFile ("sine.wav");
    juce::AudioBuffer<float> sine (1, (int) (2.0 * rate));
    sine.clear();
    addSine (sine, 0, 7000.0, 0.5, rate);
    writeAudio (inFile, sine, rate);

    const auto render = [&] (const std::string& quality)
    {
        const auto outFile = folder.getChildFile (quality + ".wav");
        const auto result = runCli ({ "render", path (inFile), "-o", path (outFile), "--bits", "32f", "--set", "fet_ratio=ALL", "--set", "fet_input=30", "--set", "opto_on=off", "--set", "quality=" + quality });
        EXPECT_EQ (result.exitCode, 0) << result.err;

        // The second second: the stage has settled.
        const auto output = readAudio (outFile);
        juce::AudioBuffer<float> settled (1, (int) rate);
        settled.copyFrom (0, 0, output, 0, (int) rate, (int) rate);
        return Spectrum (settled, rate);
    };

    const auto standard = render ("Standard");
    const auto high = render ("High");

    for (const auto& [folded, atLeastDb] : { std::pair { 20000.0, 30.0 }, std::pair { 13000.0, 15.0 }, std::pair { 6000.0, 15.0 } })
    {
        SCOPED_TRACE (folded);
        EXPECT_GT (standard.levelDb (folded), -100.0) << "Standard should fold this harmonic back";
        EXPECT_LT (high.levelDb (folded), standard.levelDb (folded) - atLeastDb);
    }

    for (const auto harmonic : { 14000.0, 21000.0 })
        EXPECT_NEAR (high.levelDb (harmonic), standard.levelDb (harmonic), 1.5) << harmonic;
}
