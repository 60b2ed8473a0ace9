#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The plug-in's processing as first written: plain per-sample scalar maths with
// the C library's log10f, exp10f and tanhf. Tests hold the optimised engine to
// it, and the benchmark runs it beside the real one. Not used by the product.
namespace reference
{
struct OnePoleHpf
{
    float coeff = 0.0f;
    float prevIn = 0.0f;
    float prevOut = 0.0f;

    float process (float x) noexcept;
    void reset() noexcept;
};

class FetStage
{
public:
    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;
    void setParameters (float inputDb, float outputDb, float attackMs, float releaseMs, int ratioIndex, bool useDetectorHpf) noexcept;
    float process (float* const* channels, int numChannels, int numSamples) noexcept;

private:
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

class OptoStage
{
public:
    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;
    void setParameters (float peakReduction, float gainDb, bool limitMode, bool useDetectorHpf) noexcept;
    float process (float* const* channels, int numChannels, int numSamples) noexcept;

private:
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

// Every parameter in its own units, as the host sets them.
struct Settings
{
    bool fetOn = true;
    float fetInputDb = 8.0f;
    float fetOutputDb = 0.0f;
    float fetAttackMs = 0.25f;
    float fetReleaseMs = 250.0f;
    int fetRatioIndex = 0;
    bool optoOn = true;
    float optoPeak = 35.0f;
    float optoGainDb = 0.0f;
    bool optoLimit = false;
    int routing = 0;
    float balancePercent = 50.0f;
    float mixPercent = 100.0f;
    float outputDb = 0.0f;
    bool detectorHpf = false;
    bool gainMatch = false;
    bool compare = false;
};

// The whole processBlock: stages, routing and balance, mix, gain match, Compare and output.
class Engine
{
public:
    void prepare (double sampleRate, int maxBlockSize, int numChannels, const Settings& settings);
    void process (juce::AudioBuffer<float>& buffer, const Settings& settings);

    float fetGainReductionDb = 0.0f;
    float optoGainReductionDb = 0.0f;

private:
    FetStage fet;
    OptoStage opto;
    juce::AudioBuffer<float> dryBuffer, parallelBuffer, stageInputBuffer;
    std::vector<float> fetAmount, optoAmount;
    juce::SmoothedValue<float> mixSmoothed, outputSmoothed, balanceSmoothed, compareSmoothed;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> matchGainSmoothed;
    double dryPower = 0.0;
    double wetPower = 0.0;
    double matchCoeff = 0.0;
};
} // namespace reference
