#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdlib>

namespace testing_support
{
/** Pixels of two images whose red, green, blue or alpha differ by more than
    `tolerance`; images of different sizes differ everywhere. */
inline int pixelsApart (const juce::Image& a, const juce::Image& b, int tolerance)
{
    if (a.getBounds() != b.getBounds())
        return std::max (a.getWidth() * a.getHeight(), b.getWidth() * b.getHeight());

    const auto apart = [tolerance] (juce::uint8 u, juce::uint8 v)
    { return std::abs ((int) u - (int) v) > tolerance; };

    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y);
            const auto q = b.getPixelAt (x, y);

            if (apart (p.getRed(), q.getRed()) || apart (p.getGreen(), q.getGreen())
                || apart (p.getBlue(), q.getBlue()) || apart (p.getAlpha(), q.getAlpha()))
                ++count;
        }
    }

    return count;
}
} // namespace testing_support
