// Feeds arbitrary bytes to the state block reader alone: the quick target,
// which needs only JUCE's core modules. Whatever the reader accepts must also
// become a value tree, as it does when a processor restores it.
#include "FuzzTarget.h"
#include "plugin/StateXml.h"

#include <juce_data_structures/juce_data_structures.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (auto xml = plugin::readStateXml (data, (int) size))
    {
        const auto tree = juce::ValueTree::fromXml (*xml);

        if (! tree.isValid())
            __builtin_trap();
    }

    return 0;
}
