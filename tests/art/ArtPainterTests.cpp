/*
 * Checks the two painters, the nine-slice and the tiled texture, by what they send to the graphics
 * context and by the pixels they produce. The slice tests draw an image whose colours encode its
 * coordinates into a recording context, then compare each recorded cell's source and destination
 * with values worked out by hand. The tile tests check the recorded fill once, then render noise
 * into real images and compare pictures.
 */
#include "art/ArtPainters.h"
#include "support/ImageCompare.h"
#include "support/RecordingContext.h"

#include <gtest/gtest.h>

namespace
{
using testing_support::Op;
using testing_support::RecordingContext;

// Each pixel carries its own coordinates, so a drawn cell tells which part of
// the source it shows.
juce::Image coordinateImage (int width, int height)
{
    // Left uncleared because the loop writes every pixel. Red holds x and green y in 8 bits, so
    // coordinates stay unique only up to 256 pixels a side.
    juce::Image image (juce::Image::ARGB, width, height, false);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) x, (juce::uint8) y, 0, (juce::uint8) 255));

    return image;
}

juce::Point<int> sourceOrigin (const Op& op)
{
    // The top left pixel of a drawn cell names its place in the source: red 178 and green 42 mean
    // the cell was cut at (178, 42).
    const auto pixel = op.image.getPixelAt (0, 0);
    return { pixel.getRed(), pixel.getGreen() };
}

std::vector<Op> nineCells (const juce::Image& image, juce::Rectangle<float> area, int border)
{
    // The context outlives the Graphics drawing into it, whose inner scope closes before the
    // operations are read.
    RecordingContext context;
    {
        juce::Graphics g (context);
        art::nine (g, image, area, border);
    }
    return context.opsOfKind (Op::Kind::image);
}

void expectRectNear (juce::Rectangle<float> actual, juce::Rectangle<float> expected)
{
    // Sums such as 10 + 87.6 - 11 are not exact in float, so equality would be too strict.
    constexpr auto tolerance = 1.0e-3f;
    EXPECT_NEAR (actual.getX(), expected.getX(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getY(), expected.getY(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), tolerance) << actual.toString() << " vs " << expected.toString();
}
} // namespace

// Starts from an opacity of 0.3 so that the expected 1.0 can only come from the call itself: the
// opacity is reset even when there is nothing to draw.
TEST (NineSlice, NullImageDrawsNothingAndLeavesFullOpacity)
{
    RecordingContext context;
    {
        juce::Graphics g (context);
        g.setColour (juce::Colours::red);
        g.setOpacity (0.3f);
        art::nine (g, {}, { 0.0f, 0.0f, 100.0f, 40.0f }, 22);
        EXPECT_FLOAT_EQ (context.currentFill().getOpacity(), 1.0f);
    }
    EXPECT_TRUE (context.drawingOps().empty());
}

TEST (NineSlice, ButtonFaceIntoSmallButtonGivesNineCellsInRowOrder)
{
    // A 200 x 64 face with a 22 px border into an 87.6 x 27 button: the 11 px
    // corners stay at half scale, the left column and top row overlap their
    // neighbours by 0.75, the right column and bottom row are exact.
    const auto image = coordinateImage (200, 64);
    const juce::Rectangle<float> area (10.0f, 5.0f, 87.6f, 27.0f);
    const auto cells = nineCells (image, area, 22);

    struct Cell
    {
        juce::Rectangle<int> source;
        juce::Rectangle<float> destination;
    };

    // Source columns are 22, 200 - 44 = 156 and 22, rows 22, 64 - 44 = 20 and 22. In the
    // destination the middle column is 87.6 - 22 = 65.6 wide and the middle row 27 - 22 = 5 high,
    // each plus 0.75. The last column starts at 10 + 87.6 - 11 = 86.6 and the last row at 5 + 27 -
    // 11 = 21.
    const Cell expected[] = {
        { { 0, 0, 22, 22 }, { 10.0f, 5.0f, 11.75f, 11.75f } },
        { { 22, 0, 156, 22 }, { 21.0f, 5.0f, 66.35f, 11.75f } },
        { { 178, 0, 22, 22 }, { 86.6f, 5.0f, 11.0f, 11.75f } },
        { { 0, 22, 22, 20 }, { 10.0f, 16.0f, 11.75f, 5.75f } },
        { { 22, 22, 156, 20 }, { 21.0f, 16.0f, 66.35f, 5.75f } },
        { { 178, 22, 22, 20 }, { 86.6f, 16.0f, 11.0f, 5.75f } },
        { { 0, 42, 22, 22 }, { 10.0f, 21.0f, 11.75f, 11.0f } },
        { { 22, 42, 156, 22 }, { 21.0f, 21.0f, 66.35f, 11.0f } },
        { { 178, 42, 22, 22 }, { 86.6f, 21.0f, 11.0f, 11.0f } },
    };

    // Fatal on a mismatch, because the loop indexes the expected cells by the number actually
    // drawn.
    ASSERT_EQ (cells.size(), std::size (expected));

    for (size_t i = 0; i < cells.size(); ++i)
    {
        SCOPED_TRACE ("cell " + std::to_string (i));
        EXPECT_EQ (sourceOrigin (cells[i]), expected[i].source.getPosition());
        EXPECT_EQ (cells[i].image.getBounds().getWidth(), expected[i].source.getWidth());
        EXPECT_EQ (cells[i].image.getBounds().getHeight(), expected[i].source.getHeight());
        expectRectNear (cells[i].bounds, expected[i].destination);
        // Scale then translate: no rotation or shear sneaks in.
        EXPECT_FLOAT_EQ (cells[i].transform.mat01, 0.0f);
        EXPECT_FLOAT_EQ (cells[i].transform.mat10, 0.0f);
    }
}

TEST (NineSlice, SkipsBandsThatHaveNoRoom)
{
    struct Case
    {
        const char* name;
        juce::Point<int> imageSize;
        int border;
        juce::Rectangle<float> area;
        std::vector<juce::Rectangle<float>> destinations;
    };

    // A band is dropped when either its source or its destination has no size. Width 16 leaves 16
    // - 22 = -6 for the middle column, and the right edge starts at 16 - 11 = 5, over the left
    // one. Height 22 leaves exactly 0 for the middle row. The 40 x 40 image has 40 - 44 = -4
    // source pixels between its borders, so only corners appear although the area has 78 to spare.
    const Case cases[] = {
        { "border 0 stretches the whole image, 0.75 over", { 200, 64 }, 0, { 3.0f, 4.0f, 50.0f, 20.0f }, { { 3.0f, 4.0f, 50.75f, 20.75f } } },
        { "area narrower than the border: edge columns overlap",
          { 200, 64 },
          22,
          { 0.0f, 0.0f, 16.0f, 40.0f },
          {
              { 0.0f, 0.0f, 11.75f, 11.75f },
              { 5.0f, 0.0f, 11.0f, 11.75f },
              { 0.0f, 11.0f, 11.75f, 18.75f },
              { 5.0f, 11.0f, 11.0f, 18.75f },
              { 0.0f, 29.0f, 11.75f, 11.0f },
              { 5.0f, 29.0f, 11.0f, 11.0f },
          } },
        { "area exactly two edges high: no middle row",
          { 200, 64 },
          22,
          { 0.0f, 0.0f, 40.0f, 22.0f },
          {
              { 0.0f, 0.0f, 11.75f, 11.75f },
              { 11.0f, 0.0f, 18.75f, 11.75f },
              { 29.0f, 0.0f, 11.0f, 11.75f },
              { 0.0f, 11.0f, 11.75f, 11.0f },
              { 11.0f, 11.0f, 18.75f, 11.0f },
              { 29.0f, 11.0f, 11.0f, 11.0f },
          } },
        { "image without a middle band: corners only",
          { 40, 40 },
          22,
          { 0.0f, 0.0f, 100.0f, 100.0f },
          {
              { 0.0f, 0.0f, 11.75f, 11.75f },
              { 89.0f, 0.0f, 11.0f, 11.75f },
              { 0.0f, 89.0f, 11.75f, 11.0f },
              { 89.0f, 89.0f, 11.0f, 11.0f },
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto cells = nineCells (coordinateImage (c.imageSize.x, c.imageSize.y), c.area, c.border);
        ASSERT_EQ (cells.size(), c.destinations.size());

        for (size_t i = 0; i < cells.size(); ++i)
            expectRectNear (cells[i].bounds, c.destinations[i]);
    }
}

// The image and area would give cells under an open clip, so the empty result is due to the clip
// alone.
TEST (NineSlice, DrawsNothingWhileTheClipIsEmpty)
{
    RecordingContext context;
    {
        juce::Graphics g (context);
        g.reduceClipRegion (juce::Rectangle<int>());
        art::nine (g, coordinateImage (200, 64), { 0.0f, 0.0f, 100.0f, 40.0f }, 22);
    }
    EXPECT_TRUE (context.opsOfKind (Op::Kind::image).empty());
}

TEST (Tile, FillsTheAreaWithTheTextureAtHalfSize)
{
    const auto texture = coordinateImage (64, 32);
    const juce::Rectangle<float> area (5.0f, 6.0f, 300.0f, 200.0f);

    // At two device pixels per unit, as on a high-density screen: the texture
    // is drawn through a transformed fill.
    RecordingContext context;
    {
        juce::Graphics g (context);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        // A half-transparent red is set beforehand to show that the caller's colour does not tint
        // or fade the texture: the recorded fill must carry opaque black.
        g.setColour (juce::Colours::red.withAlpha (0.5f));
        art::tile (g, texture, area, { 7.0f, -3.0f });
    }

    const auto fills = context.drawingOps();
    ASSERT_EQ (fills.size(), 1u);
    EXPECT_EQ (fills[0].kind, Op::Kind::fillRect);
    // The rectangle is recorded in the caller's units, so the scale of 2 does not show in it.
    EXPECT_EQ (fills[0].rect, area);
    ASSERT_TRUE (fills[0].fill.isTiledImage());
    EXPECT_EQ (fills[0].fill.image, texture);
    EXPECT_EQ (fills[0].fill.colour, juce::Colours::black);

    const auto& t = fills[0].fill.transform;
    // The texture's far corner is halved to (32, 16) and then moved by the origin (7, -3), giving
    // (39, 13). Together with the zero point below, this pins down both scale and offset.
    EXPECT_EQ (juce::Point<float> (64.0f, 32.0f).transformedBy (t), juce::Point<float> (39.0f, 13.0f));
    EXPECT_EQ (juce::Point<float> (0.0f, 0.0f).transformedBy (t), juce::Point<float> (7.0f, -3.0f));
}

namespace
{
// The fixed seed gives the same noise on each run, and forcing the alpha byte to ff keeps each
// pixel opaque. Noise has no repeats within a tile, so a shift by a single pixel shows up.
juce::Image noiseTexture (int width, int height)
{
    juce::Image texture (juce::Image::RGB, width, height, false);
    juce::Random random (17);

    for (int y = 0; y < texture.getHeight(); ++y)
        for (int x = 0; x < texture.getWidth(); ++x)
            texture.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u));

    return texture;
}
} // namespace

// At one device pixel per unit the tile repeats a half-size copy of the
// texture; the picture must be the transformed fill's, pixel for pixel, at
// any whole-pixel origin, and the fill must stay inside the area.
TEST (Tile, OneToOneCopyPaintsWhatTheTransformedFillPaints)
{
    const auto texture = noiseTexture (64, 32);
    const juce::Rectangle<float> area (4.0f, 2.0f, 110.0f, 80.0f);

    // Besides zero and a small offset, the origins cover negative ones and one beyond a tile. With
    // tiles of 32 x 16, (-137, -61) is the same phase as (23, 3), and (45, -7) the same as (13,
    // 9).
    for (const auto origin : { juce::Point<float> (0.0f, 0.0f), juce::Point<float> (3.0f, 5.0f), juce::Point<float> (-137.0f, -61.0f), juce::Point<float> (45.0f, -7.0f) })
    {
        SCOPED_TRACE (origin.toString());
        // Both canvases start black and are larger than the area, which spans 4 to 114 across and
        // 2 to 82 down, so a margin is left on each side. Pixel (2, 1) lies in that margin and
        // must stay black.
        juce::Image tiled (juce::Image::RGB, 120, 90, true);
        juce::Image direct (juce::Image::RGB, 120, 90, true);

        {
            juce::Graphics g (tiled);
            art::tile (g, texture, area, origin);
        }
        {
            juce::Graphics g (direct);
            // The reference picture: the full-size texture drawn through a half-scale transform,
            // with the origin applied after the scale and so in logical pixels.
            g.setFillType (juce::FillType (texture, juce::AffineTransform::scale (0.5f).translated (origin)));
            g.fillRect (area);
        }

        EXPECT_EQ (testing_support::pixelsApart (tiled, direct, 0), 0);
        EXPECT_EQ (tiled.getPixelAt (2, 1), juce::Colour (0xff000000)) << "painted outside the area";
    }
}

TEST (Tile, OriginsWholeTilesApartGiveTheSamePicture)
{
    const auto texture = noiseTexture (64, 32);

    const auto render = [&texture] (juce::Point<float> origin)
    {
        juce::Image canvas (juce::Image::RGB, 120, 90, true);
        juce::Graphics g (canvas);
        art::tile (g, texture, { 4.0f, 2.0f, 110.0f, 80.0f }, origin);
        return canvas;
    };

    // Walks the bounds of the first image only, which is enough because render() makes each canvas
    // the same size.
    const auto sameImage = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    // One tile covers 32 x 16 logical pixels.
    const auto reference = render ({ 3.0f, 5.0f });
    // Moves of two tiles across and one up, then one back and three down, must change nothing.
    EXPECT_TRUE (sameImage (reference, render ({ 3.0f + 64.0f, 5.0f - 16.0f })));
    EXPECT_TRUE (sameImage (reference, render ({ 3.0f - 32.0f, 5.0f + 48.0f })));
    // Half a tile across must change the picture; without this check, a painter that ignored the
    // origin would pass.
    EXPECT_FALSE (sameImage (reference, render ({ 3.0f + 16.0f, 5.0f })));
}
