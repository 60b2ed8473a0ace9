#pragma once

// Helpers for the plovern command tests: a scratch folder per test, audio
// fixtures on disk, and running the built command as a separate process.
#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <vector>

namespace clitest
{
struct CliResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the built plovern with these arguments, stdout and stderr captured apart.
// `shellPrefix` runs first in the same shell (limits, traps).
CliResult runCli (const std::vector<std::string>& args, const std::string& shellPrefix = {});

// The word quoted for the shell, for a `shellPrefix`.
std::string shellQuoted (const std::string& word);

// An empty folder for one test, under the build's test output.
juce::File freshFolder (const juce::String& name);

// Drum-like bursts over a quiet tone, loud enough to make both stages work.
juce::AudioBuffer<float> makeTestSignal (int numChannels, double sampleRate, double seconds);

// The format follows the extension (.wav, .aiff, .flac).
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample = 32);
juce::AudioBuffer<float> readAudio (const juce::File& file, double* sampleRate = nullptr);

// The numbers on the summary row that starts with `row`: input and output for
// "peak", "RMS" and "loudness"; max and mean for "FET reduction" and "Opto reduction".
std::vector<float> summaryNumbers (const std::string& summary, const std::string& row);

std::string path (const juce::File& file);

// The names in a folder, sorted; hidden files included, so a left-over temporary file counts.
juce::StringArray filesIn (const juce::File& folder);
} // namespace clitest
