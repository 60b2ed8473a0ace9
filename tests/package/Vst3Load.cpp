// Loads a VST3 bundle the way a host does (JUCE's VST3 hosting) and plays two
// seconds of a loud tone through it: the check that an installed, stripped
// plug-in finds its libraries, shows its class and processes audio.
// usage: plovern_vst3_load BUNDLE     (exit status 0 when it all works)

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>

// Exit status 2 means wrong usage; 1 means the bundle did not open or its audio failed the check
// at the end.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: plovern_vst3_load BUNDLE\n");
        return 2;
    }

    // Declared before the format and the instance, so it is destroyed after them: JUCE's hosting
    // code needs the message manager for as long as either exists.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::String bundle (argv[1]);
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);

    if (found.isEmpty())
    {
        std::fprintf (stderr, "no plug-in in %s\n", bundle.toRawUTF8());
        return 1;
    }

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);

    if (instance == nullptr)
    {
        std::fprintf (stderr, "%s does not open: %s\n", bundle.toRawUTF8(), error.toRawUTF8());
        return 1;
    }

    std::printf ("%s by %s, version %s\n", found[0]->name.toRawUTF8(), found[0]->manufacturerName.toRawUTF8(), found[0]->version.toRawUTF8());
    instance->enableAllBuses();
    instance->prepareToPlay (sampleRate, blockSize);

    // processBlock works in place, so one buffer carries input and output and needs the larger of
    // the two counts: 1 input and 2 outputs need 2 channels.
    const auto channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    float inputPeak = 0.0f, outputPeak = 0.0f;
    bool finite = true, changed = false;
    const auto frequencyHz = 220.0;
    // Whole blocks only: 96000 / 512 is 187.5, so 187 blocks run.
    const auto blocks = (int) (2.0 * sampleRate) / blockSize;

    for (int block = 0; block < blocks; ++block)
    {
        // The phase comes from the absolute sample index, so the tone runs on across block
        // boundaries without clicks.
        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, 0.9f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequencyHz * (block * blockSize + i) / sampleRate));

        inputPeak = juce::jmax (inputPeak, buffer.getMagnitude (0, blockSize));
        // processBlock overwrites the buffer, so a copy is kept to tell processed audio from audio
        // passed straight through.
        juce::AudioBuffer<float> input (buffer);
        instance->processBlock (buffer, midi);

        for (int channel = 0; channel < instance->getTotalNumOutputChannels(); ++channel)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = buffer.getSample (channel, i);
                finite = finite && std::isfinite (sample);
                changed = changed || sample != input.getSample (channel, i);
                outputPeak = juce::jmax (outputPeak, std::abs (sample));
            }
    }

    instance->releaseResources();
    std::printf ("peak in %.3f, out %.3f\n", (double) inputPeak, (double) outputPeak);

    // Each check catches what the others let pass: a NaN compares false and never raises the peak,
    // and an untouched tone has a healthy peak.
    if (! finite || outputPeak < 1.0e-3f || ! changed)
    {
        std::fprintf (stderr, "the plug-in's output is %s\n", ! finite ? "not finite" : (outputPeak < 1.0e-3f ? "silent" : "its input unchanged"));
        return 1;
    }

    return 0;
}
