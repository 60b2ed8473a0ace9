#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

namespace plugin
{
/** What a state block may hold. A saved state is about 1.5 kB of a root with one
    attribute and one two-attribute child per parameter; these leave room for far
    more while keeping every accepted block well inside 50 ms to parse. */
namespace stateLimits
{
    inline constexpr int maxTextBytes = 256 * 1024;
    inline constexpr int maxElements = 1024;
    inline constexpr int maxAttributesPerElement = 32;
    inline constexpr int maxAttributes = 4096; // in the whole text
    inline constexpr int maxEntities = 4096; // "&amp;", "&#65;" and the like, in the whole text
} // namespace stateLimits

/** Reads the XML out of a block written by juce::AudioProcessor::copyXmlToBinary,
    with the framework's framing rules: at least 9 bytes, the "VC2!" magic, a
    positive length, and at most the bytes actually present.

    Unlike the framework's reader, it first refuses text that JUCE's XML parser
    cannot take safely: malformed UTF-8 (the parser's character stepping can run
    past the end of the text), nesting deeper than `maxDepth` (the parser, the
    element tree and the value tree all recurse per level), document type
    declarations (user entities expand recursively), processing instructions
    inside elements (the parser loops forever on one that is followed by text)
    and unknown or out-of-range character references. It also refuses a repeated
    attribute (the parser keeps both and the value tree takes the last, past any
    check of the first) and anything beyond stateLimits, where the parser and the
    value tree slow down quadratically. The check is one linear pass. Nothing
    that JUCE writes for this plug-in's state is refused.

    Returns nullptr for any block that is refused or does not parse.
*/
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes, int maxDepth = 32);

/** The same checks and parse for XML text that comes without the framing, such
    as a file of the user's: the text ends at its first zero byte, and nullptr
    is returned for any text that is refused or does not parse. */
std::unique_ptr<juce::XmlElement> readLimitedXml (const char* text, size_t sizeInBytes, int maxDepth = 32);

/** A finite number written in plain decimal: an optional sign, digits with at
    most one point, and an optional exponent ("-3", "0.25", "1e-3"). Anything
    else (hex, "inf", "nan", "1.2.3", spaces, trailing text) gives nullopt, so
    what is accepted is exactly what is used. */
std::optional<double> parseDecimal (const juce::String& text);
} // namespace plugin
