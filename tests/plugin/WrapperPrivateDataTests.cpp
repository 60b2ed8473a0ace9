#include "plugin/WrapperPrivateData.h"

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstring>
#include <vector>

namespace
{
juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

// The tree the VST3 wrapper writes after this plug-in's state.
juce::ValueTree wrapperTree (const juce::var& bypass)
{
    juce::ValueTree tree ("JUCEPrivateData");
    tree.setProperty ("Bypass", bypass, nullptr);
    return tree;
}

// What the wrapper took before it had a reader of its own; safe on trees JUCE wrote.
bool jucesBypass (const juce::MemoryBlock& bytes)
{
    return static_cast<bool> (juce::ValueTree::readFromData (bytes.getData(), bytes.getSize()).getProperty ("Bypass", false));
}

struct WorkExceeded
{
};

// Lets a reader make a fixed number of calls per byte, then stops it: a
// reader whose work is not linear in the input fails here instead of looping
// for minutes.
class WorkBoundedStream : public juce::InputStream
{
public:
    explicit WorkBoundedStream (const juce::MemoryBlock& bytes)
        : source (bytes, false), callsLeft (8 * (juce::int64) bytes.getSize() + 64)
    {
    }

    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return source.isExhausted(); }
    juce::int64 getPosition() override { return source.getPosition(); }
    bool setPosition (juce::int64 position) override { return source.setPosition (position); }

    int read (void* destination, int numBytes) override
    {
        if (--callsLeft < 0)
            throw WorkExceeded {};

        return source.read (destination, numBytes);
    }

private:
    juce::MemoryInputStream source;
    juce::int64 callsLeft;
};

// `levels` children, each the only child of the one before.
juce::MemoryBlock deepTree (int levels)
{
    juce::MemoryOutputStream out;
    out.writeString ("JUCEPrivateData");

    for (int level = 0; level < levels; ++level)
    {
        out.writeCompressedInt (0); // properties
        out.writeCompressedInt (1); // children
        out.writeString ("t");
    }

    out.writeCompressedInt (0);
    out.writeCompressedInt (0);
    return out.getMemoryBlock();
}
} // namespace

TEST (WrapperPrivateData, AgreesWithJucesReaderOnTreesJuceWrites)
{
    const juce::MemoryBlock someBytes ("\x01\x00", 2);
    juce::Array<juce::var> emptyArray;
    const std::vector<juce::var> values {
        true, false, 0, 1, -7, (juce::int64) 1 << 40, (juce::int64) 0, 0.0, 0.25, -0.0, "", "0", "1", "true", "yes", " TRUE ", juce::var (someBytes), juce::var (emptyArray), juce::var (juce::Array<juce::var> { 1, "x", juce::Array<juce::var> { false } }), juce::var()
    };

    auto bypassedSeen = 0;

    for (const auto& value : values)
    {
        auto withNeighbours = wrapperTree (value);
        withNeighbours.setProperty ("Before", juce::var ("Bypass"), nullptr);
        withNeighbours.setProperty ("After", juce::Array<juce::var> { true, 2 }, nullptr);
        withNeighbours.appendChild (wrapperTree (true), nullptr);

        for (const auto& tree : { wrapperTree (value), withNeighbours })
        {
            const auto bytes = bytesOf (tree);
            const auto expected = jucesBypass (bytes);
            bypassedSeen += expected ? 1 : 0;
            EXPECT_EQ (plugin::readWrapperBypass (bytes.getData(), bytes.getSize()), expected) << tree.toXmlString();
        }
    }

    EXPECT_GT (bypassedSeen, 0);
    EXPECT_LT (bypassedSeen, 2 * (int) values.size());

    // Only the root's own property counts.
    juce::ValueTree childOnly ("JUCEPrivateData");
    childOnly.appendChild (wrapperTree (true), nullptr);
    const auto bytes = bytesOf (childOnly);
    EXPECT_FALSE (plugin::readWrapperBypass (bytes.getData(), bytes.getSize()));
}

// Each damaged trailer goes through a stream that stops a reader after a few
// calls per byte, so one that loops over counts it believed fails here.
TEST (WrapperPrivateData, DamagedTrailersReadInWorkLinearInTheirSize)
{
    const auto saved = bytesOf (wrapperTree (true));
    const auto countSizeByte = std::strlen ("JUCEPrivateData") + 1;
    ASSERT_EQ (saved[countSizeByte], 1); // a one-byte count follows

    // The property count's size byte changed, as by one damaged byte in a saved
    // state: the count now takes in the name that follows, about 1.9 billion.
    auto countPrefix = saved;
    countPrefix[countSizeByte] = 4;

    juce::MemoryOutputStream hugeArray;
    hugeArray.writeString ("JUCEPrivateData");
    hugeArray.writeCompressedInt (1);
    hugeArray.writeString ("Bypass");
    hugeArray.writeCompressedInt (6);
    hugeArray.writeByte (7); // an array
    hugeArray.writeCompressedInt (0x7fffffff);

    juce::MemoryOutputStream hugeLength;
    hugeLength.writeString ("JUCEPrivateData");
    hugeLength.writeCompressedInt (1);
    hugeLength.writeString ("Bypass");
    hugeLength.writeCompressedInt (0x7fffffff);
    hugeLength.writeByte (8); // a binary block

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };

    const std::vector<Case> cases {
        { "property count size byte changed", countPrefix },
        { "array count of 2^31 - 1", hugeArray.getMemoryBlock() },
        { "value length of 2^31 - 1", hugeLength.getMemoryBlock() },
        { "children nested 50,000 deep", deepTree (50000) },
    };

    for (const auto& c : cases)
    {
        WorkBoundedStream trailer (c.bytes);
        EXPECT_NO_THROW (plugin::readWrapperBypass (trailer)) << c.what;
    }

    // The damaged count hides the "Bypass" property: the plug-in is then not bypassed.
    EXPECT_FALSE (plugin::readWrapperBypass (countPrefix.getData(), countPrefix.getSize()));

    // Every truncation of a saved trailer, and every single byte of it changed to each value.
    for (size_t size = 0; size < saved.getSize(); ++size)
    {
        juce::MemoryBlock truncated (saved.getData(), size);
        WorkBoundedStream trailer (truncated);
        EXPECT_NO_THROW (plugin::readWrapperBypass (trailer)) << "truncated to " << size;
    }

    for (size_t at = 0; at < saved.getSize(); ++at)
    {
        for (int value = 0; value < 256; ++value)
        {
            auto damaged = saved;
            damaged[at] = (char) value;
            WorkBoundedStream trailer (damaged);
            EXPECT_NO_THROW (plugin::readWrapperBypass (trailer)) << "byte " << at << " = " << value;
        }
    }
}
