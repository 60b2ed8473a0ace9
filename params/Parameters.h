#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The parameter model: every parameter declared once, in the table below. Everything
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
    inline constexpr const char* quality = "quality";
} // namespace id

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

// How the stages' saturation runs: at the host's rate, or oversampled (which
// adds latency).
enum class Quality
{
    standard = 0,
    high
};

// Choice texts, defined once; the editor and the wrappers read them back from the parameter.
inline constexpr const char* fetRatioChoices[] = { "4", "8", "12", "20", "ALL" };
inline constexpr const char* optoModeChoices[] = { "Compress", "Limit" };
inline constexpr const char* routingChoices[] = { "FET > OPTO", "OPTO > FET", "PARALLEL" };
inline constexpr const char* qualityChoices[] = { "Standard", "High" };

inline juce::StringArray fetRatioLabels() { return { fetRatioChoices, 5 }; }
inline juce::StringArray optoModeLabels() { return { optoModeChoices, 2 }; }
inline juce::StringArray routingLabels() { return { routingChoices, 3 }; }
inline juce::StringArray qualityLabels() { return { qualityChoices, 2 }; }

enum class Kind
{
    toggle,
    number,
    choice
};

// How a number reads as text (and so which units typed text may carry).
enum class TextForm
{
    none, // switches and choices
    decibels, // "-3.0 dB"
    time, // "250 us" below 1 ms, "1.5 ms", "250 ms"
    percent, // "50%"
    plain, // "35"
    balance // "F30 O70": the stages' shares; the value is the Opto share
};

/** One parameter, whole: what the host lists, what the state stores and what
    every text surface reads and writes. Values are in the parameter's own units
    (dB, ms, percent, choice index, 0 or 1). */
struct Definition
{
    const char* id;
    const char* name;
    Kind kind;
    float start;
    float end;
    float interval;
    float skew; // NormalisableRange's: below 1 gives the lower values more travel
    float defaultValue;
    TextForm textForm;
    const char* label; // the unit hosts show beside the value: "dB", "ms", "%" or ""
    const char* const* choices;
    int numChoices;

    bool isToggle() const noexcept { return kind == Kind::toggle; }
    bool isChoice() const noexcept { return kind == Kind::choice; }
    juce::StringArray choiceLabels() const { return { choices, numChoices }; }
};

namespace detail
{
    constexpr Definition toggle (const char* id, const char* name, bool on)
    {
        return { id, name, Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, on ? 1.0f : 0.0f, TextForm::none, "", nullptr, 0 };
    }

    constexpr Definition number (const char* id, const char* name, float start, float end, float interval, float skew, float defaultValue, TextForm form, const char* label)
    {
        return { id, name, Kind::number, start, end, interval, skew, defaultValue, form, label, nullptr, 0 };
    }

    template <size_t numChoices>
    constexpr Definition choice (const char* id, const char* name, const char* const (&choices)[numChoices])
    {
        return { id, name, Kind::choice, 0.0f, (float) (numChoices - 1), 1.0f, 1.0f, 0.0f, TextForm::none, "", choices, (int) numChoices };
    }
} // namespace detail

// Host order: the order of the parameter layout and of every host's parameter list.
// A new parameter goes at the end, so that no host's saved automation, VST3
// parameter or LV2 port changes its place.
inline constexpr std::array<Definition, 18> definitions {
    detail::toggle (id::fetOn, "FET On", true),
    detail::number (id::fetInput, "FET Input", 0.0f, 36.0f, 0.1f, 1.0f, 8.0f, TextForm::decibels, "dB"),
    detail::number (id::fetOutput, "FET Output", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f, TextForm::decibels, "dB"),
    detail::number (id::fetAttack, "FET Attack", 0.02f, 0.8f, 0.001f, 0.5f, 0.25f, TextForm::time, "ms"),
    detail::number (id::fetRelease, "FET Release", 50.0f, 1100.0f, 1.0f, 0.5f, 250.0f, TextForm::time, "ms"),
    detail::choice (id::fetRatio, "FET Ratio", fetRatioChoices),
    detail::toggle (id::optoOn, "Opto On", true),
    detail::number (id::optoPeak, "Peak Reduction", 0.0f, 100.0f, 0.1f, 1.0f, 35.0f, TextForm::plain, ""),
    detail::number (id::optoGain, "Opto Gain", -18.0f, 18.0f, 0.1f, 1.0f, 0.0f, TextForm::decibels, "dB"),
    detail::choice (id::optoMode, "Opto Mode", optoModeChoices),
    detail::choice (id::routing, "Routing", routingChoices),
    detail::number (id::balance, "Balance", 0.0f, 100.0f, 0.1f, 1.0f, 50.0f, TextForm::balance, ""),
    detail::number (id::mix, "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, TextForm::percent, "%"),
    detail::number (id::output, "Output", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f, TextForm::decibels, "dB"),
    detail::toggle (id::scHpf, "Sidechain HPF", false),
    detail::toggle (id::gainMatch, "Gain Match", false),
    detail::toggle (id::compare, "Compare (Dry)", false),
    detail::choice (id::quality, "Quality", qualityChoices)
};

inline constexpr std::array<const char*, definitions.size()> allIds = []
{
    std::array<const char*, definitions.size()> ids {};

    for (size_t i = 0; i < definitions.size(); ++i)
        ids[i] = definitions[i].id;

    return ids;
}();

/** The parameter with this ID; nullptr for none. */
inline const Definition* find (const juce::String& parameterId) noexcept
{
    for (const auto& definition : definitions)
        if (parameterId == definition.id)
            return &definition;

    return nullptr;
}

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
