#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <array>
#include <vector>

namespace plovern
{
// Integrated loudness (EBU R128, ITU-R BS.1770): the K-weighting filter, then
// 400 ms blocks every 100 ms, gated at -70 LUFS and 10 LU below the mean. As
// libebur128 measures it in its histogram mode (blocks counted in 0.1 LU bins,
// which keeps the memory fixed however long the file), with the same filter
// coefficients in double precision, but both channels in one pass with the
// filter's state in registers. Non-finite samples are measured as silence.
class IntegratedLoudness
{
public:
    IntegratedLoudness (int numChannels, double sampleRate);

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    double lufs() const; // -infinity for silence or under 400 ms

    static constexpr int numBins = 1000;

private:
    using Doubles2 = double __attribute__ ((vector_size (16))); // one lane per channel

    void endSubBlock();

    int numChannels;
    std::array<double, 5> b {}, a {}; // the two stages as one 4th-order filter
    Doubles2 v1 {}, v2 {}, v3 {}, v4 {}; // its state
    int subBlockLength = 0, subBlockFilled = 0;
    Doubles2 subBlockSum {};
    std::array<Doubles2, 4> lastSubBlocks {};
    juce::int64 subBlocksDone = 0;
    std::array<juce::int64, numBins> blocksPerBin {};
};

// Integrated loudness and, when asked for, loudness range (EBU R128). The
// range, measured by libebur128, needs the short-term loudness: a pass of its
// own, so it is only measured where it is shown.
class LoudnessMeter
{
public:
    LoudnessMeter (int numChannels, double sampleRate, bool measureRange);
    ~LoudnessMeter();

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    double integratedLufs() const { return integrated.lufs(); }
    double loudnessRangeLu() const; // NaN unless measured

private:
    IntegratedLoudness integrated;
    ebur128_state* rangeState = nullptr;
    std::vector<float> interleaved;

    JUCE_DECLARE_NON_COPYABLE (LoudnessMeter)
};

// The true peak of a signal (ITU-R BS.1770 Annex 2): the largest magnitude of
// the signal oversampled 4 times (2 times from 96 kHz, none from 192 kHz) by a
// 49-tap Hann-windowed sinc, or of the samples themselves where larger. The
// same interpolation libebur128 uses, in single precision and in loops the
// compiler vectorises: it costs a fraction of the double-precision original.
// Non-finite samples are measured as silence.
class TruePeakMeter
{
public:
    TruePeakMeter (int numChannels, double sampleRate);

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    float peak() const noexcept { return largest; } // linear, over all channels

    static constexpr int numTaps = 49;
    static constexpr int maxPhases = 4;
    static constexpr int maxTapsPerPhase = (numTaps + 1) / 2;

    // Of the phases between the samples, which leave out the first and last
    // taps (the window is zero there).
    static constexpr int tapsPerPhaseFor (int factor) { return (numTaps - 2) / factor + 1; }

private:
    int factor = 1, tapsPerPhase = 0, historyLength = 0;
    // phase p's taps, newest input sample first; phase 0 is the sample itself
    std::array<std::array<float, maxTapsPerPhase>, maxPhases> phaseTaps {};
    std::vector<std::vector<float>> windows; // per channel: history, then the block
    float largest = 0.0f;

    void addChannel (std::vector<float>& window, const float* samples, int numSamples);
};

// A file's peak and RMS level (the summary's figures, not a meter's
// ballistics). Non-finite samples are counted apart, so that one NaN does
// not make the figures of everything else meaningless.
struct LevelFigures
{
    void add (const juce::AudioBuffer<float>& block, int numSamples);

    float peakDb() const;
    float rmsDb() const;

    float blockPeak = 0.0f; // of the last block added
    float peak = 0.0f;
    juce::int64 count = 0;
    juce::int64 nonFinite = 0;
    std::array<double, 8> partialSums {}; // of squares, as the vector kernels add them
};

float gainToDb (double gain);
} // namespace plovern
