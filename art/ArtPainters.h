#pragma once

#include <juce_graphics/juce_graphics.h>

namespace art
{
/** One of the embedded artwork images, decoded once and then served from the image cache. */
inline juce::Image image (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

/** Draws a double-resolution image as a nine-slice into an area. The border is
    the width of the fixed edge band in image pixels on all four sides; corners
    appear at half scale, edges stretch along their length, the centre both ways. */
void nine (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, int border);

/** The same nine-slice with cells that meet exactly instead of overlapping:
    the inner band edges are placed on whole device pixels, so art with
    translucent shading along its inside (a meter bezel's inner shadow) is not
    drawn twice where cells meet. The outer edges are those of the area. */
void nineExact (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, int border);

/** Fills an area with a double-resolution texture repeated in both directions,
    one tile's top-left corner at the origin. */
void tile (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, juce::Point<float> origin);
} // namespace art
