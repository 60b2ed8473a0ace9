#include "ui/ValueText.h"

#include "plugin/ValueText.h"

namespace ui
{
std::optional<double> parseTypedValue (const juce::String& typed, const juce::String& shownText)
{
    const auto text = typed.trim();
    const auto shown = shownText.trim();

    if (text.isEmpty())
        return std::nullopt;

    // A balance read-out names the two stages instead of carrying a unit.
    const auto showsBalance = shown == "50/50" || (shown.startsWithChar ('F') && shown.containsChar ('O'));

    if (showsBalance)
        if (const auto share = plugin::readBalanceShares (text))
            return share;

    const auto shownReading = plugin::readTypedNumber (shown);
    const auto* shownAs = shownReading.ok() ? shownReading.unit : nullptr;

    const auto reading = plugin::readTypedNumber (text);

    if (! reading.ok())
        return std::nullopt;

    // A bare number is read in the unit on show; a unit must be of the same kind.
    const auto* typedAs = reading.unit != nullptr ? reading.unit : shownAs;

    if (typedAs == nullptr)
        return reading.number;

    if (shownAs == nullptr || typedAs->quantity != shownAs->quantity)
        return std::nullopt;

    // Times are stored in ms whatever unit the box shows.
    return reading.number * typedAs->toBase;
}
} // namespace ui
