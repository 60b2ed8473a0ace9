// The LV2 entry points: each C callback forwards to the plug-in's Instance.
#include "formats/lv2/Lv2Instance.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>

#include <cmath>
#include <cstring>
#include <optional>

namespace
{
using lv2wrapper::findFeature;
using lv2wrapper::Instance;

constexpr int defaultMaxBlockSize = 4096;

// Says why an instantiation was refused, where the host gives a log; a host
// without one hears nothing.
void logRefusal (const LV2_Feature* const* features, const LV2_URID_Map& map, const juce::String& reason)
{
    const auto* log = static_cast<const LV2_Log_Log*> (findFeature (features, LV2_LOG__log));

    if (log != nullptr && log->printf != nullptr)
        log->printf (log->handle, map.map (map.handle, LV2_LOG__Error), "MOXEN Plovern: %s\n", reason.toRawUTF8());
}

// The host's maxBlockLength, or the default where it gives none we can read; an
// option the host announces without a value refuses the instantiation.
std::optional<int> announcedMaxBlockSize (const LV2_Feature* const* features, const LV2_URID_Map& map, juce::String& refusal)
{
    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));
    auto maxBlockSize = defaultMaxBlockSize;

    if (options == nullptr)
        return maxBlockSize;

    const auto maxBlockKey = map.map (map.handle, LV2_BUF_SIZE__maxBlockLength);
    const auto intType = map.map (map.handle, LV2_ATOM__Int);

    for (auto* option = options; option->key != 0; ++option)
    {
        if (option->key != maxBlockKey)
            continue;

        if (option->value == nullptr)
        {
            refusal = "the host's maxBlockLength option has no value";
            return std::nullopt;
        }

        if (option->type == intType && option->size == sizeof (int32_t))
            maxBlockSize = *static_cast<const int32_t*> (option->value);
    }

    return maxBlockSize;
}

template <int numChannels>
LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));

    if (map == nullptr)
        return nullptr;

    // Every filter and ramp is derived from the rate: at zero, a negative or a
    // non-finite rate they come out non-finite, and so would the audio.
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
    {
        logRefusal (features, *map, "refused the sample rate " + juce::String (sampleRate) + " Hz");
        return nullptr;
    }

    juce::String refusal;
    const auto maxBlockSize = announcedMaxBlockSize (features, *map, refusal);

    if (! maxBlockSize.has_value())
    {
        logRefusal (features, *map, refusal);
        return nullptr;
    }

    return new Instance (sampleRate, numChannels, *maxBlockSize, *map);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state {
        [] (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
        { return static_cast<Instance*> (h)->save (store, handle); },
        [] (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
        { return static_cast<Instance*> (h)->restore (retrieve, handle); }
    };

    return std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

template <int numChannels>
const LV2_Descriptor descriptor {
    numChannels == 1 ? lv2ports::monoUri : lv2ports::stereoUri,
    instantiate<numChannels>,
    [] (LV2_Handle h, uint32_t port, void* data)
    { static_cast<Instance*> (h)->connect (port, data); },
    [] (LV2_Handle h)
    { static_cast<Instance*> (h)->activate(); },
    [] (LV2_Handle h, uint32_t numSamples)
    { static_cast<Instance*> (h)->run (numSamples); },
    [] (LV2_Handle h)
    { static_cast<Instance*> (h)->deactivate(); },
    [] (LV2_Handle h)
    { delete static_cast<Instance*> (h); },
    extensionData
};

} // namespace

extern "C"
{
    LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
    {
        switch (index)
        {
            case 0:
                return &descriptor<2>;
            case 1:
                return &descriptor<1>;
            default:
                return nullptr;
        }
    }
}
