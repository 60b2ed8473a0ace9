// The plovern command's files under faults: damaged inputs, full disks,
// interruptions and unusual output paths.
#include "CliFixtures.h"

#include "tools/plovern/OutputFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace clitest;

namespace
{
// Must be a whole number of hertz, since writeFloat64Wav casts it to int for its header. At this
// rate 0.1 s of signal is 4800 frames.
constexpr double testRate = 48000.0;

// Works on a copy, so a test can patch or shorten the bytes and write them back over the same
// file.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Writes the low byte first whatever the host's byte order: 0xffffff00 becomes 00 ff ff ff.
// Nothing checks the range, so offset + 4 must not exceed the block's size.
void putLittleEndian32 (juce::MemoryBlock& bytes, size_t offset, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        static_cast<juce::uint8*> (bytes.getData())[offset + (size_t) i] = (juce::uint8) (value >> (8 * i));
}

// Gives the position of the first match, the start of the four-letter id: the chunk's size field
// is 4 bytes further on and its contents 8. An id that isn't there gives npos, which the callers
// add to unchecked, so use it only on files known to hold the chunk.
size_t offsetOf (const juce::MemoryBlock& bytes, const char* chunkId)
{
    // The explicit length matters: built from the pointer alone, the string would end at the first
    // zero byte, which in a WAV header comes early.
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    return text.find (chunkId);
}

// A 64-bit float WAV, written by hand: the framework writes none.
void writeFloat64Wav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    const auto channels = audio.getNumChannels();
    const auto frames = audio.getNumSamples();
    juce::MemoryOutputStream out;
    // Eight bytes a sample: 4800 stereo frames make 76,800 bytes.
    const auto dataBytes = frames * channels * 8;
    out.write ("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the fmt chunk and
    // 8 for the data chunk's header make the 36.
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    // Format tag 3 is IEEE float; with tag 1 the 64-bit samples below would be declared as
    // integers.
    out.writeShort (3);
    out.writeShort ((short) channels);
    out.writeInt ((int) testRate);
    // Bytes a second, then bytes a frame: 768,000 and 16 for stereo. Both must agree with the 64
    // bits written after them.
    out.writeInt ((int) testRate * channels * 8);
    out.writeShort ((short) (channels * 8));
    out.writeShort (64);
    out.write ("data", 4);
    out.writeInt (dataBytes);

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.writeDouble ((double) audio.getSample (c, i));

    file.replaceWithData (out.getData(), out.getDataSize());
}

// Counts lines, not matches: a line that holds the text twice counts once, and a last line without
// a newline still counts.
int countLines (const std::string& text, const std::string& containing)
{
    int count = 0;
    std::istringstream lines (text);

    for (std::string line; std::getline (lines, line);)
        if (line.find (containing) != std::string::npos)
            ++count;

    return count;
}
} // namespace

// Each case writes a sound file and then damages it. The render must succeed with a single warning
// and keep the frames that are whole, dropping a partial one at the cut.
TEST (PlovernFiles, TruncatedInputsRenderWhatIsThere)
{
    const auto folder = freshFolder ("truncated-inputs");
    const auto signal = makeTestSignal (2, testRate, 0.1); // 4800 frames

    struct Case
    {
        const char* what;
        const char* name;
        // Gets the input path and must leave the damaged file there; the loop below renders
        // whatever it finds.
        std::function<void (const juce::File&)> make;
        int expectedFrames;
    };

    const Case cases[] = {
        { "WAV whose data chunk claims 4 GB", "claims.wav", [&signal] (const juce::File& file)
          {
              writeAudio (file, signal, testRate, 16);
              auto bytes = bytesOf (file);
              const auto data = offsetOf (bytes, "data");
              // Both sizes have to lie: offset 4 is the RIFF size, data + 4 the data chunk's. The
              // samples themselves stay whole, so all 4800 frames are expected although the header
              // claims over a thousand million.
              putLittleEndian32 (bytes, 4, 0xfffffff0u);
              putLittleEndian32 (bytes, data + 4, 0xffffff00u);
              file.replaceWithData (bytes.getData(), bytes.getSize());
          },
          4800 },
        { "WAV cut inside the data", "cut.wav", [&signal] (const juce::File& file)
          {
              writeAudio (file, signal, testRate, 24);
              const auto bytes = bytesOf (file);
              // A 24-bit stereo frame is 6 bytes. The cut keeps the chunk's 8-byte header, 1000
              // frames and 4 bytes of the next, which has its left sample but not all of its right
              // one and so must not be counted.
              file.replaceWithData (bytes.getData(), offsetOf (bytes, "data") + 8 + 1000 * 6 + 4);
          },
          1000 },
        { "AIFF cut inside the data", "cut.aiff", [&signal] (const juce::File& file)
          {
              writeAudio (file, signal, testRate, 16);
              const auto bytes = bytesOf (file);
              // SSND has 16 bytes before its samples: id, size, offset and block size, 4 each. At
              // 4 bytes a frame, 1500 whole frames and one stray byte remain.
              file.replaceWithData (bytes.getData(), offsetOf (bytes, "SSND") + 16 + 1500 * 4 + 1);
          },
          1500 },
        { "FLAC whose stream info claims 2^36 - 1 samples", "claims.flac", [&signal] (const juce::File& file)
          {
              writeAudio (file, signal, testRate, 16);
              auto bytes = bytesOf (file);
              // The total sample count is the low 36 bits of bytes 18-25.
              auto* data = static_cast<juce::uint8*> (bytes.getData());
              // Only the low half of byte 21 belongs to the count, as its top 4 bits; the high
              // half is part of the bits per sample and must survive, hence the OR. The next four
              // bytes give the other 32 bits.
              data[21] |= 0x0f;
              std::memset (data + 22, 0xff, 4);
              file.replaceWithData (bytes.getData(), bytes.getSize());
          },
          4800 },
        { "FLAC cut inside its second frame", "cut.flac", [&signal] (const juce::File& file)
          {
              writeAudio (file, signal, testRate, 16);
              const auto bytes = bytesOf (file);
              // The 4800 samples are coded as one frame of 4096 and one of 704. Losing the last 40
              // bytes spoils the second, and a FLAC frame is only usable whole, so 4096 remain.
              file.replaceWithData (bytes.getData(), bytes.getSize() - 40);
          },
          4096 },
        { "64-bit float WAV cut inside the data", "cut64.wav", [&signal] (const juce::File& file)
          {
              writeFloat64Wav (file, signal);
              const auto bytes = bytesOf (file);
              // At 16 bytes a frame this leaves 700 frames, then 9 bytes: a whole left sample and
              // one byte of the right.
              file.replaceWithData (bytes.getData(), offsetOf (bytes, "data") + 8 + 700 * 16 + 9);
          },
          700 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto input = folder.getChildFile (c.name);
        // Every case writes to this same path, so the exit code has to be checked before the
        // frames are counted: after a failed render an earlier case's output could still be here.
        const auto output = folder.getChildFile ("out.wav");
        c.make (input);

        // Timed because a render that believed the header would not end soon: 2^36 - 1 samples at
        // 48 kHz are over 16 days of audio. The 20 seconds below are a generous bound against
        // that, not a speed target.
        const auto started = std::chrono::steady_clock::now();
        const auto result = runCli ({ "render", path (input), "-o", path (output), "--quiet" });
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        ASSERT_EQ (result.exitCode, 0) << result.err;
        // The warning has to appear despite --quiet, and once only, however many reads run into
        // the missing part.
        EXPECT_EQ (countLines (result.err, "plovern: warning: "), 1) << result.err;
        EXPECT_NE (result.err.find ("is truncated"), std::string::npos) << result.err;
        EXPECT_EQ (readAudio (output).getNumSamples(), c.expectedFrames);
        EXPECT_LT (seconds, 20.0);
    }
}

// An AIFF whose marker and comment chunks claim 65535 entries but hold one
// each (a fuzzed file of this kind kept the reader busy for seconds, merging
// entries read from the zeros past its end): the reader keeps what is there.
TEST (PlovernFiles, AiffMarkerAndCommentCountsHoldOnlyWhatTheFileHas)
{
    constexpr int frames = 8;
    juce::MemoryOutputStream chunks;
    chunks.write ("COMM", 4);
    // The COMM size: 2 bytes for the channels, 4 for the frames, 2 for the bits and 10 for the
    // sample rate.
    chunks.writeIntBigEndian (18);
    chunks.writeShortBigEndian (1);
    chunks.writeIntBigEndian (frames);
    chunks.writeShortBigEndian (16);
    // The rate as an 80-bit extended float. The exponent 0x400e less the bias 16383 is 15, and the
    // mantissa starts with 0xac44, which is 44100, so the value is 44100 / 2^15 * 2^15.
    const juce::uint8 rate44100[] { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    chunks.write (rate44100, sizeof (rate44100));

    chunks.write ("MARK", 4);
    // The chunk's size is honest, only the count after it lies: 2 bytes of count and one 8-byte
    // marker (identifier 2, position 4, name 2).
    chunks.writeIntBigEndian (2 + 8);
    chunks.writeShortBigEndian ((short) 0xffff);
    chunks.writeShortBigEndian (1); // identifier
    chunks.writeIntBigEndian (0); // position
    chunks.writeShortBigEndian (0); // empty name, padded to an even length

    chunks.write ("COMT", 4);
    // Again an honest size: the count, then one comment of 10 bytes (time stamp 4, marker 2, text
    // length 2, text 2).
    chunks.writeIntBigEndian (2 + 10);
    chunks.writeShortBigEndian ((short) 0xffff);
    chunks.writeIntBigEndian (0); // time stamp
    chunks.writeShortBigEndian (1); // marker
    // The length of the text that follows, 2 bytes, which needs no padding.
    chunks.writeShortBigEndian (2);
    chunks.write ("hi", 2);

    chunks.write ("SSND", 4);
    // The 8 bytes are the offset and block size fields, both zero, ahead of 16 bytes of mono
    // 16-bit samples.
    chunks.writeIntBigEndian (8 + 2 * frames);
    chunks.writeIntBigEndian (0);
    chunks.writeIntBigEndian (0);
    chunks.writeRepeatedByte (0, 2 * frames);

    juce::MemoryOutputStream aiff;
    aiff.write ("FORM", 4);
    // The FORM size counts the "AIFF" type after it, hence the 4, but not the 8 bytes of "FORM"
    // and the size itself.
    aiff.writeIntBigEndian (4 + (int) chunks.getDataSize());
    aiff.write ("AIFF", 4);
    aiff << chunks.getMemoryBlock();

    juce::AiffAudioFormat format;
    // The stream must keep its own copy, as the memory block it is given is a temporary gone after
    // this statement. The reader owns the stream once it opens; the last argument has the stream
    // deleted if opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (aiff.getMemoryBlock(), true), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, frames);
    EXPECT_EQ (reader->metadataValues["NumCuePoints"], "1");
    EXPECT_EQ (reader->metadataValues["NumCueNotes"], "1");
    EXPECT_EQ (reader->metadataValues["CueNote0Text"], "hi");
    // Notes are numbered from 0, so this key would be a second comment, one the file doesn't have.
    EXPECT_FALSE (reader->metadataValues.containsKey ("CueNote1Text"));
}

// Float to double is exact and so is the way back, so both inputs hold the same samples and the
// outputs are compared for equality, without a tolerance.
TEST (PlovernFiles, Float64WavRendersLikeTheSameSamplesIn32Bit)
{
    const auto folder = freshFolder ("float64");
    const auto signal = makeTestSignal (2, testRate, 0.3);
    writeFloat64Wav (folder.getChildFile ("in64.wav"), signal);
    writeAudio (folder.getChildFile ("in32.wav"), signal, testRate, 32);

    for (const auto* name : { "in64", "in32" })
    {
        const auto result = runCli ({ "render", path (folder.getChildFile (juce::String (name) + ".wav")), "-o", path (folder.getChildFile (juce::String (name) + "-out.wav")), "--preset", "Bus Glue" });
        ASSERT_EQ (result.exitCode, 0) << name << ": " << result.err;
        // An intact 64-bit file must not cause a warning either.
        EXPECT_EQ (result.err, "");
    }

    const auto from64 = readAudio (folder.getChildFile ("in64-out.wav"));
    const auto from32 = readAudio (folder.getChildFile ("in32-out.wav"));
    // The lengths come first because the loop below indexes both buffers by the signal's length.
    ASSERT_EQ (from64.getNumSamples(), signal.getNumSamples());
    ASSERT_EQ (from32.getNumSamples(), signal.getNumSamples());

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            ASSERT_EQ (from64.getSample (c, i), from32.getSample (c, i)) << c << ", " << i;
}

TEST (PlovernFiles, NonFiniteInputIsReportedAndLeftOutOfTheFigures)
{
    const auto folder = freshFolder ("nan-input");
    auto signal = makeTestSignal (2, testRate, 1.0);
    const auto clean = folder.getChildFile ("clean.wav");
    // Written before the buffer is changed below, so the two files differ in two samples only.
    writeAudio (clean, signal, testRate, 32);

    // One bad sample in each channel, to show that both are checked. The file must be 32-bit
    // float: integer samples could not carry NaN or infinity.
    signal.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    signal.setSample (1, 2000, std::numeric_limits<float>::infinity());
    const auto poisoned = folder.getChildFile ("nan.wav");
    writeAudio (poisoned, signal, testRate, 32);

    const auto reference = runCli ({ "render", path (clean), "-o", path (folder.getChildFile ("clean-out.wav")) });
    const auto result = runCli ({ "render", path (poisoned), "-o", path (folder.getChildFile ("nan-out.wav")) });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    ASSERT_EQ (reference.exitCode, 0) << reference.err;

    EXPECT_NE (result.err.find ("holds 2 NaN or infinite samples"), std::string::npos) << result.err;
    // Whatever came in, the rendered file holds only finite samples.
    EXPECT_EQ (result.err.find ("the output holds"), std::string::npos) << result.err;

    // Two samples out of 96,000 change the input's figures by nothing visible.
    const auto cleanRms = summaryNumbers (reference.out, "RMS");
    const auto rms = summaryNumbers (result.out, "RMS");
    const auto loudness = summaryNumbers (result.out, "loudness");
    ASSERT_EQ (rms.size(), 2u) << result.out;
    ASSERT_EQ (cleanRms.size(), 2u) << reference.out;
    // A single NaN let into the sum would make the whole RMS NaN, and a comparison with NaN fails.
    EXPECT_NEAR (rms[0], cleanRms[0], 0.05f) << result.out;
    EXPECT_NEAR (summaryNumbers (result.out, "peak")[0], summaryNumbers (reference.out, "peak")[0], 0.1f) << result.out;
    ASSERT_FALSE (loudness.empty()) << result.out;
    // -70 LUFS is the absolute gate of the loudness measure, so a figure above it means that
    // blocks were counted. NaN would fail here too.
    EXPECT_GT (loudness[0], -70.0f) << result.out;
}

TEST (PlovernFiles, WriteErrorsCommitNothing)
{
    // A file size limit makes every write past it fail (EFBIG), as a full disk does
    // with ENOSPC, and works for root too. ulimit -f counts 512- or 1024-byte blocks
    // depending on the shell: 32 kB to 64 kB. Its signal, SIGXFSZ, would end the
    // command with the temporary file left behind unless the command ignores it,
    // so every case runs both as a shell starts it and with the signal ignored.
    const std::string limits[] = { "ulimit -f 64; ", "trap '' XFSZ; ulimit -f 64; " };
    const auto folder = freshFolder ("write-errors");
    const auto bigInput = folder.getChildFile ("big.wav");
    writeAudio (bigInput, makeTestSignal (2, testRate, 2.0), testRate, 24); // 576 kB

    // Separate from the input's folder, so that the listing after a run shows what the command
    // left and nothing else.
    const auto outputs = folder.getChildFile ("outputs");
    outputs.createDirectory();
    const auto existing = outputs.getChildFile ("existing.wav");

    struct Case
    {
        const char* what;
        std::vector<std::string> args;
    };

    const Case cases[] = {
        { "audio output", { "render", path (bigInput), "-o", path (existing), "--save-state", path (outputs.getChildFile ("s.state")) } },
        { "audio output with plot", { "render", path (bigInput), "-o", path (outputs.getChildFile ("new.wav")), "--plot", path (outputs.getChildFile ("p.png")) } },
        { "FLAC output", { "render", path (bigInput), "-o", path (outputs.getChildFile ("new.flac")), "--bits", "24" } },
        { "snapshot", { "snapshot", path (outputs.getChildFile ("editor.png")), "--scale", "2" } },
    };

    for (const auto& limit : limits)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (limit + c.what);
            // Restored before each run, so a run that touched the file can't hide behind the state
            // left by the one before.
            existing.replaceWithText ("an earlier render");

            const auto result = runCli (c.args, limit);

            EXPECT_EQ (result.exitCode, 3) << result.err; // nothing written
            EXPECT_EQ (countLines (result.err, "plovern: "), 1) << result.err;
            EXPECT_NE (result.err.find ("failed"), std::string::npos) << result.err;
            // The listing takes in hidden files, so a temporary file left behind fails here as
            // surely as a finished output would.
            EXPECT_EQ (filesIn (outputs), juce::StringArray ({ "existing.wav" }));
            EXPECT_EQ (existing.loadFileAsString(), "an earlier render");
        }
    }

    // The same runs without the limit succeed, so the limit is what failed them.
    const auto unlimited = runCli (cases[0].args);
    EXPECT_EQ (unlimited.exitCode, 0) << unlimited.err;
}

// Starts the real command in a child process, waits until its temporary files exist and sends the
// signal. The command must remove the files and still die of that signal.
TEST (PlovernFiles, InterruptedRenderLeavesNothingBehind)
{
    const auto folder = freshFolder ("interrupted");

    // The terminal (INT, QUIT, HUP), kill and timeout (TERM, ALRM, USR1) and a CPU time limit (XCPU).
    const int endingSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGXCPU };

    // A loudness target keeps the processed audio in a second hidden file
    // until the gain is known: that one goes too.
    struct Case
    {
        const char* what;
        std::vector<const char*> options;
        // How many files must be in the folder before the signal is sent; sooner, the second
        // temporary would go untested.
        int temporaries;
    };

    const Case cases[] = {
        { "plain", {}, 1 },
        { "loudness target", { "--target-lufs", "-20" }, 2 },
    };

    for (const auto& c : cases)
        for (const auto signalNumber : endingSignals)
        {
            SCOPED_TRACE (std::string (c.what) + ", " + strsignal (signalNumber));
            const auto output = folder.getChildFile ("demo.wav");

            const auto child = fork();
            // Must stop the test here: fork gives -1 on failure, and kill with -1 would signal
            // every process this user may signal.
            ASSERT_GE (child, 0);

            if (child == 0)
            {
                const auto devNull = open ("/dev/null", O_RDWR);
                dup2 (devNull, STDOUT_FILENO);
                dup2 (devNull, STDERR_FILENO);

                // whatever the test runner ignores, the command starts as a shell would start it
                for (const auto s : endingSignals)
                    signal (s, SIG_DFL);

                // SIGQUIT and SIGXCPU would dump a core
                const rlimit noCore { 0, 0 };
                setrlimit (RLIMIT_CORE, &noCore);

                // A named variable, as args holds a pointer into it that must stay valid until
                // execv.
                const auto outputPath = path (output);
                std::vector<const char*> args { PLOVERN_CLI_PATH, "render", "--demo", "-o", outputPath.c_str(), "--block", "16" };
                args.insert (args.end(), c.options.begin(), c.options.end());
                // execv finds the end of the arguments by this null pointer.
                args.push_back (nullptr);
                execv (PLOVERN_CLI_PATH, const_cast<char* const*> (args.data()));
                // Reached only if execv failed. _exit leaves out the exit handlers and buffered
                // output that the child inherited from the test runner; the parent then sees a
                // normal exit and fails the check for a signal.
                _exit (127);
            }

            // Wait for the hidden temporary files, then interrupt the render.
            bool sawTemporary = false;

            // Up to 20,000 waits of a millisecond, at least 20 seconds in all. The signal has to
            // arrive while the render is running: one that had finished would leave demo.wav and
            // exit normally, failing the checks below.
            for (int i = 0; i < 20000 && ! sawTemporary; ++i)
            {
                sawTemporary = filesIn (folder).size() >= c.temporaries;

                if (! sawTemporary)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            kill (child, signalNumber);
            int status = 0;
            // The child must be gone before the folder is listed, since it may still be deleting
            // its files when kill returns.
            waitpid (child, &status, 0);

            EXPECT_TRUE (sawTemporary);
            // Cleaning up and then calling exit would not do, not even with a code such as 130:
            // the status must say that the signal ended the process, as shells and timeout tools
            // rely on it.
            EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber) << "status " << status;
            EXPECT_TRUE (filesIn (folder).isEmpty()) << filesIn (folder).joinIntoString (", ");
        }
}

TEST (PlovernFiles, OutputPathsThatNeedCare)
{
    const auto folder = freshFolder ("output-paths");
    const auto input = folder.getChildFile ("in.wav");
    writeAudio (input, makeTestSignal (1, testRate, 0.1), testRate, 16);
    const auto inputFrames = readAudio (input).getNumSamples();

    // A symbolic link is written through: the link stays, its target gets the audio.
    const auto realFolder = folder.getChildFile ("real");
    realFolder.createDirectory();
    const auto realTarget = realFolder.getChildFile ("target.wav");
    realTarget.replaceWithText ("old");
    // Permissions unlike the 0644 that a new file gets under the common umask of 022, so a
    // replacement that didn't carry them over would show.
    chmod (realTarget.getFullPathName().toRawUTF8(), 0640);
    const auto link = folder.getChildFile ("link.wav");
    // The link's text is relative, and so resolved from the folder that holds the link, not from
    // the working directory of the command.
    ASSERT_EQ (symlink ("real/target.wav", link.getFullPathName().toRawUTF8()), 0);

    auto result = runCli ({ "render", path (input), "-o", path (link), "--quiet" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (readAudio (realTarget).getNumSamples(), inputFrames);
    EXPECT_EQ (filesIn (realFolder), juce::StringArray ({ "target.wav" }));

    struct stat info
    {
    };
    ASSERT_EQ (stat (realTarget.getFullPathName().toRawUTF8(), &info), 0);
    // The mask strips the file type, which st_mode holds above the permission bits.
    EXPECT_EQ (info.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";

    // Names at the length limit of a folder entry.
    for (const auto length : { 250, 255 })
    {
        const auto name = std::string ((size_t) length - 4, 'n') + ".wav";
        const auto longOutput = folder.getChildFile (name);
        result = runCli ({ "render", path (input), "-o", path (longOutput), "--quiet" });
        ASSERT_EQ (result.exitCode, 0) << length << ": " << result.err;
        EXPECT_EQ (readAudio (longOutput).getNumSamples(), inputFrames) << length;
        longOutput.deleteFile();
    }

    // The long outputs were deleted in the loop, so anything extra here was left by a render.
    EXPECT_EQ (filesIn (folder), juce::StringArray ({ "in.wav", "link.wav", "real" }));
}

// The names are checked directly, without a render. They must differ between calls, stay hidden
// and fit in 255 bytes without splitting a character.
TEST (PlovernFiles, TemporaryNamesAreUniqueAndFitTheNameLimit)
{
    struct Case
    {
        const char* what;
        juce::String name;
    };

    const Case cases[] = {
        { "short", "out.wav" },
        { "255 bytes", juce::String::repeatedString ("x", 251) + ".wav" },
        { "255 bytes of two-byte characters", juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 125) + "x.wav" },
    };

    for (const auto& c : cases)
    {
        const auto first = plovern::OutputFile::temporaryNameFor (c.name);
        const auto second = plovern::OutputFile::temporaryNameFor (c.name);

        EXPECT_NE (first, second) << c.what;
        EXPECT_LE (first.getNumBytesAsUTF8(), 255u) << c.what;
        EXPECT_TRUE (first.startsWith (".")) << c.what;
        // Shortening at a byte count could cut a two-byte character in half, and the name would no
        // longer be valid UTF-8.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (first.toRawUTF8(), 1000)) << c.what;
        // The start of the output's name stays readable. A name under 20 characters must be there
        // whole, as in ".out.wav".
        EXPECT_TRUE (first.startsWith ("." + c.name.substring (0, 20))) << c.what;
    }
}
