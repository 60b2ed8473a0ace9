#include "ui/GrMeter.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

namespace
{
juce::Image renderMeter (int width, int height, int scale)
{
    ui::GrMeter meter (ui::colours::fet);
    meter.title = "FET";
    meter.setSize (width, height);

    juce::Image image (juce::Image::ARGB, width * scale, height * scale, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    meter.paintEntireComponent (g, false);
    return image;
}

float brightness (const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt (x, y);
    return (float) c.getRed() + (float) c.getGreen() + (float) c.getBlue();
}

struct Seam
{
    int at = -1;
    float depth = 0.0f;
};

/** The deepest run of `width` pixels darker than the pixels either side of it,
    along a line of the image, starting between `from` and `to` steps along. */
Seam deepestDip (const juce::Image& image, juce::Point<int> start, juce::Point<int> step, int from, int to, int width)
{
    Seam deepest;

    for (int i = juce::jmax (1, from); i < to; ++i)
    {
        const auto at = [&] (int k)
        { return brightness (image, start.x + step.x * k, start.y + step.y * k); };

        auto brightestInside = 0.0f;
        for (int k = i; k < i + width; ++k)
            brightestInside = juce::jmax (brightestInside, at (k));

        const auto depth = juce::jmin (at (i - 1), at (i + width)) - brightestInside;

        if (depth > deepest.depth)
            deepest = { i, depth };
    }

    return deepest;
}
} // namespace

// The frame is drawn from nine cells of one image. Cells that overlap draw the
// frame's translucent inner shadow twice, which shows as a dark line about
// 20 px in from each inside corner.
TEST (GrMeterFrame, NoSeamAlongTheInnerEdgeAt1xAnd2x)
{
    constexpr int width = 270, height = 122;

    for (const auto scale : { 1, 2 })
    {
        const auto image = renderMeter (width, height, scale);

        // Lines through the inner shadow, parallel to each edge of the face (which starts 9 px in).
        for (const auto inset : { 9, 10, 11, 12 })
        {
            const auto near = inset * scale;
            const auto farX = (width - 1 - inset) * scale;
            const auto farY = (height - 1 - inset) * scale;

            struct Line
            {
                const char* edge;
                juce::Point<int> start, step;
                int length;
            };

            const Line lines[] = {
                { "top", { near, near }, { 1, 0 }, farX - near },
                { "bottom", { near, farY }, { 1, 0 }, farX - near },
                { "left", { near, near }, { 0, 1 }, farY - near },
                { "right", { farX, near }, { 0, 1 }, farY - near },
            };

            // Where the cells meet, 20 px from each end of the line's edge, with
            // room either side; the corners' curves and the needle stay out.
            for (const auto& line : lines)
            {
                for (const auto fromEnd : { false, true })
                {
                    const auto nearIndex = (14 - inset) * scale;
                    const auto farIndex = (26 - inset) * scale;
                    const auto from = fromEnd ? line.length - farIndex : nearIndex;
                    const auto to = fromEnd ? line.length - nearIndex : farIndex;

                    const auto dip = deepestDip (image, line.start, line.step, from, to, scale);
                    EXPECT_LT (dip.depth, 6.0f) << line.edge << " edge, " << inset << " px in, at " << scale << "x: "
                                                << scale << "-pixel line " << dip.depth << " darker, "
                                                << dip.at << " pixels along";
                }
            }
        }
    }
}
