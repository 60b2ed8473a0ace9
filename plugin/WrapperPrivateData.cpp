#include "plugin/WrapperPrivateData.h"

namespace plugin
{
namespace
{
    // The type byte JUCE writes after an array's length (varMarker_Array in juce_Variant.cpp).
    constexpr char arrayMarker = 7;

    bool valueAsBool (const juce::MemoryBlock& payload)
    {
        // JUCE's var reader would take an array's element count from the bytes
        // that follow and believe it. Any array it builds is a non-null object,
        // which converts to true.
        if (payload.getSize() > 0 && payload[0] == arrayMarker)
            return true;

        // Every other type reads no more than its own bytes.
        juce::MemoryOutputStream value;
        value.writeCompressedInt (static_cast<int> (payload.getSize()));
        value << payload;
        juce::MemoryInputStream in (value.getData(), value.getDataSize(), false);
        return static_cast<bool> (juce::var::readFromStream (in));
    }
} // namespace

bool readWrapperBypass (juce::InputStream& trailer)
{
    // Each counted item takes at least one byte.
    const auto fits = [&trailer] (int count)
    { return count >= 0 && count <= trailer.getNumBytesRemaining(); };

    if (trailer.readString().isEmpty())
        return false;

    const auto numProperties = trailer.readCompressedInt();

    if (! fits (numProperties))
        return false;

    auto bypass = false;

    for (int i = 0; i < numProperties; ++i)
    {
        const auto name = trailer.readString();
        const auto valueSize = trailer.readCompressedInt();

        if (name.isEmpty() || ! fits (valueSize))
            break;

        if (name != "Bypass")
        {
            trailer.skipNextBytes (valueSize);
            continue;
        }

        juce::MemoryBlock payload (static_cast<size_t> (valueSize));

        if (trailer.read (payload.getData(), valueSize) != valueSize)
            break;

        // A repeated name replaces the earlier value, as in the tree JUCE would build.
        bypass = valueAsBool (payload);
    }

    return bypass;
}

bool readWrapperBypass (const void* data, size_t numBytes)
{
    juce::MemoryInputStream trailer (data, numBytes, false);
    return readWrapperBypass (trailer);
}
} // namespace plugin
