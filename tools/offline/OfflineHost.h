#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <functional>

// The host side of running the processor without a host: the command, the
// benchmarks and the tests all set it up and feed it through these, so that
// every offline run prepares the processor the way a host does.
namespace offline
{
/** Sets a parameter in its own units (dB, ms, choice index), as the editor or
    a host would. Returns false when there is no parameter with that ID. */
inline bool setParameter (VarlinProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);

    if (parameter == nullptr)
        return false;

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    return true;
}

/** The same wrapped in a change gesture, as host automation arrives. */
inline bool automateParameter (VarlinProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);

    if (parameter == nullptr)
        return false;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    parameter->endChangeGesture();
    return true;
}

/** Asks for a mono or stereo layout on both buses; false when it is refused. */
inline bool setChannels (juce::AudioProcessor& processor, int numChannels)
{
    const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    return processor.setBusesLayout (layout);
}

/** Prepares for streaming as a host does: rate and largest block first, then
    prepareToPlay. An offline render says so, so nothing waits on real time. */
inline void prepare (juce::AudioProcessor& processor, double sampleRate, int maxBlockSize, bool nonRealtime = true)
{
    processor.setNonRealtime (nonRealtime);
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    processor.prepareToPlay (sampleRate, maxBlockSize);
}

/** Runs one block through the processor. */
inline void process (juce::AudioProcessor& processor, juce::AudioBuffer<float>& block)
{
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
}

/** Runs `audio` through the processor in place, in blocks of `blockSize` (the
    last one may be shorter). `afterBlock` sees each block once it is processed. */
inline void processInBlocks (juce::AudioProcessor& processor,
                             juce::AudioBuffer<float>& audio,
                             int blockSize,
                             const std::function<void (const juce::AudioBuffer<float>& block)>& afterBlock = {})
{
    juce::MidiBuffer midi;
    const auto numSamples = audio.getNumSamples();

    for (int start = 0; start < numSamples; start += blockSize)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, std::min (blockSize, numSamples - start));
        processor.processBlock (block, midi);

        if (afterBlock)
            afterBlock (block);
    }
}
} // namespace offline
