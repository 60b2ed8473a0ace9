/*
 * Renders one audio source through the processor in blocks, measures it before and after, and
 * turns the figures into a summary and its printed text. render() checks the options, opens source
 * and targets, and prepares the processor; renderBlocks() then passes each block to BlockChain,
 * which works in place on one shared buffer. The meters gather figures across blocks and are read
 * after the last one. The audio writer has to be closed before finishAndCommit() puts the files in
 * place. Failures are exceptions, so a throw before that step skips the commit.
 */
#include "tools/plovern/Render.h"

#include "params/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "tools/offline/OfflineHost.h"
#include "tools/plovern/AudioInput.h"
#include "tools/plovern/Demo.h"
#include "tools/plovern/OutputFile.h"
#include "tools/plovern/Plot.h"

#include <ebur128.h>

#include <cmath>
#include <sys/stat.h>

namespace plovern
{
namespace
{
    // Samples per channel, inclusive: --block 65536 passes and 65537 is refused.
    constexpr int maxBlockSize = 65536;

    juce::String quoted (const juce::File& file)
    {
        return "'" + file.getFullPathName() + "'";
    }

    // The floor keeps log10 away from zero: a gain of 0 gives 20 * log10 (1e-9) = -180 dB, the
    // same value the summary's level fields start with. A gain of 0.5 gives about -6.0 dB.
    float gainToDb (double gain)
    {
        return (float) (20.0 * std::log10 (std::max (1.0e-9, gain)));
    }

    // Compares the paths first, then the files behind them, so two different spellings of one file
    // still count as the same.
    bool sameFile (const juce::File& a, const juce::File& b)
    {
        // Resolving the links here also matches a link whose target does not exist yet, where
        // stat() below would fail.
        if (a == b || a.getLinkedTarget() == b.getLinkedTarget())
            return true;

        struct stat first, second;

        // Device and inode together identify a file, which catches hard links and paths through
        // linked directories. If either file is missing its stat() fails and the answer is false;
        // the && order also means the structs are read only once both are filled.
        return stat (a.getFullPathName().toRawUTF8(), &first) == 0
               && stat (b.getFullPathName().toRawUTF8(), &second) == 0
               && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }

    struct OutputFormat
    {
        std::unique_ptr<juce::AudioFormat> format;
        // 32 stands for floating point throughout this code; 16 and 24 are integer depths.
        // addFigures() relies on that to decide whether a peak can clip.
        int bitsPerSample = 24;
        juce::String description;
    };

    // The extension picks the format and `bits` the depth; an empty `bits` derives the depth from
    // the input, which is why the reader must be open by now. The extension and depth rules are
    // repeated in checkRenderOptions(), so a new format or depth has to be added in both.
    OutputFormat chooseOutputFormat (const juce::File& output, const juce::String& bits, const juce::AudioFormatReader& input)
    {
        OutputFormat chosen;
        const auto extension = output.getFileExtension().toLowerCase();

        if (extension == ".wav")
            chosen.format = std::make_unique<juce::WavAudioFormat>();
        else if (extension == ".aif" || extension == ".aiff")
            chosen.format = std::make_unique<juce::AiffAudioFormat>();
        else if (extension == ".flac")
            chosen.format = std::make_unique<juce::FlacAudioFormat>();
        else
            throw usageError ("output " + quoted (output) + ": unknown audio format '" + extension + "' (use .wav, .aiff or .flac)");

        const auto isWav = extension == ".wav";

        if (bits.isEmpty())
        {
            // A float input stays float only in a WAV; to FLAC it becomes 24-bit. A 16-bit input
            // stays 16-bit in all three formats. Other depths, such as 8-bit or 32-bit integer,
            // end up at 24.
            if (input.usesFloatingPointData && isWav)
                chosen.bitsPerSample = 32;
            else if (input.bitsPerSample == 16)
                chosen.bitsPerSample = 16;
            else
                chosen.bitsPerSample = 24;
        }
        else if (bits == "16" || bits == "24")
        {
            chosen.bitsPerSample = bits.getIntValue();
        }
        else if (bits == "32f")
        {
            // Checked here as well as up front, because the writer created later is given this
            // depth without another look.
            if (! isWav)
                throw usageError ("--bits 32f needs a .wav output; AIFF and FLAC hold 16 or 24 bits");

            chosen.bitsPerSample = 32;
        }
        else
        {
            throw usageError ("--bits must be 16, 24 or 32f, not '" + bits + "'");
        }

        // Gives texts such as "24-bit FLAC" or "32-bit float WAV"; substring (1) drops the
        // extension's dot. A file named .aif reads "AIF", not "AIFF".
        chosen.description = (chosen.bitsPerSample == 32 ? juce::String ("32-bit float") : juce::String (chosen.bitsPerSample) + "-bit")
                             + " " + extension.substring (1).toUpperCase();
        return chosen;
    }

    // Histogram mode keeps the meter's memory fixed however long the file.
    struct LoudnessMeter
    {
        // The mode flags fix what can be asked later: integrated loudness, loudness range and true
        // peak each need theirs set here. The library takes a whole-number rate, so the rate is
        // rounded rather than cut off.
        LoudnessMeter (int numChannels, double sampleRate)
            : state (ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (sampleRate), EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM))
        {
            // ebur128_init returns null when it cannot allocate or does not accept the channel
            // count or rate. Throwing from the constructor means the destructor does not run, so
            // there is no null state to destroy.
            if (state == nullptr)
                throw Failure { "cannot measure loudness at " + juce::String (sampleRate) + " Hz" };
        }

        ~LoudnessMeter() { ebur128_destroy (&state); }

        // The library wants frames interleaved while JUCE keeps one array per channel: in stereo,
        // frame 2 of channel 1 goes to index 2 * 2 + 1 = 5. A non-finite sample becomes 0 instead
        // of being dropped, which keeps the timing of the 400 ms blocks and stops one NaN from
        // staying in the library's recursive filters.
        void add (const juce::AudioBuffer<float>& block, int numSamples)
        {
            const auto numChannels = block.getNumChannels();
            // The vector keeps its capacity, so after the first full block this no longer
            // allocates.
            interleaved.resize ((size_t) (numChannels * numSamples));

            for (int channel = 0; channel < numChannels; ++channel)
            {
                const auto* source = block.getReadPointer (channel);

                for (int i = 0; i < numSamples; ++i)
                    interleaved[(size_t) (i * numChannels + channel)] = std::isfinite (source[i]) ? source[i] : 0.0f;
            }

            ebur128_add_frames_float (state, interleaved.data(), (size_t) numSamples);
        }

        // Gives -infinity when no 400 ms block passed the loudness gate, as with silence or a very
        // short file. Callers test for that with std::isfinite before they show the number.
        double integratedLufs() const
        {
            double lufs = 0.0;
            ebur128_loudness_global (state, &lufs);
            return lufs;
        }

        // A difference between two loudness values, so it is in LU and has no -infinity case; with
        // nothing to compare it is 0, which levelsJson() in the report hides when the loudness
        // itself is not finite.
        double loudnessRangeLu() const
        {
            double range = 0.0;
            ebur128_loudness_range (state, &range);
            return range;
        }

        // The library reports each channel's oversampled peak as a linear gain, so the loudest
        // channel is found first and converted once. Channel peaks of 0.5 and 1.0 give 0 dBTP;
        // silence gives -180.
        double truePeakDb() const
        {
            double peak = 0.0;

            for (unsigned int channel = 0; channel < state->channels; ++channel)
            {
                double channelPeak = 0.0;

                if (ebur128_true_peak (state, channel, &channelPeak) == EBUR128_SUCCESS)
                    peak = std::max (peak, channelPeak);
            }

            return gainToDb (peak);
        }

        // Owned by this meter and freed in the destructor, hence no copies: two meters holding one
        // state would free it twice.
        ebur128_state* state;
        // Scratch space for add(), kept as a member to reuse its memory from block to block.
        std::vector<float> interleaved;

        JUCE_DECLARE_NON_COPYABLE (LoudnessMeter)
    };

    // A file's peak and RMS level (the summary's figures, not a meter's
    // ballistics). Non-finite samples are counted apart, so that one NaN does
    // not make the figures of everything else meaningless.
    struct LevelFigures
    {
        // Takes all channels together, so there is one peak and one RMS for the whole file.
        // blockPeak starts again with each call while the other fields keep growing; BlockChain
        // reads it for the plot before the next block arrives.
        void add (const juce::AudioBuffer<float>& block, int numSamples)
        {
            blockPeak = 0.0f;

            for (int channel = 0; channel < block.getNumChannels(); ++channel)
            {
                const auto* samples = block.getReadPointer (channel);

                for (int i = 0; i < numSamples; ++i)
                {
                    // Counted per channel, so a stereo frame with NaN on both sides adds 2. The
                    // skipped samples do not enter `count` either, which keeps the RMS an average
                    // of finite samples alone.
                    if (! std::isfinite (samples[i]))
                    {
                        ++nonFinite;
                        continue;
                    }

                    blockPeak = std::max (blockPeak, std::abs (samples[i]));
                    // Summed in double because a long file adds millions of tiny squares, which a
                    // float total would soon round away. Samples 0.6 and 0.8 give 0.36 + 0.64 =
                    // 1.0 over a count of 2, an RMS of 0.707 or -3.0 dB.
                    sumOfSquares += (double) samples[i] * (double) samples[i];
                    ++count;
                }
            }

            peak = std::max (peak, blockPeak);
        }

        float peakDb() const { return gainToDb (peak); }
        // With no finite sample at all the gain is taken as 0, which avoids dividing by zero and
        // reads as -180 dB.
        float rmsDb() const { return gainToDb (count > 0 ? std::sqrt (sumOfSquares / (double) count) : 0.0); }

        float blockPeak = 0.0f;
        float peak = 0.0f;
        double sumOfSquares = 0.0;
        // Finite samples over all channels, not frames.
        juce::int64 count = 0;
        juce::int64 nonFinite = 0;
    };

    // Takes one gain reduction reading per block and weights it by the block's length, so a short
    // last block does not pull the mean. A reading of 6 dB over 512 samples and 0 dB over 256
    // gives 3072 / 768 = 4 dB. The maximum starts at 0, so it is never negative.
    struct ReductionMeter
    {
        void add (float gainReductionDb, int numSamples)
        {
            maxDb = std::max (maxDb, gainReductionDb);
            weightedSum += (double) gainReductionDb * numSamples;
            count += numSamples;
        }

        float meanDb() const { return count > 0 ? (float) (weightedSum / (double) count) : 0.0f; }

        float maxDb = 0.0f;
        double weightedSum = 0.0;
        juce::int64 count = 0;
    };

    // Seven characters for the number, a space and a four-letter unit make 12, the column width
    // formatLoudness() pads to as well.
    juce::String formatLevel (float db, const char* unit)
    {
        return juce::String (db, 1).paddedLeft (' ', 7) + " " + unit;
    }

    juce::String formatLoudness (double lufs, bool tooShort)
    {
        // Loudness is -infinity both for silence and for a file under 400 ms; the number cannot
        // tell them apart, so the caller's length test picks the word.
        if (! std::isfinite (lufs))
            return juce::String (tooShort ? "too short" : "silent").paddedLeft (' ', 12);

        return juce::String (lufs, 1).paddedLeft (' ', 7) + " LUFS";
    }

    AudioInput openSource (const RenderOptions& options)
    {
        if (! options.demo)
            return openInput (options.input);

        // The demo has no file header, so its reader's own length stands in for the claim that
        // later messages quote.
        AudioInput demo;
        demo.reader = createDemoReader();
        demo.claimedLength = demo.reader->lengthInSamples;
        return demo;
    }

    // Each is absent when the run does not write it.
    struct OutputFiles
    {
        std::unique_ptr<OutputFile> audio, plot, state;
    };

    // Opening a file checks its target, so every target is checked before the
    // (possibly long) render starts.
    OutputFiles openOutputFiles (const RenderOptions& options)
    {
        OutputFiles files;

        // measureOnly leaves out the audio alone; the plot and the state file depend on whether
        // their own paths are set. A null pointer is how later steps know that a file is not
        // wanted.
        if (! options.measureOnly)
            files.audio = std::make_unique<OutputFile> (options.output, "output");

        if (options.plot != juce::File())
            files.plot = std::make_unique<OutputFile> (options.plot, "plot");

        if (options.saveState != juce::File())
            files.state = std::make_unique<OutputFile> (options.saveState, "state file");

        return files;
    }

    // Every file complete and synced before any of them replaces its target.
    void finishAndCommit (OutputFiles& files)
    {
        // The list holds raw pointers because unique_ptrs cannot be copied into it; files that are
        // not written appear as null and are skipped.
        for (auto* file : { files.audio.get(), files.plot.get(), files.state.get() })
            if (file != nullptr)
                file->finish();

        // Reached only if no finish() threw, so trouble completing the state file, the last in the
        // list, still leaves the audio target as it was.
        for (auto* file : { files.audio.get(), files.plot.get(), files.state.get() })
            if (file != nullptr)
                file->commit();
    }

    // Settings go in before prepareToPlay, as a host restores a project
    // before it starts streaming, so the smoothers start at their targets.
    EffectiveSettings prepareProcessor (VarlinProcessor& processor, const RenderOptions& options, int numChannels, double sampleRate)
    {
        applySettings (processor, options.settings);
        // Taken before any audio runs, so the summary and the plot title describe the settings the
        // render began with.
        auto effectiveSettings = describeEffectiveSettings (processor, options.settings);

        // The layout has to be settled before prepare(), since prepareToPlay is where a JUCE
        // processor sets itself up for its channels.
        if (! offline::setChannels (processor, numChannels))
            throw Failure { "the processor refused a " + (numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo()).getDescription() + " layout" };

        // options.blockSize is the largest block the processor is told to expect; renderBlocks()
        // sends that many samples or fewer.
        offline::prepare (processor, sampleRate, options.blockSize);
        return effectiveSettings;
    }

    // The processed audio's way into the output file; writes nothing when
    // there is no file (a measuring pass).
    struct AudioWriter
    {
        std::unique_ptr<juce::AudioFormatWriter> writer;
        // Not owned, and used for the error text. createWriter() sets it whenever there is a
        // writer, so write() can follow it without a null test.
        const OutputFile* file = nullptr;

        void write (const juce::AudioBuffer<float>& block, int numSamples) const
        {
            if (writer != nullptr && ! writer->writeFromAudioSampleBuffer (block, 0, numSamples))
                throw Failure { "writing " + quoted (file->getTarget()) + " failed ("
                                + (file->getError().isNotEmpty() ? file->getError() : juce::String ("disk full?")) + ")" };
        }

        // Destroying the writer also closes the stream it owns, so this has to happen before
        // finishAndCommit() completes the file.
        void close() { writer.reset(); } // writes the header's final lengths
    };

    AudioWriter createWriter (OutputFile* audioFile, OutputFormat& outputFormat, double sampleRate, int numChannels)
    {
        AudioWriter audio;
        audio.file = audioFile;

        if (audioFile == nullptr)
            return audio;

        auto stream = audioFile->openStream();
        // createWriterFor takes over the stream only when it succeeds. On failure it returns null
        // and `stream` still owns it, so the throw below closes it; on success it must be
        // released, or it would be deleted twice.
        audio.writer.reset (outputFormat.format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, outputFormat.bitsPerSample, {}, 0));

        if (audio.writer == nullptr)
            throw Failure { "cannot write " + outputFormat.description + " at " + juce::String (sampleRate) + " Hz with "
                            + juce::String (numChannels) + " channels" };

        stream.release(); // the writer owns it now
        return audio;
    }

    // Everything measured of the input and the output, block by block.
    struct RenderMeters
    {
        // `length` is what the reader states before the first block; renderBlocks() may find the
        // stream to be shorter.
        RenderMeters (int numChannels, double sampleRate, juce::int64 length)
            : inputLoudness (numChannels, sampleRate), outputLoudness (numChannels, sampleRate), plot (length, sampleRate)
        {
        }

        LoudnessMeter inputLoudness, outputLoudness;
        LevelFigures inputLevel, outputLevel;
        ReductionMeter fetReduction, optoReduction;
        PlotRecorder plot;
    };

    // One block's way from the input to the output: measured, processed,
    // measured again and written.
    struct BlockChain
    {
        // The three references are borrowed from render(), so the chain must not outlive the
        // processor, the meters or the writer.
        VarlinProcessor& processor;
        RenderMeters& meters;
        const AudioWriter& audio;
        float outputGainDb;
        // Computed from outputGainDb, so it has to be declared after it: members are initialised
        // in declaration order. decibelsToGain returns 0 at or below its floor, which is -100 dB
        // by default; the floor of -1000 keeps -120 dB as a gain of 0.000001 instead of silence.
        float outputGain = juce::Decibels::decibelsToGain (outputGainDb, -1000.0f);
        // Stays empty; processBlock just needs a buffer to be passed.
        juce::MidiBuffer midi {};

        void process (juce::AudioBuffer<float>& block, int numSamples, juce::int64 position)
        {
            // The input has to be measured first, because processBlock overwrites the same buffer
            // with its output.
            meters.inputLevel.add (block, numSamples);
            meters.inputLoudness.add (block, numSamples);

            processor.processBlock (block, midi);

            // Loaded once into locals so that the reduction meters and the plot get the same two
            // values for this block.
            const auto fetDb = processor.fetGainReductionDb.load();
            const auto optoDb = processor.optoGainReductionDb.load();
            meters.fetReduction.add (fetDb, numSamples);
            meters.optoReduction.add (optoDb, numSamples);

            // Comes before the output meters, so they measure what is written to the file, target
            // gain included. A gain of exactly 0 dB is skipped and leaves the samples untouched.
            if (outputGainDb != 0.0f)
                block.applyGain (0, numSamples, outputGain);

            meters.outputLevel.add (block, numSamples);
            meters.outputLoudness.add (block, numSamples);
            // Both blockPeak values belong to this block, since each add() above has just
            // restarted its own.
            meters.plot.addBlock (position, numSamples, meters.inputLevel.blockPeak, meters.outputLevel.blockPeak, fetDb, optoDb);

            audio.write (block, numSamples);
        }
    };

    // Streams the whole input through `chain`; returns the number of samples
    // rendered. A compressed stream's header length is only a claim: its reader
    // shortens the length when the stream ends early, so it is re-read after
    // every block.
    juce::int64 renderBlocks (juce::AudioFormatReader& reader, int blockSize, BlockChain& chain, const RenderProgress& progress)
    {
        const auto numChannels = (int) reader.numChannels;
        auto length = reader.lengthInSamples;
        juce::AudioBuffer<float> block (numChannels, blockSize);

        for (juce::int64 position = 0; position < length;)
        {
            auto numSamples = (int) std::min<juce::int64> (blockSize, length - position);
            // The last argument avoids reallocation: the buffer was made at full block size, so
            // this just changes the length it reports.
            block.setSize (numChannels, numSamples, false, false, true);

            if (! reader.read (&block, 0, numSamples, position, true, true))
                throw Failure { "reading the input failed at sample " + juce::String (position) };

            // Taking the minimum means the length can shrink but not grow. With a claim of 1000
            // and blocks of 512, the second read asks for 488 samples; if the reader then says
            // 700, 188 of them are real and the rest are dropped.
            length = std::min (length, reader.lengthInSamples);
            numSamples = (int) std::min<juce::int64> (numSamples, length - position);

            // The stream ended at or before this position, so the block holds no real audio and
            // must not reach the processor or the meters.
            if (numSamples <= 0)
                break;

            // Here the contents are kept, unlike in the resize before the read, because the block
            // already holds the samples about to be processed.
            block.setSize (numChannels, numSamples, true, false, true);
            chain.process (block, numSamples, position);
            position += numSamples;

            // An empty callback is the default and is skipped. The fraction uses the corrected
            // length, so it still ends at 1 when a stream proves shorter than claimed.
            if (progress)
                progress ((double) position / (double) length, (double) position / reader.sampleRate);
        }

        return length;
    }

    // numSamples gets the rendered length, not the header's claim; addWarnings() quotes it, so
    // this has to run first. The output name and format are filled in even for a measuring pass.
    RenderSummary describeFiles (const RenderOptions& options, const juce::AudioFormatReader& reader, const OutputFormat& outputFormat, juce::int64 length)
    {
        RenderSummary summary;
        summary.inputName = options.demo ? juce::String ("built-in demo") : options.input.getFileName();
        summary.outputName = options.output.getFileName();
        summary.outputFormat = outputFormat.description;
        summary.sampleRate = reader.sampleRate;
        summary.numChannels = (int) reader.numChannels;
        summary.numSamples = length;
        return summary;
    }

    void addWarnings (RenderSummary& summary, const RenderOptions& options, const AudioInput& input, const RenderMeters& meters)
    {
        if (input.isTruncated())
            summary.warnings.add ({ "truncated_input", "input " + quoted (options.input) + " is truncated: its header claims " + juce::String (input.claimedLength) + " samples, the file holds " + juce::String (summary.numSamples) + "; rendered what is there" });

        if (meters.inputLevel.nonFinite > 0)
            summary.warnings.add ({ "non_finite_input", "input " + quoted (options.input) + " holds " + juce::String (meters.inputLevel.nonFinite) + " NaN or infinite samples; levels and loudness leave them out" });

        if (meters.outputLevel.nonFinite > 0)
            summary.warnings.add ({ "non_finite_output", "the output holds " + juce::String (meters.outputLevel.nonFinite) + " NaN or infinite samples" });
    }

    void addFigures (RenderSummary& summary, const RenderMeters& meters, const OutputFormat& outputFormat)
    {
        summary.inputNonFinite = meters.inputLevel.nonFinite;
        summary.outputNonFinite = meters.outputLevel.nonFinite;
        summary.inputPeakDb = meters.inputLevel.peakDb();
        summary.outputPeakDb = meters.outputLevel.peakDb();
        summary.inputRmsDb = meters.inputLevel.rmsDb();
        summary.outputRmsDb = meters.outputLevel.rmsDb();
        summary.fetMaxDb = meters.fetReduction.maxDb;
        summary.fetMeanDb = meters.fetReduction.meanDb();
        summary.optoMaxDb = meters.optoReduction.maxDb;
        summary.optoMeanDb = meters.optoReduction.meanDb();
        // Integer formats cannot hold values beyond full scale, while 32-bit float can: a peak of
        // 1.2 counts as clipped at 24 bits but not at 32. Exactly 1.0 does not count. The test
        // uses the sample peak, not the true peak.
        summary.clipped = outputFormat.bitsPerSample != 32 && meters.outputLevel.peak > 1.0f;
        summary.inputLufs = meters.inputLoudness.integratedLufs();
        summary.outputLufs = meters.outputLoudness.integratedLufs();
        summary.inputTruePeakDb = meters.inputLoudness.truePeakDb();
        summary.outputTruePeakDb = meters.outputLoudness.truePeakDb();
        summary.inputRangeLu = meters.inputLoudness.loudnessRangeLu();
        summary.outputRangeLu = meters.outputLoudness.loudnessRangeLu();
    }

    void writePlot (OutputFile& file, const PlotRecorder& plot, const RenderSummary& summary)
    {
        // Needs the summary's names and settings, so render() fills those in before calling this.
        const auto title = summary.inputName + "  >  " + summary.outputName + "   |   " + summary.settings.title();

        auto plotStream = file.openStream();

        if (! juce::PNGImageFormat().writeImageToStream (plot.draw (title), *plotStream))
            throw Failure { "writing the plot " + quoted (file.getTarget()) + " failed" };
    }

    void writeState (OutputFile& file, VarlinProcessor& processor)
    {
        juce::MemoryBlock state;
        // Called after the last block, so this is the processor's state at the end of the render,
        // in the form a host would store in its project.
        processor.getStateInformation (state);
        auto stateStream = file.openStream();

        if (! stateStream->write (state.getData(), state.getSize()))
            throw Failure { "writing the state file " + quoted (file.getTarget()) + " failed" };
    }
} // namespace

void checkRenderOptions (const RenderOptions& options)
{
    if (options.blockSize < 1 || options.blockSize > maxBlockSize)
        throw usageError ("--block must be between 1 and " + juce::String (maxBlockSize));

    // Required for a measuring pass too: its extension still decides the format, and with it the
    // depth used for the clipping test.
    if (options.output == juce::File())
        throw usageError ("no output file given (-o OUT)");

    // The format's own checks, which do not need the input: a wrong extension
    // or bit depth is a mistake on the command line, found before any file.
    const auto extension = options.output.getFileExtension().toLowerCase();

    // Lower-casing first lets OUT.WAV through. chooseOutputFormat() accepts the same four
    // extensions.
    if (! juce::StringArray { ".wav", ".aif", ".aiff", ".flac" }.contains (extension))
        throw usageError ("output " + quoted (options.output) + ": unknown audio format '" + extension + "' (use .wav, .aiff or .flac)");

    if (options.bits.isNotEmpty() && ! juce::StringArray { "16", "24", "32f" }.contains (options.bits))
        throw usageError ("--bits must be 16, 24 or 32f, not '" + options.bits + "'");

    if (options.bits == "32f" && extension != ".wav")
        throw usageError ("--bits 32f needs a .wav output; AIFF and FLAC hold 16 or 24 bits");

    // The demo reads no file, so no output can overwrite its input. Paths that were not given are
    // empty and are skipped.
    if (! options.demo)
        for (const auto& target : { options.output, options.plot, options.saveState })
            if (target != juce::File() && sameFile (target, options.input))
                throw usageError ("output path " + quoted (target) + " is the input file");

    // Covers all three pairs. The state and plot pair needs no test for an unset plot, because its
    // empty path does not match a path that was given.
    if ((options.plot != juce::File() && sameFile (options.plot, options.output))
        || (options.saveState != juce::File() && (sameFile (options.saveState, options.output) || sameFile (options.saveState, options.plot))))
        throw usageError ("the audio, plot and state outputs need different paths");
}

RenderSummary render (const RenderOptions& options, const RenderProgress& progress)
{
    checkRenderOptions (options);

    auto input = openSource (options);
    // The reader belongs to `input`, so this reference holds as long as `input` stays in scope.
    auto& reader = *input.reader;
    const auto numChannels = (int) reader.numChannels;
    const auto sampleRate = reader.sampleRate;
    auto outputFormat = chooseOutputFormat (options.output, options.bits, reader);
    auto files = openOutputFiles (options);

    VarlinProcessor processor;
    const auto effectiveSettings = prepareProcessor (processor, options, numChannels, sampleRate);
    // Created before any audio is processed, so a rate or channel count the format cannot write is
    // reported at once and not after a long render.
    auto audio = createWriter (files.audio.get(), outputFormat, sampleRate, numChannels);

    RenderMeters meters (numChannels, sampleRate, reader.lengthInSamples);
    BlockChain chain { processor, meters, audio, options.outputGainDb };
    const auto length = renderBlocks (reader, options.blockSize, chain, progress);

    // A header may claim samples that the stream does not have, so emptiness is certain only after
    // reading. The throw comes before the commit, and no target is replaced.
    if (length <= 0)
        throw Failure { "input file " + quoted (options.input) + " holds no audio samples (its header claims "
                        + juce::String (input.claimedLength) + ")" };

    // Until the writer is gone the header does not have its final lengths, so the file is not yet
    // complete.
    audio.close();

    auto summary = describeFiles (options, reader, outputFormat, length);
    addWarnings (summary, options, input, meters);
    addFigures (summary, meters, outputFormat);
    // Read after the last block, so this is the value at the end of the file, not an average.
    summary.finalMatchGainDb = processor.matchGainDb.load();
    // JUCE keeps a switch parameter as a float, 0 for off and 1 for on, so halfway is the dividing
    // line.
    summary.gainMatchOn = processor.apvts.getRawParameterValue (params::id::gainMatch)->load() > 0.5f;
    summary.outputGainDb = options.outputGainDb;
    summary.settings = effectiveSettings;

    if (files.plot != nullptr)
        writePlot (*files.plot, meters.plot, summary);

    if (files.state != nullptr)
        writeState (*files.state, processor);

    // Comes last, since the plot and the state must be written before their files can be
    // completed.
    finishAndCommit (files);
    return summary;
}

bool isShorterThanLoudnessBlock (const RenderSummary& summary)
{
    // At 48000 Hz the limit is 19200 samples: 19199 is too short, and 19200 is just enough for one
    // block.
    return (double) summary.numSamples < 0.4 * summary.sampleRate;
}

juce::String formatSummary (const RenderSummary& summary)
{
    const auto tooShort = isShorterThanLoudnessBlock (summary);
    const auto seconds = (double) summary.numSamples / summary.sampleRate;
    juce::String text;
    // The channel text knows mono and takes every other count as stereo.
    text << printable (summary.inputName) << " -> " << printable (summary.outputName) << "  (" << juce::String (seconds, 1) << " s, "
         << juce::String (juce::roundToInt (summary.sampleRate)) << " Hz, " << (summary.numChannels == 1 ? "mono" : "stereo")
         << ", " << summary.outputFormat << ")\n";
    text << "  settings      " << summary.settings.title() << "\n";
    text << "                      input         output\n";
    text << "  peak          " << formatLevel (summary.inputPeakDb, "dBFS") << "   " << formatLevel (summary.outputPeakDb, "dBFS") << "\n";
    text << "  true peak     " << formatLevel ((float) summary.inputTruePeakDb, "dBTP") << "   " << formatLevel ((float) summary.outputTruePeakDb, "dBTP") << "\n";
    text << "  RMS           " << formatLevel (summary.inputRmsDb, "dBFS") << "   " << formatLevel (summary.outputRmsDb, "dBFS") << "\n";
    text << "  loudness      " << formatLoudness (summary.inputLufs, tooShort) << "   " << formatLoudness (summary.outputLufs, tooShort) << "\n";
    text << "  FET reduction    max " << juce::String (summary.fetMaxDb, 1).paddedLeft (' ', 5) << " dB   mean "
         << juce::String (summary.fetMeanDb, 1).paddedLeft (' ', 5) << " dB\n";
    text << "  Opto reduction   max " << juce::String (summary.optoMaxDb, 1).paddedLeft (' ', 5) << " dB   mean "
         << juce::String (summary.optoMeanDb, 1).paddedLeft (' ', 5) << " dB\n";
    // juce::String writes a minus sign but no plus, so the plus is added by hand for zero and
    // above.
    text << "  match gain      " << (summary.finalMatchGainDb >= 0.0f ? "+" : "") << juce::String (summary.finalMatchGainDb, 1) << " dB"
         << (summary.gainMatchOn ? "" : " (gain match off)") << "\n";

    if (summary.outputGainDb != 0.0f)
        text << "  target gain     " << (summary.outputGainDb >= 0.0f ? "+" : "") << juce::String (summary.outputGainDb, 2) << " dB\n";

    // Both tests are needed: a longer silent file also has no finite loudness, but there the
    // table's "silent" says enough. For example, 9600 samples at 48000 Hz are reported as 200 ms.
    if (tooShort && ! std::isfinite (summary.outputLufs))
        text << "  note: " << juce::roundToInt (seconds * 1000.0) << " ms is too short to measure loudness (EBU R128 needs 400 ms)\n";

    if (summary.clipped)
        text << "  note: the output peaks above 0 dBFS and was clipped in the " << summary.outputFormat
             << " file; lower --set output or use --bits 32f\n";

    return text;
}
} // namespace plovern
