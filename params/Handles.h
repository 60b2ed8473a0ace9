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
        // Checked in debug builds only, and the next line dereferences the pointer regardless, so
        // the ID must be one the state was created with.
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

    // The switch is stored as a float, 0.0 or 1.0; the halfway threshold avoids an exact
    // comparison, and 0.5 itself counts as off.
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

    // The last choice goes along with each read, so the value given in LiveValues has to keep up
    // with its enum.
    Choice get() const noexcept { return choiceFromValue (value.load(), last); }

private:
    const std::atomic<float>& value;
    const Choice last;
};

/** Every parameter, typed, and a count of the changes to any of them: a
    block that finds the count where the last one left it can keep the
    settings it read then, without reading or comparing any value. */
struct LiveValues : private juce::AudioProcessorValueTreeState::Listener
{
    explicit LiveValues (juce::AudioProcessorValueTreeState& state)
        : fetOn (state, id::fetOn), fetInput (state, id::fetInput), fetOutput (state, id::fetOutput), fetAttack (state, id::fetAttack), fetRelease (state, id::fetRelease), fetRatio (state, id::fetRatio, FetRatio::all), optoOn (state, id::optoOn), optoPeak (state, id::optoPeak), optoGain (state, id::optoGain), optoMode (state, id::optoMode, OptoMode::limit), routing (state, id::routing, Routing::parallel), balance (state, id::balance), mix (state, id::mix), output (state, id::output), scHpf (state, id::scHpf), gainMatch (state, id::gainMatch), compare (state, id::compare), quality (state, id::quality, Quality::high), tree (state)
    {
        for (const auto* parameterId : allIds)
            tree.addParameterListener (parameterId, this);
    }

    ~LiveValues() override
    {
        for (const auto* parameterId : allIds)
            tree.removeParameterListener (parameterId, this);
    }

    LiveValues (const LiveValues&) = delete;
    LiveValues& operator= (const LiveValues&) = delete;

    /** Moves on each time a live value changes, once the new value is in place:
        a reader that takes the count first and the values after it misses no
        change (one made in between moves the count again). */
    juce::uint32 changeCount() const noexcept { return changes.load (std::memory_order_acquire); }

    /** For a writer of the live values that goes around the parameter objects
        (the LV2 ports): to be called after its writes. */
    void noteDirectWrites() noexcept { countChange(); }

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

private:
    // The tree calls this after storing the parameter's new live value.
    void parameterChanged (const juce::String&, float) override { countChange(); }

    void countChange() noexcept { changes.fetch_add (1, std::memory_order_release); }

    juce::AudioProcessorValueTreeState& tree;
    std::atomic<juce::uint32> changes { 0 };
};
} // namespace params
