#pragma once

#include "engine/BlockEngine.h"
#include "params/Handles.h"
#include "plugin/ParameterHistory.h"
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

    /** What processBlock does, on the input channels as plain pointers (the LV2
        wrapper's way in, which has no buffer object to build for a block). */
    void processChannels (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Bypassed, by the host's bypass (VST3) or the LV2 enabled port: the input
        as late as the processing would make it, so that a bypass at High
        quality does not jump in time. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    void processChannelsBypassed (float* const* channels, int numChannels, int numSamples) noexcept;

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

    /** The latency of the processing in force, for the audio thread (the LV2
        latency port): what getLatencySamples() tells hosts once the message
        thread has caught up with a change of quality. */
    int processingLatencySamples() const noexcept { return blockEngine.latencySamples(); }

    /** After writing parameters' live values directly rather than through the
        parameter objects (the LV2 ports do): the next block reads its settings
        afresh. */
    void noteLiveValuesWritten() noexcept { live.noteDirectWrites(); }

    juce::AudioProcessorValueTreeState apvts;
    presets::Bank bank;

    // Undo and redo for the editor's changes; the saved state knows nothing of it.
    plugin::ParameterHistory history;

    // Written by the audio thread once per block, read by the editor's timer, the
    // LV2 meter ports and the command. The levels are published linear and read
    // in dB (load()), so that no block takes a logarithm for a meter.
    std::atomic<float> fetGainReductionDb { 0.0f };
    std::atomic<float> optoGainReductionDb { 0.0f };
    engine::PeakMeter inputLevelDb { engine::unheardPeak };
    engine::PeakMeter outputLevelDb { engine::unheardPeak };
    engine::GainMeter matchGainDb { 1.0f };

private:
    // Processing state, touched only by prepareToPlay and the audio thread.
    engine::BlockEngine blockEngine;

    // The parameters' live values, looked up once so that the audio thread does no string work.
    params::LiveValues live { apvts };

    // Every setting the audio thread needs, read at the top of a block once a
    // parameter has changed since they were last read.
    using BlockSettings = engine::BlockSettings;

    BlockSettings readSettings() const noexcept;
    int clearSurplusOutputs (juce::AudioBuffer<float>& buffer) noexcept;

    // The parameters' change count when the settings in force were read.
    juce::uint32 settingsChangeCount = 0;

    // Repeats a host-chosen program's values to the host after its call returns.
    presets::ProgramAnnouncer programAnnouncer { *this };

    // Tells the host the latency whenever the quality changes. The parameter
    // tree's values reach its state on the message thread, whoever set them (a
    // host's automation may set them on its audio thread), so that is where
    // this listens.
    struct LatencyFollower : private juce::ValueTree::Listener
    {
        explicit LatencyFollower (VarlinProcessor& p);
        ~LatencyFollower() override;

        void update();

    private:
        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
        void valueTreeRedirected (juce::ValueTree&) override { update(); }

        VarlinProcessor& processor;
    };

    LatencyFollower latencyFollower { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarlinProcessor)
};
