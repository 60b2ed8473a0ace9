#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

namespace stage_test
{
constexpr double sampleRate = 48000.0;

// A sine that continues across blocks, written identically into every channel.
struct Sine
{
    double frequencyHz;
    float amplitude;
    long long position = 0;

    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int s = 0; s < buffer.getNumSamples(); ++s)
        {
            const auto phase = juce::MathConstants<double>::twoPi * frequencyHz * (double) (position++) / sampleRate;
            const auto value = (float) (amplitude * std::sin (phase));

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, s, value);
        }
    }
};

// Runs `seconds` of the sine through the stage in blocks and returns the
// gain reduction the stage reported for the last block.
template <typename Stage>
float runSine (Stage& stage, Sine& sine, double seconds, int numChannels = 2, int blockSize = 480)
{
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    auto lastGr = 0.0f;

    for (auto remaining = (int) (seconds * sampleRate); remaining > 0; remaining -= blockSize)
    {
        sine.fill (buffer);
        lastGr = stage.process (buffer.getArrayOfWritePointers(), numChannels, blockSize);
    }

    return lastGr;
}

// Gain reduction after each sample, read as the maximum of one-sample blocks.
template <typename Stage>
std::vector<float> grTrajectoryOfSilence (Stage& stage, int numSamples)
{
    std::vector<float> trajectory;
    float left = 0.0f, right = 0.0f;
    float* channels[] = { &left, &right };

    for (int i = 0; i < numSamples; ++i)
    {
        left = right = 0.0f;
        trajectory.push_back (stage.process (channels, 2, 1));
    }

    return trajectory;
}

inline double rms (const float* samples, int numSamples)
{
    auto sum = 0.0;

    for (int i = 0; i < numSamples; ++i)
        sum += (double) samples[i] * samples[i];

    return std::sqrt (sum / numSamples);
}
} // namespace stage_test
