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
    constexpr int maxBlockSize = 65536;

    juce::String quoted (const juce::File& file)
    {
        return "'" + file.getFullPathName() + "'";
    }

    float gainToDb (double gain)
    {
        return (float) (20.0 * std::log10 (std::max (1.0e-9, gain)));
    }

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
        int bitsPerSample = 24;
        juce::String description;
    };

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
            throw Failure { "output " + quoted (output) + ": unknown audio format '" + extension + "' (use .wav, .aiff or .flac)" };

        const auto isWav = extension == ".wav";

        if (bits.isEmpty())
        {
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
                throw Failure { "--bits 32f needs a .wav output; AIFF and FLAC hold 16 or 24 bits" };

            chosen.bitsPerSample = 32;
        }
        else
        {
            throw Failure { "--bits must be 16, 24 or 32f, not '" + bits + "'" };
        }

        chosen.description = (chosen.bitsPerSample == 32 ? juce::String ("32-bit float") : juce::String (chosen.bitsPerSample) + "-bit")
                             + " " + extension.substring (1).toUpperCase();
        return chosen;
    }

    // Histogram mode keeps the meter's memory fixed however long the file.
    struct LoudnessMeter
    {
        LoudnessMeter (int numChannels, double sampleRate)
            : state (ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (sampleRate), EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM))
        {
            if (state == nullptr)
                throw Failure { "cannot measure loudness at " + juce::String (sampleRate) + " Hz" };
        }

        ~LoudnessMeter() { ebur128_destroy (&state); }

        void add (const juce::AudioBuffer<float>& block, int numSamples)
        {
            const auto numChannels = block.getNumChannels();
            interleaved.resize ((size_t) (numChannels * numSamples));

            for (int channel = 0; channel < numChannels; ++channel)
            {
                const auto* source = block.getReadPointer (channel);

                for (int i = 0; i < numSamples; ++i)
                    interleaved[(size_t) (i * numChannels + channel)] = std::isfinite (source[i]) ? source[i] : 0.0f;
            }

            ebur128_add_frames_float (state, interleaved.data(), (size_t) numSamples);
        }

        double integratedLufs() const
        {
            double lufs = 0.0;
            ebur128_loudness_global (state, &lufs);
            return lufs;
        }

        double loudnessRangeLu() const
        {
            double range = 0.0;
            ebur128_loudness_range (state, &range);
            return range;
        }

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

        ebur128_state* state;
        std::vector<float> interleaved;

        JUCE_DECLARE_NON_COPYABLE (LoudnessMeter)
    };

    // A file's peak and RMS level (the summary's figures, not a meter's
    // ballistics). Non-finite samples are counted apart, so that one NaN does
    // not make the figures of everything else meaningless.
    struct LevelFigures
    {
        void add (const juce::AudioBuffer<float>& block, int numSamples)
        {
            blockPeak = 0.0f;

            for (int channel = 0; channel < block.getNumChannels(); ++channel)
            {
                const auto* samples = block.getReadPointer (channel);

                for (int i = 0; i < numSamples; ++i)
                {
                    if (! std::isfinite (samples[i]))
                    {
                        ++nonFinite;
                        continue;
                    }

                    blockPeak = std::max (blockPeak, std::abs (samples[i]));
                    sumOfSquares += (double) samples[i] * (double) samples[i];
                    ++count;
                }
            }

            peak = std::max (peak, blockPeak);
        }

        float peakDb() const { return gainToDb (peak); }
        float rmsDb() const { return gainToDb (count > 0 ? std::sqrt (sumOfSquares / (double) count) : 0.0); }

        float blockPeak = 0.0f;
        float peak = 0.0f;
        double sumOfSquares = 0.0;
        juce::int64 count = 0;
        juce::int64 nonFinite = 0;
    };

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

    juce::String formatLevel (float db, const char* unit)
    {
        return juce::String (db, 1).paddedLeft (' ', 7) + " " + unit;
    }

    juce::String formatLoudness (double lufs, bool tooShort)
    {
        if (! std::isfinite (lufs))
            return juce::String (tooShort ? "too short" : "silent").paddedLeft (' ', 12);

        return juce::String (lufs, 1).paddedLeft (' ', 7) + " LUFS";
    }
} // namespace

RenderSummary render (const RenderOptions& options, const std::function<void (double)>& progress)
{
    if (options.blockSize < 1 || options.blockSize > maxBlockSize)
        throw Failure { "--block must be between 1 and " + juce::String (maxBlockSize) };

    if (options.output == juce::File())
        throw Failure { "no output file given (-o OUT)" };

    if (! options.demo)
        for (const auto& target : { options.output, options.plot, options.saveState })
            if (target != juce::File() && sameFile (target, options.input))
                throw Failure { "output path " + quoted (target) + " is the input file" };

    if ((options.plot != juce::File() && sameFile (options.plot, options.output))
        || (options.saveState != juce::File() && (sameFile (options.saveState, options.output) || sameFile (options.saveState, options.plot))))
        throw Failure { "the audio, plot and state outputs need different paths" };

    AudioInput input;

    if (options.demo)
    {
        input.reader = createDemoReader();
        input.claimedLength = input.reader->lengthInSamples;
    }
    else
    {
        input = openInput (options.input);
    }

    auto& reader = input.reader;
    const auto numChannels = (int) reader->numChannels;
    const auto sampleRate = reader->sampleRate;
    // A compressed stream's header length is only a claim: its reader shortens
    // the length when the stream ends early, so the loop below re-reads it.
    auto length = reader->lengthInSamples;
    auto outputFormat = chooseOutputFormat (options.output, options.bits, *reader);

    // Every target is checked before the (possibly long) render starts.
    std::unique_ptr<OutputFile> audioFile, plotFile, stateFile;

    if (! options.measureOnly)
        audioFile = std::make_unique<OutputFile> (options.output, "output");

    if (options.plot != juce::File())
        plotFile = std::make_unique<OutputFile> (options.plot, "plot");

    if (options.saveState != juce::File())
        stateFile = std::make_unique<OutputFile> (options.saveState, "state file");

    // Settings go in before prepareToPlay, as a host restores a project
    // before it starts streaming, so the smoothers start at their targets.
    VarlinProcessor processor;
    applySettings (processor, options.settings);
    const auto effectiveSettings = describeEffectiveSettings (processor, options.settings);

    if (! offline::setChannels (processor, numChannels))
        throw Failure { "the processor refused a " + (numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo()).getDescription() + " layout" };

    offline::prepare (processor, sampleRate, options.blockSize);

    std::unique_ptr<juce::AudioFormatWriter> writer;

    if (audioFile != nullptr)
    {
        auto stream = audioFile->openStream();
        writer.reset (outputFormat.format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, outputFormat.bitsPerSample, {}, 0));

        if (writer == nullptr)
            throw Failure { "cannot write " + outputFormat.description + " at " + juce::String (sampleRate) + " Hz with "
                            + juce::String (numChannels) + " channels" };

        stream.release(); // the writer owns it now
    }

    const auto outputGain = juce::Decibels::decibelsToGain (options.outputGainDb, -1000.0f);

    LoudnessMeter inputLoudness (numChannels, sampleRate), outputLoudness (numChannels, sampleRate);
    LevelFigures inputLevel, outputLevel;
    ReductionMeter fetReduction, optoReduction;
    PlotRecorder plot (length, sampleRate);

    juce::AudioBuffer<float> block (numChannels, options.blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 position = 0; position < length;)
    {
        auto numSamples = (int) std::min<juce::int64> (options.blockSize, length - position);
        block.setSize (numChannels, numSamples, false, false, true);

        if (! reader->read (&block, 0, numSamples, position, true, true))
            throw Failure { "reading the input failed at sample " + juce::String (position) };

        length = std::min (length, reader->lengthInSamples);
        numSamples = (int) std::min<juce::int64> (numSamples, length - position);

        if (numSamples <= 0)
            break;

        block.setSize (numChannels, numSamples, true, false, true);

        inputLevel.add (block, numSamples);
        inputLoudness.add (block, numSamples);

        processor.processBlock (block, midi);

        const auto fetDb = processor.fetGainReductionDb.load();
        const auto optoDb = processor.optoGainReductionDb.load();
        fetReduction.add (fetDb, numSamples);
        optoReduction.add (optoDb, numSamples);

        if (options.outputGainDb != 0.0f)
            block.applyGain (0, numSamples, outputGain);

        outputLevel.add (block, numSamples);
        outputLoudness.add (block, numSamples);
        plot.addBlock (position, numSamples, inputLevel.blockPeak, outputLevel.blockPeak, fetDb, optoDb);

        if (writer != nullptr && ! writer->writeFromAudioSampleBuffer (block, 0, numSamples))
            throw Failure { "writing " + quoted (options.output) + " failed ("
                            + (audioFile->getError().isNotEmpty() ? audioFile->getError() : juce::String ("disk full?")) + ")" };

        position += numSamples;

        if (progress)
            progress ((double) position / (double) length);
    }

    if (length <= 0)
        throw Failure { "input file " + quoted (options.input) + " holds no audio samples (its header claims "
                        + juce::String (input.claimedLength) + ")" };

    writer.reset(); // writes the header's final lengths

    RenderSummary summary;
    summary.inputName = options.demo ? juce::String ("built-in demo") : options.input.getFileName();
    summary.outputName = options.output.getFileName();
    summary.outputFormat = outputFormat.description;
    summary.sampleRate = sampleRate;
    summary.numChannels = numChannels;
    summary.numSamples = length;
    summary.inputNonFinite = inputLevel.nonFinite;
    summary.outputNonFinite = outputLevel.nonFinite;

    if (input.isTruncated())
        summary.warnings.add ("input " + quoted (options.input) + " is truncated: its header claims "
                              + juce::String (input.claimedLength) + " samples, the file holds "
                              + juce::String (length) + "; rendered what is there");

    if (inputLevel.nonFinite > 0)
        summary.warnings.add ("input " + quoted (options.input) + " holds " + juce::String (inputLevel.nonFinite)
                              + " NaN or infinite samples; levels and loudness leave them out");

    if (outputLevel.nonFinite > 0)
        summary.warnings.add ("the output holds " + juce::String (outputLevel.nonFinite) + " NaN or infinite samples");
    summary.inputPeakDb = inputLevel.peakDb();
    summary.outputPeakDb = outputLevel.peakDb();
    summary.inputRmsDb = inputLevel.rmsDb();
    summary.outputRmsDb = outputLevel.rmsDb();
    summary.fetMaxDb = fetReduction.maxDb;
    summary.fetMeanDb = fetReduction.meanDb();
    summary.optoMaxDb = optoReduction.maxDb;
    summary.optoMeanDb = optoReduction.meanDb();
    summary.finalMatchGainDb = processor.matchGainDb.load();
    summary.gainMatchOn = processor.apvts.getRawParameterValue (params::id::gainMatch)->load() > 0.5f;
    summary.clipped = outputFormat.bitsPerSample != 32 && outputLevel.peak > 1.0f;
    summary.inputLufs = inputLoudness.integratedLufs();
    summary.outputLufs = outputLoudness.integratedLufs();
    summary.inputTruePeakDb = inputLoudness.truePeakDb();
    summary.outputTruePeakDb = outputLoudness.truePeakDb();
    summary.inputRangeLu = inputLoudness.loudnessRangeLu();
    summary.outputRangeLu = outputLoudness.loudnessRangeLu();
    summary.outputGainDb = options.outputGainDb;
    summary.settings = effectiveSettings;

    if (plotFile != nullptr)
    {
        const auto title = summary.inputName + "  >  " + summary.outputName + "   |   " + summary.settings.title();

        auto plotStream = plotFile->openStream();

        if (! juce::PNGImageFormat().writeImageToStream (plot.draw (title), *plotStream))
            throw Failure { "writing the plot " + quoted (options.plot) + " failed" };
    }

    if (stateFile != nullptr)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        auto stateStream = stateFile->openStream();

        if (! stateStream->write (state.getData(), state.getSize()))
            throw Failure { "writing the state file " + quoted (options.saveState) + " failed" };
    }

    // Every file complete and synced before any of them replaces its target.
    if (audioFile != nullptr)
        audioFile->finish();

    if (plotFile != nullptr)
        plotFile->finish();

    if (stateFile != nullptr)
        stateFile->finish();

    if (audioFile != nullptr)
        audioFile->commit();

    if (plotFile != nullptr)
        plotFile->commit();

    if (stateFile != nullptr)
        stateFile->commit();

    return summary;
}

bool isShorterThanLoudnessBlock (const RenderSummary& summary)
{
    return (double) summary.numSamples < 0.4 * summary.sampleRate;
}

juce::String formatSummary (const RenderSummary& summary)
{
    const auto tooShort = isShorterThanLoudnessBlock (summary);
    const auto seconds = (double) summary.numSamples / summary.sampleRate;
    juce::String text;
    text << summary.inputName << " -> " << summary.outputName << "  (" << juce::String (seconds, 1) << " s, "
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
    text << "  match gain      " << (summary.finalMatchGainDb >= 0.0f ? "+" : "") << juce::String (summary.finalMatchGainDb, 1) << " dB"
         << (summary.gainMatchOn ? "" : " (gain match off)") << "\n";

    if (summary.outputGainDb != 0.0f)
        text << "  target gain     " << (summary.outputGainDb >= 0.0f ? "+" : "") << juce::String (summary.outputGainDb, 2) << " dB\n";

    if (summary.clipped)
        text << "  note: the output peaks above 0 dBFS and was clipped in the " << summary.outputFormat
             << " file; lower --set output or use --bits 32f\n";

    return text;
}
} // namespace plovern
