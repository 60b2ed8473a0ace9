/*
 * Puts a command line's state file, preset and --set options onto a processor, and prints the
 * preset and parameter tables. prepareSettings tries a request on a throwaway processor and leaves
 * the state file's bytes in it, so applySettings can put the same request on others. Both run
 * checkSettings first, so bad option text throws before a processor changes. A mistake in an
 * option is a usageError; a state file that cannot be read or restored is a Failure with the
 * default status.
 */
#include "tools/plovern/Settings.h"

#include "params/ValueText.h"
#include "plugin/PluginProcessor.h"
#include "plugin/StateXml.h"
#include "tools/plovern/Suggest.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace plovern
{
namespace
{
    bool parseNumber (const juce::String& text, double& number)
    {
        const auto parsed = plugin::parseDecimal (text.trim());

        if (! parsed)
            return false;

        number = *parsed;
        return true;
    }

    juce::String numberText (float value)
    {
        return juce::String (value);
    }

    juce::String quoted (const juce::String& text)
    {
        return "'" + text + "'";
    }

    // Far beyond any state the plug-in takes, and the most a state file may
    // hold: nothing larger is ever read into memory.
    constexpr size_t maxStateFileBytes = 16 * 1024 * 1024;
} // namespace

// Splits at the first '=', so a value may hold more of them: "a=b=c" gives the ID "a" and the
// value "b=c". An index of -1 (no '=') or 0 (nothing before it) is refused; an empty value passes
// and is left to parseParameterValue.
Setting parseSetting (const juce::String& idEqualsValue)
{
    const auto equals = idEqualsValue.indexOfChar ('=');

    if (equals <= 0)
        throw usageError ("--set needs ID=VALUE, got " + quoted (idEqualsValue));

    return { idEqualsValue.substring (0, equals).trim(), idEqualsValue.substring (equals + 1).trim() };
}

// The reading rules come from the definition in params, so the ID needs an entry there. A refusal
// names the ID first, to show which setting was wrong.
float parseParameterValue (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto id = parameter.getParameterID();
    const auto* definition = params::find (id);

    if (definition == nullptr)
        throw usageError ("no parameter " + quoted (id));

    const auto reading = params::valueFromText (*definition, text);

    if (! reading.value)
        throw usageError (id + ": " + reading.problem);

    return *reading.value;
}

int findPreset (juce::AudioProcessor& processor, const juce::String& numberOrName)
{
    const auto programs = processor.getNumPrograms();
    double number = 0.0;

    // Text that reads as a number is taken only as a program number: 2.5, -1 or a number past the
    // last program goes straight to the error below and is never tried as a name. Programs with an
    // empty name cannot be chosen either.
    if (parseNumber (numberOrName, number))
    {
        if (number == std::floor (number) && number >= 0.0 && number < programs
            && processor.getProgramName ((int) number).isNotEmpty())
            return (int) number;
    }
    else
    {
        const auto wanted = numberOrName.trim();

        for (int i = 0; i < programs; ++i)
        {
            const auto full = processor.getProgramName (i);
            const auto shortName = full.fromFirstOccurrenceOf (": ", false, false);

            if (full.isNotEmpty() && (full.equalsIgnoreCase (wanted) || shortName.equalsIgnoreCase (wanted)))
                return i;
        }
    }

    // Both forms a preset is selected by, so either slip finds its name.
    juce::StringArray names;

    // Short names go in first because closestMatch keeps the earlier candidate on a tie. A name
    // without ": " adds an empty string here, which is never suggested: its distance from the
    // typed word is the word's length, and closestMatch wants less.
    for (int i = 0; i < programs; ++i)
    {
        const auto full = processor.getProgramName (i);

        if (full.isNotEmpty())
            names.add (full.fromFirstOccurrenceOf (": ", false, false));
    }

    for (int i = 0; i < programs; ++i)
        if (processor.getProgramName (i).isNotEmpty())
            names.add (processor.getProgramName (i));

    throw usageError ("unknown preset " + quoted (numberOrName) + " (see 'plovern presets')" + didYouMean (numberOrName, names));
}

juce::MemoryBlock readStateFile (const juce::File& stateFile)
{
    const auto name = quoted (stateFile.getFullPathName());

    if (stateFile.isDirectory())
        throw Failure { "state file " + name + " is a folder" };

    if (! stateFile.exists())
        throw Failure { "state file " + name + " not found" };

    const auto tooLarge = Failure { "state file " + name + " is too large to be a Plovern state" };

    // A regular file's size is known: refuse it before reading anything.
    if (stateFile.getSize() > (juce::int64) maxStateFileBytes)
        throw tooLarge;

    // Pipes, devices and /proc files report no size or a wrong one, so what is
    // read is bounded too: one byte past the limit is enough to refuse it.
    const auto descriptor = ::open (stateFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (descriptor < 0)
        throw Failure { "cannot read state file " + name + " (" + juce::String (std::strerror (errno)) + ")" };

    // Room for 16777217 bytes: a state of exactly 16777216 still passes, and a read that fills the
    // block shows there was at least one byte too many.
    juce::MemoryBlock data (maxStateFileBytes + 1);
    size_t filled = 0;
    auto readError = 0;

    while (filled < data.getSize())
    {
        const auto got = ::read (descriptor, static_cast<char*> (data.getData()) + filled, data.getSize() - filled);

        if (got < 0 && errno == EINTR)
            continue;

        // Kept now because close() may overwrite errno before the message is built.
        if (got < 0)
            readError = errno;

        // Zero is the end of the data. A short read is not, as a pipe hands over what it has, so
        // the loop goes on after one.
        if (got <= 0)
            break;

        filled += (size_t) got;
    }

    ::close (descriptor);

    if (readError != 0)
        throw Failure { "cannot read state file " + name + " (" + juce::String (std::strerror (readError)) + ")" };

    if (filled > maxStateFileBytes)
        throw tooLarge;

    data.setSize (filled);
    return data;
}

void loadStateFile (SettingsRequest& request)
{
    if (request.stateFile != juce::File() && request.state == nullptr)
        request.state = std::make_shared<const juce::MemoryBlock> (readStateFile (request.stateFile));
}

void applyState (VarlinProcessor& processor, const SettingsRequest& request)
{
    if (request.stateFile == juce::File())
        return;

    // Bytes read here are not stored, as the request is const: without loadStateFile first, each
    // call reads the file again.
    const auto data = request.state != nullptr ? request.state : std::make_shared<const juce::MemoryBlock> (readStateFile (request.stateFile));

    // The processor ignores a refused block silently, as a plug-in must; here the
    // user asked for this file, so say so instead of rendering with defaults.
    if (! processor.restoreState (data->getData(), static_cast<int> (data->getSize())))
        throw Failure { "state file " + quoted (request.stateFile.getFullPathName()) + " is damaged or not a Plovern state" };
}

namespace
{
    Failure unknownParameter (VarlinProcessor& processor, const juce::String& id)
    {
        juce::StringArray ids;

        for (auto* parameter : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                ids.add (withId->getParameterID());

        return usageError ("unknown parameter ID " + quoted (id) + " (see 'plovern params')" + didYouMean (id, ids));
    }
} // namespace

void applyPreset (juce::AudioProcessor& processor, int programIndex)
{
    processor.setCurrentProgram (programIndex);
}

void applySetting (VarlinProcessor& processor, const Setting& setting)
{
    auto* parameter = processor.apvts.getParameter (setting.id);

    if (parameter == nullptr)
        throw unknownParameter (processor, setting.id);

    // Parsed before the gesture begins, so refused text throws without leaving a gesture open.
    const auto value = parseParameterValue (*parameter, setting.valueText);

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    parameter->endChangeGesture();
}

namespace
{
    // Every --set value and the preset, before anything touches the processor,
    // so one bad --set is reported even when a state file or preset comes first.
    // Returns the preset's program index, or -1.
    int checkSettings (VarlinProcessor& processor, const SettingsRequest& request)
    {
        for (const auto& setting : request.settings)
        {
            auto* parameter = processor.apvts.getParameter (setting.id);

            if (parameter == nullptr)
                throw unknownParameter (processor, setting.id);

            parseParameterValue (*parameter, setting.valueText);
        }

        if (request.preset && request.preset->trim().isEmpty())
            throw usageError ("--preset needs a preset number or name (see 'plovern presets')");

        // findPreset throws for an unknown preset, so -1 can only mean that none was asked for.
        return request.preset ? findPreset (processor, *request.preset) : -1;
    }
} // namespace

// The order decides what wins: the preset goes over the state, and --set values over both. When an
// ID is given twice, the later value holds. A damaged state throws before the preset and the
// settings are applied.
void applySettings (VarlinProcessor& processor, const SettingsRequest& request)
{
    const auto programIndex = checkSettings (processor, request);

    applyState (processor, request);

    if (programIndex >= 0)
        applyPreset (processor, programIndex);

    for (const auto& setting : request.settings)
        applySetting (processor, setting);
}

// The checks come before the file is read, so a bad option is reported without waiting on a pipe.
// The full applySettings run is what finds a damaged state, since only restoreState judges its
// contents.
void prepareSettings (SettingsRequest& request)
{
    VarlinProcessor check;
    checkSettings (check, request);
    loadStateFile (request);
    applySettings (check, request);
}

// The number printed is the program index findPreset accepts. Programs without a name are skipped
// but keep their index, so the list may have gaps.
juce::String describePresets (juce::AudioProcessor& processor)
{
    juce::String text;

    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        const auto name = processor.getProgramName (i);

        if (name.isNotEmpty())
            text << juce::String (i).paddedLeft (' ', 3) << "  " << name << "\n";
    }

    return text;
}

juce::String describeParameters (VarlinProcessor& processor)
{
    juce::String text;
    // The header's spacing matches the column widths below: 14, 18, 12 and 6 characters.
    // paddedRight does not cut, so a longer text pushes the rest of its row to the right.
    text << "ID            Name              Default     Unit  Range\n";

    for (auto* base : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (base);

        if (parameter == nullptr)
            continue;

        juce::String rangeText;
        const auto defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        juce::String defaultText;

        // Bool and choice parameters are ranged parameters too, so they must be tested before the
        // last branch, which would print them as a range of plain numbers.
        if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        {
            rangeText = "on | off";
            defaultText = defaultValue > 0.5f ? "on" : "off";
        }
        else if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            juce::StringArray numbered;

            for (int i = 0; i < choice->choices.size(); ++i)
                numbered.add ("#" + juce::String (i) + "=" + choice->choices[i]);

            rangeText = numbered.joinIntoString (" | ");
            defaultText = choice->choices[juce::roundToInt (defaultValue)];
        }
        else
        {
            const auto& range = parameter->getNormalisableRange();
            rangeText = numberText (range.start) + " to " + numberText (range.end) + " step " + numberText (range.interval);
            defaultText = numberText (defaultValue);
        }

        text << parameter->getParameterID().paddedRight (' ', 14)
             << parameter->getName (100).paddedRight (' ', 18)
             << defaultText.paddedRight (' ', 12)
             << parameter->getLabel().paddedRight (' ', 6)
             << rangeText << "\n";
    }

    return text;
}
} // namespace plovern
