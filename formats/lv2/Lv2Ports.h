#pragma once

#include "params/Parameters.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

// The port layout shared by the LV2 plug-ins, the TTL generator and the tests.
// Hosts keep a port's index in their sessions and automation, so no published
// index may move: the first release's parameters have ports 0 to 16 in the
// parameter model's host order, then come the host switches, the outputs and
// the audio, and every parameter added since takes the next port after the
// audio ports. parameterPort() and parameterAt() are the one mapping between a
// position in params::allIds and a port.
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

// The parameters whose ports come before the host switches: fet_on to compare.
inline constexpr uint32_t numLeadingParameters = 17;
static_assert (numParameters >= numLeadingParameters);
static_assert (std::string_view (params::allIds[numLeadingParameters - 1]) == params::id::compare,
               "a parameter moved within the first 17, which would renumber published ports");

// Host-facing switches, not parameters of the processor.
inline constexpr uint32_t enabled = numLeadingParameters;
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

// The port of the first parameter after the leading ones.
inline constexpr uint32_t firstTrailingParameter (uint32_t numChannels) { return firstAudio + 2 * numChannels; }
inline constexpr uint32_t numPorts (uint32_t numChannels) { return firstTrailingParameter (numChannels) + numParameters - numLeadingParameters; }

// The port of params::allIds[parameterIndex].
inline constexpr uint32_t parameterPort (uint32_t parameterIndex, uint32_t numChannels)
{
    return parameterIndex < numLeadingParameters ? parameterIndex
                                                 : firstTrailingParameter (numChannels) + parameterIndex - numLeadingParameters;
}

// The position in params::allIds of the parameter at `port`, if a parameter has it.
inline constexpr std::optional<uint32_t> parameterAt (uint32_t port, uint32_t numChannels)
{
    if (port < numLeadingParameters)
        return port;

    if (port >= firstTrailingParameter (numChannels) && port < numPorts (numChannels))
        return numLeadingParameters + port - firstTrailingParameter (numChannels);

    return std::nullopt;
}

struct MeterPort
{
    uint32_t index;
    const char* symbol;
    const char* name;
    float minimum, maximum, defaultValue;
};

inline constexpr uint32_t numMeters = matchGain - fetGainReduction + 1;

inline constexpr MeterPort meters[numMeters] {
    { fetGainReduction, "fet_gain_reduction", "FET Gain Reduction", 0.0f, 40.0f, 0.0f },
    { optoGainReduction, "opto_gain_reduction", "Opto Gain Reduction", 0.0f, 40.0f, 0.0f },
    { inputPeak, "input_peak", "Input Peak", -100.0f, 24.0f, -100.0f },
    { outputPeak, "output_peak", "Output Peak", -100.0f, 24.0f, -100.0f },
    { matchGain, "match_gain", "Match Gain", -24.0f, 24.0f, 0.0f },
};

// A meter's value within its port's range (the values are finite).
inline float withinRange (const MeterPort& meter, float value) noexcept
{
    return std::min (meter.maximum, std::max (meter.minimum, value));
}
} // namespace lv2ports
