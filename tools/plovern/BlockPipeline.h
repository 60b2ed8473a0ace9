#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace plovern
{
// A block of a render on its way through the pipeline, with what the stages
// learn about it on the way.
struct AudioBlock
{
    juce::AudioBuffer<float> audio; // holds exactly numSamples samples
    int numSamples = 0;
    juce::int64 position = 0; // of the first sample, in the file
    juce::int64 length = 0; // the file's length as known once this block was read
    bool padding = false; // silence fed after the file's end, not read from it
    float inputPeak = 0.0f, outputPeak = 0.0f; // linear
    float fetGainReductionDb = 0.0f, optoGainReductionDb = 0.0f;
};

using BlockSource = std::function<bool (AudioBlock&)>;
using BlockStage = std::function<void (AudioBlock&)>;

// Streams blocks through three stages that work on different blocks at once,
// so that one render uses more than one core: `first` fills the next block
// (false: the stream has ended) on a thread of its own, `second` runs on the
// calling thread, `third` on a third thread. Each stage sees every block, in
// order, after the stage before it; a few blocks are in flight, so memory
// stays fixed. The first exception any stage throws stops them all and is
// rethrown here once every thread has ended.
void runBlockPipeline (int numChannels, int blockSize, const BlockSource& first, const BlockStage& second, const BlockStage& third);
} // namespace plovern
