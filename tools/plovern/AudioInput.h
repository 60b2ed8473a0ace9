#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace plovern
{
// An opened input file, its length bounded by the audio the file really holds.
struct AudioInput
{
    std::unique_ptr<juce::AudioFormatReader> reader;

    // Frames the file's header claims; more than reader->lengthInSamples when the
    // file was cut short (the reader then stops at the last whole frame present).
    juce::int64 claimedLength = 0;

    bool isTruncated() const { return reader != nullptr && claimedLength > reader->lengthInSamples; }
};

// Opens and checks an input file (WAV including 64-bit float, AIFF, FLAC); throws
// Failure naming the problem, including for a file that holds no audio at all.
AudioInput openInput (const juce::File& file);
} // namespace plovern
