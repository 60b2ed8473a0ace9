#pragma once

#include "engine/BlockSettings.h"
#include "engine/GainMatch.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace engine
{
// What follows the stages, against the dry input: the dry/wet mix, then the
// Compare crossfade to the dry signal (which bypasses the match gain) and the
// output level. Each control ramps; settled at unity, a step costs nothing.
class OutputStage
{
public:
    static constexpr double controlRampSeconds = 0.03;
    static constexpr double compareRampSeconds = 0.02;

    void prepare (double sampleRate, const BlockSettings& settings) noexcept;
    void reset() noexcept;
    void setParameters (const BlockSettings& settings) noexcept;

    // Mixes the dry input back into `out`.
    void applyMix (float* const* out, const float* const* dry, int numChannels, int numSamples) noexcept
    {
        // Fully wet and settled, as most blocks are: nothing to do, and no call.
        if (mixSmoothed.isSmoothing() || mixSmoothed.getTargetValue() != 1.0f)
            mixIn (out, dry, numChannels, numSamples);
    }

    // Applies the match gain to the wet signal, the Compare crossfade and the
    // output level, advancing `matchGain` with the other ramps. Returns whether
    // it changed the signal (it leaves it alone at unity).
    bool process (float* const* out, const float* const* dry, int numChannels, int numSamples, GainMatch::Smoother& matchGain) noexcept
    {
        // All three settled at unity, as most blocks are: nothing to do, and no call.
        if (! matchGain.isSmoothing() && ! compareSmoothed.isSmoothing() && ! outputSmoothed.isSmoothing()
            && matchGain.getTargetValue() == 1.0f && compareSmoothed.getTargetValue() == 0.0f && outputSmoothed.getTargetValue() == 1.0f)
            return false;

        apply (out, dry, numChannels, numSamples, matchGain);
        return true;
    }

private:
    void mixIn (float* const* out, const float* const* dry, int numChannels, int numSamples) noexcept;
    void apply (float* const* out, const float* const* dry, int numChannels, int numSamples, GainMatch::Smoother& matchGain) noexcept;

    juce::SmoothedValue<float> mixSmoothed;
    juce::SmoothedValue<float> outputSmoothed;
    juce::SmoothedValue<float> compareSmoothed;
};
} // namespace engine
