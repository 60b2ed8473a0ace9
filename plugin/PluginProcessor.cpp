#include "plugin/PluginProcessor.h"

#include "dsp/Decibels.h"
#include "params/Layout.h"
#include "params/Parameters.h"
#include "plugin/PluginEditor.h"
#include "plugin/StateSchema.h"
#include "presets/PresetTable.h"
#include "ui/Preparation.h"

#include <atomic>
#include <cmath>

namespace
{
// Processors alive in this process, so that a preparation queued by one that
// is gone by the time it would start does not start: a host that scans
// plug-ins may shut JUCE down right after.
std::atomic<int> liveProcessors { 0 };

// A preset recall must never switch the listening comparison on or off.
const juce::StringArray& presetExcludedIds()
{
    static const juce::StringArray ids { params::id::compare, params::id::gainMatch, params::id::quality };
    return ids;
}

// The factory presets and what each leaves in the parameters are the same for
// every processor: built from the first one's parameters, then shared.
std::shared_ptr<const presets::Bank::Table> factoryTable (juce::AudioProcessorValueTreeState& tree)
{
    static const auto table = presets::Bank::makeTable (tree, presets::factoryPresets(), presetExcludedIds());
    return table;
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
    , bank (apvts, factoryTable (apvts), presetExcludedIds())
    , history (apvts, bank, { params::id::compare }) // Compare is for listening, not part of the mix
{
    ++liveProcessors;
}

VarlinProcessor::~VarlinProcessor()
{
    // JUCE may be shut down after the last processor: nothing may still be drawing.
    --liveProcessors;
    ui::preparation::stop();
}

const juce::String VarlinProcessor::getName() const
{
    return "MOXEN Plovern";
}

void VarlinProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    settingsChangeCount = live.changeCount();
    blockEngine.prepare (sampleRate, samplesPerBlock, getTotalNumOutputChannels(), readSettings());
    setLatencySamples (blockEngine.latencySamples());
}

VarlinProcessor::LatencyFollower::LatencyFollower (VarlinProcessor& p)
    : processor (p)
{
    processor.apvts.state.addListener (this);
    update();
}

VarlinProcessor::LatencyFollower::~LatencyFollower()
{
    processor.apvts.state.removeListener (this);
}

void VarlinProcessor::LatencyFollower::update()
{
    const auto sampleRate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 44100.0;
    const auto highQuality = processor.live.quality.get() == params::Quality::high;
    processor.setLatencySamples (engine::BlockEngine::latencyFor (sampleRate, highQuality));
}

void VarlinProcessor::LatencyFollower::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (tree[plugin::state::idAttribute].toString() == params::id::quality)
        update();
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
    settings.highQuality = live.quality.get() == params::Quality::high;
    return settings;
}

// Output channels beyond the inputs carry nothing of ours: silence.
int VarlinProcessor::clearSurplusOutputs (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numIns = getTotalNumInputChannels();

    for (auto channel = numIns; channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    return numIns;
}

void VarlinProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto numIns = clearSurplusOutputs (buffer);
    processChannels (buffer.getArrayOfWritePointers(), numIns, buffer.getNumSamples());
}

void VarlinProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto numIns = clearSurplusOutputs (buffer);
    processChannelsBypassed (buffer.getArrayOfWritePointers(), numIns, buffer.getNumSamples());
}

void VarlinProcessor::processChannelsBypassed (float* const* channels, int numChannels, int numSamples) noexcept
{
    blockEngine.processBypassed (channels, numChannels, numSamples);
}

void VarlinProcessor::processChannels (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Most blocks change no setting: the engine keeps the ones it has.
    if (const auto changes = live.changeCount(); changes != settingsChangeCount)
    {
        settingsChangeCount = changes;
        blockEngine.setSettings (readSettings());
    }

    const auto meters = blockEngine.process (channels, numChannels, numSamples);

    fetGainReductionDb.store (meters.fetGainReductionDb, std::memory_order_relaxed);
    optoGainReductionDb.store (meters.optoGainReductionDb, std::memory_order_relaxed);
    inputLevelDb.publish (meters.inputPeak);
    outputLevelDb.publish (meters.outputPeak);
    matchGainDb.publish (meters.matchGain);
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
    // An empty bank still reports one program, which keeps index 0 valid for getCurrentProgram().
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
    // The values must be captured before the load, since the announcement compares against them.
    // The mute lasts until both steps are done.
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

    // What a program load still had to announce is replaced by the state; one
    // being made finishes before the host hears of the restore.
    programAnnouncer.cancel();

    // Steps recorded against the previous state would undo into a mix of both.
    history.clearSoon();
    return true;
}

bool VarlinProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    // Input and output must match, so mono to mono and stereo to stereo pass, while mono to stereo
    // is refused.
    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // A host that loads the plug-in will likely open its editor.
    juce::MessageManager::callAsync ([]
                                     {
                                         if (liveProcessors > 0)
                                             ui::preparation::start (&VarlinEditor::drawLayersAhead); });
    return new VarlinProcessor();
}
