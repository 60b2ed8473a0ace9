/*
 * Tests a paint cache from two sides: how often it calls its painter, which the callbacks count,
 * and whether the pixels it shows match those of a fresh paint. The same layer is put through
 * different scales, offsets, areas and content keys to find out when it may be reused. Named
 * layers sit in a static store that caches share, so the tests that use names empty it with
 * forgetShared() before they count. The setEnabled() switch is static as well and is turned back
 * on after use.
 */
#include "support/ImageCompare.h"
#include "ui/FontCompat.h"
#include "ui/LayerCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

namespace
{
using testing_support::pixelsApart;

// Soft edges, a gradient and text at fractional positions: whatever a wrong
// scale or a wrong sub-pixel offset would show.
void paintSample (juce::Graphics& g)
{
    // Both gradient colours are translucent (alpha 0xc0 and 0x40), so the result depends on the
    // background and a wrongly composited layer shows. All shapes stay within the 64 by 40 area
    // the tests pass, so clipping at the layer's edge cannot cause a difference.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xc0ffa53c), 3.3f, 2.1f, juce::Colour (0x403ee0c5), 57.0f, 38.0f, false));
    g.fillRoundedRectangle (3.3f, 2.1f, 52.4f, 33.7f, 6.0f);
    g.setColour (juce::Colours::white);
    g.drawLine (5.25f, 36.5f, 58.5f, 4.75f, 1.3f);
    g.setFont (ui::makeFont (11.0f, false));
    g.drawText ("dB 1.5", juce::Rectangle<float> (7.4f, 12.6f, 44.0f, 12.0f), juce::Justification::centred, false);
}

// The offset is in device pixels, because the transform scales first and translates afterwards: at
// 1.5x with offset 10.5, the point x = 2 lands at 13.5.
struct Device
{
    float scale;
    juce::Point<float> offset;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter when a
// case fails, so it has to stay in the same namespace as Device.
void PrintTo (const Device& device, std::ostream* os)
{
    *os << device.scale << "x at (" << device.offset.x << ", " << device.offset.y << ")";
}

// Paints the sample onto a fresh opaque background, through the cache or, when cache is null,
// straight to the image. Either way each run of the painter adds one to *painted, which must not
// be null.
juce::Image paintThrough (ui::LayerCache* cache, Device device, int* painted)
{
    // The software image type keeps rendering in JUCE's own rasteriser, not the platform's, so
    // pixels can be compared.
    juce::Image image (juce::Image::ARGB, 160, 120, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff2a2b2e));
    g.addTransform (juce::AffineTransform::scale (device.scale).translated (device.offset));

    const auto painter = [painted] (juce::Graphics& layer)
    {
        ++*painted;
        paintSample (layer);
    };

    if (cache != nullptr)
        cache->paint (g, { 0.0f, 0.0f, 64.0f, 40.0f }, 0, painter);
    else
        painter (g);

    return image;
}

class LayerCacheDevices : public ::testing::TestWithParam<Device>
{
};

TEST_P (LayerCacheDevices, ACachedLayerShowsTheSamePixelsAsPaintingItDirectly)
{
    int painted = 0;
    const auto direct = paintThrough (nullptr, GetParam(), &painted);

    ui::LayerCache cache;
    const auto first = paintThrough (&cache, GetParam(), &painted);
    const auto second = paintThrough (&cache, GetParam(), &painted);

    // One run for the direct paint and one for the first cached paint; the second cached paint
    // adds none.
    EXPECT_EQ (painted, 2) << "the second paint should come from the cache";
    // Compositing the layer once instead of stroke by stroke may round a
    // channel differently; a misplaced or resampled layer is far off.
    EXPECT_EQ (pixelsApart (direct, first, 2), 0);
    EXPECT_EQ (pixelsApart (direct, second, 2), 0);
}

// At these scales the area covers whole pixels, for example 80 by 50 at 1.25x, so it is the
// fractional offsets that put the layer's edges between pixels.
INSTANTIATE_TEST_SUITE_P (ScalesAndSubPixelOffsets,
                          LayerCacheDevices,
                          ::testing::Values (Device { 1.0f, { 0.0f, 0.0f } },
                                             Device { 2.0f, { 0.0f, 0.0f } },
                                             Device { 1.5f, { 0.0f, 0.0f } },
                                             Device { 1.5f, { 10.5f, 3.25f } },
                                             Device { 1.25f, { 3.3f, 7.7f } },
                                             Device { 1.0f, { 0.5f, 0.75f } }));

// Each step changes one thing from the step before and looks at the running count, so the order of
// the calls matters. The pixels are not compared here.
TEST (LayerCache, RedrawsWhenItsContentKeyAreaOrDeviceChangesAndAfterInvalidate)
{
    juce::Image image (juce::Image::ARGB, 200, 120, true, juce::SoftwareImageType());
    ui::LayerCache cache;
    int painted = 0;

    const auto paint = [&] (float scale, juce::Point<float> offset, juce::Rectangle<float> area, juce::int64 key)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale).translated (offset));
        cache.paint (g, area, key, [&painted] (juce::Graphics& layer)
                     { ++painted; paintSample (layer); });
    };

    const juce::Rectangle<float> area (0.0f, 0.0f, 64.0f, 40.0f);
    paint (1.0f, {}, area, 1);
    paint (1.0f, {}, area, 1);
    EXPECT_EQ (painted, 1);

    paint (1.0f, {}, area, 2);
    EXPECT_EQ (painted, 2) << "new content key";

    paint (2.0f, {}, area, 2);
    EXPECT_EQ (painted, 3) << "new scale";

    paint (2.0f, { 0.5f, 0.0f }, area, 2);
    EXPECT_EQ (painted, 4) << "new sub-pixel offset";

    // From 0.5 to 7.5 is a move of exactly 7 pixels. The fraction stays at 0.5, so the layer's
    // pixels would come out the same.
    paint (2.0f, { 7.5f, 0.0f }, area, 2);
    EXPECT_EQ (painted, 4) << "a whole-pixel move keeps the layer";

    paint (2.0f, { 7.5f, 0.0f }, area.withWidth (60.0f), 2);
    EXPECT_EQ (painted, 5) << "new area";

    cache.invalidate();
    EXPECT_FALSE (cache.holdsImage());
    paint (2.0f, { 7.5f, 0.0f }, area.withWidth (60.0f), 2);
    EXPECT_EQ (painted, 6) << "after invalidate";
}

// Layers shared under a name: a second cache takes the first one's image where
// everything that shapes the pixels agrees, draws its own where anything
// differs, and a cache that redraws never writes into an image another shows.
TEST (LayerCache, SharedLayersAreTakenOnlyWhereEverythingAgreesAndNeverDrawnOver)
{
    // Layers left in the store by another test could otherwise be taken here and spoil the counts.
    ui::LayerCache::forgetShared();
    int painted = 0;

    const auto paint = [&painted] (ui::LayerCache& cache, float scale, juce::Point<float> offset, juce::Rectangle<float> area, juce::int64 key, juce::Colour colour)
    {
        juce::Image image (juce::Image::ARGB, 200, 120, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale).translated (offset));
        cache.paint (g, area, key, [&painted, colour] (juce::Graphics& layer)
                     { ++painted; layer.fillAll (colour); });
        // This point lies inside the layer for every scale and offset used below, so it shows the
        // layer's colour and not the empty image.
        return image.getPixelAt (30, 20);
    };

    const juce::Rectangle<float> area (0.0f, 0.0f, 64.0f, 40.0f);
    const auto red = juce::Colours::red;
    const auto blue = juce::Colours::blue;

    ui::LayerCache first (false, "sample");
    paint (first, 1.0f, {}, area, 1, red);
    ASSERT_EQ (painted, 1);

    struct Case
    {
        const char* what;
        const char* name;
        float scale;
        juce::Point<float> offset;
        juce::Rectangle<float> area;
        juce::int64 key;
        int expectedPaints;
    };

    // Each row after the first differs from the first cache's layer in one respect, and no two
    // rows in the same way. A layer that one row leaves behind therefore cannot satisfy a later
    // row.
    const Case cases[] = {
        { "everything agrees", "sample", 1.0f, {}, area, 1, 0 },
        { "a whole-pixel move", "sample", 1.0f, { 3.0f, 5.0f }, area, 1, 0 },
        { "another name", "other", 1.0f, {}, area, 1, 1 },
        { "not shared", nullptr, 1.0f, {}, area, 1, 1 },
        { "another key", "sample", 1.0f, {}, area, 2, 1 },
        { "another area", "sample", 1.0f, {}, area.withWidth (60.0f), 1, 1 },
        { "another scale", "sample", 2.0f, {}, area, 1, 1 },
        { "another sub-pixel offset", "sample", 1.0f, { 0.5f, 0.0f }, area, 1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A cache built without a name neither takes nor offers shared layers, which is why the
        // "not shared" row has to paint although all else agrees.
        ui::LayerCache cache = c.name != nullptr ? ui::LayerCache (false, c.name) : ui::LayerCache();
        const auto before = painted;
        paint (cache, c.scale, c.offset, c.area, c.key, red);
        EXPECT_EQ (painted - before, c.expectedPaints);
    }

    // The first cache redraws with new content: the second keeps the old pixels.
    ui::LayerCache second (false, "sample");
    const auto before = painted;
    EXPECT_EQ (paint (second, 1.0f, {}, area, 1, red), red);
    EXPECT_EQ (paint (first, 1.0f, {}, area, 3, blue), blue);
    EXPECT_EQ (paint (second, 1.0f, {}, area, 1, red), red);
    // The colours alone would not prove enough, since the second cache's painter is red too and
    // could have redrawn over a spoilt image. The count rules that out: the one paint is the first
    // cache's blue one.
    EXPECT_EQ (painted, before + 1);

    ui::LayerCache::forgetShared();
    ui::LayerCache third (false, "sample");
    paint (third, 1.0f, {}, area, 1, red);
    // The first and second caches are still alive at this point, yet the third can no longer reach
    // their images and paints its own.
    EXPECT_EQ (painted, before + 2) << "nothing is shared after forgetShared()";
}

// A shared layer drawn ahead (as the plug-in draws the editor's when it
// loads) is taken only by a cache that would draw those very pixels itself:
// the same name, key, area, scale and sub-pixel offset.
TEST (LayerCache, ALayerDrawnAheadIsTakenOnlyWhereItShowsThePaintersOwnPixels)
{
    const juce::Rectangle<float> area (0.0f, 0.0f, 64.0f, 40.0f);

    struct Case
    {
        const char* what;
        bool opaque;
        const char* name;
        juce::int64 key;
        juce::Rectangle<float> aheadArea;
        Device ahead;
        Device device;
        bool taken;
    };

    // The name, key and area vary on the side drawn ahead; the taking cache always uses "sample",
    // key 0 and the full area. In the sub-pixel row the offsets differ by +7 and -5 pixels, but as
    // floats the fractions of 3.3 and 10.3 are not quite equal, so the match has to tolerate
    // rounding.
    const Case cases[] = {
        { "everything agrees", false, "sample", 0, area, { 1.0f, {} }, { 1.0f, {} }, true },
        { "a whole-pixel move", false, "sample", 0, area, { 1.0f, {} }, { 1.0f, { 7.0f, 3.0f } }, true },
        { "an opaque layer", true, "sample", 0, area, { 1.0f, {} }, { 1.0f, { 7.0f, 3.0f } }, true },
        { "both at 2x", false, "sample", 0, area, { 2.0f, {} }, { 2.0f, {} }, true },
        { "both at the same sub-pixel offset", false, "sample", 0, area, { 1.25f, { 3.3f, 7.7f } }, { 1.25f, { 10.3f, 2.7f } }, true },
        { "another scale", false, "sample", 0, area, { 1.0f, {} }, { 2.0f, {} }, false },
        { "another sub-pixel offset", false, "sample", 0, area, { 1.0f, {} }, { 1.0f, { 0.5f, 0.25f } }, false },
        { "another area", false, "sample", 0, area.withWidth (60.0f), { 1.0f, {} }, { 1.0f, {} }, false },
        { "another key", false, "sample", 1, area, { 1.0f, {} }, { 1.0f, {} }, false },
        { "another name", false, "other", 0, area, { 1.0f, {} }, { 1.0f, {} }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto toDevice = juce::AffineTransform::scale (c.ahead.scale).translated (c.ahead.offset);

        ui::LayerCache::forgetShared();
        std::vector<ui::LayerCache::Drawn> layers;
        // Gets paintSample itself, not a counting painter, so paintedAfterShare counts just what
        // the taking cache paints.
        ui::LayerCache::drawAhead (layers, c.name, c.opaque, c.aheadArea, toDevice, c.key, paintSample);
        ui::LayerCache::share (std::move (layers));
        int paintedAfterShare = 0;
        ui::LayerCache taking (c.opaque, "sample");
        const auto shown = paintThrough (&taking, c.device, &paintedAfterShare);

        // Without this the second cache could take the layer drawn ahead, or the one just painted,
        // and would no longer be an independent reference.
        ui::LayerCache::forgetShared();
        int paintedAlone = 0;
        ui::LayerCache alone (c.opaque, "sample");
        const auto own = paintThrough (&alone, c.device, &paintedAlone);

        EXPECT_EQ (paintedAfterShare == 0, c.taken);
        EXPECT_EQ (paintedAlone, 1);
        // No tolerance, unlike the comparison with direct painting: both images come from a cached
        // layer composited once, so they must agree exactly. This also holds for the rows where
        // the layer is not taken.
        EXPECT_EQ (pixelsApart (shown, own, 0), 0);
    }

    // Leaves the static store empty for whichever test runs next.
    ui::LayerCache::forgetShared();
}

TEST (LayerCache, PaintsDirectlyWhereCachedPixelsCannotMatch)
{
    juce::Image image (juce::Image::ARGB, 200, 120, true, juce::SoftwareImageType());
    ui::LayerCache cache;
    int painted = 0;

    const auto paint = [&] (const juce::AffineTransform& transform)
    {
        juce::Graphics g (image);
        g.addTransform (transform);
        cache.paint (g, { 0.0f, 0.0f, 64.0f, 40.0f }, 0, [&painted] (juce::Graphics& layer)
                     { ++painted; paintSample (layer); });
    };

    // Rotated, then stretched in one direction only: each paint is a direct one.
    for (const auto& transform : { juce::AffineTransform::rotation (0.3f), juce::AffineTransform::scale (1.0f, 2.0f) })
    {
        const auto before = painted;
        paint (transform);
        paint (transform);
        EXPECT_EQ (painted, before + 2);
    }

    EXPECT_FALSE (cache.holdsImage());

    // The identity transform used next would normally be cached, so the switch alone is what makes
    // both paints direct. It goes back on before the checks, which keeps it from affecting other
    // tests.
    ui::LayerCache::setEnabled (false);
    paint ({});
    paint ({});
    ui::LayerCache::setEnabled (true);
    // Two paints for the rotation, two for the uneven scale and two while switched off.
    EXPECT_EQ (painted, 6) << "switched off, every paint is direct";
    EXPECT_FALSE (cache.holdsImage());
}
} // namespace
