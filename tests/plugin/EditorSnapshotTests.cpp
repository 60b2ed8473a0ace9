/*
 * Renders the plugin editor off screen twice, once on an untouched processor and once after two
 * seconds of synthetic hits, and compares chosen regions of the two pictures. The audio must run
 * before the second rendering, because the meters show what processing left in the processor. The
 * same processor is then drawn at double size, scaled back and compared with the 1x picture. Both
 * renderings are also written out as PNG files.
 */
#include "plugin/PluginProcessor.h"
#include "tools/offline/OfflineHost.h"
#include "tools/plovern/EditorSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** Two seconds of drum-like hits: a decaying low thump with some bite on top. */
void processHits (VarlinProcessor& processor)
{
    offline::prepare (processor, sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    // A hit lasts 12000 samples, so the 187 whole blocks (95744 samples) end inside the eighth
    // hit. Both sines cross zero at the 0.25 s wrap, so hits join without a step.
    const auto hitLength = (int) (0.25 * sampleRate);
    int sample = 0;

    for (int block = 0; block < (int) (2.0 * sampleRate) / blockSize; ++block)
    {
        for (int i = 0; i < blockSize; ++i, ++sample)
        {
            const auto t = (double) (sample % hitLength) / sampleRate;
            const auto envelope = std::exp (-t * 14.0);
            const auto value = (float) (envelope * (0.75 * std::sin (juce::MathConstants<double>::twoPi * 90.0 * t) + 0.2 * std::sin (juce::MathConstants<double>::twoPi * 2100.0 * t)));

            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i, value);
        }

        offline::process (processor, buffer);
    }
}

// Compares exactly and stops at the first difference. The right and bottom edges are exclusive,
// and an empty area counts as equal.
bool regionDiffers (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return true;

    return false;
}

void writePng (const juce::Image& image, const juce::String& name)
{
    const auto directory = juce::File (PLOVERN_TEST_OUTPUT_DIR);
    ASSERT_TRUE (directory.createDirectory());
    const auto file = directory.getChildFile (name);
    // FileOutputStream appends to an existing file, so an old picture has to go first.
    file.deleteFile();

    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, stream));
}
} // namespace

TEST (EditorSnapshot, RendersTheFaceplateWithLiveReadingsAt1xAnd2x)
{
    VarlinProcessor silent;
    const auto silentImage = plovern::renderEditorImage (silent, 1.0f);

    VarlinProcessor processor;
    processor.setCurrentProgram (1); // "Lead Vocal Classic": both stages at work
    processor.apvts.getParameter (params::id::gainMatch)->setValueNotifyingHost (1.0f);
    processHits (processor);

    const auto image = plovern::renderEditorImage (processor, 1.0f);
    const auto doubled = plovern::renderEditorImage (processor, 2.0f);

    ASSERT_EQ (image.getWidth(), 1320);
    ASSERT_EQ (image.getHeight(), 640);
    ASSERT_EQ (doubled.getWidth(), 2640);
    ASSERT_EQ (doubled.getHeight(), 1280);

    writePng (image, "editor-snapshot-1x.png");
    writePng (doubled, "editor-snapshot-2x.png");

    // The hits move the needle, light the LED bars and name the preset.
    EXPECT_TRUE (regionDiffers (image, silentImage, { 165, 128, 270, 122 })) << "FET needle";
    // These rectangles are 1x editor coordinates and equal the component bounds expected in
    // EditorTests, so a layout change must be made in both places.
    EXPECT_TRUE (regionDiffers (image, silentImage, { 885, 128, 270, 122 })) << "Opto needle";
    EXPECT_TRUE (regionDiffers (image, silentImage, { 566, 128, 188, 16 })) << "input LEDs";
    EXPECT_TRUE (regionDiffers (image, silentImage, { 566, 149, 188, 16 })) << "output LEDs";
    EXPECT_TRUE (regionDiffers (image, silentImage, { 408, 26, 210, 38 })) << "preset name";
    EXPECT_FALSE (regionDiffers (image, silentImage, { 0, 0, 60, 640 })) << "the rack ear does not change";

    // The 2x picture is the same faceplate drawn at double density.
    const auto halved = doubled.rescaled (1320, 640, juce::Graphics::highResamplingQuality);
    int far = 0;

    for (int y = 0; y < 640; y += 4)
        for (int x = 0; x < 1320; x += 4)
        {
            const auto a = image.getPixelAt (x, y);
            const auto b = halved.getPixelAt (x, y);
            if (std::abs (a.getBrightness() - b.getBrightness()) > 0.25f)
                ++far;
        }

    // One pixel in sixteen is sampled: 330 x 160 = 52800 points, so the count must stay below
    // 1056. Only brightness is compared, so a pure hue shift does not count.
    EXPECT_LT (far, 330 * 160 / 50) << "more than 2 % of sampled pixels differ strongly between 1x and 2x";
}
