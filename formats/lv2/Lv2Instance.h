#pragma once

// The LV2 plug-ins (stereo and mono) around VarlinProcessor: one Instance per
// plug-in instance, driven by the C entry points in Lv2Plugin.cpp and shown by
// the UI in Lv2Ui.cpp.
//
// Threads: run() reads the control ports and writes changed values straight into
// the processor's raw parameter atomics, which is all the processing reads, and
// moves the processor's change count on, so a port change is heard in the block
// it arrives without a lock or an allocation.
// The parameter objects, the state tree and the editor follow on the JUCE message
// thread (the UI's idle callback, and before a state save), from the latest port
// values that run() recorded.

#include "formats/lv2/Lv2MessageThread.h"
#include "formats/lv2/Lv2Ports.h"
#include "plugin/PluginProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <limits>
#include <optional>

namespace lv2wrapper
{
constexpr auto numParameters = static_cast<size_t> (lv2ports::numParameters);

// The longest block the processor is prepared for, whatever maxBlockLength the
// host announces (up to 2^31 - 1 samples): a longer run() is processed in blocks
// of this length, which the processor renders exactly as one long block.
constexpr int largestPreparedBlock = 8192;

// A parameter the editor changed within this time is not pulled back from the
// ports: the host has not yet played the editor's own write back to run().
constexpr juce::uint32 editorWriteHoldMs = 300;

// The data of the host's feature with this URI, or nullptr.
const void* findFeature (const LV2_Feature* const* features, const char* uri);
// Runs fn on the JUCE message thread and waits for it.
template <typename Fn>
void callOnMessageThread (Fn&& fn)
{
    auto* messageManager = juce::MessageManager::getInstance();

    if (messageManager->isThisTheMessageThread())
    {
        fn();
        return;
    }

    messageManager->callFunctionOnMessageThread ([] (void* context) -> void*
                                                 {
                                                     (*static_cast<std::remove_reference_t<Fn>*> (context))();
                                                     return nullptr; },
                                                 &fn);
}

class Instance
{
public:
    Instance (double sampleRateIn, int channels, int announcedMaxBlockSize, const LV2_URID_Map& map);

    ~Instance();

    juce::AudioChannelSet channelSet() const;

    void connect (uint32_t port, void* data);

    void activate();

    void deactivate() { processor->releaseResources(); }

    void run (uint32_t numSamples) noexcept;

    // Message thread: brings the parameter objects, the state tree and so the editor
    // to the port values run() last saw. A change that makes the parameters equal a
    // factory preset selects it, which is how a host's preset load reaches the bar.
    void syncParametersFromPorts();

    // Message thread: a value the host reported to the UI for a control port.
    void applyHostValue (size_t index, float plainValue);

    void noteEditorWrite (size_t index) { lastEditorWriteMs[index] = juce::Time::getMillisecondCounter(); }

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle);

    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    // The position in params::allIds of a parameter object, or -1.
    int parameterIndexOf (const juce::AudioProcessorParameter* parameter) const;

    // This plug-in's port of params::allIds[parameterIndex], and back.
    uint32_t portOf (size_t parameterIndex) const;
    std::optional<size_t> parameterAt (uint32_t port) const;

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::SharedResourcePointer<MessageThread> messageThread;
    std::unique_ptr<VarlinProcessor> processor;

    // True while the port values are being applied, so the UI does not echo them.
    bool applyingHostValues = false;

    // Set by activate(): the next run() starts the processor at the port values.
    bool startFromPorts = false;

private:
    // Whether any control port differs from the value run() last took, in one
    // pass without a branch per port: most runs move none.
    bool controlPortsMoved() const noexcept;

    // Takes the ports that moved into the processor.
    void readControlPorts() noexcept;

    // Returns true when the parameter moved.
    bool setParameter (size_t index, float plainValue);

    // Message thread: shows the factory preset run() last found the ports equal to.
    void followFactoryPreset();

    // Audio thread, after a tracked port changed: is the processor now at a factory preset?
    void matchFactoryPreset() noexcept;

    const double sampleRate;
    const int numChannels;
    const int maxBlockSize;
    LV2_URID chunkType = 0;
    LV2_URID stateKey = 0;

    std::array<juce::RangedAudioParameter*, numParameters> parameters {};
    std::array<std::atomic<float>*, numParameters> rawValues {};
    std::array<const float*, numParameters> parameterPorts {}; // never null: lastPortValue's while unconnected
    std::array<float, numParameters> lastPortValue {}; // audio thread only
    std::array<std::atomic<float>, numParameters> latestValue {};
    std::array<std::atomic<bool>, numParameters> pending {};
    std::array<juce::uint32, numParameters> lastEditorWriteMs {};

    std::array<bool, numParameters> tracked {}; // set by a preset load
    std::atomic<int> matchedPreset { -1 };
    std::atomic<juce::uint32> presetMatches { 0 };
    juce::uint32 appliedPresetMatches = 0; // message thread

    const float* enabledPort = nullptr;
    const float* freeWheelingPort = nullptr;
    float* latencyPort = nullptr;
    // Never null: unconnectedMeters' while unconnected.
    std::array<float*, lv2ports::numMeters> meterPorts {};
    std::array<float, lv2ports::numMeters> unconnectedMeters {};

    // What the meter ports get after each run, within their ranges.
    void writeMeters (bool bypassed) noexcept;

    // The level meters' ports: the peaks of the runs in between are held and
    // converted to dB once per meterSeconds, so that a run of a few samples
    // takes no logarithm; the ports get the last values every run.
    static constexpr double meterSeconds = 0.01;
    void followLevels (uint32_t numSamples) noexcept;
    const juce::int64 samplesPerLevels;
    float heldInputPeak = 0.0f;
    float heldOutputPeak = 0.0f;
    juce::int64 samplesSinceLevels = std::numeric_limits<uint32_t>::max(); // the first run converts
    // The input peak, output peak and match gain ports' last values, limited to their ranges.
    float inputLevelDb = -100.0f;
    float outputLevelDb = -100.0f;
    float matchGainDb = 0.0f;
    std::array<const float*, 2> inputs {};
    std::array<float*, 2> outputs {};
};
} // namespace lv2wrapper
