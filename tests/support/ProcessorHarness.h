/*
 * Drives a VarlinProcessor from a test through the offline host helpers and collects its output,
 * so that two runs can be compared sample by sample. A test sets parameters, calls prepare, then
 * hands a TestSignal to render, which fills each block, processes it in place and appends it to
 * one vector per channel. The signal carries its own position, so renders that share one
 * TestSignal continue the same tones, and two runs to be compared need signals that start at the
 * same position. firstDifference then names the first sample that departs.
 */
#pragma once

#include "plugin/PluginProcessor.h"
#include "tools/offline/OfflineHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace processor_test
{
constexpr double sampleRate = 48000.0;

// Sets a parameter in its own units, as the editor or a host would.
inline void setParameter (VarlinProcessor& processor, const juce::String& id, float value)
{
    // ASSERT_TRUE returns from this helper alone: after a refused setting the failure is recorded,
    // but the calling test goes on.
    ASSERT_TRUE (offline::setParameter (processor, id.toRawUTF8(), value)) << id;
}

// The same wrapped in a change gesture, as host automation arrives.
inline void automateParameter (VarlinProcessor& processor, const juce::String& id, float value)
{
    ASSERT_TRUE (offline::automateParameter (processor, id.toRawUTF8(), value)) << id;
}

// Every parameter away from its default.
inline void moveEverything (VarlinProcessor& processor)
{
    const std::pair<const char*, float> settings[] = {
        { params::id::fetOn, 0 },
        { params::id::fetInput, 21.3f },
        { params::id::fetOutput, -4.5f },
        { params::id::fetAttack, 0.137f },
        { params::id::fetRelease, 612 },
        { params::id::fetRatio, params::choiceValue (params::FetRatio::ratio20) },
        { params::id::optoOn, 0 },
        { params::id::optoPeak, 77.7f },
        { params::id::optoGain, -6.2f },
        { params::id::optoMode, params::choiceValue (params::OptoMode::limit) },
        { params::id::routing, params::choiceValue (params::Routing::parallel) },
        { params::id::balance, 12.5f },
        { params::id::mix, 64.2f },
        { params::id::output, 3.3f },
        { params::id::scHpf, 1 },
        { params::id::gainMatch, 1 },
        { params::id::compare, 1 },
        { params::id::quality, params::choiceValue (params::Quality::high) },
    };

    for (const auto& [id, value] : settings)
        setParameter (processor, id, value);
}

inline void prepare (VarlinProcessor& processor, int blockSize, double rate = sampleRate)
{
    offline::prepare (processor, rate, blockSize);
}

inline void process (VarlinProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    offline::process (processor, buffer);
}

// A different steady tone on each channel, continuing across blocks.
struct TestSignal
{
    float amplitude = 1.0f;
    long long position = 0;

    float sample (int channel, long long index) const
    {
        // Time is counted at the fixed sampleRate, whatever rate the processor was prepared with;
        // prepared at 96000, it would take the 1000 Hz tone for 2000 Hz.
        const auto t = (double) index / sampleRate;
        const auto frequencyHz = channel == 0 ? 1000.0 : 330.0;
        const auto gain = channel == 0 ? 1.0 : 0.7;
        // The channel number is added to the phase in radians, so channel 1 starts at 0.7 *
        // sin(1), about 0.59, while channel 0 starts at zero.
        return (float) (amplitude * gain * std::sin (juce::MathConstants<double>::twoPi * frequencyHz * t + channel));
    }

    void fill (juce::AudioBuffer<float>& buffer, int numChannels)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int s = 0; s < buffer.getNumSamples(); ++s)
                buffer.setSample (c, s, sample (c, position + s));

        // Moves on after every channel is written, so that all channels of a block share one time
        // base.
        position += buffer.getNumSamples();
    }
};

// The processor's output for `numSamples` of the signal, per channel, fed in
// blocks of `blockSize` (the last block may be shorter).
inline std::vector<std::vector<float>> render (VarlinProcessor& processor, TestSignal& signal, int numSamples, int blockSize, int numChannels = 2)
{
    std::vector<std::vector<float>> output ((size_t) numChannels);

    for (int done = 0; done < numSamples; done += blockSize)
    {
        // 1000 samples in blocks of 512 give 512 and then 488. blockSize must be positive, as the
        // loop advances by it.
        const auto n = std::min (blockSize, numSamples - done);
        juce::AudioBuffer<float> buffer (numChannels, n);
        signal.fill (buffer, numChannels);
        process (processor, buffer);

        for (int c = 0; c < numChannels; ++c)
            output[(size_t) c].insert (output[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + n);
    }

    return output;
}
// Empty when both renders are bit-identical, else where they first differ.
inline std::string firstDifference (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    if (a.size() != b.size())
        return "different channel counts";

    for (size_t c = 0; c < a.size(); ++c)
    {
        if (a[c].size() != b[c].size())
            return "different lengths";

        // The comparison has no tolerance, and a NaN is unequal even to itself, so a render that
        // holds one is reported against its own copy.
        for (size_t s = 0; s < a[c].size(); ++s)
            if (a[c][s] != b[c][s])
                return "channel " + std::to_string (c) + " sample " + std::to_string (s) + ": " + std::to_string (a[c][s]) + " vs " + std::to_string (b[c][s]);
    }

    return {};
}
} // namespace processor_test
