/*
 * Finishes the block in place in two steps that the engine calls in order: the dry/wet mix, then
 * match gain, Compare and output level. Gain Match measures the signal between them, so its gain
 * answers the mix. Setting changes only move the ramps' targets; the block loops advance them.
 */
#include "engine/OutputStage.h"

#include "engine/SampleLoops.h"

namespace engine
{
void OutputStage::prepare (double sampleRate, const BlockSettings& settings) noexcept
{
    mixSmoothed.reset (sampleRate, controlRampSeconds);
    outputSmoothed.reset (sampleRate, controlRampSeconds);
    compareSmoothed.reset (sampleRate, compareRampSeconds);
    // The targets must be in place before reset(), which jumps each ramp to its target, so the
    // first block starts at the settings.
    setParameters (settings);
    reset();
}

void OutputStage::reset() noexcept
{
    for (auto* smoothed : { &mixSmoothed, &outputSmoothed, &compareSmoothed })
        smoothed->setCurrentAndTargetValue (smoothed->getTargetValue());
}

void OutputStage::setParameters (const BlockSettings& settings) noexcept
{
    mixSmoothed.setTargetValue (settings.mix);
    outputSmoothed.setTargetValue (settings.outputGain);
    compareSmoothed.setTargetValue (settings.compare ? 1.0f : 0.0f);
}

void OutputStage::mixIn (float* const* out, const float* const* dry, int numChannels, int numSamples) noexcept
{
    forEachSample (mixSmoothed, out, numChannels, numSamples, [dry] (float& x, int c, int s, float m)
                   { x = x * m + dry[c][s] * (1.0f - m); });
}

void OutputStage::apply (float* const* out, const float* const* dry, int numChannels, int numSamples, GainMatch::Smoother& matchGain) noexcept
{
    // With x = 0.4, dry = 0.2, gm = 2, k = 0.25 and o = 0.5: (0.6 + 0.05) * 0.5 = 0.325.
    const auto step = [dry] (float& x, int c, int s, float gm, float k, float o)
    { x = (x * (1.0f - k) * gm + dry[c][s] * k) * o; };

    // One moving ramp takes the whole block through the sample-by-sample loop. Samples are the
    // outer loop there, so each ramp advances once per sample and the channels share its value.
    if (matchGain.isSmoothing() || compareSmoothed.isSmoothing() || outputSmoothed.isSmoothing())
    {
        for (int s = 0; s < numSamples; ++s)
        {
            const auto gm = matchGain.getNextValue();
            const auto k = compareSmoothed.getNextValue();
            const auto o = outputSmoothed.getNextValue();

            for (int c = 0; c < numChannels; ++c)
                step (out[c][s], c, s, gm, k, o);
        }

        return;
    }

    // All three settled: constants.
    const auto gm = matchGain.getTargetValue();
    const auto k = compareSmoothed.getTargetValue();
    const auto o = outputSmoothed.getTargetValue();

    for (int c = 0; c < numChannels; ++c)
        for (int s = 0; s < numSamples; ++s)
            step (out[c][s], c, s, gm, k, o);
}
} // namespace engine
