#pragma once

#include "tools/plovern/Settings.h"

namespace plovern
{
// The settings a render actually used, for the summary, the plot title and
// the JSON report.
struct EffectiveSettings
{
    struct Value
    {
        juce::String id;
        juce::String name;
        float value = 0.0f; // in the parameter's own unit; choices as their index
        juce::String unit; // "dB", "ms", "%", or empty
        juce::String text; // as the editor shows it
    };

    juce::String presetName; // without its category; empty when no preset is loaded
    bool edited = false; // changed since the preset (or state file, or defaults)
    juce::Array<Value> values; // every parameter, in host order

    // "Bus Glue", "Bus Glue (edited)", "default settings (edited)"
    juce::String title() const;
};

// Reads `processor` after `request` has been applied to it. "Edited" compares
// with the same request minus its --set entries, ignoring the parameters a
// preset never touches (the listening comparison and gain match), as the
// editor's preset bar does.
EffectiveSettings describeEffectiveSettings (VarlinProcessor& processor, const SettingsRequest& request);
} // namespace plovern
