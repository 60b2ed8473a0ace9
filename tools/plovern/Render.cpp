/*
 * Renders an input file or the built-in demo through the processor into an audio file, with a plot
 * and a saved state if asked for, and returns the measured figures as a summary that can be
 * printed as text. Options are checked first, then the input is opened, the output format chosen
 * and the targets opened, so that mistakes surface before the long work. Blocks pass through a
 * pipeline of reading, processing and writing steps, which share state only through the block
 * handed along and the members of one render object. When a gain has to be chosen from the
 * finished result, the processed audio goes to a temporary file and a second pass applies the
 * gain, measures and writes. The output files are finished and committed last, so a failure before
 * that point throws without any target having been replaced.
 */
#include "tools/plovern/Render.h"

#include "params/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "tools/offline/OfflineHost.h"
#include "tools/plovern/AudioInput.h"
#include "tools/plovern/BlockPipeline.h"
#include "tools/plovern/Demo.h"
#include "tools/plovern/Measure.h"
#include "tools/plovern/OutputFile.h"
#include "tools/plovern/Plot.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace plovern
{
namespace
{
    // Upper limit for --block, enforced by checkRenderOptions(). The reduction meters take one
    // reading per block, so a larger block also makes those figures coarser: at 48 kHz, 65536
    // samples is one reading every 1.37 seconds.
    constexpr int maxBlockSize = 65536;

    juce::String quoted (const juce::File& file)
    {
        return "'" + file.getFullPathName() + "'";
    }

    // Compares from cheap to thorough: the paths, then what symbolic links point to, then device
    // and inode, which also catches hard links and a file reached by two different paths. If
    // either file does not exist, stat() fails and the answer is false, so a new output never
    // counts as the input.
    bool sameFile (const juce::File& a, const juce::File& b)
    {
        if (a == b || a.getLinkedTarget() == b.getLinkedTarget())
            return true;

        struct stat first, second;

        return stat (a.getFullPathName().toRawUTF8(), &first) == 0
               && stat (b.getFullPathName().toRawUTF8(), &second) == 0
               && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }

    struct OutputFormat
    {
        std::unique_ptr<juce::AudioFormat> format;
        // 16, 24 or 32, where 32 stands for float throughout: the description and the clipping
        // test both rely on that.
        int bitsPerSample = 24;
        juce::String description;
    };

    // Picks the container from the extension and the depth from --bits or, without it, from the
    // input. The extension and --bits rules are repeated in checkRenderOptions(), which runs
    // before the input is open, so a new format has to be added in both places.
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
            // Without --bits the depth follows the input where the container can hold it. A float
            // input gives 32-bit float in a .wav but 24 bits in a .flac, a 16-bit input stays at
            // 16, and everything else, such as 8-bit or 32-bit integer, becomes 24.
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
            if (! isWav)
                throw usageError ("--bits 32f needs a .wav output; AIFF and FLAC hold 16 or 24 bits");

            chosen.bitsPerSample = 32;
        }
        else
        {
            throw usageError ("--bits must be 16, 24 or 32f, not '" + bits + "'");
        }

        // Gives texts such as "24-bit FLAC" or "32-bit float WAV"; substring (1) removes the
        // extension's dot.
        chosen.description = (chosen.bitsPerSample == 32 ? juce::String ("32-bit float") : juce::String (chosen.bitsPerSample) + "-bit")
                             + " " + extension.substring (1).toUpperCase();
        return chosen;
    }

    // Maximum and time-weighted mean of the gain reduction. Each reading is weighted by its
    // block's length, so short blocks at the end do not skew the mean: 2 dB over 100 samples and 6
    // dB over 300 give (200 + 1800) / 400 = 5 dB, not 4.
    struct ReductionMeter
    {
        void add (float gainReductionDb, int numSamples)
        {
            maxDb = std::max (maxDb, gainReductionDb);
            weightedSum += (double) gainReductionDb * numSamples;
            count += numSamples;
        }

        // Zero when nothing was added, which avoids dividing by zero.
        float meanDb() const { return count > 0 ? (float) (weightedSum / (double) count) : 0.0f; }

        float maxDb = 0.0f;
        double weightedSum = 0.0;
        juce::int64 count = 0;
    };

    // Pads the number to seven characters so that the summary's input and output columns line up.
    juce::String formatLevel (float db, const char* unit)
    {
        return juce::String (db, 1).paddedLeft (' ', 7) + " " + unit;
    }

    // A loudness that is not finite has no number to show, so a word takes its place. The word is
    // padded to 12 characters, the width of the seven-character number plus " LUFS", which keeps
    // the columns aligned.
    juce::String formatLoudness (double lufs, bool tooShort)
    {
        if (! std::isfinite (lufs))
            return juce::String (tooShort ? "too short" : "silent").paddedLeft (' ', 12);

        return juce::String (lufs, 1).paddedLeft (' ', 7) + " LUFS";
    }

    // The demo has no file header to make a claim, so its claimed length is taken from the reader
    // itself.
    AudioInput openSource (const RenderOptions& options)
    {
        if (! options.demo)
            return openInput (options.input);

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
        // Two separate loops on purpose: with finish() and commit() in one loop, a failure to
        // finish the plot would come after the audio had already replaced its target.
        for (auto* file : { files.audio.get(), files.plot.get(), files.state.get() })
            if (file != nullptr)
                file->finish();

        for (auto* file : { files.audio.get(), files.plot.get(), files.state.get() })
            if (file != nullptr)
                file->commit();
    }

    // Settings go in before prepareToPlay, as a host restores a project
    // before it starts streaming, so the smoothers start at their targets.
    EffectiveSettings prepareProcessor (VarlinProcessor& processor, const RenderOptions& options, int numChannels, double sampleRate)
    {
        applySettings (processor, options.settings);
        auto effectiveSettings = describeEffectiveSettings (processor, options.settings);

        if (! offline::setChannels (processor, numChannels))
            throw Failure { "the processor refused a " + (numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo()).getDescription() + " layout" };

        offline::prepare (processor, sampleRate, options.blockSize);
        return effectiveSettings;
    }

    // The processed audio's way into the output file.
    struct AudioWriter
    {
        std::unique_ptr<juce::AudioFormatWriter> writer;
        // Not owned, and used only for error texts. It points into FileRender's files, which are
        // declared before the writer and so outlive it.
        const OutputFile* file = nullptr;
        // Scratch for integer formats, kept between calls so that only the first one allocates.
        std::vector<int> converted;

        // What writeFromAudioSampleBuffer() does, with the same conversion and
        // the same chunks, so the same bytes: but without the two scratch
        // vectors it allocates and zeroes on every call.
        void write (const juce::AudioBuffer<float>& block, int numSamples)
        {
            if (writer == nullptr || numSamples <= 0)
                return;

            const auto numChannels = block.getNumChannels();
            auto written = true;

            if (writer->isFloatingPoint())
            {
                // JUCE's writer interface takes int pointers for either kind of sample. For a
                // float format the bits behind them are the floats themselves, so nothing is
                // converted and values beyond full scale survive.
                written = writer->write (const_cast<const int**> (reinterpret_cast<const int* const*> (block.getArrayOfReadPointers())), numSamples);
            }
            else
            {
                constexpr int scratchSize = 4096;
                // The scratch is shared out between the channels: 4096 samples a time for mono,
                // 2048 for stereo.
                const auto chunk = scratchSize / numChannels;
                converted.resize ((size_t) scratchSize);
                std::array<const int*, 3> channels {}; // mono or stereo, then the null that ends the list

                for (int start = 0; start < numSamples && written; start += chunk)
                {
                    const auto count = std::min (chunk, numSamples - start);

                    for (int channel = 0; channel < numChannels; ++channel)
                    {
                        // Each channel has its own fixed stretch of the scratch. In stereo the
                        // left starts at 0 and the right at 2048, even when the last chunk is
                        // shorter.
                        auto* destination = converted.data() + channel * chunk;
                        convertToInts (block.getReadPointer (channel, start), destination, count);
                        channels[(size_t) channel] = destination;
                    }

                    written = writer->write (channels.data(), count);
                }
            }

            if (! written)
                throw Failure { "writing " + quoted (file->getTarget()) + " failed ("
                                + (file->getError().isNotEmpty() ? file->getError() : juce::String ("disk full?")) + ")" };
        }

        // Full scale as the largest int, rounded as JUCE's writers round.
        static void convertToInts (const float* source, int* destination, int numSamples)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const double sample = source[i];

                if (sample <= -1.0)
                    destination[i] = std::numeric_limits<int>::min();
                else if (sample >= 1.0)
                    destination[i] = std::numeric_limits<int>::max();
                else
                    destination[i] = juce::roundToInt (std::numeric_limits<int>::max() * sample);
            }
        }

        // Has to run before the audio file is finished, or the header would be completed too late.
        // A second call does nothing, and write() ignores blocks once the writer is gone.
        void close() { writer.reset(); } // writes the header's final lengths
    };

    // Ownership of the stream changes hands only on success. If the format turns down the rate,
    // depth or channel count, it returns null and leaves the stream to the local pointer, which
    // frees it when the exception leaves. Releasing it any earlier would leak it in that case.
    AudioWriter createWriter (OutputFile* audioFile, OutputFormat& outputFormat, double sampleRate, int numChannels)
    {
        AudioWriter audio;
        audio.file = audioFile;

        if (audioFile == nullptr)
            return audio;

        auto stream = audioFile->openStream();
        audio.writer.reset (outputFormat.format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, outputFormat.bitsPerSample, {}, 0));

        if (audio.writer == nullptr)
            throw Failure { "cannot write " + outputFormat.description + " at " + juce::String (sampleRate) + " Hz with "
                            + juce::String (numChannels) + " channels" };

        stream.release(); // the writer owns it now
        return audio;
    }

    // What the summary shows of a signal.
    struct SignalMeters
    {
        SignalMeters (int numChannels, double sampleRate, bool measureRange)
            : loudness (numChannels, sampleRate, measureRange), truePeak (numChannels, sampleRate)
        {
        }

        // Returns the block's sample peak.
        float add (const juce::AudioBuffer<float>& block, int numSamples)
        {
            level.add (block, numSamples);
            loudness.add (block, numSamples);
            truePeak.add (block, numSamples);
            // The peak of the block just added, not of the whole signal; the plot draws it at the
            // block's position.
            return level.blockPeak;
        }

        LevelFigures level;
        LoudnessMeter loudness;
        TruePeakMeter truePeak;
    };

    struct Reductions
    {
        ReductionMeter fet, opto;
    };

    // Reads the input block by block. A compressed stream's header length is
    // only a claim: its reader shortens the length when the stream ends early,
    // so it is re-read after every block.
    struct InputBlocks
    {
        juce::AudioFormatReader& reader;
        int blockSize;
        juce::int64 position = 0;
        // Starts as the header's claim and can only shrink. Once read() has returned false it is
        // the real length, which the padding, the summary and the second pass build on.
        juce::int64 length = reader.lengthInSamples;

        // Fills the block with the next samples, or returns false at the end. Once false it stays
        // false, because position has then reached length, so the caller may go on asking while it
        // feeds padding.
        bool read (AudioBlock& block)
        {
            if (position >= length)
                return false;

            const auto numChannels = (int) reader.numChannels;
            auto numSamples = (int) std::min<juce::int64> (blockSize, length - position);
            block.audio.setSize (numChannels, numSamples, false, false, true);

            if (! reader.read (&block.audio, 0, numSamples, position, true, true))
                throw Failure { "reading the input failed at sample " + juce::String (position) };

            length = std::min (length, reader.lengthInSamples);
            // The reader may have found the real end during this very read. With a claim of 1000
            // samples, blocks of 512 and a real end at 600, the second block asks for 488, the
            // length drops to 600 and 88 samples are kept.
            numSamples = (int) std::min<juce::int64> (numSamples, length - position);

            if (numSamples <= 0)
                return false;

            // Shrinks the buffer with its contents kept, so later stages that go by the buffer's
            // size see only real samples.
            block.audio.setSize (numChannels, numSamples, true, false, true);
            block.numSamples = numSamples;
            block.position = position;
            block.length = length;
            block.padding = false;
            position += numSamples;
            return true;
        }
    };

    // At High quality the processor's output is `latency` samples later than
    // its input. The first `latency` output samples are dropped and as many
    // samples of silence fed after the input's end, so that output sample i
    // is input sample i's and the output is exactly as long as the input.
    // Without latency no block is padded or touched.
    struct LatencyCompensation
    {
        int latency;
        int blockSize;
        // Changed by pad() alone. align() reads only the latency, so the two can run on different
        // pipeline threads without a lock.
        juce::int64 paddingFed = 0;

        // Fills `block` with the next silence after the input's `length`
        // samples; false once the latency's worth has been fed.
        bool pad (AudioBlock& block, juce::int64 length)
        {
            const auto numSamples = (int) std::min<juce::int64> (blockSize, latency - paddingFed);

            if (numSamples <= 0)
                return false;

            block.audio.setSize (block.audio.getNumChannels(), numSamples, false, false, true);
            block.audio.clear();
            block.numSamples = numSamples;
            // Padding continues the input's own positions, which lets align() treat it like any
            // other block.
            block.position = length + paddingFed;
            block.length = length;
            block.padding = true;
            block.inputPeak = 0.0f;
            paddingFed += numSamples;
            return true;
        }

        // Drops what of a processed block comes before the aligned
        // output, moves the rest to the block's start and gives the block its
        // position in the output; false when nothing of it is left.
        bool align (AudioBlock& block) const
        {
            if (latency == 0)
                return true;

            // The part of this block that lies before input position `latency`, limited to the
            // block itself: nothing for later blocks, the whole block when it ends before that
            // point.
            const auto drop = (int) juce::jlimit<juce::int64> (0, block.numSamples, latency - block.position);

            if (drop > 0)
            {
                const auto kept = block.numSamples - drop;

                for (int channel = 0; channel < block.audio.getNumChannels(); ++channel)
                {
                    auto* samples = block.audio.getWritePointer (channel);
                    // memmove rather than memcpy, because source and destination overlap whenever
                    // fewer samples are dropped than kept.
                    std::memmove (samples, samples + drop, (size_t) kept * sizeof (float));
                }

                block.audio.setSize (block.audio.getNumChannels(), kept, true, false, true);
                block.numSamples = kept;
            }

            // Moves from the processor's timeline to the output file's. A block at 64 that lost 36
            // samples to a latency of 100 starts at 64 + 36 - 100 = 0.
            block.position += drop - latency;
            return block.numSamples > 0;
        }
    };

    // The processor and the static gain after it.
    struct EngineStage
    {
        VarlinProcessor& processor;
        Reductions& reductions;
        float outputGainDb;
        // The floor of -1000 dB replaces JUCE's default of -100, below which a gain would turn
        // into plain silence. It is computed from outputGainDb, which therefore has to be declared
        // first.
        float outputGain = juce::Decibels::decibelsToGain (outputGainDb, -1000.0f);
        juce::MidiBuffer midi {};

        void process (AudioBlock& block)
        {
            processor.processBlock (block.audio, midi);

            // Read right after processBlock(), so they belong to this block. They travel with it
            // to the plot, because by the time the writing step sees the block the processor may
            // be working on a later one.
            block.fetGainReductionDb = processor.fetGainReductionDb.load();
            block.optoGainReductionDb = processor.optoGainReductionDb.load();

            // The figures cover the input's duration, not the silence after it.
            if (! block.padding)
            {
                reductions.fet.add (block.fetGainReductionDb, block.numSamples);
                reductions.opto.add (block.optoGainReductionDb, block.numSamples);
            }

            // At exactly 0 dB the samples are left untouched, not multiplied by one.
            if (outputGainDb != 0.0f)
                block.audio.applyGain (0, block.numSamples, outputGain);
        }
    };

    // The processed audio as 32-bit floats in a hidden temporary file beside
    // the output, until the gain it is written with is known. The file goes
    // with this object, or with the signal that ends the command.
    class ScratchAudio
    {
    public:
        ScratchAudio (const juce::File& output, int channels)
            : file (output, "temporary audio"), stream (file.openStream()), numChannels (channels)
        {
            file.keepOffDisk();
        }

        void write (const juce::AudioBuffer<float>& block, int numSamples)
        {
            for (int channel = 0; channel < numChannels; ++channel)
            {
                const auto* samples = block.getReadPointer (channel);
                staged.insert (staged.end(), samples, samples + numSamples);
            }

            // Blocks are gathered into large writes, since small ones would cost a disk call each.
            // A block is never split, so the buffer can grow past the threshold by up to one
            // block.
            if (staged.size() >= stagedFloats)
                flush();
        }

        void startReading()
        {
            flush();
            // Closing the stream pushes out what it still buffers before the file is opened for
            // reading. No write() may follow, as there is no stream left to flush to.
            stream.reset();
            input = std::make_unique<juce::FileInputStream> (file.getTemporary());

            if (input->failedToOpen())
                throw Failure { "cannot read back the temporary audio " + quoted (file.getTemporary()) + ": " + input->getStatus().getErrorMessage() };

            buffered = std::make_unique<juce::BufferedInputStream> (*input, (int) (stagedFloats * sizeof (float)));
        }

        void read (juce::AudioBuffer<float>& block, int numSamples)
        {
            const auto bytes = (int) ((size_t) numSamples * sizeof (float));

            // A short read counts as a failure too, because the channels and blocks after it would
            // all be shifted.
            for (int channel = 0; channel < numChannels; ++channel)
                if (buffered->read (block.getWritePointer (channel), bytes) != bytes)
                    throw Failure { "reading back the temporary audio " + quoted (file.getTemporary()) + " failed" };
        }

    private:
        // 262144 floats, or 1 MiB: 131072 samples per channel in stereo. The read buffer has the
        // same size.
        static constexpr size_t stagedFloats = 1 << 18;

        void flush()
        {
            if (! staged.empty() && ! stream->write (staged.data(), staged.size() * sizeof (float)))
                throw Failure { "writing the temporary audio beside " + quoted (file.getTarget()) + " failed (" + file.getError() + ")" };

            staged.clear();
        }

        // The order of these members matters, as they are destroyed from last to first: the
        // buffered reader before the stream it reads from, and every stream before the file.
        OutputFile file;
        std::unique_ptr<juce::OutputStream> stream;
        int numChannels;
        std::vector<float> staged;
        std::unique_ptr<juce::FileInputStream> input;
        std::unique_ptr<juce::BufferedInputStream> buffered;
    };

    // What the writing pass needs of each block the processing pass made.
    struct BlockRecord
    {
        juce::int64 position;
        int numSamples;
    };

    // Fills in what is known without measuring. The length is passed in because the reader's
    // header may have claimed more samples than were found.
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

    void addWarnings (RenderSummary& summary, const RenderOptions& options, const AudioInput& input, const SignalMeters& inputMeters, const SignalMeters& outputMeters)
    {
        if (input.isTruncated())
            summary.warnings.add ({ "truncated_input", "input " + quoted (options.input) + " is truncated: its header claims " + juce::String (input.claimedLength) + " samples, the file holds " + juce::String (summary.numSamples) + "; rendered what is there" });

        if (inputMeters.level.nonFinite > 0)
            summary.warnings.add ({ "non_finite_input", "input " + quoted (options.input) + " holds " + juce::String (inputMeters.level.nonFinite) + " NaN or infinite samples; levels and loudness leave them out" });

        if (outputMeters.level.nonFinite > 0)
            summary.warnings.add ({ "non_finite_output", "the output holds " + juce::String (outputMeters.level.nonFinite) + " NaN or infinite samples" });
    }

    void addInputFigures (RenderSummary& summary, const SignalMeters& meters, const Reductions& reductions)
    {
        summary.inputNonFinite = meters.level.nonFinite;
        summary.inputPeakDb = meters.level.peakDb();
        summary.inputRmsDb = meters.level.rmsDb();
        summary.inputLufs = meters.loudness.integratedLufs();
        summary.inputTruePeakDb = gainToDb (meters.truePeak.peak());
        summary.inputRangeLu = meters.loudness.loudnessRangeLu();
        summary.fetMaxDb = reductions.fet.maxDb;
        summary.fetMeanDb = reductions.fet.meanDb();
        summary.optoMaxDb = reductions.opto.maxDb;
        summary.optoMeanDb = reductions.opto.meanDb();
    }

    void addOutputFigures (RenderSummary& summary, const SignalMeters& meters, const OutputFormat& outputFormat)
    {
        summary.outputNonFinite = meters.level.nonFinite;
        summary.outputPeakDb = meters.level.peakDb();
        summary.outputRmsDb = meters.level.rmsDb();
        // Integer formats cut off everything beyond full scale, while 32-bit float stores it. A
        // peak of exactly 1.0 still fits, hence the strict comparison.
        summary.clipped = outputFormat.bitsPerSample != 32 && meters.level.peak > 1.0f;
        summary.outputLufs = meters.loudness.integratedLufs();
        summary.outputTruePeakDb = gainToDb (meters.truePeak.peak());
        summary.outputRangeLu = meters.loudness.loudnessRangeLu();
    }

    void writePlot (OutputFile& file, const PlotRecorder& plot, const RenderSummary& summary)
    {
        const auto title = summary.inputName + "  >  " + summary.outputName + "   |   " + summary.settings.title();

        // Local to this function, so the stream is closed before finishAndCommit() gets to the
        // file.
        auto plotStream = file.openStream();

        if (! juce::PNGImageFormat().writeImageToStream (plot.draw (title), *plotStream))
            throw Failure { "writing the plot " + quoted (file.getTarget()) + " failed" };
    }

    void writeState (OutputFile& file, VarlinProcessor& processor)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        auto stateStream = file.openStream();

        if (! stateStream->write (state.getData(), state.getSize()))
            throw Failure { "writing the state file " + quoted (file.getTarget()) + " failed" };
    }
} // namespace

// Throws a usage error for the first option that does not fit. FileRender calls it before opening
// anything, so a mistake here leaves no file behind.
void checkRenderOptions (const RenderOptions& options)
{
    if (options.blockSize < 1 || options.blockSize > maxBlockSize)
        throw usageError ("--block must be between 1 and " + juce::String (maxBlockSize));

    if (options.output == juce::File())
        throw usageError ("no output file given (-o OUT)");

    // The format's own checks, which do not need the input: a wrong extension
    // or bit depth is a mistake on the command line, found before any file.
    const auto extension = options.output.getFileExtension().toLowerCase();

    if (! juce::StringArray { ".wav", ".aif", ".aiff", ".flac" }.contains (extension))
        throw usageError ("output " + quoted (options.output) + ": unknown audio format '" + extension + "' (use .wav, .aiff or .flac)");

    if (options.bits.isNotEmpty() && ! juce::StringArray { "16", "24", "32f" }.contains (options.bits))
        throw usageError ("--bits must be 16, 24 or 32f, not '" + options.bits + "'");

    if (options.bits == "32f" && extension != ".wav")
        throw usageError ("--bits 32f needs a .wav output; AIFF and FLAC hold 16 or 24 bits");

    // A demo render has no input file to overwrite. Plot and state paths that were not given are
    // empty and are skipped.
    if (! options.demo)
        for (const auto& target : { options.output, options.plot, options.saveState })
            if (target != juce::File() && sameFile (target, options.input))
                throw usageError ("output path " + quoted (target) + " is the input file");

    // An unset plot path needs no test of its own in the last comparison: a given state path never
    // equals an empty one, and stat() finds no file under an empty name.
    if ((options.plot != juce::File() && sameFile (options.plot, options.output))
        || (options.saveState != juce::File() && (sameFile (options.saveState, options.output) || sameFile (options.saveState, options.plot))))
        throw usageError ("the audio, plot and state outputs need different paths");
}

namespace
{
    // One render, from opening the files to committing them. Input,
    // processing, output: each on its own thread (see runBlockPipeline), and
    // with a gain chosen once the whole file is processed, through a
    // temporary file and a second, writing pass.
    class FileRender
    {
    public:
        // The initialisers run in the order the members are declared, and each needs the ones
        // before it: checked options, then the open input, then the format chosen from it. The
        // output files come last, so an unreadable input or an unsuitable format is reported
        // before any target is opened.
        FileRender (const RenderOptions& renderOptions, const GainChooser& chooser, const RenderProgress& progressCallback)
            : options (checked (renderOptions)), chooseGainDb (chooser), progress (progressCallback), input (openSource (options)), reader (*input.reader), numChannels ((int) reader.numChannels), sampleRate (reader.sampleRate), outputFormat (chooseOutputFormat (options.output, options.bits, reader)), files (openOutputFiles (options))
        {
        }

        RenderSummary run()
        {
            const auto effectiveSettings = prepareProcessor (processor, options, numChannels, sampleRate);
            audio = createWriter (files.audio.get(), outputFormat, sampleRate, numChannels);

            // Has to exist before processPass(), which tests it to decide on the gain, the
            // progress share and where the blocks go.
            if (chooseGainDb != nullptr)
                scratch = std::make_unique<ScratchAudio> (options.output, numChannels);

            // Laid out for the length the header claims, because the real one is known only after
            // the input has been read.
            if (files.plot != nullptr)
                plot.emplace (reader.lengthInSamples, sampleRate, numChannels);

            processPass();

            // Can be tested only now: a header may claim samples where the stream holds none, and
            // source.length settles during the pass.
            if (source.length <= 0)
                throw Failure { "input file " + quoted (options.input) + " holds no audio samples (its header claims "
                                + juce::String (input.claimedLength) + ")" };

            auto summary = describeFiles (options, reader, outputFormat, source.length);
            addInputFigures (summary, inputMeters, reductions);
            addOutputFigures (summary, outputMeters, outputFormat);
            summary.finalMatchGainDb = processor.matchGainDb.load();
            summary.gainMatchOn = processor.apvts.getRawParameterValue (params::id::gainMatch)->load() > 0.5f;
            summary.outputGainDb = options.outputGainDb;
            summary.settings = effectiveSettings;

            // The gain the whole processed file asks for; then the output is
            // measured and written as a render with that gain would have made it.
            if (scratch != nullptr)
            {
                // The chooser sees the output figures without any gain, since the engine ran at 0
                // dB. If it reads -20 LUFS and wants -14, it returns 6, the second pass multiplies
                // by about 2, and the output figures are then replaced by those of the gained
                // audio.
                summary.outputGainDb = (float) chooseGainDb (summary);
                writePass (summary.outputGainDb);
                addOutputFigures (summary, gainedMeters, outputFormat);
            }

            // Comes before finishAndCommit(), so that the header's final lengths are in the file
            // when it is finished.
            audio.close();
            addWarnings (summary, options, input, inputMeters, scratch != nullptr ? gainedMeters : outputMeters);

            if (files.plot != nullptr)
                writePlot (*files.plot, *plot, summary);

            if (files.state != nullptr)
                writeState (*files.state, processor);

            finishAndCommit (files);
            return summary;
        }

    private:
        static const RenderOptions& checked (const RenderOptions& options)
        {
            checkRenderOptions (options);
            return options;
        }

        // The share of the progress the processing pass takes.
        double processingShare() const { return scratch != nullptr ? 0.5 : 1.0; }

        // Each of the three steps keeps to its own state, which is why no lock is needed. Reading
        // uses source, inputMeters and the padding count, processing uses the engine and
        // reductions, and writing uses the plot, outputMeters, records, scratch and the audio
        // writer. Something new that two steps touch has to travel in the block instead.
        void processPass()
        {
            // With a chooser the engine adds no gain, so that the temporary file and the figures
            // shown to the chooser are the bare processed audio.
            EngineStage engine { processor, reductions, scratch != nullptr ? 0.0f : options.outputGainDb };
            // The latency is asked for after prepareProcessor(), when the settings, layout and
            // sample rate are in place.
            LatencyCompensation compensation { processor.getLatencySamples(), options.blockSize };
            const auto share = processingShare();

            runBlockPipeline (
                numChannels,
                options.blockSize,
                [&] (AudioBlock& block)
                {
                    if (source.read (block))
                    {
                        block.inputPeak = inputMeters.add (block.audio, block.numSamples);
                        return true;
                    }

                    // Reached only when the input is used up, so source.length is final here.
                    return compensation.pad (block, source.length);
                },
                [&] (AudioBlock& block)
                {
                    engine.process (block);
                    // Silence after the input lies beyond its length; the limit keeps progress
                    // from passing this pass's share.
                    const auto done = std::min (block.position + block.numSamples, block.length);

                    if (progress)
                        progress (share * (double) done / (double) block.length, (double) done / sampleRate);
                },
                [&] (AudioBlock& block)
                {
                    // Has to come before align(), which changes the block's position and size. The
                    // input's peak and the reductions belong at the input's position, the output
                    // at the aligned one.
                    if (plot && ! block.padding)
                        plot->addInput (block.position, block.numSamples, block.inputPeak, block.fetGainReductionDb, block.optoGainReductionDb);

                    // The block lay wholly within the latency, so there is nothing to measure or
                    // write.
                    if (! compensation.align (block))
                        return;

                    block.outputPeak = outputMeters.add (block.audio, block.numSamples);

                    if (scratch != nullptr)
                    {
                        records.push_back ({ block.position, block.numSamples });
                        scratch->write (block.audio, block.numSamples);
                        return;
                    }

                    writeOutput (block);
                });
        }

        // Reads the processed audio back, with the gain, into the output.
        void writePass (float gainDb)
        {
            const auto gain = juce::Decibels::decibelsToGain (gainDb, -1000.0f);
            const auto length = source.length;
            const auto processingSeconds = (double) length / sampleRate;
            const auto share = processingShare();
            size_t next = 0;
            scratch->startReading();

            runBlockPipeline (
                numChannels,
                options.blockSize,
                [&] (AudioBlock& block)
                {
                    if (next == records.size())
                        return false;

                    // Repeats the block sizes of the first pass, as the temporary file cannot be
                    // split up without them.
                    const auto& record = records[next++];
                    block.audio.setSize (numChannels, record.numSamples, false, false, true);
                    scratch->read (block.audio, record.numSamples);
                    block.numSamples = record.numSamples;
                    block.position = record.position;

                    // Applied before the block moves on, so that gainedMeters, the plot and the
                    // file all get the same gained samples.
                    if (gainDb != 0.0f)
                        block.audio.applyGain (0, block.numSamples, gain);

                    return true;
                },
                [&] (AudioBlock& block)
                {
                    block.outputPeak = gainedMeters.add (block.audio, block.numSamples);
                    const auto done = block.position + block.numSamples;

                    // Carries on where the first pass stopped. Halfway through writing a 60-second
                    // file the fraction is 0.5 + 0.5 * 0.5 = 0.75, and the seconds stand at 60 +
                    // 30 = 90.
                    if (progress)
                        progress (share + share * (double) done / (double) length, processingSeconds + (double) done / sampleRate);
                },
                [&] (AudioBlock& block)
                { writeOutput (block); });
        }

        // A block of the final output, at its place in the output file.
        void writeOutput (const AudioBlock& block)
        {
            if (plot)
                plot->addOutput (block.position, block.audio, block.numSamples, block.outputPeak);

            audio.write (block.audio, block.numSamples);
        }

        // The three references belong to the caller, so the object must not outlive the call that
        // made it. The order below matters as well: the meters and source are built from the
        // members above them, and the writer and the temporary audio are destroyed before files.
        const RenderOptions& options;
        const GainChooser& chooseGainDb;
        const RenderProgress& progress;
        AudioInput input;
        juce::AudioFormatReader& reader;
        const int numChannels;
        const double sampleRate;
        OutputFormat outputFormat;
        OutputFiles files;
        VarlinProcessor processor;
        AudioWriter audio;
        std::unique_ptr<ScratchAudio> scratch;
        std::vector<BlockRecord> records;
        SignalMeters inputMeters { numChannels, sampleRate, options.measureLoudnessRange };
        SignalMeters outputMeters { numChannels, sampleRate, options.measureLoudnessRange };
        // Stays empty unless writePass() runs; the figures then come from here and not from
        // outputMeters.
        SignalMeters gainedMeters { numChannels, sampleRate, options.measureLoudnessRange };
        Reductions reductions;
        std::optional<PlotRecorder> plot;
        InputBlocks source { reader, options.blockSize };
    };

    RenderSummary renderFile (const RenderOptions& options, const GainChooser& chooseGainDb, const RenderProgress& progress)
    {
        return FileRender (options, chooseGainDb, progress).run();
    }
} // namespace

RenderSummary render (const RenderOptions& options, const RenderProgress& progress)
{
    // The empty chooser compares equal to nullptr, which selects the single pass with
    // options.outputGainDb. It lives until this statement ends, long enough for the reference
    // FileRender keeps.
    return renderFile (options, {}, progress);
}

RenderSummary renderWithChosenGain (const RenderOptions& options, const GainChooser& chooseGainDb, const RenderProgress& progress)
{
    jassert (chooseGainDb != nullptr);
    return renderFile (options, chooseGainDb, progress);
}

bool isShorterThanLoudnessBlock (const RenderSummary& summary)
{
    // Loudness is measured over blocks of 400 ms. At 48 kHz that is 19200 samples, so 19199 are
    // too short and 19200 are enough.
    return (double) summary.numSamples < 0.4 * summary.sampleRate;
}

// Builds the text from the summary alone, so it can be called at any time after the render. The
// labels and padded numbers are laid out by hand under the "input" and "output" headings, and a
// longer label or unit means adjusting the other rows.
juce::String formatSummary (const RenderSummary& summary)
{
    const auto tooShort = isShorterThanLoudnessBlock (summary);
    const auto seconds = (double) summary.numSamples / summary.sampleRate;
    juce::String text;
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
    // String adds a minus sign but no plus, so the plus is put in front for zero and above.
    text << "  match gain      " << (summary.finalMatchGainDb >= 0.0f ? "+" : "") << juce::String (summary.finalMatchGainDb, 1) << " dB"
         << (summary.gainMatchOn ? "" : " (gain match off)") << "\n";

    // Left out at 0 dB. After a render with a chooser this is the chosen gain, otherwise the one
    // from the options.
    if (summary.outputGainDb != 0.0f)
        text << "  target gain     " << (summary.outputGainDb >= 0.0f ? "+" : "") << juce::String (summary.outputGainDb, 2) << " dB\n";

    // Explains the "too short" shown in the loudness row. With 2400 samples at 48 kHz it reports
    // 50 ms.
    if (tooShort && ! std::isfinite (summary.outputLufs))
        text << "  note: " << juce::roundToInt (seconds * 1000.0) << " ms is too short to measure loudness (EBU R128 needs 400 ms)\n";

    if (summary.clipped)
        text << "  note: the output peaks above 0 dBFS and was clipped in the " << summary.outputFormat
             << " file; lower --set output or use --bits 32f\n";

    return text;
}
} // namespace plovern
