/*
 * Holds the preset data as plain rows of category, name and settings, which Bank turns into
 * normalised values and PresetBar into menu sections.
 */
#include "presets/PresetTable.h"

namespace presets
{
// A row's position is its identity: "Room Smash" is index 12 and menu ID 13, and a row inserted
// above it would make saved projects that store 12 name a different preset. New rows therefore
// disturb nothing only at the end, while a category must stay in one run to keep a single menu
// header. An id has to equal the parameter's ID exactly, since a load skips one the tree does not
// know. "Drum Bus Glue" (11) and "Piano Gentle" (13) list the same values, so
// Bank::presetMatching(), which returns the first match, never answers 13.
std::vector<Preset> factoryPresets()
{
    // Each list names only what differs from the defaults, always in the order
    // fet_on, fet_input, fet_ratio, fet_attack, fet_release, fet_output,
    // opto_on, opto_mode, opto_peak, opto_gain, mix, sc_hpf.
    return {
        { "Start", "Default", {} },
        { "Vocals", "Lead Vocal Classic", { { "fet_input", 14.0f }, { "fet_attack", 0.4f }, { "fet_release", 200.0f }, { "fet_output", 2.0f }, { "opto_peak", 40.0f }, { "opto_gain", 3.0f } } },
        { "Vocals", "Aggressive Rap", { { "fet_input", 22.0f }, { "fet_ratio", 1.0f }, { "fet_attack", 0.1f }, { "fet_release", 120.0f }, { "fet_output", 3.0f }, { "opto_peak", 30.0f }, { "opto_gain", 2.0f } } },
        { "Vocals", "Smooth Ballad", { { "fet_on", 0.0f }, { "opto_peak", 50.0f }, { "opto_gain", 4.0f } } },
        { "BGV", "BGV Glue", { { "fet_on", 0.0f }, { "opto_peak", 45.0f }, { "opto_gain", 3.0f } } },
        { "BGV", "Flat & Tucked", { { "fet_input", 16.0f }, { "fet_ratio", 1.0f }, { "fet_release", 150.0f }, { "opto_peak", 45.0f }, { "opto_gain", 2.0f } } },
        { "Bass", "Even Bass", { { "fet_input", 16.0f }, { "fet_ratio", 1.0f }, { "fet_attack", 0.5f }, { "fet_release", 150.0f }, { "fet_output", 2.0f }, { "opto_peak", 35.0f }, { "opto_gain", 2.0f } } },
        { "Bass", "Bass Limiter", { { "fet_input", 12.0f }, { "opto_mode", 1.0f }, { "opto_peak", 45.0f }, { "opto_gain", 3.0f } } },
        { "Guitar", "Guitar Sustain", { { "fet_input", 18.0f }, { "fet_attack", 0.3f }, { "fet_release", 300.0f }, { "fet_output", 3.0f }, { "opto_on", 0.0f } } },
        { "Guitar", "Acoustic Even", { { "fet_on", 0.0f }, { "opto_peak", 40.0f }, { "opto_gain", 3.0f } } },
        { "Drums", "Snare Snap", { { "fet_input", 18.0f }, { "fet_attack", 0.8f }, { "fet_release", 100.0f }, { "fet_output", 2.0f }, { "opto_on", 0.0f } } },
        { "Drums", "Drum Bus Glue", { { "fet_on", 0.0f }, { "opto_peak", 30.0f }, { "opto_gain", 2.0f } } },
        { "Drums", "Room Smash", { { "fet_input", 30.0f }, { "fet_ratio", 4.0f }, { "fet_attack", 0.02f }, { "fet_release", 80.0f }, { "opto_on", 0.0f }, { "mix", 40.0f } } },
        { "Keys", "Piano Gentle", { { "fet_on", 0.0f }, { "opto_peak", 30.0f }, { "opto_gain", 2.0f } } },
        { "Keys", "Synth Pump", { { "fet_input", 22.0f }, { "fet_ratio", 2.0f }, { "fet_attack", 0.05f }, { "fet_release", 400.0f }, { "opto_on", 0.0f } } },
        { "Mix Bus", "Bus Glue", { { "fet_input", 6.0f }, { "fet_attack", 0.8f }, { "fet_release", 400.0f }, { "opto_peak", 20.0f }, { "opto_gain", 1.0f }, { "sc_hpf", 1.0f } } },
        { "Mix Bus", "Parallel Crush", { { "fet_input", 30.0f }, { "fet_ratio", 4.0f }, { "fet_attack", 0.02f }, { "fet_release", 50.0f }, { "opto_on", 0.0f }, { "mix", 30.0f } } },
    };
}
} // namespace presets
