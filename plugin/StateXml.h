#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace plugin
{
/** Reads the XML out of a block written by juce::AudioProcessor::copyXmlToBinary,
    with the framework's framing rules: at least 9 bytes, the "VC2!" magic, a
    positive length, and at most the bytes actually present.

    Unlike the framework's reader, it first refuses text that JUCE's XML parser
    cannot take safely: malformed UTF-8 (the parser's character stepping can run
    past the end of the text), nesting deeper than `maxDepth` (the parser, the
    element tree and the value tree all recurse per level), document type
    declarations (user entities expand recursively), processing instructions
    inside elements (the parser loops forever on one that is followed by text)
    and unknown or out-of-range character references. Nothing that JUCE itself
    writes is refused.

    Returns nullptr for any block that is refused or does not parse.
*/
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes, int maxDepth = 32);
} // namespace plugin
