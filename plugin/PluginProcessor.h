#pragma once

#include "dsp/FetStage.h"
#include "dsp/OptoStage.h"
#include "params/Handles.h"
#include "plugin/ParameterHistory.h"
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
    // matchCoeff to the power of the last block's length, kept while blocks keep their length.
    double matchCoeffPerBlock = 1.0;
    int matchCoeffBlockLength = -1;

    // The parameters' live values, looked up once so that the audio thread does no string work.
    const params::LiveValues live { apvts };

    // Every setting the audio thread needs, read once at the top of a block.
    struct BlockSettings
    {
        varlin::FetSettings fet;
        varlin::OptoSettings opto;
        bool fetOn = true;
        bool optoOn = true;
        params::Routing routing = params::Routing::fetThenOpto;
        float balance = 0.5f; // 0 = all FET, 1 = all Opto
        float mix = 1.0f;
        float outputGain = 1.0f;
        bool gainMatch = false;
        bool compare = false;
    };

    BlockSettings readSettings() const noexcept;
    void ensureCapacity (int numChannels, int numSamples);
    void runStages (juce::AudioBuffer<float>& buffer, const BlockSettings& settings, int numChannels, float& fetGr, float& optoGr) noexcept;
    void applyMix (float* const* out, int numChannels, int numSamples) noexcept;
    // Returns the wet signal's peak, measured with its loudness.
    float followLoudness (double drySum, const float* const* out, int numChannels, int numSamples, bool gainMatchOn) noexcept;
    // Returns whether it changed the signal (it leaves it alone at unity).
    bool applyCompareAndOutput (float* const* out, int numChannels, int numSamples) noexcept;
    void clearNonFiniteState() noexcept;

    // Repeats a host-chosen program's values to the host after its call returns.
    presets::ProgramAnnouncer programAnnouncer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarlinProcessor)
};
