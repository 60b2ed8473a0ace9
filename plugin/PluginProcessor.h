#pragma once

#include "dsp/FetStage.h"
#include "dsp/OptoStage.h"
#include "presets/PresetBank.h"
#include "presets/ProgramAnnouncer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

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

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState apvts;
    presets::Bank bank;

    // Written by the audio thread once per block, read by the editor's timer.
    std::atomic<float> fetGainReductionDb { 0.0f };
    std::atomic<float> optoGainReductionDb { 0.0f };
    std::atomic<float> inputLevelDb { -100.0f };
    std::atomic<float> outputLevelDb { -100.0f };
    std::atomic<float> matchGainDb { 0.0f };

private:
    // Processing state, touched only by prepareToPlay and the audio thread.
    varlin::FetStage fet;
    varlin::OptoStage opto;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> parallelBuffer;
    juce::AudioBuffer<float> stageInputBuffer;
    std::vector<float> fetAmount;
    std::vector<float> optoAmount;
    juce::SmoothedValue<float> mixSmoothed;
    juce::SmoothedValue<float> outputSmoothed;
    juce::SmoothedValue<float> balanceSmoothed;
    juce::SmoothedValue<float> compareSmoothed;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> matchGainSmoothed;
    double dryPower = 0.0;
    double wetPower = 0.0;
    double matchCoeff = 0.0;

    // Raw parameter values, looked up once so that the audio thread does no string work.
    std::atomic<float>* const scHpfValue = apvts.getRawParameterValue ("sc_hpf");
    std::atomic<float>* const fetOnValue = apvts.getRawParameterValue ("fet_on");
    std::atomic<float>* const optoOnValue = apvts.getRawParameterValue ("opto_on");
    std::atomic<float>* const routingValue = apvts.getRawParameterValue ("routing");
    std::atomic<float>* const fetInputValue = apvts.getRawParameterValue ("fet_input");
    std::atomic<float>* const fetOutputValue = apvts.getRawParameterValue ("fet_output");
    std::atomic<float>* const fetAttackValue = apvts.getRawParameterValue ("fet_attack");
    std::atomic<float>* const fetReleaseValue = apvts.getRawParameterValue ("fet_release");
    std::atomic<float>* const fetRatioValue = apvts.getRawParameterValue ("fet_ratio");
    std::atomic<float>* const optoPeakValue = apvts.getRawParameterValue ("opto_peak");
    std::atomic<float>* const optoGainValue = apvts.getRawParameterValue ("opto_gain");
    std::atomic<float>* const optoModeValue = apvts.getRawParameterValue ("opto_mode");
    std::atomic<float>* const mixValue = apvts.getRawParameterValue ("mix");
    std::atomic<float>* const balanceValue = apvts.getRawParameterValue ("balance");
    std::atomic<float>* const outputValue = apvts.getRawParameterValue ("output");
    std::atomic<float>* const gainMatchValue = apvts.getRawParameterValue ("gain_match");
    std::atomic<float>* const compareValue = apvts.getRawParameterValue ("compare");

    void clearNonFiniteState() noexcept;

    // Repeats a host-chosen program's values to the host after its call returns.
    presets::ProgramAnnouncer programAnnouncer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarlinProcessor)
};
