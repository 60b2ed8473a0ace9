#pragma once

#include <juce_graphics/juce_graphics.h>

// JUCE 8 builds fonts from juce::FontOptions and measures text with static
// helpers; JUCE 7 has neither. These two functions give the same fonts and
// widths on both versions.
namespace ui
{
/** A font of the given height on the default sans-serif typeface. */
inline juce::Font makeFont (float height, bool bold)
{
    const auto style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style));
#else
    return juce::Font (height, style);
#endif
}

/** Width of the glyph bounds of the text laid out on one unlimited line: what
    JUCE 8's GlyphArrangement::getStringBounds measures, spelled out so that it
    compiles on both. */
inline float textWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}
} // namespace ui
