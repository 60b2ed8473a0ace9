#pragma once

#include "PngEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace artgen
{
constexpr float pi = 3.14159265358979f;

inline float clamp01 (float v) { return std::min (1.0f, std::max (0.0f, v)); }
inline float mix (float a, float b, float t) { return a + (b - a) * t; }

inline float smoothstep (float edge0, float edge1, float x)
{
    const auto t = clamp01 ((x - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

/** Antialiased coverage of a shape from its signed distance in pixels (negative inside). */
inline float coverage (float signedDistance) { return clamp01 (0.5f - signedDistance); }

/** Signed distance from (x, y) to a rounded rectangle given by its centre, half size and corner radius. */
inline float roundedRectDistance (float x, float y, float centreX, float centreY, float halfWidth, float halfHeight, float radius)
{
    const auto qx = std::abs (x - centreX) - (halfWidth - radius);
    const auto qy = std::abs (y - centreY) - (halfHeight - radius);
    const auto outside = std::hypot (std::max (qx, 0.0f), std::max (qy, 0.0f));
    return outside + std::min (std::max (qx, qy), 0.0f) - radius;
}

struct Rgb
{
    float r = 0.0f, g = 0.0f, b = 0.0f;

    Rgb operator* (float k) const { return { r * k, g * k, b * k }; }
    Rgb operator+ (Rgb o) const { return { r + o.r, g + o.g, b + o.b }; }
};

inline Rgb mix (Rgb a, Rgb b, float t) { return { mix (a.r, b.r, t), mix (a.g, b.g, t), mix (a.b, b.b, t) }; }
inline Rgb grey (float v) { return { v, v, v }; }

/** A picture in floating point with straight (not premultiplied) alpha. */
class Canvas
{
public:
    Canvas (int w, int h, bool alpha)
        : width (w), height (h), hasAlpha (alpha), colour ((std::size_t) (w * h)), alphaValues ((std::size_t) (w * h), alpha ? 0.0f : 1.0f)
    {
    }

    const int width;
    const int height;
    const bool hasAlpha;
    /** The colour written for pixels that end up fully transparent. */
    Rgb clearColour;

    void set (int x, int y, Rgb c, float a = 1.0f)
    {
        colour[index (x, y)] = c;
        alphaValues[index (x, y)] = a;
    }

    /** Composites a colour with the given alpha over what is there. */
    void blend (int x, int y, Rgb c, float a)
    {
        if (a <= 0.0f)
            return;

        const auto i = index (x, y);
        const auto below = alphaValues[i];
        const auto out = a + below * (1.0f - a);

        if (out <= 0.0f)
            return;

        const auto kept = below * (1.0f - a) / out;
        colour[i] = c * (a / out) + colour[i] * kept;
        alphaValues[i] = out;
    }


    PixelData toPixels() const
    {
        PixelData pixels { width, height, hasAlpha, {} };
        pixels.bytes.reserve ((std::size_t) (width * height * pixels.channels()));
        const auto toByte = [] (float v)
        { return (std::uint8_t) std::lround (clamp01 (v) * 255.0f); };

        for (std::size_t i = 0; i < colour.size(); ++i)
        {
            const auto a = hasAlpha ? toByte (alphaValues[i]) : std::uint8_t (255);
            const auto c = a == 0 ? clearColour : colour[i];
            pixels.bytes.insert (pixels.bytes.end(), { toByte (c.r), toByte (c.g), toByte (c.b) });

            if (hasAlpha)
                pixels.bytes.push_back (a);
        }

        return pixels;
    }

private:
    std::size_t index (int x, int y) const { return (std::size_t) (y * width + x); }

    std::vector<Rgb> colour;
    std::vector<float> alphaValues;
};

/** Smooth value noise on a lattice that wraps around, so textures made from it tile. */
class PeriodicNoise
{
public:
    PeriodicNoise (int cellsX, int cellsY, std::int64_t seed);

    /** u and v in lattice cells; the result lies in -1 .. 1. */
    float at (float u, float v) const;

private:
    int cellsX, cellsY;
    std::vector<float> lattice;
};
} // namespace artgen
