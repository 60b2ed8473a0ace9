// The VST3 wrapper's private-data trailer, a juce::ValueTree in JUCE's binary
// format. Each input is read twice: as a trailer, where the reader must
// return after work linear in the input (libFuzzer's -timeout and the
// sanitizers catch the rest), and as a recipe for a tree, which JUCE writes and
// the reader must then read as JUCE's own reader does.
#include "FuzzTarget.h"
#include "plugin/WrapperPrivateData.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>

namespace
{
struct Recipe
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    int next (int range) { return at < size ? data[at++] % range : 0; }

    juce::MemoryBlock nextBytes (int maxSize)
    {
        juce::MemoryBlock bytes;

        for (auto n = next (maxSize + 1); --n >= 0;)
            bytes.append (data + std::min (at++, size - 1), 1);

        return bytes;
    }

    juce::var nextValue (int depth)
    {
        switch (next (10))
        {
            case 0:
                return next (2) != 0;
            case 1:
                return (int) (next (256) - 128);
            case 2:
                return (juce::int64) next (256) << 33;
            case 3:
            {
                double value = 0.0;
                const auto bytes = nextBytes (sizeof (value));
                bytes.copyTo (&value, 0, sizeof (value)); // zeros where the input ran out
                return value;
            }
            case 4:
            {
                // Texts that a conversion to bool treats differently.
                static const char* const texts[] = { "", "0", "1", "-3", "true", " TRUE ", "yes", "x" };
                return texts[next (8)];
            }
            case 5:
                return juce::var (nextBytes (8));
            case 6:
            {
                juce::Array<juce::var> elements;

                for (auto n = depth < 3 ? next (4) : 0; --n >= 0;)
                    elements.add (nextValue (depth + 1));

                return elements;
            }
            default:
                return {};
        }
    }

    juce::ValueTree nextTree (int depth)
    {
        static const char* const names[] = { "Bypass", "bypass", "Bypass2", "x", "JUCEPrivateData" };
        juce::ValueTree tree (names[next (5)]);

        for (auto n = next (5); --n >= 0;)
        {
            // Set afresh: setting a name again compares the old value with the new,
            // and JUCE's comparison of a NaN or of two empty blocks is undefined.
            const juce::Identifier name (names[next (5)]);
            tree.removeProperty (name, nullptr);
            tree.setProperty (name, nextValue (0), nullptr);
        }

        for (auto n = depth < 3 ? next (3) : 0; --n >= 0;)
            tree.appendChild (nextTree (depth + 1), nullptr);

        return tree;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    plugin::readWrapperBypass (data, size);

    if (size == 0)
        return 0;

    Recipe recipe { data, size };
    juce::MemoryOutputStream written;
    recipe.nextTree (0).writeToStream (written);

    const auto expected = static_cast<bool> (juce::ValueTree::readFromData (written.getData(), written.getDataSize()).getProperty ("Bypass", false));

    if (plugin::readWrapperBypass (written.getData(), written.getDataSize()) != expected)
        __builtin_trap();

    return 0;
}
