#include "tools/plovern/Cli.h"

#include "plugin/PluginProcessor.h"
#include "plugin/StateXml.h"
#include "tools/plovern/EditorSnapshot.h"
#include "tools/plovern/Render.h"

#include <chrono>

namespace plovern
{
namespace
{
    const char* const mainHelp = R"(plovern: the MOXEN Plovern compressor on the command line

usage: plovern <command> [options]

commands:
  render     process an audio file (or the built-in demo) and print a summary
  presets    list the factory presets as a host sees them
  params     list the parameters: IDs, names, ranges, defaults and units
  snapshot   draw the plug-in's editor into a PNG file

'plovern <command> --help' describes each command.
)";

    const char* const renderHelp = R"(usage: plovern render IN -o OUT [options]
       plovern render --demo -o OUT [options]

Processes IN (WAV including 64-bit float, AIFF or FLAC; mono or stereo)
through the compressor the way a host does, block by block, and writes OUT at
the input's sample rate.
The output format follows OUT's extension: .wav, .aiff/.aif or .flac.
Settings are applied in this order: --state, then --preset, then each --set.

options:
  -o, --output FILE     output audio file (required)
  --demo                use the built-in 20-second demo instead of IN
  --preset NAME|NUMBER  load a factory preset (see 'plovern presets')
  --set ID=VALUE        set a parameter (see 'plovern params'); repeatable.
                        Numbers in the parameter's units, choices by text
                        (routing=PARALLEL, fet_ratio=8) or index, switches
                        on/off/1/0
  --state FILE          start from a state saved with --save-state
  --save-state FILE     save the settings used for this render
  --block N             block size in samples (default 512)
  --bits 16|24|32f      output sample format (default: the input's; 32f is
                        WAV only)
  --plot FILE.png       draw levels and gain reduction over time
  --quiet               print nothing on success but warnings
  -h, --help            show this help

After the render a summary gives peak and RMS level, integrated loudness
(EBU R128) in and out, the largest and mean gain reduction of each stage and
the final gain-match gain. Outputs appear only once complete: a failed or
interrupted render leaves every existing file as it was. A file cut short
renders what it holds, with a warning; NaN or infinite input samples are
counted in a warning and left out of the summary's figures.
)";

    const char* const presetsHelp = R"(usage: plovern presets

Lists the factory presets with their host program numbers. Either the number
or the name (with or without its category) selects one with --preset.
)";

    const char* const paramsHelp = R"(usage: plovern params

Lists every parameter: its ID (for --set), name, range, default and unit.
)";

    const char* const snapshotHelp = R"(usage: plovern snapshot OUT.png [options]

Draws the plug-in's editor into OUT.png without opening a window, after
playing the start of the demo through it so its meters show readings.

options:
  --scale S             pixel scale, 0.25 to 4 (default 1; 2 for a sharp picture)
  --preset NAME|NUMBER  load a factory preset first
  --set ID=VALUE        set a parameter; repeatable
  --state FILE          start from a saved state
  -h, --help            show this help
)";

    struct UsageError
    {
        juce::String message;
    };

    // Splits the words after the command into options and positional words.
    struct ParsedArguments
    {
        juce::StringPairArray single;
        juce::StringArray settings;
        juce::StringArray flags;
        juce::StringArray positional;

        bool has (const juce::String& flag) const { return flags.contains (flag); }
        juce::String get (const juce::String& name) const { return single[name]; }
        bool hasValue (const juce::String& name) const { return single.containsKey (name); }
    };

    ParsedArguments parseArguments (const juce::StringArray& words,
                                    const juce::String& command,
                                    const juce::StringArray& valueOptions,
                                    const juce::StringArray& flagOptions)
    {
        ParsedArguments parsed;

        for (int i = 0; i < words.size(); ++i)
        {
            auto word = words[i];

            if (word == "-h" || word == "--help")
            {
                parsed.flags.add ("--help");
                continue;
            }

            if (word == "-o")
                word = "--output";

            if (! word.startsWith ("-") || word == "-")
            {
                parsed.positional.add (word);
                continue;
            }

            auto name = word.upToFirstOccurrenceOf ("=", false, false);
            const auto hasInlineValue = word.containsChar ('=');

            if (flagOptions.contains (name) && ! hasInlineValue)
            {
                parsed.flags.add (name);
                continue;
            }

            if (! valueOptions.contains (name))
                throw UsageError { "unknown option " + name + " for '" + command + "' (see 'plovern " + command + " --help')" };

            juce::String value;

            if (hasInlineValue)
                value = word.fromFirstOccurrenceOf ("=", false, false);
            else if (i + 1 < words.size())
                value = words[++i];
            else
                throw UsageError { "option " + name + " needs a value" };

            if (name == "--set")
                parsed.settings.add (value);
            else
                parsed.single.set (name, value);
        }

        return parsed;
    }

    juce::File fileFromArgument (const juce::String& path)
    {
        if (path.startsWith ("~/"))
            return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (path.substring (2));

        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    SettingsRequest settingsFrom (const ParsedArguments& parsed)
    {
        SettingsRequest request;

        if (parsed.hasValue ("--state"))
            request.stateFile = fileFromArgument (parsed.get ("--state"));

        if (parsed.hasValue ("--preset"))
            request.preset = parsed.get ("--preset");

        for (const auto& setting : parsed.settings)
            request.settings.add (parseSetting (setting));

        return request;
    }

    int parseBlockSize (const juce::String& text)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 6)
            throw Failure { "--block must be a whole number of samples, not '" + text + "'" };

        return trimmed.getIntValue();
    }

    // A one-line bar on the terminal, shown only once a render has run for a
    // couple of seconds, so short renders and pipes stay clean.
    class ProgressBar
    {
    public:
        ProgressBar (std::ostream& stream, bool enabled)
            : err (stream), active (enabled) {}

        ~ProgressBar() { clear(); }

        void update (double fraction)
        {
            if (! active)
                return;

            const auto now = Clock::now();

            if (now - started < std::chrono::seconds (2) || now - lastDrawn < std::chrono::milliseconds (100))
                return;

            lastDrawn = now;
            constexpr int width = 40;
            const auto filled = juce::jlimit (0, width, (int) (fraction * width));
            err << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.') << "] "
                << juce::roundToInt (fraction * 100.0) << "%" << std::flush;
            drawn = true;
        }

        void clear()
        {
            if (drawn)
                err << "\r\033[K" << std::flush;

            drawn = false;
        }

    private:
        using Clock = std::chrono::steady_clock;

        std::ostream& err;
        bool active;
        bool drawn = false;
        Clock::time_point started = Clock::now();
        Clock::time_point lastDrawn {};
    };

    int runRender (const juce::StringArray& words, std::ostream& out, std::ostream& err, bool errIsTerminal)
    {
        const auto parsed = parseArguments (words,
                                            "render",
                                            { "--output", "--preset", "--set", "--state", "--save-state", "--block", "--bits", "--plot" },
                                            { "--demo", "--quiet" });

        if (parsed.has ("--help"))
        {
            out << renderHelp;
            return exitSuccess;
        }

        RenderOptions options;
        options.demo = parsed.has ("--demo");

        if (parsed.positional.size() > 1)
            throw UsageError { "render takes one input file, got " + juce::String (parsed.positional.size()) };

        if (options.demo && ! parsed.positional.isEmpty())
            throw UsageError { "give an input file or --demo, not both" };

        if (! options.demo && parsed.positional.isEmpty())
            throw UsageError { "no input file given (or use --demo)" };

        if (! parsed.hasValue ("--output"))
            throw UsageError { "no output file given (-o OUT)" };

        if (! options.demo)
            options.input = fileFromArgument (parsed.positional[0]);

        options.output = fileFromArgument (parsed.get ("--output"));
        options.settings = settingsFrom (parsed);
        options.bits = parsed.get ("--bits");

        if (parsed.hasValue ("--save-state"))
            options.saveState = fileFromArgument (parsed.get ("--save-state"));

        if (parsed.hasValue ("--plot"))
        {
            options.plot = fileFromArgument (parsed.get ("--plot"));

            if (! options.plot.hasFileExtension (".png"))
                throw Failure { "plot '" + options.plot.getFullPathName() + "' must be a .png file" };
        }

        if (parsed.hasValue ("--block"))
            options.blockSize = parseBlockSize (parsed.get ("--block"));

        const auto quiet = parsed.has ("--quiet");
        ProgressBar bar (err, errIsTerminal && ! quiet);
        const auto summary = render (options, [&bar] (double fraction)
                                     { bar.update (fraction); });
        bar.clear();

        // even with --quiet: the render succeeded, but not quite as asked
        for (const auto& warning : summary.warnings)
            err << "plovern: warning: " << warning << std::endl;

        if (! quiet)
            out << formatSummary (summary) << std::flush;

        return exitSuccess;
    }

    int runSnapshot (const juce::StringArray& words, std::ostream& out)
    {
        const auto parsed = parseArguments (words, "snapshot", { "--scale", "--preset", "--set", "--state" }, {});

        if (parsed.has ("--help"))
        {
            out << snapshotHelp;
            return exitSuccess;
        }

        if (parsed.positional.size() != 1)
            throw UsageError { "snapshot takes one output file (OUT.png)" };

        SnapshotOptions options;
        options.output = fileFromArgument (parsed.positional[0]);
        options.settings = settingsFrom (parsed);

        if (parsed.hasValue ("--scale"))
        {
            const auto text = parsed.get ("--scale").trim();
            const auto scale = plugin::parseDecimal (text);

            if (! scale)
                throw Failure { "--scale must be a number, not '" + text + "'" };

            options.scale = (float) *scale;
        }

        writeSnapshot (options);
        return exitSuccess;
    }

    int runListing (const juce::StringArray& words, const juce::String& command, std::ostream& out)
    {
        const auto parsed = parseArguments (words, command, {}, {});

        if (parsed.has ("--help"))
        {
            out << (command == "presets" ? presetsHelp : paramsHelp);
            return exitSuccess;
        }

        if (! parsed.positional.isEmpty())
            throw UsageError { command + " takes no arguments" };

        VarlinProcessor processor;
        out << (command == "presets" ? describePresets (processor) : describeParameters (processor)) << std::flush;
        return exitSuccess;
    }
} // namespace

int runPlovern (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    const auto command = args[0];
    juce::StringArray words (args);
    words.remove (0);

    try
    {
        if (command.isEmpty() || command == "help" || command == "--help" || command == "-h")
        {
            out << mainHelp;
            return command.isEmpty() ? exitUsage : exitSuccess;
        }

        if (command == "render")
            return runRender (words, out, err, errIsTerminal);

        if (command == "snapshot")
            return runSnapshot (words, out);

        if (command == "presets" || command == "params")
            return runListing (words, command, out);

        throw UsageError { "unknown command '" + command + "' (see 'plovern --help')" };
    }
    catch (const UsageError& error)
    {
        err << "plovern: " << error.message << std::endl;
        return exitUsage;
    }
    catch (const Failure& failure)
    {
        err << "plovern: " << failure.message << std::endl;
        return exitFailure;
    }
}
} // namespace plovern
