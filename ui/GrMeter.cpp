/*
 * Draws a gain-reduction meter in three layers, the dial, the needle and the glass, and moves the
 * needle between paints. follow() updates shownDb and asks for a repaint; paint() turns shownDb
 * into a place on the scale, then an angle, then a line from the pivot. The dial's marks go
 * through the same table and angle function, so needle and marks agree. dialFor() derives the
 * geometry from the size alone, which lets drawLayersAhead() prepare the dial and glass without a
 * component.
 */
#include "ui/GrMeter.h"

#include "art/ArtPainters.h"
#include "ui/Surface.h"

#include <MoxenArt.h>

#include <cmath>

namespace ui
{
namespace
{
    // One mark of the scale: position runs from 0 at the left end of the sweep to 1 at the right.
    // The table must stay in falling order of reduction, as scalePosition() searches it that way.
    struct ScalePoint
    {
        float gainReductionDb;
        float position;
    };

    // The scale is expanded at low reduction, where the needle spends most of its time.
    constexpr ScalePoint scalePoints[] = {
        { 20.0f, 0.0f },
        { 10.0f, 0.24f },
        { 7.0f, 0.37f },
        { 5.0f, 0.49f },
        { 3.0f, 0.62f },
        { 1.0f, 0.8f },
        { 0.0f, 0.9f }
    };

    // Interpolates linearly between the two marks around the value: 4 dB lies halfway between 5 dB
    // (0.49) and 3 dB (0.62), so it gives 0.555.
    float scalePosition (float gainReductionDb)
    {
        // follow() lets the needle's value reach 30 dB; above 20 dB it rests at the left end.
        const auto db = juce::jlimit (0.0f, 20.0f, gainReductionDb);

        for (size_t i = 1; i < std::size (scalePoints); ++i)
        {
            const auto& upper = scalePoints[i - 1];
            const auto& lower = scalePoints[i];

            if (db >= lower.gainReductionDb)
                return juce::jmap (db, upper.gainReductionDb, lower.gainReductionDb, upper.position, lower.position);
        }

        return scalePoints[std::size (scalePoints) - 1].position;
    }

    // Radians clockwise from straight up, as addCentredArc takes them: position 0 gives -0.62, 0.5
    // gives 0, and the 0 dB mark at 0.9 gives 0.496.
    float needleAngle (float position)
    {
        return -0.62f + 1.24f * position;
    }

    const juce::Colour scaleInk { 0xff2a2016 };
    const juce::Colour redInk { 0xffa22a18 };
} // namespace

GrMeter::GrMeter (juce::Colour stageColour)
    : colour (stageColour)
{
}

GrMeter::~GrMeter() = default;

void GrMeter::follow (float gainReductionDb)
{
    const auto target = juce::jlimit (0.0f, 30.0f, gainReductionDb);

    // From 0 towards 10 dB the needle shows 4.5, then 6.975; from 10 back towards 0 it shows 8.4.
    // The steps are per call, so the speed depends on how often follow() is called.
    shownDb += (target - shownDb) * (target > shownDb ? 0.45f : 0.16f);

    // Equality counts too, so a steady level at the peak keeps renewing the hold.
    if (target >= peakDb)
    {
        peakDb = target;
        holdTicks = 45;
    }
    else if (holdTicks-- <= 1)
    {
        // The tick that set the peak counts as the first of the 45: the next 44 lower ticks leave
        // it alone and the one after sinks it. The counter then stays below 1, so each further
        // lower tick sinks it again until a new peak.
        peakDb = juce::jmax (peakDb - 0.4f, shownDb);
    }

    repaint();
}

// A size of 218 by 118 gives a face of 200 by 100 at (9, 9), a pivot at (109, 194) and a radius of
// 142, so the arc's top is at y = 52.
GrMeter::Dial GrMeter::dialFor (juce::Point<int> size)
{
    // Held at zero so that a component smaller than its margins gets an empty face, not a negative
    // one.
    const auto faceWidth = juce::jmax ((float) size.x - 18.0f, 0.0f);
    const auto faceHeight = juce::jmax ((float) size.y - 18.0f, 0.0f);
    const auto centreX = 9.0f + faceWidth * 0.5f;

    // The pivot sits below the face, so only the top of a large arc shows.
    return { { 9.0f, 9.0f, faceWidth, faceHeight }, { centreX, 9.0f + 1.85f * faceHeight }, 1.42f * faceHeight };
}

void GrMeter::paint (juce::Graphics& g)
{
    const juce::Point<int> size (getWidth(), getHeight());
    const auto dial = dialFor (size);
    const auto face = dial.face;
    const auto pivot = dial.pivot;
    const auto radius = dial.radius;

    dialLayer.paint (g, getLocalBounds().toFloat(), title.hashCode64(), [&] (juce::Graphics& layer)
                     { paintDial (layer, dial, title); });

    {
        // The clip keeps the needle within the face. It has to end with this block, because the
        // glass layer's bezel reaches out to the component's edges.
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (face.toNearestInt());

        const auto direction = unitVector (needleAngle (scalePosition (shownDb)));
        // An upright needle starts just above the face's bottom edge; near the ends of the sweep
        // this point falls below the edge and the clip cuts it off.
        const auto base = pivot + direction * (0.62f * radius);
        const auto tip = pivot + direction * (radius + 6.0f);
        const juce::Point<float> shadowOffset (2.0f, 2.0f);

        g.setColour (juce::Colour (0x40000000));
        g.drawLine ({ base + shadowOffset, tip + shadowOffset }, 1.6f);
        g.setColour (juce::Colour (0xff1a1410));
        g.drawLine ({ base, tip }, 1.5f);
    }

    // Drawn last so that glow, glass and bezel lie over the needle. The content key is a constant
    // 0 because this layer depends on nothing but the size, while the dial also carries the title.
    glassLayer.paint (g, getLocalBounds().toFloat(), 0, [size] (juce::Graphics& layer)
                      { paintGlass (layer, size); });
}

void GrMeter::drawLayersAhead (std::vector<LayerCache::Drawn>& layers, juce::Point<int> size, const juce::String& title, const juce::AffineTransform& toDevice)
{
    const juce::Rectangle<float> bounds (0.0f, 0.0f, (float) size.x, (float) size.y);
    const auto dial = dialFor (size);

    // Name, bounds, key and drawing repeat those in paint(); a change to either place belongs in
    // both.
    LayerCache::drawAhead (layers, dialName, false, bounds, toDevice, title.hashCode64(), [&] (juce::Graphics& layer)
                           { paintDial (layer, dial, title); });
    LayerCache::drawAhead (layers, glassName, false, bounds, toDevice, 0, [size] (juce::Graphics& layer)
                           { paintGlass (layer, size); });
}

void GrMeter::paintGlass (juce::Graphics& g, juce::Point<int> size)
{
    const auto face = dialFor (size).face;

    // drawImage applies the context's current opacity, so it is set to full first.
    g.setOpacity (1.0f);
    g.drawImage (art::image (MoxenArt::meterglow_png, MoxenArt::meterglow_pngSize), face);
    g.drawImage (art::image (MoxenArt::glass_png, MoxenArt::glass_pngSize), face);

    // Exact seams: the bezel's inner shadow is translucent, and overlapping cells would darken it twice.
    art::nineExact (g, art::image (MoxenArt::bezel_png, MoxenArt::bezel_pngSize), { 0.0f, 0.0f, (float) size.x, (float) size.y }, 40);
}

void GrMeter::paintDial (juce::Graphics& g, const Dial& dial, const juce::String& title)
{
    const auto face = dial.face;
    const auto pivot = dial.pivot;
    const auto radius = dial.radius;
    const auto centreX = face.getCentreX();
    const auto faceWidth = face.getWidth();
    const auto faceHeight = face.getHeight();

    // The radial gradient ends at the bottom left corner, as far from its centre as the face goes,
    // so the darker tone is fully reached only in the two bottom corners.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfffbf0cf), centreX, 9.0f + 0.35f * faceHeight, juce::Colour (0xffd8bf8a), 9.0f, 9.0f + faceHeight, true));
    g.fillRoundedRectangle (face, 3.0f);
    g.setColour (juce::Colour (0x80000000));
    g.drawRoundedRectangle (face, 3.0f, 1.0f);

    {
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (face.toNearestInt());

        const auto strokeArc = [&] (float arcRadius, float fromAngle, float toAngle, float thickness)
        {
            juce::Path arc;
            arc.addCentredArc (pivot.x, pivot.y, arcRadius, arcRadius, 0.0f, fromAngle, toAngle, true);
            g.strokePath (arc, juce::PathStrokeType (thickness));
        };

        g.setColour (scaleInk);
        // The line stops at the 0 dB mark, leaving the last tenth of the sweep bare.
        strokeArc (radius, needleAngle (0.0f), needleAngle (scalePosition (0.0f)), 1.2f);
        g.setColour (juce::Colour (0xffb0301e));
        // The red band covers 1 to 0 dB. Centred 2 outside the scale line and 3 thick, it begins
        // at radius + 0.5, where that line ends.
        strokeArc (radius + 2.0f, needleAngle (scalePosition (1.0f)), needleAngle (scalePosition (0.0f)), 3.0f);

        g.setFont (engraved (juce::jlimit (9.0f, 12.0f, 0.13f * faceHeight), false, 0.0f));

        for (const auto& mark : scalePoints)
        {
            const auto db = mark.gainReductionDb;
            const auto direction = unitVector (needleAngle (mark.position));
            // Exact comparison works here because the values are the table's own literals, never
            // computed.
            const auto tickLength = (db == 20.0f || db == 10.0f || db == 0.0f) ? 7.0f : 5.0f;

            g.setColour (scaleInk);
            g.drawLine ({ pivot + direction * (radius - 1.0f), pivot + direction * (radius + tickLength) }, 1.2f);

            g.setColour (db <= 1.0f ? redInk : scaleInk);
            g.drawText (juce::String ((int) db),
                        juce::Rectangle<float> (26.0f, 12.0f).withCentre (pivot + direction * (radius + 16.0f)),
                        juce::Justification::centred,
                        true);
        }

        g.setColour (juce::Colour (0xd94a3a26));
        g.setFont (engraved (juce::jlimit (14.0f, 26.0f, 0.22f * faceHeight), true, 0.04f));
        // The title's box ends at 0.76 of the face height and the one below starts at 0.77, so the
        // two lines of text keep to separate bands at every size.
        g.drawText (title, juce::Rectangle<float> (9.0f, 9.0f + 0.5f * faceHeight, faceWidth, 0.26f * faceHeight), juce::Justification::centred, true);

        g.setColour (juce::Colour (0x994a3a26));
        g.setFont (engraved (juce::jlimit (7.0f, 9.0f, 0.09f * faceHeight), true, 0.15f));
        g.drawText ("MOXEN", juce::Rectangle<float> (9.0f, 9.0f + 0.77f * faceHeight, faceWidth, 0.13f * faceHeight), juce::Justification::centred, true);
    }
}
} // namespace ui
