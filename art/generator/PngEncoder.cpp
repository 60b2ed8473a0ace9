/*
 * Builds PNG files of a requested byte count from 8-bit pixels. The scanlines are filtered in six
 * ways and deflated with two strategies each, and the shortest result becomes the starting point
 * both for reporting the smallest size and for encoding. To grow to the requested size, the
 * encoder compresses only a prefix of the filtered data, stores the rest raw and fills the last
 * bytes with empty deflate blocks. These parts form one zlib stream, so they must be appended in
 * that order, with the checksum last, before the PNG chunks are put around them.
 */
#include "PngEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace artgen
{
namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // 57 bytes in total: a chunk costs 12 bytes for length, type and CRC, and the IHDR payload
    // adds 13.
    constexpr std::size_t pngOverhead = 8 + (12 + 13) + 12 + 12; // signature, IHDR, IDAT framing, IEND
    constexpr std::size_t adlerSize = 4;
    // The length field of a stored deflate block has 16 bits.
    constexpr std::size_t maxStoredBlock = 65535;

    int paeth (int left, int up, int upLeft)
    {
        const auto estimate = left + up - upLeft;
        const auto toLeft = std::abs (estimate - left);
        const auto toUp = std::abs (estimate - up);
        const auto toUpLeft = std::abs (estimate - upLeft);

        // The order of the ties, left then up then upper left, is fixed by the PNG standard; a
        // decoder repeats it, so changing it would corrupt pictures. With left 100, up 120 and
        // upLeft 110 the estimate is 110, and upLeft wins at distance 0.
        if (toLeft <= toUp && toLeft <= toUpLeft)
            return left;

        return toUp <= toUpLeft ? up : upLeft;
    }

    // PNG filter types 0..4 for every row, or (mode 5) per row the type whose
    // output has the smallest sum of magnitudes.
    Bytes filterScanlines (const PixelData& pixels, int mode)
    {
        const auto bpp = (std::size_t) pixels.channels();
        const auto stride = (std::size_t) pixels.width * bpp;
        Bytes out;
        out.reserve ((stride + 1) * (std::size_t) pixels.height);
        Bytes candidate (stride);
        Bytes best (stride);

        for (std::size_t y = 0; y < (std::size_t) pixels.height; ++y)
        {
            const auto* row = pixels.bytes.data() + y * stride;
            const auto* above = y > 0 ? row - stride : nullptr;
            long bestCost = -1;
            int bestType = 0;

            for (int type = 0; type < 5; ++type)
            {
                if (mode != 5 && type != mode)
                    continue;

                long cost = 0;

                for (std::size_t i = 0; i < stride; ++i)
                {
                    const int current = row[i];
                    // Neighbours are taken from the unfiltered pixels, which a decoder has already
                    // restored when it reaches this byte. Those outside the picture count as zero,
                    // as PNG prescribes.
                    const int left = i >= bpp ? row[i - bpp] : 0;
                    const int up = above != nullptr ? above[i] : 0;
                    const int upLeft = (above != nullptr && i >= bpp) ? above[i - bpp] : 0;
                    int predicted = 0;

                    switch (type)
                    {
                        case 1:
                            predicted = left;
                            break;
                        case 2:
                            predicted = up;
                            break;
                        case 3:
                            predicted = (left + up) / 2;
                            break;
                        case 4:
                            predicted = paeth (left, up, upLeft);
                            break;
                        default:
                            break;
                    }

                    // The difference wraps modulo 256, which the decoder undoes by adding. A
                    // current value of 10 predicted as 20 is stored as 246, and the cost below
                    // reads that as a magnitude of 10.
                    const auto value = (std::uint8_t) ((current - predicted) & 0xff);
                    candidate[i] = value;
                    cost += value < 128 ? value : 256 - value;
                }

                // A cost of -1 marks that nothing was chosen yet, so with a fixed mode its single
                // type is kept whatever it costs. The strict comparison lets the lower type win a
                // tie.
                if (bestCost < 0 || cost < bestCost)
                {
                    bestCost = cost;
                    bestType = type;
                    // Swapping avoids a copy; the old contents left in candidate are overwritten
                    // in full by the next type.
                    std::swap (best, candidate);
                }
            }

            out.push_back ((std::uint8_t) bestType);
            out.insert (out.end(), best.begin(), best.end());
        }

        return out;
    }

    // A zlib header and deflate data for the first `count` bytes, ending
    // byte-aligned (sync flush) so that more blocks can follow.
    Bytes deflatePrefix (const Bytes& data, std::size_t count, int strategy)
    {
        z_stream stream {};

        // Window bits of 15 ask for a zlib header in front of the deflate data.
        if (deflateInit2 (&stream, 9, Z_DEFLATED, 15, 9, strategy) != Z_OK)
            throw std::runtime_error ("deflateInit2 failed");

        // deflateBound covers compressing the input in one call; the extra 64 bytes leave room for
        // the marker of the sync flush.
        Bytes out (deflateBound (&stream, (uLong) count) + 64);
        stream.next_in = const_cast<Bytef*> (data.data());
        stream.avail_in = (uInt) count;
        stream.next_out = out.data();
        stream.avail_out = (uInt) out.size();

        // A sync flush returns Z_OK and leaves the stream open, so zlib writes neither a final
        // block nor a checksum. Both are added by encodePngOfExactSize.
        const auto result = deflate (&stream, Z_SYNC_FLUSH);
        const auto produced = out.size() - stream.avail_out;
        // Released before the result is checked, so that the throw below does not leak zlib's
        // state.
        deflateEnd (&stream);

        if (result != Z_OK || stream.avail_in != 0)
            throw std::runtime_error ("deflate failed");

        out.resize (produced);
        return out;
    }

    // Must agree with the layout appendStored writes: 5 header bytes for each block begun. 70000
    // bytes need two blocks and take 70010; zero bytes take nothing.
    std::size_t storedSize (std::size_t count)
    {
        return count + 5 * ((count + maxStoredBlock - 1) / maxStoredBlock);
    }

    void appendStored (Bytes& out, const std::uint8_t* data, std::size_t count)
    {
        while (count > 0)
        {
            const auto length = std::min (count, maxStoredBlock);
            // A whole header byte is right only if the stream stands on a byte boundary, which the
            // sync flush of deflatePrefix ensures.
            out.push_back (0x00); // not final, stored; the rest of the byte is alignment
            out.push_back ((std::uint8_t) (length & 0xff));
            out.push_back ((std::uint8_t) (length >> 8));
            // The length is followed by its one's complement, both low byte first: 300 is written
            // as 2C 01 D3 FE.
            out.push_back ((std::uint8_t) (~length & 0xff));
            out.push_back ((std::uint8_t) ((~length >> 8) & 0xff));
            out.insert (out.end(), data, data + length);
            data += length;
            count -= length;
        }
    }

    struct BitWriter
    {
        Bytes& out;
        unsigned bitBuffer = 0;
        int bitCount = 0;

        void write (unsigned value, int bits)
        {
            // Deflate fills bytes from the lowest bit up. Fewer than 8 bits wait here between
            // calls, so the 10 bits of the longest write fit easily.
            bitBuffer |= value << bitCount;
            bitCount += bits;

            while (bitCount >= 8)
            {
                out.push_back ((std::uint8_t) (bitBuffer & 0xff));
                bitBuffer >>= 8;
                bitCount -= 8;
            }
        }

        void align()
        {
            if (bitCount > 0)
                write (0, 8 - bitCount);
        }
    };

    // Ends the deflate stream with exactly `bytes` bytes of empty blocks: some
    // empty stored blocks, some empty fixed-Huffman blocks (10 bits each) and a
    // final empty block, fixed or stored. Every count from 2 up can be reached.
    bool appendPaddingAndFinalBlock (Bytes& out, std::size_t bytes)
    {
        for (std::size_t stored = 0; stored * 5 + 2 <= bytes; ++stored)
        {
            for (std::size_t fixed = 0; fixed < 8; ++fixed)
            {
                for (const bool finalIsStored : { false, true })
                {
                    // Size in bytes of the bit-packed blocks, rounded up, plus 4 length bytes if
                    // the last block is stored. Tails of 2, 3, 4, 5 and 6 bytes all occur, and
                    // stored blocks add 5 each, hence no gaps from 2 up. For 13 bytes the search
                    // settles on one stored block (5) and six fixed blocks, the last one final (60
                    // bits, 8 bytes).
                    const auto tail = finalIsStored ? (10 * fixed + 3 + 7) / 8 + 4
                                                    : (10 * fixed + 10 + 7) / 8;

                    if (stored * 5 + tail != bytes)
                        continue;

                    for (std::size_t i = 0; i < stored; ++i)
                        out.insert (out.end(), { 0x00, 0x00, 0x00, 0xff, 0xff });

                    BitWriter writer { out };

                    for (std::size_t i = 0; i < fixed; ++i)
                        writer.write (0b010, 3 + 7); // not final, fixed codes, end-of-block (seven zero bits)

                    if (finalIsStored)
                    {
                        // Final bit set, block type 0. The lengths of a stored block start on a
                        // byte boundary, so align must come before them.
                        writer.write (1, 3);
                        writer.align();
                        out.insert (out.end(), { 0x00, 0x00, 0xff, 0xff });
                    }
                    else
                    {
                        writer.write (0b011, 3 + 7);
                        writer.align();
                    }

                    return true;
                }
            }
        }

        // Reached only for 0 or 1 bytes, too few for a final block.
        return false;
    }

    void appendBigEndian (Bytes& out, std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back ((std::uint8_t) ((value >> shift) & 0xff));
    }

    void appendChunk (Bytes& out, const char* type, const Bytes& payload)
    {
        appendBigEndian (out, (std::uint32_t) payload.size());
        const auto typeStart = out.size();
        out.insert (out.end(), type, type + 4);
        out.insert (out.end(), payload.begin(), payload.end());
        // The CRC covers the type and the payload but not the length, which is why typeStart is
        // taken after the length was written.
        const auto crc = crc32 (0L, out.data() + typeStart, (uInt) (out.size() - typeStart));
        appendBigEndian (out, (std::uint32_t) crc);
    }

    Bytes wrapPng (const PixelData& pixels, const Bytes& zlibStream)
    {
        Bytes header;
        appendBigEndian (header, (std::uint32_t) pixels.width);
        appendBigEndian (header, (std::uint32_t) pixels.height);
        // Bit depth 8, then colour type 6 for RGBA or 2 for RGB; the zeros are the compression
        // method, filter method and no interlace.
        header.insert (header.end(), { 8, (std::uint8_t) (pixels.hasAlpha ? 6 : 2), 0, 0, 0 });

        Bytes png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        appendChunk (png, "IHDR", header);
        appendChunk (png, "IDAT", zlibStream);
        appendChunk (png, "IEND", {});
        return png;
    }

    struct Choice
    {
        Bytes filtered;
        int strategy = Z_DEFAULT_STRATEGY;
        std::size_t compressedSize = 0;
    };

    Choice bestCompression (const PixelData& pixels)
    {
        Choice best;

        for (int mode = 0; mode <= 5; ++mode)
        {
            auto filtered = filterScanlines (pixels, mode);

            for (const auto strategy : { Z_DEFAULT_STRATEGY, Z_FILTERED })
            {
                const auto size = deflatePrefix (filtered, filtered.size(), strategy).size();

                // Zero means no choice yet, which works because the output holds at least the zlib
                // header. On equal sizes the earlier choice stays.
                if (best.compressedSize == 0 || size < best.compressedSize)
                    best = { filtered, strategy, size };
            }
        }

        return best;
    }
} // namespace

std::size_t smallestPngSize (const PixelData& pixels)
{
    // The 2 is the shortest final block, so this is the smallest fileSize that
    // encodePngOfExactSize accepts.
    return bestCompression (pixels).compressedSize + adlerSize + 2 + pngOverhead;
}

std::vector<std::uint8_t> encodePngOfExactSize (const PixelData& pixels, std::size_t fileSize)
{
    const auto choice = bestCompression (pixels);
    const auto& data = choice.filtered;
    const auto streamSize = fileSize - pngOverhead;
    constexpr std::size_t minimumTail = 2 + adlerSize;

    // The subtraction for streamSize wraps around if fileSize is below the overhead; testing that
    // first keeps the wrapped value from being used.
    if (fileSize < pngOverhead || choice.compressedSize + minimumTail > streamSize)
        return {};

    // Deflating a prefix and storing the rest raw trades compression for size;
    // find the longest stored tail that still fits, so little padding is left.
    const auto sizeWithCompressedPrefix = [&] (std::size_t count)
    {
        return deflatePrefix (data, count, choice.strategy).size() + storedSize (data.size() - count) + minimumTail;
    };

    std::size_t compressedCount = data.size();

    // A surplus of up to 64 bytes is left to the padding alone. For a larger one, the search looks
    // for the shortest compressed prefix that fits.
    if (streamSize - (choice.compressedSize + minimumTail) > 64)
    {
        std::size_t low = 0;
        std::size_t high = data.size(); // fits

        while (low < high)
        {
            const auto middle = low + (high - low) / 2;

            // high moves only to counts that were measured to fit, and it starts at one that does.
            // So the result fits even where the size does not fall evenly as the prefix grows.
            if (sizeWithCompressedPrefix (middle) <= streamSize)
                high = middle;
            else
                low = middle + 1;
        }

        compressedCount = high;
    }

    auto stream = deflatePrefix (data, compressedCount, choice.strategy);
    appendStored (stream, data.data() + compressedCount, data.size() - compressedCount);

    if (stream.size() + minimumTail > streamSize
        || ! appendPaddingAndFinalBlock (stream, streamSize - stream.size() - adlerSize))
        return {};

    // The checksum is over the whole filtered data, compressed and stored parts alike. The inner
    // call returns Adler-32's starting value.
    appendBigEndian (stream, (std::uint32_t) adler32 (adler32 (0L, nullptr, 0), data.data(), (uInt) data.size()));
    auto png = wrapPng (pixels, stream);
    return png.size() == fileSize ? png : Bytes {};
}
} // namespace artgen
