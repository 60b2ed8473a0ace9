#pragma once

#include "tools/plovern/Spectrum.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace plovern
{
// Collects a render's levels and gain reduction into one column per pixel of
// the plot, and the output's loudest second for its spectrum, so its memory
// does not grow with the length of the file.
class PlotRecorder
{
public:
    static constexpr int imageWidth = 1600;
    static constexpr int imageHeight = 1250;

    PlotRecorder (juce::int64 totalSamples, double sampleRate, int numChannels);

    // Peaks are linear, gain reduction in positive dB. The input's blocks and
    // the output's are placed apart: each at its own position in its file.
    void addInput (juce::int64 startSample, int numSamples, float inputPeak, float fetGainReductionDb, float optoGainReductionDb);
    void addOutput (juce::int64 startSample, const juce::AudioBuffer<float>& block, int numSamples, float outputPeak);

    juce::Image draw (const juce::String& title) const;

private:
    struct Column
    {
        float inputPeak = 0.0f;
        float outputPeak = 0.0f;
        float fetGainReductionDb = 0.0f;
        float optoGainReductionDb = 0.0f;
    };

    juce::int64 totalSamples;
    double sampleRate;
    std::vector<Column> columns;
    LoudestSecond loudestOutput;

    // Calls `update` for every column the samples fall in.
    template <typename Update>
    void forColumns (juce::int64 startSample, int numSamples, Update&& update);
    float largestReductionDb() const;
    void drawLevelTraces (juce::Graphics& g, const juce::Rectangle<float>& area) const;
    void drawReductionTraces (juce::Graphics& g, const juce::Rectangle<float>& area, float rangeDb) const;
    void drawSpectrum (juce::Graphics& g, const juce::Rectangle<float>& area) const;
};
} // namespace plovern
