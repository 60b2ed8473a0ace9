#pragma once

#include "engine/BlockEngine.h"
#include "plugin/ParameterHistory.h"
#include "plugin/Parameters.h"
#include "presets/PresetBank.h"
#include "presets/ProgramAnnouncer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class VarlinProcessor : public juce::AudioProcessor
{
public:
    VarlinProcessor();
    ~VarlinProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** What setStateInformation does, telling whether the block was taken. A refused
        block (damaged, foreign, or beyond what plugin::readStateXml accepts) changes
        nothing. */
    bool restoreState (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState apvts;
    presets::Bank bank;

    // Undo and redo for the editor's changes; the saved state knows nothing of it.
    plugin::ParameterHistory history;

    // Written by the audio thread once per block, read by the editor's timer.
    std::atomic<float> fetGainReductionDb { 0.0f };
    std::atomic<float> optoGainReductionDb { 0.0f };
    std::atomic<float> inputLevelDb { -100.0f };
    std::atomic<float> outputLevelDb { -100.0f };
    std::atomic<float> matchGainDb { 0.0f };

private:
    // Processing state, touched only by prepareToPlay and the audio thread.
    engine::BlockEngine blockEngine;

    // Raw parameter values, looked up once so that the audio thread does no string work.
    std::atomic<float>* const scHpfValue = apvts.getRawParameterValue (params::id::scHpf);
    std::atomic<float>* const fetOnValue = apvts.getRawParameterValue (params::id::fetOn);
    std::atomic<float>* const optoOnValue = apvts.getRawParameterValue (params::id::optoOn);
    std::atomic<float>* const routingValue = apvts.getRawParameterValue (params::id::routing);
    std::atomic<float>* const fetInputValue = apvts.getRawParameterValue (params::id::fetInput);
    std::atomic<float>* const fetOutputValue = apvts.getRawParameterValue (params::id::fetOutput);
    std::atomic<float>* const fetAttackValue = apvts.getRawParameterValue (params::id::fetAttack);
    std::atomic<float>* const fetReleaseValue = apvts.getRawParameterValue (params::id::fetRelease);
    std::atomic<float>* const fetRatioValue = apvts.getRawParameterValue (params::id::fetRatio);
    std::atomic<float>* const optoPeakValue = apvts.getRawParameterValue (params::id::optoPeak);
    std::atomic<float>* const optoGainValue = apvts.getRawParameterValue (params::id::optoGain);
    std::atomic<float>* const optoModeValue = apvts.getRawParameterValue (params::id::optoMode);
    std::atomic<float>* const mixValue = apvts.getRawParameterValue (params::id::mix);
    std::atomic<float>* const balanceValue = apvts.getRawParameterValue (params::id::balance);
    std::atomic<float>* const outputValue = apvts.getRawParameterValue (params::id::output);
    std::atomic<float>* const gainMatchValue = apvts.getRawParameterValue (params::id::gainMatch);
    std::atomic<float>* const compareValue = apvts.getRawParameterValue (params::id::compare);

    // Every setting the audio thread needs, read once at the top of a block.
    using BlockSettings = engine::BlockSettings;

    BlockSettings readSettings() const noexcept;

    // Repeats a host-chosen program's values to the host after its call returns.
    presets::ProgramAnnouncer programAnnouncer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarlinProcessor)
};
