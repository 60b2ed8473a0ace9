#include "Artwork.h"

#include <juce_core/juce_core.h>

namespace artgen
{
PeriodicNoise::PeriodicNoise (int x, int y, std::int64_t seed)
    : cellsX (x), cellsY (y), lattice ((std::size_t) (x * y))
{
    juce::Random random (seed);

    for (auto& value : lattice)
        value = random.nextFloat() * 2.0f - 1.0f;
}

float PeriodicNoise::at (float u, float v) const
{
    const auto wrap = [] (int i, int n)
    { return ((i % n) + n) % n; };
    const auto fu = std::floor (u);
    const auto fv = std::floor (v);
    const auto x0 = wrap ((int) fu, cellsX);
    const auto y0 = wrap ((int) fv, cellsY);
    const auto x1 = wrap (x0 + 1, cellsX);
    const auto y1 = wrap (y0 + 1, cellsY);
    const auto tx = smoothstep (0.0f, 1.0f, u - fu);
    const auto ty = smoothstep (0.0f, 1.0f, v - fv);
    const auto value = [this] (int x, int y)
    { return lattice[(std::size_t) (y * cellsX + x)]; };
    return mix (mix (value (x0, y0), value (x1, y0), tx), mix (value (x0, y1), value (x1, y1), tx), ty);
}

namespace
{
    // Light falls from above and a little from the left (screen coordinates, y down).
    constexpr float lightAngle = -0.42f; // radians from straight up, towards the left

    // Runs `shade` at n x n points inside each pixel and averages colour and alpha
    // (alpha-weighted), for clean edges on round shapes.
    template <typename Shade>
    void supersample (Canvas& canvas, int n, Shade&& shade)
    {
        for (int y = 0; y < canvas.height; ++y)
        {
            for (int x = 0; x < canvas.width; ++x)
            {
                Rgb sum;
                float alphaSum = 0.0f;

                for (int sy = 0; sy < n; ++sy)
                {
                    for (int sx = 0; sx < n; ++sx)
                    {
                        const auto px = (float) x + ((float) sx + 0.5f) / (float) n;
                        const auto py = (float) y + ((float) sy + 0.5f) / (float) n;
                        float a = 0.0f;
                        const auto c = shade (px, py, a);
                        sum = sum + c * a;
                        alphaSum += a;
                    }
                }

                const auto samples = (float) (n * n);

                if (alphaSum > 0.0f)
                    canvas.blend (x, y, sum * (1.0f / alphaSum), alphaSum / samples);
            }
        }
    }

    //==============================================================================
    // Near-black metal brushed left to right: long hairline streaks of slightly
    // different brightness. Every pattern wraps at the edges, so the plate tiles.
    Canvas rackPlate()
    {
        constexpr int w = 1024, h = 512;
        Canvas canvas (w, h, false);
        juce::Random random (0x5eed0001);

        // Brightness in 1/255 steps: whole levels keep the long runs the brush
        // leaves (and keep the file small).
        std::vector<int> field ((std::size_t) (w * h), 0);
        const auto add = [&] (int x, int y, int v)
        { field[(std::size_t) (((y % h + h) % h) * w + ((x % w + w) % w))] += v; };

        // Each row has its own faint level.
        for (int y = 0; y < h; ++y)
        {
            const auto level = random.nextInt (5) - 2;
            for (int x = 0; x < w; ++x)
                add (x, y, level);
        }

        constexpr int streakCount = 1500;

        for (int i = 0; i < streakCount; ++i)
        {
            const auto y = random.nextInt (h);
            const auto x = random.nextInt (w);
            const auto length = 80 + (int) (std::pow (random.nextFloat(), 2.0f) * 900.0f);
            const auto strength = random.nextFloat() < 0.7f ? 1 + random.nextInt (3) : -1 - random.nextInt (2);
            const auto thickness = random.nextFloat() < 0.25f ? 2 : 1;

            // Streaks come in and go out a level at a time.
            const auto ramp = std::max (1, length / (4 * std::abs (strength)));

            for (int dx = 0; dx < length; ++dx)
            {
                const auto fromEnd = std::min (dx, length - 1 - dx);
                const auto v = strength > 0 ? std::min (strength, 1 + fromEnd / ramp) : std::max (strength, -1 - fromEnd / ramp);

                for (int dy = 0; dy < thickness; ++dy)
                    add (x + dx, y + dy, v);
            }
        }

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const auto v = (25.0f + (float) field[(std::size_t) (y * w + x)]) / 255.0f;
                canvas.set (x, y, { v - 1.0f / 255.0f, v, v + 2.0f / 255.0f });
            }
        }

        return canvas;
    }

    //==============================================================================
    // Fine, slightly speckled powder-coat grain in charcoal.
    Canvas powder()
    {
        constexpr int size = 1024;
        Canvas canvas (size, size, false);
        const PeriodicNoise grain (size / 2, size / 2, 0x5eed0101);
        const PeriodicNoise orange (32, 32, 0x5eed0102);
        const PeriodicNoise mottle (8, 8, 0x5eed0103);
        juce::Random flecks (0x5eed0104);

        for (int y = 0; y < size; ++y)
        {
            for (int x = 0; x < size; ++x)
            {
                const auto fx = (float) x, fy = (float) y;
                auto v = 0.170f
                         + 0.022f * grain.at (fx / 2.0f, fy / 2.0f)
                         + 0.012f * orange.at (fx / 32.0f, fy / 32.0f)
                         + 0.008f * mottle.at (fx / 128.0f, fy / 128.0f);

                const auto fleck = flecks.nextFloat();
                if (fleck < 0.012f)
                    v += 0.05f;
                else if (fleck < 0.024f)
                    v -= 0.04f;

                canvas.set (x, y, { v * 1.0f, v * 1.0f, v * 1.05f });
            }
        }

        return canvas;
    }

    //==============================================================================
    // A vertical strip of walnut: grain running down its length, with slow waves
    // and fine pores.
    Canvas wood()
    {
        constexpr int w = 96, h = 1600;
        Canvas canvas (w, h, false);
        const PeriodicNoise wave (1, 8, 0x5eed0201);
        const PeriodicNoise rings (48, 1, 0x5eed0202);
        const PeriodicNoise fine (192, 1, 0x5eed0203);
        const PeriodicNoise pores (96, 160, 0x5eed0204);
        const PeriodicNoise figure (4, 10, 0x5eed0205);
        const Rgb light { 0.56f, 0.37f, 0.22f };
        const Rgb dark { 0.20f, 0.11f, 0.06f };

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const auto fx = (float) x, fy = (float) y;
                const auto warp = 9.0f * wave.at (0.0f, fy / 200.0f) + 2.5f * std::sin (fy / 61.0f);
                const auto u = fx + warp * (0.6f + 0.4f * std::sin (fx / 30.0f));
                const auto ringValue = rings.at (u / 2.0f, 0.0f);
                const auto band = 0.5f + 0.5f * std::sin (u * 0.42f + 2.0f * ringValue);

                // Darker late-wood lines, broad heartwood streaks that drift
                // along the strip, fine fibre and pores.
                const auto linePhase = std::abs (std::fmod (u / 7.5f + 0.35f * ringValue + 10.0f, 1.0f) - 0.5f);
                const auto lateWood = 1.0f - smoothstep (0.36f, 0.46f, linePhase);
                auto t = 0.28f + 0.26f * std::pow (band, 3.0f) + 0.12f * fine.at (u / 0.5f, 0.0f);
                t += 0.20f * lateWood;
                t += 0.16f * figure.at (u / 24.0f, fy / 160.0f);
                t += 0.12f * std::max (0.0f, pores.at (fx, fy / 10.0f) - 0.55f) * 2.0f;
                canvas.set (x, y, mix (light, dark, clamp01 (t)));
            }
        }

        return canvas;
    }

    //==============================================================================
    struct KnobPalette
    {
        Rgb capLow, capHigh; // spun top, shadow to highlight
        Rgb skirtLow, skirtHigh;
    };

    // A knob seen from above: spun-metal top with a bright bevel, a dark knurled
    // skirt and a soft shadow, centred on a transparent square. The skirt's outer
    // edge lies at 10/16 of the half size, where the index marks begin.
    Canvas knob (int size, const KnobPalette& palette, std::int64_t seed)
    {
        Canvas canvas (size, size, true);
        const auto c = (float) size * 0.5f;
        const auto k = (float) size * (100.0f / 320.0f);
        const PeriodicNoise rings (2048, 1, seed);
        const PeriodicNoise coarseRings (256, 1, seed + 1);
        const auto lightX = std::sin (lightAngle), lightY = -std::cos (lightAngle);

        // Shadow on the plate below the knob.
        for (int y = 0; y < size; ++y)
        {
            for (int x = 0; x < size; ++x)
            {
                const auto d = std::hypot ((float) x + 0.5f - c, (float) y + 0.5f - c - 0.045f * k) / k;
                const auto a = 0.55f * (1.0f - smoothstep (0.93f, 1.20f, d));
                canvas.set (x, y, {}, a);
            }
        }

        const auto capRadius = 0.80f * k, bevelRadius = 0.865f * k;

        supersample (canvas, 4, [&] (float px, float py, float& alpha)
                     {
                     const auto dx = px - c, dy = py - c;
                     const auto r = std::hypot (dx, dy);
                     alpha = coverage (r - k);

                     if (alpha <= 0.0f)
                         return Rgb {};

                     const auto theta = std::atan2 (dx, -dy); // 0 at the top, clockwise
                     const auto facing = r > 0.0f ? (dx * lightX + dy * lightY) / r : 0.0f; // +1 towards the light

                     if (r > bevelRadius)
                     {
                         // Knurled skirt sloping down and out.
                         const auto ridge = 0.5f + 0.5f * std::cos (theta * 60.0f);
                         const auto slope = (r - bevelRadius) / (k - bevelRadius);
                         auto v = 0.30f + 0.22f * facing + 0.20f * ridge * (0.6f + 0.4f * facing);
                         v *= 1.0f - 0.45f * slope;
                         v += 0.25f * (1.0f - smoothstep (0.0f, 0.12f, slope)); // lit upper lip
                         return mix (palette.skirtLow, palette.skirtHigh, clamp01 (v));
                     }

                     if (r > capRadius)
                     {
                         // Polished chamfer between top and skirt.
                         const auto across = (r - capRadius) / (bevelRadius - capRadius);
                         const auto v = 0.55f + 0.40f * facing - 0.15f * across;
                         return mix (palette.capLow, palette.capHigh, clamp01 (v));
                     }

                     // Spun top: concentric tool marks and the two opposite
                     // highlights that circular brushing throws.
                     auto angleFromLight = std::fmod (std::abs (theta - lightAngle), pi);
                     angleFromLight = std::min (angleFromLight, pi - angleFromLight);
                     const auto lobe = std::exp (-angleFromLight * angleFromLight / (2.0f * 0.30f * 0.30f));
                     const auto crossLobe = std::exp (-std::pow (angleFromLight - pi * 0.5f, 2.0f) / (2.0f * 0.25f * 0.25f));
                     auto v = 0.50f + 0.36f * lobe + 0.06f * crossLobe + 0.08f * facing * (r / capRadius);
                     v += 0.045f * rings.at (r * 2.5f, 0.0f) + 0.03f * coarseRings.at (r / 2.0f, 0.0f);
                     v -= 0.10f * (1.0f - smoothstep (0.0f, 0.05f * k, r)); // centre of the spin
                     v -= 0.12f * smoothstep (0.92f * capRadius, capRadius, r); // rolled edge
                     return mix (palette.capLow, palette.capHigh, clamp01 (v)); });

        return canvas;
    }

    //==============================================================================
    // Dark meter bezel: a rounded rim with bevels and a soft inner shadow falling
    // onto the face; the opening is transparent.
    Canvas bezel()
    {
        constexpr int w = 240, h = 180;
        Canvas canvas (w, h, true);
        constexpr float inset = 18.0f;

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const auto px = (float) x + 0.5f, py = (float) y + 0.5f;
                const auto outer = roundedRectDistance (px, py, w * 0.5f, h * 0.5f, w * 0.5f - 0.5f, h * 0.5f - 0.5f, 16.0f);
                const auto opening = roundedRectDistance (px, py, w * 0.5f, h * 0.5f, w * 0.5f - inset, h * 0.5f - inset, 6.0f);
                const auto rimCover = coverage (outer) * (1.0f - coverage (opening));

                // Rim: lighter towards the top, a bright outer top edge (dark at
                // the bottom), a dark inner lip and a faint lit lower lip.
                const auto depth = -outer;
                const auto vertical = py / (float) h;
                auto v = 0.205f - 0.07f * vertical;
                v += 0.10f * (1.0f - smoothstep (0.0f, 3.0f, depth)) * (1.0f - 1.6f * vertical);
                v -= 0.08f * (1.0f - smoothstep (0.0f, 3.0f, opening));
                v += 0.07f * (1.0f - smoothstep (0.0f, 2.0f, opening)) * smoothstep (0.5f, 0.9f, vertical);
                const Rgb rim { v * 1.02f, v, v * 0.97f };

                // Shadow inside the opening, deeper under the top edge.
                const auto shadowDistance = roundedRectDistance (px, py, w * 0.5f, h * 0.5f + 2.0f, w * 0.5f - inset - 1.0f, h * 0.5f - inset - 2.0f, 8.0f);
                const auto inside = std::max (0.0f, -shadowDistance);
                const auto shadowAlpha = 0.60f * std::pow (1.0f - smoothstep (0.0f, 15.0f, inside), 2.0f);
                canvas.set (x, y, {}, opening < 1.0f ? shadowAlpha : 0.0f);
                canvas.blend (x, y, rim, rimCover);
            }
        }

        return canvas;
    }

    //==============================================================================
    // Dark push-button faces, 22 px border: rounded corners, a thin dark outline
    // and a soft edge; raised ones catch the light on their top edge, pressed
    // ones sit lower with a shadow under their top edge. Rows and columns of the
    // middle are plain so the face stretches.
    Canvas buttonFace (bool pressed)
    {
        constexpr int w = 200, h = 64;
        Canvas canvas (w, h, true);
        const auto cx = w * 0.5f, cy = h * 0.5f;

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const auto px = (float) x + 0.5f, py = (float) y + 0.5f;
                const auto edge = roundedRectDistance (px, py, cx, cy, cx - 1.0f, cy - 1.0f, 11.0f);
                const auto face = roundedRectDistance (px, py, cx, cy, cx - 3.0f, cy - 3.0f, 9.0f);

                // A soft dark rim round the face.
                canvas.set (x, y, grey (0.02f), 0.55f * coverage (edge) + 0.25f * coverage (edge - 1.0f) * (1.0f - coverage (edge)));

                const auto t = clamp01 ((py - 3.0f) / (float) (h - 6)); // 0 at the top of the face
                const auto inside = -face;
                float v;

                if (pressed)
                {
                    v = 0.105f + 0.035f * t;
                    v -= 0.07f * (1.0f - smoothstep (0.0f, 7.0f, py - 3.0f)) * smoothstep (-1.0f, 2.0f, inside); // shadow under the top edge
                    v += 0.05f * (1.0f - smoothstep (0.0f, 2.5f, inside)) * smoothstep (0.75f, 1.0f, t); // lit lower lip
                }
                else
                {
                    v = 0.205f - 0.075f * t;
                    v += 0.13f * (1.0f - smoothstep (0.0f, 2.5f, inside)) * (1.0f - smoothstep (0.0f, 0.35f, t)); // highlight on the top edge
                    v -= 0.05f * (1.0f - smoothstep (0.0f, 3.0f, inside)) * smoothstep (0.6f, 1.0f, t); // darker lower bevel
                }

                canvas.blend (x, y, { v * 1.03f, v, v * 0.96f }, coverage (face));
            }
        }

        return canvas;
    }

    //==============================================================================
    // A reflection on the meter glass: white, faint, strongest at the top, with
    // a curved edge where the reflected window ends.
    Canvas glass()
    {
        constexpr int w = 512, h = 320;
        Canvas canvas (w, h, true);
        canvas.clearColour = grey (1.0f);

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const auto u = ((float) x + 0.5f) / (float) w, v = ((float) y + 0.5f) / (float) h;
                auto alpha = 0.10f * std::pow (1.0f - v, 2.2f);
                const auto curve = 0.46f - 0.10f * std::pow (2.0f * u - 1.0f, 2.0f) + 0.08f * u;
                alpha += 0.10f * (1.0f - smoothstep (curve - 0.015f, curve + 0.015f, v)) * (0.55f + 0.45f * (1.0f - v / curve));
                alpha += 0.03f * std::pow (1.0f - smoothstep (0.0f, 0.05f, v), 2.0f);
                canvas.set (x, y, grey (1.0f), alpha);
            }
        }

        return canvas;
    }

    //==============================================================================
    // The warm glow of the lamps behind the meter scale.
    Canvas meterGlow()
    {
        constexpr int w = 512, h = 320;
        Canvas canvas (w, h, true);
        const Rgb amber { 255.0f / 255.0f, 204.0f / 255.0f, 122.0f / 255.0f };
        canvas.clearColour = amber;
        constexpr float centreY = 176.0f;

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const auto dx = ((float) x + 0.5f - w * 0.5f) / (w * 0.5f);
                const auto py = (float) y + 0.5f;
                const auto dy = (py - centreY) / (py < centreY ? centreY : (float) h - centreY);
                const auto d2 = dx * dx + dy * dy;
                const auto falloff = std::pow (clamp01 (1.0f - d2), 1.7f);
                canvas.set (x, y, amber, 0.55f * falloff);
            }
        }

        return canvas;
    }

    //==============================================================================
    // White radial mask for a lit lamp: nearly solid in the middle, fading out
    // to nothing at the edge.
    Canvas lampGlow()
    {
        constexpr int size = 48;
        Canvas canvas (size, size, true);
        canvas.clearColour = grey (1.0f);

        for (int y = 0; y < size; ++y)
        {
            for (int x = 0; x < size; ++x)
            {
                const auto r = std::hypot ((float) x + 0.5f - 24.0f, (float) y + 0.5f - 24.0f);
                const auto halo = std::exp (-std::pow (std::max (r - 7.0f, 0.0f) / 7.0f, 2.0f));
                canvas.set (x, y, grey (1.0f), 0.96f * halo * (1.0f - smoothstep (19.0f, 24.0f, r)));
            }
        }

        return canvas;
    }

    //==============================================================================
    // An unlit lamp lens: a dark grey domed disc in a thin black ring.
    Canvas lampOff()
    {
        constexpr int size = 48;
        Canvas canvas (size, size, true);
        constexpr float c = 24.0f, radius = 14.4f, lens = 12.2f;

        supersample (canvas, 4, [&] (float px, float py, float& alpha)
                     {
                     const auto dx = px - c, dy = py - c;
                     const auto r = std::hypot (dx, dy);

                     if (r > radius)
                     {
                         // A soft dark lip round the ring.
                         alpha = 0.35f * (1.0f - smoothstep (radius, radius + 2.5f, r));
                         return grey (0.0f);
                     }

                     alpha = coverage (r - radius + 0.5f);

                     if (r > lens)
                         return grey (0.06f + 0.05f * smoothstep (0.3f, 1.0f, dy / radius));

                     // Light comes through the bottom of the dome; the top
                     // shows a small window reflection.
                     auto v = 0.17f + 0.10f * (dy / lens) - 0.04f * (r / lens);
                     const auto spot = std::hypot (dx + 3.8f, dy + 4.8f);
                     v += 0.45f * (1.0f - smoothstep (0.5f, 3.2f, spot));
                     v += 0.05f * smoothstep (0.75f, 1.0f, r / lens) * smoothstep (0.0f, 0.8f, dy / lens);
                     return Rgb { v, v * 0.99f, v * 0.97f }; });

        return canvas;
    }

    //==============================================================================
    // A domed steel screw head with a slot, casting a small shadow.
    Canvas screw()
    {
        constexpr int size = 56;
        Canvas canvas (size, size, true);
        constexpr float c = 28.0f, radius = 18.5f;
        const auto slotAngle = 0.38f;
        const auto ux = std::cos (slotAngle), uy = std::sin (slotAngle);
        const auto lx = -0.38f, ly = -0.62f, lz = 0.69f;

        supersample (canvas, 4, [&] (float px, float py, float& alpha)
                     {
                     const auto dx = px - c, dy = py - c;
                     const auto r = std::hypot (dx, dy);

                     if (r > radius)
                     {
                         const auto shadowR = std::hypot (dx, dy - 1.5f);
                         alpha = 0.5f * (1.0f - smoothstep (radius - 1.0f, radius + 3.5f, shadowR));
                         return grey (0.0f);
                     }

                     alpha = 1.0f;
                     const auto nx = dx / radius * 0.75f, ny = dy / radius * 0.75f;
                     const auto nz = std::sqrt (std::max (0.0f, 1.0f - nx * nx - ny * ny));
                     auto v = 0.30f + 0.50f * std::max (0.0f, nx * lx + ny * ly + nz * lz);
                     v *= 1.0f - 0.35f * smoothstep (0.85f * radius, radius, r); // rolled rim
                     v += 0.06f * std::pow (std::max (0.0f, nx * lx + ny * ly + nz * lz), 20.0f);

                     // The slot: distance across and along it.
                     const auto along = dx * ux + dy * uy;
                     const auto across = -dx * uy + dy * ux;
                     const auto slot = std::max (std::abs (across) - 2.8f, std::abs (along) - (radius - 2.5f));

                     if (slot < 0.5f)
                     {
                         // Inside: dark, its lower wall lit, its upper wall in shade.
                         const auto wall = across / 2.8f; // -1 upper wall .. +1 lower wall
                         const auto inner = 0.06f + 0.16f * smoothstep (0.3f, 1.0f, wall) * (1.0f - smoothstep (0.9f, 1.0f, wall));
                         v = mix (v, inner, coverage (slot));
                     }

                     return Rgb { v * 0.97f, v * 0.98f, v }; });

        return canvas;
    }

    //==============================================================================
    // A recessed display window: a near-black frame about 10 px wide with a soft
    // inner shadow; the window itself is transparent.
    Canvas recess()
    {
        constexpr int size = 320;
        Canvas canvas (size, size, true);
        constexpr float c = size * 0.5f;

        for (int y = 0; y < size; ++y)
        {
            for (int x = 0; x < size; ++x)
            {
                const auto px = (float) x + 0.5f, py = (float) y + 0.5f;
                const auto outer = roundedRectDistance (px, py, c, c, c - 0.5f, c - 0.5f, 14.0f);
                const auto opening = roundedRectDistance (px, py, c, c, c - 10.5f, c - 10.5f, 6.0f);
                const auto shadowEdge = roundedRectDistance (px, py, c, c + 2.5f, c - 11.0f, c - 13.0f, 7.0f);

                const auto inside = std::max (0.0f, -shadowEdge);
                const auto shadowAlpha = 0.72f * std::pow (1.0f - smoothstep (0.0f, 13.0f, inside), 2.2f);
                canvas.set (x, y, {}, opening < 1.0f ? shadowAlpha : 0.0f);

                // The frame, with a faint lit lower outer edge.
                auto v = 0.030f + 0.045f * (1.0f - smoothstep (0.0f, 2.0f, -outer)) * smoothstep (0.75f, 0.95f, py / (float) size);
                canvas.blend (x, y, { v, v, v * 1.06f }, coverage (outer) * (1.0f - coverage (opening)));
            }
        }

        return canvas;
    }
} // namespace

std::vector<ArtworkPlan> faceplateArtwork()
{
    const KnobPalette silver { { 0.36f, 0.365f, 0.375f }, { 0.93f, 0.935f, 0.945f }, { 0.035f, 0.035f, 0.038f }, { 0.42f, 0.42f, 0.43f } };
    const KnobPalette bronze { { 0.28f, 0.16f, 0.08f }, { 0.95f, 0.74f, 0.47f }, { 0.040f, 0.028f, 0.020f }, { 0.30f, 0.22f, 0.15f } };

    return {
        { "bezel.png", 240, 180, true, 4200, bezel },
        { "button_down.png", 200, 64, true, 1538, []
          { return buttonFace (true); } },
        { "button_up.png", 200, 64, true, 1616, []
          { return buttonFace (false); } },
        { "glass.png", 512, 320, true, 8964, glass },
        { "knob3d.png", 400, 400, true, 83558, [bronze]
          { return knob (400, bronze, 0x5eed0401); } },
        { "lamp_glow.png", 48, 48, true, 1050, lampGlow },
        { "lamp_off.png", 48, 48, true, 2539, lampOff },
        { "meterglow.png", 512, 320, true, 16559, meterGlow },
        { "powder.png", 1024, 1024, false, 776156, powder },
        { "rack_knob.png", 320, 320, true, 70972, [silver]
          { return knob (320, silver, 0x5eed0301); } },
        { "rack_plate.png", 1024, 512, false, 19035, rackPlate },
        { "recess2.png", 320, 320, true, 3075, recess },
        { "screw.png", 56, 56, true, 3864, screw },
        { "wood2.png", 96, 1600, false, 126300, wood },
    };
}
} // namespace artgen
