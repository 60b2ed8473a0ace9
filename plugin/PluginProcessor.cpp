#include "plugin/PluginProcessor.h"

#include "dsp/Decibels.h"
#include "plugin/Parameters.h"
#include "plugin/PluginEditor.h"
#include "plugin/StateXml.h"
#include "plugin/ValueText.h"
#include "presets/PresetTable.h"

#include <cmath>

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

// A choice whose typed text (a host's text field) reads as everywhere else
// (plugin::readChoice); text that is no choice leaves the choice as it is.
std::unique_ptr<juce::AudioParameterChoice> choiceParameter (const char* id, const juce::String& name, const juce::StringArray& choices, int defaultIndex)
{
    auto self = std::make_shared<juce::AudioParameterChoice*> (nullptr);
    const auto indexFromText = [choices, self] (const juce::String& text)
    {
        if (const auto index = plugin::readChoice (choices, text))
            return *index;

        return *self != nullptr ? (*self)->getIndex() : 0;
    };

    auto parameter = std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex, juce::AudioParameterChoiceAttributes().withValueFromStringFunction (indexFromText));
    *self = parameter.get();
    return parameter;
}

juce::NormalisableRange<float> range (float start, float end, float interval, float skew = 1.0f)
{
    return { start, end, interval, skew };
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout VarlinProcessor::createLayout()
{
    using Float = juce::AudioParameterFloat;
    using Bool = juce::AudioParameterBool;
    using ID = juce::ParameterID;

    const auto msAttributes = juce::AudioParameterFloatAttributes().withLabel ("ms").withStringFromValueFunction (timeText);
    const auto percentAttributes = juce::AudioParameterFloatAttributes().withLabel ("%").withStringFromValueFunction (percentText);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<Bool> (ID { params::id::fetOn, 1 }, "FET On", true),
                std::make_unique<Float> (ID { params::id::fetInput, 1 }, "FET Input", range (0.0f, 36.0f, 0.1f), 8.0f, dbAttributes ("dB")),
                std::make_unique<Float> (ID { params::id::fetOutput, 1 }, "FET Output", range (-24.0f, 24.0f, 0.1f), 0.0f, dbAttributes ("dB")),
                std::make_unique<Float> (ID { params::id::fetAttack, 1 }, "FET Attack", range (0.02f, 0.8f, 0.001f, 0.5f), 0.25f, msAttributes),
                std::make_unique<Float> (ID { params::id::fetRelease, 1 }, "FET Release", range (50.0f, 1100.0f, 1.0f, 0.5f), 250.0f, msAttributes),
                choiceParameter (params::id::fetRatio, "FET Ratio", params::fetRatioLabels(), 0),
                std::make_unique<Bool> (ID { params::id::optoOn, 1 }, "Opto On", true),
                std::make_unique<Float> (ID { params::id::optoPeak, 1 }, "Peak Reduction", range (0.0f, 100.0f, 0.1f), 35.0f, juce::AudioParameterFloatAttributes().withStringFromValueFunction (plainText)),
                std::make_unique<Float> (ID { params::id::optoGain, 1 }, "Opto Gain", range (-18.0f, 18.0f, 0.1f), 0.0f, dbAttributes ("dB")),
                choiceParameter (params::id::optoMode, "Opto Mode", params::optoModeLabels(), 0),
                choiceParameter (params::id::routing, "Routing", params::routingLabels(), 0),
                std::make_unique<Float> (ID { params::id::balance, 1 }, "Balance", range (0.0f, 100.0f, 0.1f), 50.0f, juce::AudioParameterFloatAttributes().withStringFromValueFunction (balanceText)),
                std::make_unique<Float> (ID { params::id::mix, 1 }, "Mix", range (0.0f, 100.0f, 0.1f), 100.0f, percentAttributes),
                std::make_unique<Float> (ID { params::id::output, 1 }, "Output", range (-24.0f, 24.0f, 0.1f), 0.0f, dbAttributes ("dB")),
                std::make_unique<Bool> (ID { params::id::scHpf, 1 }, "Sidechain HPF", false),
                std::make_unique<Bool> (ID { params::id::gainMatch, 1 }, "Gain Match", false),
                std::make_unique<Bool> (ID { params::id::compare, 1 }, "Compare (Dry)", false));

    return layout;
}

VarlinProcessor::VarlinProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "VarlinState", createLayout())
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
    blockEngine.prepare (sampleRate, samplesPerBlock, getTotalNumOutputChannels(), readSettings());
}

void VarlinProcessor::releaseResources()
{
}

VarlinProcessor::BlockSettings VarlinProcessor::readSettings() const noexcept
{
    static constexpr float fetRatios[] = { 4.0f, 8.0f, 12.0f, 20.0f, 30.0f };
    const auto isOn = [] (const std::atomic<float>* value)
    { return value->load() > 0.5f; };

    BlockSettings settings;
    const auto detectorHpf = isOn (scHpfValue);
    const auto ratio = params::choiceFromValue (fetRatioValue->load(), params::FetRatio::all);

    settings.fet.inputDb = fetInputValue->load();
    settings.fet.outputDb = fetOutputValue->load();
    settings.fet.attackMs = fetAttackValue->load();
    settings.fet.releaseMs = fetReleaseValue->load();
    settings.fet.ratio = fetRatios[(int) ratio];
    settings.fet.allButtons = ratio == params::FetRatio::all;
    settings.fet.detectorHpf = detectorHpf;

    settings.opto.peakReductionPercent = optoPeakValue->load();
    settings.opto.gainDb = optoGainValue->load();
    settings.opto.limit = params::choiceFromValue (optoModeValue->load(), params::OptoMode::limit) == params::OptoMode::limit;
    settings.opto.detectorHpf = detectorHpf;

    settings.fetOn = isOn (fetOnValue);
    settings.optoOn = isOn (optoOnValue);
    settings.routing = params::choiceFromValue (routingValue->load(), params::Routing::parallel);
    settings.balance = balanceValue->load() * 0.01f;
    settings.mix = mixValue->load() * 0.01f;
    settings.outputGain = varlin::decibelsToGain (outputValue->load());
    settings.gainMatch = isOn (gainMatchValue);
    settings.compare = isOn (compareValue);
    return settings;
}

void VarlinProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto numIns = getTotalNumInputChannels();
    const auto numSamples = buffer.getNumSamples();
    const auto settings = readSettings();

    for (auto channel = numIns; channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);

    const auto meters = blockEngine.process (buffer.getArrayOfWritePointers(), numIns, numSamples, settings);

    fetGainReductionDb = meters.fetGainReductionDb;
    optoGainReductionDb = meters.optoGainReductionDb;
    inputLevelDb = meters.inputLevelDb;
    outputLevelDb = meters.outputLevelDb;
    matchGainDb = meters.matchGainDb;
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
    if (const auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void VarlinProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool VarlinProcessor::restoreState (const void* data, int sizeInBytes)
{
    const auto xml = plugin::readStateXml (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return false;

    // Keep the root's own spelling whatever case the block used, so the next save
    // writes the tag it always writes.
    juce::ValueTree restored (apvts.state.getType());
    restored.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

    // A property named like one this processor writes but in another case ("Value")
    // would stand beside it in the next save, which the reader then refuses as a
    // repeated attribute: the settings would be lost at the next reload. Drop it.
    const auto dropCaseVariants = [] (juce::ValueTree tree)
    {
        for (auto i = tree.getNumProperties(); --i >= 0;)
        {
            const auto name = tree.getPropertyName (i);

            for (const auto& written : { juce::Identifier ("id"), juce::Identifier ("value"), presets::Bank::presetProperty })
            {
                if (name != written && name.toString().equalsIgnoreCase (written.toString()))
                {
                    tree.removeProperty (name, nullptr);
                    break;
                }
            }
        }
    };

    dropCaseVariants (restored);

    for (auto child : restored)
        dropCaseVariants (child);

    // A stored preset index that names no preset (damaged, or written by a version
    // with more presets) means none: a host that sends the current program back
    // would otherwise load some other preset over the restored values.
    if (restored.hasProperty (presets::Bank::presetProperty))
    {
        const auto index = plugin::parseDecimal (restored[presets::Bank::presetProperty].toString());

        if (index && *index == std::floor (*index) && *index >= 0.0 && *index < static_cast<double> (bank.size()))
            restored.setProperty (presets::Bank::presetProperty, static_cast<int> (*index), nullptr);
        else
            restored.removeProperty (presets::Bank::presetProperty, nullptr);
    }

    // A value must be a plain finite number: "nan" or "inf" would slip through every
    // range clamp, and text the framework reads loosely ("0x10" as 0) means nothing.
    // Such a value is treated as missing, which gives the parameter its default.
    // A number beyond the range is clamped here, before the framework narrows it
    // to a float (1e308 would not fit).
    for (auto child : restored)
    {
        if (! child.hasProperty ("value"))
            continue;

        if (auto value = plugin::parseDecimal (child["value"].toString()))
        {
            if (const auto* parameter = apvts.getParameter (child["id"].toString()))
            {
                const auto& range = parameter->getNormalisableRange();
                value = juce::jlimit ((double) range.start, (double) range.end, *value);
            }

            child.setProperty ("value", *value, nullptr);
        }
        else
        {
            child.removeProperty ("value", nullptr);
        }
    }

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

    // The tree is what the next save writes, so it must hold the values now in
    // force. The parameters snap what they take, a value left out gives the
    // default, and a parameter already at the value it is given does not write it
    // back to the tree: restored twice, the block's own text would be saved. A
    // value that is in force as written is left as it is, so normal states save
    // byte for byte as they were read. Every child naming a parameter is set,
    // should a block name one twice.
    for (auto child : apvts.state)
    {
        if (const auto* inForce = apvts.getRawParameterValue (child["id"].toString()))
            if (! child.hasProperty ("value") || (float) child["value"] != inForce->load())
                child.setProperty ("value", inForce->load(), nullptr);
    }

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
