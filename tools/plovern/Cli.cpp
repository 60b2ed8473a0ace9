/*
 * Turns the command line into renders, listings or an editor picture, and their outcome into text
 * and an exit status. runPlovern picks the command, whose runner splits its words with
 * parseArguments and builds typed options from them. A render checks its whole request before it
 * creates a folder or starts on a file, then runs one job directly or several through runBatch.
 * Results come back as FileResult values that feed the messages, the closing lines, the JSON
 * report and the status. Refusals travel as a thrown Failure to runPlovern, while a Failure inside
 * one render is kept in that file's result.
 */
#include "tools/plovern/Cli.h"

#include "plugin/PluginProcessor.h"
#include "plugin/StateXml.h"
#include "tools/plovern/Batch.h"
#include "tools/plovern/EditorSnapshot.h"
#include "tools/plovern/Listings.h"
#include "tools/plovern/OutputFile.h"
#include "tools/plovern/Render.h"
#include "tools/plovern/Suggest.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace plovern
{
namespace
{
    const char* const mainHelp = R"(plovern: the MOXEN Plovern compressor on the command line

usage: plovern <command> [options]

commands:
  render     process audio files (or the built-in demo) and print a summary
  presets    list the factory presets as a host sees them
  params     list the parameters: IDs, names, ranges, defaults and units
  snapshot   draw the plug-in's editor into a PNG file
)";

    const char* const mainHelpEnd = R"(
'plovern <command> --help' describes each command;
'plovern --version' prints the version of the command and its plug-ins.
)";

    juce::String mainHelpText()
    {
        // The exit statuses come from a function and not from the help text itself, so they are
        // joined in between its two halves.
        return juce::String (mainHelp) + "\nexit status:\n" + describeExitStatuses() + mainHelpEnd;
    }

    const char* const renderHelp = R"(usage: plovern render IN -o OUT [options]
       plovern render IN... --out-dir DIR [options]
       plovern render --demo -o OUT [options]

Processes IN (WAV including 64-bit float, AIFF or FLAC; mono or stereo)
through the compressor the way a host does, block by block, and writes OUT at
the input's sample rate.
OUT keeps IN's length and timing: High quality's latency is taken out.
The output format follows OUT's extension: .wav, .aiff/.aif or .flac.
Settings are applied in this order: --state, then --preset, then each --set.

With --out-dir, every input is written into DIR under its own name, in its
own format unless --format says otherwise, several files at a time (-j). A
file that fails is reported and the others go on; the exit status is then 1,
or 3 when every file failed (see 'plovern --help').

options:
  -o, --output FILE     output audio file (one input)
  --out-dir DIR         output folder (created if missing), for any number of inputs
  --format wav|aiff|flac  output format with --out-dir (default: the input's)
  -j, --jobs N          files rendered at once (default: the number of cores)
  --demo                use the built-in 20-second demo instead of IN
  --preset NAME|NUMBER  load a factory preset (see 'plovern presets')
  --set ID=VALUE        set a parameter (see 'plovern params'); repeatable.
                        Values as the editor shows them, the unit optional
                        and in any case: output=-3dB, mix=50%,
                        fet_attack=250us or 0.25ms (a bare number is in
                        the unit shown: us here, ms for fet_release),
                        fet_release=0.3s, balance=F30O70; switches on/off/1/0.
                        Choices by their text, as hosts show them
                        (routing=parallel, fet_ratio=ALL); a bare number is
                        a text too (fet_ratio=4 is the ratio 4), and a
                        position from 0 is written #N (fet_ratio=#3 is 20)
  --json FILE           write a report of every file as JSON ('-': standard
                        output, which then carries nothing else)
  --target-lufs L       add a static gain after processing so the output's
                        integrated loudness is L LUFS (processes once,
                        keeping the audio in a temporary file beside
                        the output until the gain is known)
  --ceiling DBTP        the highest true peak the target gain may produce
                        (default -1 dBTP); beyond it the file fails...
  --limit-to-ceiling    ...unless this is given: then the gain stops at the
                        ceiling and the output stays below the target
  --state FILE          start from a state saved with --save-state (a file
                        or a pipe, up to 16 MB)
  --save-state FILE     save the settings used for this render
  --block N             block size in samples (default 512)
  --bits 16|24|32f      output sample format (default: the input's; 32f is
                        WAV only)
  --plot FILE.png       draw levels and gain reduction over time, and the
                        spectrum of the output's loudest second
  --quiet               print nothing on success but warnings
  --verbose             with several files on a terminal, print each full
                        summary instead of one line per file at the end
  -h, --help            show this help

After the render a summary names the settings used (a preset's name, with
"edited" when --set changed it) and gives peak, true peak and RMS level,
integrated loudness (EBU R128) in and out, the largest and mean gain
reduction of each stage and the final gain-match gain. Outputs appear only
once complete: a failed or interrupted render leaves every existing file as it
was. When standard output cannot be written (a reader that went away, as with
'| head'), the renders still complete, and the exit status is 1. A file cut short renders what it holds, with a warning; NaN or infinite
input samples are counted in a warning and left out of the summary's figures.
)";

    const char* const presetsHelp = R"(usage: plovern presets [--show NAME|NUMBER] [--json]

Lists the factory presets with their host program numbers. Either the number
or the name (with or without its category) selects one with --preset.

options:
  --show NAME|NUMBER    print every setting of one preset
  --json                list the presets, with every setting, as JSON
)";

    const char* const paramsHelp = R"(usage: plovern params [--json]

Lists every parameter: its ID (for --set), name, range, default and unit.
A choice is set by its text, or by its position as the #N shown beside it.

options:
  --json                the same as JSON, with the choices of each choice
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

    // Splits the words after the command into options and positional words.
    struct ParsedArguments
    {
        // Options that take one value, keyed by their long name with the dashes. A repeated option
        // replaces the earlier value.
        juce::StringPairArray single;
        // The values of --set in the order typed, kept apart from the others because the option
        // may be repeated.
        juce::StringArray settings;
        juce::StringArray flags;
        juce::StringArray positional;

        bool has (const juce::String& flag) const { return flags.contains (flag); }
        juce::String get (const juce::String& name) const { return single[name]; }
        bool hasValue (const juce::String& name) const { return single.containsKey (name); }
    };

    const juce::StringArray commandNames { "render", "presets", "params", "snapshot", "help", "--help", "--version" };

    // Every option a command takes, for suggestions.
    juce::StringArray optionNames (const juce::StringArray& valueOptions, const juce::StringArray& flagOptions)
    {
        juce::StringArray names (valueOptions);
        names.addArray (flagOptions);
        names.add ("--help");
        return names;
    }

    // Accepts "--name value" and "--name=value", with options and positional words in any order.
    // valueOptions and flagOptions define what the command knows; anything else starting with a
    // dash is a usage error. Whether the values make sense is left to the caller.
    ParsedArguments parseArguments (const juce::StringArray& words,
                                    const juce::String& command,
                                    const juce::StringArray& valueOptions,
                                    const juce::StringArray& flagOptions)
    {
        ParsedArguments parsed;

        for (int i = 0; i < words.size(); ++i)
        {
            auto word = words[i];

            // Help is only noted here and parsing goes on, so a wrong option elsewhere on the line
            // is still refused before the caller shows the help.
            if (word == "-h" || word == "--help")
            {
                parsed.flags.add ("--help");
                continue;
            }

            // The short forms stand for their long ones where a command takes them,
            // and are named as typed where it does not.
            if (word == "-o" && valueOptions.contains ("--output"))
                word = "--output";

            if (word == "-j" && valueOptions.contains ("--jobs"))
                word = "--jobs";

            // A lone "-" is a positional word, not an option.
            if (! word.startsWith ("-") || word == "-")
            {
                parsed.positional.add (word);
                continue;
            }

            auto name = word.upToFirstOccurrenceOf ("=", false, false);
            // Only the first "=" separates name from value, so "--set=mix=50%" yields the name
            // "--set" and the value "mix=50%".
            const auto hasInlineValue = word.containsChar ('=');

            // A flag written with a value, such as "--quiet=1", does not match here and ends up
            // refused as an unknown option.
            if (flagOptions.contains (name) && ! hasInlineValue)
            {
                parsed.flags.add (name);
                continue;
            }

            if (! valueOptions.contains (name))
                throw usageError ("unknown option " + name + " for '" + command + "' (see 'plovern " + command + " --help')"
                                  + didYouMean (name, optionNames (valueOptions, flagOptions)));

            // The next word is taken whatever it looks like. Negative figures need this: in
            // "--target-lufs -14" the value starts with a dash, and so does the "-" of "--json -".
            juce::String value;

            if (hasInlineValue)
                value = word.fromFirstOccurrenceOf ("=", false, false);
            else if (i + 1 < words.size())
                value = words[++i];
            else
                throw usageError ("option " + name + " needs a value");

            if (name == "--set")
                parsed.settings.add (value);
            else
                parsed.single.set (name, value);
        }

        return parsed;
    }

    // Relative paths start at the current folder, and getChildFile returns an absolute path
    // unchanged. The home shortcut is expanded here because a shell may leave it alone inside a
    // word such as --json=~/report.json.
    juce::File fileFromArgument (const juce::String& path)
    {
        if (path.startsWith ("~/"))
            return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (path.substring (2));

        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    // Gathers the request without loading anything: the state and preset are only named here, and
    // the settings keep their typed order. Callers pass the result to prepareSettings, where
    // errors in it come to light before any work begins.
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

    // Digits only, so signs, fractions and units are refused. Six digits at most keep the number
    // within an int, whose conversion would otherwise have no overflow check.
    int parseBlockSize (const juce::String& text)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 6)
            throw usageError ("--block must be a whole number of samples, not '" + text + "'");

        return trimmed.getIntValue();
    }

    // One status line on the terminal, redrawn in place: the part done, the
    // speed as a multiple of real time and the time left. Shown only once the
    // run has taken a second, so short renders stay clean; render threads
    // update it at once, and lines printed through it go above it.
    class StatusLine
    {
    public:
        // One slot per file, starting at zero. The count must be at least 1, because draw divides
        // by it.
        StatusLine (std::ostream& stream, bool enabled, int numFiles)
            : err (stream), active (enabled), fractions ((size_t) numFiles), seconds ((size_t) numFiles) {}

        // Wipes the line on every way out of the scope, including an exception, so later messages
        // start on a clean line.
        ~StatusLine() { clearLine(); }

        // Called from several render threads at once; the lock covers the slots and the drawing.
        // The figures are stored even when nothing is drawn, so the next redraw is up to date.
        void update (int file, double fraction, double audioSeconds)
        {
            if (! active)
                return;

            const std::lock_guard<std::mutex> hold (lock);
            fractions[(size_t) file] = fraction;
            seconds[(size_t) file] = audioSeconds;
            const auto now = Clock::now();

            // Silent for the first second, then at most ten redraws a second. lastDrawn starts at
            // the clock's epoch, so it does not normally hold back the first one.
            if (now - started < std::chrono::seconds (1) || now - lastDrawn < std::chrono::milliseconds (100))
                return;

            lastDrawn = now;
            draw (now);
        }

        // Marks a file done; what `print` writes (whole lines) goes above the status line.
        void fileDone (int file, const std::function<void()>& print)
        {
            // The lock is held while `print` runs, so no other thread can draw the status line
            // into the middle of its output. For the same reason `print` must not call back into
            // this object, as the mutex is not recursive.
            const std::lock_guard<std::mutex> hold (lock);
            fractions[(size_t) file] = 1.0;
            ++filesDone;
            clearLine();
            print();

            // Redraws only if the line had already appeared, which keeps short runs clean, and not
            // after the last file, when nothing is left to show.
            if (drawnOnce && filesDone < (int) fractions.size())
                draw (Clock::now());
        }

    private:
        using Clock = std::chrono::steady_clock;

        // The time left assumes the same pace to the end. At a quarter done after 10 s with 200 s
        // of audio processed, it is 10 * 0.75 / 0.25 = 30 s, shown as " 25%  20.0x real time  0:30
        // left". Before any progress only the percentage appears, which avoids dividing by zero.
        static juce::String describe (double fraction, double audioSeconds, double elapsedSeconds)
        {
            juce::String text;
            text << juce::String (juce::jlimit (0, 100, (int) (fraction * 100.0))).paddedLeft (' ', 3) << "%";

            if (elapsedSeconds > 0.0 && fraction > 0.0)
            {
                const auto secondsLeft = juce::roundToInt (elapsedSeconds * (1.0 - fraction) / fraction);
                text << "  " << juce::String (audioSeconds / elapsedSeconds, 1) << "x real time  "
                     << secondsLeft / 60 << ":" << juce::String (secondsLeft % 60).paddedLeft ('0', 2) << " left";
            }

            return text;
        }

        // Needs the lock held by the caller. The overall part is the plain mean over the files,
        // whatever their lengths: one finished and one at half gives 75%. The audio seconds are
        // added up, so the speed shown is that of the whole batch.
        void draw (Clock::time_point now)
        {
            double fraction = 0.0, audioSeconds = 0.0;

            for (size_t i = 0; i < fractions.size(); ++i)
            {
                fraction += fractions[i];
                audioSeconds += seconds[i];
            }

            fraction /= (double) fractions.size();
            const auto elapsed = std::chrono::duration<double> (now - started).count();
            const auto files = fractions.size() > 1 ? "[" + juce::String (filesDone) + "/" + juce::String ((int) fractions.size()) + "] " : juce::String();
            // The carriage return goes back to the first column and the escape sequence erases to
            // the end of the line, so a shorter text leaves no remains of a longer one.
            err << "\r\033[K" << files << describe (fraction, audioSeconds, elapsed) << std::flush;
            drawn = drawnOnce = true;
        }

        void clearLine()
        {
            if (drawn)
                err << "\r\033[K" << std::flush;

            drawn = false;
        }

        std::ostream& err;
        bool active;
        std::mutex lock;
        std::vector<double> fractions, seconds;
        int filesDone = 0;
        // `drawn` says that the line is on the screen now and needs erasing; `drawnOnce` stays
        // true after the first drawing and lets fileDone bring the line back.
        bool drawn = false, drawnOnce = false;
        Clock::time_point started = Clock::now();
        Clock::time_point lastDrawn {};
    };

    // A whole number of files for -j, or a decibel figure for the loudness options.
    int parseJobCount (const juce::String& text)
    {
        // Three digits at most, so the result lies between 1 and 999.
        const auto trimmed = text.trim();

        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 3 || trimmed.getIntValue() < 1)
            throw usageError ("--jobs must be a whole number from 1, not '" + text + "'");

        return trimmed.getIntValue();
    }

    // Reads a figure with an optional sign and unit, in any case: "-14 LUFS" and "-14" both give
    // -14. The limits are inclusive, and `option` serves only to name the culprit in the error.
    double parseDecibels (const juce::String& option, const juce::String& text, double lowest, double highest)
    {
        auto trimmed = text.trim();

        for (const auto* unit : { "lufs", "dbtp", "db" })
            if (trimmed.endsWithIgnoreCase (unit))
                trimmed = trimmed.dropLastCharacters ((int) strlen (unit)).trim();

        // getDoubleValue does not report bad text, so the shape is checked first: digits with at
        // most one point, and at most one sign in front. "--5" fails because two characters were
        // trimmed from its start, and "1.2.3" because its first and last points differ.
        const auto body = trimmed.trimCharactersAtStart ("+-");
        const auto valid = body.isNotEmpty() && body.containsOnly ("0123456789.") && body.indexOfChar ('.') == body.lastIndexOfChar ('.')
                           && body != "." && trimmed.length() - body.length() <= 1;
        const auto value = trimmed.getDoubleValue();

        if (! valid || value < lowest || value > highest)
            throw usageError (option + " must be a number from " + juce::String (lowest) + " to " + juce::String (highest) + ", not '" + text + "'");

        return value;
    }

    // Empty unless the ceiling held the gain back, so the caller can append it to the summary
    // without a test.
    juce::String targetNote (const FileResult& result)
    {
        if (! result.targetOutcome.limitedByCeiling)
            return {};

        return "  note: the true peak reached the " + juce::String (result.target.ceilingDbtp, 1) + " dBTP ceiling first, so the output is "
               + juce::String (result.summary.outputLufs, 1) + " LUFS instead of " + juce::String (result.target.lufs, 1) + " LUFS\n";
    }

    // The demo counts as one input, which lets the later steps treat it like a single file.
    int countInputs (const ParsedArguments& parsed)
    {
        return parsed.has ("--demo") ? 1 : parsed.positional.size();
    }

    // Which inputs go to which outputs: refuses the combinations that do not fit.
    void checkInputsAndOutputs (const ParsedArguments& parsed)
    {
        const auto demo = parsed.has ("--demo");
        const auto numInputs = countInputs (parsed);
        const auto toFolder = parsed.hasValue ("--out-dir");

        // Comes first because countInputs reports 1 for the demo and would hide any files named
        // beside it.
        if (demo && ! parsed.positional.isEmpty())
            throw usageError ("give input files or --demo, not both");

        if (numInputs == 0)
            throw usageError ("no input file given (or use --demo)");

        if (toFolder && parsed.hasValue ("--output"))
            throw usageError ("give -o OUT or --out-dir DIR, not both");

        if (! toFolder && ! parsed.hasValue ("--output"))
            throw usageError ("no output file given (-o OUT, or --out-dir DIR for several files)");

        // From here on a run without --out-dir has exactly one input, which is why renderJobsFrom
        // can take index 0 without looking.
        if (numInputs > 1 && ! toFolder)
            throw usageError ("-o takes one input, got " + juce::String (numInputs) + "; use --out-dir DIR for several files");

        if (numInputs > 1 && (parsed.hasValue ("--plot") || parsed.hasValue ("--save-state")))
            throw usageError ("--plot and --save-state take one input");

        if (parsed.hasValue ("--format") && ! toFolder)
            throw usageError ("--format goes with --out-dir; with -o the extension gives the format");
    }

    LoudnessTarget loudnessTargetFrom (const ParsedArguments& parsed)
    {
        LoudnessTarget target;
        target.enabled = parsed.hasValue ("--target-lufs");
        target.limitToCeiling = parsed.has ("--limit-to-ceiling");

        // Refused instead of ignored, since without a target neither option would have any effect.
        if (! target.enabled && (parsed.hasValue ("--ceiling") || target.limitToCeiling))
            throw usageError ("--ceiling and --limit-to-ceiling go with --target-lufs");

        if (target.enabled)
            target.lufs = parseDecibels ("--target-lufs", parsed.get ("--target-lufs"), -70.0, 0.0);

        // When --ceiling is absent, the default that LoudnessTarget carries stays in place.
        if (parsed.hasValue ("--ceiling"))
            target.ceilingDbtp = parseDecibels ("--ceiling", parsed.get ("--ceiling"), -30.0, 0.0);

        return target;
    }

    // The options every file shares; input and output are set per file.
    RenderOptions sharedRenderOptions (const ParsedArguments& parsed)
    {
        RenderOptions options;
        options.demo = parsed.has ("--demo");
        options.settings = settingsFrom (parsed);
        // Left empty when --bits is absent.
        options.bits = parsed.get ("--bits");
        options.measureLoudnessRange = parsed.hasValue ("--json"); // only the report shows it

        if (parsed.hasValue ("--save-state"))
            options.saveState = fileFromArgument (parsed.get ("--save-state"));

        if (parsed.hasValue ("--plot"))
        {
            options.plot = fileFromArgument (parsed.get ("--plot"));

            if (! options.plot.hasFileExtension (".png"))
                throw usageError ("plot '" + options.plot.getFullPathName() + "' must be a .png file");
        }

        if (parsed.hasValue ("--block"))
            options.blockSize = parseBlockSize (parsed.get ("--block"));

        // Settings errors (an unknown preset, a bad --set) stop the run before any file.
        prepareSettings (options.settings);
        return options;
    }

    // The extension --format asks for (".flac"), or empty to keep each input's.
    juce::String outputExtensionFrom (const ParsedArguments& parsed)
    {
        if (! parsed.hasValue ("--format"))
            return {};

        // Brings the accepted spellings to one form before the comparison: "FLAC", " flac" and
        // ".flac" all become ".flac".
        const auto extension = "." + parsed.get ("--format").trim().toLowerCase().trimCharactersAtStart (".");

        if (! juce::StringArray { ".wav", ".aiff", ".aif", ".flac" }.contains (extension))
            throw usageError ("--format must be wav, aiff or flac, not '" + parsed.get ("--format") + "'");

        return extension;
    }

    // Copies the shared options, so the input and output set on one job do not affect the others.
    // The label keeps the word as typed for messages, while the path is resolved.
    BatchJob jobForInput (const ParsedArguments& parsed, const RenderOptions& options, int index)
    {
        BatchJob job { options.demo ? juce::String ("built-in demo") : parsed.positional[index], options };

        if (! options.demo)
            job.options.input = fileFromArgument (parsed.positional[index]);

        return job;
    }

    // Only looks, and creates nothing, because jobsIntoFolder needs the path while the request is
    // still being checked. A folder that does not exist yet is accepted.
    juce::File outputFolderFrom (const ParsedArguments& parsed)
    {
        const auto folder = fileFromArgument (parsed.get ("--out-dir"));

        if (folder.existsAsFile())
            throw Failure { "--out-dir '" + folder.getFullPathName() + "' is a file, not a folder" };

        return folder;
    }

    // Only once every check has passed, so a refused command leaves no folder behind.
    void createOutputFolder (const ParsedArguments& parsed)
    {
        const auto folder = outputFolderFrom (parsed);

        // The folder is allowed to exist already; only a failed creation counts as an error.
        if (! folder.isDirectory() && ! folder.createDirectory())
            throw Failure { "cannot create the output folder '" + folder.getFullPathName() + "'" };
    }

    // Builds one job per input, in the order typed, and refuses the whole run when two of them
    // share an output.
    juce::Array<BatchJob> jobsIntoFolder (const ParsedArguments& parsed, const RenderOptions& options, const juce::String& extension)
    {
        const auto folder = outputFolderFrom (parsed);
        juce::Array<BatchJob> jobs;
        juce::Array<juce::File> outputs;

        for (int i = 0; i < countInputs (parsed); ++i)
        {
            auto job = jobForInput (parsed, options, i);
            // The demo has no input file, so it is given a name from which the output can be
            // derived.
            job.options.output = outputInFolder (folder, options.demo ? juce::File ("demo.wav") : job.options.input, extension);

            // Names from different folders can meet here: a/x.wav and b/x.wav both become x.wav in
            // the output folder. Beyond saving one from overwriting the other, this keeps outputs
            // unique, which renderFiles relies on to find a job from its result.
            if (outputs.contains (job.options.output))
                throw usageError ("two inputs would both be written to '" + job.options.output.getFullPathName() + "'");

            outputs.add (job.options.output);
            jobs.add (job);
        }

        return jobs;
    }

    juce::Array<BatchJob> renderJobsFrom (const ParsedArguments& parsed, const RenderOptions& options, const juce::String& extension)
    {
        if (parsed.hasValue ("--out-dir"))
            return jobsIntoFolder (parsed, options, extension);

        auto job = jobForInput (parsed, options, 0);
        job.options.output = fileFromArgument (parsed.get ("--output"));
        return { job };
    }

    // Prints what became of one file: its error, or its warnings and summary.
    struct FileReporter
    {
        std::ostream& out;
        std::ostream& err;
        bool severalFiles;
        bool quiet;
        bool compact; // one line per file at the end instead of each summary

        void operator() (const FileResult& result) const
        {
            // With a single file the name would be noise; in a batch it tells the messages apart.
            const auto prefix = severalFiles ? result.input + ": " : juce::String();

            if (! result.ok)
            {
                // The text contains file names, so it goes through printable before it reaches the
                // terminal.
                err << "plovern: " << printable (prefix + result.error) << std::endl;
                return;
            }

            // even with --quiet: the render succeeded, but not quite as asked
            for (const auto& warning : result.summary.warnings)
                err << "plovern: warning: " << printable (prefix + warning.message) << std::endl;

            if (! quiet && ! compact)
                out << formatSummary (result.summary) << targetNote (result) << std::flush;
        }
    };

    // Renders a lone job on the calling thread and gives the same kind of result as runBatch, so
    // the closing steps need not tell the two apart. A Failure is recorded here and does not
    // travel further, which lets the JSON report include the failed file.
    FileResult renderOneFile (const BatchJob& job, const LoudnessTarget& target, const FileReporter& report, bool errIsTerminal)
    {
        StatusLine status (report.err, errIsTerminal && ! report.quiet, 1);
        FileResult result;
        result.input = job.inputLabel;
        result.output = job.options.output;
        // Stored in the result because targetNote reads the wanted loudness and the ceiling from
        // there.
        result.target = target;

        try
        {
            result.summary = renderWithTarget (job.options, target, result.targetOutcome, [&status] (double fraction, double seconds)
                                               { status.update (0, fraction, seconds); });
            result.ok = true;
        }
        catch (const Failure& failure)
        {
            result.error = failure.message;
        }

        // The report is printed through the status line, which clears itself first, whether or not
        // the render succeeded.
        status.fileDone (0, [&]
                         { report (result); });
        return result;
    }

    // Renders several jobs through runBatch, which calls `finished` for one file at a time and the
    // progress callback from several threads at once. Both work on the status line here, so it has
    // to outlive the call.
    juce::Array<FileResult> renderFiles (const juce::Array<BatchJob>& jobs, const LoudnessTarget& target, int jobCount, const FileReporter& report, bool errIsTerminal)
    {
        const auto total = jobs.size();
        StatusLine status (report.err, errIsTerminal && ! report.quiet, total);

        const auto finished = [&] (const FileResult& result, int done)
        {
            // Each job has its own output (two alike are refused), so it names the job.
            int index = 0;

            // Stopping one short of the end keeps the index valid even when no output matches; the
            // last job is then taken.
            while (index < total - 1 && jobs.getReference (index).options.output != result.output)
                ++index;

            // The counter line and the file's own messages are printed in one call, so they stay
            // together above the status line.
            status.fileDone (index, [&]
                             {
                                 if (errIsTerminal)
                                     report.err << "[" << done << "/" << total << "] " << printable (result.input) << (result.ok ? "  done" : "  FAILED") << std::endl;

                                 report (result); });
        };

        return runBatch (jobs, target, jobCount, finished, [&status] (int index, double fraction, double seconds)
                         { status.update (index, fraction, seconds); });
    }

    // One line for a file of a batch: its names, length, loudness in and out and
    // the largest reduction of each stage; the full summary is one --verbose away.
    juce::String compactSummary (const FileResult& result)
    {
        if (! result.ok)
            return printable (result.input) + "  FAILED\n";

        const auto& s = result.summary;
        // A loudness that is not finite has two readings: the audio was too short to measure, or
        // long enough but silent. The text names the one that applies.
        const auto tooShort = isShorterThanLoudnessBlock (s);
        const auto loudness = [tooShort] (double lufs)
        { return std::isfinite (lufs) ? juce::String (lufs, 1) : juce::String (tooShort ? "too short" : "silent"); };

        juce::String line;
        // A typical line reads "a.wav -> a.flac  12.5 s  -20.3 -> -14.0 LUFS  FET max 6.1 dB  Opto
        // max 2.4 dB", with the number of warnings at the end if there were some.
        line << printable (s.inputName) << " -> " << printable (s.outputName) << "  " << juce::String ((double) s.numSamples / s.sampleRate, 1) << " s  "
             << loudness (s.inputLufs) << " -> " << loudness (s.outputLufs) << " LUFS  FET max " << juce::String (s.fetMaxDb, 1)
             << " dB  Opto max " << juce::String (s.optoMaxDb, 1) << " dB";

        if (! s.warnings.isEmpty())
            line << "  (" << s.warnings.size() << (s.warnings.size() == 1 ? " warning)" : " warnings)");

        return line + "\n";
    }

    // With several files, says how many failed.
    int exitStatusOf (const juce::Array<FileResult>& results, std::ostream& err)
    {
        int failed = 0;

        for (const auto& result : results)
            failed += result.ok ? 0 : 1;

        if (failed > 0 && results.size() > 1)
            err << "plovern: " << failed << " of " << results.size() << " files failed" << std::endl;

        // The counts, not the results themselves, decide the status, so a partly failed run can be
        // told from one in which everything failed.
        return statusOfRun (results.size(), failed);
    }

    // Runs in three steps: check everything, render, then report. A mistake in the request is
    // thrown before the first file is rendered; once rendering starts, a Failure changes the
    // status but does not stop the remaining files.
    int runRender (const juce::StringArray& words, std::ostream& out, std::ostream& err, Terminals terminal)
    {
        const auto parsed = parseArguments (words,
                                            "render",
                                            { "--output", "--out-dir", "--format", "--jobs", "--json", "--target-lufs", "--ceiling", "--preset", "--set", "--state", "--save-state", "--block", "--bits", "--plot" },
                                            { "--demo", "--quiet", "--verbose", "--limit-to-ceiling" });

        if (parsed.has ("--help"))
        {
            out << renderHelp;
            return exitSuccess;
        }

        checkInputsAndOutputs (parsed);
        const auto target = loudnessTargetFrom (parsed);
        const auto jobCount = parsed.hasValue ("--jobs") ? parseJobCount (parsed.get ("--jobs")) : defaultJobCount();
        const auto options = sharedRenderOptions (parsed);

        const auto jsonPath = parsed.get ("--json");
        // A dash sends the report to standard output. That also switches on quiet mode below,
        // because a summary in the same stream would spoil the JSON.
        const auto jsonToOut = jsonPath == "-";

        // Tried before rendering, so that a long run does not end with a report that has nowhere
        // to go.
        if (parsed.hasValue ("--json") && ! jsonToOut)
            OutputFile::checkWritable (fileFromArgument (jsonPath), "JSON report");

        const auto extension = outputExtensionFrom (parsed);
        // Building the jobs already refuses clashing outputs, so this too has to come before the
        // folder is created.
        const auto jobs = renderJobsFrom (parsed, options, extension);

        for (const auto& job : jobs)
            checkRenderOptions (job.options);

        // The last step before rendering, with the options of each job checked by now.
        if (parsed.hasValue ("--out-dir"))
            createOutputFolder (parsed);

        const auto quiet = parsed.has ("--quiet") || jsonToOut;

        // A batch on a terminal ends with a line per file, which a screen holds;
        // a pipe or file gets every summary, as --verbose does.
        const auto compact = jobs.size() > 1 && ! quiet && ! parsed.has ("--verbose") && terminal.out && terminal.err;
        const FileReporter report { out, err, jobs.size() > 1, quiet, compact };
        juce::Array<FileResult> results;

        // Chosen by the number of jobs and not by --out-dir: one input into a folder also takes
        // the direct way, where the job count has no effect.
        if (jobs.size() == 1)
            results.add (renderOneFile (jobs[0], target, report, terminal.err));
        else
            results = renderFiles (jobs, target, jobCount, report, terminal.err);

        // Printed after the status line has gone, in the order of the inputs and not in the order
        // in which they finished.
        if (compact)
            for (const auto& result : results)
                out << compactSummary (result);

        // Worked out before the report is written, so that a failed report cannot hide what
        // happened to the files.
        const auto status = exitStatusOf (results, err);

        if (parsed.hasValue ("--json"))
        {
            try
            {
                writeTextOutput (jsonPath, toJsonText (reportJson (results)), out, "JSON report");
            }
            catch (const Failure& failure)
            {
                // The files are as the run left them; only the report is lost.
                err << "plovern: " << printable (failure.message) << std::endl;
                // A status that already tells of failed files is kept; only a success is lowered.
                return status == exitSuccess ? exitSomeFailed : status;
            }
        }

        return status;
    }

    // The request is checked in full before writeSnapshot starts: one output name, then the
    // settings, then the scale. Without --scale the default in SnapshotOptions applies.
    int runSnapshot (const juce::StringArray& words, std::ostream& out)
    {
        const auto parsed = parseArguments (words, "snapshot", { "--scale", "--preset", "--set", "--state" }, {});

        if (parsed.has ("--help"))
        {
            out << snapshotHelp;
            return exitSuccess;
        }

        if (parsed.positional.size() != 1)
            throw usageError ("snapshot takes one output file (OUT.png)");

        SnapshotOptions options;
        options.output = fileFromArgument (parsed.positional[0]);
        options.settings = settingsFrom (parsed);
        prepareSettings (options.settings);

        if (parsed.hasValue ("--scale"))
        {
            const auto text = parsed.get ("--scale").trim();
            // The result is empty when the text is not a decimal number, which tells bad text
            // apart from a real zero.
            const auto scale = plugin::parseDecimal (text);

            if (! scale)
                throw usageError ("--scale must be a number, not '" + text + "'");

            options.scale = (float) *scale;
        }

        writeSnapshot (options);
        return exitSuccess;
    }

    // Serves both listing commands, which differ in their texts and in --show. That option is
    // offered to parseArguments only for presets, so with params it is refused as unknown.
    int runListing (const juce::StringArray& words, const juce::String& command, std::ostream& out)
    {
        const auto isPresets = command == "presets";
        const auto parsed = parseArguments (words, command, isPresets ? juce::StringArray { "--show" } : juce::StringArray {}, { "--json" });

        if (parsed.has ("--help"))
        {
            out << (isPresets ? presetsHelp : paramsHelp);
            return exitSuccess;
        }

        if (! parsed.positional.isEmpty())
            throw usageError (command + " takes no arguments");

        if (parsed.hasValue ("--show") && parsed.has ("--json"))
            throw usageError ("give --show or --json, not both");

        // Created after the checks, so that help and usage errors do not pay for setting up a
        // processor.
        VarlinProcessor processor;

        if (parsed.hasValue ("--show"))
            out << describePresetSettings (processor, findPreset (processor, parsed.get ("--show")));
        else if (parsed.has ("--json"))
            out << toJsonText (isPresets ? presetsJson (processor) : parametersJson (processor));
        else
            out << (isPresets ? describePresets (processor) : describeParameters (processor));

        out << std::flush;
        return exitSuccess;
    }
} // namespace

// `args` starts with the command, without the program's name. This is the one place where a
// Failure becomes a message and an exit status, so the code below can throw from any depth.
int runPlovern (const juce::StringArray& args, std::ostream& out, std::ostream& err, Terminals terminal)
{
    // On an empty array JUCE returns an empty string here, and the removal below does nothing.
    // Running without arguments therefore reaches the help branch and needs no check of its own.
    const auto command = args[0];
    juce::StringArray words (args);
    words.remove (0);

    try
    {
        int status = exitSuccess;

        if (command.isEmpty() || command == "help" || command == "--help" || command == "-h")
        {
            out << mainHelpText();
            // The same text serves both cases, but leaving out the command counts as a usage error
            // for scripts.
            status = command.isEmpty() ? exitUsage : exitSuccess;
        }
        else if (command == "--version")
        {
            if (! words.isEmpty())
                throw usageError ("--version takes no arguments");

            out << "plovern " << PLOVERN_VERSION << " (MOXEN Plovern)\n";
        }
        else if (command == "render")
        {
            status = runRender (words, out, err, terminal);
        }
        else if (command == "snapshot")
        {
            status = runSnapshot (words, out);
        }
        else if (command == "presets" || command == "params")
        {
            status = runListing (words, command, out);
        }
        else
        {
            throw usageError ("unknown command '" + command + "' (see 'plovern --help')" + didYouMean (command, commandNames));
        }

        // A reader that went away (| head) or a full disk loses what standard
        // output should have shown: a failure to report, which the status must
        // show, but not of the files, which are complete or absent as usual.
        if (! out.flush().good())
        {
            err << "plovern: writing to standard output failed (closed or full), so what it shows is incomplete"
                << (command == "render" ? "; the rendered files are complete" : "") << std::endl;
            // A failure that is already in the status is more telling than lost output, so only a
            // success is replaced.
            return status == exitSuccess ? exitSomeFailed : status;
        }

        return status;
    }
    catch (const Failure& failure)
    {
        err << "plovern: " << printable (failure.message) << std::endl;
        // The status travels inside the Failure, so the place that throws decides how the command
        // ends.
        return failure.status;
    }
}
} // namespace plovern
