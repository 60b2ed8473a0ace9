// Writes the LV2 bundle's Turtle files from the processor's own parameter
// objects and the factory preset table, so the plug-in's description can never
// drift from the code. Usage: plovern_lv2_ttl <bundle-directory>

#include "engine/BlockEngine.h"
#include "formats/lv2/Lv2Ports.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{
// Tries six significant digits first and adds one at a time until strtof gives the same float
// back, so 0.1f comes out as "0.1" and not as the longer digits of its double value.
juce::String number (float value)
{
    // The shortest text that reads back as the same float.
    char text[32] {};

    // Nine significant digits are enough to tell any two floats apart, so for a finite value the
    // last pass is exact even if the earlier ones were not.
    for (int digits = 6; digits <= 9; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, static_cast<double> (value));

        if (std::strtof (text, nullptr) == value)
            break;
    }

    // The %g format drops trailing zeros and the point, so 235 arrives here as "235" and leaves as
    // "235.0". A text with an exponent, such as "1e+06", is already no integer in Turtle and stays
    // as it is; the n in the set does the same for inf and nan.
    juce::String result (text);

    // A Turtle literal without a point is an integer; LV2 port values are decimals.
    if (! result.containsAnyOf (".eEn"))
        result << ".0";

    return result;
}

// Backslashes are doubled before the quotes are escaped: in the other order the backslash put
// before a quote would itself be doubled, and the quote would end the literal early. Nothing else
// is escaped, so the text must be a single line.
juce::String quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// Matches the parameter's label exactly, case included. An unknown label gives an empty string, on
// which describeParameterPort() leaves the unit out; a parameter with a new label needs a line
// here before hosts show its unit.
juce::String unitFor (const juce::String& label)
{
    if (label == "dB")
        return "units:db";
    if (label == "ms")
        return "units:ms";
    if (label == "%")
        return "units:pc";
    return {};
}

// Turns a preset's name into the last part of its URI: letters and digits in lower case, each run
// of other characters as one hyphen. "Drum Bus: Hot!" gives "drum-bus-hot". Changing these rules
// changes the preset URIs that hosts may have stored.
juce::String slug (const juce::String& text)
{
    juce::String result;

    for (auto c : text.toLowerCase())
    {
        if (juce::CharacterFunctions::isLetterOrDigit (c))
            result << juce::String::charToString (c);
        else if (! result.endsWithChar ('-') && result.isNotEmpty())
            result << "-";
    }

    // The loop never starts with a hyphen or writes two in a row, but text that ends in
    // punctuation still leaves one at the end.
    return result.trimCharactersAtEnd ("-");
}

// The homepage identifies one subject only, so it belongs to the project both plug-ins share.
const juce::String projectUri = juce::String (lv2ports::stereoUri) + "#project";

// Both generated files start with this block, as each is parsed by itself. A prefix used in any
// string below must be declared here, or the whole file fails to parse.
const char* prefixes = "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
                       "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
                       "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                       "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                       "@prefix log:   <http://lv2plug.in/ns/ext/log#> .\n"
                       "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                       "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
                       "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
                       "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                       "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                       "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                       "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                       "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                       "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                       "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                       "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

// Returns only the inside of the port's brackets, with no semicolon after the last property, since
// pluginDescription() puts the brackets and separators between the ports. The optional properties
// below therefore each begin with the semicolon that closes the line before them.
juce::String describeParameterPort (uint32_t index, const juce::RangedAudioParameter& parameter)
{
    // Start, end and skew are in plain units. The start also decides on the logarithmic property:
    // a logarithmic scale cannot reach zero, so a skewed range that begins at or below it is
    // described as a straight one.
    const auto& range = parameter.getNormalisableRange();
    // JUCE keeps the default normalised from 0 to 1, while an LV2 port carries the plain value.
    const auto defaultValue = parameter.convertFrom0to1 (parameter.getDefaultValue());

    juce::String port;
    // The symbol is the parameter's ID, the same text preset() writes, and that is how a host
    // finds the port a preset value belongs to. Renaming an ID breaks that link for presets and
    // sessions saved by symbol.
    port << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
         << "\t\tlv2:index " << juce::String (index) << " ;\n"
         << "\t\tlv2:symbol " << quoted (parameter.paramID) << " ;\n"
         << "\t\tlv2:name " << quoted (parameter.getName (64)) << " ;\n"
         << "\t\tlv2:default " << number (defaultValue) << " ;\n"
         << "\t\tlv2:minimum " << number (range.start) << " ;\n"
         << "\t\tlv2:maximum " << number (range.end);

    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        port << " ;\n\t\tlv2:portProperty lv2:toggled";
    }
    else if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        // Each choice becomes a scale point whose value is its position in the list, so the third
        // choice is 2.0. Reordering the choices would change what a stored value selects.
        port << " ;\n\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n\t\tlv2:scalePoint";

        for (int i = 0; i < choice->choices.size(); ++i)
            port << (i == 0 ? " [\n" : " , [\n")
                 << "\t\t\trdfs:label " << quoted (choice->choices[i]) << " ;\n"
                 << "\t\t\trdf:value " << number (static_cast<float> (i)) << "\n\t\t]";
    }
    else
    {
        if (const auto unit = unitFor (parameter.getLabel()); unit.isNotEmpty())
            port << " ;\n\t\tunits:unit " << unit;

        // LV2 has no power-law curve: a logarithmic slider comes nearest a skewed
        // range (the middle of Release at 235 ms, against 312 ms in a VST3 host's
        // and 575 ms on a straight slider).
        if (range.skew != 1.0f && range.start > 0.0f)
            port << " ;\n\t\tlv2:portProperty pprops:logarithmic";
    }

    return port;
}

// Each plug-in's own audio groups: the stereo plug-in's "#stereo-in", the mono one's "#mono-in".
juce::String groupUri (const char* pluginUri, const char* direction)
{
    // Held as a juce::String so that the comparison below looks at the text; two const char
    // pointers would be compared by address.
    const juce::String plugin (pluginUri);
    const auto kind = plugin == lv2ports::monoUri ? "mono" : "stereo";
    // Both plug-ins' groups hang off the stereo URI, because the mono URI already has a fragment
    // and a URI can hold only one.
    return juce::String (lv2ports::stereoUri) + "#" + kind + "-" + direction;
}

juce::String pluginHeader (const char* uri, const juce::String& name)
{
    juce::String ttl;
    // The features mirror the entry points: instantiate() gives up without urid:map, so that one
    // is required, while it manages without options or a log. The block ends in a semicolon,
    // leaving the subject open for the port list that pluginDescription() appends.
    ttl << "<" << uri << ">\n"
        << "\ta lv2:Plugin , lv2:CompressorPlugin , doap:Project ;\n"
        << "\tdoap:name " << quoted (name) << " ;\n"
        << "\trdfs:comment \"Dual-stage FET and Opto compressor\" ;\n"
        << "\tdoap:license <http://spdx.org/licenses/GPL-3.0-only> ;\n"
        << "\tlv2:project <" << projectUri << "> ;\n"
        << "\tdoap:maintainer [\n"
        << "\t\ta foaf:Person ;\n"
        << "\t\tfoaf:name \"MOXEN\" ;\n"
        << "\t\tfoaf:mbox <mailto:support@moxen.audio> ;\n"
        << "\t\tfoaf:homepage <https://moxen.audio>\n"
        << "\t] ;\n"
        << "\tlv2:minorVersion " << PLOVERN_LV2_MINOR_VERSION << " ;\n"
        << "\tlv2:microVersion " << PLOVERN_LV2_MICRO_VERSION << " ;\n"
        << "\tlv2:requiredFeature urid:map ;\n"
        << "\tlv2:optionalFeature lv2:hardRTCapable , opts:options , bufsz:boundedBlockLength , log:log ;\n"
        << "\topts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
        << "\tlv2:extensionData state:interface ;\n"
        << "\tui:ui <" << lv2ports::uiUri << "> ;\n"
        << "\tpg:mainInput <" << groupUri (uri, "in") << "> ;\n"
        << "\tpg:mainOutput <" << groupUri (uri, "out") << "> ;\n";
    return ttl;
}

// The ports every LV2 host knows by their designation: bypass, free-wheeling, latency.
void addHostPorts (juce::StringArray& ports)
{
    // The default of 1.0 means processing, so a host that leaves this port at its default does not
    // bypass the plug-in.
    ports.add (juce::String ("\t\ta lv2:InputPort , lv2:ControlPort ;\n")
               + "\t\tlv2:index " + juce::String (lv2ports::enabled) + " ;\n"
               + "\t\tlv2:symbol \"enabled\" ;\n\t\tlv2:name \"Enabled\" ;\n"
               + "\t\tlv2:default 1.0 ;\n\t\tlv2:minimum 0.0 ;\n\t\tlv2:maximum 1.0 ;\n"
               + "\t\tlv2:designation lv2:enabled ;\n\t\tlv2:portProperty lv2:toggled , pprops:notOnGUI");
    ports.add (juce::String ("\t\ta lv2:InputPort , lv2:ControlPort ;\n")
               + "\t\tlv2:index " + juce::String (lv2ports::freeWheeling) + " ;\n"
               + "\t\tlv2:symbol \"free_wheeling\" ;\n\t\tlv2:name \"Free-wheeling\" ;\n"
               + "\t\tlv2:default 0.0 ;\n\t\tlv2:minimum 0.0 ;\n\t\tlv2:maximum 1.0 ;\n"
               + "\t\tlv2:designation lv2:freeWheeling ;\n\t\tlv2:portProperty lv2:toggled , pprops:notOnGUI");
    // The maximum is taken from the engine, so the described range follows any change to its
    // largest latency. An output needs no default here.
    ports.add (juce::String ("\t\ta lv2:OutputPort , lv2:ControlPort ;\n")
               + "\t\tlv2:index " + juce::String (lv2ports::latency) + " ;\n"
               + "\t\tlv2:symbol \"latency\" ;\n\t\tlv2:name \"Latency\" ;\n"
               + "\t\tlv2:minimum 0.0 ;\n\t\tlv2:maximum " + number ((float) engine::BlockEngine::largestLatency()) + " ;\n"
               + "\t\tlv2:designation lv2:latency ;\n"
               + "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
               + "\t\tunits:unit units:frame");
}

// The table supplies ports 20 to 24 in order, and the same minimum and maximum bound the values in
// lv2ports::withinRange(), so description and clamp cannot disagree.
void addMeterPorts (juce::StringArray& ports)
{
    for (const auto& meter : lv2ports::meters)
        ports.add (juce::String ("\t\ta lv2:OutputPort , lv2:ControlPort ;\n")
                   + "\t\tlv2:index " + juce::String (meter.index) + " ;\n"
                   + "\t\tlv2:symbol " + quoted (meter.symbol) + " ;\n"
                   + "\t\tlv2:name " + quoted (meter.name) + " ;\n"
                   + "\t\tlv2:default " + number (meter.defaultValue) + " ;\n"
                   + "\t\tlv2:minimum " + number (meter.minimum) + " ;\n"
                   + "\t\tlv2:maximum " + number (meter.maximum) + " ;\n"
                   + "\t\tunits:unit units:db");
}

// The audio ports are one group each way (a host that meets audio ports
// outside a group, GStreamer's among others, gives each its own pad and skips
// a plug-in with two), each port with its place in the group.
void addAudioPorts (juce::StringArray& ports, const char* uri, uint32_t channels)
{
    // Indexed by channel, so this function handles one or two channels; more would need further
    // names and designations.
    const char* sides[] = { "left", "right" };
    const auto inGroup = groupUri (uri, "in"), outGroup = groupUri (uri, "out");

    // Inputs come first, to match audioIn() and audioOut(): the stereo plug-in has inputs 25 and
    // 26 and outputs 27 and 28, the mono one input 25 and output 26.
    for (const auto isInput : { true, false })
    {
        for (uint32_t c = 0; c < channels; ++c)
        {
            // The stereo symbols become "in_left" and "in_right", the mono one plain "in"; symbols
            // must be unique within a plug-in.
            const juce::String side = channels == 1 ? "" : juce::String ("_") + sides[c];
            const juce::String sideName = channels == 1 ? "" : juce::String (" ") + (c == 0 ? "L" : "R");
            const juce::String role = channels == 1 ? "pg:center" : juce::String ("pg:") + sides[c];
            const auto index = isInput ? lv2ports::audioIn (c) : lv2ports::audioOut (c, channels);
            ports.add (juce::String (isInput ? "\t\ta lv2:InputPort , lv2:AudioPort ;\n" : "\t\ta lv2:OutputPort , lv2:AudioPort ;\n")
                       + "\t\tlv2:index " + juce::String (index) + " ;\n"
                       + "\t\tlv2:symbol \"" + (isInput ? "in" : "out") + side + "\" ;\n"
                       + "\t\tlv2:name \"" + (isInput ? "In" : "Out") + sideName + "\" ;\n"
                       + "\t\tpg:group <" + (isInput ? inGroup : outGroup) + "> ;\n"
                       + "\t\tlv2:designation " + role);
        }
    }
}

// The groups are subjects of their own, so this text may only follow a finished statement. Their
// URIs come from groupUri(), as in the header and the audio ports, and must stay the same in all
// three places.
juce::String audioGroups (const char* uri, uint32_t channels)
{
    const auto inGroup = groupUri (uri, "in"), outGroup = groupUri (uri, "out");
    const auto groupClass = channels == 1 ? "pg:MonoGroup" : "pg:StereoGroup";

    juce::String ttl;
    ttl << "<" << inGroup << ">\n\ta " << groupClass << " , pg:InputGroup ;\n"
        << "\tlv2:symbol \"in\" ;\n\tlv2:name \"In\" .\n\n"
        << "<" << outGroup << ">\n\ta " << groupClass << " , pg:OutputGroup ;\n"
        << "\tlv2:symbol \"out\" ;\n\tlv2:name \"Out\" ;\n"
        << "\tpg:source <" << inGroup << "> .\n\n";
    return ttl;
}

// Every ID in params::allIds must name a parameter of the processor, because the pointer looked up
// for it is dereferenced directly.
juce::String pluginDescription (const char* uri, const juce::String& name, int numChannels, VarlinProcessor& processor)
{
    const auto channels = static_cast<uint32_t> (numChannels);
    juce::StringArray ports;

    // Takes positions in params::allIds, with the end excluded, and lets parameterPort() find the
    // port: position 17 is port 29 in the stereo plug-in and 27 in the mono one, which has two
    // audio ports fewer.
    const auto addParameterPorts = [&] (uint32_t first, uint32_t end)
    {
        for (auto i = first; i < end; ++i)
            ports.add (describeParameterPort (lv2ports::parameterPort (i, channels), *processor.apvts.getParameter (params::allIds[i])));
    };

    // In the order of their indices.
    addParameterPorts (0, lv2ports::numLeadingParameters);
    addHostPorts (ports);
    addMeterPorts (ports);
    addAudioPorts (ports, uri, channels);
    addParameterPorts (lv2ports::numLeadingParameters, lv2ports::numParameters);

    // The separator closes one port and opens the next, so the brackets balance only if no port is
    // empty. The full stop ends the plug-in's subject before the groups begin.
    return pluginHeader (uri, name) + "\tlv2:port [\n" + ports.joinIntoString ("\n\t] , [\n") + "\n\t] .\n\n"
           + audioGroups (uri, channels);
}

// A preset lists every parameter a load sets, in plain units: the preset's own
// values and the defaults it returns the rest to. The listening switches a load
// leaves alone are left out, so the host leaves them alone too.
juce::String preset (const juce::String& uri, const presets::Preset& preset, VarlinProcessor& processor)
{
    juce::String ttl;
    // One preset serves both plug-ins because it names ports by symbol: the indices of the
    // trailing parameters differ between them.
    ttl << "<" << uri << ">\n"
        << "\ta pset:Preset ;\n"
        << "\tlv2:appliesTo <" << lv2ports::stereoUri << "> , <" << lv2ports::monoUri << "> ;\n"
        << "\trdfs:label " << quoted (preset.category + ": " + preset.name) << " ;\n"
        << "\tlv2:port [\n";

    juce::StringArray ports;

    for (const auto* id : params::allIds)
    {
        if (processor.bank.isExcluded (id))
            continue;

        auto* parameter = processor.apvts.getParameter (id);
        // Starts from the default, which stays if the preset has no setting for this parameter. If
        // it has several, the last one wins. The trip through 0 to 1 and back turns the table's
        // value into one the parameter can really take, within its range and on its steps.
        auto value = parameter->convertFrom0to1 (parameter->getDefaultValue());

        for (const auto& setting : preset.values)
            if (setting.id == id)
                value = parameter->convertFrom0to1 (parameter->convertTo0to1 (setting.value));

        ports.add (juce::String ("\t\tlv2:symbol ") + quoted (id) + " ;\n\t\tpset:value " + number (value));
    }

    ttl << ports.joinIntoString ("\n\t] , [\n") << "\n\t] .\n\n";
    return ttl;
}

// Written as UTF-8 without a byte order mark and with plain line feeds, so the output is the same
// wherever the generator runs. A failure is reported here and reaches the build through main()'s
// exit code.
bool write (const juce::File& file, const juce::String& text)
{
    if (file.replaceWithText (text, false, false, "\n"))
        return true;

    std::cerr << "Cannot write " << file.getFullPathName() << "\n";
    return false;
}
} // namespace

// Exits with 0 when both files are written, 1 when the folder or a file cannot be, and 2 on a
// wrong number of arguments.
int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "Usage: plovern_lv2_ttl <bundle-directory>\n";
        return 2;
    }

    // Must be declared before the processor, so that it is destroyed after it: the parameter state
    // relies on JUCE's message manager and timers.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory; an absolute one is used as it
    // is.
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    // This also succeeds when the folder already exists, so the generator can run repeatedly into
    // the same bundle.
    if (! bundle.createDirectory())
    {
        std::cerr << "Cannot create " << bundle.getFullPathName() << "\n";
        return 1;
    }

    VarlinProcessor processor;
    const auto presetTable = presets::factoryPresets();

    juce::String manifest (prefixes);
    juce::String description (prefixes);

    for (const auto* uri : { lv2ports::stereoUri, lv2ports::monoUri })
        manifest << "<" << uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << lv2ports::binaryName << "> ;\n\trdfs:seeAlso <plovern.ttl> .\n\n";

    manifest << "<" << lv2ports::uiUri << ">\n\ta ui:X11UI ;\n\tui:binary <" << lv2ports::binaryName
             << "> ;\n\trdfs:seeAlso <plovern.ttl> .\n\n";

    // The channel counts must agree with the descriptors in Lv2Plugin.cpp, where the stereo URI
    // belongs to two channels and the mono URI to one; otherwise the host would connect ports by
    // the wrong indices.
    description << pluginDescription (lv2ports::stereoUri, "MOXEN Plovern", 2, processor)
                << pluginDescription (lv2ports::monoUri, "MOXEN Plovern Mono", 1, processor);

    description << "<" << projectUri << ">\n"
                << "\ta doap:Project ;\n"
                << "\tdoap:name \"MOXEN Plovern\" ;\n"
                << "\tdoap:homepage <https://moxen.audio> ;\n"
                << "\tdoap:maintainer [\n\t\ta foaf:Person ;\n\t\tfoaf:name \"MOXEN\" ;\n"
                << "\t\tfoaf:mbox <mailto:support@moxen.audio>\n\t] .\n\n";

    // Parent and instance access are required because instantiateUi() returns null without either,
    // and the idle interface because its callback runs the editor's messages. Resizing is
    // optional: the UI skips the request when the host lacks it.
    description << "<" << lv2ports::uiUri << ">\n"
                << "\ta ui:X11UI ;\n"
                << "\tui:binary <" << lv2ports::binaryName << "> ;\n"
                << "\tlv2:requiredFeature ui:parent , ui:idleInterface , <http://lv2plug.in/ns/ext/instance-access> ;\n"
                << "\tlv2:optionalFeature ui:resize ;\n"
                << "\tlv2:extensionData ui:idleInterface .\n";

    // The presets' values live in the manifest itself, which hosts read at
    // discovery: a host can apply a preset by its URI before it has listed the
    // presets or loaded their files (jalv's `preset` command does).
    juce::StringArray slugs;

    for (const auto& entry : presetTable)
    {
        // The table's order decides who keeps the plain name: three presets that reduce to "bass"
        // become "bass", "bass-2" and "bass-3". Putting a new one before them would shift the URIs
        // of the others.
        auto name = slug (entry.category + " " + entry.name);

        // Two presets with the same name would share a URI; number the later one.
        for (int n = 2; slugs.contains (name); ++n)
            name = slug (entry.category + " " + entry.name) + "-" + juce::String (n);

        slugs.add (name);
        const auto uri = juce::String (lv2ports::presetUriPrefix) + name;

        manifest << preset (uri, entry, processor);
    }

    // Earlier builds wrote the presets to a file of their own; a build folder
    // that still has one would install it beside the manifest's copy.
    bundle.getChildFile ("presets.ttl").deleteFile();

    // If the manifest cannot be written, the description is not attempted, and the exit code is 1
    // either way.
    const auto ok = write (bundle.getChildFile ("manifest.ttl"), manifest)
                    && write (bundle.getChildFile ("plovern.ttl"), description);

    return ok ? 0 : 1;
}
