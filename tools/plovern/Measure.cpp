#include "tools/plovern/Measure.h"

#include "dsp/VectorMath.h"
#include "tools/plovern/Status.h"

#include <ebur128.h>

#include <cmath>
#include <cstring>

namespace plovern
{
namespace
{
    using Floats8 = float __attribute__ ((vector_size (32)));
    using Ints8 = int __attribute__ ((vector_size (32)));
    using PhaseTaps = std::array<std::array<float, TruePeakMeter::maxTapsPerPhase>, TruePeakMeter::maxPhases>;

    // The largest magnitude of the phases between the samples, 8 outputs at a
    // time with each sum kept in a register: one load and one multiply-add per
    // tap and 8 outputs, and nothing stored. Each output sums its taps in the
    // same order wherever it falls, so the result does not depend on how the
    // signal is split into blocks. `current` is preceded by the history.
    template <int factor>
    PLOVERN_ALWAYS_INLINE inline float interpolatedPeakOf (const float* current, int numSamples, const PhaseTaps& taps)
    {
        constexpr auto tapsPerPhase = TruePeakMeter::tapsPerPhaseFor (factor);

        Floats8 peaks {};
        int i = 0;

        for (; i + 8 <= numSamples; i += 8)
        {
            for (int phase = 1; phase < factor; ++phase)
            {
                Floats8 sum {};

                for (int tap = 0; tap < tapsPerPhase; ++tap)
                {
                    Floats8 delayed; // an unaligned load
                    std::memcpy (&delayed, current + i - tap, sizeof (delayed));
                    sum += taps[(size_t) phase][(size_t) tap] * delayed;
                }

                const auto magnitude = (Floats8) ((Ints8) sum & 0x7fffffff);
                peaks = magnitude > peaks ? magnitude : peaks;
            }
        }

        auto peak = 0.0f;

        for (int lane = 0; lane < 8; ++lane)
            peak = std::max (peak, peaks[lane]);

        for (; i < numSamples; ++i)
        {
            for (int phase = 1; phase < factor; ++phase)
            {
                auto sum = 0.0f;

                for (int tap = 0; tap < tapsPerPhase; ++tap)
                    sum += taps[(size_t) phase][(size_t) tap] * current[i - tap];

                peak = std::max (peak, std::abs (sum));
            }
        }

        return peak;
    }

    // The tap count a constant, so the loops over taps and phases unroll.
    float interpolatedPeak (const float* current, int numSamples, const PhaseTaps& taps, int factor)
    {
        return factor == 4 ? interpolatedPeakOf<4> (current, numSamples, taps) : interpolatedPeakOf<2> (current, numSamples, taps);
    }

    PLOVERN_TARGET_AVX2_FMA float interpolatedPeakAvx2 (const float* current, int numSamples, const PhaseTaps& taps, int factor)
    {
        return factor == 4 ? interpolatedPeakOf<4> (current, numSamples, taps) : interpolatedPeakOf<2> (current, numSamples, taps);
    }
} // namespace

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
        tapsPerPhase = tapsPerPhaseFor (factor);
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

    if (factor > 1)
    {
        const auto interpolated = varlin::vec::hasFusedMultiplyAdd() ? interpolatedPeakAvx2 (current, numSamples, phaseTaps, factor)
                                                                     : interpolatedPeak (current, numSamples, phaseTaps, factor);
        largest = std::max (largest, interpolated);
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
