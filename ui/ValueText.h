#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace ui
{
/** Reads a value typed into a value box, in the units of the parameter.

    `shownText` is what the box showed for the current value ("250 us",
    "-3.0 dB", "50%", "F30 O70"); it decides which units are accepted and the
    unit of a bare number. Times convert between us, ms and s. Returns nothing
    for text that is not a number of this kind, so the caller can leave the
    value alone. */
std::optional<double> parseTypedValue (const juce::String& typed, const juce::String& shownText);
} // namespace ui
