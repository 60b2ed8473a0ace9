#include "art/ArtPainters.h"

#include <cmath>
#include <vector>

namespace art
{
namespace
{
    enum class Seams
    {
        overlap,
        exact
    };
} // namespace

static void drawNine (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, int border, Seams seams)
{
    g.setOpacity (1.0f);

    const auto imageWidth = image.isValid() ? image.getWidth() : 0;
    const auto imageHeight = image.isValid() ? image.getHeight() : 0;
    const auto b = (float) border;
    const auto edge = b * 0.5f;

    // Exact seams put the inner band edges on whole device pixels, where
    // neighbouring cells meet without a gap and without drawing twice.
    const auto pixelScale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto inner = [seams, pixelScale] (float position)
    { return seams == Seams::exact ? std::round (position * pixelScale) / pixelScale : position; };
    const auto overlap = seams == Seams::exact ? 0.0f : 0.75f;

    const float xs[] = { area.getX(), inner (area.getX() + edge), inner (area.getRight() - edge), area.getRight() };
    const float ys[] = { area.getY(), inner (area.getY() + edge), inner (area.getBottom() - edge), area.getBottom() };
    const int sourceX[] = { 0, border, imageWidth - border, imageWidth };
    const int sourceY[] = { 0, border, imageHeight - border, imageHeight };

    // With overlapping seams the first two bands are drawn 0.75 px larger so
    // that each overlaps its right or lower neighbour and no hairline seam
    // shows between cells.
    const auto scale = [b, overlap] (const float* edges, int band, int imageSize)
    {
        const auto span = edges[band + 1] - edges[band];
        switch (band)
        {
            case 0:
                return (span + overlap) / b;
            case 1:
                return (span + overlap) / (float) (imageSize - 2 * (int) b);
            default:
                return span / b;
        }
    };

    const auto bandSkipped = [border] (const float* edges, int band, int imageSize)
    {
        if (edges[band + 1] - edges[band] <= 0.0f)
            return true;

        return band == 1 && imageSize - 2 * border <= 0;
    };

    for (int row = 0; row < 3; ++row)
    {
        if (bandSkipped (ys, row, imageHeight))
            continue;

        const auto scaleY = scale (ys, row, imageHeight);

        for (int column = 0; column < 3; ++column)
        {
            if (bandSkipped (xs, column, imageWidth))
                continue;

            const auto scaleX = scale (xs, column, imageWidth);
            const auto cell = image.getClippedImage ({ sourceX[column], sourceY[row], sourceX[column + 1] - sourceX[column], sourceY[row + 1] - sourceY[row] });

            if (! cell.isValid() || g.isClipEmpty())
                continue;

            g.drawImageTransformed (cell, juce::AffineTransform::scale (scaleX, scaleY).translated (xs[column], ys[row]));
        }
    }
}

void nine (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, int border)
{
    drawNine (g, image, area, border, Seams::overlap);
}

void nineExact (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, int border)
{
    drawNine (g, image, area, border, Seams::exact);
}

namespace
{
    // The texture sampled at half size, as the tiled fill samples it: drawn
    // once per texture through that very fill, so its pixels are the ones the
    // fill would give at any whole-pixel origin.
    juce::Image halfSizeTile (const juce::Image& image)
    {
        struct Kept
        {
            juce::Image source, halfSize;
        };

        // Painting happens on the message thread, or on the load-time
        // preparation's thread while no editor paints (ui/Preparation.h).
        static std::vector<Kept> kept;

        for (const auto& k : kept)
            if (k.source == image)
                return k.halfSize;

        juce::Image halfSize (image.getFormat(), image.getWidth() / 2, image.getHeight() / 2, true);
        {
            juce::Graphics g (halfSize);
            g.setFillType (juce::FillType (image, juce::AffineTransform::scale (0.5f)));
            g.fillRect (halfSize.getBounds());
        }

        kept.push_back ({ image, halfSize });
        return halfSize;
    }
} // namespace

void tile (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, juce::Point<float> origin)
{
    // At one device pixel per unit and a whole-pixel origin, the fill repeats a
    // half-size copy as it is, instead of resampling the texture for every pixel.
    const auto wholeOrigin = origin == origin.toInt().toFloat();
    const auto evenSize = image.isValid() && image.getWidth() % 2 == 0 && image.getHeight() % 2 == 0;

    if (wholeOrigin && evenSize && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        g.setFillType (juce::FillType (halfSizeTile (image), juce::AffineTransform::translation (origin)));
        g.fillRect (area);
        return;
    }

    g.setFillType (juce::FillType (image, juce::AffineTransform::scale (0.5f).translated (origin)));
    g.fillRect (area);
}
} // namespace art
