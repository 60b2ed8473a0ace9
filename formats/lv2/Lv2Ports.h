#pragma once

#include "params/Parameters.h"

#include <cstdint>

// The port layout shared by the LV2 plug-ins, the TTL generator and the tests.
// Control inputs come first, in the parameter model's host order, so a
// parameter's port index is its position in params::allIds.
namespace lv2ports
{
inline constexpr const char* stereoUri = "https://moxen.audio/plugins/plovern";
inline constexpr const char* monoUri = "https://moxen.audio/plugins/plovern#mono";
inline constexpr const char* uiUri = "https://moxen.audio/plugins/plovern#ui";
inline constexpr const char* stateKeyUri = "https://moxen.audio/plugins/plovern#state";
inline constexpr const char* presetUriPrefix = "https://moxen.audio/plugins/plovern/presets#";
inline constexpr const char* binaryName = "plovern_lv2.so";
inline constexpr const char* bundleName = "plovern.lv2";

inline constexpr uint32_t numParameters = static_cast<uint32_t> (params::allIds.size());

// Host-facing switches, not parameters of the processor.
inline constexpr uint32_t enabled = numParameters;
inline constexpr uint32_t freeWheeling = enabled + 1;

// Outputs.
inline constexpr uint32_t latency = freeWheeling + 1;
inline constexpr uint32_t fetGainReduction = latency + 1;
inline constexpr uint32_t optoGainReduction = fetGainReduction + 1;
inline constexpr uint32_t inputPeak = optoGainReduction + 1;
inline constexpr uint32_t outputPeak = inputPeak + 1;
inline constexpr uint32_t matchGain = outputPeak + 1;

inline constexpr uint32_t firstAudio = matchGain + 1;

inline constexpr uint32_t audioIn (uint32_t channel) { return firstAudio + channel; }
inline constexpr uint32_t audioOut (uint32_t channel, uint32_t numChannels) { return firstAudio + numChannels + channel; }
inline constexpr uint32_t numPorts (uint32_t numChannels) { return firstAudio + 2 * numChannels; }

struct MeterPort
{
    uint32_t index;
    const char* symbol;
    const char* name;
    float minimum, maximum, defaultValue;
};

inline constexpr MeterPort meters[] {
    { fetGainReduction, "fet_gain_reduction", "FET Gain Reduction", 0.0f, 40.0f, 0.0f },
    { optoGainReduction, "opto_gain_reduction", "Opto Gain Reduction", 0.0f, 40.0f, 0.0f },
    { inputPeak, "input_peak", "Input Peak", -100.0f, 24.0f, -100.0f },
    { outputPeak, "output_peak", "Output Peak", -100.0f, 24.0f, -100.0f },
    { matchGain, "match_gain", "Match Gain", -24.0f, 24.0f, 0.0f },
};
} // namespace lv2ports
