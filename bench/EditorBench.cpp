#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "ui/LayerCache.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
juce::Image imageFor (const VarlinEditor& editor, float scale)
{
    return juce::Image (juce::Image::ARGB,
                        juce::roundToInt ((float) editor.getWidth() * scale),
                        juce::roundToInt ((float) editor.getHeight() * scale),
                        true);
}

void paintWhole (VarlinEditor& editor, juce::Image& image, float scale)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    editor.paintEntireComponent (g, true);
    benchmark::DoNotOptimize (image.getPixelAt (0, 0));
}

// The first full paint of a newly opened editor and all its children. With
// `sharedLayers` off, no editor has painted in this process before: every
// layer is drawn from scratch. With it on, an earlier editor (another
// instance's, or this one before it was closed) drew the layers editors share
// (faceplate, meter dials and glass, knob artwork and captions), and the rest
// is drawn. Only the paint is
// timed; the editor is built with the clock stopped. The artwork is decoded
// and the glyphs are rendered once per process, so they are warm after the
// first round.
void editorFirstPaint (benchmark::State& state)
{
    const auto scale = (float) state.range (0);
    const auto sharedLayers = state.range (1) != 0;
    VarlinProcessor processor;

    for (auto _ : state)
    {
        state.PauseTiming();

        if (! sharedLayers)
            ui::LayerCache::forgetShared();

        auto editor = std::make_unique<VarlinEditor> (processor);
        auto image = imageFor (*editor, scale);
        image.clear (image.getBounds(), juce::Colours::black); // the window's memory is not new to a host
        state.ResumeTiming();

        paintWhole (*editor, image, scale);

        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }

    state.SetLabel (juce::String (sharedLayers ? "first paint, an editor opened before, " : "first paint, first editor in the process, ").toStdString()
                    + juce::String (scale, 0).toStdString() + "x");
}

// A full paint of an editor that has painted before at this scale, as a host
// asks for whenever the window is exposed: the static layers come from their
// caches, the rest (needles, knob rings and pointers, value texts) is drawn.
void editorRepeatedPaint (benchmark::State& state)
{
    const auto scale = (float) state.range (0);

    VarlinProcessor processor;
    VarlinEditor editor (processor);
    auto image = imageFor (editor, scale);
    paintWhole (editor, image, scale);

    for (auto _ : state)
        paintWhole (editor, image, scale);

    state.SetLabel ("repeated full paint, layers cached, " + juce::String (scale, 0).toStdString() + "x");
}

// The same full paint with no layer kept: every layer painted directly, as
// the editor did before it kept them. The reference for the two above.
void editorPaintWithoutLayers (benchmark::State& state)
{
    const auto scale = (float) state.range (0);

    VarlinProcessor processor;
    VarlinEditor editor (processor);
    auto image = imageFor (editor, scale);

    ui::LayerCache::setEnabled (false);

    for (auto _ : state)
        paintWhole (editor, image, scale);

    ui::LayerCache::setEnabled (true);
    state.SetLabel ("full paint, nothing kept, " + juce::String (scale, 0).toStdString() + "x");
}

// One refresh tick with every meter on the move: both gain-reduction needles,
// both level bars and the gain-match readout. Without a window the meters'
// repaints are only marked, so this is the tick's own work; the painting it
// leads to is what the paint benchmarks measure.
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

BENCHMARK (editorFirstPaint)->ArgNames ({ "scale", "sharedLayers" })->ArgsProduct ({ { 1, 2 }, { 0, 1 } })->Unit (benchmark::kMillisecond);
BENCHMARK (editorRepeatedPaint)->ArgName ("scale")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (editorPaintWithoutLayers)->ArgName ("scale")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (editorTimerTick)->Unit (benchmark::kMicrosecond);
