#include "params/Parameters.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/ImageCompare.h"
#include "ui/LayerCache.h"
#include "ui/Preparation.h"
#include "ui/Surface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

// The editor keeps the layers that rarely change as images. These tests paint
// it through those images and directly, and hold the two to the same picture,
// also after each kind of change that must redraw a kept layer.
namespace
{
using testing_support::pixelsApart;

// One channel step is the rounding of compositing a layer once instead of
// stroke by stroke; at a zoom a few edge pixels round a little further. A
// stale or misplaced layer is off by far more than this.
constexpr int tolerance = 12;

struct PaintedEditor
{
    PaintedEditor() { editor.setZoomPercent (100, false); }
    ~PaintedEditor() { ui::LayerCache::setEnabled (true); }

    juce::Image paint (float scale, bool cached)
    {
        ui::LayerCache::setEnabled (cached);
        juce::Image image (juce::Image::ARGB,
                           juce::roundToInt ((float) editor.getWidth() * scale),
                           juce::roundToInt ((float) editor.getHeight() * scale),
                           true);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            editor.paintEntireComponent (g, true);
        }
        ui::LayerCache::setEnabled (true);
        return image;
    }

    void setParameter (const char* id, float normalised)
    {
        processor.apvts.getParameter (id)->setValueNotifyingHost (normalised);
    }

    VarlinProcessor processor;
    VarlinEditor editor { processor };
};

struct EditorPaintCacheTest : ::testing::Test, PaintedEditor
{
};

TEST_F (EditorPaintCacheTest, CachedPaintsMatchDirectPaintsAtEveryScaleAndZoom)
{
    for (const auto zoom : { 100, 150 })
    {
        editor.setZoomPercent (zoom, false);

        for (const auto scale : { 1.0f, 2.0f })
        {
            SCOPED_TRACE (juce::String (zoom) + " % at " + juce::String (scale) + "x");
            const auto direct = paint (scale, false);
            const auto firstCached = paint (scale, true);
            const auto repeated = paint (scale, true);

            EXPECT_EQ (pixelsApart (direct, firstCached, tolerance), 0);
            EXPECT_EQ (pixelsApart (direct, repeated, tolerance), 0);
        }
    }
}

struct Change
{
    const char* what;
    std::function<void (PaintedEditor&)> apply;
};

TEST (EditorPaintCache, EveryChangeAfterACachedPaintShowsInTheNextOne)
{
    const Change changes[] = {
        { "knob turned", [] (PaintedEditor& t)
          { t.setParameter (params::id::fetInput, 0.9f); } },
        { "knob disabled", [] (PaintedEditor& t)
          { t.editor.optoGain.setEnabled (false); } },
        { "knob caption", [] (PaintedEditor& t)
          { t.editor.mix.caption = "Blend"; t.editor.mix.repaint(); } },
        { "segment selected", [] (PaintedEditor& t)
          { t.setParameter (params::id::routing, 1.0f); } },
        { "switch toggled", [] (PaintedEditor& t)
          { t.setParameter (params::id::fetOn, 0.0f); } },
        { "button retitled", [] (PaintedEditor& t)
          {
              t.setParameter (params::id::gainMatch, 1.0f);
              t.processor.matchGainDb.store (4.5f);
              t.editor.timerCallback();
          } },
        { "needle moved", [] (PaintedEditor& t)
          {
              t.processor.fetGainReductionDb.store (12.0f);
              for (int tick = 0; tick < 20; ++tick)
                  t.editor.timerCallback();
          } },
        { "skin changed", [] (PaintedEditor& t)
          {
              // The next editor writes the product's skin back.
              ui::skinStore().accent = juce::Colour (0xff40a0ff);
              t.editor.repaint();
          } },
        { "meter retitled", [] (PaintedEditor& t)
          { t.editor.optoMeter.title = "LA"; t.editor.optoMeter.repaint(); } },
    };

    for (const auto scale : { 1.0f, 2.0f })
    {
        for (const auto& change : changes)
        {
            SCOPED_TRACE (juce::String (change.what) + " at " + juce::String (scale) + "x");
            PaintedEditor fresh;
            const auto before = fresh.paint (scale, true);

            change.apply (fresh);
            const auto after = fresh.paint (scale, true);
            const auto direct = fresh.paint (scale, false);

            EXPECT_GT (pixelsApart (before, direct, tolerance), 20) << "the change should show";
            EXPECT_EQ (pixelsApart (after, direct, tolerance), 0) << "a kept layer went stale";
        }
    }
}

// Another instance's editor, or this one opened again, takes the faceplate and
// meter layers an earlier editor drew, but only where they show its picture.
TEST (EditorPaintCache, AnEditorOpenedAfterAnotherShowsItsOwnPicture)
{
    const Change changes[] = {
        { "nothing changed", [] (PaintedEditor&) {} },
        { "skin changed in between", [] (PaintedEditor& t)
          { ui::skinStore().accent = juce::Colour (0xff40a0ff); t.editor.repaint(); } },
        { "another zoom", [] (PaintedEditor& t)
          { t.editor.setZoomPercent (150, false); } },
        { "meter retitled", [] (PaintedEditor& t)
          { t.editor.optoMeter.title = "LA"; t.editor.optoMeter.repaint(); } },
    };

    for (const auto scale : { 1.0f, 2.0f })
    {
        for (const auto& change : changes)
        {
            SCOPED_TRACE (juce::String (change.what) + " at " + juce::String (scale) + "x");
            ui::LayerCache::forgetShared();
            {
                PaintedEditor earlier;
                earlier.paint (scale, true);
            }

            PaintedEditor later;
            change.apply (later);
            const auto cached = later.paint (scale, true);
            EXPECT_EQ (pixelsApart (cached, later.paint (scale, false), tolerance), 0);
        }
    }
}

TEST_F (EditorPaintCacheTest, AZoomChangeRedrawsTheKeptLayersAtTheNewSize)
{
    paint (1.0f, true);
    editor.setZoomPercent (125, false);

    EXPECT_EQ (pixelsApart (paint (1.0f, true), paint (1.0f, false), tolerance), 0);
}
} // namespace

namespace
{
// The layers the plug-in draws ahead when it loads are the very pixels the
// first editor would draw itself: an editor given them shows exactly the
// picture of one that drew its own, and takes every one of them (a layout,
// size or key drawn ahead that the editor does not use would only cost time,
// never a pixel, so this is what shows it).
TEST (EditorPaintCache, LayersDrawnAheadShowTheFirstEditorsOwnPictureAndAreAllTaken)
{
    for (const auto scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (juce::String (scale) + "x");
        ui::LayerCache::forgetShared();
        const auto own = PaintedEditor().paint (scale, true);

        ui::LayerCache::forgetShared();
        const std::atomic<bool> cancelled { false };
        auto layers = VarlinEditor::drawLayersAhead ({ scale, {} }, cancelled);
        std::vector<juce::Image> drawn;

        for (const auto& layer : layers)
            drawn.push_back (layer.image);

        ASSERT_FALSE (drawn.empty());
        ui::LayerCache::share (std::move (layers));

        PaintedEditor first;
        EXPECT_EQ (pixelsApart (first.paint (scale, true), own, 0), 0);

        // Held here, by the shared list and by the cache that took it.
        for (const auto& image : drawn)
            EXPECT_GE (image.getReferenceCount(), 3);
    }

    ui::LayerCache::forgetShared();
}
} // namespace

namespace
{
// The preparation as the plug-in runs it: on a thread of its own from load
// (stopped part-way, as when the processor that started it goes, and started
// again), its layers handed over when the first editor opens, which then
// shows the picture it would have drawn itself. Under ctest each test has a
// process of its own; in one run of the whole suite an editor has opened
// before, and no preparation starts after that.
TEST (DisplayOnlyEditorPreparation, TheFirstEditorAfterThePreparationShowsItsOwnPicture)
{
    ui::preparation::start (&VarlinEditor::drawLayersAhead);
    ui::preparation::stop();
    ui::preparation::start (&VarlinEditor::drawLayersAhead);

    for (int waited = 0; waited < 20000 && ! ui::preparation::isDone(); waited += 5)
        juce::Thread::sleep (5);

    if (! ui::preparation::isDone())
        GTEST_SKIP() << "an editor opened earlier in this process";

    juce::Image prepared;

    {
        PaintedEditor first;
        prepared = first.paint (1.0f, true);
    }

    ui::LayerCache::forgetShared();
    PaintedEditor own;
    EXPECT_EQ (pixelsApart (prepared, own.paint (1.0f, true), 0), 0);
}
} // namespace
