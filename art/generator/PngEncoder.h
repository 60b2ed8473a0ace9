#pragma once

#include <cstdint>
#include <vector>

namespace artgen
{
/** 8-bit pixels ready for encoding: RGB or RGBA, rows top to bottom, no padding. */
struct PixelData
{
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    std::vector<std::uint8_t> bytes;

    int channels() const noexcept { return hasAlpha ? 4 : 3; }
};

/** Encodes a PNG of exactly `fileSize` bytes holding only IHDR, one IDAT and
    IEND: 8 bits per channel, no interlace. The best of several filter and
    compression choices is used; when that is smaller than the file size, the
    difference is taken up inside the zlib stream (trailing scanlines stored
    uncompressed, then empty deflate blocks). Returns an empty vector when
    the picture does not compress to fit. */
std::vector<std::uint8_t> encodePngOfExactSize (const PixelData& pixels, std::size_t fileSize);

/** The smallest PNG file the encoder can make of these pixels (for tuning). */
std::size_t smallestPngSize (const PixelData& pixels);
} // namespace artgen
