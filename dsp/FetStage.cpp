#include "dsp/FetStage.h"

#include "dsp/Decibels.h"
#include "dsp/SubBlocks.h"

#include <algorithm>

namespace varlin
{
namespace
{
    constexpr float silentPeak = 1.0e-9f;
} // namespace

void FetStage::prepare (double newSampleRate) noexcept
{
    shell.prepare (newSampleRate);
    settingsApplied = false;
    reset();
}

void FetStage::reset() noexcept
{
    gainReductionDb = 0.0f;
    shell.reset();
}

void FetStage::setParameters (const FetSettings& settings) noexcept
{
    if (settingsApplied && settings == appliedSettings)
        return;

    appliedSettings = settings;
    settingsApplied = true;

    // Half the input gain comes back off after the stage, so turning the input
    // up compresses harder without getting much louder.
    inputGain = decibelsToGain (settings.inputDb);
    makeupGain = decibelsToGain (settings.outputDb) * decibelsToGain (-0.5f * settings.inputDb);
    shell.tap.inputGain = inputGain;
    shell.tap.outputGain = makeupGain;
    shell.detectorHpfOn = settings.detectorHpf;

    knee.ratio = settings.ratio;
    knee.kneeDb = settings.allButtons ? 2.0f : 4.0f;

    const auto releaseScale = settings.allButtons ? 1.4f : 1.0f;
    gainBallistics.attackCoeff = onePoleCoeff (settings.attackMs * 0.001f, shell.sampleRate);
    gainBallistics.releaseCoeff = onePoleCoeff (settings.releaseMs * releaseScale * 0.001f, shell.sampleRate);

    auto drive = std::max (settings.inputDb, 0.0f) * 0.05f + 0.35f;

    if (settings.allButtons)
        drive += 0.6f;

    saturator.setShape (saturationBias, drive);
}

// Detector (optional sidechain high-pass, then the peak of both channels)
// and gain computer in decibels: the reduction the ballistics then follow.
template <int numChannels, typename Arithmetic>
PLOVERN_ALWAYS_INLINE inline void FetStage::wantedReductionDb (const float* const* gained, float* const* filtered, float* level, int length, int padded) noexcept
{
    const auto* const* detector = shell.detectorInput<numChannels, Arithmetic> (gained, filtered, length);

    for (int i = 0; i < length; ++i)
    {
        auto peak = silentPeak;

        for (int c = 0; c < numChannels; ++c)
            peak = std::max (peak, std::abs (detector[c][i]));

        level[i] = peak;
    }

    padTail (level, length, padded, 1.0f);
    vec::log10 (level, padded);

    for (int i = 0; i < length; ++i)
        level[i] = 20.0f * level[i] - thresholdDb;

    knee.gainReductionDbInPlace (level, length);
}

// The block runs in sub-blocks, each step over a whole sub-block: the
// element-wise ones as vector code, the recursions as tight scalar loops. The
// ballistics of one sub-block and the DC blockers of the one before it run in
// the same loop, so that their latencies overlap.
template <int numChannels, typename Arithmetic>
PLOVERN_ALWAYS_INLINE inline float FetStage::processBlock (float* const* channels, int numSamples) noexcept
{
    // Left uninitialised: only the tails past a sub-block's length are padded,
    // before each vector call, with values its function takes harmlessly.
    HpfInputBlock signal;
    float detected[2][subBlockSize];
    float dcDrive[2][subBlockSize];
    float level[subBlockSize];
    float gain[subBlockSize];
    const float* gained[2] { signal[0], signal[1] };
    float* filtered[2] { detected[0], detected[1] };
    float* previousOut[2] {};
    auto maxGrDb = 0.0f;

    DbBallisticsStep<Arithmetic> ballisticsStep { gainBallistics, gainReductionDb, level, gain };
    HpfRecursion<numChannels, Arithmetic> dcBlockerStep (shell.dcBlocker, dcDrive);
    const auto numSubBlocks = SubBlockSpan::countIn (numSamples);

    for (int k = 0; k < numSubBlocks; ++k)
    {
        const auto span = SubBlockSpan::at (k, numSamples);
        const auto length = span.length;
        const auto padded = vec::paddedLength (length);
        float* out[2] {};

        for (int c = 0; c < numChannels; ++c)
        {
            out[c] = channels[c] + span.start;

            for (int i = 0; i < length; ++i)
                signal[c][i] = inputGain * out[c][i];
        }

        // The ballistics run beside the previous sub-block's DC blockers.
        wantedReductionDb<numChannels, Arithmetic> (gained, filtered, level, length, padded);

        if (k == 0)
        {
            runTogether ({ length }, ballisticsStep);
        }
        else
        {
            dcBlockerStep.setOutput (previousOut, makeupGain);
            runTogether ({ length, subBlockSize }, ballisticsStep, dcBlockerStep);
        }

        // Gain reduction (dB) to gain exponents: 10^(-dB / 20).
        maxGrDb = std::max (maxGrDb, StageKernels<Arithmetic>::largest (gain, length));
        padTail (gain, length, padded, 0.0f);
        StageKernels<Arithmetic>::scaledExp10 (gain, padded, -0.05f);

        // Gain and saturation, then the DC blocker's input share for the next loop.
        float* shaped[2] { signal[0], signal[1] };
        shell.saturate<numChannels, Arithmetic> (saturator, gained, gain, shaped, length);

        for (int c = 0; c < numChannels; ++c)
            previousOut[c] = out[c];

        makeHpfDrive<numChannels> (shell.dcBlocker, signal, dcDrive, length);
    }

    StageShell::finishDcBlockers (dcBlockerStep, previousOut, makeupGain, numSamples);
    shell.finishTap<numChannels, Arithmetic> (channels);
    gainReductionDb = ballisticsStep.gainReductionDb;
    return maxGrDb;
}

float FetStage::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    return shell.process (*this, channels, numChannels, numSamples);
}

bool FetStage::hasFiniteState() const noexcept
{
    return allFinite (gainReductionDb) && shell.hasFiniteFilters();
}
} // namespace varlin
