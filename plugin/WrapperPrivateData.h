#pragma once

#include <juce_core/juce_core.h>

namespace plugin
{
/** The bypass setting in the private data that JUCE's VST3 wrapper appends to
    this plug-in's state: a juce::ValueTree in JUCE's binary format whose root
    holds a "Bypass" property. For every tree JUCE writes this is what the
    wrapper itself would take,
    `(bool) ValueTree::readFromStream (trailer).getProperty ("Bypass", false)`,
    and false where there is no such property.

    JUCE's reader trusts the stream: a damaged property or child count loops
    over the exhausted stream for up to two billion rounds, a damaged array
    count grows an array that far, and each child and array level recurses, so
    a deeply nested tree ends the host with a stack overflow. This reader needs
    only the root's properties: a count larger than the bytes left could hold,
    or an empty name, ends the reading there, keeping what was read before it;
    each value is stepped over by the length written before it, and only a
    "Bypass" value is decoded. Children are never read. The work is one pass
    over the stream, and nothing recurses.

    The stream's length must be known (a stream that cannot tell reads as
    holding nothing).
*/
bool readWrapperBypass (juce::InputStream& trailer);

bool readWrapperBypass (const void* data, size_t numBytes);
} // namespace plugin
