#include "dsp/OptoStage.h"

#include "dsp/Decibels.h"
#include "dsp/SubBlocks.h"

#include <algorithm>

namespace varlin
{
namespace
{
    constexpr float silentPower = 1.0e-12f;

    // The detector's mean square: values[i] holds the input share (1 - k) x^2
    // and is replaced by the mean, one multiply-add per sample (as onePoleStep).
    template <typename Arithmetic>
    struct MeanSquareStep
    {
        float coeff = 0.0f;
        float meanSquare = 0.0f;
        float* values = nullptr;

        PLOVERN_ALWAYS_INLINE void operator() (int i) noexcept
        {
            meanSquare = Arithmetic::mulAdd (meanSquare, coeff, values[i]);
            values[i] = meanSquare;
        }
    };

    // The slow release time T (in samples) follows the memory; its coefficient
    // exp (-1 / T) by the series to the square, since 1 / T stays below 1e-3
    // (the error is far below a float's rounding step).
    template <typename Arithmetic>
    PLOVERN_ALWAYS_INLINE inline float slowReleaseCoeff (float memory, float rangeSamples, float restedSamples) noexcept
    {
        const auto step = 1.0f / Arithmetic::mulAdd (memory, rangeSamples, restedSamples);
        return Arithmetic::mulAdd (step, Arithmetic::mulAdd (step, 0.5f, -1.0f), 1.0f);
    }

    // The memory that slows the slow release: charging towards 1 while the gain
    // reduction is above a threshold, decaying towards 0 below it. Each step is
    // memory k + share: (k, 1 - k) charging, (k, 0) decaying.
    struct MemoryCoeffs
    {
        float charge = 0.0f;
        float decay = 0.0f;

        float coeff (bool charging) const noexcept { return charging ? charge : decay; }
        float share (bool charging) const noexcept { return charging ? 1.0f - charge : 0.0f; }

        template <typename Arithmetic>
        PLOVERN_ALWAYS_INLINE float next (float memory, bool charging) const noexcept
        {
            return Arithmetic::mulAdd (memory, coeff (charging), share (charging));
        }
    };

    // The memory stepped in one mode only: output[i] is the memory sample i
    // starts from. A prediction, checked against the reduction afterwards.
    template <typename Arithmetic>
    struct MemoryInOneModeStep
    {
        float coeff = 0.0f;
        float share = 0.0f;
        float memory = 0.0f;
        float* output = nullptr;

        void setMode (const MemoryCoeffs& coeffs, bool charging) noexcept
        {
            coeff = coeffs.coeff (charging);
            share = coeffs.share (charging);
        }

        PLOVERN_ALWAYS_INLINE void operator() (int i) noexcept
        {
            output[i] = memory;
            memory = Arithmetic::mulAdd (memory, coeff, share);
        }
    };

    // The fast and slow releases, whose mean is the gain reduction; writes
    // twice the reduction (their sum) to output[i].
    template <typename Arithmetic>
    struct TwoPartRelease
    {
        DbBallistics fast, slow;
        float fastDb = 0.0f;
        float slowDb = 0.0f;
        float chargeAboveDb = 0.0f;
        const float* targetDb = nullptr;
        float* output = nullptr;

        // One sample, with the slow release coefficient given; returns whether
        // the memory charges after it.
        PLOVERN_ALWAYS_INLINE bool follow (int i, float slowCoeff) noexcept
        {
            slow.releaseCoeff = slowCoeff;
            fastDb = fast.next<Arithmetic> (fastDb, targetDb[i]);
            slowDb = slow.next<Arithmetic> (slowDb, targetDb[i]);
            const auto twiceGainReductionDb = fastDb + slowDb;
            output[i] = twiceGainReductionDb;
            return twiceGainReductionDb > 2.0f * chargeAboveDb;
        }
    };

    // The two-part release with the memory that sets its slow half. The memory
    // changes mode rarely, so it is first stepped for a whole sub-block in the
    // mode it ended the last one in (predictMemory, then memoryStep run beside
    // other recursions), and the slow release coefficients it sets are taken as
    // vector code. follow() then checks the mode sample by sample; where it
    // changes, the rest of the sub-block runs one sample at a time.
    template <typename Arithmetic>
    struct ProgramDependentRelease
    {
        TwoPartRelease<Arithmetic> follower;
        MemoryCoeffs memoryCoeffs;
        MemoryInOneModeStep<Arithmetic> memoryStep;
        float* slowCoeff = nullptr;
        float rangeSamples = 0.0f;
        float restedSamples = 0.0f;
        // Whether the memory charged after the last sample followed.
        bool charging = false;

        void predictMemory() noexcept { memoryStep.setMode (memoryCoeffs, charging); }

        // The release over one sub-block, whose memory predictMemory() and
        // memoryStep have written.
        PLOVERN_ALWAYS_INLINE void follow (int length) noexcept
        {
            const auto* memoryAt = memoryStep.output;

            for (int i = 0; i < length; ++i)
                slowCoeff[i] = slowReleaseCoeff<Arithmetic> (memoryAt[i], rangeSamples, restedSamples);

            int i = 0;

            while (i < length && follower.follow (i, slowCoeff[i]) == charging)
                ++i;

            if (i < length)
            {
                // Sample i changed the mode: the memory after it follows the new one.
                charging = ! charging;
                auto cell = memoryCoeffs.next<Arithmetic> (memoryAt[i], charging);

                for (++i; i < length; ++i)
                {
                    charging = follower.follow (i, slowReleaseCoeff<Arithmetic> (cell, rangeSamples, restedSamples));
                    cell = memoryCoeffs.next<Arithmetic> (cell, charging);
                }

                memoryStep.memory = cell;
            }
        }
    };
} // namespace

void OptoStage::prepare (double newSampleRate) noexcept
{
    shell.prepare (newSampleRate);
    const auto sampleRate = shell.sampleRate;

    fast.attackCoeff = onePoleCoeff ((float) attackSeconds, sampleRate);
    fast.releaseCoeff = onePoleCoeff ((float) fastReleaseSeconds, sampleRate);
    slow.attackCoeff = fast.attackCoeff;
    memoryChargeCoeff = onePoleCoeff (memoryChargeSeconds, sampleRate);
    memoryDecayCoeff = onePoleCoeff (memoryDecaySeconds, sampleRate);
    powerCoeff = onePoleCoeff ((float) powerSeconds, sampleRate);
    slowReleaseRestedSamples = (float) (slowReleaseRestedSeconds * sampleRate);
    slowReleaseRangeSamples = (float) (slowReleaseRangeSeconds * sampleRate);

    saturator.setShape (saturationBias, saturationDrive);
    reset();
}

void OptoStage::reset() noexcept
{
    fastGrDb = 0.0f;
    slowGrDb = 0.0f;
    memory = 0.0f;
    memoryCharging = false;
    power = 0.0f;
    shell.reset();
}

void OptoStage::setParameters (const OptoSettings& settings) noexcept
{
    const auto amount = settings.peakReductionPercent * 0.01f;
    threshold = amount >= 0.0f ? deepestThresholdDb * std::min (amount, 1.0f) : 0.0f;
    knee.ratio = settings.limit ? 10.0f : 3.0f;
    knee.kneeDb = settings.limit ? 6.0f : 12.0f;

    if (settings.gainDb != outputGainDb)
    {
        outputGain = decibelsToGain (settings.gainDb);
        outputGainDb = settings.gainDb;
        shell.tap.outputGain = outputGain;
    }

    shell.detectorHpfOn = settings.detectorHpf;
}

// The first sub-block's mean square, with its memory (see below), which
// depends only on where the last block left it.
template <int numChannels, typename Arithmetic, typename MeanStep, typename Release>
PLOVERN_ALWAYS_INLINE inline void OptoStage::startFirstSubBlock (float* const* channels, int numSamples, float* const* filtered, MeanStep& meanStep, Release& release) noexcept
{
    const auto first = SubBlockSpan::at (0, numSamples);
    takeSquares<numChannels, Arithmetic> (channels, first, filtered, meanStep.values);
    release.predictMemory();
    runTogether ({ first.length, first.length }, meanStep, release.memoryStep);
    targetReductionDb (meanStep.values, first.length);
}

// Twice the reduction (dB) to gain exponents, 10^(-dB / 20), then gain and
// saturation into the signal, and the DC blockers' input share; returns the
// sub-block's largest reduction.
template <int numChannels, typename Arithmetic>
PLOVERN_ALWAYS_INLINE inline float OptoStage::applyGain (float* const* out, float* gain, HpfInputBlock& signal, float (&dcDrive)[2][subBlockSize], int length) noexcept
{
    const auto padded = vec::paddedLength (length);
    const auto largestGrDb = 0.5f * StageKernels<Arithmetic>::largest (gain, length);
    padTail (gain, length, padded, 0.0f);
    StageKernels<Arithmetic>::scaledExp10 (gain, padded, -0.025f);

    float* shaped[2] { signal[0], signal[1] };
    shell.saturate<numChannels, Arithmetic> (saturator, out, gain, shaped, length);

    makeHpfDrive<numChannels> (shell.dcBlocker, signal, dcDrive, length);
    return largestGrDb;
}

// As in the FET stage: element-wise steps as vector code over each sub-block,
// the recursions as tight scalar loops. The detector's mean square of the next
// sub-block and the DC blockers of the one before run in the same loop, so
// that their latencies overlap. (The release recursions run alone: beside
// them the loop would need more registers than there are.)
template <int numChannels, typename Arithmetic>
PLOVERN_ALWAYS_INLINE inline float OptoStage::processBlock (float* const* channels, int numSamples) noexcept
{
    // Left uninitialised: only the tails past a sub-block's length are padded,
    // before each vector call, with values its function takes harmlessly.
    HpfInputBlock signal;
    float detected[2][subBlockSize];
    float dcDrive[2][subBlockSize];
    float level[2][subBlockSize];
    float gain[subBlockSize];
    float memoryAt[subBlockSize];
    float slowCoeff[subBlockSize];
    float* filtered[2] { detected[0], detected[1] };
    float* previousOut[2] {};
    auto maxGrDb = 0.0f;

    MeanSquareStep<Arithmetic> meanStep { powerCoeff, power, level[0] };
    ProgramDependentRelease<Arithmetic> release { { fast, slow, fastGrDb, slowGrDb, memoryChargeAboveDb, level[0], gain },
                                                  { memoryChargeCoeff, memoryDecayCoeff },
                                                  { 0.0f, 0.0f, memory, memoryAt },
                                                  slowCoeff,
                                                  slowReleaseRangeSamples,
                                                  slowReleaseRestedSamples,
                                                  memoryCharging };
    HpfRecursion<numChannels, Arithmetic> dcBlockerStep (shell.dcBlocker, dcDrive);
    const auto numSubBlocks = SubBlockSpan::countIn (numSamples);

    if (numSubBlocks > 0)
        startFirstSubBlock<numChannels, Arithmetic> (channels, numSamples, filtered, meanStep, release);

    for (int k = 0; k < numSubBlocks; ++k)
    {
        const auto span = SubBlockSpan::at (k, numSamples);
        const auto length = span.length;
        const auto next = k + 1 < numSubBlocks ? SubBlockSpan::at (k + 1, numSamples) : SubBlockSpan {};
        release.follower.targetDb = level[k & 1];
        meanStep.values = level[(k + 1) & 1];

        if (next.length > 0)
            takeSquares<numChannels, Arithmetic> (channels, next, filtered, meanStep.values);

        if (k > 0)
            dcBlockerStep.setOutput (previousOut, outputGain);

        // The memory is stepped ahead for this sub-block beside the next one's
        // mean square and the last one's DC blockers (see ProgramDependentRelease).
        release.predictMemory();

        if (k > 0 && next.length > 0)
            runTogether ({ next.length, subBlockSize, length }, meanStep, dcBlockerStep, release.memoryStep);
        else if (k > 0)
            runTogether ({ subBlockSize, length }, dcBlockerStep, release.memoryStep);
        else if (next.length > 0)
            runTogether ({ next.length }, meanStep);

        if (next.length > 0)
            targetReductionDb (meanStep.values, next.length);

        release.follow (length);

        for (int c = 0; c < numChannels; ++c)
            previousOut[c] = channels[c] + span.start;

        maxGrDb = std::max (maxGrDb, applyGain<numChannels, Arithmetic> (previousOut, gain, signal, dcDrive, length));
    }

    StageShell::finishDcBlockers (dcBlockerStep, previousOut, outputGain, numSamples);
    shell.finishTap<numChannels, Arithmetic> (channels);
    fastGrDb = release.follower.fastDb;
    slowGrDb = release.follower.slowDb;
    memory = release.memoryStep.memory;
    memoryCharging = release.charging;
    power = meanStep.meanSquare;
    return maxGrDb;
}

// Detector: optional sidechain high-pass, the louder channel's square, and the
// 3 ms mean's input share (1 - k) x^2 taken beside the squares, so that the
// mean's recursion is one multiply-add per sample (as onePoleStep).
template <int numChannels, typename Arithmetic>
PLOVERN_ALWAYS_INLINE inline void OptoStage::takeSquares (float* const* channels, SubBlockSpan span, float* const* filtered, float* squares) noexcept
{
    const float* input[2] {};

    for (int c = 0; c < numChannels; ++c)
        input[c] = channels[c] + span.start;

    const auto* const* detector = shell.detectorInput<numChannels, Arithmetic> (input, filtered, span.length);
    const auto powerShare = 1.0f - powerCoeff;

    for (int i = 0; i < span.length; ++i)
    {
        auto peakSquare = 0.0f;

        for (int c = 0; c < numChannels; ++c)
            peakSquare = std::max (peakSquare, detector[c][i] * detector[c][i]);

        squares[i] = powerShare * peakSquare;
    }
}

// The mean squares to the gain reduction they ask for, in place. Twice the
// mean square makes a sine read its peak level.
PLOVERN_ALWAYS_INLINE inline void OptoStage::targetReductionDb (float* levels, int length) const noexcept
{
    for (int i = 0; i < length; ++i)
        levels[i] = std::max (2.0f * levels[i], silentPower);

    padTail (levels, length, vec::paddedLength (length), 1.0f);
    vec::log10 (levels, vec::paddedLength (length));

    for (int i = 0; i < length; ++i)
        levels[i] = 10.0f * levels[i] - threshold;

    knee.gainReductionDbInPlace (levels, length);
}

float OptoStage::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    return shell.process (*this, channels, numChannels, numSamples);
}

bool OptoStage::hasFiniteState() const noexcept
{
    return allFinite (fastGrDb, slowGrDb, memory, power) && shell.hasFiniteFilters();
}
} // namespace varlin
