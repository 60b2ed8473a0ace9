/*
 * Opens an audio file for rendering and returns a JUCE reader whose length is bounded by the bytes
 * on disk instead of the header's word alone. The file is opened and sized, its WAV or AIFF chunks
 * are walked to find where the samples begin, a reader is made and checked, and its length is then
 * cut to fit. The order matters: the walks need the stream before the reader takes it over, and
 * the last step uses the reader without a null check. 64-bit float WAV goes through a reader
 * defined here. Problems leave as a Failure that quotes the path.
 */
#include "tools/plovern/AudioInput.h"

#include "tools/plovern/Settings.h"

#include <cstring>
#include <optional>

namespace plovern
{
namespace
{
    juce::String quoted (const juce::File& file)
    {
        return "'" + file.getFullPathName() + "'";
    }

    // Where the sample data of an uncompressed file starts, and what its header says
    // about the samples, read from the chunks without trusting any length beyond
    // the file's own size.
    struct PcmLayout
    {
        juce::int64 dataStart = -1;
        juce::int64 dataBytes = -1; // as the header says; -1 when it does not say (RF64)
        int formatTag = 0; // WAV only: 1 integer, 3 float, 0xfffe extensible
        bool floatSubFormat = false;
        int numChannels = 0;
        double sampleRate = 0.0;
        int bitsPerSample = 0;
    };

    // Stops at the first "data" chunk, so the format fields keep their zero defaults if no usable
    // "fmt " chunk came before it. Gives nullopt for a stream that is not WAV or has no data
    // chunk. The stream is left wherever the walk ended, so the caller has to rewind it.
    std::optional<PcmLayout> readWavLayout (juce::InputStream& in)
    {
        char riff[4], wave[4];

        if (in.read (riff, 4) != 4)
            return std::nullopt;

        // The overall size field is read past and not used; the stream's real length bounds the
        // walk instead.
        in.readInt();

        if (in.read (wave, 4) != 4 || std::memcmp (wave, "WAVE", 4) != 0
            || (std::memcmp (riff, "RIFF", 4) != 0 && std::memcmp (riff, "RF64", 4) != 0 && std::memcmp (riff, "BW64", 4) != 0))
            return std::nullopt;

        PcmLayout layout;
        const auto fileSize = in.getTotalLength();

        // A chunk header takes 8 bytes, so a shorter tail ends the walk. The position grows by at
        // least 8 each time round, even for a chunk of size 0, so the loop must finish.
        for (auto position = in.getPosition(); position + 8 <= fileSize;)
        {
            char id[4];
            in.setPosition (position);
            in.read (id, 4);
            // Going through uint32 keeps sizes of 2 GB and more positive; as a signed int they
            // would turn negative and move the position backwards.
            const auto size = (juce::int64) (juce::uint32) in.readInt();

            if (std::memcmp (id, "fmt ", 4) == 0 && size >= 16)
            {
                layout.formatTag = (juce::uint16) in.readShort();
                layout.numChannels = (juce::uint16) in.readShort();
                layout.sampleRate = (double) (juce::uint32) in.readInt();
                // Byte rate and block alignment are read past to reach the bits per sample.
                in.readInt();
                in.readShort();
                layout.bitsPerSample = (juce::uint16) in.readShort();

                // the first field of the extensible sub-format GUID is the format tag
                if (layout.formatTag == 0xfffe && size >= 40)
                {
                    // Between the 16 basic bytes and the sub-format lie the extension size (2
                    // bytes), the valid bits (2) and the channel mask (4).
                    in.skipNextBytes (8);
                    layout.floatSubFormat = in.readInt() == 3;
                }
            }
            else if (std::memcmp (id, "data", 4) == 0)
            {
                layout.dataStart = position + 8;
                layout.dataBytes = size == 0xffffffff ? -1 : size;
                return layout;
            }

            // Chunks are padded to an even length that their size field leaves out: a size of 5
            // moves on by 8 + 5 + 1 = 14 bytes.
            position += 8 + size + (size & 1);
        }

        return std::nullopt;
    }

    // The AIFF counterpart of readWavLayout, with big-endian sizes. It yields only the offset of
    // the first sample, because the framework's reader supplies the rest.
    std::optional<juce::int64> aiffDataStart (juce::InputStream& in)
    {
        char form[4], type[4];

        if (in.read (form, 4) != 4 || std::memcmp (form, "FORM", 4) != 0)
            return std::nullopt;

        in.readIntBigEndian();

        if (in.read (type, 4) != 4 || (std::memcmp (type, "AIFF", 4) != 0 && std::memcmp (type, "AIFC", 4) != 0))
            return std::nullopt;

        const auto fileSize = in.getTotalLength();

        for (auto position = in.getPosition(); position + 8 <= fileSize;)
        {
            char id[4];
            in.setPosition (position);
            in.read (id, 4);
            const auto size = (juce::int64) (juce::uint32) in.readIntBigEndian();

            // The samples follow the 8-byte chunk header, a 4-byte offset and a 4-byte block size,
            // plus as many bytes as the offset says. A chunk at 38 with offset 0 has its first
            // sample at 38 + 16 = 54.
            if (std::memcmp (id, "SSND", 4) == 0)
                return position + 16 + (juce::int64) (juce::uint32) in.readIntBigEndian();

            position += 8 + size + (size & 1);
        }

        return std::nullopt;
    }

    // 64-bit float WAV, which the framework's reader does not take. Samples are
    // handed on as 32-bit floats, which is what the processor works in.
    class Float64WavReader final : public juce::AudioFormatReader
    {
    public:
        // The base class owns the stream from here on and deletes it. createReader passes a frame
        // count of 0, which boundLengthToFile replaces once the real length is worked out.
        Float64WavReader (juce::InputStream* stream, const PcmLayout& layout, juce::int64 numFrames)
            : juce::AudioFormatReader (stream, "WAV file"), dataStart (layout.dataStart)
        {
            sampleRate = layout.sampleRate;
            numChannels = (unsigned int) layout.numChannels;
            bitsPerSample = 64;
            usesFloatingPointData = true;
            lengthInSamples = numFrames;
        }

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) override
        {
            // Silences the part of the request that lies past the end and lowers numSamples to
            // match, so the loop below stays within lengthInSamples.
            clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples, lengthInSamples);

            if (numSamples <= 0)
                return true;

            const auto frameBytes = 8 * (int) numChannels;
            input->setPosition (dataStart + startSampleInFile * frameBytes);

            while (numSamples > 0)
            {
                constexpr int chunkValues = 2048;
                // As many whole frames as fit in the stack buffer: 1024 for stereo, 2048 for mono.
                // The reader is created for at most 2048 channels, so even the widest frame fits.
                const auto frames = std::min (std::max (1, chunkValues / (int) numChannels), numSamples);
                double chunk[chunkValues] = {};
                const auto bytesRead = input->read (chunk, frames * frameBytes);

                // A short read becomes silence instead of stale data. The division by 8 also drops
                // a value of which only some bytes arrived, and max covers a negative result from
                // a failed read.
                if (bytesRead < frames * frameBytes)
                    std::fill (chunk + std::max (0, bytesRead) / 8, chunk + frames * (int) numChannels, 0.0);

                for (int channel = 0; channel < numDestChannels; ++channel)
                {
                    if (destSamples[channel] == nullptr)
                        continue;

                    // JUCE passes int pointers for both sample kinds; with usesFloatingPointData
                    // set, the caller takes the contents as floats.
                    auto* dest = reinterpret_cast<float*> (destSamples[channel]) + startOffsetInDestBuffer;

                    for (int i = 0; i < frames; ++i)
                        dest[i] = channel < (int) numChannels
                                      ? (float) juce::ByteOrder::swapIfBigEndian (chunk[i * (int) numChannels + channel])
                                      : 0.0f;
                }

                startOffsetInDestBuffer += frames;
                numSamples -= frames;
            }

            return true;
        }

    private:
        juce::int64 dataStart;
    };

    // Whole frames between dataStart and the end of the file; a partial last frame is dropped.
    // With 1002 bytes, data from 44 and 4 bytes a frame, 958 / 4 gives 239. An unknown start or
    // frame size gives 0.
    juce::int64 framesPresent (juce::int64 fileSize, juce::int64 dataStart, int bytesPerFrame)
    {
        if (dataStart < 0 || bytesPerFrame <= 0)
            return 0;

        return std::max<juce::int64> (0, fileSize - dataStart) / bytesPerFrame;
    }

    // An input file opened for reading, with its size in bytes.
    struct InputFile
    {
        std::unique_ptr<juce::FileInputStream> stream;
        juce::int64 size = 0;
    };

    InputFile openInputFile (const juce::File& file)
    {
        if (file.isDirectory())
            throw Failure { "input " + quoted (file) + " is a folder, not an audio file" };

        if (! file.existsAsFile())
            throw Failure { "input file " + quoted (file) + " not found" };

        InputFile opened { std::make_unique<juce::FileInputStream> (file) };

        if (opened.stream->failedToOpen())
            throw Failure { "cannot read input file " + quoted (file) + ": " + opened.stream->getStatus().getErrorMessage() };

        opened.size = opened.stream->getTotalLength();

        if (opened.size == 0)
            throw Failure { "input file " + quoted (file) + " is empty" };

        return opened;
    }

    // Both spellings of float count: the plain tag 3 and the extensible sub-format. The channel
    // limit matches the 2048-value buffer in readSamples, and a count of zero would make that
    // method divide by zero.
    bool isFloat64Wav (const std::optional<PcmLayout>& wavLayout)
    {
        return wavLayout && wavLayout->bitsPerSample == 64 && (wavLayout->formatTag == 3 || wavLayout->floatSubFormat)
               && wavLayout->numChannels > 0 && wavLayout->numChannels <= 2048 && wavLayout->sampleRate > 0.0;
    }

    // Null when no format recognises the stream.
    std::unique_ptr<juce::AudioFormatReader> createReader (std::unique_ptr<juce::FileInputStream> stream, const std::optional<PcmLayout>& wavLayout)
    {
        // Ownership passes to the reader through release(). Its length stays 0 until
        // boundLengthToFile has run.
        if (isFloat64Wav (wavLayout))
            return std::make_unique<Float64WavReader> (stream.release(), *wavLayout, (juce::int64) 0);

        juce::AudioFormatManager formats;
        formats.registerFormat (new juce::WavAudioFormat(), true);
        formats.registerFormat (new juce::AiffAudioFormat(), false);
        formats.registerFormat (new juce::FlacAudioFormat(), false);
        // Buffered: the readers ask for a block's bytes at a time, which would
        // otherwise be a call to the system each.
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::make_unique<juce::BufferedInputStream> (stream.release(), 1 << 18, true)));
    }

    void checkReader (const juce::File& file, const juce::AudioFormatReader* reader)
    {
        if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels == 0)
            throw Failure { "input file " + quoted (file) + " is not WAV, AIFF or FLAC audio" };

        if (reader->numChannels > 2)
            throw Failure { "input file " + quoted (file) + " has " + juce::String (reader->numChannels)
                            + " channels; only mono and stereo are supported" };

        // The framework's WAV and AIFF readers decode whole bytes of 8 to 32 bits; a
        // header claiming a frame wider than their read buffer sends them into an
        // endless loop. (FLAC's decoder checks its own sample sizes.)
        const auto bits = reader->bitsPerSample;
        // This reader reports 64 bits, which the width test below would otherwise refuse.
        const auto isFloat64 = dynamic_cast<const Float64WavReader*> (reader) != nullptr;

        if (reader->getFormatName() != "FLAC file" && ! isFloat64 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            throw Failure { "input file " + quoted (file) + " has " + juce::String (bits)
                            + "-bit samples; WAV and AIFF files of 8, 16, 24 or 32 bits (or 64-bit float WAV) are supported" };
    }

    // The header's length is a claim; only the bytes in the file are audio.
    // Keeps the claim and bounds the reader's length to the frames present.
    void boundLengthToFile (AudioInput& opened, juce::int64 fileSize, const std::optional<PcmLayout>& wavLayout, std::optional<juce::int64> aiffStart)
    {
        // Both branches set claimedLength before shortening the reader, since
        // AudioInput::isTruncated compares the two.
        auto* reader = opened.reader.get();

        if (auto* float64 = dynamic_cast<Float64WavReader*> (reader))
        {
            const auto frameBytes = 8 * (int) reader->numChannels;
            // wavLayout is certain to hold a value here, because createReader makes this reader
            // only after isFloat64Wav has found one.
            const auto present = framesPresent (fileSize, wavLayout->dataStart, frameBytes);
            // Without a size in the header the frames present count as the claim, so the file is
            // not reported as cut short. A stereo header claiming 16000 bytes claims 1000 frames;
            // if 8000 bytes are there, the reader stops at 500.
            opened.claimedLength = wavLayout->dataBytes >= 0 ? wavLayout->dataBytes / frameBytes : present;
            float64->lengthInSamples = std::min (opened.claimedLength, present);
            return;
        }

        opened.claimedLength = reader->lengthInSamples;
        const auto dataStart = wavLayout ? wavLayout->dataStart : aiffStart.value_or (-1);

        if (dataStart >= 0 && reader->getFormatName() != "FLAC file")
        {
            // 24-bit stereo gives 2 * 24 / 8 = 6 bytes. checkReader has already limited the bits
            // to whole bytes for the formats that get here.
            const auto bytesPerFrame = (int) (reader->numChannels * reader->bitsPerSample / 8);
            reader->lengthInSamples = std::min (reader->lengthInSamples, framesPresent (fileSize, dataStart, bytesPerFrame));
        }
    }
} // namespace

AudioInput openInput (const juce::File& file)
{
    auto input = openInputFile (file);
    auto& stream = *input.stream;

    // Each probe moves the stream, so it is rewound before the next one and again before the
    // reader looks for its own header.
    const auto wavLayout = readWavLayout (stream);
    stream.setPosition (0);
    const auto aiffStart = wavLayout ? std::nullopt : aiffDataStart (stream);
    stream.setPosition (0);

    AudioInput opened;
    opened.reader = createReader (std::move (input.stream), wavLayout);
    checkReader (file, opened.reader.get());
    boundLengthToFile (opened, input.size, wavLayout, aiffStart);

    // Catches a header with no data behind it as well as a file whose data chunk is empty; the
    // claimed count is added only when there was one.
    if (opened.reader->lengthInSamples <= 0)
        throw Failure { "input file " + quoted (file) + " holds no audio samples"
                        + (opened.claimedLength > 0 ? " (its header claims " + juce::String (opened.claimedLength) + ")" : juce::String()) };

    return opened;
}
} // namespace plovern
