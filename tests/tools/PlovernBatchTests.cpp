// plovern render over several files, its JSON report, the loudness target and
// the listings for scripts, run as a separate process.
#include "CliFixtures.h"

#include "params/Parameters.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

using namespace clitest;

namespace
{
constexpr double testRate = 48000.0;

// The same sine in each channel. 997 shares no factor with 48000, so the samples fall on 48000
// different phases before they repeat and come very close to the true crest. An amplitude of zero
// gives digital silence.
juce::AudioBuffer<float> makeTone (int numChannels, double seconds, float amplitude)
{
    juce::AudioBuffer<float> tone (numChannels, (int) (seconds * testRate));

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (channel, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / testRate));

    return tone;
}

// What libebur128 finds in a finished file: loudness in LUFS, and the highest true peak of the
// channels in dB relative to full scale.
struct Loudness
{
    double integratedLufs = 0.0;
    double truePeakDb = 0.0;
};

// Measured here, from the file, independently of the command's own meters.
Loudness measure (const juce::File& file)
{
    double rate = 0.0;
    const auto audio = readAudio (file, &rate);
    const auto numChannels = (unsigned int) audio.getNumChannels();
    auto* state = ebur128_init (numChannels, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    // libebur128 takes interleaved frames while JUCE keeps a separate array for each channel. In
    // stereo, frame 3 of the right channel lands at 3 * 2 + 1 = 7.
    std::vector<float> frames ((size_t) audio.getNumSamples() * numChannels);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (unsigned int channel = 0; channel < numChannels; ++channel)
            frames[(size_t) i * numChannels + channel] = audio.getSample ((int) channel, i);

    // The count is in frames, not samples: a stereo second at 48 kHz is 48000 here, though the
    // vector holds 96000 floats.
    ebur128_add_frames_float (state, frames.data(), (size_t) audio.getNumSamples());
    Loudness result;
    ebur128_loudness_global (state, &result.integratedLufs);

    double peak = 0.0;

    for (unsigned int channel = 0; channel < numChannels; ++channel)
    {
        double channelPeak = 0.0;
        ebur128_true_peak (state, channel, &channelPeak);
        // True peak comes back per channel as a linear value, so the loudest channel is found
        // first and turned into decibels once. A peak of 0.5 reads about -6.02 dB, and silence
        // would read minus infinity.
        peak = std::max (peak, channelPeak);
    }

    result.truePeakDb = 20.0 * std::log10 (peak);
    ebur128_destroy (&state);
    return result;
}

// A text that does not parse is recorded as a failure along with the text itself, but the test
// runs on with whatever was parsed. Looking up a field in a void value gives another void value,
// so the checks that follow fail instead of crashing.
juce::var parseJson (const std::string& text)
{
    juce::var parsed;
    const auto result = juce::JSON::parse (juce::String (text), parsed);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage() << "\n"
                                 << text;
    return parsed;
}

// Every number in the tree is finite.
void expectFinite (const juce::var& value, const juce::String& where)
{
    // Strings, booleans and null match none of the branches and pass, so a field that must hold a
    // number needs its own check. `where` grows on the way down, which makes a failure name its
    // place, such as report.files[0].duration_s.
    if (value.isDouble() || value.isInt() || value.isInt64())
        EXPECT_TRUE (std::isfinite ((double) value)) << where;
    else if (auto* array = value.getArray())
        for (int i = 0; i < array->size(); ++i)
            expectFinite (array->getReference (i), where + "[" + juce::String (i) + "]");
    else if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            expectFinite (property.value, where + "." + property.name.toString());
}
} // namespace

// Two good files surround a bad one in a batch with two jobs. Status 1 stands for a batch that
// failed in part; the loudness tests below expect 3 when the only file fails.
TEST (PlovernBatch, OneDamagedFileFailsAloneAndLeavesNothingBehind)
{
    const auto folder = freshFolder ("batch-damaged");
    const auto inputs = folder.getChildFile ("inputs");
    const auto outputs = folder.getChildFile ("outputs"); // the command creates it
    inputs.createDirectory();

    const auto drums = inputs.getChildFile ("drums.wav");
    const auto broken = inputs.getChildFile ("broken.wav");
    const auto pad = inputs.getChildFile ("pad.flac");
    writeAudio (drums, makeTestSignal (2, testRate, 1.0), testRate);
    // JUCE's FLAC writer takes 16 or 24 bits, so the default of 32 would leave no file here.
    writeAudio (pad, makeTestSignal (1, testRate, 0.7), testRate, 24);

    {
        // A WAV header cut off in the middle of its format chunk.
        juce::MemoryBlock header;
        drums.loadFileAsData (header);
        broken.replaceWithData (header.getData(), 30);
    }

    const auto report = folder.getChildFile ("report.json");
    const auto result = runCli ({ "render", path (drums), path (broken), path (pad), "--out-dir", path (outputs), "-j", "2", "--json", path (report) });

    EXPECT_EQ (result.exitCode, 1);
    // The listing includes hidden files, so this one comparison rules out both an output for the
    // broken input and a temporary file left beside the good ones.
    EXPECT_EQ (filesIn (outputs), juce::StringArray ({ "drums.wav", "pad.flac" }));
    EXPECT_NE (result.err.find ("broken.wav"), std::string::npos) << result.err;
    EXPECT_NE (result.err.find ("1 of 3 files failed"), std::string::npos) << result.err;
    EXPECT_NE (result.out.find ("drums.wav -> drums.wav"), std::string::npos) << result.out;
    EXPECT_NE (result.out.find ("pad.flac -> pad.flac"), std::string::npos) << result.out;

    // Each output keeps its input's format, channels and length.
    double rate = 0.0;
    // 0.7 s at 48 kHz is 33600 frames, so a codec block lost or padded at the end would show.
    EXPECT_EQ (readAudio (outputs.getChildFile ("pad.flac"), &rate).getNumSamples(), (int) (0.7 * testRate));
    EXPECT_EQ (readAudio (outputs.getChildFile ("pad.flac")).getNumChannels(), 1);
    EXPECT_EQ (readAudio (outputs.getChildFile ("drums.wav")).getNumChannels(), 2);

    const auto parsed = parseJson (report.loadFileAsString().toStdString());
    EXPECT_EQ ((int) parsed["failed"], 1);
    // Entries are expected in the order of the command line, not the order in which the two jobs
    // finish: the broken file is the second argument and so index 1. The size is asserted first
    // because the lines below index into the array.
    ASSERT_EQ (parsed["files"].size(), 3);
    EXPECT_TRUE ((bool) parsed["files"][0]["ok"]);
    EXPECT_FALSE ((bool) parsed["files"][1]["ok"]);
    EXPECT_TRUE (parsed["files"][1]["error"].toString().contains ("broken.wav"));
    EXPECT_TRUE ((bool) parsed["files"][2]["ok"]);
}

// The summary's reader goes away (| head -1) before the first line: the
// renders go on and leave complete files, and the status tells of the loss.
TEST (PlovernBatch, ClosedStandardOutputFailsTheReportNotTheFiles)
{
    const auto folder = freshFolder ("batch-closed-output");
    const auto inputs = folder.getChildFile ("inputs");
    inputs.createDirectory();

    // The long file is still being written when a short one's summary is printed.
    const std::pair<const char*, double> files[] = { { "long.wav", 6.0 }, { "a.wav", 0.2 }, { "b.wav", 0.2 } };
    std::vector<std::string> inputPaths;

    for (const auto& [name, seconds] : files)
    {
        writeAudio (inputs.getChildFile (name), makeTestSignal (2, testRate, seconds), testRate);
        inputPaths.push_back (path (inputs.getChildFile (name)));
    }

    struct Case
    {
        const char* what;
        std::vector<std::string> extraArgs;
        const char* message;
    };

    const Case cases[] = {
        { "summary", {}, "writing to standard output failed" },
        { "JSON report", { "--json", "-" }, "writing the JSON report to standard output failed" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto outputs = folder.getChildFile ("outputs");
        // The folder is shared by both cases. Emptied here, it can only hold files written by the
        // run under test.
        outputs.deleteRecursively();
        const auto errFile = folder.getChildFile ("stderr.txt");

        // runCli sends standard output to a file, where writes succeed. This test needs a pipe
        // that nobody reads, so it starts the command itself and has to supply the program name as
        // the first argument.
        std::vector<std::string> args { PLOVERN_CLI_PATH, "render" };
        args.insert (args.end(), inputPaths.begin(), inputPaths.end());
        args.insert (args.end(), { "--out-dir", path (outputs), "-j", "2", "--block", "64" });
        args.insert (args.end(), c.extraArgs.begin(), c.extraArgs.end());

        std::vector<char*> argv;

        // These pointers lead into the strings held by `args`, which must not change or go away
        // before execv. The null added after the loop is how execv finds the end of the list.
        for (auto& arg : args)
            argv.push_back (arg.data());

        argv.push_back (nullptr);
        // Made before the fork, like argv, so the child has no memory to allocate between fork and
        // execv. Another thread of the test process might hold the allocator's lock at the moment
        // of the fork.
        const auto errPath = path (errFile);

        int pipeEnds[2];
        ASSERT_EQ (pipe (pipeEnds), 0);
        const auto child = fork();
        ASSERT_GE (child, 0);

        if (child == 0)
        {
            dup2 (pipeEnds[1], STDOUT_FILENO);
            const auto errDescriptor = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (errDescriptor, STDERR_FILENO);
            // The child's copy of the read end would count as a reader and stay open through
            // execv. Short writes would then fit into the pipe's buffer and succeed, and the
            // failure this test waits for would not come.
            close (pipeEnds[0]);
            close (pipeEnds[1]);
            signal (SIGPIPE, SIG_DFL); // as a shell starts it, whatever the test runner does
            execv (argv[0], argv.data());
            // Reached only if execv fails. _exit leaves out the exit handlers and buffered output
            // copied from the test process, and 127 cannot be mistaken for the status 1 expected
            // below.
            _exit (127);
        }

        // No reader from the start: every write to standard output fails.
        close (pipeEnds[0]);
        close (pipeEnds[1]);
        int status = 0;
        // The files are read after the command has ended, so the error text and the output folder
        // are in their final state.
        waitpid (child, &status, 0);
        const auto err = errFile.loadFileAsString().toStdString();

        // By default SIGPIPE kills the process that writes, and WIFEXITED would then be false.
        // Status 1 therefore shows that the command survived the broken pipe and chose its own way
        // out.
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 1) << "status " << status << "\n"
                                                                      << err;
        EXPECT_NE (err.find (c.message), std::string::npos) << err;
        EXPECT_EQ (filesIn (outputs), juce::StringArray ({ "a.wav", "b.wav", "long.wav" })) << filesIn (outputs).joinIntoString (", ");

        // Names alone would not show a render cut short, so the lengths are compared too: 288000
        // frames for the long file and 9600 for each short one.
        for (const auto& [name, seconds] : files)
            EXPECT_EQ (readAudio (outputs.getChildFile (name)).getNumSamples(), (int) std::lround (seconds * testRate)) << name;
    }
}

// A file size limit stops the one output that reaches it; its temporary file
// goes and the smaller outputs are written.
TEST (PlovernBatch, SizeLimitFailsOnlyTheFileThatReachesIt)
{
    const auto folder = freshFolder ("batch-size-limit");
    const auto inputs = folder.getChildFile ("inputs");
    const auto outputs = folder.getChildFile ("outputs");
    inputs.createDirectory();

    const auto big = inputs.getChildFile ("big.wav");
    const auto small = inputs.getChildFile ("small.wav");
    writeAudio (big, makeTestSignal (2, testRate, 2.0), testRate, 16); // 384 kB
    writeAudio (small, makeTestSignal (1, testRate, 0.1), testRate, 16); // 9.6 kB

    // ulimit -f counts 512- or 1024-byte blocks depending on the shell: 32 kB to 64 kB.
    const auto result = runCli ({ "render", path (big), path (small), "--out-dir", path (outputs), "-j", "2" }, "ulimit -f 64; ");

    // The limit from the prefix holds for whatever the shell starts afterwards, including both
    // jobs, as it belongs to the process and counts for each file separately. That is why the
    // small output can still be written in the same run.
    EXPECT_EQ (result.exitCode, 1) << result.err;
    EXPECT_NE (result.err.find ("big.wav: writing"), std::string::npos) << result.err;
    // This is the system's text for EFBIG. Passing the limit also raises SIGXFSZ, which ends a
    // process by default, so the message shows that the command outlived the signal and saw the
    // failed write.
    EXPECT_NE (result.err.find ("File too large"), std::string::npos) << result.err;
    EXPECT_NE (result.err.find ("1 of 2 files failed"), std::string::npos) << result.err;
    EXPECT_EQ (filesIn (outputs), juce::StringArray ({ "small.wav" })) << filesIn (outputs).joinIntoString (", ");
    EXPECT_EQ (readAudio (outputs.getChildFile ("small.wav")).getNumSamples(), (int) (0.1 * testRate));
}

// The number of jobs may change the order of work but not one byte of the result. The same four
// files are rendered with one job and with two, into separate folders, and compared in pairs.
TEST (PlovernBatch, ParallelRendersEqualSerialOnes)
{
    const auto folder = freshFolder ("batch-parallel");
    const auto inputs = folder.getChildFile ("inputs");
    inputs.createDirectory();

    std::vector<std::string> files;

    for (int i = 0; i < 4; ++i)
    {
        const auto file = inputs.getChildFile ("take" + juce::String (i) + ".wav");
        // Gives stereo, mono, stereo, mono with lengths of 0.6, 0.8, 1.0 and 1.2 s. State carried
        // over from one render to the next, such as a channel count or a filter's memory, would
        // have a chance to show.
        writeAudio (file, makeTestSignal (2 - i % 2, testRate, 0.6 + 0.2 * i), testRate);
        files.push_back (path (file));
    }

    for (const std::string jobs : { "1", "2" })
    {
        std::vector<std::string> args { "render" };
        args.insert (args.end(), files.begin(), files.end());
        args.insert (args.end(), { "--out-dir", path (folder.getChildFile (juce::String ("j" + jobs))), "-j", jobs, "--preset", "Bus Glue", "--set", "fet_attack=100us", "--quiet" });

        const auto result = runCli (args);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        // With --quiet a successful run prints nothing to standard output.
        EXPECT_EQ (result.out, "");
    }

    for (int i = 0; i < 4; ++i)
    {
        const auto name = "take" + juce::String (i) + ".wav";
        juce::MemoryBlock serial, parallel;
        ASSERT_TRUE (folder.getChildFile ("j1").getChildFile (name).loadFileAsData (serial));
        ASSERT_TRUE (folder.getChildFile ("j2").getChildFile (name).loadFileAsData (parallel));
        // Whole files are compared, not decoded samples, so a difference in the header fails as
        // well.
        EXPECT_TRUE (serial == parallel) << name;
    }
}

// Each case is a command line that has to be refused before rendering starts. The inputs are valid
// files, so a refusal can only come from the arguments.
TEST (PlovernBatch, CommandLineMistakesAreCaughtBeforeAnyFile)
{
    const auto folder = freshFolder ("batch-usage");
    const auto a = folder.getChildFile ("a.wav");
    const auto other = folder.getChildFile ("other");
    other.createDirectory();
    // The same base name as a.wav, in another folder and format. With --format wav and one output
    // folder, both inputs would become a.wav, which the "same output twice" case relies on.
    const auto b = other.getChildFile ("a.flac");
    writeAudio (a, makeTestSignal (1, testRate, 0.2), testRate);
    writeAudio (b, makeTestSignal (1, testRate, 0.2), testRate, 24);
    const auto outDir = path (folder.getChildFile ("out"));

    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    };

    const Case cases[] = {
        { "two inputs, one output", { "render", path (a), path (b), "-o", path (folder.getChildFile ("x.wav")) }, "use --out-dir" },
        { "both -o and --out-dir", { "render", path (a), "-o", path (folder.getChildFile ("x.wav")), "--out-dir", outDir }, "not both" },
        { "same output twice", { "render", path (a), path (b), "--out-dir", outDir, "--format", "wav" }, "would both be written" },
        { "no jobs", { "render", path (a), "--out-dir", outDir, "-j", "0" }, "--jobs must be" },
        { "bad format", { "render", path (a), "--out-dir", outDir, "--format", "mp3" }, "--format must be" },
        { "plot with several files", { "render", path (a), path (b), "--out-dir", outDir, "--plot", path (folder.getChildFile ("p.png")) }, "take one input" },
        { "ceiling without target", { "render", path (a), "-o", path (folder.getChildFile ("x.wav")), "--ceiling", "-1" }, "go with --target-lufs" },
        { "target not a number", { "render", path (a), "-o", path (folder.getChildFile ("x.wav")), "--target-lufs", "loud" }, "--target-lufs must be" },
        { "bad setting", { "render", path (a), path (b), "--out-dir", outDir, "--set", "mix=lots" }, "mix: 'lots' is not a number" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = runCli (c.args);
        // The message tells which mistake was caught, so any status but zero will do.
        EXPECT_NE (result.exitCode, 0);
        EXPECT_NE (result.err.find (c.message), std::string::npos) << result.err;
        EXPECT_FALSE (folder.getChildFile ("x.wav").exists());
        // Neither place is emptied between cases, so a file written by one case would fail the
        // later ones too. A folder that was not created lists as empty.
        EXPECT_TRUE (filesIn (folder.getChildFile ("out")).isEmpty());
    }
}

// Renders one file under several kinds of settings and checks the shape of the JSON each time:
// which fields exist, which hold numbers, and how the settings are named. Silence comes last
// because its levels are the exception.
TEST (PlovernReport, EveryFieldIsThereAndFiniteForEachKindOfSetting)
{
    const auto folder = freshFolder ("report");
    const auto input = folder.getChildFile ("in.wav");
    writeAudio (input, makeTestSignal (2, testRate, 3.0), testRate);

    struct Case
    {
        const char* what;
        std::vector<std::string> settings;
        const char* title;
        bool hasPreset;
        // Has a default so that the cases without a target can leave it out; the last case sets
        // it.
        bool hasTarget = false;
    };

    const Case cases[] = {
        { "defaults", {}, "default settings", false },
        { "a preset", { "--preset", "Bus Glue" }, "Bus Glue", true },
        { "a preset edited with units", { "--preset", "Bus Glue", "--set", "mix=37%", "--set", "fet_attack=120us" }, "Bus Glue (edited)", true },
        { "choices by text", { "--set", "routing=parallel", "--set", "fet_ratio=all", "--set", "opto_mode=LIMIT" }, "default settings (edited)", false },
        { "gain match and a target", { "--preset", "Parallel Crush", "--set", "gain_match=on", "--target-lufs", "-20" }, "Parallel Crush", true, true },
    };

    const char* const levelFields[] = { "peak_dbfs", "true_peak_dbtp", "rms_dbfs", "integrated_lufs", "loudness_range_lu" };
    const char* const fileFields[] = { "input", "output", "ok", "error", "output_format", "sample_rate_hz", "channels", "duration_s", "input_levels", "output_levels", "fet_reduction_db", "opto_reduction_db", "gain_match", "match_gain_db", "clipped", "loudness_target", "settings", "warnings" };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<std::string> args { "render", path (input), "-o", path (folder.getChildFile ("out.wav")), "--json", "-" };
        args.insert (args.end(), c.settings.begin(), c.settings.end());
        const auto result = runCli (args);
        ASSERT_EQ (result.exitCode, 0) << result.err;

        const auto report = parseJson (result.out); // nothing else on standard output
        expectFinite (report, "report");
        EXPECT_EQ ((int) report["version"], 2);
        ASSERT_EQ (report["files"].size(), 1);
        const auto file = report["files"][0];

        // A field that does not apply must still be there with null as its value, so scripts can
        // rely on the name. hasProperty accepts null, which is why the levels get a stricter check
        // next.
        for (const auto* field : fileFields)
            EXPECT_TRUE (file.hasProperty (field)) << field;

        // A level that happens to be whole may be written without a point and parse as an integer,
        // so both number types are accepted.
        for (const auto* side : { "input_levels", "output_levels" })
            for (const auto* field : levelFields)
                EXPECT_TRUE (file[side][field].isDouble() || file[side][field].isInt()) << side << "." << field << " is null for a sounding file";

        for (const auto* stage : { "fet_reduction_db", "opto_reduction_db" })
        {
            // Reduction is reported as a positive number of decibels, so the maximum cannot be
            // below the mean nor the mean below zero.
            EXPECT_GE ((double) file[stage]["max"], (double) file[stage]["mean"]) << stage;
            EXPECT_GE ((double) file[stage]["mean"], 0.0) << stage;
        }

        EXPECT_EQ (file["loudness_target"].isObject(), c.hasTarget);

        if (c.hasTarget)
        {
            EXPECT_NEAR ((double) file["output_levels"]["integrated_lufs"], -20.0, 0.1);
        }

        const auto settings = file["settings"];
        EXPECT_EQ (settings["title"].toString(), juce::String (c.title));
        EXPECT_EQ (settings["preset"].isString(), c.hasPreset);
        // The flag and the title must agree: "Bus Glue (edited)" needs true, "Bus Glue" needs
        // false.
        EXPECT_EQ ((bool) settings["edited"], juce::String (c.title).endsWith ("(edited)"));

        auto* parameters = settings["parameters"].getDynamicObject();
        ASSERT_NE (parameters, nullptr);
        // The same count here and each id found in the loop below together mean that the report
        // lists exactly the known parameters, with no extra ones.
        EXPECT_EQ (parameters->getProperties().size(), (int) params::allIds.size());

        for (const auto* id : params::allIds)
        {
            const auto parameter = settings["parameters"][id];
            EXPECT_TRUE (parameter["value"].isDouble() || parameter["value"].isInt()) << id;
            EXPECT_TRUE (parameter["text"].toString().isNotEmpty()) << id;
            EXPECT_TRUE (parameter["name"].toString().isNotEmpty()) << id;
            EXPECT_TRUE (parameter.hasProperty ("unit")) << id;
        }

        // The case is picked by its description, so the two strings must stay the same; otherwise
        // these checks would silently drop out.
        if (juce::String (c.what) == "a preset edited with units")
        {
            EXPECT_NEAR ((double) settings["parameters"][params::id::mix]["value"], 37.0, 1.0e-6);
            // The text picks a readable unit while `unit` names the parameter's own, so 120us
            // typed on the command line shows as "120 us" although the unit stays ms.
            EXPECT_EQ (settings["parameters"][params::id::fetAttack]["text"].toString(), "120 us");
            EXPECT_EQ (settings["parameters"][params::id::fetAttack]["unit"].toString(), "ms");
        }
    }

    // Silence has no loudness and no level: null, never a made-up number.
    const auto silent = folder.getChildFile ("silent.wav");
    // Half a second is longer than the 400 ms loudness block, so a null loudness comes from the
    // silence and not from the length. A new AudioBuffer holds undefined samples, hence the clear.
    juce::AudioBuffer<float> nothing (1, 24000);
    nothing.clear();
    writeAudio (silent, nothing, testRate);
    const auto result = runCli ({ "render", path (silent), "-o", path (folder.getChildFile ("quiet.wav")), "--json", "-" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto levels = parseJson (result.out)["files"][0]["output_levels"];
    // A JSON null parses to a void value, and so does a missing field. The loop over `levelFields`
    // above has already shown that these names exist for a file with sound.
    EXPECT_TRUE (levels["integrated_lufs"].isVoid());
    EXPECT_TRUE (levels["loudness_range_lu"].isVoid());
    EXPECT_TRUE (levels["peak_dbfs"].isVoid());
}

TEST (PlovernReport, SummaryNamesTheSettingsUsed)
{
    const auto folder = freshFolder ("summary-settings");
    const auto input = folder.getChildFile ("in.wav");
    writeAudio (input, makeTestSignal (1, testRate, 0.5), testRate);

    const auto result = runCli ({ "render", path (input), "-o", path (folder.getChildFile ("out.wav")), "--preset", "Bus Glue", "--set", "output=-3 dB" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // The two leading spaces, the column width and the line end are part of the check, so a change
    // to the summary's layout shows up here.
    EXPECT_NE (result.out.find ("  settings      Bus Glue (edited)\n"), std::string::npos) << result.out;
}

// Measures the written file with libebur128 and holds the result against the requested target. The
// second half asks for more than the ceiling allows: first it must be refused, then, with
// --limit-to-ceiling, settled at the ceiling.
TEST (PlovernLoudnessTarget, LandsOnTheTargetOrFailsCleanlyAtTheCeiling)
{
    const auto folder = freshFolder ("loudness-target");
    const auto tone = folder.getChildFile ("tone.wav");
    writeAudio (tone, makeTone (1, 4.0, 0.05f), testRate);

    struct Case
    {
        const char* what;
        std::vector<std::string> input;
        const char* targetLufs;
    };

    const Case cases[] = {
        { "the demo", { "--demo", "--preset", "Bus Glue" }, "-16" },
        { "a quiet tone", { path (tone) }, "-23" },
        { "a louder tone brought down", { path (tone), "--set", "output=+12 dB" }, "-30" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto output = folder.getChildFile ("out.wav");
        // All the cases write to the same name, so an old file must not be there to be measured if
        // a run writes none.
        output.deleteFile();
        auto args = c.input;
        args.insert (args.begin(), "render");
        for (const auto& word : std::vector<std::string> { "-o", path (output), "--target-lufs", c.targetLufs, "--json", "-" })
            args.push_back (word);

        const auto result = runCli (args);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        const auto measured = measure (output);
        EXPECT_NEAR (measured.integratedLufs, std::stod (c.targetLufs), 0.1);
        // No ceiling is given in these cases, so this checks the command's own default of -1 dBTP,
        // with 0.05 dB allowed for the measurement.
        EXPECT_LE (measured.truePeakDb, -1.0 + 0.05);

        const auto target = parseJson (result.out)["files"][0]["loudness_target"];
        // The target was reached by gain alone: the ceiling did not hold it back, and the gain is
        // not zero, so the loudness did not match by chance.
        EXPECT_FALSE ((bool) target["limited_to_ceiling"]);
        EXPECT_NE ((double) target["gain_db"], 0.0);
    }

    // A sine's true peak sits 3 dB above its loudness: -2 LUFS would need +1 dBTP.
    const auto output = folder.getChildFile ("loud.wav");
    const auto refused = runCli ({ "render", path (tone), "-o", path (output), "--target-lufs", "-2", "--ceiling", "-1" });
    EXPECT_EQ (refused.exitCode, 3); // its only file failed
    EXPECT_NE (refused.err.find ("above the ceiling of -1.0 dBTP"), std::string::npos) << refused.err;
    // One line break means one line of error text: the reason is not repeated by a closing count
    // of failed files.
    EXPECT_EQ (std::count (refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    // out.wav remains from the cases above. loud.wav must be missing, and so must any temporary
    // file made on the way to it.
    EXPECT_EQ (filesIn (folder), juce::StringArray ({ "out.wav", "tone.wav" }));

    const auto settled = runCli ({ "render", path (tone), "-o", path (output), "--target-lufs", "-2", "--ceiling", "-1.5", "--limit-to-ceiling" });
    ASSERT_EQ (settled.exitCode, 0) << settled.err;
    EXPECT_NE (settled.out.find ("ceiling first"), std::string::npos) << settled.out;
    const auto measured = measure (output);
    EXPECT_NEAR (measured.truePeakDb, -1.5, 0.1);
    // With its true peak at -1.5 dBTP, a sine lies about 3 dB lower in loudness, near -4.5 LUFS.
    // Staying below -3 shows that the ceiling won over the target of -2.
    EXPECT_LT (measured.integratedLufs, -3.0);
}

// Integrated loudness needs one whole 400 ms block: a loud file shorter than
// that has none, and the messages must not call it silent.
TEST (PlovernLoudnessTarget, ShortAndSilentFilesAreToldApart)
{
    const auto folder = freshFolder ("loudness-short");

    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        const char* refusal;
        const char* summaryLoudness;
    };

    // The first file is loud but lasts 4800 frames; the second lasts a full second but holds only
    // zeros. Each lacks loudness for one reason, so the wrong message cannot pass.
    const Case cases[] = {
        { "short.wav", makeTone (1, 0.1, 0.5f), "the audio is 100 ms long, shorter than the 400 ms block", "too short" },
        { "silent.wav", makeTone (1, 1.0, 0.0f), "the processed audio is silent", "silent" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = folder.getChildFile (c.name);
        const auto output = folder.getChildFile ("out.wav");
        writeAudio (input, c.audio, testRate);

        const auto refused = runCli ({ "render", path (input), "-o", path (output), "--target-lufs", "-16" });
        EXPECT_EQ (refused.exitCode, 3); // its only file failed
        EXPECT_NE (refused.err.find (c.refusal), std::string::npos) << refused.err;
        EXPECT_FALSE (output.exists());

        // The same input without a target must render normally: loudness that cannot be measured
        // is an error only when something depends on it.
        const auto plain = runCli ({ "render", path (input), "-o", path (output) });
        ASSERT_EQ (plain.exitCode, 0) << plain.err;
        // Numbers and words share a right-aligned column of twelve characters, so "too short" gets
        // three spaces in front and "silent" six. Input and output show the same word.
        const auto shown = juce::String (c.summaryLoudness).paddedLeft (' ', 12).toStdString();
        EXPECT_NE (plain.out.find ("  loudness      " + shown + "   " + shown + "\n"), std::string::npos) << plain.out;
        // The next case checks that its refused run leaves no out.wav, which this one would spoil.
        output.deleteFile();
    }
}

// Compares the plain listings with their JSON forms and both with the parameter table, so a preset
// or parameter missing from one of them is noticed.
TEST (PlovernCommand, PresetSettingsAndListingsForScripts)
{
    const auto shown = runCli ({ "presets", "--show", "bus glue" });
    ASSERT_EQ (shown.exitCode, 0) << shown.err;
    // Searching backwards from position 0 can only match at the start, so this tests a prefix. The
    // name was typed in lower case and comes back as the preset spells it.
    EXPECT_EQ (shown.out.rfind ("Mix Bus: Bus Glue  (program ", 0), 0u) << shown.out;
    // One heading line and one line for each parameter.
    EXPECT_EQ (std::count (shown.out.begin(), shown.out.end(), '\n'), (long) params::allIds.size() + 1) << shown.out;

    for (const auto* id : params::allIds)
        EXPECT_NE (shown.out.find (id), std::string::npos) << id;

    const auto byNumber = runCli ({ "presets", "--show", "0" });
    EXPECT_EQ (byNumber.out.rfind ("Start: Default  (program 0)", 0), 0u) << byNumber.out;
    EXPECT_NE (runCli ({ "presets", "--show", "Kazoo" }).err.find ("unknown preset 'Kazoo'"), std::string::npos);

    const auto presets = parseJson (runCli ({ "presets", "--json" }).out);
    const auto listed = runCli ({ "presets" }).out;
    // The plain listing has one line per preset and no heading, so its line breaks give the number
    // the JSON must have.
    ASSERT_EQ (presets["presets"].size(), (int) std::count (listed.begin(), listed.end(), '\n'));
    expectFinite (presets, "presets");

    for (int i = 0; i < presets["presets"].size(); ++i)
    {
        const auto preset = presets["presets"][i];
        EXPECT_NE (listed.find ((preset["category"].toString() + ": " + preset["name"].toString()).toStdString()), std::string::npos);
        EXPECT_FALSE ((bool) preset["settings"]["edited"]);
        EXPECT_EQ (preset["settings"]["parameters"].getDynamicObject()->getProperties().size(), (int) params::allIds.size());
    }

    const auto parameters = parseJson (runCli ({ "params", "--json" }).out)["parameters"];
    ASSERT_EQ (parameters.size(), (int) params::allIds.size());

    for (int i = 0; i < parameters.size(); ++i)
    {
        SCOPED_TRACE (params::allIds[(size_t) i]);
        // The order is checked as well as the names, which is what lets the lines after the loop
        // address a parameter by its index.
        EXPECT_EQ (parameters[i]["id"].toString(), juce::String (params::allIds[(size_t) i]));
        EXPECT_LE ((double) parameters[i]["min"], (double) parameters[i]["default"]);
        EXPECT_LE ((double) parameters[i]["default"], (double) parameters[i]["max"]);
    }

    // Index 5 follows the order of params::allIds, so inserting or moving an id before it means
    // changing this number.
    EXPECT_EQ (parameters[5]["choices"].size(), 5);
    EXPECT_EQ (parameters[5]["type"].toString(), "choice");
}

// The report tells a script all the summary tells a reader: `ok` and the
// warnings, with numbers as the text writes them.
TEST (PlovernReport, WarningsAndNumbersAsTheSummaryShowsThem)
{
    const auto folder = freshFolder ("report-warnings");
    const auto clean = folder.getChildFile ("clean.wav");
    writeAudio (clean, makeTestSignal (2, testRate, 1.0), testRate);

    // 0.5 s claimed, 2000 frames (42 ms) there: cut short, and too short for loudness.
    const auto cut = folder.getChildFile ("cut.wav");
    writeAudio (cut, makeTone (1, 0.5, 0.5f), testRate, 16);
    {
        juce::MemoryBlock bytes;
        cut.loadFileAsData (bytes);
        const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
        const auto data = text.find ("data");
        ASSERT_NE (data, std::string::npos);
        // Keeps the chunk's name and size field, 8 bytes, and then 2000 frames of 2 bytes. The
        // size field still promises 24000 frames, or 48000 bytes, where 4000 are left.
        cut.replaceWithData (bytes.getData(), data + 8 + 2000 * 2);
    }

    auto poisonedSignal = makeTestSignal (1, testRate, 1.0);
    // The file is written at the default 32 bits, which JUCE stores as float in a WAV, so the NaN
    // survives on disk. An integer format could not hold it.
    poisonedSignal.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    const auto poisoned = folder.getChildFile ("nan.wav");
    writeAudio (poisoned, poisonedSignal, testRate);

    const auto result = runCli ({ "render", path (clean), path (cut), path (poisoned), "--out-dir", path (folder.getChildFile ("out")), "--bits", "16", "--set", "output=+24", "--json", "-" });
    // Warnings do not make a run fail: even the shortened and the NaN file end with status 0.
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto report = parseJson (result.out);
    EXPECT_EQ ((int) report["version"], 2);

    // Joins a file's warning codes with spaces, so one string comparison checks which warnings
    // there are, their order and that no others were added. The checks inside are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    const auto codesOf = [&report] (int index)
    {
        juce::StringArray codes;
        const auto warnings = report["files"][index]["warnings"];
        EXPECT_TRUE (warnings.isArray());

        for (int i = 0; i < warnings.size(); ++i)
        {
            codes.add (warnings[i]["code"].toString());
            EXPECT_TRUE (warnings[i]["message"].toString().isNotEmpty());
        }

        return codes.joinIntoString (" ");
    };

    // +24 dB into 16 bits clips every file: the summary's note is a warning too.
    EXPECT_EQ (codesOf (0), "clipped");
    EXPECT_EQ (codesOf (1), "truncated_input too_short_for_loudness clipped");
    EXPECT_EQ (codesOf (2), "non_finite_input clipped");
    // Warning 1 is the second code listed above, too_short_for_loudness. 2000 frames at 48 kHz
    // last 41.67 ms, which rounds to 42.
    EXPECT_TRUE (report["files"][1]["warnings"][1]["message"].toString().startsWith ("42 ms is too short to measure loudness"));

    // Whole numbers without a point, and no float noise in the fractions.
    EXPECT_NE (result.out.find ("\"sample_rate_hz\": 48000,"), std::string::npos) << result.out;
    EXPECT_NE (result.out.find ("\"channels\": 2,"), std::string::npos) << result.out;
    EXPECT_NE (result.out.find ("\"duration_s\": 1,"), std::string::npos) << result.out;
    // Five or more decimals count as noise. A float 0.1 widened to double would print as
    // 0.10000000149 and match, while a value such as 0.1234 does not.
    const std::regex noise ("[0-9]\\.[0-9]{5,}");
    EXPECT_FALSE (std::regex_search (result.out, noise)) << result.out;

    const auto params = runCli ({ "params", "--json" });
    ASSERT_EQ (params.exitCode, 0) << params.err;
    EXPECT_FALSE (std::regex_search (params.out, noise)) << params.out;
    EXPECT_NE (params.out.find ("\"step\": 0.1,"), std::string::npos) << params.out;
    // The comma in the search makes this catch whole numbers written as 20.0, while fractions such
    // as 0.05 pass.
    EXPECT_EQ (params.out.find (".0,"), std::string::npos) << params.out;
    EXPECT_EQ ((int) parseJson (params.out)["version"], 2);
}
