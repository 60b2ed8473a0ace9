// Draws the faceplate artwork and writes it as PNG files of exact sizes.
//
//   plovern_artgen <art folder> [--only <file name>] [--sizes] [--preview <folder>]
//
// --sizes reports how small each picture compresses against its file size
// instead of writing; --preview also writes each picture over a grey ground
// for looking at.

#include "Artwork.h"
#include "PngEncoder.h"

#include <juce_graphics/juce_graphics.h>

#include <iostream>

namespace
{
// The stream reads straight from the caller's bytes without copying them, so png has to stay alive
// and unchanged until decodeImage returns.
juce::Image decode (const std::vector<std::uint8_t>& png)
{
    juce::MemoryInputStream stream (png.data(), png.size(), false);
    return juce::PNGImageFormat().decodeImage (stream);
}

// The written file must decode, through JUCE, to the pixels that were drawn.
bool decodesToPixels (const std::vector<std::uint8_t>& png, const artgen::PixelData& pixels)
{
    const auto image = decode (png);

    // An undecodable file gives an invalid image, so validity is tested before the sizes. The
    // sizes must match before the loop below may use one set of coordinates for both pictures.
    if (! image.isValid() || image.getWidth() != pixels.width || image.getHeight() != pixels.height
        || image.hasAlphaChannel() != pixels.hasAlpha)
        return false;

    const auto channels = (std::size_t) pixels.channels();

    for (int y = 0; y < pixels.height; ++y)
    {
        for (int x = 0; x < pixels.width; ++x)
        {
            const auto* p = pixels.bytes.data() + ((std::size_t) (y * pixels.width + x)) * channels;
            // A fourth byte exists only in RGBA data; for RGB, p[3] would belong to the next
            // pixel, or lie past the end at the last one.
            const auto alpha = pixels.hasAlpha ? p[3] : 255;
            const auto decoded = image.getPixelAt (x, y);

            if (decoded.getAlpha() != alpha)
                return false;

            // Premultiplied storage blurs the colour of faint pixels.
            const auto tolerance = alpha == 0 ? 255 : 1 + 255 / alpha;

            // At alpha 255 the tolerance is 2 and at alpha 51 it is 6. At alpha 1 it is 256, more
            // than two bytes can differ, so in effect only the alpha of such a pixel is checked.
            if (std::abs (decoded.getRed() - p[0]) > tolerance || std::abs (decoded.getGreen() - p[1]) > tolerance
                || std::abs (decoded.getBlue() - p[2]) > tolerance)
                return false;
        }
    }

    return true;
}

void writePreview (const juce::File& folder, const juce::String& fileName, const std::vector<std::uint8_t>& png)
{
    const auto image = decode (png);
    juce::Image preview (juce::Image::RGB, image.getWidth(), image.getHeight(), true);
    juce::Graphics g (preview);
    g.fillCheckerBoard (preview.getBounds().toFloat(), 16.0f, 16.0f, juce::Colour (0xff6a6a6a), juce::Colour (0xff5a5a5a));
    g.drawImageAt (image, 0, 0);

    const auto file = folder.getChildFile (fileName);
    // FileOutputStream opens an existing file at its end, so without the delete a second run would
    // append the new picture to the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (preview, out);
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    if (args.isEmpty())
    {
        std::cerr << "usage: plovern_artgen <art folder> [--only <file name>] [--sizes] [--preview <folder>]\n";
        return 2;
    }

    // getChildFile takes an absolute path as it is and resolves a relative one against the working
    // directory.
    const auto artFolder = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    // Indexing a StringArray past its end gives an empty string, so a trailing --only without a
    // name selects every picture.
    const auto only = args.indexOf ("--only") >= 0 ? args[args.indexOf ("--only") + 1] : juce::String();
    const auto sizesOnly = args.contains ("--sizes");
    const auto previewFolder = args.indexOf ("--preview") >= 0
                                   ? juce::File::getCurrentWorkingDirectory().getChildFile (args[args.indexOf ("--preview") + 1])
                                   : juce::File();

    if (previewFolder != juce::File())
        previewFolder.createDirectory();

    int failures = 0;

    for (const auto& plan : artgen::faceplateArtwork())
    {
        if (only.isNotEmpty() && only != plan.fileName)
            continue;

        const auto pixels = plan.paint().toPixels();

        // The percentage uses the same sum the encoder tests first: above 100 % the picture cannot
        // be brought down to its file size.
        if (sizesOnly)
        {
            const auto smallest = artgen::smallestPngSize (pixels);
            std::cout << plan.fileName << ": " << smallest << " of " << plan.fileSize << " bytes ("
                      << juce::String (100.0 * (double) smallest / (double) plan.fileSize, 1) << " %)\n";
            continue;
        }

        const auto png = artgen::encodePngOfExactSize (pixels, plan.fileSize);

        // Both tests come before the write, so a picture that fails leaves the file already in the
        // art folder as it was.
        if (png.empty() || ! decodesToPixels (png, pixels))
        {
            std::cerr << plan.fileName << ": does not fit in " << plan.fileSize << " bytes (smallest "
                      << artgen::smallestPngSize (pixels) << ")\n";
            ++failures;
            continue;
        }

        const auto file = artFolder.getChildFile (plan.fileName);

        if (! file.replaceWithData (png.data(), png.size()))
        {
            std::cerr << plan.fileName << ": cannot write\n";
            ++failures;
            continue;
        }

        if (previewFolder != juce::File())
            writePreview (previewFolder, plan.fileName, png);

        std::cout << plan.fileName << ": " << png.size() << " bytes\n";
    }

    // 0 means no picture failed and 1 that at least one did; 2 is kept for a missing art folder
    // argument.
    return failures == 0 ? 0 : 1;
}
