#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** The editor's per-user settings (today its zoom), kept in a small settings
    file of the user's own, never in the plug-in state: a project opened on
    another machine shows the editor at that user's size. */
namespace editorsettings
{
/** The zoom steps the editor offers, in percent of the design size. */
inline constexpr std::array<int, 5> zoomSteps { 75, 100, 125, 150, 200 };

/** The largest settings file that is read. One holding the zoom is about 120
    bytes; a larger file is damaged (or not ours) and is never read whole. */
inline constexpr int maxFileBytes = 64 * 1024;

/** The settings file: $XDG_CONFIG_HOME (or ~/.config)/MOXEN/Plovern.settings on
    Linux, the platform's application-data folder elsewhere. */
juce::File settingsFile();

/** The remembered zoom, or 100 when none is stored or the stored one is not a step. */
int loadZoomPercent();

/** Remembers the zoom; returns false when the file cannot be written. */
bool saveZoomPercent (int percent);

/** The step next to `percent` in the given direction, staying at the ends. */
int nextZoomStep (int percent, int direction);

/** The zoom that the contents of a settings file hold, as loadZoomPercent reads
    them. The file is the XML that juce::PropertiesFile writes, read within the
    limits of the plug-in's state reader: contents that are larger than
    maxFileBytes, damaged or refused hold no zoom, and give 100. */
int zoomPercentIn (const juce::MemoryBlock& contents);

/** The contents of a settings file that holds `percent` and every other value
    that readable `previous` contents hold; damaged ones are replaced whole. */
juce::MemoryBlock contentsWithZoom (const juce::MemoryBlock& previous, int percent);
} // namespace editorsettings
