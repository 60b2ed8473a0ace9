/*
 * Checks that RecordingContext turns juce::Graphics calls into recorded ops with the right
 * device-space geometry, fill, mask and text. Each test paints through a Graphics object in an
 * inner scope, then queries the context by op kind or text run once painting has ended. Expected
 * values follow by hand from the origins, scales and clips set while painting.
 */
#include "support/RecordingContext.h"

#include <gtest/gtest.h>

using testing_support::Op;
using testing_support::RecordingContext;

TEST (RecordingContext, RecordsDeviceGeometryThroughOriginsTransformsAndClips)
{
    RecordingContext context ({ 0, 0, 200, 100 });
    {
        juce::Graphics g (context);
        g.setOrigin (10, 20);
        g.reduceClipRegion (0, 0, 50, 30);
        g.setColour (juce::Colours::red);
        g.fillAll();

        g.saveState();
        g.addTransform (juce::AffineTransform::scale (2.0f));
        g.setColour (juce::Colours::blue);
        g.fillRect (juce::Rectangle<float> (1.0f, 2.0f, 3.0f, 4.0f));
        // Restoring brings back the unscaled transform with origin (10, 20), so the rectangle
        // excluded next matches the whole 50 x 30 clip and leaves it empty.
        g.restoreState();

        g.excludeClipRegion ({ 0, 0, 50, 30 });
        g.fillRect (0, 0, 5, 5);
    }

    const auto fills = context.drawingOps();
    ASSERT_EQ (fills.size(), 2u) << "a fill while the clip is empty must not reach the context";
    EXPECT_EQ (fills[0].bounds, juce::Rectangle<float> (10.0f, 20.0f, 50.0f, 30.0f));
    EXPECT_EQ (fills[0].colour(), juce::Colours::red);
    EXPECT_EQ (fills[1].rect, juce::Rectangle<float> (1.0f, 2.0f, 3.0f, 4.0f));
    // The scale applies before the origin: (1, 2, 3, 4) doubles to (2, 4, 6, 8), then moves by
    // (10, 20).
    EXPECT_EQ (fills[1].bounds, juce::Rectangle<float> (12.0f, 24.0f, 6.0f, 8.0f));
    EXPECT_EQ (fills[1].clip, juce::Rectangle<float> (10.0f, 20.0f, 50.0f, 30.0f));
    EXPECT_EQ (fills[1].colour(), juce::Colours::blue);
    EXPECT_EQ (context.stateDepth(), 0);
}

TEST (RecordingContext, RecordsImagesMasksAndOpacity)
{
    juce::Image source (juce::Image::ARGB, 48, 24, true);
    RecordingContext context;
    {
        juce::Graphics g (context);
        g.setColour (juce::Colours::orange);
        g.setOpacity (0.5f);
        g.drawImage (source, { 100.0f, 50.0f, 24.0f, 12.0f });
        // The final true asks for the image's alpha to be filled with the current brush, so this
        // call must not add an image op.
        g.drawImageTransformed (source, juce::AffineTransform::translation (5.0f, 6.0f), true);
    }

    const auto images = context.opsOfKind (Op::Kind::image);
    ASSERT_EQ (images.size(), 1u);
    EXPECT_EQ (images[0].bounds, juce::Rectangle<float> (100.0f, 50.0f, 24.0f, 12.0f));
    EXPECT_EQ (images[0].image.getWidth(), 48);
    // Colour alpha is held in eight bits, so 0.5 is matched only to within one step of 1/255.
    EXPECT_NEAR (images[0].fill.getOpacity(), 0.5f, 1.0f / 255.0f);

    // Filling an image's alpha with the brush is a mask plus a fill.
    const auto fills = context.opsOfKind (Op::Kind::fillRect);
    ASSERT_EQ (fills.size(), 1u);
    EXPECT_EQ (fills[0].mask, source);
    EXPECT_EQ (fills[0].bounds, juce::Rectangle<float> (5.0f, 6.0f, 48.0f, 24.0f));
    EXPECT_EQ (fills[0].colour().withAlpha (1.0f), juce::Colours::orange);
}

TEST (RecordingContext, ReadsTextBackAsRuns)
{
    RecordingContext context;
    {
        juce::Graphics g (context);
        g.setFont (juce::Font (14.0f));
        g.setColour (juce::Colours::black);
        g.drawText ("GAIN MATCH -3.5 dB", 0, 1, 300, 20, juce::Justification::centredLeft);
        g.setColour (juce::Colours::white);
        g.drawText ("GAIN MATCH -3.5 dB", 0, 0, 300, 20, juce::Justification::centredLeft);
        g.setFont (juce::Font (30.0f));
        g.drawSingleLineText ("OPTO", 40, 80);
    }

    const auto runs = context.textRuns();
    ASSERT_EQ (runs.size(), 3u);
    EXPECT_EQ (runs[0].text, "GAIN MATCH -3.5 dB");
    EXPECT_EQ (runs[1].text, "GAIN MATCH -3.5 dB");
    EXPECT_EQ (runs[0].fill.colour, juce::Colours::black);
    // The black copy was drawn with y one pixel lower on screen, and the baselines must keep that
    // offset.
    EXPECT_FLOAT_EQ (runs[0].origin.y - runs[1].origin.y, 1.0f);
    EXPECT_EQ (runs[2].text, "OPTO");
    EXPECT_EQ (runs[2].origin, juce::Point<float> (40.0f, 80.0f));
    EXPECT_FLOAT_EQ (runs[2].font.getHeight(), 30.0f);
}
