#pragma once

#include "dsp/OnePoleHpf.h"

namespace varlin
{
// Fast feed-forward compressor: a fixed -10 dBFS threshold that the input gain
// drives into, a soft knee, decibel-domain ballistics and an asymmetric soft
// saturation. Processes up to two channels in place.
class FetStage
{
public:
    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;
    void setParameters (float inputDb, float outputDb, float attackMs, float releaseMs, int ratioIndex, bool useDetectorHpf) noexcept;

    // Returns the largest gain reduction (dB) reached during the block.
    float process (float* const* channels, int numChannels, int numSamples) noexcept;

    // False once a non-finite sample has reached the running state.
    bool hasFiniteState() const noexcept;

    double sampleRate = 44100.0;
    float inputGain = 1.0f;
    float outputGain = 1.0f;
    float ratio = 4.0f;
    float kneeDb = 4.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float drive = 0.35f;
    float gainReductionDb = 0.0f;
    bool detectorHpfOn = false;
    float inputCompensation = 1.0f;
    OnePoleHpf detectorHpf[2];
    OnePoleHpf dcBlocker[2];
};

// Soft-knee gain computer shared by both stages: positive dB of reduction for a
// level `overDb` above the threshold.
inline float kneeGainReductionDb (float overDb, float ratio, float kneeDb) noexcept
{
    const auto slope = 1.0f - 1.0f / ratio;

    if (2.0f * overDb < -kneeDb)
        return 0.0f;

    if (kneeDb > 0.0f && 2.0f * std::abs (overDb) <= kneeDb)
    {
        const auto intoKnee = overDb + kneeDb / 2.0f;
        return slope * (intoKnee * intoKnee) / (2.0f * kneeDb);
    }

    return slope * overDb;
}

// Coefficient of a one-pole smoother with time constant `seconds`, computed in
// double precision; 0 (instant) for a time of zero or less.
inline float onePoleCoeff (double seconds, double sampleRate) noexcept
{
    return seconds > 0.0 ? (float) std::exp (-1.0 / (seconds * sampleRate)) : 0.0f;
}
} // namespace varlin
