#pragma once

#include "tools/plovern/EffectiveSettings.h"
#include "tools/plovern/Settings.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace plovern
{
struct RenderOptions
{
    juce::File input; // ignored when demo is set
    bool demo = false;
    juce::File output;
    SettingsRequest settings;
    juce::File saveState;
    juce::File plot;
    int blockSize = 512;
    juce::String bits; // "16", "24" or "32f"; empty keeps the input's depth where the format allows
    float outputGainDb = 0.0f; // a static gain after the processor (the loudness target)
    bool measureLoudnessRange = true; // only the JSON report shows it, and it costs a pass of its own
};

// Something the user should know about a render that went ahead.
struct RenderWarning
{
    juce::String code; // for scripts: "truncated_input", "non_finite_input", "non_finite_output"
    juce::String message; // one line
};

struct RenderSummary
{
    juce::String inputName;
    juce::String outputName;
    juce::String outputFormat;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 numSamples = 0;

    float inputPeakDb = -180.0f, outputPeakDb = -180.0f;
    float inputRmsDb = -180.0f, outputRmsDb = -180.0f;
    float fetMaxDb = 0.0f, fetMeanDb = 0.0f;
    float optoMaxDb = 0.0f, optoMeanDb = 0.0f;
    float finalMatchGainDb = 0.0f;
    bool gainMatchOn = false;
    bool clipped = false; // output above full scale in an integer format
    double inputLufs = 0.0, outputLufs = 0.0; // -infinity for silence
    juce::int64 inputNonFinite = 0, outputNonFinite = 0; // NaN or infinite samples, left out of the figures above
    juce::Array<RenderWarning> warnings;
    double inputTruePeakDb = 0.0, outputTruePeakDb = 0.0; // dBTP (EBU R128, oversampled)
    double inputRangeLu = 0.0, outputRangeLu = 0.0; // loudness range; NaN when not measured
    float outputGainDb = 0.0f; // the static gain applied after processing
    EffectiveSettings settings;
};

// Refuses, as a usage error, the options no input could make work: the block
// size, the output's format and bit depth, outputs over the input or over each
// other. render() checks them first; the command checks every file's before
// the first render.
void checkRenderOptions (const RenderOptions& options);

// After each block: the fraction of the render done, and the seconds of audio
// processed so far (for a speed against real time).
using RenderProgress = std::function<void (double fraction, double audioSeconds)>;

// Runs the whole render; throws Failure. Nothing appears at the output paths
// unless everything succeeded.
RenderSummary render (const RenderOptions& options, const RenderProgress& progress = {});

// Given the summary of the processed audio (no static gain yet), the static
// gain to write it with, in dB; may throw Failure.
using GainChooser = std::function<double (const RenderSummary& processed)>;

// A render whose static gain depends on the whole processed file: the audio is
// processed once, kept in a temporary file beside the output, then written
// with the gain `chooseGainDb` returns; the output and its figures are those
// of render() with that gain. The temporary file is removed however the render
// ends, and nothing appears at the output paths unless everything succeeded.
RenderSummary renderWithChosenGain (const RenderOptions& options, const GainChooser& chooseGainDb, const RenderProgress& progress = {});

// Integrated loudness (EBU R128) is measured over 400 ms blocks: a shorter
// file has none, however loud, and its loudness is -infinity as for silence.
bool isShorterThanLoudnessBlock (const RenderSummary& summary);

juce::String formatSummary (const RenderSummary& summary);
} // namespace plovern
