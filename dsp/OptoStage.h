#pragma once

#include "dsp/FetStage.h"

namespace varlin
{
// Smooth feed-forward compressor: a mean-square detector against a threshold
// set by the peak-reduction control, a fixed 10 ms attack and a two-part
// release whose slow half lengthens after sustained reduction, followed by a
// gentle fixed saturation. Processes up to two channels in place.
class OptoStage
{
public:
    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;
    void setParameters (float peakReduction, float gainDb, bool limitMode, bool useDetectorHpf) noexcept;

    // Returns the largest gain reduction (dB) reached during the block.
    float process (float* const* channels, int numChannels, int numSamples) noexcept;

    // False once a non-finite sample has reached the running state.
    bool hasFiniteState() const noexcept;

    double sampleRate = 44100.0;
    float thresholdDb = -16.0f;
    float ratio = 3.0f;
    float kneeDb = 12.0f;
    float outputGain = 1.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float memoryChargeCoeff = 0.0f;
    float memoryDecayCoeff = 0.0f;
    float powerCoeff = 0.0f;
    float fastGrDb = 0.0f;
    float slowGrDb = 0.0f;
    float memory = 0.0f;
    float power = 0.0f;
    bool detectorHpfOn = false;
    OnePoleHpf detectorHpf[2];
    OnePoleHpf dcBlocker[2];
};
} // namespace varlin
