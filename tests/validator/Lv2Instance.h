#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// An LV2 plug-in loaded through lilv from one bundle, seen as a JUCE plug-in
// instance so the validator's cases drive it as they drive the VST3.
//
// The host side is a plain LV2 host's: the control inputs are parameters
// (their port values; a parameter's normalised value maps onto the port's
// range), the presets are programs, the state is lilv's (port values and the
// plug-in's properties through the state interface) serialised as Turtle, and
// a prepare at a new rate or block size instantiates afresh and carries the
// state across, as the rate of an LV2 instance is fixed. Audio runs in place.
// The host's port values are written by any thread and copied into the ports
// before each run; a restore or preset load and a run never overlap.
class Lv2PluginInstance : public juce::AudioPluginInstance
{
public:
    ~Lv2PluginInstance() override;

    // Loads the plug-in `uri` from `bundle` (a folder); nothing else on the
    // system's LV2 path is read.
    static std::unique_ptr<Lv2PluginInstance> create (const juce::String& bundle, const juce::String& uri, double sampleRate, int maxBlockSize, juce::String& error);

    // Hostile writes: any value into a control input port, by port index,
    // bypassing the parameter's range. Takes effect at the next run.
    void writeControlPort (int portIndex, float value);
    int getNumPorts() const;
    bool isControlInput (int portIndex) const;
    int getDesignatedPort (const char* designationUri) const; // -1 if none

    // The plug-in's own state properties as its state interface saves them
    // (the value of the single property it stores), and a restore of a block
    // through that interface. Returns the restore's LV2_State_Status.
    juce::MemoryBlock savePluginBlock();
    int restorePluginBlock (const juce::MemoryBlock& block);

    // Output control ports (meters, latency) outside their declared range or
    // not finite, counted over every run, with the first one described.
    std::int64_t outputPortFaults() const { return outputFaults; }
    juce::String firstOutputPortFault() const;

    //==========================================================================
    const juce::String getName() const override;
    void fillInPluginDescription (juce::PluginDescription&) const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioPluginInstance::processBlock;
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;

    struct Impl;

private:
    Lv2PluginInstance (std::unique_ptr<Impl>, const BusesProperties&);

    void checkOutputPorts() noexcept;

    std::unique_ptr<Impl> impl;
    int currentProgram = 0;
    std::atomic<std::int64_t> outputFaults { 0 };
    std::atomic<int> firstFaultPort { -1 };
    std::atomic<float> firstFaultValue { 0.0f };
};
