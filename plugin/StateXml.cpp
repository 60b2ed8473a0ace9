/*
 * Decides whether the text of a saved state may reach the framework's XML parser, and reads
 * decimal numbers strictly. A state block goes through readStateXml, which checks its 8-byte
 * header, to readLimitedXml, which cuts the text at its first zero byte and tests its length,
 * encoding and structure before parsing it. StructureCheck walks the text once with a single
 * cursor and counts elements, attributes and entities against the stateLimits. Every refusal comes
 * back as a null pointer, or from parseDecimal as an empty optional, so callers must test the
 * result before using it.
 */
#include "plugin/StateXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace plugin
{
namespace
{
    constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!", as the framework writes it

    // A name as a stretch of the text being checked: it owns nothing and has no terminating zero,
    // so it is valid only while that text is.
    struct AttributeName
    {
        const char* start;
        size_t length;

        bool operator<(const AttributeName& other) const
        {
            // Comparing no further than the shorter name keeps the read inside both. On a tie the
            // shorter one sorts first: "id" before "idx".
            const auto common = std::min (length, other.length);
            const auto order = juce::CharacterFunctions::compareIgnoreCaseUpTo (juce::CharPointer_ASCII (start),
                                                                                juce::CharPointer_ASCII (other.start),
                                                                                static_cast<int> (common));
            return order != 0 ? order < 0 : length < other.length;
        }

        // Derived from operator< so that sorting and the search for neighbours agree on what is
        // equal: "Value" and "value" are the same name here.
        bool operator== (const AttributeName& other) const { return ! (*this < other) && ! (other < *this); }
    };

    // The lead byte fixes how many bytes of the form 10xxxxxx must follow. 0xc3 0xa9 passes as one
    // character; 0xc3 at the end of the text, or followed by an ASCII letter, is refused.
    bool isValidUtf8 (const juce::uint8* text, size_t size)
    {
        for (size_t i = 0; i < size;)
        {
            const auto lead = text[i++];
            int continuationBytes = 0;

            if (lead < 0x80)
                continuationBytes = 0;
            else if (lead >= 0xc2 && lead <= 0xdf)
                continuationBytes = 1;
            else if (lead >= 0xe0 && lead <= 0xef)
                continuationBytes = 2;
            else if (lead >= 0xf0 && lead <= 0xf4)
                continuationBytes = 3;
            else
                return false;

            for (; continuationBytes > 0; --continuationBytes)
                if (i >= size || (text[i++] & 0xc0) != 0x80)
                    return false;
        }

        return true;
    }

    bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool isSpace (char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    /** A single pass over the text that follows the parser's own path through
    every document it accepts, without recursing. Anything it does not know is
    refused, so the parser never sees input on which it would take another path. */
    class StructureCheck
    {
    public:
        StructureCheck (const char* text, size_t size, int maxDepthToAllow)
            : pos (text), end (text + size), maxDepth (maxDepthToAllow)
        {
            // clear() keeps the capacity, so this one allocation serves the names of every
            // element.
            attributeNames.reserve (static_cast<size_t> (stateLimits::maxAttributesPerElement) + 1);
        }

        // For <A><B/></A>, A raises depth to 1, B closes itself and leaves it at 1, and </A>
        // brings it to 0, which ends the walk with success. Depth is a plain counter, so deep
        // nesting costs no stack.
        bool isSafe()
        {
            if (! skipProlog())
                return false;

            for (int depth = 0;;)
            {
                // here pos is at the '<' of an opening tag
                bool selfClosing = false;

                if (! readOpeningTag (selfClosing))
                    return false;

                if (selfClosing)
                {
                    if (depth == 0)
                        return true;
                }
                else if (++depth > maxDepth)
                {
                    // A self-closing element never raises the depth, so one may still stand inside
                    // an element at the limit. With maxDepth 2, <a><b><c/></b></a> passes while
                    // <a><b><c></c></b></a> is refused.
                    return false;
                }

                // read content until the next opening tag, closing as many elements as we meet
                for (;;)
                {
                    const auto next = readContent();

                    if (next == Next::refused)
                        return false;

                    if (next == Next::openingTag)
                        break;

                    if (--depth == 0)
                        return true;
                }
            }
        }

    private:
        // Also tells where the cursor was left: on the '<' of an opening tag, which readOpeningTag
        // expects, but past the '>' of a closing one.
        enum class Next
        {
            openingTag,
            closingTag,
            refused
        };

        bool startsWith (const char* prefix) const
        {
            // The end is tested before each character is read, because the text need not have a
            // zero after it.
            for (auto* p = pos; *prefix != 0; ++p, ++prefix)
                if (p == end || *p != *prefix)
                    return false;

            return true;
        }

        // On failure the cursor has run to the end of the text; callers then refuse the document,
        // so it is never used from there.
        bool skipPast (const char* terminator)
        {
            for (; pos != end; ++pos)
            {
                if (startsWith (terminator))
                {
                    pos += std::strlen (terminator);
                    return true;
                }
            }

            return false;
        }

        void skipSpaces()
        {
            while (pos != end && isSpace (*pos))
                ++pos;
        }

        // Fails on an empty name and on one that runs to the end of the text, so after a success
        // *pos can be read.
        bool readName()
        {
            const auto* start = pos;

            while (pos != end && isNameChar (*pos))
                ++pos;

            // a non-ASCII letter would still be part of the parser's name
            return pos != start && pos != end && (static_cast<unsigned char> (*pos) < 0x80);
        }

        bool skipProlog()
        {
            for (;;)
            {
                skipSpaces();

                // The terminator is searched for after the opener, as the parser does:
                // "<?>" and "<!-->" open a block, they do not close one.
                if (startsWith ("<!--"))
                {
                    pos += 4;

                    if (! skipPast ("-->"))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    pos += 2;

                    if (! skipPast ("?>"))
                        return false;
                }
                else
                {
                    // Any other opener is refused here, a <!DOCTYPE among them, since '!' is no
                    // name character. The cursor stays on the '<' of the root.
                    return pos + 1 < end && *pos == '<' && isNameChar (pos[1]);
                }
            }
        }

        // Must be entered with the cursor on a '<' that a name character follows; skipProlog and
        // readContent both see to that. On success the cursor is just past the '>'.
        bool readOpeningTag (bool& selfClosing)
        {
            ++pos;

            if (! readName() || ++elementCount > stateLimits::maxElements)
                return false;

            // Names may repeat between elements, only not within one.
            attributeNames.clear();

            for (;;)
            {
                skipSpaces();

                if (startsWith ("/>"))
                {
                    pos += 2;
                    selfClosing = true;
                    return hasDistinctAttributeNames();
                }

                if (startsWith (">"))
                {
                    ++pos;
                    selfClosing = false;
                    return hasDistinctAttributeNames();
                }

                const auto* nameStart = pos;

                if (! readName())
                    return false;

                // The parser keeps every copy of a repeated attribute and the value
                // tree takes the last, so a check that reads the first is bypassed.
                if (static_cast<int> (attributeNames.size()) >= stateLimits::maxAttributesPerElement
                    || ++attributeCount > stateLimits::maxAttributes)
                    return false;

                attributeNames.push_back ({ nameStart, static_cast<size_t> (pos - nameStart) });

                skipSpaces();

                if (! startsWith ("="))
                    return false;

                ++pos;
                skipSpaces();

                if (pos == end || (*pos != '"' && *pos != '\''))
                    return false;

                // Only the same kind of quote ends the value, so an apostrophe inside double
                // quotes is ordinary text.
                const auto quote = *pos++;

                for (;;)
                {
                    if (pos == end)
                        return false;

                    if (*pos == quote)
                    {
                        ++pos;
                        break;
                    }

                    if (*pos == '&')
                    {
                        if (! readEntity())
                            return false;
                    }
                    else
                    {
                        ++pos;
                    }
                }
            }
        }

        bool hasDistinctAttributeNames()
        {
            // Sorting puts equal names side by side, so comparing neighbours is enough: value, id,
            // Value becomes id followed by the two spellings of value, and the element is refused.
            std::sort (attributeNames.begin(), attributeNames.end());
            return std::adjacent_find (attributeNames.begin(), attributeNames.end()) == attributeNames.end();
        }

        // Entered with the cursor on the '&' and left past the ';'. Only the five named entities
        // and numeric references are known. The count covers the whole document, attribute values
        // and content together.
        bool readEntity()
        {
            // The parser appends each entity's character to its string one at a
            // time, which grows quadratically on long runs of them.
            if (++entityCount > stateLimits::maxEntities)
                return false;

            ++pos;

            for (auto* named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                if (startsWith (named))
                {
                    pos += std::strlen (named);
                    return true;
                }
            }

            if (! startsWith ("#"))
                return false;

            ++pos;
            const auto hex = startsWith ("x") || startsWith ("X");

            if (hex)
                ++pos;

            // &#x41; gives 4 * 16 + 1 = 65.
            juce::int64 code = 0;
            int digits = 0;

            for (; pos != end && *pos != ';'; ++pos, ++digits)
            {
                const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (*pos))
                                       : (*pos >= '0' && *pos <= '9' ? *pos - '0' : -1);

                // An eighth digit is refused, leading zeros included, so the code stays far below
                // what 64 bits hold.
                if (digit < 0 || digits >= 7)
                    return false;

                code = code * (hex ? 16 : 10) + digit;
            }

            // Refuses a reference without ';' or without digits, the zero character, and codes
            // above the last Unicode one.
            if (pos == end || digits == 0 || code < 1 || code > 0x10ffff)
                return false;

            ++pos;
            return true;
        }

        Next readContent()
        {
            while (pos != end)
            {
                if (*pos == '&')
                {
                    if (! readEntity())
                        return Next::refused;

                    // readEntity has already moved the cursor past the ';'.
                    continue;
                }

                if (*pos != '<')
                {
                    ++pos;
                    continue;
                }

                if (startsWith ("<!--"))
                {
                    pos += 4;

                    if (! skipPast ("-->"))
                        return Next::refused;
                }
                else if (startsWith ("<![CDATA["))
                {
                    // Skips the nine characters of the opener. Inside the section '&' and '<' are
                    // plain text, so no entity is counted there.
                    pos += 9;

                    if (! skipPast ("]]>"))
                        return Next::refused;
                }
                else if (startsWith ("</"))
                {
                    return skipPast (">") ? Next::closingTag : Next::refused;
                }
                else
                {
                    return pos + 1 < end && isNameChar (pos[1]) ? Next::openingTag : Next::refused;
                }
            }

            // The text ended while an element was still open.
            return Next::refused;
        }

        // The cursor and the end point into the caller's text, which must outlive the check.
        const char* pos;
        const char* const end;
        const int maxDepth;
        // These three counts run over the whole document and are never reset, so one object checks
        // one text.
        int elementCount = 0;
        int attributeCount = 0;
        int entityCount = 0;
        std::vector<AttributeName> attributeNames;
    };
} // namespace

// Accepts an optional sign, digits with at most one point, and an optional exponent, with nothing
// before or after. "-1.5e3" gives -1500; "", " 8", "nan" and "0x10" give nothing.
std::optional<double> parseDecimal (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    size_t i = 0;
    // Advances the shared index past a run of digits and returns its length; zero means there was
    // none.
    const auto digitsFrom = [&utf8, &i]
    {
        const auto start = i;

        while (i < utf8.size() && utf8[i] >= '0' && utf8[i] <= '9')
            ++i;

        return i - start;
    };

    if (i < utf8.size() && (utf8[i] == '-' || utf8[i] == '+'))
        ++i;

    auto mantissaDigits = digitsFrom();

    if (i < utf8.size() && utf8[i] == '.')
    {
        ++i;
        // Digits on both sides of the point count together, so ".5" and "5." pass while "." does
        // not.
        mantissaDigits += digitsFrom();
    }

    if (mantissaDigits == 0)
        return std::nullopt;

    if (i < utf8.size() && (utf8[i] == 'e' || utf8[i] == 'E'))
    {
        ++i;

        if (i < utf8.size() && (utf8[i] == '-' || utf8[i] == '+'))
            ++i;

        if (digitsFrom() == 0)
            return std::nullopt;
    }

    if (i != utf8.size())
        return std::nullopt;

    // Neither the process locale, which a host may have set, nor the length of
    // the digits matters here: JUCE's own conversion overflows an int on a long
    // run of them.
    const auto* first = utf8.data() + (utf8[0] == '+' ? 1 : 0);
    double value = 0.0;
    // from_chars takes no leading '+', which is why the start skips it. The grammar above does not
    // bound the size: "1e999" gets this far and is refused as out of range.
    const auto [end, error] = std::from_chars (first, utf8.data() + utf8.size(), value);

    if (error != std::errc() || end != utf8.data() + utf8.size() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes, int maxDepth)
{
    // The size is tested before the magic is read, and a block of 8 bytes or fewer has a header at
    // most, no text.
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != stateMagic)
        return {};

    const auto storedLength = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

    // A stored length of 0x80000000 or more turns negative in the cast and is refused here too.
    if (storedLength <= 0)
        return {};

    // The stored length is only a claim: a block of 100 bytes that states 500 yields the 92 bytes
    // after the header.
    return readLimitedXml (static_cast<const char*> (data) + 8,
                           static_cast<size_t> (std::min (sizeInBytes - 8, storedLength)),
                           maxDepth);
}

std::unique_ptr<juce::XmlElement> readLimitedXml (const char* text, size_t sizeInBytes, int maxDepth)
{
    if (text == nullptr)
        return {};

    auto length = sizeInBytes;

    // the text ends at its first zero byte, as it would for the framework
    if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, length)))
        length = static_cast<size_t> (zero - text);

    // The order matters: the length limit bounds the work of the two scans after it, and the
    // parser runs only once all of them have passed.
    if (length == 0 || length > static_cast<size_t> (stateLimits::maxTextBytes)
        || ! isValidUtf8 (reinterpret_cast<const juce::uint8*> (text), length)
        || ! StructureCheck (text, length, maxDepth).isSafe())
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, static_cast<int> (length)));
}
} // namespace plugin
