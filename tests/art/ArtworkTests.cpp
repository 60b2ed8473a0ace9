/*
 * Checks the PNG images compiled into MoxenArt against a table of expected names, sizes and
 * formats, then against what the pixels must look like to be drawn properly. The first tests run
 * the table through the resource lookup, JUCE's decoder and a separate walk over the raw PNG
 * chunks, so a wrong byte count or stray chunk shows up even if the image still decodes. The later
 * tests fetch single images by resource name and sample their pixels for transparency, colour and
 * seamless tiling. The tests share only constant data and can run in any order.
 */
#include <MoxenArt.h>

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Artwork
{
    const char* resource;
    const char* file;
    // Compared by address, so the lookup has to return this very array and not a copy of it.
    const char* data;
    int bytes;
    int width;
    int height;
    // Also selects the PNG colour type expected in the header: 6 with alpha, 2 without.
    bool hasAlpha;
};

// The resource table in its order.
const Artwork artwork[] = {
    { "bezel_png", "bezel.png", MoxenArt::bezel_png, 4200, 240, 180, true },
    { "button_down_png", "button_down.png", MoxenArt::button_down_png, 1538, 200, 64, true },
    { "button_up_png", "button_up.png", MoxenArt::button_up_png, 1616, 200, 64, true },
    { "glass_png", "glass.png", MoxenArt::glass_png, 8964, 512, 320, true },
    { "knob3d_png", "knob3d.png", MoxenArt::knob3d_png, 83558, 400, 400, true },
    { "lamp_glow_png", "lamp_glow.png", MoxenArt::lamp_glow_png, 1050, 48, 48, true },
    { "lamp_off_png", "lamp_off.png", MoxenArt::lamp_off_png, 2539, 48, 48, true },
    { "meterglow_png", "meterglow.png", MoxenArt::meterglow_png, 16559, 512, 320, true },
    { "powder_png", "powder.png", MoxenArt::powder_png, 776156, 1024, 1024, false },
    { "rack_knob_png", "rack_knob.png", MoxenArt::rack_knob_png, 70972, 320, 320, true },
    { "rack_plate_png", "rack_plate.png", MoxenArt::rack_plate_png, 19035, 1024, 512, false },
    { "recess2_png", "recess2.png", MoxenArt::recess2_png, 3075, 320, 320, true },
    { "screw_png", "screw.png", MoxenArt::screw_png, 3864, 56, 56, true },
    { "wood2_png", "wood2.png", MoxenArt::wood2_png, 126300, 96, 1600, false },
};
} // namespace

TEST (Artwork, TableListsEveryResourceInOrderWithItsFileName)
{
    // Fatal on purpose: the loop below indexes artwork by the library's count, so a longer
    // resource list would read past the table.
    ASSERT_EQ (MoxenArt::namedResourceListSize, (int) std::size (artwork));

    for (int i = 0; i < MoxenArt::namedResourceListSize; ++i)
    {
        SCOPED_TRACE (artwork[i].resource);
        EXPECT_STREQ (MoxenArt::namedResourceList[i], artwork[i].resource);
        EXPECT_STREQ (MoxenArt::originalFilenames[i], artwork[i].file);
        EXPECT_STREQ (MoxenArt::getNamedResourceOriginalFilename (artwork[i].resource), artwork[i].file);

        // Starts at a value no lookup should report, so one that leaves size untouched fails too.
        int size = -1;
        EXPECT_EQ (MoxenArt::getNamedResource (artwork[i].resource, size), artwork[i].data);
        EXPECT_EQ (size, artwork[i].bytes);
    }
}

TEST (Artwork, LookupByNameFindsOnlyResourceNames)
{
    int size = -1;
    EXPECT_EQ (MoxenArt::getNamedResource ("screw_png", size), MoxenArt::screw_png);
    EXPECT_EQ (size, 3864);

    // Near misses: the file name in place of the resource name, a different case, a trailing
    // space. The cast lets the braced list deduce one element type, which a bare nullptr among
    // string literals would prevent.
    for (const char* name : { static_cast<const char*> (nullptr), "screw.png", "", "Screw_png", "screw_png " })
    {
        SCOPED_TRACE (name == nullptr ? "null" : name);
        // Reset on each pass, so the 0 expected below must be written by this call and not left
        // over from the previous one.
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

        // Stops here when decoding fails, as a null image has no size or format worth comparing.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), entry.width);
        EXPECT_EQ (image.getHeight(), entry.height);
        EXPECT_EQ (image.hasAlphaChannel(), entry.hasAlpha);
    }
}

namespace
{
// PNG stores its integers with the highest byte first: 00 00 04 00 reads as 1024. Each byte is
// widened before the shift so that a top byte of 0x80 or more does not land in the sign bit of an
// int.
std::uint32_t readBigEndian (const unsigned char* p)
{
    return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | std::uint32_t (p[3]);
}

struct Chunk
{
    std::string type;
    // Points into the file data given to readChunks, so that data must outlive the chunk.
    const unsigned char* payload;
    std::uint32_t length;
    bool crcMatches;
};

// Splits a PNG file into its chunks; stops at the first one that does not fit.
std::vector<Chunk> readChunks (const char* data, int size, size_t& bytesRead)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    std::vector<Chunk> chunks;
    // Skips the eight signature bytes without looking at them; the caller compares them first.
    bytesRead = 8;

    // Twelve bytes is the smallest chunk: length, type and CRC at four bytes each around an empty
    // payload.
    while (bytesRead + 12 <= (size_t) size)
    {
        const auto length = readBigEndian (bytes + bytesRead);

        // Checked before the payload or CRC is touched. Breaking here leaves bytesRead at the
        // start of the chunk that does not fit, which the caller notices as a total short of the
        // file size.
        if (bytesRead + 12 + length > (size_t) size)
            break;

        const auto* type = bytes + bytesRead + 4;
        // The CRC covers the type and the payload but not the length field, hence 4 + length bytes
        // from the type onwards.
        const auto crc = crc32 (0L, type, 4 + length);
        chunks.push_back ({ std::string (reinterpret_cast<const char*> (type), 4), type + 4, length, crc == readBigEndian (type + 4 + length) });
        // A 13-byte header chunk moves the position from 8 to 33, where the next length field
        // begins.
        bytesRead += 12 + length;
    }

    return chunks;
}
} // namespace

TEST (Artwork, EveryFileIsAPlainEightBitPngOfOnlyImageChunks)
{
    static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

    for (const auto& entry : artwork)
    {
        SCOPED_TRACE (entry.resource);
        ASSERT_EQ (std::memcmp (entry.data, signature, sizeof (signature)), 0);

        size_t bytesRead = 0;
        const auto chunks = readChunks (entry.data, entry.bytes, bytesRead);
        EXPECT_EQ (bytesRead, (size_t) entry.bytes) << "trailing bytes after the last chunk";
        // One header, at least one data chunk and the end chunk. It must be fatal, because front()
        // and back() below need a non-empty list.
        ASSERT_GE (chunks.size(), 3u);

        EXPECT_EQ (chunks.front().type, "IHDR");
        EXPECT_EQ (chunks.back().type, "IEND");
        EXPECT_EQ (chunks.back().length, 0u);

        // Leaves out the first and last chunks, checked above; any metadata chunk in between, such
        // as text or gamma, fails.
        for (size_t i = 1; i + 1 < chunks.size(); ++i)
            EXPECT_EQ (chunks[i].type, "IDAT") << "chunk " << i;

        for (const auto& chunk : chunks)
            EXPECT_TRUE (chunk.crcMatches) << chunk.type;

        const auto& header = chunks.front();
        // Guards the reads below, which go up to payload byte 12.
        ASSERT_EQ (header.length, 13u);
        EXPECT_EQ (readBigEndian (header.payload), (std::uint32_t) entry.width);
        EXPECT_EQ (readBigEndian (header.payload + 4), (std::uint32_t) entry.height);
        EXPECT_EQ (header.payload[8], 8) << "bit depth";
        EXPECT_EQ (header.payload[9], entry.hasAlpha ? 6 : 2) << "colour type";
        EXPECT_EQ (header.payload[10], 0) << "compression";
        EXPECT_EQ (header.payload[11], 0) << "filter method";
        EXPECT_EQ (header.payload[12], 0) << "interlace";
    }
}

namespace
{
juce::Image artworkImage (const char* resource)
{
    int size = 0;
    const auto* data = MoxenArt::getNamedResource (resource, size);
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

// Nine-slice frames keep everything they draw inside their border, so the
// face beneath shows through the stretched centre.
TEST (Artwork, FramesAreTransparentInsideTheirBorder)
{
    struct Frame
    {
        const char* resource;
        // Width in pixels of the strip that may be drawn on. For the 240 by 180 bezel, 40 leaves
        // columns 40 to 199 and rows 40 to 139 to be fully transparent.
        int border;
    };

    for (const auto& frame : { Frame { "bezel_png", 40 }, Frame { "recess2_png", 28 } })
    {
        SCOPED_TRACE (frame.resource);
        const auto image = artworkImage (frame.resource);
        ASSERT_TRUE (image.isValid());

        for (int y = frame.border; y < image.getHeight() - frame.border; ++y)
            for (int x = frame.border; x < image.getWidth() - frame.border; ++x)
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;

        // The rim itself is solid halfway along each side.
        EXPECT_EQ (image.getPixelAt (4, image.getHeight() / 2).getAlpha(), 255);
        EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, 4).getAlpha(), 255);
        // Mirrors column 4: in a 240-pixel image this is column 235, with four pixels beyond it
        // just as column 4 has four before it.
        EXPECT_EQ (image.getPixelAt (image.getWidth() - 5, image.getHeight() / 2).getAlpha(), 255);
        EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, image.getHeight() - 5).getAlpha(), 255);
    }
}

// Each row is compared with its own pixel at column 22, so shading from top to bottom is allowed
// but any change from left to right would smear when the centre is stretched.
TEST (Artwork, ButtonFacesAreOpaqueAndPlainInTheMiddle)
{
    for (const auto* resource : { "button_up_png", "button_down_png" })
    {
        SCOPED_TRACE (resource);
        const auto image = artworkImage (resource);
        ASSERT_TRUE (image.isValid());

        // The stretched centre: opaque, and every column alike.
        for (int y = 22; y < 42; ++y)
            for (int x = 22; x < 178; ++x)
                ASSERT_EQ (image.getPixelAt (x, y), image.getPixelAt (22, y)) << x << ", " << y;

        // The middle of the 200 by 64 image. Since the columns are alike, this one sample speaks
        // for the whole stretched part of row 32.
        EXPECT_EQ (image.getPixelAt (100, 32).getAlpha(), 255);
        EXPECT_LT (image.getPixelAt (100, 32).getBrightness(), 0.35f) << "a dark face";
        EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 32) << "rounded corner";
    }

    // Raised and pressed faces differ where the light falls, on the top edge.
    EXPECT_GT (artworkImage ("button_up_png").getPixelAt (100, 4).getBrightness(),
               artworkImage ("button_down_png").getPixelAt (100, 4).getBrightness() + 0.1f);
}

TEST (Artwork, MeterGlowIsWarmAmberFadingToNothingAtTheEdges)
{
    const auto image = artworkImage ("meterglow_png");
    ASSERT_TRUE (image.isValid());
    int peakAlpha = 0;

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            peakAlpha = std::max (peakAlpha, (int) pixel.getAlpha());

            // Fainter pixels are left out because JUCE keeps colour premultiplied by alpha in
            // eight bits. At alpha 64 one stored step is already about 4 levels of the recovered
            // colour (255 / 64), which is the tolerance used here; at alpha 10 it would be about
            // 25.
            if (pixel.getAlpha() >= 64)
            {
                EXPECT_NEAR (pixel.getRed(), 255, 4);
                EXPECT_NEAR (pixel.getGreen(), 204, 4);
                EXPECT_NEAR (pixel.getBlue(), 122, 4);
            }
        }
    }

    // Accepts peak alphas from 133 to 147. That is above the threshold of 64, so passing also
    // shows that the colour checks ran on some pixels.
    EXPECT_NEAR (peakAlpha / 255.0, 0.55, 0.03);

    for (int x = 0; x < image.getWidth(); ++x)
    {
        EXPECT_EQ (image.getPixelAt (x, 0).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (x, image.getHeight() - 1).getAlpha(), 0);
    }

    for (int y = 0; y < image.getHeight(); ++y)
    {
        EXPECT_EQ (image.getPixelAt (0, y).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (image.getWidth() - 1, y).getAlpha(), 0);
    }
}

// The plate is tiled across the whole faceplate: where one tile meets the
// next, neighbouring pixels must differ no more than neighbours inside it.
TEST (Artwork, PlateTextureIsNearBlackAndTilesWithoutSeams)
{
    const juce::Image::BitmapData pixels (artworkImage ("rack_plate_png"), juce::Image::BitmapData::readOnly);
    ASSERT_EQ (pixels.width, 1024);
    ASSERT_EQ (pixels.height, 512);

    // Scaled to 0 to 255, so the limits further down read as eight-bit levels.
    const auto brightness = [&pixels] (int x, int y) { return (double) pixels.getPixelColour (x, y).getPerceivedBrightness() * 255.0; };

    // Mean difference between column (or row) a and b, over the other axis.
    const auto columnStep = [&] (int a, int b)
    {
        double sum = 0.0;
        for (int y = 0; y < pixels.height; ++y)
            sum += std::abs (brightness (a, y) - brightness (b, y));
        return sum / pixels.height;
    };
    const auto rowStep = [&] (int a, int b)
    {
        double sum = 0.0;
        for (int x = 0; x < pixels.width; ++x)
            sum += std::abs (brightness (x, a) - brightness (x, b));
        return sum / pixels.width;
    };

    // Averages over neighbouring pairs inside the tile. The pair that wraps from the last column
    // or row to the first is left out, as it is what these averages are judged against.
    double insideColumns = 0.0, insideRows = 0.0, mean = 0.0;
    for (int x = 0; x + 1 < pixels.width; ++x)
        insideColumns += columnStep (x, x + 1) / (pixels.width - 1);
    for (int y = 0; y + 1 < pixels.height; ++y)
    {
        insideRows += rowStep (y, y + 1) / (pixels.height - 1);
        // Every eighth column is enough for the mean: 128 samples in each of 512 rows. The divisor
        // equals that count because the width is a multiple of 8.
        for (int x = 0; x < pixels.width; x += 8)
            mean += brightness (x, y) / (pixels.width / 8 * pixels.height);
    }

    EXPECT_LT (mean, 40.0) << "near-black";
    EXPECT_GT (insideRows, 0.2) << "brushed: rows differ";
    // Last column against first, as they meet when tiled. The extra 0.25 keeps the limit workable
    // where neighbours hardly differ: an inside step of 0.1 allows a seam of up to 0.45.
    EXPECT_LT (columnStep (pixels.width - 1, 0), 2.0 * insideColumns + 0.25);
    EXPECT_LT (rowStep (pixels.height - 1, 0), 2.0 * insideRows + 0.25);
}
