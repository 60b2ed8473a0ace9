#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <complex>
#include <vector>

namespace plovern
{
// Keeps the loudest second of a signal as it streams by, for a spectrum of it:
// whole seconds counted from the start, by their energy over all channels.
// A shorter last second counts too, so a short signal keeps
// all it has. Memory: two seconds of every channel.
class LoudestSecond
{
public:
    LoudestSecond (int numChannels, double sampleRate);

    // Non-finite samples are kept as silence.
    void add (const juce::AudioBuffer<float>& block, int numSamples);

    // Each channel's samples of the loudest second (length() of them).
    const std::vector<std::vector<float>>& channels() const { return loudest().channels; }
    int length() const { return loudest().length; }
    juce::int64 start() const { return loudest().start; } // in samples from the signal's start

private:
    struct Second
    {
        std::vector<std::vector<float>> channels;
        int length = 0;
        juce::int64 start = 0;
        double energy = 0.0;
    };

    const Second& loudest() const;

    int secondLength;
    Second current, best;
};

// The discrete Fourier transform of `data` in place; its size must be a power of two.
void fourierTransform (std::vector<std::complex<double>>& data);

// The power spectrum of `length` samples of each channel under a Blackman
// window, zero-padded to the next power of two N and summed over the
// channels: bins 0 to N / 2, bin k at k * sampleRate / N. Over a second, the
// window's leakage is below -140 dB from about 110 Hz away from a tone, so
// faint tones beside a loud one show.
std::vector<double> powerSpectrum (const std::vector<std::vector<float>>& channels, int length);
} // namespace plovern
