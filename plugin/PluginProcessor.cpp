#include "plugin/PluginProcessor.h"

#include "dsp/Decibels.h"
#include "dsp/VectorMath.h"
#include "params/Layout.h"
#include "params/Parameters.h"
#include "plugin/PluginEditor.h"
#include "plugin/StateSchema.h"
#include "presets/PresetTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <math.h>

namespace
{
// The larger of two channels' peaks; a NaN wins, so that the meter shows it.
float largerPeak (float peak, float channelPeak) noexcept
{
    return channelPeak <= peak || std::isnan (peak) ? peak : channelPeak;
}

float peakOf (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    auto peak = 0.0f;

    for (int channel = 0; channel < numChannels; ++channel)
        peak = largerPeak (peak, varlin::vec::peakMagnitude (buffer.getReadPointer (channel), numSamples));

    return peak;
}

float peakLevelDb (float peak) noexcept
{
    // A non-finite sample reads as the loudest level rather than poisoning the meter.
    const auto finitePeak = std::isfinite (peak) ? peak : std::numeric_limits<float>::max();
    return varlin::gainToDecibels (juce::jmax (1.0e-9f, finitePeak));
}

// Ramp times of the block-level controls, and the loudness followers' limits.
constexpr double controlRampSeconds = 0.03;
constexpr double compareRampSeconds = 0.02;
constexpr double matchGainRampSeconds = 0.25;
constexpr double loudnessSeconds = 1.5;
constexpr double quietestFollowedMeanSquare = 1.0e-7; // -70 dBFS: the followers freeze below it
constexpr double quietestWetMeanSquare = 1.0e-9;
constexpr float smallestMatchGain = 0.063095726f; // -24 dB
constexpr float largestMatchGain = 15.848933f; // +24 dB

// The loudness sums are kept as eight partial sums, so the additions overlap
// (and vectorise) instead of each waiting for the last; in double precision.
double sumOfPartials (const double (&partials)[8]) noexcept
{
    auto sum = 0.0;

    for (const auto value : partials)
        sum += value;

    return sum;
}

float finiteOrZero (float value) noexcept
{
    return std::isfinite (value) ? value : 0.0f;
}

// Replaces every non-finite sample with silence; returns the peak of what is left.
float silenceNonFinite (float* const* out, int numChannels, int numSamples) noexcept
{
    auto peak = 0.0f;

    for (int c = 0; c < numChannels; ++c)
    {
        for (int s = 0; s < numSamples; ++s)
        {
            auto& x = out[c][s];
            x = finiteOrZero (x);
            peak = std::max (peak, std::abs (x));
        }
    }

    return peak;
}

// Applies `apply (sample, channel, index, value)` with the smoothed value of each
// sample; while the value is settled, as a constant over plain loops that
// compile to vector code. The arithmetic per sample is the same either way.
template <typename Smoothed, typename Apply>
void forEachSample (Smoothed& smoothed, float* const* out, int numChannels, int numSamples, Apply&& apply) noexcept
{
    if (! smoothed.isSmoothing())
    {
        const auto value = smoothed.getTargetValue();

        for (int c = 0; c < numChannels; ++c)
            for (int s = 0; s < numSamples; ++s)
                apply (out[c][s], c, s, value);

        return;
    }

    for (int s = 0; s < numSamples; ++s)
    {
        const auto value = smoothed.getNextValue();

        for (int c = 0; c < numChannels; ++c)
            apply (out[c][s], c, s, value);
    }
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout VarlinProcessor::createLayout()
{
    return params::createLayout();
}

VarlinProcessor::VarlinProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, plugin::state::rootTag, createLayout())
    // A preset recall must never switch the listening comparison on or off.
    , bank (apvts, presets::factoryPresets(), { params::id::compare, params::id::gainMatch })
    , history (apvts, bank, { params::id::compare }) // Compare is for listening, not part of the mix
{
}

VarlinProcessor::~VarlinProcessor() = default;

const juce::String VarlinProcessor::getName() const
{
    return "MOXEN Plovern";
}

void VarlinProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    fet.prepare (sampleRate);
    opto.prepare (sampleRate);

    const auto numOuts = getTotalNumOutputChannels();
    dryBuffer.setSize (numOuts, samplesPerBlock, false, false, true);
    parallelBuffer.setSize (numOuts, samplesPerBlock, false, false, true);
    stageInputBuffer.setSize (numOuts, samplesPerBlock, false, false, true);
    fetAmount.assign ((size_t) juce::jmax (0, samplesPerBlock), 1.0f);
    optoAmount.assign ((size_t) juce::jmax (0, samplesPerBlock), 1.0f);

    const auto settings = readSettings();

    mixSmoothed.reset (sampleRate, controlRampSeconds);
    outputSmoothed.reset (sampleRate, controlRampSeconds);
    balanceSmoothed.reset (sampleRate, controlRampSeconds);
    compareSmoothed.reset (sampleRate, compareRampSeconds);
    compareSmoothed.setCurrentAndTargetValue (settings.compare ? 1.0f : 0.0f);

    matchGainSmoothed.reset (sampleRate, matchGainRampSeconds);
    matchGainSmoothed.setCurrentAndTargetValue (1.0f);

    dryPower = 0.0;
    wetPower = 0.0;
    matchCoeff = std::exp (-1.0 / (loudnessSeconds * sampleRate));
    matchCoeffBlockLength = -1;

    mixSmoothed.setCurrentAndTargetValue (settings.mix);
    balanceSmoothed.setCurrentAndTargetValue (settings.balance);
    outputSmoothed.setCurrentAndTargetValue (settings.outputGain);
}

void VarlinProcessor::releaseResources()
{
}

VarlinProcessor::BlockSettings VarlinProcessor::readSettings() const noexcept
{
    static constexpr float fetRatios[] = { 4.0f, 8.0f, 12.0f, 20.0f, 30.0f };

    BlockSettings settings;
    const auto detectorHpf = live.scHpf.isOn();
    const auto ratio = live.fetRatio.get();

    settings.fet.inputDb = live.fetInput.get();
    settings.fet.outputDb = live.fetOutput.get();
    settings.fet.attackMs = live.fetAttack.get();
    settings.fet.releaseMs = live.fetRelease.get();
    settings.fet.ratio = fetRatios[(int) ratio];
    settings.fet.allButtons = ratio == params::FetRatio::all;
    settings.fet.detectorHpf = detectorHpf;

    settings.opto.peakReductionPercent = live.optoPeak.get();
    settings.opto.gainDb = live.optoGain.get();
    settings.opto.limit = live.optoMode.get() == params::OptoMode::limit;
    settings.opto.detectorHpf = detectorHpf;

    settings.fetOn = live.fetOn.isOn();
    settings.optoOn = live.optoOn.isOn();
    settings.routing = live.routing.get();
    settings.balance = live.balance.get() * 0.01f;
    settings.mix = live.mix.get() * 0.01f;
    settings.outputGain = varlin::decibelsToGain (live.output.get());
    settings.gainMatch = live.gainMatch.isOn();
    settings.compare = live.compare.isOn();
    return settings;
}

void VarlinProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numIns = getTotalNumInputChannels();
    const auto numSamples = buffer.getNumSamples();
    const auto settings = readSettings();

    for (auto channel = numIns; channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);

    ensureCapacity (numIns, numSamples);

    fet.setParameters (settings.fet);
    opto.setParameters (settings.opto);
    mixSmoothed.setTargetValue (settings.mix);
    balanceSmoothed.setTargetValue (settings.balance);
    outputSmoothed.setTargetValue (settings.outputGain);
    compareSmoothed.setTargetValue (settings.compare ? 1.0f : 0.0f);

    // The dry copy, the input meter and the dry loudness take one read of the input.
    double dryPartials[8] {};
    auto inputPeak = 0.0f;

    for (int channel = 0; channel < numIns; ++channel)
        inputPeak = largerPeak (inputPeak, varlin::vec::copyMeasuring (buffer.getReadPointer (channel), dryBuffer.getWritePointer (channel), numSamples, dryPartials));

    inputLevelDb = peakLevelDb (inputPeak);

    auto* const* out = buffer.getArrayOfWritePointers();
    auto fetGr = 0.0f;
    auto optoGr = 0.0f;

    runStages (buffer, settings, numIns, fetGr, optoGr);
    applyMix (out, numIns, numSamples);
    const auto wetPeak = followLoudness (sumOfPartials (dryPartials), out, numIns, numSamples, settings.gainMatch);
    const auto outputChanged = applyCompareAndOutput (out, numIns, numSamples);

    const auto matchGain = matchGainSmoothed.getCurrentValue();
    matchGainDb = settings.gainMatch ? finiteOrZero (varlin::gainToDecibels (juce::jmax (1.0e-9f, matchGain))) : 0.0f;
    fetGainReductionDb = finiteOrZero (fetGr);
    optoGainReductionDb = finiteOrZero (optoGr);
    auto outputPeak = outputChanged ? peakOf (buffer, numIns, numSamples) : wetPeak;

    // The dry path (mix, Compare) and the gains after the stages carry a
    // non-finite input sample through; none may reach the host. The peak is
    // measured anyway, so finite audio pays one comparison.
    if (! std::isfinite (outputPeak))
        outputPeak = silenceNonFinite (out, numIns, numSamples);

    outputLevelDb = peakLevelDb (outputPeak);

    clearNonFiniteState();
}

void VarlinProcessor::ensureCapacity (int numChannels, int numSamples)
{
    // Only a block larger than prepared gets here: it allocates, but is processed in full.
    if (dryBuffer.getNumSamples() < numSamples || dryBuffer.getNumChannels() < numChannels)
    {
        dryBuffer.setSize (numChannels, numSamples, false, false, true);
        parallelBuffer.setSize (numChannels, numSamples, false, false, true);
        stageInputBuffer.setSize (numChannels, numSamples, false, false, true);
    }

    if (fetAmount.size() < (size_t) numSamples)
    {
        fetAmount.resize ((size_t) numSamples, 1.0f);
        optoAmount.resize ((size_t) numSamples, 1.0f);
    }
}

void VarlinProcessor::runStages (juce::AudioBuffer<float>& buffer, const BlockSettings& settings, int numChannels, float& fetGr, float& optoGr) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    auto* const* out = buffer.getArrayOfWritePointers();

    if (settings.routing == params::Routing::parallel)
    {
        // Both stages hear the input; the balance crossfades their outputs.
        for (int channel = 0; channel < numChannels; ++channel)
            parallelBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

        auto* const* optoPath = parallelBuffer.getArrayOfWritePointers();

        if (settings.fetOn)
            fetGr = fet.process (out, numChannels, numSamples);

        if (settings.optoOn)
            optoGr = opto.process (optoPath, numChannels, numSamples);

        forEachSample (balanceSmoothed, out, numChannels, numSamples, [optoPath] (float& x, int c, int s, float w)
                       { x = x * (1.0f - w) + optoPath[c][s] * w; });
    }
    else
    {
        // In series the balance sets how much of each stage is kept: both fully
        // at the centre, one fading out towards either end.
        const auto fetShare = [] (float w)
        { return juce::jlimit (0.0f, 1.0f, 2.0f * (1.0f - w)); };
        const auto optoShare = [] (float w)
        { return juce::jlimit (0.0f, 1.0f, 2.0f * w); };
        auto fetWhole = true;
        auto optoWhole = true;

        if (! balanceSmoothed.isSmoothing())
        {
            // Settled: one amount for the whole block, and most often both whole.
            const auto w = balanceSmoothed.getTargetValue();
            fetWhole = fetShare (w) == 1.0f;
            optoWhole = optoShare (w) == 1.0f;

            if (! fetWhole)
                std::fill (fetAmount.begin(), fetAmount.begin() + numSamples, fetShare (w));

            if (! optoWhole)
                std::fill (optoAmount.begin(), optoAmount.begin() + numSamples, optoShare (w));
        }
        else
        {
            for (int s = 0; s < numSamples; ++s)
            {
                const auto w = balanceSmoothed.getNextValue();
                fetAmount[(size_t) s] = fetShare (w);
                optoAmount[(size_t) s] = optoShare (w);
                fetWhole = fetWhole && fetAmount[(size_t) s] == 1.0f;
                optoWhole = optoWhole && optoAmount[(size_t) s] == 1.0f;
            }
        }

        // Each stage is crossfaded with its own input by its amount; a stage
        // kept whole for the block needs no crossfade.
        const auto runStage = [&] (auto& stage, const std::vector<float>& amount, bool whole)
        {
            if (whole)
                return stage.process (out, numChannels, numSamples);

            for (int channel = 0; channel < numChannels; ++channel)
                stageInputBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

            const auto gainReductionDb = stage.process (out, numChannels, numSamples);
            const auto* const* stageIn = stageInputBuffer.getArrayOfReadPointers();

            for (int c = 0; c < numChannels; ++c)
                for (int s = 0; s < numSamples; ++s)
                    out[c][s] = amount[(size_t) s] * out[c][s] + (1.0f - amount[(size_t) s]) * stageIn[c][s];

            return gainReductionDb;
        };

        const auto fetFirst = settings.routing == params::Routing::fetThenOpto;

        for (const auto runFet : { fetFirst, ! fetFirst })
        {
            if (runFet && settings.fetOn)
                fetGr = runStage (fet, fetAmount, fetWhole);
            else if (! runFet && settings.optoOn)
                optoGr = runStage (opto, optoAmount, optoWhole);
        }
    }

    // A stage switched off starts from rest when it comes back.
    if (! settings.fetOn)
        fet.reset();

    if (! settings.optoOn)
        opto.reset();
}

void VarlinProcessor::applyMix (float* const* out, int numChannels, int numSamples) noexcept
{
    // Fully wet and settled: nothing to do.
    if (! mixSmoothed.isSmoothing() && mixSmoothed.getTargetValue() == 1.0f)
        return;

    const auto* const* dry = dryBuffer.getArrayOfReadPointers();
    forEachSample (mixSmoothed, out, numChannels, numSamples, [dry] (float& x, int c, int s, float m)
                   { x = x * m + dry[c][s] * (1.0f - m); });
}

float VarlinProcessor::followLoudness (double drySum, const float* const* out, int numChannels, int numSamples, bool gainMatchOn) noexcept
{
    // Loudness followers in double precision, frozen while the dry input is below -70 dBFS mean square.
    // The wet signal's peak comes with its sum: it is the output's while Compare and the output level leave it as it is.
    double wetPartials[8] {};
    auto wetPeak = 0.0f;

    for (int c = 0; c < numChannels; ++c)
        wetPeak = largerPeak (wetPeak, varlin::vec::measure (out[c], numSamples, wetPartials));

    const auto wetSum = sumOfPartials (wetPartials);

    const auto numValues = (double) juce::jmax (1, numChannels * numSamples);
    const auto dryMeanSquare = drySum / numValues;
    const auto wetMeanSquare = wetSum / numValues;

    // A block far louder than any real signal (+40 dBFS mean square) would hold the
    // followers for minutes: a 1e60 power takes ~200 s to decay below a real one.
    // Such a block is left out, like one with no level at all.
    constexpr auto absurdMeanSquare = 1.0e4;

    if (dryMeanSquare > quietestFollowedMeanSquare && dryMeanSquare < absurdMeanSquare && wetMeanSquare < absurdMeanSquare)
    {
        // Raised to the block length so that the 1.5 s time constant holds for any block size.
        if (numSamples != matchCoeffBlockLength)
        {
            matchCoeffPerBlock = std::pow (matchCoeff, numSamples);
            matchCoeffBlockLength = numSamples;
        }

        const auto k = matchCoeffPerBlock;
        dryPower = dryMeanSquare + k * (dryPower - dryMeanSquare);
        wetPower = wetMeanSquare + k * (wetPower - wetMeanSquare);
    }

    auto matchTarget = 1.0f;

    if (gainMatchOn && dryPower > quietestFollowedMeanSquare && wetPower > quietestWetMeanSquare)
        matchTarget = juce::jlimit (smallestMatchGain, largestMatchGain, (float) std::sqrt (dryPower / wetPower));

    matchGainSmoothed.setTargetValue (matchTarget);
    return wetPeak;
}

bool VarlinProcessor::applyCompareAndOutput (float* const* out, int numChannels, int numSamples) noexcept
{
    const auto* const* dry = dryBuffer.getArrayOfReadPointers();
    const auto apply = [dry] (float& x, int c, int s, float gm, float k, float o)
    { x = (x * (1.0f - k) * gm + dry[c][s] * k) * o; };

    if (matchGainSmoothed.isSmoothing() || compareSmoothed.isSmoothing() || outputSmoothed.isSmoothing())
    {
        for (int s = 0; s < numSamples; ++s)
        {
            const auto gm = matchGainSmoothed.getNextValue();
            const auto k = compareSmoothed.getNextValue();
            const auto o = outputSmoothed.getNextValue();

            for (int c = 0; c < numChannels; ++c)
                apply (out[c][s], c, s, gm, k, o);
        }

        return true;
    }

    // All three settled: constants, and nothing at all to do at unity.
    const auto gm = matchGainSmoothed.getTargetValue();
    const auto k = compareSmoothed.getTargetValue();
    const auto o = outputSmoothed.getTargetValue();

    if (gm == 1.0f && k == 0.0f && o == 1.0f)
        return false;

    for (int c = 0; c < numChannels; ++c)
        for (int s = 0; s < numSamples; ++s)
            apply (out[c][s], c, s, gm, k, o);

    return true;
}

void VarlinProcessor::clearNonFiniteState() noexcept
{
    // A NaN or infinite sample would otherwise stay in the filters, the gain
    // reduction and the loudness followers for good. Finite audio never trips
    // these checks, so its output is unchanged.
    if (! fet.hasFiniteState())
        fet.reset();

    if (! opto.hasFiniteState())
        opto.reset();

    if (! std::isfinite (dryPower) || ! std::isfinite (wetPower))
    {
        dryPower = 0.0;
        wetPower = 0.0;
    }
}

double VarlinProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool VarlinProcessor::acceptsMidi() const
{
    return false;
}

bool VarlinProcessor::producesMidi() const
{
    return false;
}

bool VarlinProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* VarlinProcessor::createEditor()
{
    return new VarlinEditor (*this);
}

bool VarlinProcessor::hasEditor() const
{
    return true;
}

int VarlinProcessor::getNumPrograms()
{
    return juce::jmax (1, static_cast<int> (bank.size()));
}

int VarlinProcessor::getCurrentProgram()
{
    // Hosts and wrappers use this index as is; it must always name a program.
    const auto index = bank.current();
    return index >= 0 && index < getNumPrograms() ? index : 0;
}

void VarlinProcessor::setCurrentProgram (int index)
{
    // A program change from the host is the host's to undo, not the editor's.
    const plugin::ParameterHistory::ScopedMute mute (history);
    const auto before = programAnnouncer.values();
    bank.load (index);
    programAnnouncer.announceChangesSince (before);
}

const juce::String VarlinProcessor::getProgramName (int index)
{
    if (const auto* preset = bank.presetAt (index))
        return preset->category + ": " + preset->name;

    return {};
}

void VarlinProcessor::changeProgramName (int, const juce::String&)
{
}

void VarlinProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    plugin::state::write (apvts, destData);
}

void VarlinProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool VarlinProcessor::restoreState (const void* data, int sizeInBytes)
{
    if (! plugin::state::restore (apvts, bank.size(), data, sizeInBytes))
        return false;

    // Steps recorded against the previous state would undo into a mix of both.
    history.clearSoon();
    return true;
}

bool VarlinProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VarlinProcessor();
}
