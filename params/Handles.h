#pragma once

#include "params/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** Typed reads of the parameters' live values for the audio thread: each is one
    atomic load, looked up by ID once, at construction, so that no block does
    string work. */
namespace params
{
namespace detail
{
    inline const std::atomic<float>& liveValue (juce::AudioProcessorValueTreeState& state, const char* parameterId)
    {
        const auto* value = state.getRawParameterValue (parameterId);
        jassert (value != nullptr);
        return *value;
    }
} // namespace detail

class NumberHandle
{
public:
    NumberHandle (juce::AudioProcessorValueTreeState& state, const char* parameterId)
        : value (detail::liveValue (state, parameterId)) {}

    float get() const noexcept { return value.load(); }

private:
    const std::atomic<float>& value;
};

class SwitchHandle
{
public:
    SwitchHandle (juce::AudioProcessorValueTreeState& state, const char* parameterId)
        : value (detail::liveValue (state, parameterId)) {}

    bool isOn() const noexcept { return value.load() > 0.5f; }

private:
    const std::atomic<float>& value;
};

template <typename Choice>
class ChoiceHandle
{
public:
    ChoiceHandle (juce::AudioProcessorValueTreeState& state, const char* parameterId, Choice lastChoice)
        : value (detail::liveValue (state, parameterId)), last (lastChoice) {}

    Choice get() const noexcept { return choiceFromValue (value.load(), last); }

private:
    const std::atomic<float>& value;
    const Choice last;
};

/** Every parameter, typed. */
struct LiveValues
{
    explicit LiveValues (juce::AudioProcessorValueTreeState& state)
        : fetOn (state, id::fetOn), fetInput (state, id::fetInput), fetOutput (state, id::fetOutput), fetAttack (state, id::fetAttack), fetRelease (state, id::fetRelease), fetRatio (state, id::fetRatio, FetRatio::all), optoOn (state, id::optoOn), optoPeak (state, id::optoPeak), optoGain (state, id::optoGain), optoMode (state, id::optoMode, OptoMode::limit), routing (state, id::routing, Routing::parallel), balance (state, id::balance), mix (state, id::mix), output (state, id::output), scHpf (state, id::scHpf), gainMatch (state, id::gainMatch), compare (state, id::compare), quality (state, id::quality, Quality::high)
    {
    }

    SwitchHandle fetOn;
    NumberHandle fetInput; // dB
    NumberHandle fetOutput; // dB
    NumberHandle fetAttack; // ms
    NumberHandle fetRelease; // ms
    ChoiceHandle<FetRatio> fetRatio;
    SwitchHandle optoOn;
    NumberHandle optoPeak; // 0 to 100
    NumberHandle optoGain; // dB
    ChoiceHandle<OptoMode> optoMode;
    ChoiceHandle<Routing> routing;
    NumberHandle balance; // the Opto share, percent
    NumberHandle mix; // percent
    NumberHandle output; // dB
    SwitchHandle scHpf;
    SwitchHandle gainMatch;
    SwitchHandle compare;
    ChoiceHandle<Quality> quality;
};
} // namespace params
