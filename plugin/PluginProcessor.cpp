#include "plugin/PluginProcessor.h"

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
      apvts (*this, nullptr, "VarlinState", createLayout())
{
}

VarlinProcessor::~VarlinProcessor() = default;

const juce::String VarlinProcessor::getName() const
{
    return "MOXEN Plovern";
}

void VarlinProcessor::prepareToPlay (double, int)
{
}

void VarlinProcessor::releaseResources()
{
}

void VarlinProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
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
    return new juce::GenericAudioProcessorEditor (*this);
}

bool VarlinProcessor::hasEditor() const
{
    return true;
}

int VarlinProcessor::getNumPrograms()
{
    return 1;
}

int VarlinProcessor::getCurrentProgram()
{
    return 0;
}

void VarlinProcessor::setCurrentProgram (int)
{
}

const juce::String VarlinProcessor::getProgramName (int)
{
    return {};
}

void VarlinProcessor::changeProgramName (int, const juce::String&)
{
}

void VarlinProcessor::getStateInformation (juce::MemoryBlock&)
{
}

void VarlinProcessor::setStateInformation (const void*, int)
{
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
