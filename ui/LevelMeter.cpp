/*
 * Shows a level as a row of segments that light from the left. Each refresh tick calls follow(),
 * which moves levelDb, the one value the ticks change, and asks for a repaint. paint() then lights
 * every segment whose centre levelDb has reached, drawing the whole bar directly rather than
 * through a LayerCache.
 */
#include "ui/LevelMeter.h"

#include "ui/Surface.h"

namespace ui
{
namespace
{
    constexpr float floorDb = -60.0f;
    constexpr float spanDb = 66.0f;

    juce::Colour litColour (float segmentDb)
    {
        if (segmentDb > -0.5f)
            return juce::Colour (0xffff4b3a);

        if (segmentDb > -6.0f)
            return juce::Colour (0xffffb84d);

        return juce::Colour (0xff9be06a);
    }

    // Truncates each channel to a quarter, so 0xff becomes 63, and keeps the hue recognisable on
    // an unlit segment.
    juce::Colour unlitColour (juce::Colour lit)
    {
        const auto quarter = [] (juce::uint8 channel)
        { return (juce::uint8) ((float) channel * 0.25f); };
        return juce::Colour (quarter (lit.getRed()), quarter (lit.getGreen()), quarter (lit.getBlue()), (juce::uint8) 0x8c);
    }
} // namespace

LevelMeter::LevelMeter (const juce::String& labelText)
    : label (labelText)
{
}

LevelMeter::~LevelMeter() = default;

void LevelMeter::follow (float publishedDb)
{
    const auto target = juce::jlimit (floorDb, floorDb + spanDb, publishedDb);

    if (levelDb < target)
        levelDb = target;
    else
        levelDb -= 1.2f;

    repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto labelWidth = juce::jmin (width, 28.0f);
    const auto barWidth = width - labelWidth;
    const auto barHeight = juce::jmin (height, 9.0f);
    const juce::Point<float> origin (labelWidth, (height - barHeight) * 0.5f);

    g.setColour (juce::Colour (0xff070707));
    g.fillRoundedRectangle (origin.x - 1.0f, origin.y - 1.0f, juce::jmax (barWidth + 2.0f, 0.0f), juce::jmax (barHeight + 2.0f, 0.0f), 2.0f);

    const auto count = juce::jmax ((int) (barWidth / 6.0f), 8);
    // The pitch is worked out again from the whole count, so the segments fill the bar exactly
    // however the division by 6 rounded.
    const auto pitch = barWidth / (float) count;

    for (int i = 0; i < count; ++i)
    {
        // The centre of the segment decides both its colour and when it lights. A 132 px bar has
        // 22 segments of 3 dB, centred from -58.5 to +4.5 dB: 18 green, two amber and two red.
        const auto segmentDb = ((float) i + 0.5f) * spanDb / (float) count + floorDb;
        const auto lit = litColour (segmentDb);

        g.setColour (levelDb >= segmentDb ? lit : unlitColour (lit));
        g.fillRect (juce::Rectangle<float> (origin.x + (float) i * pitch + 0.8f,
                                            origin.y + 1.0f,
                                            juce::jmax (pitch - 1.6f, 0.0f),
                                            juce::jmax (barHeight - 2.0f, 0.0f)));
    }

    plateText (g, label, { 0.0f, 0.0f, labelWidth, height }, juce::Justification::centredLeft, engraved (9.5f, true, 0.12f), plateInkDim());
}
} // namespace ui
