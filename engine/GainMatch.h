#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace engine
{
// Gain Match: follows the loudness of the dry input and of the wet signal (mean
// square over about 1.5 s, in double precision) and ramps a gain that brings
// the wet signal back to the dry loudness, within +-24 dB. The gain itself is
// applied by the output stage, sample by sample with its own ramps.
class GainMatch
{
public:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative>;

    static constexpr double loudnessSeconds = 1.5;
    static constexpr double gainRampSeconds = 0.25;
    static constexpr double quietestFollowedMeanSquare = 1.0e-7; // -70 dBFS: the followers freeze below it
    static constexpr double quietestWetMeanSquare = 1.0e-9;
    static constexpr float smallestGain = 0.063095726f; // -24 dB
    static constexpr float largestGain = 15.848933f; // +24 dB

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    void setParameters (bool gainMatchOn) noexcept { enabled = gainMatchOn; }

    // Follows one block: `drySumOfSquares` is the dry input's sum of squares
    // over all channels, `wet` the signal the gain is for. Sets the gain's
    // target (unity while switched off) and returns the wet signal's peak,
    // measured in the same pass.
    float process (double drySumOfSquares, const float* const* wet, int numChannels, int numSamples) noexcept;

    Smoother& gain() noexcept { return gainSmoothed; }

    // The gain reached so far, for the meter (1 while switched off).
    float currentGain() const noexcept { return enabled ? gainSmoothed.getCurrentValue() : 1.0f; }

    // Empties the followers if a NaN or an infinity reached them.
    void clearNonFiniteState() noexcept;

private:
    void follow (double dryMeanSquare, double wetMeanSquare, int numSamples) noexcept;

    bool enabled = false;
    Smoother gainSmoothed;
    double dryPower = 0.0;
    double wetPower = 0.0;
    double coeff = 0.0;
    // coeff to the power of the last block's length, kept while blocks keep their length.
    double coeffPerBlock = 1.0;
    int coeffBlockLength = -1;
};
} // namespace engine
