#pragma once

#include "tools/plovern/Settings.h"

namespace plovern
{
// The processor's editor drawn into an image at the given scale (1 gives the
// editor's size in pixels), without a window. This product's editor first has
// its refresh timer ticked until the meters settle on the values the processor
// published last, so process some audio first to see real readings.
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
