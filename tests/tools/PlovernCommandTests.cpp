// The plovern command run as a separate process, as a user runs it.
#include "CliFixtures.h"
#include "support/ProcessorHarness.h"
#include "support/Sanitizers.h"

#include "plugin/PluginProcessor.h"
#include "tools/plovern/Plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace clitest;

using processor_test::automateParameter;

namespace
{
// Rate of most fixtures here, and the one processDirectly prepares the processor with, so audio
// handed to that function has to be at this rate.
constexpr double testRate = 48000.0;

// Gives the output the command is expected to write: runs the processor inside the test with the
// same block size, takes the latency back and returns a buffer as long as the input. The input
// must be at testRate and at least as long as the latency.
juce::AudioBuffer<float> processDirectly (const juce::AudioBuffer<float>& input,
                                          int blockSize,
                                          const std::function<void (VarlinProcessor&)>& configure)
{
    VarlinProcessor processor;
    // The settings go in before prepare, so that the latency read after it is the one that belongs
    // to the configured quality.
    configure (processor);

    EXPECT_TRUE (offline::setChannels (processor, input.getNumChannels()));
    offline::prepare (processor, testRate, blockSize);

    // As a host that compensates the latency hears it: the input, then the
    // latency's worth of silence, and the output from `latency` on.
    const auto latency = processor.getLatencySamples();
    // A copy, because the blocks are processed in place and the caller's input has to stay as it
    // was.
    juce::AudioBuffer<float> processed (input);
    juce::AudioBuffer<float> tail (input.getNumChannels(), latency);
    tail.clear();
    offline::processInBlocks (processor, processed, blockSize);
    // The silence has to follow the input through the same processor with no new prepare between
    // them: it pushes out the last samples, which the processor still holds back when the input
    // ends.
    offline::processInBlocks (processor, tail, blockSize);

    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());

    for (int channel = 0; channel < output.getNumChannels(); ++channel)
    {
        // With 1000 input samples and a latency of 60, output 0 to 939 comes from processed 60 to
        // 999, and output 940 to 999 from the first 60 samples of the tail. With no latency the
        // first copy covers everything and the second copies nothing.
        output.copyFrom (channel, 0, processed, channel, latency, input.getNumSamples() - latency);
        output.copyFrom (channel, input.getNumSamples() - latency, tail, channel, 0, latency);
    }

    return output;
}

// Walks the channels and samples of `a`, so `b` must have at least as many of both; compare the
// sizes first where they could differ. A result of 0.0f is what the tests use for equal audio.
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));

    return largest;
}

// Compares magnitudes, so a negative peak counts like a positive one. Of several equal peaks the
// first wins, and silence therefore gives index 0.
int loudestSampleIndex (const juce::AudioBuffer<float>& audio, int channel)
{
    const auto* samples = audio.getReadPointer (channel);
    return (int) (std::max_element (samples, samples + audio.getNumSamples(), [] (float a, float b)
                                    { return std::abs (a) < std::abs (b); })
                  - samples);
}

} // namespace

// Renders a file with the command and the same decoded samples with processDirectly, then allows
// no difference at all. Each case states its settings twice, as command-line text in extraArgs and
// as calls in configure; change one and the other has to follow, or the two sides process with
// different settings.
TEST (PlovernRender, EqualsTheProcessorDrivenDirectlySampleForSample)
{
    struct Case
    {
        const char* what;
        const char* inputName;
        int inputBits;
        int numChannels;
        int blockSize; // 0: the default of 512
        std::vector<std::string> extraArgs;
        std::function<void (VarlinProcessor&)> configure;
    };

    // Between them the cases cover mono and stereo, the three file formats, both qualities, and
    // block sizes that matter at the edges. The input is 2.3 s, about 110,400 samples, so blocks
    // of 333 end in a part block of roughly 177. Several cases spell a choice in another letter
    // case than the listings do, such as quality=high.
    const Case cases[] = {
        { "stereo float WAV, default settings and block", "in.wav", 32, 2, 0, {}, [] (VarlinProcessor&) {} },
        { "mono WAV, odd block size leaving a short last block", "in.wav", 32, 1, 333, { "--block", "333" }, [] (VarlinProcessor&) {} },
        { "stereo 24-bit FLAC", "in.flac", 24, 2, 0, {}, [] (VarlinProcessor&) {} },
        { "mono 16-bit AIFF, one sample per block", "in.aiff", 16, 1, 1, { "--block", "1" }, [] (VarlinProcessor&) {} },
        { "stereo with settings",
          "in.wav",
          32,
          2,
          0,
          { "--set", "fet_input=24", "--set", "routing=PARALLEL", "--set", "opto_mode=Limit", "--set", "gain_match=on" },
          [] (VarlinProcessor& p)
          {
              automateParameter (p, params::id::fetInput, 24.0f);
              automateParameter (p, params::id::routing, params::choiceValue (params::Routing::parallel));
              automateParameter (p, params::id::optoMode, params::choiceValue (params::OptoMode::limit));
              automateParameter (p, params::id::gainMatch, 1.0f);
          } },
        { "stereo at High quality, blocks shorter than the latency", "in.wav", 32, 2, 20, { "--block", "20", "--set", "quality=High" }, [] (VarlinProcessor& p)
          { automateParameter (p, params::id::quality, params::choiceValue (params::Quality::high)); } },
        { "mono 24-bit FLAC at High quality with settings",
          "in.flac",
          24,
          1,
          0,
          { "--set", "quality=high", "--set", "fet_ratio=ALL", "--set", "mix=70" },
          [] (VarlinProcessor& p)
          {
              automateParameter (p, params::id::quality, params::choiceValue (params::Quality::high));
              automateParameter (p, params::id::fetRatio, params::choiceValue (params::FetRatio::all));
              automateParameter (p, params::id::mix, 70.0f);
          } },
    };

    const auto folder = freshFolder ("render-equals-direct");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The cases share one folder and one output name, so from the second case on the render
        // also has to replace an earlier out.wav.
        const auto inFile = folder.getChildFile (c.inputName);
        const auto outFile = folder.getChildFile ("out.wav");
        writeAudio (inFile, makeTestSignal (c.numChannels, testRate, 2.3), testRate, c.inputBits);
        const auto input = readAudio (inFile); // the samples as the format stores them
        ASSERT_EQ (input.getNumChannels(), c.numChannels);

        // 32-bit float output keeps the processor's samples as they are. At 16 or 24 bits they
        // would be rounded on the way to disk, and the exact comparison at the end could not hold.
        std::vector<std::string> args { "render", path (inFile), "-o", path (outFile), "--bits", "32f" };
        args.insert (args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const auto result = runCli (args);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (result.err, ""); // no progress bar when stderr is not a terminal

        double rate = 0.0;
        const auto rendered = readAudio (outFile, &rate);
        EXPECT_EQ (rate, testRate);
        ASSERT_EQ (rendered.getNumChannels(), c.numChannels);
        // Both sizes are asserted before the comparison, which reads the expected buffer at the
        // rendered buffer's indices.
        ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples());

        // Cases with blockSize 0 pass no --block, so 512 here has to equal the command's own
        // default. The decoded input is used instead of the generated signal because a 16-bit or
        // 24-bit file has already rounded it.
        const auto expected = processDirectly (input, c.blockSize > 0 ? c.blockSize : 512, c.configure);
        EXPECT_EQ (maxDifference (rendered, expected), 0.0f);
    }
}

// Looks for the loudest output sample and demands the click's own index, so latency taken back
// wrongly by even one sample fails.
TEST (PlovernRender, HighQualityKeepsTheOutputInTimeWithTheInput)
{
    // Half a second of silence, then a click: the processor's output is late
    // at High quality, by a latency that depends on the rate, and the render
    // takes it back, so the click stays on its sample and the length stays.
    struct Case
    {
        const char* what;
        double rate;
        std::vector<std::string> extraArgs;
    };

    // Both rates are run with and without a loudness target, so that the timing is shown to hold
    // when the command also has to find a gain.
    const Case cases[] = {
        { "44.1 kHz", 44100.0, {} },
        { "48 kHz", 48000.0, {} },
        { "44.1 kHz to a loudness target", 44100.0, { "--target-lufs", "-50" } },
        { "48 kHz to a loudness target", 48000.0, { "--target-lufs", "-50" } },
    };

    const auto folder = freshFolder ("high-quality-in-time");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto numSamples = (int) c.rate;
        // The file is one second long, so at 44100 Hz the click begins at sample 22050.
        const auto clickAt = numSamples / 2;
        juce::AudioBuffer<float> click (2, numSamples);
        click.clear();

        // Six samples, each half the one before: 0.8, 0.4, 0.2, 0.1, 0.05, 0.025. The first is
        // clearly the largest, which ties the peak to clickAt.
        for (int i = 0; i < 6; ++i)
            for (int channel = 0; channel < 2; ++channel)
                click.setSample (channel, clickAt + i, 0.8f * std::pow (0.5f, (float) i));

        const auto inFile = folder.getChildFile ("click.wav");
        const auto outFile = folder.getChildFile ("out.wav");
        writeAudio (inFile, click, c.rate);

        std::vector<std::string> args { "render", path (inFile), "-o", path (outFile), "--bits", "32f", "--set", "quality=High" };
        args.insert (args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const auto result = runCli (args);
        ASSERT_EQ (result.exitCode, 0) << result.err;

        const auto rendered = readAudio (outFile);
        // Asserted, since the checks below read the output at clickAt, which would lie outside a
        // much shorter file.
        ASSERT_EQ (rendered.getNumSamples(), numSamples);

        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_EQ (loudestSampleIndex (rendered, channel), clickAt) << "channel " << channel;
            // The index alone would accept a click that is hardly there, so it also has to stand
            // above 0.1 of full scale.
            EXPECT_GT (rendered.getMagnitude (channel, clickAt, 1), 0.1f) << "channel " << channel;
        }
    }
}

// Feeds a tone whose levels can be worked out by hand and reads them back from the printed
// summary, for the input column as well as the output column.
TEST (PlovernRender, SummaryMeasuresLevelAndLoudness)
{
    // A 1 kHz sine at -6 dBFS peak in both channels: RMS -9.03 dBFS, and by
    // EBU R128 a full-scale 1 kHz sine in one channel reads -3.01 LUFS, so this
    // stereo pair reads about -6 LUFS. Mix 0 passes the input through unchanged
    // and the output control then lowers it by exactly 6 dB.
    const auto folder = freshFolder ("summary-levels");
    // Four seconds are 192,000 samples. A 1 kHz period is 48 samples, so the file holds whole
    // periods and the peak of 0.5 falls exactly on a sample: 20 * log10(0.5) is -6.02 dB, and the
    // RMS, 0.5 / sqrt(2), is -9.03 dB.
    juce::AudioBuffer<float> sine (2, (int) (4.0 * testRate));

    for (int i = 0; i < sine.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            sine.setSample (channel, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / testRate));

    writeAudio (folder.getChildFile ("sine.wav"), sine, testRate);

    const auto result = runCli ({ "render", path (folder.getChildFile ("sine.wav")), "-o", path (folder.getChildFile ("out.wav")), "--set", "mix=0", "--set", "output=-6" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto peak = summaryNumbers (result.out, "peak");
    const auto rms = summaryNumbers (result.out, "RMS");
    const auto loudness = summaryNumbers (result.out, "loudness");
    // Each row has to yield two numbers, input first and output second, before either is indexed
    // below.
    ASSERT_EQ (peak.size(), 2u) << result.out;
    ASSERT_EQ (rms.size(), 2u) << result.out;
    ASSERT_EQ (loudness.size(), 2u) << result.out;

    // The 0.05 dB margin leaves room for the exact values, -6.02 and -9.03, beside the round
    // figures written here. Loudness gets a wider one.
    EXPECT_NEAR (peak[0], -6.0f, 0.05f);
    EXPECT_NEAR (rms[0], -9.0f, 0.05f);
    EXPECT_NEAR (loudness[0], -6.0f, 0.15f);
    // The output is held against the measured input and not against a fixed level, so an error in
    // the input reading is reported once, above, and these lines test the 6 dB step alone.
    EXPECT_NEAR (peak[1], peak[0] - 6.0f, 0.15f);
    EXPECT_NEAR (rms[1], rms[0] - 6.0f, 0.15f);
    EXPECT_NEAR (loudness[1], loudness[0] - 6.0f, 0.15f);
}

// Uses the mean gain reduction of each stage in the summary as a probe: a setting that reached the
// processor moves it, and a stage that is switched off reads exactly 0.
TEST (PlovernRender, PresetsAndSettingsReachTheProcessor)
{
    const auto folder = freshFolder ("settings-reach");
    const auto inFile = folder.getChildFile ("in.wav");
    writeAudio (inFile, makeTestSignal (2, testRate, 3.0), testRate);

    // Renders with the extra arguments and returns the mean reductions, FET first and Opto second.
    // It returns a value, so it cannot use ASSERT; a row that could not be read comes back as -1
    // instead, which fails both the tests for 0 and the tests for more than 0.
    const auto reduction = [&] (std::vector<std::string> extraArgs)
    {
        std::vector<std::string> args { "render", path (inFile), "-o", path (folder.getChildFile ("out.wav")) };
        args.insert (args.end(), extraArgs.begin(), extraArgs.end());
        const auto result = runCli (args);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        const auto fet = summaryNumbers (result.out, "FET reduction");
        const auto opto = summaryNumbers (result.out, "Opto reduction");
        EXPECT_EQ (fet.size(), 2u) << result.out;
        EXPECT_EQ (opto.size(), 2u) << result.out;
        // mean reduction of each stage
        return std::make_pair (fet.size() == 2 ? fet[1] : -1.0f, opto.size() == 2 ? opto[1] : -1.0f);
    };

    const auto defaults = reduction ({});
    // Both stages have to be at work with the default settings. If one were idle anyway, its
    // reading of 0 after being switched off below would prove nothing.
    ASSERT_GT (defaults.first, 0.5f) << "the FET stage should work on drum hits at its default drive";
    ASSERT_GT (defaults.second, 0.5f);

    // The two switches are written differently on purpose of coverage: "off" here and "0" for the
    // Opto stage, while "on" appears at the end. The other stage must go on working, which shows
    // that each switch reaches its own stage.
    const auto fetOff = reduction ({ "--set", "fet_on=off" });
    EXPECT_EQ (fetOff.first, 0.0f);
    EXPECT_GT (fetOff.second, 0.0f);

    const auto optoOff = reduction ({ "--set", "opto_on=0" });
    EXPECT_GT (optoOff.first, 0.0f);
    EXPECT_EQ (optoOff.second, 0.0f);

    // More input drive means more FET reduction, and a higher opto_peak more Opto reduction. The
    // margin of 1 dB keeps a small change in the printed figure from passing as an effect.
    EXPECT_GT (reduction ({ "--set", "fet_input=30" }).first, defaults.first + 1.0f);
    EXPECT_GT (reduction ({ "--set", "opto_peak=90", "--set", "routing=PARALLEL" }).second, defaults.second + 1.0f);

    // "Smooth Ballad" turns the FET stage off, "Guitar Sustain" (program 8) the Opto stage.
    const auto ballad = reduction ({ "--preset", "Smooth Ballad" });
    EXPECT_EQ (ballad.first, 0.0f);
    EXPECT_GT (ballad.second, 0.0f);

    // Presets are named in three ways in this test: by name alone, by number, and below by
    // category and name. The number is a position in the preset list, so putting a preset ahead of
    // this one breaks the line.
    const auto guitar = reduction ({ "--preset", "8" });
    EXPECT_GT (guitar.first, 0.0f);
    EXPECT_EQ (guitar.second, 0.0f);

    // --set comes after the preset, so it wins.
    EXPECT_GT (reduction ({ "--preset", "Guitar: Guitar Sustain", "--set", "opto_on=on" }).second, 0.0f);
}

// Checks that a state saved by one render gives the same samples when a second render loads it,
// from a file or from a pipe, and that a preset given with a state overrides it.
TEST (PlovernRender, SavedStateReproducesTheRenderAndPresetFollowsState)
{
    const auto folder = freshFolder ("state-round-trip");
    const auto inFile = folder.getChildFile ("in.wav");
    const auto stateFile = folder.getChildFile ("settings.state");
    writeAudio (inFile, makeTestSignal (2, testRate, 2.0), testRate);

    // Each render writes a file of its own name in 32-bit float and returns it decoded, so the
    // results can be compared exactly and stay on disk side by side.
    const auto render = [&] (const juce::String& name, std::vector<std::string> extraArgs, const std::string& shellPrefix = {})
    {
        std::vector<std::string> args { "render", path (inFile), "-o", path (folder.getChildFile (name)), "--bits", "32f" };
        args.insert (args.end(), extraArgs.begin(), extraArgs.end());
        const auto result = runCli (args, shellPrefix);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        return readAudio (folder.getChildFile (name));
    };

    // The saved state has to hold the settings as they finally stood, the preset with both --set
    // values on top. Saving the bare preset would make the restored render differ.
    const auto original = render ("original.wav", { "--preset", "Bass Limiter", "--set", "fet_input=20", "--set", "routing=OPTO > FET", "--save-state", path (stateFile) });
    ASSERT_TRUE (stateFile.existsAsFile());
    ASSERT_GT (stateFile.getSize(), 0);

    const auto restored = render ("restored.wav", { "--state", path (stateFile) });
    const auto plain = render ("plain.wav", {});

    // plain is rendered from defaults and serves twice: to show that the saved settings are
    // audible, and as the expected result of the "Default" preset.
    ASSERT_EQ (restored.getNumSamples(), original.getNumSamples());
    EXPECT_EQ (maxDifference (restored, original), 0.0f);
    // Without this, the equality above would also hold if the state were ignored and both renders
    // used the defaults.
    EXPECT_GT (maxDifference (plain, original), 1.0e-3f) << "the settings should change the sound";

    // A pipe gives its bytes once, however often the render applies the state.
    const auto fifo = folder.getChildFile ("settings.fifo");
    // mkfifo fails when the name is taken, so this relies on the folder being empty at the start
    // of the test.
    ASSERT_EQ (mkfifo (path (fifo).c_str(), 0600), 0);
    // The writer runs in the background because opening a pipe for writing waits until someone
    // opens it for reading; in the foreground the command would not get to start. cat sends the
    // bytes once, so a command that opened the pipe a second time would find nothing there. Its
    // own errors are discarded to keep them out of the captured stderr.
    const auto piped = render ("piped.wav", { "--state", path (fifo) }, "cat " + shellQuoted (path (stateFile)) + " >" + shellQuoted (path (fifo)) + " 2>/dev/null & ");
    ASSERT_EQ (piped.getNumSamples(), original.getNumSamples());
    EXPECT_EQ (maxDifference (piped, original), 0.0f);

    // The preset is applied after the state: "Default" puts every setting back.
    const auto stateThenDefault = render ("state-then-default.wav", { "--state", path (stateFile), "--preset", "Start: Default" });
    // "Default" has to undo every setting the state brought in, so the result must match the
    // render that was given no settings at all.
    EXPECT_EQ (maxDifference (stateThenDefault, plain), 0.0f);
}

// Builds one damaged or unusable file per kind of mistake, then runs a table of commands that must
// all be refused. For each it checks the exit status, a single message line on stderr, nothing on
// stdout, no new file among the outputs, and that the input and a write-protected file are as
// before.
TEST (PlovernRender, BadInputFailsWithOneLineAndLeavesNoOutput)
{
    const auto folder = freshFolder ("bad-input");
    // Inputs and outputs live in separate folders, so the listing of the outputs can be compared
    // with one fixed name and any left-over file shows.
    const auto inputs = folder.getChildFile ("inputs");
    const auto outputs = folder.getChildFile ("outputs");
    inputs.createDirectory();
    outputs.createDirectory();

    const auto good = inputs.getChildFile ("good.wav");
    writeAudio (good, makeTestSignal (2, testRate, 0.5), testRate);

    const auto empty = inputs.getChildFile ("empty.wav");
    // Creates a file of zero bytes, which has its own message, apart from that for content that is
    // not audio.
    empty.create();

    const auto text = inputs.getChildFile ("notes.wav");
    text.replaceWithText ("These are not samples.\n");

    const auto threeChannels = inputs.getChildFile ("three.wav");
    writeAudio (threeChannels, makeTestSignal (3, testRate, 0.2), testRate, 24);

    // An AIFF header claiming 62992-bit samples (found by fuzzing): a frame wider
    // than the framework reader's buffer once made it read for ever.
    const auto hugeSamples = inputs.getChildFile ("huge-samples.aiff");
    {
        juce::MemoryOutputStream aiff;
        aiff.write ("FORM", 4);
        // The size counts what follows it: 4 bytes of "AIFF", 8 of chunk header and 18 of COMM
        // data make 30. The framing is thus consistent, and the sample size is what the command
        // has to object to.
        aiff.writeIntBigEndian (30);
        aiff.write ("AIFFCOMM", 8);
        aiff.writeIntBigEndian (18);
        aiff.writeShortBigEndian (2);
        aiff.writeIntBigEndian (12288);
        // 62992 is beyond a signed short, but the cast keeps its 16 bits, and a reader that takes
        // the field as unsigned gets 62992 back.
        aiff.writeShortBigEndian ((short) 62992);
        const juce::uint8 rate44100[] { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
        aiff.write (rate44100, sizeof (rate44100));
        hugeSamples.replaceWithData (aiff.getData(), aiff.getDataSize());
    }

    // A WAV's RIFF header (claiming `riffSize` bytes) and its 16-bit mono PCM
    // format chunk; the caller writes the chunks after it.
    const auto writeMonoPcm16Start = [] (juce::MemoryOutputStream& wav, int riffSize)
    {
        // Writes 36 bytes, of which the 28 after the size field count towards riffSize. The last
        // numbers depend on each other: one channel of 16 bits is 2 bytes per frame, hence 96,000
        // bytes per second at 48 kHz.
        wav.write ("RIFF", 4);
        wav.writeInt (riffSize);
        wav.write ("WAVEfmt ", 8);
        wav.writeInt (16);
        wav.writeShort (1);
        wav.writeShort (1);
        wav.writeInt ((int) testRate);
        wav.writeInt ((int) testRate * 2);
        wav.writeShort (2);
        wav.writeShort (16);
    };

    // An extensible WAV declaring 200 channels that its channel mask leaves
    // unnamed (found by fuzzing): naming them once formed channel types past
    // the framework's enumeration.
    const auto manyChannels = inputs.getChildFile ("many-channels.wav");
    {
        juce::MemoryOutputStream wav;
        wav.write ("RIFF", 4);
        // The parts are "WAVE", the format chunk's header and its 40 bytes, then the data chunk's
        // header and its 400 bytes.
        wav.writeInt (4 + 8 + 40 + 8 + 400);
        wav.write ("WAVEfmt ", 8);
        wav.writeInt (40);
        wav.writeShort ((short) 0xfffe);
        wav.writeShort (200);
        wav.writeInt ((int) testRate);
        wav.writeInt ((int) testRate * 400);
        // 200 channels of 2 bytes make a frame of 400 bytes, so the 400 zero bytes written as data
        // are exactly one frame. The file is therefore complete and only its channel count stands
        // in the way.
        wav.writeShort (400);
        wav.writeShort (16);
        wav.writeShort (22);
        wav.writeShort (16);
        wav.writeInt (3);
        const juce::uint8 pcmSubFormat[] { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        wav.write (pcmSubFormat, sizeof (pcmSubFormat));
        wav.write ("data", 4);
        wav.writeInt (400);
        wav.writeRepeatedByte (0, 400);
        manyChannels.replaceWithData (wav.getData(), wav.getDataSize());
    }

    // A WAV whose sampler chunk claims 2 GB and two billion loops, in a file of
    // a few hundred bytes (found by fuzzing): the framework's reader allocated
    // the claim and named the loops from zeros for minutes.
    const auto hugeChunk = inputs.getChildFile ("huge-chunk.wav");
    {
        juce::MemoryOutputStream wav;
        // The RIFF size is the true one: "WAVE", the format chunk's 24 bytes, 8 for the sampler
        // chunk's header, and its 236 bytes of content, which are the 28 + 4 + 204 written below.
        // The false claims are all inside the sampler chunk.
        writeMonoPcm16Start (wav, 4 + 24 + 8 + 236);
        wav.write ("smpl", 4);
        wav.writeInt (0x7ffffff0);
        // Seven four-byte fields come before the loop count in a sampler chunk, so 28 bytes of
        // zeros put the next number in that place. No data chunk follows, which is why the
        // expected message speaks of no audio samples.
        wav.writeRepeatedByte (0, 28);
        wav.writeInt (0x7fffffff); // loops
        wav.writeRepeatedByte (0, 204);
        hugeChunk.replaceWithData (wav.getData(), wav.getDataSize());
    }

    const auto unreadable = inputs.getChildFile ("unreadable.wav");
    writeAudio (unreadable, makeTestSignal (1, testRate, 0.2), testRate);
    unreadable.setReadOnly (true);
    // setReadOnly leaves the file readable; mode 0 takes the read permission away too. The mode is
    // put back at the end of the test.
    chmod (unreadable.getFullPathName().toRawUTF8(), 0);

    const auto damagedState = inputs.getChildFile ("damaged.state");
    {
        // Correct framing around XML cut short.
        juce::MemoryOutputStream block;
        block.write ("VC2!", 4);
        // The text is exactly 16 bytes long, so the length field is true and the refusal has to
        // come from the XML.
        block.writeInt (16);
        block.write ("<VarlinState bro", 16);
        damagedState.replaceWithData (block.getData(), block.getDataSize());
    }

    const auto foreignState = inputs.getChildFile ("foreign.state");
    {
        // Sound XML in JUCE's own framing, but with another root element, so it has to be turned
        // down by name and not for its form.
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SomethingElse"), block);
        foreignState.replaceWithData (block.getData(), block.getSize());
    }

    // States the plug-in refuses, each of which once hung, crashed or misread the command.
    const auto writeState = [&inputs] (const char* name, const std::string& xml)
    {
        // Frames any XML text as a state: the tag, the length, the text and a closing zero byte,
        // which the length includes. Returns the path as a string, ready for an argument list.
        juce::MemoryOutputStream block;
        block.write ("VC2!", 4);
        block.writeInt ((int) xml.size() + 1);
        block.write (xml.data(), xml.size());
        block.writeByte (0);
        const auto file = inputs.getChildFile (name);
        file.replaceWithData (block.getData(), block.getDataSize());
        return path (file);
    };

    std::string deep = "<VarlinState>";

    // 100,000 nested elements, none of them closed, in about 300,000 characters. A parser that
    // calls itself for each level would need as many stack frames.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";

    const auto instructionState = writeState ("instruction.state", "<VarlinState><?x?>y<PARAM id=\"mix\" value=\"50\"/></VarlinState>");
    const auto deepState = writeState ("deep.state", deep);
    // The byte 0xf0 opens a four-byte UTF-8 sequence, but the closing quote follows it at once.
    const auto badUtf8State = writeState ("utf8.state", "<VarlinState><PARAM id=\"mix\" value=\"\xf0\"/></VarlinState>");
    const auto repeatedState = writeState ("repeated.state", "<VarlinState><PARAM id=\"mix\" value=\"nan\" value=\"nan\"/></VarlinState>");
    const auto doctypeState = writeState ("doctype.state", "<!DOCTYPE VarlinState><VarlinState/>");

    // The plainest 44-byte WAV header, claiming 0.1 s of 16-bit mono, and nothing after it.
    const auto headerOnly = inputs.getChildFile ("header-only.wav");
    {
        juce::MemoryOutputStream header;
        // A 44-byte header has 36 bytes after its size field, to which the claimed 9600 are added.
        // 9600 bytes of 16-bit mono are 4800 samples, 0.1 s at 48 kHz.
        writeMonoPcm16Start (header, 36 + 9600);
        header.write ("data", 4);
        header.writeInt (9600);
        headerOnly.replaceWithData (header.getData(), header.getDataSize());
    }

    const auto writeProtected = outputs.getChildFile ("protected.wav");
    const auto readOnlyFolder = folder.getChildFile ("read-only");
    readOnlyFolder.createDirectory();
    // Mode 0555 allows the folder to be listed and entered but no file to be created in it.
    chmod (readOnlyFolder.getFullPathName().toRawUTF8(), 0555);

    // Permissions do not stop root, so those two cases only run for other users.
    const auto permissionsApply = geteuid() != 0;
    const auto out = path (outputs.getChildFile ("out.wav"));

    // `message` is a part of the expected error text, `runs` lets a case be left out for a user it
    // cannot work for, and `shellPrefix` is run in the shell before the command. `what` is more
    // than a label: it is looked up in usageMistakes to find the expected exit status.
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        const char* message;
        bool runs = true;
        std::string shellPrefix = {};
    };

    // A pipe or device can hold more than any state; without a bound the command
    // would read it all. The data limit keeps such a fault from taking the machine's
    // memory (AddressSanitizer's shadow memory does not fit under one).
    const auto bigFifo = inputs.getChildFile ("big-state.fifo");
    mkfifo (path (bigFifo).c_str(), 0600);
    // Fed from the background for the same reason as the smaller pipe above. The 17,000,000 bytes
    // have to exceed the command's limit for a state, or the case would fail with a different
    // message; unlike /dev/zero, this source ends.
    const auto feedBigFifo = "head -c 17000000 /dev/zero 2>/dev/null >" + shellQuoted (path (bigFifo)) + " & ";
    // ulimit -d counts in kilobytes, so this allows about 2 GB of data. It ends with a semicolon
    // because the next part of the shell line follows directly.
    const std::string memoryGuard = PLOVERN_ADDRESS_SANITIZER ? "" : "ulimit -d 2000000; ";

    // A case that is added here and breaks a command-line rule also needs its `what` in
    // usageMistakes, spelled the same way; without that entry the loop expects exit status 3.
    // Messages that end in a newline also fix the end of the line, so no further hint may follow
    // them.
    const Case cases[] = {
        { "missing input", { "render", path (inputs.getChildFile ("missing.wav")), "-o", out }, "not found" },
        { "state from a device without end", { "render", path (good), "-o", out, "--state", "/dev/zero" }, "is too large to be a Plovern state", true, memoryGuard },
        { "state from a pipe", { "render", path (good), "-o", out, "--state", path (bigFifo) }, "is too large to be a Plovern state", true, memoryGuard + feedBigFifo },
        { "snapshot with a state from a device", { "snapshot", path (outputs.getChildFile ("s.png")), "--state", "/dev/zero" }, "is too large to be a Plovern state", true, memoryGuard },
        { "folder as input", { "render", path (inputs), "-o", out }, "is a folder" },
        { "empty input", { "render", path (empty), "-o", out }, "is empty" },
        { "not audio", { "render", path (text), "-o", out }, "is not WAV, AIFF or FLAC audio" },
        { "unreadable input", { "render", path (unreadable), "-o", out }, "cannot read input file", permissionsApply },
        { "three channels", { "render", path (threeChannels), "-o", out }, "has 3 channels; only mono and stereo" },
        { "200 channels", { "render", path (manyChannels), "-o", out }, "has 200 channels; only mono and stereo" },
        { "sampler chunk claiming 2 GB", { "render", path (hugeChunk), "-o", out }, "holds no audio samples" },
        { "62992-bit samples", { "render", path (hugeSamples), "-o", out }, "-bit samples; WAV and AIFF files of 8, 16, 24 or 32 bits" },
        { "unknown preset name", { "render", path (good), "-o", out, "--preset", "Kazoo Magic" }, "unknown preset 'Kazoo Magic'" },
        { "preset number past the end", { "render", path (good), "-o", out, "--preset", "17" }, "unknown preset '17'" },
        { "unknown parameter", { "render", path (good), "-o", out, "--set", "threshold=-10" }, "unknown parameter ID 'threshold'" },
        { "value not a number", { "render", path (good), "-o", out, "--set", "fet_input=loud" }, "fet_input: 'loud' is not a number" },
        { "value in the wrong unit", { "render", path (good), "-o", out, "--set", "mix=50dB" }, "mix: '50dB' is not in %" },
        { "value above range", { "render", path (good), "-o", out, "--set", "fet_input=40" }, "fet_input: 40 is out of range (0 to 36 dB)" },
        { "value below range", { "render", path (good), "-o", out, "--set", "mix=-1" }, "out of range" },
        { "unknown choice text", { "render", path (good), "-o", out, "--set", "routing=SIDEWAYS" }, "routing: 'SIDEWAYS' is not a Routing; the choices are FET > OPTO, OPTO > FET, PARALLEL\n" },
        { "bare number that is no ratio but a position", { "render", path (good), "-o", out, "--set", "fet_ratio=3" }, "fet_ratio: '3' is not a FET Ratio; the choices are 4, 8, 12, 20, ALL; for the fourth choice write #3\n" },
        { "bare number that is neither", { "render", path (good), "-o", out, "--set", "fet_ratio=5" }, "fet_ratio: '5' is not a FET Ratio; the choices are 4, 8, 12, 20, ALL\n" },
        { "bare position of a named choice", { "render", path (good), "-o", out, "--set", "opto_mode=1" }, "opto_mode: '1' is not an Opto Mode; the choices are Compress, Limit; for the second choice write #1\n" },
        { "position past the end", { "render", path (good), "-o", out, "--set", "fet_ratio=#5" }, "fet_ratio: '#5' is no position among the FET Ratio choices, which run from #0 to #4" },
        { "switch not on or off", { "render", path (good), "-o", out, "--set", "sc_hpf=maybe" }, "is not a switch setting" },
        { "set without value", { "render", path (good), "-o", out, "--set", params::id::mix }, "--set needs ID=VALUE" },
        { "damaged state", { "render", path (good), "-o", out, "--state", path (damagedState) }, "is damaged" },
        { "foreign state", { "render", path (good), "-o", out, "--state", path (foreignState) }, "is damaged" },
        { "missing state", { "render", path (good), "-o", out, "--state", path (inputs.getChildFile ("none.state")) }, "not found" },
        { "output folder missing", { "render", path (good), "-o", path (outputs.getChildFile ("no/such/out.wav")) }, "does not exist" },
        { "output folder read-only", { "render", path (good), "-o", path (readOnlyFolder.getChildFile ("out.wav")) }, "not writable", permissionsApply },
        { "plot folder missing", { "render", path (good), "-o", out, "--plot", path (outputs.getChildFile ("no/plot.png")) }, "does not exist" },
        { "output is the input", { "render", path (good), "-o", path (good) }, "is the input file" },
        { "plot over the audio output", { "render", path (good), "-o", out, "--plot", out }, "must be a .png file" },
        { "state over the audio output", { "render", path (good), "-o", out, "--save-state", out }, "need different paths" },
        { "output is the input by another path", { "render", path (good), "-o", path (inputs) + "/../inputs/./good.wav" }, "is the input file" },
        { "unknown output format", { "render", path (good), "-o", path (outputs.getChildFile ("out.mp3")) }, "unknown audio format '.mp3'" },
        { "float bits in FLAC", { "render", path (good), "-o", path (outputs.getChildFile ("out.flac")), "--bits", "32f" }, "needs a .wav output" },
        { "bad bit depth", { "render", path (good), "-o", out, "--bits", "12" }, "--bits must be 16, 24 or 32f" },
        { "block of zero", { "render", path (good), "-o", out, "--block", "0" }, "--block must be between 1 and" },
        { "no output given", { "render", path (good) }, "no output file given" },
        { "unknown option", { "render", path (good), "-o", out, "--louder" }, "unknown option --louder" },
        { "snapshot with unknown parameter", { "snapshot", path (outputs.getChildFile ("s.png")), "--set", "nope=1" }, "unknown parameter ID 'nope'" },
        { "short option the command does not take", { "snapshot", path (outputs.getChildFile ("s.png")), "-o", out }, "unknown option -o for 'snapshot'" },
        { "state with a processing instruction", { "render", path (good), "-o", out, "--state", instructionState }, "is damaged" },
        { "snapshot of a state with a processing instruction", { "snapshot", path (outputs.getChildFile ("s.png")), "--state", instructionState }, "is damaged" },
        { "state nested 100,000 deep", { "render", path (good), "-o", out, "--state", deepState }, "is damaged" },
        { "state with malformed UTF-8", { "render", path (good), "-o", out, "--state", badUtf8State }, "is damaged" },
        { "state with a repeated attribute", { "render", path (good), "-o", out, "--state", repeatedState }, "is damaged" },
        { "state with a document type", { "render", path (good), "-o", out, "--state", doctypeState }, "is damaged" },
        { "header without audio", { "render", path (headerOnly), "-o", out }, "holds no audio samples" },
        { "value in hex", { "render", path (good), "-o", out, "--set", "mix=0x10" }, "mix: '0x10' is not" },
        { "value with two points", { "render", path (good), "-o", out, "--set", "mix=1.2.3" }, "mix: '1.2.3' is not" },
        { "empty preset", { "render", path (good), "-o", out, "--preset", "" }, "--preset needs a preset number or name" },
        { "scale with two points", { "snapshot", path (outputs.getChildFile ("s.png")), "--scale", "1.2.3" }, "--scale must be a number" },
        { "output name not UTF-8", { "render", path (good), "-o", path (outputs) + "/out\xff.wav" }, "is not valid UTF-8" },
        { "write-protected output", { "render", path (good), "-o", path (writeProtected) }, "is write-protected" },
    };

    // Mistakes on the command line exit 2; every other case fails the only file, 3.
    const std::set<std::string> usageMistakes {
        "unknown preset name", "preset number past the end", "unknown parameter", "value not a number", "value in the wrong unit", "value above range", "value below range", "unknown choice text", "bare number that is no ratio but a position", "bare number that is neither", "bare position of a named choice", "position past the end", "switch not on or off", "set without value", "output is the input", "plot over the audio output", "state over the audio output", "output is the input by another path", "unknown output format", "float bits in FLAC", "bad bit depth", "block of zero", "no output given", "unknown option", "snapshot with unknown parameter", "short option the command does not take", "value in hex", "value with two points", "empty preset", "scale with two points", "output name not UTF-8"
    };

    // Taken before the first command runs, so that each case is compared with the untouched input,
    // including the one that names the input as its own output.
    const auto goodBytes = good.loadFileAsString();

    for (const auto& c : cases)
    {
        if (! c.runs)
            continue;

        // Written afresh for each case, so that one command that damaged the file would not also
        // spoil the checks of those after it. The protection goes on after the text is in place
        // and comes off at the end of the turn.
        writeProtected.replaceWithText ("keep me");
        chmod (writeProtected.getFullPathName().toRawUTF8(), 0444);

        SCOPED_TRACE (c.what);
        const auto result = runCli (c.args, c.shellPrefix);

        EXPECT_NE (result.exitCode, 0);
        // A status of 2 stands for a mistake in the command itself and 3 for files that could not
        // be read or written, so a script can tell the two apart.
        EXPECT_EQ (result.exitCode, usageMistakes.count (c.what) > 0 ? 2 : 3) << result.err;
        EXPECT_NE (result.err.find (c.message), std::string::npos) << result.err;
        // rfind with position 0 can match at the very start alone, so this means "begins with".
        // Together with the single newline counted next, it makes the whole of stderr one line
        // with the command's name in front.
        EXPECT_EQ (result.err.rfind ("plovern: ", 0), 0u) << result.err;
        EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ (result.out, "");
        // filesIn lists hidden files too, so a temporary file that a failed render forgot to
        // remove would appear here beside protected.wav.
        EXPECT_EQ (filesIn (outputs), juce::StringArray ({ "protected.wav" })) << filesIn (outputs).joinIntoString (", ");
        EXPECT_EQ (writeProtected.loadFileAsString(), "keep me");
        EXPECT_EQ (good.loadFileAsString(), goodBytes) << "the input must never be touched";
        chmod (writeProtected.getFullPathName().toRawUTF8(), 0644);
    }

    // Gives the permissions back, since an ordinary user cannot delete the contents of a folder
    // without write permission, and the next run has to start from an empty one.
    chmod (readOnlyFolder.getFullPathName().toRawUTF8(), 0755);
    chmod (unreadable.getFullPathName().toRawUTF8(), 0644);
}

// Puts ordinary text where the render would write, then has the command refuse a mix of 200. The
// old content has to survive, and the folder may hold nothing new.
TEST (PlovernRender, FailureLeavesAnExistingOutputUntouched)
{
    const auto folder = freshFolder ("keeps-existing-output");
    const auto inFile = folder.getChildFile ("in.wav");
    const auto outFile = folder.getChildFile ("out.wav");
    writeAudio (inFile, makeTestSignal (2, testRate, 0.5), testRate);
    outFile.replaceWithText ("an earlier render");

    const auto result = runCli ({ "render", path (inFile), "-o", path (outFile), "--set", "mix=200" });

    EXPECT_NE (result.exitCode, 0);
    EXPECT_EQ (outFile.loadFileAsString(), "an earlier render");
    EXPECT_EQ (filesIn (folder), juce::StringArray ({ "in.wav", "out.wav" }));
}

// Renders with --plot and takes snapshots, then loads the pictures again to check their size. The
// audio written beside each plot is checked as well, so that drawing is shown not to change its
// rate, channels or length.
TEST (PlovernRender, PlotAndSnapshotAreReadablePngsOfTheExpectedSize)
{
    const auto folder = freshFolder ("pictures");

    // The spectrum panel takes a second of the output, all of a shorter one.
    struct Case
    {
        const char* what;
        double rate;
        int numChannels;
        int numSamples; // 0: the built-in demo
        bool silent;
        std::vector<std::string> extraArgs;
    };

    // The short cases are 0.3 s long: 13,230 samples at 44.1 kHz and 28,800 at 96 kHz. Silence
    // matters because its level has no finite value in decibels, and a single sample is the least
    // a plot can be given.
    const Case cases[] = {
        { "the demo", 48000.0, 2, 0, false, {} },
        { "the demo at High quality", 48000.0, 2, 0, false, { "--set", "quality=High" } },
        { "mono, shorter than a second, at High quality", 44100.0, 1, 13230, false, { "--set", "quality=High" } },
        { "one sample", 44100.0, 1, 1, false, {} },
        { "silence at 96 kHz", 96000.0, 2, 28800, true, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto plotFile = folder.getChildFile ("plot.png");
        const auto audioFile = folder.getChildFile ("out.flac");
        // The built-in demo is 20 s at 48 kHz, 960,000 samples. The value is replaced below when
        // the case brings its own input.
        auto numSamples = 20 * 48000;
        std::vector<std::string> args { "render", "--demo" };

        if (c.numSamples > 0)
        {
            juce::AudioBuffer<float> input (c.numChannels, c.numSamples);
            input.clear();

            if (! c.silent)
                input.makeCopyOf (makeTestSignal (c.numChannels, c.rate, c.numSamples / c.rate));

            // makeCopyOf takes on the size of its source, and the length went from samples to
            // seconds and back. For the one-sample case that is 1 / 44100 s, so a wrong rounding
            // is caught here and not later as a wrong output length.
            ASSERT_EQ (input.getNumSamples(), c.numSamples);
            const auto inFile = folder.getChildFile ("in.wav");
            writeAudio (inFile, input, c.rate);
            numSamples = c.numSamples;
            // Replaces the whole list, --demo included, since the input is now a file. The output
            // options are added after either form.
            args = { "render", path (inFile) };
        }

        args.insert (args.end(), { "-o", path (audioFile), "--plot", path (plotFile) });
        args.insert (args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const auto render = runCli (args);
        ASSERT_EQ (render.exitCode, 0) << render.err;

        const auto plot = juce::ImageFileFormat::loadFrom (plotFile);
        // The expected size comes from the plot's own constants, so a new layout needs no change
        // here, whereas the snapshot size further down is written out.
        EXPECT_EQ (plot.getWidth(), plovern::PlotRecorder::imageWidth);
        EXPECT_EQ (plot.getHeight(), plovern::PlotRecorder::imageHeight);

        double rate = 0.0;
        const auto audio = readAudio (audioFile, &rate);
        EXPECT_EQ (rate, c.rate);
        EXPECT_EQ (audio.getNumChannels(), c.numChannels);
        EXPECT_EQ (audio.getNumSamples(), numSamples);
    }

    // The faceplate is 1320 x 640; the snapshot is that times the scale.
    for (const auto scale : { 1, 2 })
    {
        SCOPED_TRACE (scale);
        const auto snapshotFile = folder.getChildFile ("editor-" + juce::String (scale) + ".png");
        const auto snapshot = runCli ({ "snapshot", path (snapshotFile), "--scale", std::to_string (scale), "--preset", "Bus Glue" });
        ASSERT_EQ (snapshot.exitCode, 0) << snapshot.err;

        const auto image = juce::ImageFileFormat::loadFrom (snapshotFile);
        // Scale 1 gives 1320 x 640 and scale 2 gives 2640 x 1280.
        EXPECT_EQ (image.getWidth(), 1320 * scale);
        EXPECT_EQ (image.getHeight(), 640 * scale);
    }
}

// Pins the parts of the help and the listings that users and scripts read: the usage line, the
// version line, and sample rows with their exact column spacing.
TEST (PlovernCommand, HelpAndListings)
{
    for (const auto* command : { "render", "presets", "params", "snapshot" })
    {
        SCOPED_TRACE (command);
        const auto result = runCli ({ command, "--help" });
        EXPECT_EQ (result.exitCode, 0);
        // The usage line must be the first thing printed, as the search is tied to position 0.
        EXPECT_EQ (result.out.rfind (std::string ("usage: plovern ") + command, 0), 0u) << result.out;
    }

    EXPECT_EQ (runCli ({ "--help" }).exitCode, 0);
    EXPECT_EQ (runCli ({ "transmogrify" }).exitCode, 2);

    // The version is the project's, the one the plug-ins carry.
    const auto version = runCli ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.out, std::string ("plovern ") + PLOVERN_VERSION + " (MOXEN Plovern)\n");
    // --version takes nothing after it, so an extra word is a usage mistake, exit status 2.
    EXPECT_EQ (runCli ({ "--version", "extra" }).exitCode, 2);

    const auto params = runCli ({ "params" });
    EXPECT_EQ (params.exitCode, 0);
    // The spaces are part of the expected text. A longer ID or name that widens a column changes
    // this row, and the string has to be adjusted with it.
    EXPECT_NE (params.out.find ("fet_ratio     FET Ratio         4                 #0=4 | #1=8 | #2=12 | #3=20 | #4=ALL"), std::string::npos) << params.out;
    EXPECT_NE (params.out.find ("compare       Compare (Dry)     off               on | off"), std::string::npos) << params.out;

    const auto presets = runCli ({ "presets" });
    EXPECT_EQ (presets.exitCode, 0);
    // Preset numbers are padded to three places, so 0 and 16 line up. 16 is also the last one: the
    // table of refused commands counts on 17 being unknown.
    EXPECT_NE (presets.out.find ("  0  Start: Default\n"), std::string::npos) << presets.out;
    EXPECT_NE (presets.out.find (" 16  Mix Bus: Parallel Crush\n"), std::string::npos) << presets.out;
}

// One case of each exit status, through the command as a script sees it; the
// help prints the same table.
TEST (PlovernCommand, ExitStatusTable)
{
    const auto folder = freshFolder ("exit-status");
    const auto good = folder.getChildFile ("good.wav");
    writeAudio (good, makeTestSignal (1, testRate, 0.5), testRate);
    const auto broken = folder.getChildFile ("broken.wav");
    // There are two kinds of bad input here, a file that exists but holds no audio and, next, a
    // path where nothing exists. Both count as a failed file.
    broken.replaceWithText ("not audio");
    const auto missing = path (folder.getChildFile ("missing.wav"));
    const auto out = path (folder.getChildFile ("out.wav"));
    const auto outDir = path (folder.getChildFile ("out"));

    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        int status;
    };

    // Status 1 needs at least one file that worked, so good.wav is paired with the broken one;
    // when every input fails the status is 3, even with several files given.
    const Case cases[] = {
        { "a render", { "render", path (good), "-o", out }, 0 },
        { "one file of two failed", { "render", path (good), path (broken), "--out-dir", outDir }, 1 },
        { "unknown command", { "rendr" }, 2 },
        { "unknown option", { "render", path (good), "-o", out, "--louder" }, 2 },
        { "option without its value", { "render", path (good), "-o" }, 2 },
        { "block of zero", { "render", path (good), "-o", out, "--block", "0" }, 2 },
        { "no jobs", { "render", path (good), "--out-dir", outDir, "-j", "0" }, 2 },
        { "unknown preset", { "render", path (good), "-o", out, "--preset", "Kazoo Magic" }, 2 },
        { "value out of range", { "render", path (good), "-o", out, "--set", "mix=200" }, 2 },
        { "float bits in FLAC", { "render", path (good), "-o", path (folder.getChildFile ("x.flac")), "--bits", "32f" }, 2 },
        { "the only input is missing", { "render", missing, "-o", out }, 3 },
        { "every input failed", { "render", missing, path (broken), "--out-dir", outDir }, 3 },
        { "output folder missing", { "render", path (good), "-o", path (folder.getChildFile ("no/out.wav")) }, 3 },
        { "state file missing", { "render", path (good), "-o", out, "--state", missing }, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = runCli (c.args);
        EXPECT_EQ (result.exitCode, c.status) << result.err;
        // stderr is empty exactly when the status is 0, so even the partly successful batch has to
        // say what went wrong.
        EXPECT_EQ (result.err.empty(), c.status == 0) << result.err;
    }

    const auto help = runCli ({ "--help" }).out;
    EXPECT_NE (help.find ("exit status:\n  0  success\n  1  some files failed"), std::string::npos) << help;

    // The leading newline and two spaces make sure the text stands at the start of a row of the
    // table and not somewhere inside a sentence.
    for (const auto* line : { "\n  2  usage error", "\n  3  nothing could be read or written" })
        EXPECT_NE (help.find (line), std::string::npos) << line;
}

// A slip of the keys gets the nearest name; the message's start stays as it was.
TEST (PlovernCommand, UnknownNamesSuggestTheNearestOne)
{
    const auto folder = freshFolder ("suggestions");
    const auto good = folder.getChildFile ("good.wav");
    writeAudio (good, makeTestSignal (1, testRate, 0.2), testRate);
    const auto out = path (folder.getChildFile ("out.wav"));

    struct Case
    {
        std::vector<std::string> args;
        const char* message;
    };

    // The messages are compared whole, so the hint's place at the end counts too. Letter case does
    // not matter to the search, as PRESET and OUTPT show. "transmogrify" and "threshold" resemble
    // no known name and must get no hint. A preset typed with its category is answered with
    // category and name, one typed without it by the name alone.
    const Case cases[] = {
        { { "rendr" }, "plovern: unknown command 'rendr' (see 'plovern --help'); did you mean 'render'?\n" },
        { { "PRESET" }, "plovern: unknown command 'PRESET' (see 'plovern --help'); did you mean 'presets'?\n" },
        { { "transmogrify" }, "plovern: unknown command 'transmogrify' (see 'plovern --help')\n" },
        { { "render", path (good), "-o", out, "--tagret-lufs", "-16" }, "plovern: unknown option --tagret-lufs for 'render' (see 'plovern render --help'); did you mean '--target-lufs'?\n" },
        { { "render", path (good), "-o", out, "--quite" }, "plovern: unknown option --quite for 'render' (see 'plovern render --help'); did you mean '--quiet'?\n" },
        { { "params", "--jsno" }, "plovern: unknown option --jsno for 'params' (see 'plovern params --help'); did you mean '--json'?\n" },
        { { "render", path (good), "-o", out, "--preset", "Bus Glu" }, "plovern: unknown preset 'Bus Glu' (see 'plovern presets'); did you mean 'Bus Glue'?\n" },
        { { "render", path (good), "-o", out, "--preset", "mix bus: bus glu" }, "plovern: unknown preset 'mix bus: bus glu' (see 'plovern presets'); did you mean 'Mix Bus: Bus Glue'?\n" },
        { { "presets", "--show", "Bus Glu" }, "plovern: unknown preset 'Bus Glu' (see 'plovern presets'); did you mean 'Bus Glue'?\n" },
        { { "render", path (good), "-o", out, "--set", "fet_atack=3" }, "plovern: unknown parameter ID 'fet_atack' (see 'plovern params'); did you mean 'fet_attack'?\n" },
        { { "snapshot", path (folder.getChildFile ("s.png")), "--set", "OUTPT=1" }, "plovern: unknown parameter ID 'OUTPT' (see 'plovern params'); did you mean 'output'?\n" },
        { { "render", path (good), "-o", out, "--set", "threshold=-10" }, "plovern: unknown parameter ID 'threshold' (see 'plovern params')\n" },
    };

    for (const auto& c : cases)
    {
        // The cases carry no label, so the first and last argument, such as "render --quite", tell
        // them apart in a failure.
        SCOPED_TRACE (c.args[0] + " " + c.args.back());
        const auto result = runCli (c.args);
        EXPECT_EQ (result.exitCode, 2);
        EXPECT_EQ (result.err, c.message);
        EXPECT_EQ (result.out, "");
    }

    // One check for all the renders above, as they share this output path: not one of them may
    // have begun to write.
    EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
}

// A refused command leaves no trace: not even the --out-dir folder it would have made.
TEST (PlovernBatch, RefusedCommandCreatesNoOutputFolder)
{
    const auto folder = freshFolder ("refused-out-dir");
    const auto a = folder.getChildFile ("a.wav");
    const auto b = folder.getChildFile ("sub").getChildFile ("a.wav");
    // The second a.wav sits in a subfolder, so both inputs exist under the same file name and
    // would meet in one output folder.
    b.getParentDirectory().createDirectory();
    writeAudio (a, makeTestSignal (1, testRate, 0.2), testRate);
    writeAudio (b, makeTestSignal (1, testRate, 0.2), testRate);
    const auto outDir = folder.getChildFile ("out");

    // Each command is refused for a reason of its own: two outputs with one name, float samples in
    // FLAC, a block of zero, and an unknown parameter. Every one of them is sound apart from that.
    const std::vector<std::string> refusals[] = {
        { "render", path (a), path (b), "--out-dir", path (outDir) }, // both would be out/a.wav
        { "render", path (a), "--out-dir", path (outDir), "--format", "flac", "--bits", "32f" },
        { "render", path (a), "--out-dir", path (outDir), "--block", "0" },
        { "render", path (a), "--out-dir", path (outDir), "--set", "fet_atack=3" },
    };

    for (const auto& args : refusals)
    {
        SCOPED_TRACE (args.back());
        const auto result = runCli (args);
        EXPECT_EQ (result.exitCode, 2) << result.err;
        EXPECT_FALSE (outDir.exists());
    }

    // The same folder is now made by a command that is in order. This shows that the command does
    // create it by itself, so its absence after each refusal means something.
    const auto accepted = runCli ({ "render", path (a), "--out-dir", path (outDir), "--quiet" });
    EXPECT_EQ (accepted.exitCode, 0) << accepted.err;
    EXPECT_EQ (filesIn (outDir), juce::StringArray ({ "a.wav" }));
}

// A file name can hold any byte but '/' and NUL: printed raw, an escape
// sequence in one would drive the terminal and a newline would forge a line.
TEST (PlovernRender, ControlCharactersInNamesArePrintedEscaped)
{
    const auto folder = freshFolder ("control-characters");
    // The '[' ends the hex escape; a hex digit right after \x1b would be read as part of the
    // number. The name holds an escape sequence and a newline, the output name below a bell
    // character.
    const auto input = folder.getChildFile (juce::String ("red\x1b[31m\nline.wav"));
    writeAudio (input, makeTestSignal (1, testRate, 0.5), testRate);
    const auto output = folder.getChildFile ("out\x07.wav");

    const auto rendered = runCli ({ "render", path (input), "-o", path (output) });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.err;
    // The doubled backslashes stand for one printed backslash, so the newline is expected as the
    // four characters \x0a and the summary stays on one line.
    EXPECT_EQ (rendered.out.rfind ("red\\x1b[31m\\x0aline.wav -> out\\x07.wav  (", 0), 0u) << rendered.out;

    // The good file keeps the batch from failing altogether, so the status is 1, and the missing
    // one brings a control character into an error message.
    const auto failed = runCli ({ "render", path (input), path (folder.getChildFile ("gone\x1b.wav")), "--out-dir", path (folder.getChildFile ("o")) });
    EXPECT_EQ (failed.exitCode, 1) << failed.err;
    EXPECT_NE (failed.err.find ("gone\\x1b.wav: input file '"), std::string::npos) << failed.err;

    for (const auto* text : { &rendered.out, &rendered.err, &failed.out, &failed.err })
    {
        // The newline is not searched for, because the command's own lines end with one; the exact
        // text checked above covers it.
        EXPECT_EQ (text->find ('\x1b'), std::string::npos) << *text;
        EXPECT_EQ (text->find ('\x07'), std::string::npos) << *text;
    }

    // The JSON report keeps the name as it is, in JSON's own escapes.
    const auto report = runCli ({ "render", path (input), "-o", path (output), "--json", "-" });
    ASSERT_EQ (report.exitCode, 0) << report.err;
    EXPECT_NE (report.out.find ("red\\u001b[31m\\nline.wav"), std::string::npos) << report.out;
}

namespace
{
bool canUseTerminal()
{
    // command -v succeeds when the shell can find the program, and system then returns 0.
    return std::system ("command -v script >/dev/null 2>&1") == 0;
}

// What the shell command writes to the pseudo-terminal script(1) gives it.
std::string recordOnTerminal (const std::string& shellCommand)
{
    // -q drops script's own start and end messages and -c names the command to run. The session
    // file goes to /dev/null, since the output is taken from the pipe. The command is quoted as
    // one word here although its parts are already quoted, because script passes it to a second
    // shell.
    const auto command = "script -q -c " + shellQuoted (shellCommand) + " /dev/null </dev/null";
    std::string recorded;

    // If the shell cannot be started, the result is an empty string, and the searches for expected
    // text in the callers fail on it.
    if (auto* pipe = popen (command.c_str(), "r"))
    {
        char buffer[4096];

        // Appends by count, so zero bytes in the output do not cut it short. The loop ends when
        // the command has closed its side.
        for (size_t got; (got = fread (buffer, 1, sizeof (buffer), pipe)) > 0;)
            recorded.append (buffer, got);

        // pclose waits for the command to finish, so a file it wrote is complete by the time this
        // function returns.
        pclose (pipe);
    }

    return recorded;
}
} // namespace

// On a terminal a long render shows one status line, redrawn in place and
// cleared at the end; --quiet and a redirected standard error show none.
TEST (PlovernRender, StatusLineOnlyOnATerminal)
{
    if (! canUseTerminal())
        GTEST_SKIP() << "needs script(1) for a pseudo-terminal";

    const auto folder = freshFolder ("status-line");

    // Standard error on the terminal; block size 1 makes the demo take
    // seconds, past the line's first second.
    const auto onTerminal = [&folder] (const std::string& extra)
    {
        // The inner redirection takes standard output away, so what is recorded comes from
        // standard error alone. `extra` is put in as it stands and may hold several options.
        return recordOnTerminal (shellQuoted (PLOVERN_CLI_PATH) + " render --demo -o " + shellQuoted (path (folder.getChildFile ("out.wav")))
                                 + " --block 1 " + extra + " >/dev/null");
    };

    const auto shown = onTerminal ("");
    // Matches a line such as "42%  3.1x real time  0:07 left" behind a carriage return and the
    // sequence that clears to the end of the line; these two are what redraws it in place.
    const std::regex statusLine ("\r\x1b\\[K +[0-9]+%  [0-9]+\\.[0-9]x real time  [0-9]+:[0-5][0-9] left");
    EXPECT_TRUE (std::regex_search (shown, statusLine)) << shown;
    EXPECT_EQ (shown.find ('\n'), std::string::npos) << "a status line, not a line per update: " << shown;

    // Cleared at the end: nothing follows the last clear but the terminal's own bytes.
    const auto lastClear = shown.rfind ("\r\x1b[K");
    ASSERT_NE (lastClear, std::string::npos);
    // The clearing sequence is 4 bytes long: carriage return, escape, '[' and 'K'. After the last
    // one nothing but line-end characters may follow, so no remains of the status line are left on
    // the screen.
    EXPECT_EQ (shown.find_first_not_of ("\r\n", lastClear + 4), std::string::npos) << shown;

    // The percent sign is part of every status line, so its absence is enough to show that --quiet
    // printed none.
    EXPECT_EQ (onTerminal ("--quiet").find ('%'), std::string::npos);
}

// A batch on a terminal ends with one line per file; --verbose and a
// redirected standard output get every full summary.
TEST (PlovernBatch, CompactSummaryOnATerminal)
{
    if (! canUseTerminal())
        GTEST_SKIP() << "needs script(1) for a pseudo-terminal";

    const auto folder = freshFolder ("compact-summary");
    const auto a = folder.getChildFile ("a.wav");
    const auto b = folder.getChildFile ("b.wav");
    writeAudio (a, makeTestSignal (2, testRate, 1.0), testRate);
    // 0.2 s is less than the 400 ms block that EBU R128 loudness is measured over, so this file
    // has no loudness and its line has to say "too short".
    writeAudio (b, makeTestSignal (1, testRate, 0.2), testRate);
    const auto missing = path (folder.getChildFile ("missing.wav"));
    // A path that does not exist joins the two good files, so that the batch also contains a
    // failure to list.
    const auto render = shellQuoted (PLOVERN_CLI_PATH) + " render " + shellQuoted (path (a)) + " " + shellQuoted (path (b)) + " "
                        + shellQuoted (missing) + " --out-dir " + shellQuoted (path (folder.getChildFile ("out"))) + " -j 1";

    const auto compact = recordOnTerminal (render);
    // The lines end in \r\n because the terminal adds a carriage return to each newline. The minus
    // sign before the loudness figures is optional, so the pattern does not depend on the level of
    // the test signal.
    const std::regex lineOfA ("a\\.wav -> a\\.wav  1\\.0 s  -?[0-9]+\\.[0-9] -> -?[0-9]+\\.[0-9] LUFS  FET max [0-9]+\\.[0-9] dB  Opto max [0-9]+\\.[0-9] dB\r\n");
    EXPECT_TRUE (std::regex_search (compact, lineOfA)) << compact;
    EXPECT_NE (compact.find ("b.wav -> b.wav  0.2 s  too short -> too short LUFS"), std::string::npos) << compact;
    EXPECT_NE (compact.find ("missing.wav  FAILED\r\n"), std::string::npos) << compact;
    // "true peak" is a row of the full summary and serves as its mark: it must be missing from the
    // compact form and present in the other two.
    EXPECT_EQ (compact.find ("  true peak "), std::string::npos) << compact;

    const auto verbose = recordOnTerminal (render + " --verbose");
    EXPECT_NE (verbose.find ("  true peak "), std::string::npos) << verbose;
    EXPECT_FALSE (std::regex_search (verbose, lineOfA)) << verbose;

    // Here standard error is still on the terminal and only standard output goes to a file.
    // Getting the full summary shows that the choice depends on where standard output goes.
    recordOnTerminal (render + " >" + shellQuoted (path (folder.getChildFile ("summary.txt"))));
    EXPECT_NE (folder.getChildFile ("summary.txt").loadFileAsString().indexOf ("  true peak "), -1);
}
