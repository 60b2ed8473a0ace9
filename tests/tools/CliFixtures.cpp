/*
 * Makes audio for the tests, runs the built command through a shell and turns what it leaves into
 * values to compare. runCli quotes the words with shellQuoted, sends both output streams to files
 * in a capture folder from freshFolder, waits for the shell, then loads the files and removes the
 * folder. writeAudio returns quietly when no format or writer fits, and readAudio then hands back
 * an empty buffer.
 */
#include "CliFixtures.h"

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace clitest
{
std::string shellQuoted (const std::string& word)
{
    std::string quoted = "'";

    // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds
    // an escaped quote and opens a new string: it's becomes 'it'\''s'.
    for (const auto c : word)
        quoted += c == '\'' ? std::string ("'\\''") : std::string (1, c);

    return quoted + "'";
}

std::string path (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

juce::File freshFolder (const juce::String& name)
{
    auto folder = juce::File (PLOVERN_TEST_OUTPUT_DIR).getChildFile ("tools").getChildFile (name);
    // Files from an earlier run would upset tests that list folders, so the name must be unique
    // among tests that may run together.
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

CliResult runCli (const std::vector<std::string>& args, const std::string& shellPrefix)
{
    static int runCount = 0;
    // The process id keeps test processes running side by side apart, the counter the runs within
    // one process.
    const auto captures = freshFolder ("captures-" + juce::String (getpid()) + "-" + juce::String (++runCount));
    const auto outFile = captures.getChildFile ("stdout.txt");
    const auto errFile = captures.getChildFile ("stderr.txt");

    std::string command = shellPrefix + shellQuoted (PLOVERN_CLI_PATH);

    for (const auto& arg : args)
        command += " " + shellQuoted (arg);

    // The redirections belong to the command alone, not to what the prefix runs before it. Empty
    // standard input keeps it from waiting for a terminal.
    command += " >" + shellQuoted (path (outFile)) + " 2>" + shellQuoted (path (errFile)) + " </dev/null";

    const auto status = std::system (command.c_str());

    CliResult result;
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    result.out = outFile.loadFileAsString().toStdString();
    result.err = errFile.loadFileAsString().toStdString();
    captures.deleteRecursively();
    return result;
}

juce::AudioBuffer<float> makeTestSignal (int numChannels, double sampleRate, double seconds)
{
    juce::AudioBuffer<float> audio (numChannels, (int) std::lround (seconds * sampleRate));
    juce::Random random (1234);
    const auto hitSpacing = (int) (0.25 * sampleRate);

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const auto t = (double) i / sampleRate;
        const auto sinceHit = (double) (i % hitSpacing) / sampleRate;
        // Drawn once per frame, so the channels share the same noise and differ only in their
        // tones: 220 Hz, 330 Hz and so on.
        const auto hit = std::exp (-sinceHit / 0.06) * (0.8 * std::sin (2.0 * juce::MathConstants<double>::pi * 70.0 * sinceHit) + 0.3 * (random.nextDouble() * 2.0 - 1.0));

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto tone = 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * channel) * t);
            audio.setSample (channel, i, (float) (hit + tone));
        }
    }

    return audio;
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample)
{
    // FileOutputStream appends to a file that exists, so the old one has to go first.
    file.deleteFile();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());

    if (format == nullptr)
        return;

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));

    if (writer != nullptr)
    {
        // The writer owns the stream from here; without a writer the unique_ptr still deletes it.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
}

juce::AudioBuffer<float> readAudio (const juce::File& file, double* sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;

    return audio;
}

std::vector<float> summaryNumbers (const std::string& summary, const std::string& row)
{
    std::istringstream lines (summary);
    std::string line;
    const std::regex number ("[-+]?[0-9]+(\\.[0-9]+)?");

    while (std::getline (lines, line))
    {
        const auto start = line.find_first_not_of (' ');

        if (start == std::string::npos || line.compare (start, row.size(), row) != 0)
            continue;

        std::vector<float> numbers;
        // The search starts after the label, so digits in `row` itself are not taken for values.
        const auto rest = line.substr (start + row.size());

        for (std::sregex_iterator it (rest.begin(), rest.end(), number), end; it != end; ++it)
            numbers.push_back (std::stof (it->str()));

        return numbers;
    }

    return {};
}

juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    // Directory order is not defined, and callers compare the whole list.
    names.sort (false);
    return names;
}
} // namespace clitest
