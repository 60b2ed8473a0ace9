#pragma once

#include "tools/plovern/Settings.h"

namespace plovern
{
// The processor's editor drawn into an image at the given scale, without a window.
juce::Image renderEditorImage (juce::AudioProcessor& processor, float scale);

struct SnapshotOptions
{
    juce::File output;
    float scale = 1.0f;
    SettingsRequest settings;
};

// Applies the settings, plays the start of the demo through the processor so
// the meters have something to show, and writes the editor picture as PNG.
// Throws Failure; nothing is left at the output path on failure.
void writeSnapshot (const SnapshotOptions& options);
} // namespace plovern
