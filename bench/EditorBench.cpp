#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
// A full paint of the editor and all its children into an image, as a host
// window's first paint or a paint after a resize does.
void editorPaint (benchmark::State& state)
{
    const auto scale = (float) state.range (0);

    VarlinProcessor processor;
    VarlinEditor editor (processor);
    juce::Image image (juce::Image::ARGB,
                       juce::roundToInt ((float) editor.getWidth() * scale),
                       juce::roundToInt ((float) editor.getHeight() * scale),
                       true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }

    state.SetLabel (juce::String (scale, 0).toStdString() + "x");
}

// One refresh tick with every meter on the move: both gain-reduction needles,
// both level bars and the gain-match readout. Without a window the meters'
// repaints are only marked, so this is the tick's own work; the painting it
// leads to is what editorPaint measures.
void editorTimerTick (benchmark::State& state)
{
    VarlinProcessor processor;
    processor.apvts.getParameter (params::id::gainMatch)->setValueNotifyingHost (1.0f);
    VarlinEditor editor (processor);
    auto tick = 0;

    for (auto _ : state)
    {
        // Readings that jump every tick, so that each meter rises or falls.
        const auto phase = (float) (tick++ % 16);
        processor.fetGainReductionDb.store (phase * 1.5f);
        processor.optoGainReductionDb.store (15.0f - phase);
        processor.inputLevelDb.store (-40.0f + 2.5f * phase);
        processor.outputLevelDb.store (-2.0f * phase);
        processor.matchGainDb.store (0.25f * phase);

        editor.timerCallback();
    }
}
} // namespace

BENCHMARK (editorPaint)->ArgName ("scale")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (editorTimerTick)->Unit (benchmark::kMicrosecond);
