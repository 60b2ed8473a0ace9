#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace presets
{
/** One parameter setting of a preset, in the parameter's own units
    (dB, ms, percent, a choice as its index, a boolean as 0 or 1). */
struct Value
{
    juce::String id;
    float value = 0.0f;
};

/** A factory preset. Every parameter it does not list is returned to its
    default when the preset is loaded. */
struct Preset
{
    juce::String category;
    juce::String name;
    std::vector<Value> values;
};

/** The built-in presets. The position in the returned list is the preset's
    index everywhere: host program number, saved "preset" property, menu entry.
    Presets of one category stand next to each other. */
std::vector<Preset> factoryPresets();
} // namespace presets
