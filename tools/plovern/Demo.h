#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace plovern
{
constexpr double demoSampleRate = 48000.0;
constexpr double demoSeconds = 20.0;

// Ten bars of a small band at 120 BPM in A minor: kick, snare and hats, a
// bass line and a sustained pad chord per bar. The same samples on every run.
juce::AudioBuffer<float> makeDemo (double sampleRate = demoSampleRate);

// The demo as a 32-bit float stereo reader, so it flows through the same path as a file.
std::unique_ptr<juce::AudioFormatReader> createDemoReader();
} // namespace plovern
