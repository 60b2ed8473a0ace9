#include "engine/GainMatch.h"

#include "dsp/Ballistics.h"
#include "dsp/VectorMath.h"
#include "engine/SampleLoops.h"

#include <cmath>

namespace engine
{
void GainMatch::prepare (double sampleRate) noexcept
{
    gainSmoothed.reset (sampleRate, gainRampSeconds);
    coeff = std::exp (-1.0 / (loudnessSeconds * sampleRate));
    reset();
}

void GainMatch::reset() noexcept
{
    gainSmoothed.setCurrentAndTargetValue (1.0f);
    dryPower = 0.0;
    wetPower = 0.0;
    coeffBlockLength = -1;
}

float GainMatch::process (double drySumOfSquares, const float* const* wet, int numChannels, int numSamples) noexcept
{
    // The wet signal's peak comes with its sum: it is the output's while Compare
    // and the output level leave it as it is.
    double wetPartials[8] {};
    const auto wetPeak = varlin::vec::measure (wet, numChannels, numSamples, wetPartials);

    const auto wetSum = sumOfPartials (wetPartials);

    const auto numValues = (double) juce::jmax (1, numChannels * numSamples);
    follow (drySumOfSquares / numValues, wetSum / numValues, numSamples);

    auto target = 1.0f;

    if (enabled && dryPower > quietestFollowedMeanSquare && wetPower > quietestWetMeanSquare)
        target = juce::jlimit (smallestGain, largestGain, (float) std::sqrt (dryPower / wetPower));

    gainSmoothed.setTargetValue (target);
    return wetPeak;
}

// The followers, frozen while the dry input is below -70 dBFS mean square.
void GainMatch::follow (double dryMeanSquare, double wetMeanSquare, int numSamples) noexcept
{
    // A block far louder than any real signal (+40 dBFS mean square) would hold the
    // followers for minutes: a 1e60 power takes ~200 s to decay below a real one.
    // Such a block is left out, like one with no level at all.
    constexpr auto absurdMeanSquare = 1.0e4;

    if (! (dryMeanSquare > quietestFollowedMeanSquare && dryMeanSquare < absurdMeanSquare && wetMeanSquare < absurdMeanSquare))
        return;

    // Raised to the block length so that the 1.5 s time constant holds for any block size.
    if (numSamples != coeffBlockLength)
    {
        coeffPerBlock = std::pow (coeff, numSamples);
        coeffBlockLength = numSamples;
    }

    const auto k = coeffPerBlock;
    dryPower = dryMeanSquare + k * (dryPower - dryMeanSquare);
    wetPower = wetMeanSquare + k * (wetPower - wetMeanSquare);
}

void GainMatch::clearNonFiniteState() noexcept
{
    if (! varlin::allFinite (dryPower, wetPower))
    {
        dryPower = 0.0;
        wetPower = 0.0;
    }
}
} // namespace engine
