/*
 * Runs audio through two compressor stages, in series or in parallel, then applies dry/wet mix,
 * loudness matching, a dry comparison fade and output gain. Both stages work in place: a detector
 * shared by the channels yields a target reduction in dB, which is smoothed, applied as gain, then
 * followed by biased tanh saturation and a DC blocker. Filter, envelope and smoother state carries
 * over between blocks, so prepare must come before process. Engine::process pushes the settings
 * into the stages at the start of each block and keeps an untouched copy of the input for the mix,
 * matching and comparison.
 */
#include "support/ReferenceEngine.h"

#include <algorithm>
#include <cmath>
#include <math.h>

namespace reference
{
namespace
{
    // Static soft-knee curve: zero below the knee, quadratic inside it, a straight line above.
    // With ratio 4 and a 4 dB knee the slope is 0.75, so 0 dB over gives 0.75 * 2 * 2 / 8 = 0.375
    // dB, and 2 dB over gives 1.5 dB from either formula, so the curve has no jump.
    float kneeGainReductionDb (float overDb, float ratio, float kneeDb) noexcept
    {
        const auto slope = 1.0f - 1.0f / ratio;

        if (2.0f * overDb < -kneeDb)
            return 0.0f;

        // The kneeDb test keeps a zero-width knee away from the division below, which overDb == 0
        // would otherwise reach.
        if (kneeDb > 0.0f && 2.0f * std::abs (overDb) <= kneeDb)
        {
            const auto intoKnee = overDb + kneeDb / 2.0f;
            return slope * (intoKnee * intoKnee) / (2.0f * kneeDb);
        }

        return slope * overDb;
    }

    // Feedback factor for target + k * (state - target): after the given time about 37% of the
    // distance is left. At 0.01 s and 48 kHz it is exp(-1/480), about 0.998. A time of zero or
    // less gives 0, which jumps straight to the target.
    float onePoleCoeff (double seconds, double sampleRate) noexcept
    {
        return seconds > 0.0 ? (float) std::exp (-1.0 / (seconds * sampleRate)) : 0.0f;
    }

    // The detector filter gets the smaller coefficient (about 0.988 against 0.9993 at 48 kHz), so
    // it removes more low end than the DC blocker does.
    void setStageFilterCoefficients (OnePoleHpf (&detectorHpf)[2], OnePoleHpf (&dcBlocker)[2], double sampleRate) noexcept
    {
        const auto detectorCoeff = (float) std::exp (-565.4866776461622 / sampleRate);
        const auto dcCoeff = (float) std::exp (-31.4159265358979 / sampleRate);

        for (auto& filter : detectorHpf)
            filter.coeff = detectorCoeff;

        for (auto& filter : dcBlocker)
            filter.coeff = dcCoeff;
    }

    // Amplitude gain, so 20 dB gives 10 and -20 dB gives 0.1.
    float decibelsToGain (float decibels) noexcept
    {
        return ::exp10f (0.05f * decibels);
    }
} // namespace

// Passes changes and forgets constants: while x holds still, x - prevIn is zero and the output
// shrinks by coeff per sample. The history belongs to one signal, so each channel needs its own
// instance.
float OnePoleHpf::process (float x) noexcept
{
    const auto y = coeff * (prevOut + x - prevIn);
    prevIn = x;
    prevOut = y;
    return y;
}

void OnePoleHpf::reset() noexcept
{
    prevIn = 0.0f;
    prevOut = 0.0f;
}

//==============================================================================
void FetStage::prepare (double newSampleRate) noexcept
{
    // Must be stored before setParameters runs, since the attack and release coefficients are
    // derived from it there.
    sampleRate = newSampleRate;
    setStageFilterCoefficients (detectorHpf, dcBlocker, sampleRate);
    reset();
}

// Clears signal history only; coefficients and parameters stay in force.
void FetStage::reset() noexcept
{
    gainReductionDb = 0.0f;

    for (auto& f : detectorHpf)
        f.reset();

    for (auto& f : dcBlocker)
        f.reset();
}

void FetStage::setParameters (float inputDb, float outputDb, float attackMs, float releaseMs, int ratioIndex, bool useDetectorHpf) noexcept
{
    static constexpr float ratios[] = { 4.0f, 8.0f, 12.0f, 20.0f, 30.0f };
    const auto isAll = ratioIndex == 4;

    inputGain = ::exp10f (0.05f * inputDb);
    // Takes back half of the input gain in dB at the output: +12 dB in is met by -6 dB here.
    inputCompensation = ::exp10f (0.05f * (-0.5f * inputDb));
    outputGain = ::exp10f (0.05f * outputDb);
    detectorHpfOn = useDetectorHpf;
    // The clamp keeps an out-of-range index from reading past the table.
    ratio = ratios[std::clamp (ratioIndex, 0, 4)];
    kneeDb = isAll ? 2.0f : 4.0f;

    const auto releaseScale = isAll ? 1.4f : 1.0f;
    const auto attackSeconds = attackMs * 0.001f;
    const auto releaseSeconds = releaseMs * releaseScale * 0.001f;
    attackCoeff = onePoleCoeff (attackSeconds, sampleRate);
    releaseCoeff = onePoleCoeff (releaseSeconds, sampleRate);

    // Only positive input gain adds drive: 20 dB gives 1.35, while 0 dB or less stays at 0.35.
    drive = std::max (inputDb, 0.0f) * 0.05f + 0.35f;

    if (isAll)
        drive += 0.6f;
}

// Returns the largest smoothed reduction in the block, in dB. At most two channels are processed,
// as there are two filters of each sort; further channels are left as they came.
float FetStage::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    const auto numProcessed = std::min (numChannels, 2);
    const auto saturate = drive > 1.0e-4f;
    // Output of the biased tanh for silence; subtracting it makes zero in give zero out. driveNorm
    // is the slope of the curve at that point, so dividing by it gives quiet signals unity gain.
    const auto driveOffset = std::tanh (0.15f * drive);
    const auto driveNorm = (1.0f - driveOffset * driveOffset) * drive;
    const auto makeup = outputGain * inputCompensation;
    auto maxGr = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        auto peak = 0.0f;

        for (int c = 0; c < numProcessed; ++c)
        {
            const auto x = inputGain * channels[c][i];
            // The gained sample is written back because the second channel loop reads it from the
            // buffer.
            channels[c][i] = x;
            const auto d = detectorHpfOn ? detectorHpf[c].process (x) : x;
            // The louder channel sets the reduction for both, which keeps the stereo image from
            // shifting.
            peak = std::max (peak, std::abs (d));
        }

        // The floor avoids log10(0). Adding 10 puts the threshold at -10 dB: a peak of 1.0 is 10
        // dB over, which at ratio 4 asks for 7.5 dB of reduction.
        const auto overDb = 20.0f * std::log10 (std::max (peak, 1.0e-9f)) + 10.0f;
        const auto target = kneeGainReductionDb (overDb, ratio, kneeDb);
        // Attack applies while reduction has to grow, release while it falls back.
        const auto k = target > gainReductionDb ? attackCoeff : releaseCoeff;
        gainReductionDb = target + k * (gainReductionDb - target);

        const auto gain = ::exp10f (-0.05f * gainReductionDb);

        for (int c = 0; c < numProcessed; ++c)
        {
            auto x = channels[c][i] * gain;

            if (saturate)
                x = (std::tanh ((x + 0.15f) * drive) - driveOffset) / driveNorm;

            // The bias makes the saturation asymmetric, which creates DC, so the blocker has to
            // come after it.
            channels[c][i] = dcBlocker[c].process (x) * makeup;
        }

        maxGr = std::max (maxGr, gainReductionDb);
    }

    return maxGr;
}

//==============================================================================
void OptoStage::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    // These times are fixed, so the coefficients are worked out here and setParameters needs no
    // sample rate.
    attackCoeff = onePoleCoeff (0.01f, sampleRate);
    releaseCoeff = onePoleCoeff (0.06f, sampleRate);
    memoryChargeCoeff = onePoleCoeff (2.0, sampleRate);
    memoryDecayCoeff = onePoleCoeff (6.0, sampleRate);
    powerCoeff = onePoleCoeff (0.003f, sampleRate);
    setStageFilterCoefficients (detectorHpf, dcBlocker, sampleRate);
    reset();
}

void OptoStage::reset() noexcept
{
    fastGrDb = 0.0f;
    slowGrDb = 0.0f;
    memory = 0.0f;
    power = 0.0f;

    for (auto& f : detectorHpf)
        f.reset();

    for (auto& f : dcBlocker)
        f.reset();
}

void OptoStage::setParameters (float peakReduction, float gainDb, bool limitMode, bool useDetectorHpf) noexcept
{
    const auto amount = peakReduction * 0.01f;
    // Maps 0..100 to a threshold of 0 down to -42 dB, so 50 gives -21 dB. Values above 100 stop at
    // -42, and negative ones give 0.
    thresholdDb = amount >= 0.0f ? -42.0f * std::min (amount, 1.0f) : 0.0f;
    ratio = limitMode ? 10.0f : 3.0f;
    kneeDb = limitMode ? 6.0f : 12.0f;
    outputGain = ::exp10f (0.05f * gainDb);
    detectorHpfOn = useDetectorHpf;
}

// Two envelopes share one attack but release at different speeds, and their average is the applied
// reduction. The slow release lengthens as memory fills, so recovery depends on how long the stage
// has been compressing.
float OptoStage::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    // Reading through a volatile makes tanh run at run time instead of being folded to a constant.
    // The value equals the tanh argument used below for x = 0, so silence stays at zero.
    volatile auto biasArgument = 0.25f * 0.45f;
    const auto biasOffset = std::tanh ((float) biasArgument);
    const auto driveNorm = (1.0f - biasOffset * biasOffset) * 0.45f;
    const auto numProcessed = std::min (numChannels, 2);
    auto maxGr = 0.0f;
    // Real values are at least 0.5, so -1 forces the coefficient to be computed on the first
    // sample.
    auto slowSeconds = -1.0f;
    auto slowReleaseCoeff = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        auto peakSquare = 0.0f;

        for (int c = 0; c < numProcessed; ++c)
        {
            const auto x = channels[c][i];
            const auto d = detectorHpfOn ? detectorHpf[c].process (x) : x;
            peakSquare = std::max (peakSquare, d * d);
        }

        power = peakSquare + powerCoeff * (power - peakSquare);

        // Doubling the mean square makes a full-scale sine (0.5) read 0 dB. With the threshold at
        // -21 dB that is 21 dB over, or 14 dB of reduction at ratio 3.
        const auto overDb = 10.0f * std::log10 (std::max (2.0f * power, 1.0e-12f)) - thresholdDb;
        const auto target = kneeGainReductionDb (overDb, ratio, kneeDb);

        // memory stays within 0..1, so the slow release runs from 0.5 to 5 seconds. It is read
        // before this sample updates it.
        const auto newSlowSeconds = memory * 4.5f + 0.5f;

        // Skips the exponential while memory is not moving.
        if (newSlowSeconds != slowSeconds)
        {
            slowSeconds = newSlowSeconds;
            slowReleaseCoeff = onePoleCoeff (slowSeconds, sampleRate);
        }

        const auto fastK = target > fastGrDb ? attackCoeff : releaseCoeff;
        fastGrDb = target + fastK * (fastGrDb - target);

        const auto slowK = target > slowGrDb ? attackCoeff : slowReleaseCoeff;
        slowGrDb = target + slowK * (slowGrDb - target);

        const auto gainReductionDb = 0.5f * (fastGrDb + slowGrDb);
        const auto gain = ::exp10f (-0.05f * gainReductionDb);

        // More than 2 dB of reduction charges the memory, anything less lets it drain, and
        // draining is slower. Two seconds of charging from empty reaches about 0.63, a slow
        // release of roughly 3.3 seconds.
        const auto cellTarget = gainReductionDb > 2.0f ? 1.0f : 0.0f;
        const auto memoryK = cellTarget > memory ? memoryChargeCoeff : memoryDecayCoeff;
        memory = cellTarget + memoryK * (memory - cellTarget);

        for (int c = 0; c < numProcessed; ++c)
        {
            const auto x = channels[c][i] * gain;
            const auto saturated = (std::tanh ((x + 0.25f) * 0.45f) - biasOffset) / driveNorm;
            channels[c][i] = dcBlocker[c].process (saturated) * outputGain;
        }

        maxGr = std::max (maxGr, gainReductionDb);
    }

    return maxGr;
}

//==============================================================================
void Engine::prepare (double sampleRate, int maxBlockSize, int numChannels, const Settings& settings)
{
    fet.prepare (sampleRate);
    opto.prepare (sampleRate);

    dryBuffer.setSize (numChannels, maxBlockSize);
    parallelBuffer.setSize (numChannels, maxBlockSize);
    stageInputBuffer.setSize (numChannels, maxBlockSize);
    fetAmount.assign ((size_t) maxBlockSize, 1.0f);
    optoAmount.assign ((size_t) maxBlockSize, 1.0f);

    mixSmoothed.reset (sampleRate, 0.03);
    outputSmoothed.reset (sampleRate, 0.03);
    balanceSmoothed.reset (sampleRate, 0.03);
    compareSmoothed.reset (sampleRate, 0.02);
    // Setting current and target together starts playback at the settings instead of ramping
    // towards them.
    compareSmoothed.setCurrentAndTargetValue (settings.compare ? 1.0f : 0.0f);

    matchGainSmoothed.reset (sampleRate, 0.25);
    matchGainSmoothed.setCurrentAndTargetValue (1.0f);

    dryPower = 0.0;
    wetPower = 0.0;
    matchCoeff = std::exp (-1.0 / (1.5 * sampleRate));

    mixSmoothed.setCurrentAndTargetValue (settings.mixPercent * 0.01f);
    balanceSmoothed.setCurrentAndTargetValue (settings.balancePercent * 0.01f);
    outputSmoothed.setCurrentAndTargetValue (decibelsToGain (settings.outputDb));
}

void Engine::process (juce::AudioBuffer<float>& buffer, const Settings& settings)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numIns = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    // Covers blocks larger than prepare was told about; allocation happens only in that case.
    if (dryBuffer.getNumSamples() < numSamples || dryBuffer.getNumChannels() < numIns)
    {
        dryBuffer.setSize (numIns, numSamples);
        parallelBuffer.setSize (numIns, numSamples);
        stageInputBuffer.setSize (numIns, numSamples);
    }

    // Both vectors are always sized together, so testing one is enough.
    if (fetAmount.size() < (size_t) numSamples)
    {
        fetAmount.resize ((size_t) numSamples, 1.0f);
        optoAmount.resize ((size_t) numSamples, 1.0f);
    }

    fet.setParameters (settings.fetInputDb, settings.fetOutputDb, settings.fetAttackMs, settings.fetReleaseMs, settings.fetRatioIndex, settings.detectorHpf);
    opto.setParameters (settings.optoPeak, settings.optoGainDb, settings.optoLimit, settings.detectorHpf);

    mixSmoothed.setTargetValue (settings.mixPercent * 0.01f);
    balanceSmoothed.setTargetValue (settings.balancePercent * 0.01f);
    outputSmoothed.setTargetValue (decibelsToGain (settings.outputDb));

    // Must be taken before the stages overwrite the buffer.
    for (int channel = 0; channel < numIns; ++channel)
        dryBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

    auto* const* out = buffer.getArrayOfWritePointers();
    auto fetGr = 0.0f;
    auto optoGr = 0.0f;

    // Parallel routing: the FET stage works on the buffer and the opto stage on a copy of the same
    // input. A balance of 0.25 gives 75% FET and 25% opto, and a stage that is off contributes its
    // unprocessed input.
    if (settings.routing == 2)
    {
        for (int channel = 0; channel < numIns; ++channel)
            parallelBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

        if (settings.fetOn)
            fetGr = fet.process (out, numIns, numSamples);

        if (settings.optoOn)
            optoGr = opto.process (parallelBuffer.getArrayOfWritePointers(), numIns, numSamples);

        const auto* const* optoPath = parallelBuffer.getArrayOfReadPointers();

        for (int s = 0; s < numSamples; ++s)
        {
            const auto w = balanceSmoothed.getNextValue();

            for (int c = 0; c < numIns; ++c)
                out[c][s] = out[c][s] * (1.0f - w) + optoPath[c][s] * w;
        }
    }
    else
    {
        // In series, balance fades one stage towards bypass: 0.5 leaves both full, 0.25 gives FET
        // 1 and opto 0.5. The amounts are stored because both stages need them and the smoother
        // may advance only once per sample.
        for (int s = 0; s < numSamples; ++s)
        {
            const auto w = balanceSmoothed.getNextValue();
            fetAmount[(size_t) s] = juce::jlimit (0.0f, 1.0f, 2.0f * (1.0f - w));
            optoAmount[(size_t) s] = juce::jlimit (0.0f, 1.0f, 2.0f * w);
        }

        // Blends against the stage's own input, not the dry signal, so a second stage at amount 0
        // still passes on the first one's result.
        auto runStage = [&] (auto& stage, const std::vector<float>& amount)
        {
            for (int channel = 0; channel < numIns; ++channel)
                stageInputBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

            const auto gainReductionDb = stage.process (out, numIns, numSamples);
            const auto* const* stageIn = stageInputBuffer.getArrayOfReadPointers();

            for (int c = 0; c < numIns; ++c)
                for (int s = 0; s < numSamples; ++s)
                    out[c][s] = amount[(size_t) s] * out[c][s] + (1.0f - amount[(size_t) s]) * stageIn[c][s];

            return gainReductionDb;
        };

        const auto runFet = [&]
        {
            if (settings.fetOn)
                fetGr = runStage (fet, fetAmount);
        };
        const auto runOpto = [&]
        {
            if (settings.optoOn)
                optoGr = runStage (opto, optoAmount);
        };

        if (settings.routing == 0)
        {
            runFet();
            runOpto();
        }
        else
        {
            runOpto();
            runFet();
        }
    }

    // A stage that is off is kept cleared, so switching it on does not resume an old envelope.
    if (! settings.fetOn)
        fet.reset();

    if (! settings.optoOn)
        opto.reset();

    const auto* const* dry = dryBuffer.getArrayOfReadPointers();

    for (int s = 0; s < numSamples; ++s)
    {
        const auto m = mixSmoothed.getNextValue();

        for (int c = 0; c < numIns; ++c)
            out[c][s] = out[c][s] * m + dry[c][s] * (1.0f - m);
    }

    // Measured after the mix but before match and output gain, so the matching does not react to
    // its own correction.
    auto drySum = 0.0;
    auto wetSum = 0.0;

    for (int c = 0; c < numIns; ++c)
    {
        for (int s = 0; s < numSamples; ++s)
        {
            const auto drySample = (double) dry[c][s];
            const auto wetSample = (double) out[c][s];
            drySum += drySample * drySample;
            wetSum += wetSample * wetSample;
        }
    }

    // At least 1, so an empty block does not divide zero by zero.
    const auto numValues = (double) juce::jmax (1, numIns * numSamples);
    const auto dryMeanSquare = drySum / numValues;
    const auto wetMeanSquare = wetSum / numValues;

    // Near-silent input leaves both averages frozen, which holds the match gain through pauses.
    if (dryMeanSquare > 1.0e-7)
    {
        // Raising the per-sample factor to the block length keeps the averaging time the same for
        // any block size.
        const auto k = std::pow (matchCoeff, numSamples);
        dryPower = dryMeanSquare + k * (dryPower - dryMeanSquare);
        wetPower = wetMeanSquare + k * (wetPower - wetMeanSquare);
    }

    auto matchTarget = 1.0f;

    // The square root turns a power ratio into amplitude gain: 0.04 dry against 0.01 wet gives 2.
    // The limits are about -24 and +24 dB.
    if (settings.gainMatch && dryPower > 1.0e-7 && wetPower > 1.0e-9)
        matchTarget = juce::jlimit (0.063095726f, 15.848933f, (float) std::sqrt (dryPower / wetPower));

    matchGainSmoothed.setTargetValue (matchTarget);
    compareSmoothed.setTargetValue (settings.compare ? 1.0f : 0.0f);

    for (int s = 0; s < numSamples; ++s)
    {
        const auto gm = matchGainSmoothed.getNextValue();
        const auto k = compareSmoothed.getNextValue();
        const auto o = outputSmoothed.getNextValue();

        // Match gain touches only the processed signal, while output gain applies to both sides of
        // the comparison.
        for (int c = 0; c < numIns; ++c)
            out[c][s] = (out[c][s] * (1.0f - k) * gm + dry[c][s] * k) * o;
    }

    fetGainReductionDb = fetGr;
    optoGainReductionDb = optoGr;
}
} // namespace reference
