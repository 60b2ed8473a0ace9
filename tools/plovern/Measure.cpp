#include "tools/plovern/Measure.h"

#include "dsp/VectorMath.h"
#include "tools/plovern/Status.h"

#include <ebur128.h>

#include <cmath>

namespace plovern
{
float gainToDb (double gain)
{
    return (float) (20.0 * std::log10 (std::max (1.0e-9, gain)));
}

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate, bool measureRange)
    : rangeMeasured (measureRange)
{
    // True peak is measured by TruePeakMeter, and the short-term loudness the
    // range needs only when the range is shown: each mode costs a pass of its own.
    const auto mode = (measureRange ? EBUR128_MODE_LRA : 0) | EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM;
    state = ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (sampleRate), mode);

    if (state == nullptr)
        throw Failure { "cannot measure loudness at " + juce::String (sampleRate) + " Hz" };
}

LoudnessMeter::~LoudnessMeter()
{
    ebur128_destroy (&state);
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    const auto numChannels = block.getNumChannels();
    interleaved.resize ((size_t) (numChannels * numSamples));

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* source = block.getReadPointer (channel);

        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) (i * numChannels + channel)] = std::isfinite (source[i]) ? source[i] : 0.0f;
    }

    ebur128_add_frames_float (state, interleaved.data(), (size_t) numSamples);
}

double LoudnessMeter::integratedLufs() const
{
    double lufs = 0.0;
    ebur128_loudness_global (state, &lufs);
    return lufs;
}

double LoudnessMeter::loudnessRangeLu() const
{
    double range = std::numeric_limits<double>::quiet_NaN();

    if (rangeMeasured)
        ebur128_loudness_range (state, &range);

    return range;
}

TruePeakMeter::TruePeakMeter (int numChannels, double sampleRate)
{
    factor = sampleRate < 96000.0 ? 4 : (sampleRate < 192000.0 ? 2 : 1);

    if (factor > 1)
    {
        // Tap j of the prototype filter belongs to phase j % factor. Phase 0 is
        // zero but for the centre tap, which is 1: it gives back the samples
        // themselves, so only the phases between them are computed.
        tapsPerPhase = (numTaps - 2) / factor + 1;
        historyLength = tapsPerPhase - 1;

        for (int j = 0; j < numTaps; ++j)
        {
            const auto phase = j % factor;

            if (phase == 0)
                continue;

            const auto m = (double) j - (double) (numTaps - 1) / 2.0;
            const auto x = m * juce::MathConstants<double>::pi / (double) factor;
            const auto hann = 0.5 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * (double) j / (double) (numTaps - 1)));
            phaseTaps[(size_t) phase][(size_t) (j / factor)] = (float) (std::sin (x) / x * hann);
        }
    }

    windows.assign ((size_t) numChannels, std::vector<float> ((size_t) historyLength));
}

void TruePeakMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    if (numSamples <= 0)
        return;

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
        addChannel (windows[(size_t) channel], block.getReadPointer (channel), numSamples);
}

void TruePeakMeter::addChannel (std::vector<float>& window, const float* samples, int numSamples)
{
    window.resize ((size_t) (historyLength + numSamples));
    auto* current = window.data() + historyLength;

    // v - v is 0 only for a finite v: a comparison the compiler can vectorise.
    for (int i = 0; i < numSamples; ++i)
        current[i] = samples[i] - samples[i] == 0.0f ? samples[i] : 0.0f;

    largest = std::max (largest, varlin::vec::peakMagnitude (current, numSamples));

    sums.resize ((size_t) numSamples);

    for (int phase = 1; phase < factor; ++phase)
    {
        std::fill (sums.begin(), sums.end(), 0.0f);

        // One tap over the whole block at a time, so each pass is a plain
        // multiply-add over contiguous floats.
        for (int tap = 0; tap < tapsPerPhase; ++tap)
        {
            const auto coefficient = phaseTaps[(size_t) phase][(size_t) tap];
            const auto* delayed = current - tap;
            auto* sum = sums.data();

            for (int i = 0; i < numSamples; ++i)
                sum[i] += coefficient * delayed[i];
        }

        largest = std::max (largest, varlin::vec::peakMagnitude (sums.data(), numSamples));
    }

    // The newest samples become the next block's history.
    std::copy (window.end() - historyLength, window.end(), window.begin());
}

void LevelFigures::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    blockPeak = 0.0f;

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const auto* samples = block.getReadPointer (channel);
        std::array<double, 8> blockSums {};
        const auto channelPeak = varlin::vec::measure (samples, numSamples, blockSums.data());

        if (std::isfinite (channelPeak))
        {
            for (size_t i = 0; i < blockSums.size(); ++i)
                partialSums[i] += blockSums[i];

            blockPeak = std::max (blockPeak, channelPeak);
            count += numSamples;
            continue;
        }

        // Rare: leave the non-finite samples out one by one.
        for (int i = 0; i < numSamples; ++i)
        {
            if (! std::isfinite (samples[i]))
            {
                ++nonFinite;
                continue;
            }

            blockPeak = std::max (blockPeak, std::abs (samples[i]));
            partialSums[0] += (double) samples[i] * (double) samples[i];
            ++count;
        }
    }

    peak = std::max (peak, blockPeak);
}

float LevelFigures::peakDb() const
{
    return gainToDb (peak);
}

float LevelFigures::rmsDb() const
{
    auto sumOfSquares = 0.0;

    for (const auto partial : partialSums)
        sumOfSquares += partial;

    return gainToDb (count > 0 ? std::sqrt (sumOfSquares / (double) count) : 0.0);
}
} // namespace plovern
