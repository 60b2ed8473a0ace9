#include "plugin/PluginProcessor.h"

#include "plugin/PluginEditor.h"
#include "plugin/StateXml.h"
#include "presets/PresetTable.h"

#include <cmath>
#include <limits>
#include <math.h>

namespace
{
juce::String decibelText (float value, int)
{
    return juce::String (value, 1) + " dB";
}

juce::String timeText (float value, int)
{
    if (value < 1.0f)
        return juce::String (value * 1000.0f) + " us";

    if (value < 10.0f)
        return juce::String (value, 1) + " ms";

    return juce::String (value) + " ms";
}

juce::String percentText (float value, int)
{
    return juce::String (value) + "%";
}

juce::String plainText (float value, int)
{
    return juce::String (value);
}

juce::String balanceText (float value, int)
{
    const auto opto = juce::roundToInt (value);

    if (opto == 50)
        return "50/50";

    return "F" + juce::String (100 - opto) + " O" + juce::String (opto);
}

juce::AudioParameterFloatAttributes dbAttributes (const juce::String& label)
{
    return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (decibelText);
}

juce::NormalisableRange<float> range (float start, float end, float interval, float skew = 1.0f)
{
    return { start, end, interval, skew };
}

float decibelsToGain (float decibels) noexcept
{
    return ::exp10f (0.05f * decibels);
}

float peakOf (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    auto peak = 0.0f;

    if (numSamples > 0)
        for (int channel = 0; channel < numChannels; ++channel)
            peak = juce::jmax (peak, buffer.getMagnitude (channel, 0, numSamples));

    return peak;
}

float peakLevelDb (float peak) noexcept
{
    // A non-finite sample reads as the loudest level rather than poisoning the meter.
    const auto finitePeak = std::isfinite (peak) ? peak : std::numeric_limits<float>::max();
    return 20.0f * std::log10 (juce::jmax (1.0e-9f, finitePeak));
}

float finiteOrZero (float value) noexcept
{
    return std::isfinite (value) ? value : 0.0f;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout VarlinProcessor::createLayout()
{
    using Float = juce::AudioParameterFloat;
    using Bool = juce::AudioParameterBool;
    using Choice = juce::AudioParameterChoice;
    using ID = juce::ParameterID;

    const auto msAttributes = juce::AudioParameterFloatAttributes().withLabel ("ms").withStringFromValueFunction (timeText);
    const auto percentAttributes = juce::AudioParameterFloatAttributes().withLabel ("%").withStringFromValueFunction (percentText);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<Bool> (ID { "fet_on", 1 }, "FET On", true),
                std::make_unique<Float> (ID { "fet_input", 1 }, "FET Input", range (0.0f, 36.0f, 0.1f), 8.0f, dbAttributes ("dB")),
                std::make_unique<Float> (ID { "fet_output", 1 }, "FET Output", range (-24.0f, 24.0f, 0.1f), 0.0f, dbAttributes ("dB")),
                std::make_unique<Float> (ID { "fet_attack", 1 }, "FET Attack", range (0.02f, 0.8f, 0.001f, 0.5f), 0.25f, msAttributes),
                std::make_unique<Float> (ID { "fet_release", 1 }, "FET Release", range (50.0f, 1100.0f, 1.0f, 0.5f), 250.0f, msAttributes),
                std::make_unique<Choice> (ID { "fet_ratio", 1 }, "FET Ratio", juce::StringArray { "4", "8", "12", "20", "ALL" }, 0),
                std::make_unique<Bool> (ID { "opto_on", 1 }, "Opto On", true),
                std::make_unique<Float> (ID { "opto_peak", 1 }, "Peak Reduction", range (0.0f, 100.0f, 0.1f), 35.0f,
                                         juce::AudioParameterFloatAttributes().withStringFromValueFunction (plainText)),
                std::make_unique<Float> (ID { "opto_gain", 1 }, "Opto Gain", range (-18.0f, 18.0f, 0.1f), 0.0f, dbAttributes ("dB")),
                std::make_unique<Choice> (ID { "opto_mode", 1 }, "Opto Mode", juce::StringArray { "Compress", "Limit" }, 0),
                std::make_unique<Choice> (ID { "routing", 1 }, "Routing", juce::StringArray { "FET > OPTO", "OPTO > FET", "PARALLEL" }, 0),
                std::make_unique<Float> (ID { "balance", 1 }, "Balance", range (0.0f, 100.0f, 0.1f), 50.0f,
                                         juce::AudioParameterFloatAttributes().withStringFromValueFunction (balanceText)),
                std::make_unique<Float> (ID { "mix", 1 }, "Mix", range (0.0f, 100.0f, 0.1f), 100.0f, percentAttributes),
                std::make_unique<Float> (ID { "output", 1 }, "Output", range (-24.0f, 24.0f, 0.1f), 0.0f, dbAttributes ("dB")),
                std::make_unique<Bool> (ID { "sc_hpf", 1 }, "Sidechain HPF", false),
                std::make_unique<Bool> (ID { "gain_match", 1 }, "Gain Match", false),
                std::make_unique<Bool> (ID { "compare", 1 }, "Compare (Dry)", false));

    return layout;
}

VarlinProcessor::VarlinProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "VarlinState", createLayout()),
      bank (apvts, presets::factoryPresets())
{
    // A preset recall must never switch the listening comparison on or off.
    bank.excluded.addIfNotAlreadyThere ("compare");
    bank.excluded.addIfNotAlreadyThere ("gain_match");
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

    mixSmoothed.reset (sampleRate, 0.03);
    outputSmoothed.reset (sampleRate, 0.03);
    balanceSmoothed.reset (sampleRate, 0.03);
    compareSmoothed.reset (sampleRate, 0.02);
    compareSmoothed.setCurrentAndTargetValue (compareValue->load());

    matchGainSmoothed.reset (sampleRate, 0.25);
    matchGainSmoothed.setCurrentAndTargetValue (1.0f);

    dryPower = 0.0;
    wetPower = 0.0;
    matchCoeff = std::exp (-1.0 / (1.5 * sampleRate));

    mixSmoothed.setCurrentAndTargetValue (mixValue->load() * 0.01f);
    balanceSmoothed.setCurrentAndTargetValue (balanceValue->load() * 0.01f);
    outputSmoothed.setCurrentAndTargetValue (decibelsToGain (outputValue->load()));
}

void VarlinProcessor::releaseResources()
{
}

void VarlinProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numIns = getTotalNumInputChannels();
    const auto numOuts = getTotalNumOutputChannels();
    const auto numSamples = buffer.getNumSamples();

    for (auto channel = numIns; channel < numOuts; ++channel)
        buffer.clear (channel, 0, numSamples);

    // Only a block larger than prepared gets here: it allocates, but is processed in full.
    if (dryBuffer.getNumSamples() < numSamples || dryBuffer.getNumChannels() < numIns)
    {
        dryBuffer.setSize (numIns, numSamples, false, false, true);
        parallelBuffer.setSize (numIns, numSamples, false, false, true);
        stageInputBuffer.setSize (numIns, numSamples, false, false, true);
    }

    if (fetAmount.size() < (size_t) numSamples)
    {
        fetAmount.resize ((size_t) numSamples, 1.0f);
        optoAmount.resize ((size_t) numSamples, 1.0f);
    }

    const auto detectorHpfOn = scHpfValue->load() > 0.5f;
    const auto fetOn = fetOnValue->load() > 0.5f;
    const auto optoOn = optoOnValue->load() > 0.5f;
    const auto routing = (int) routingValue->load();

    fet.setParameters (fetInputValue->load(),
                       fetOutputValue->load(),
                       fetAttackValue->load(),
                       fetReleaseValue->load(),
                       (int) fetRatioValue->load(),
                       detectorHpfOn);
    opto.setParameters (optoPeakValue->load(), optoGainValue->load(), optoModeValue->load() > 0.5f, detectorHpfOn);

    mixSmoothed.setTargetValue (mixValue->load() * 0.01f);
    balanceSmoothed.setTargetValue (balanceValue->load() * 0.01f);
    outputSmoothed.setTargetValue (decibelsToGain (outputValue->load()));

    inputLevelDb = peakLevelDb (peakOf (buffer, numIns, numSamples));

    if (numSamples > 0)
        for (int channel = 0; channel < numIns; ++channel)
            dryBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

    auto* const* out = buffer.getArrayOfWritePointers();
    auto fetGr = 0.0f;
    auto optoGr = 0.0f;

    if (routing == 2)
    {
        if (numSamples > 0)
            for (int channel = 0; channel < numIns; ++channel)
                parallelBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

        if (fetOn)
            fetGr = fet.process (out, numIns, numSamples);

        if (optoOn)
            optoGr = opto.process (parallelBuffer.getArrayOfWritePointers(), numIns, numSamples);

        const auto* const* optoPath = parallelBuffer.getArrayOfReadPointers();

        for (int s = 0; s < numSamples; ++s)
        {
            const auto w = balanceSmoothed.getNextValue();

            for (int c = 0; c < numIns; ++c)
                out[c][s] = out[c][s] * (1.0f - w) + optoPath[c][s] * w;
        }
    }
    else
    {
        for (int s = 0; s < numSamples; ++s)
        {
            const auto w = balanceSmoothed.getNextValue();
            fetAmount[(size_t) s] = juce::jlimit (0.0f, 1.0f, 2.0f * (1.0f - w));
            optoAmount[(size_t) s] = juce::jlimit (0.0f, 1.0f, 2.0f * w);
        }

        // Each stage is crossfaded with its own input by its amount.
        auto runStage = [&] (auto& stage, const std::vector<float>& amount)
        {
            if (numIns <= 0 || numSamples <= 0)
                return stage.process (out, numIns, numSamples);

            for (int channel = 0; channel < numIns; ++channel)
                stageInputBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

            const auto gainReductionDb = stage.process (out, numIns, numSamples);
            const auto* const* stageIn = stageInputBuffer.getArrayOfReadPointers();

            for (int c = 0; c < numIns; ++c)
                for (int s = 0; s < numSamples; ++s)
                    out[c][s] = amount[(size_t) s] * out[c][s] + (1.0f - amount[(size_t) s]) * stageIn[c][s];

            return gainReductionDb;
        };

        const auto runFet = [&]
        {
            if (fetOn)
                fetGr = runStage (fet, fetAmount);
        };
        const auto runOpto = [&]
        {
            if (optoOn)
                optoGr = runStage (opto, optoAmount);
        };

        if (routing == 0)
        {
            runFet();
            runOpto();
        }
        else
        {
            runOpto();
            runFet();
        }
    }

    if (! fetOn)
        fet.reset();

    if (! optoOn)
        opto.reset();

    const auto* const* dry = dryBuffer.getArrayOfReadPointers();

    for (int s = 0; s < numSamples; ++s)
    {
        const auto m = mixSmoothed.getNextValue();

        for (int c = 0; c < numIns; ++c)
            out[c][s] = out[c][s] * m + dry[c][s] * (1.0f - m);
    }

    const auto gainMatchOn = gainMatchValue->load() > 0.5f;

    // Loudness followers in double precision, frozen while the dry input is below -70 dBFS mean square.
    auto drySum = 0.0;
    auto wetSum = 0.0;

    for (int c = 0; c < numIns; ++c)
    {
        for (int s = 0; s < numSamples; ++s)
        {
            const auto drySample = (double) dry[c][s];
            const auto wetSample = (double) out[c][s];
            drySum += drySample * drySample;
            wetSum += wetSample * wetSample;
        }
    }

    const auto numValues = (double) juce::jmax (1, numIns * numSamples);
    const auto dryMeanSquare = drySum / numValues;
    const auto wetMeanSquare = wetSum / numValues;

    if (dryMeanSquare > 1.0e-7)
    {
        // Raised to the block length so that the 1.5 s time constant holds for any block size.
        const auto k = std::pow (matchCoeff, numSamples);
        dryPower = dryMeanSquare + k * (dryPower - dryMeanSquare);
        wetPower = wetMeanSquare + k * (wetPower - wetMeanSquare);
    }

    auto matchTarget = 1.0f;

    if (gainMatchOn && dryPower > 1.0e-7 && wetPower > 1.0e-9)
        matchTarget = juce::jlimit (0.063095726f, 15.848933f, (float) std::sqrt (dryPower / wetPower));

    matchGainSmoothed.setTargetValue (matchTarget);
    compareSmoothed.setTargetValue (compareValue->load() > 0.5f ? 1.0f : 0.0f);

    for (int s = 0; s < numSamples; ++s)
    {
        const auto gm = matchGainSmoothed.getNextValue();
        const auto k = compareSmoothed.getNextValue();
        const auto o = outputSmoothed.getNextValue();

        for (int c = 0; c < numIns; ++c)
            out[c][s] = (out[c][s] * (1.0f - k) * gm + dry[c][s] * k) * o;
    }

    matchGainDb = gainMatchOn ? finiteOrZero (20.0f * std::log10 (juce::jmax (1.0e-9f, matchGainSmoothed.getCurrentValue()))) : 0.0f;
    fetGainReductionDb = finiteOrZero (fetGr);
    optoGainReductionDb = finiteOrZero (optoGr);
    outputLevelDb = peakLevelDb (peakOf (buffer, numIns, numSamples));

    clearNonFiniteState();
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
    return juce::jmax (1, static_cast<int> (bank.table.size()));
}

int VarlinProcessor::getCurrentProgram()
{
    return juce::jmax (0, bank.current());
}

void VarlinProcessor::setCurrentProgram (int index)
{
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
    if (const auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void VarlinProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = plugin::readStateXml (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    // Keep the root's own spelling whatever case the block used, so the next save
    // writes the tag it always writes.
    juce::ValueTree restored (apvts.state.getType());
    restored.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

    // "nan" reads as a number but would slip through every range clamp; treat it
    // like a missing value, which gives the parameter its default.
    for (auto child : restored)
        if (child.hasProperty ("value") && std::isnan (static_cast<float> (child.getProperty ("value"))))
            child.removeProperty ("value", nullptr);

    // A parameter the block does not mention keeps its value. The framework would
    // give it a fresh child without a value, and with it the default.
    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            if (! restored.getChildWithProperty ("id", ranged->paramID).isValid())
            {
                juce::ValueTree child ("PARAM");
                child.setProperty ("id", ranged->paramID, nullptr);
                child.setProperty ("value", apvts.getRawParameterValue (ranged->paramID)->load(), nullptr);
                restored.appendChild (child, nullptr);
            }
        }
    }

    apvts.replaceState (restored);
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
