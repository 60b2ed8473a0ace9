#include <MoxenArt.h>

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
struct Artwork
{
    const char* resource;
    const char* file;
    const char* data;
    int width;
    int height;
    bool hasAlpha;
};

// The resource table in its order.
const Artwork artwork[] = {
    { "bezel_png", "bezel.png", MoxenArt::bezel_png, 240, 180, true },
    { "button_down_png", "button_down.png", MoxenArt::button_down_png, 200, 64, true },
    { "button_up_png", "button_up.png", MoxenArt::button_up_png, 200, 64, true },
    { "glass_png", "glass.png", MoxenArt::glass_png, 512, 320, true },
    { "knob3d_png", "knob3d.png", MoxenArt::knob3d_png, 400, 400, true },
    { "lamp_glow_png", "lamp_glow.png", MoxenArt::lamp_glow_png, 48, 48, true },
    { "lamp_off_png", "lamp_off.png", MoxenArt::lamp_off_png, 48, 48, true },
    { "meterglow_png", "meterglow.png", MoxenArt::meterglow_png, 512, 320, true },
    { "powder_png", "powder.png", MoxenArt::powder_png, 1024, 1024, false },
    { "rack_knob_png", "rack_knob.png", MoxenArt::rack_knob_png, 320, 320, true },
    { "rack_plate_png", "rack_plate.png", MoxenArt::rack_plate_png, 1024, 512, false },
    { "recess2_png", "recess2.png", MoxenArt::recess2_png, 320, 320, true },
    { "screw_png", "screw.png", MoxenArt::screw_png, 56, 56, true },
    { "wood2_png", "wood2.png", MoxenArt::wood2_png, 96, 1600, false },
};
} // namespace

TEST (Artwork, TableListsEveryResourceInOrderWithItsFileName)
{
    ASSERT_EQ (MoxenArt::namedResourceListSize, (int) std::size (artwork));

    for (int i = 0; i < MoxenArt::namedResourceListSize; ++i)
    {
        SCOPED_TRACE (artwork[i].resource);
        EXPECT_STREQ (MoxenArt::namedResourceList[i], artwork[i].resource);
        EXPECT_STREQ (MoxenArt::originalFilenames[i], artwork[i].file);
        EXPECT_STREQ (MoxenArt::getNamedResourceOriginalFilename (artwork[i].resource), artwork[i].file);

        int size = -1;
        EXPECT_EQ (MoxenArt::getNamedResource (artwork[i].resource, size), artwork[i].data);
        EXPECT_GT (size, 0);
    }
}

TEST (Artwork, LookupByNameFindsOnlyResourceNames)
{
    int size = -1;
    EXPECT_EQ (MoxenArt::getNamedResource ("screw_png", size), MoxenArt::screw_png);
    EXPECT_EQ (size, MoxenArt::screw_pngSize);

    for (const char* name : { static_cast<const char*> (nullptr), "screw.png", "", "Screw_png", "screw_png " })
    {
        SCOPED_TRACE (name == nullptr ? "null" : name);
        size = -1;
        EXPECT_EQ (MoxenArt::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    EXPECT_STREQ (MoxenArt::getNamedResourceOriginalFilename ("wood2_png"), "wood2.png");
    EXPECT_EQ (MoxenArt::getNamedResourceOriginalFilename ("wood2.png"), nullptr);
    EXPECT_EQ (MoxenArt::getNamedResourceOriginalFilename ("nothing_png"), nullptr);
}

TEST (Artwork, EveryImageDecodesToItsSizeAndColourType)
{
    for (const auto& entry : artwork)
    {
        SCOPED_TRACE (entry.resource);
        int size = 0;
        const auto* data = MoxenArt::getNamedResource (entry.resource, size);
        const auto image = juce::ImageCache::getFromMemory (data, size);

        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), entry.width);
        EXPECT_EQ (image.getHeight(), entry.height);
        EXPECT_EQ (image.hasAlphaChannel(), entry.hasAlpha);
    }
}
