#include "tools/plovern/Measure.h"

#include "dsp/VectorMath.h"
#include "tools/plovern/Status.h"

#include <ebur128.h>

#include <cfloat>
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

namespace
{
    // The histogram's bins, 0.1 LU wide from -70 LUFS: their lower edges and
    // the energy each stands for, as libebur128 has them.
    struct LoudnessBins
    {
        std::array<double, IntegratedLoudness::numBins> lowerEdges, energies;

        LoudnessBins()
        {
            for (size_t i = 0; i < lowerEdges.size(); ++i)
            {
                lowerEdges[i] = std::pow (10.0, ((double) i / 10.0 - 70.0 + 0.691) / 10.0);
                energies[i] = std::pow (10.0, ((double) i / 10.0 - 69.95 + 0.691) / 10.0);
            }
        }

        // The bin holding `energy`, which is at least the lowest edge.
        size_t indexOf (double energy) const
        {
            size_t low = 0, high = lowerEdges.size();

            do
            {
                const auto middle = (low + high) / 2;

                if (energy >= lowerEdges[middle])
                    low = middle;
                else
                    high = middle;
            } while (high - low != 1);

            return low;
        }
    };

    const LoudnessBins& loudnessBins()
    {
        static const LoudnessBins bins;
        return bins;
    }
} // namespace

IntegratedLoudness::IntegratedLoudness (int channels, double sampleRate)
    : numChannels (channels)
{
    jassert (numChannels >= 1 && numChannels <= 2);

    const auto rate = (double) std::lround (sampleRate);
    subBlockLength = (int) ((std::lround (sampleRate) + 5) / 10);

    // The high shelf of the head's acoustics, then the high-pass (BS.1770's
    // "RLB" weighting), from their analogue prototypes as libebur128 derives them.
    auto f0 = 1681.974450955533;
    const auto gainDb = 3.999843853973347;
    auto q = 0.7071752369554196;
    auto k = std::tan (juce::MathConstants<double>::pi * f0 / rate);
    const auto vh = std::pow (10.0, gainDb / 20.0);
    const auto vb = std::pow (vh, 0.4996667741545416);
    const auto a0 = 1.0 + k / q + k * k;
    const double pb[3] = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0 };
    const double pa[3] = { 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };

    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan (juce::MathConstants<double>::pi * f0 / rate);
    const double rb[3] = { 1.0, -2.0, 1.0 };
    const double ra[3] = { 1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k), (1.0 - k / q + k * k) / (1.0 + k / q + k * k) };

    b = { pb[0] * rb[0], pb[0] * rb[1] + pb[1] * rb[0], pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0], pb[1] * rb[2] + pb[2] * rb[1], pb[2] * rb[2] };
    a = { pa[0] * ra[0], pa[0] * ra[1] + pa[1] * ra[0], pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0], pa[1] * ra[2] + pa[2] * ra[1], pa[2] * ra[2] };
}

namespace
{
    using Doubles2 = double __attribute__ ((vector_size (16)));

    struct KWeightingState
    {
        Doubles2 s1, s2, s3, s4, sumOfSquares;
    };

    // The filter over `numSamples` frames (lane 1 silent for mono), adding the
    // squares of its output. In registers for the loop: the compiler cannot
    // tell the state from the samples.
    PLOVERN_ALWAYS_INLINE inline void kWeightOf (const float* left, const float* right, double rightGain, int numSamples, const std::array<double, 5>& b, const std::array<double, 5>& a, KWeightingState& state)
    {
        auto [s1, s2, s3, s4, sum] = state;

        for (int i = 0; i < numSamples; ++i)
        {
            Doubles2 x = { (double) left[i], (double) right[i] * rightGain };
            x = x - x == 0.0 ? x : 0.0; // NaN and infinity as silence

            // The previous output's term last, so the next sample waits on one
            // multiply and subtraction only.
            const auto s0 = ((x - a[2] * s2) - a[3] * s3 - a[4] * s4) - a[1] * s1;
            const auto y = b[0] * s0 + b[1] * s1 + b[2] * s2 + b[3] * s3 + b[4] * s4;
            sum += y * y;
            s4 = s3;
            s3 = s2;
            s2 = s1;
            s1 = s0;
        }

        state = { s1, s2, s3, s4, sum };
    }

    void kWeight (const float* left, const float* right, double rightGain, int numSamples, const std::array<double, 5>& b, const std::array<double, 5>& a, KWeightingState& state)
    {
        kWeightOf (left, right, rightGain, numSamples, b, a, state);
    }

    // The same operations (AVX without FMA: nothing is fused, so the same
    // results), in its three-operand instructions: fewer register copies.
    [[gnu::target ("avx"), gnu::noinline]] void kWeightAvx (const float* left, const float* right, double rightGain, int numSamples, const std::array<double, 5>& b, const std::array<double, 5>& a, KWeightingState& state)
    {
        kWeightOf (left, right, rightGain, numSamples, b, a, state);
    }
} // namespace

void IntegratedLoudness::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    const auto* left = block.getReadPointer (0);
    const auto* right = block.getReadPointer (numChannels - 1);
    const auto rightGain = numChannels > 1 ? 1.0 : 0.0; // mono: the second lane stays silent
    const auto withAvx = varlin::vec::hasFusedMultiplyAdd();
    KWeightingState state { v1, v2, v3, v4, subBlockSum };

    for (int i = 0; i < numSamples;)
    {
        const auto count = std::min (numSamples - i, subBlockLength - subBlockFilled);

        if (withAvx)
            kWeightAvx (left + i, right + i, rightGain, count, b, a, state);
        else
            kWeight (left + i, right + i, rightGain, count, b, a, state);

        i += count;
        subBlockFilled += count;

        if (subBlockFilled == subBlockLength)
        {
            subBlockSum = state.sumOfSquares;
            endSubBlock();
            state.sumOfSquares = subBlockSum;
        }
    }

    // Denormals would slow every later sample down.
    const auto flush = [] (Doubles2 v)
    { return v < 0.0 ? (-v < DBL_MIN ? 0.0 : v) : (v < DBL_MIN ? 0.0 : v); };
    v1 = flush (state.s1);
    v2 = flush (state.s2);
    v3 = flush (state.s3);
    v4 = flush (state.s4);
    subBlockSum = state.sumOfSquares;
}

void IntegratedLoudness::endSubBlock()
{
    lastSubBlocks[(size_t) (subBlocksDone++ % 4)] = subBlockSum;
    subBlockSum = Doubles2 {};
    subBlockFilled = 0;

    if (subBlocksDone < 4)
        return;

    const auto total = lastSubBlocks[0] + lastSubBlocks[1] + lastSubBlocks[2] + lastSubBlocks[3];
    const auto energy = (total[0] + total[1]) / (double) (4 * subBlockLength);
    const auto& bins = loudnessBins();

    if (energy >= bins.lowerEdges[0])
        ++blocksPerBin[bins.indexOf (energy)];
}

double IntegratedLoudness::lufs() const
{
    const auto& bins = loudnessBins();
    auto sum = 0.0;
    juce::int64 count = 0;

    for (size_t i = 0; i < blocksPerBin.size(); ++i)
    {
        sum += (double) blocksPerBin[i] * bins.energies[i];
        count += blocksPerBin[i];
    }

    if (count == 0)
        return -std::numeric_limits<double>::infinity();

    // The relative gate, 10 LU below the mean of the blocks above -70 LUFS.
    const auto threshold = sum / (double) count * std::pow (10.0, -10.0 / 10.0);
    size_t first = 0;

    if (threshold >= bins.lowerEdges[0])
    {
        first = bins.indexOf (threshold);

        if (threshold > bins.energies[first])
            ++first;
    }

    sum = 0.0;
    count = 0;

    for (auto i = first; i < blocksPerBin.size(); ++i)
    {
        sum += (double) blocksPerBin[i] * bins.energies[i];
        count += blocksPerBin[i];
    }

    if (count == 0)
        return -std::numeric_limits<double>::infinity();

    return 10.0 * (std::log (sum / (double) count) / std::log (10.0)) - 0.691;
}

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate, bool measureRange)
    : integrated (numChannels, sampleRate)
{
    if (! measureRange)
        return;

    rangeState = ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (sampleRate), EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM);

    if (rangeState == nullptr)
        throw Failure { "cannot measure loudness at " + juce::String (sampleRate) + " Hz" };
}

LoudnessMeter::~LoudnessMeter()
{
    if (rangeState != nullptr)
        ebur128_destroy (&rangeState);
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    integrated.add (block, numSamples);

    if (rangeState == nullptr)
        return;

    const auto numChannels = block.getNumChannels();
    interleaved.resize ((size_t) (numChannels * numSamples));

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* source = block.getReadPointer (channel);

        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) (i * numChannels + channel)] = std::isfinite (source[i]) ? source[i] : 0.0f;
    }

    ebur128_add_frames_float (rangeState, interleaved.data(), (size_t) numSamples);
}

double LoudnessMeter::loudnessRangeLu() const
{
    double range = std::numeric_limits<double>::quiet_NaN();

    if (rangeState != nullptr)
        ebur128_loudness_range (rangeState, &range);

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
