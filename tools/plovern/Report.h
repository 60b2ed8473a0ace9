#pragma once

#include "tools/plovern/LoudnessTarget.h"

namespace plovern
{
// One file of a render run, done or failed.
struct FileResult
{
    juce::String input; // the path as given, or "built-in demo"
    juce::File output;
    bool ok = false;
    juce::String error; // when not ok
    RenderSummary summary; // when ok
    LoudnessTarget target;
    TargetOutcome targetOutcome;
};

// The version of the report's layout; raised whenever a field changes meaning
// or goes away (adding a field keeps it).
constexpr int reportVersion = 2;

// The machine-readable report of a render run. Every number is finite: what is
// undefined (the loudness of silence, the level of digital silence) is null.
juce::var reportJson (const juce::Array<FileResult>& results);
juce::var settingsJson (const EffectiveSettings& settings);

// A number for JSON: null when not finite, a whole number without a decimal
// point. Rounded to `decimals` places, or for a float, to the shortest text
// that reads back as it (0.1, not 0.1000000014901161).
juce::var jsonNumber (double value, int decimals);
juce::var jsonNumber (float value);

// JSON text, with a final newline.
juce::String toJsonText (const juce::var& value);

// Writes `text` to standard output for "-", otherwise to the file, which
// appears only once complete. Throws Failure.
void writeTextOutput (const juce::String& path, const juce::String& text, std::ostream& standardOutput, const juce::String& what);
} // namespace plovern
