#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The parameter model: the one place parameter IDs are spelled out. Everything
// else names a parameter through these constants, so a mistyped ID does not compile.
namespace params
{
namespace id
{
    inline constexpr const char* fetOn = "fet_on";
    inline constexpr const char* fetInput = "fet_input";
    inline constexpr const char* fetOutput = "fet_output";
    inline constexpr const char* fetAttack = "fet_attack";
    inline constexpr const char* fetRelease = "fet_release";
    inline constexpr const char* fetRatio = "fet_ratio";
    inline constexpr const char* optoOn = "opto_on";
    inline constexpr const char* optoPeak = "opto_peak";
    inline constexpr const char* optoGain = "opto_gain";
    inline constexpr const char* optoMode = "opto_mode";
    inline constexpr const char* routing = "routing";
    inline constexpr const char* balance = "balance";
    inline constexpr const char* mix = "mix";
    inline constexpr const char* output = "output";
    inline constexpr const char* scHpf = "sc_hpf";
    inline constexpr const char* gainMatch = "gain_match";
    inline constexpr const char* compare = "compare";
} // namespace id

// Host order: the order of the parameter layout and of every host's parameter list.
inline constexpr std::array<const char*, 17> allIds {
    id::fetOn,
    id::fetInput,
    id::fetOutput,
    id::fetAttack,
    id::fetRelease,
    id::fetRatio,
    id::optoOn,
    id::optoPeak,
    id::optoGain,
    id::optoMode,
    id::routing,
    id::balance,
    id::mix,
    id::output,
    id::scHpf,
    id::gainMatch,
    id::compare
};

// Choice parameters: the enumerators are the stored choice indices.
enum class FetRatio
{
    ratio4 = 0,
    ratio8,
    ratio12,
    ratio20,
    all
};

enum class OptoMode
{
    compress = 0,
    limit
};

enum class Routing
{
    fetThenOpto = 0,
    optoThenFet,
    parallel
};

// Choice texts, defined once; the editor and the wrappers read them back from the parameter.
inline juce::StringArray fetRatioLabels() { return { "4", "8", "12", "20", "ALL" }; }
inline juce::StringArray optoModeLabels() { return { "Compress", "Limit" }; }
inline juce::StringArray routingLabels() { return { "FET > OPTO", "OPTO > FET", "PARALLEL" }; }

// A choice as the value a parameter stores (its index), for setting it by value.
template <typename Choice>
constexpr float choiceValue (Choice choice) noexcept
{
    return static_cast<float> (static_cast<int> (choice));
}

// Reads a stored choice index (a float from the parameter tree) as its enum.
template <typename Choice>
Choice choiceFromValue (float storedIndex, Choice last) noexcept
{
    const auto index = juce::jlimit (0, static_cast<int> (last), juce::roundToInt (storedIndex));
    return static_cast<Choice> (index);
}
} // namespace params
