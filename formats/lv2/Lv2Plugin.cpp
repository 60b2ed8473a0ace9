// The LV2 plug-ins (stereo and mono) and their X11 UI around VarlinProcessor.
//
// Threads: run() reads the control ports and writes changed values straight into
// the processor's raw parameter atomics, which is all the processing reads, so a
// port change is heard in the block it arrives without a lock or an allocation.
// The parameter objects, the state tree and the editor follow on the JUCE message
// thread (the UI's idle callback, and before a state save), from the latest port
// values that run() recorded.

// JUCE's Linux message thread for plug-ins needs its X11 declarations.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "formats/lv2/Lv2Ports.h"
#include "plugin/StateSchema.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace
{
constexpr auto numParameters = static_cast<size_t> (lv2ports::numParameters);
constexpr int defaultMaxBlockSize = 4096;

// The longest block the processor is prepared for, whatever maxBlockLength the
// host announces (up to 2^31 - 1 samples): a longer run() is processed in blocks
// of this length, which the processor renders exactly as one long block.
constexpr int largestPreparedBlock = 8192;

// A parameter the editor changed within this time is not pulled back from the
// ports: the host has not yet played the editor's own write back to run().
constexpr juce::uint32 editorWriteHoldMs = 300;

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    if (features != nullptr)
        for (auto* const* f = features; *f != nullptr; ++f)
            if (std::strcmp ((*f)->URI, uri) == 0)
                return (*f)->data;

    return nullptr;
}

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
    Instance (double sampleRateIn, int channels, int announcedMaxBlockSize, const LV2_URID_Map& map)
        : sampleRate (sampleRateIn)
        , numChannels (channels)
        , maxBlockSize (juce::jlimit (1, largestPreparedBlock, announcedMaxBlockSize))
    {
        chunkType = map.map (map.handle, LV2_ATOM__Chunk);
        stateKey = map.map (map.handle, lv2ports::stateKeyUri);

        callOnMessageThread ([this]
                             {
                                 processor = std::make_unique<VarlinProcessor>();
                                 const auto set = channelSet();
                                 processor->setBusesLayout ({ { set }, { set } }); });

        for (size_t i = 0; i < numParameters; ++i)
        {
            parameters[i] = processor->apvts.getParameter (params::allIds[i]);
            rawValues[i] = processor->apvts.getRawParameterValue (params::allIds[i]);
            lastPortValue[i] = std::numeric_limits<float>::quiet_NaN();
            latestValue[i] = rawValues[i]->load();
            tracked[i] = ! processor->bank.isExcluded (parameters[i]->paramID);
        }

        processor->setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    }

    ~Instance()
    {
        // The processor's timers and listeners live on the message thread; end them there.
        callOnMessageThread ([this]
                             { processor.reset(); });
    }

    juce::AudioChannelSet channelSet() const
    {
        return numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    }

    void connect (uint32_t port, void* data)
    {
        auto* value = static_cast<float*> (data);

        if (port < lv2ports::numParameters)
            parameterPorts[port] = value;
        else if (port == lv2ports::enabled)
            enabledPort = value;
        else if (port == lv2ports::freeWheeling)
            freeWheelingPort = value;
        else if (port == lv2ports::latency)
            latencyPort = value;
        else if (port >= lv2ports::fetGainReduction && port <= lv2ports::matchGain)
            meterPorts[port - lv2ports::fetGainReduction] = value;
        else if (port >= lv2ports::firstAudio && port < lv2ports::audioOut (0, (uint32_t) numChannels))
            inputs[port - lv2ports::firstAudio] = value;
        else if (port < lv2ports::numPorts ((uint32_t) numChannels))
            outputs[port - lv2ports::audioOut (0, (uint32_t) numChannels)] = value;
    }

    void activate()
    {
        processor->setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
        processor->prepareToPlay (sampleRate, maxBlockSize);
        startFromPorts = true;
    }

    void deactivate() { processor->releaseResources(); }

    void run (uint32_t numSamples) noexcept
    {
        readControlPorts();

        // The values a host has set by its first run() are where the processor
        // starts, as a restored project's are, not changes to glide to from the
        // defaults, so a file rendered in one go (GStreamer, ffmpeg) starts as
        // plovern's render does. Some hosts connect and set their control ports
        // only now (ffmpeg), so activate() cannot know them. The processor was
        // prepared for these sizes in activate(), so this allocates nothing.
        if (std::exchange (startFromPorts, false))
            processor->prepareToPlay (sampleRate, maxBlockSize);

        const auto freeWheeling = freeWheelingPort != nullptr && *freeWheelingPort > 0.5f;

        if (freeWheeling != processor->isNonRealtime())
            processor->setNonRealtime (freeWheeling);

        const auto bypassed = enabledPort != nullptr && *enabledPort < 0.5f;

        for (uint32_t start = 0; start < numSamples; start += (uint32_t) maxBlockSize)
        {
            const auto length = (int) juce::jmin ((uint32_t) maxBlockSize, numSamples - start);
            std::array<float*, 2> channels {};

            for (int c = 0; c < numChannels; ++c)
            {
                channels[(size_t) c] = outputs[(size_t) c] + start;

                // Hosts may hand the same buffer for input and output.
                if (inputs[(size_t) c] != outputs[(size_t) c])
                    std::memmove (channels[(size_t) c], inputs[(size_t) c] + start, (size_t) length * sizeof (float));
            }

            if (! bypassed)
            {
                juce::AudioBuffer<float> buffer (channels.data(), numChannels, length);
                processor->processBlock (buffer, midi);
            }
        }

        if (latencyPort != nullptr)
            *latencyPort = 0.0f;

        const std::array<float, 5> meterValues {
            bypassed ? 0.0f : processor->fetGainReductionDb.load(),
            bypassed ? 0.0f : processor->optoGainReductionDb.load(),
            bypassed ? -100.0f : processor->inputLevelDb.load(),
            bypassed ? -100.0f : processor->outputLevelDb.load(),
            bypassed ? 0.0f : processor->matchGainDb.load(),
        };

        for (size_t m = 0; m < meterPorts.size(); ++m)
            if (meterPorts[m] != nullptr)
                *meterPorts[m] = juce::jlimit (lv2ports::meters[m].minimum, lv2ports::meters[m].maximum, meterValues[m]);
    }

    // Message thread: brings the parameter objects, the state tree and so the editor
    // to the port values run() last saw. A change that makes the parameters equal a
    // factory preset selects it, which is how a host's preset load reaches the bar.
    void syncParametersFromPorts()
    {
        const auto now = juce::Time::getMillisecondCounter();

        for (size_t i = 0; i < numParameters; ++i)
        {
            if (! pending[i].load())
                continue;

            if (now - lastEditorWriteMs[i] < editorWriteHoldMs)
                continue;

            pending[i] = false;
            setParameter (i, latestValue[i].load());
        }

        followFactoryPreset();
    }

    // Message thread: a value the host reported to the UI for a control port.
    void applyHostValue (size_t index, float plainValue)
    {
        if (index >= numParameters || ! std::isfinite (plainValue))
            return;

        if (juce::Time::getMillisecondCounter() - lastEditorWriteMs[index] < editorWriteHoldMs)
            return;

        setParameter (index, plainValue);
    }

    void noteEditorWrite (size_t index) { lastEditorWriteMs[index] = juce::Time::getMillisecondCounter(); }

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle)
    {
        juce::MemoryBlock block;

        callOnMessageThread ([this, &block]
                             {
                                 syncParametersFromPorts();
                                 processor->getStateInformation (block); });

        return store (handle, stateKey, block.getData(), block.getSize(), chunkType, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    {
        size_t size = 0;
        uint32_t type = 0;
        uint32_t flags = 0;
        const auto* data = retrieve (handle, stateKey, &size, &type, &flags);

        if (data == nullptr)
            return LV2_STATE_ERR_NO_PROPERTY;

        if (type != chunkType)
            return LV2_STATE_ERR_BAD_TYPE;

        if (size > (size_t) std::numeric_limits<int>::max())
            return LV2_STATE_ERR_UNKNOWN;

        // The processor refuses a block it cannot read, leaving its settings; tell the host as well.
        auto restored = false;
        callOnMessageThread ([this, data, size, &restored]
                             { restored = processor->restoreState (data, (int) size); });

        if (! restored)
            return LV2_STATE_ERR_UNKNOWN;

        // The restored values stand until a port changes; ports a host restores
        // alongside the state carry the same values.
        for (size_t i = 0; i < numParameters; ++i)
            latestValue[i] = rawValues[i]->load();

        return LV2_STATE_SUCCESS;
    }

    int portIndexOf (const juce::AudioProcessorParameter* parameter) const
    {
        for (size_t i = 0; i < numParameters; ++i)
            if (parameters[i] == parameter)
                return (int) i;

        return -1;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::SharedResourcePointer<juce::MessageThread> messageThread;
    std::unique_ptr<VarlinProcessor> processor;

    // True while the port values are being applied, so the UI does not echo them.
    bool applyingHostValues = false;

    // Set by activate(): the next run() starts the processor at the port values.
    bool startFromPorts = false;

private:
    void readControlPorts() noexcept
    {
        auto trackedChanged = false;

        for (size_t i = 0; i < numParameters; ++i)
        {
            const auto* port = parameterPorts[i];

            if (port == nullptr)
                continue;

            const auto value = *port;

            // Bit-wise compare, so the NaN that marks "never read" always differs.
            if (std::memcmp (&value, &lastPortValue[i], sizeof (float)) == 0 || ! std::isfinite (value))
                continue;

            lastPortValue[i] = value;

            // Snapped and clamped exactly as the parameter object stores a value.
            const auto plain = parameters[i]->convertFrom0to1 (parameters[i]->convertTo0to1 (value));
            trackedChanged = trackedChanged || (tracked[i] && rawValues[i]->load() != plain);
            rawValues[i]->store (plain);
            latestValue[i] = plain;
            pending[i] = true;
        }

        if (trackedChanged)
            matchFactoryPreset();
    }

    // Returns true when the parameter moved.
    bool setParameter (size_t index, float plainValue)
    {
        auto* parameter = parameters[index];
        const auto normalised = parameter->convertTo0to1 (plainValue);

        if (parameter->getValue() == normalised)
            return false;

        const juce::ScopedValueSetter<bool> applying (applyingHostValues, true);
        parameter->setValueNotifyingHost (normalised);

        // run() already put the value in the raw atomic, so the tree did not see a
        // change; write it there so a saved state carries it.
        plugin::state::keepValueForSave (processor->apvts, parameter->paramID, parameter->convertFrom0to1 (normalised));

        return true;
    }

    // Message thread: shows the factory preset run() last found the ports equal to.
    void followFactoryPreset()
    {
        const auto found = presetMatches.load();

        if (found == appliedPresetMatches)
            return;

        appliedPresetMatches = found;
        processor->bank.setCurrent (matchedPreset.load());
    }

    // Audio thread, after a tracked port changed: is the processor now at a factory preset?
    void matchFactoryPreset() noexcept
    {
        const auto preset = processor->bank.presetMatching ([this] (const juce::RangedAudioParameter& parameter)
                                                            { return rawValues[(size_t) portIndexOf (&parameter)]->load(); });

        if (preset >= 0)
        {
            matchedPreset = preset;
            ++presetMatches;
        }
    }

    const double sampleRate;
    const int numChannels;
    const int maxBlockSize;
    LV2_URID chunkType = 0;
    LV2_URID stateKey = 0;

    std::array<juce::RangedAudioParameter*, numParameters> parameters {};
    std::array<std::atomic<float>*, numParameters> rawValues {};
    std::array<const float*, numParameters> parameterPorts {};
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
    std::array<float*, 5> meterPorts {};
    std::array<const float*, 2> inputs {};
    std::array<float*, 2> outputs {};
    juce::MidiBuffer midi;
};

// Says why an instantiation was refused, where the host gives a log; a host
// without one hears nothing.
void logRefusal (const LV2_Feature* const* features, const LV2_URID_Map& map, const juce::String& reason)
{
    const auto* log = static_cast<const LV2_Log_Log*> (findFeature (features, LV2_LOG__log));

    if (log != nullptr && log->printf != nullptr)
        log->printf (log->handle, map.map (map.handle, LV2_LOG__Error), "MOXEN Plovern: %s\n", reason.toRawUTF8());
}

// The host's maxBlockLength, or the default where it gives none we can read; an
// option the host announces without a value refuses the instantiation.
std::optional<int> announcedMaxBlockSize (const LV2_Feature* const* features, const LV2_URID_Map& map, juce::String& refusal)
{
    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));
    auto maxBlockSize = defaultMaxBlockSize;

    if (options == nullptr)
        return maxBlockSize;

    const auto maxBlockKey = map.map (map.handle, LV2_BUF_SIZE__maxBlockLength);
    const auto intType = map.map (map.handle, LV2_ATOM__Int);

    for (auto* option = options; option->key != 0; ++option)
    {
        if (option->key != maxBlockKey)
            continue;

        if (option->value == nullptr)
        {
            refusal = "the host's maxBlockLength option has no value";
            return std::nullopt;
        }

        if (option->type == intType && option->size == sizeof (int32_t))
            maxBlockSize = *static_cast<const int32_t*> (option->value);
    }

    return maxBlockSize;
}

template <int numChannels>
LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));

    if (map == nullptr)
        return nullptr;

    // Every filter and ramp is derived from the rate: at zero, a negative or a
    // non-finite rate they come out non-finite, and so would the audio.
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
    {
        logRefusal (features, *map, "refused the sample rate " + juce::String (sampleRate) + " Hz");
        return nullptr;
    }

    juce::String refusal;
    const auto maxBlockSize = announcedMaxBlockSize (features, *map, refusal);

    if (! maxBlockSize.has_value())
    {
        logRefusal (features, *map, refusal);
        return nullptr;
    }

    return new Instance (sampleRate, numChannels, *maxBlockSize, *map);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state {
        [] (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
        { return static_cast<Instance*> (h)->save (store, handle); },
        [] (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
        { return static_cast<Instance*> (h)->restore (retrieve, handle); }
    };

    return std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

template <int numChannels>
const LV2_Descriptor descriptor {
    numChannels == 1 ? lv2ports::monoUri : lv2ports::stereoUri,
    instantiate<numChannels>,
    [] (LV2_Handle h, uint32_t port, void* data)
    { static_cast<Instance*> (h)->connect (port, data); },
    [] (LV2_Handle h)
    { static_cast<Instance*> (h)->activate(); },
    [] (LV2_Handle h, uint32_t numSamples)
    { static_cast<Instance*> (h)->run (numSamples); },
    [] (LV2_Handle h)
    { static_cast<Instance*> (h)->deactivate(); },
    [] (LV2_Handle h)
    { delete static_cast<Instance*> (h); },
    extensionData
};

//==============================================================================
// The editor in the host's window. Edits reach the host as port writes, so its
// generic controls and automation follow; host-side changes reach the editor
// through the parameters, which the idle callback keeps in step with the ports.
class Ui : private juce::Component, private juce::AudioProcessorListener, private juce::ComponentListener
{
public:
    Ui (Instance& instanceIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn, void* parent, const LV2UI_Resize* resizeIn, LV2UI_Widget* widget)
        : instance (instanceIn)
        , write (writeIn)
        , controller (controllerIn)
        , resizeFeature (resizeIn)
    {
        editor.reset (instance.processor->createEditorIfNeeded());
        setSize (editor->getWidth(), editor->getHeight());
        addAndMakeVisible (*editor);
        setOpaque (true);
        addToDesktop (0, parent);
        *widget = getWindowHandle();
        setVisible (true);
        editor->addComponentListener (this);
        instance.processor->addListener (this);
        requestResize();
    }

    ~Ui() override
    {
        instance.processor->removeListener (this);
        editor->removeComponentListener (this);
        instance.processor->editorBeingDeleted (editor.get());
        editor.reset();
        removeFromDesktop();
    }

    void portEvent (uint32_t index, uint32_t size, uint32_t protocol, const void* buffer)
    {
        if (protocol == 0 && size == sizeof (float) && index < lv2ports::numParameters)
            instance.applyHostValue (index, *static_cast<const float*> (buffer));
    }

    int idle()
    {
        messageLoop->processPendingEvents();
        instance.syncParametersFromPorts();
        return 0;
    }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int parameterIndex, float normalisedValue) override
    {
        if (auto* parameter = processor->getParameters()[parameterIndex])
            parameterChanged (parameter, normalisedValue);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override {}

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            requestResize();
    }

    void requestResize()
    {
        setSize (editor->getWidth(), editor->getHeight());

        if (resizeFeature != nullptr && resizeFeature->ui_resize != nullptr)
            resizeFeature->ui_resize (resizeFeature->handle, getWidth(), getHeight());
    }

    // Called for every parameter change; only the editor's own changes are written.
    void parameterChanged (const juce::AudioProcessorParameter* parameter, float normalisedValue)
    {
        if (instance.applyingHostValues || ! juce::MessageManager::existsAndIsCurrentThread())
            return;

        const auto index = instance.portIndexOf (parameter);

        if (index < 0)
            return;

        const auto* ranged = static_cast<const juce::RangedAudioParameter*> (parameter);
        const auto plain = ranged->convertFrom0to1 (normalisedValue);
        instance.noteEditorWrite ((size_t) index);
        write (controller, (uint32_t) index, sizeof (float), 0, &plain);
    }

private:
    juce::SharedResourcePointer<juce::HostDrivenEventLoop> messageLoop;
    Instance& instance;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Resize* resizeFeature;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

namespace
{
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    auto* instance = static_cast<Instance*> (const_cast<void*> (findFeature (features, LV2_INSTANCE_ACCESS_URI)));
    auto* parent = const_cast<void*> (findFeature (features, LV2_UI__parent));

    if (instance == nullptr || parent == nullptr)
        return nullptr;

    const auto* resize = static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize));
    return new Ui (*instance, write, controller, parent, resize, widget);
}

const void* uiExtensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle h)
                                             { return static_cast<Ui*> (h)->idle(); } };
    return std::strcmp (uri, LV2_UI__idleInterface) == 0 ? &idle : nullptr;
}

const LV2UI_Descriptor uiDescriptor {
    lv2ports::uiUri,
    instantiateUi,
    [] (LV2UI_Handle h)
    { delete static_cast<Ui*> (h); },
    [] (LV2UI_Handle h, uint32_t index, uint32_t size, uint32_t protocol, const void* buffer)
    { static_cast<Ui*> (h)->portEvent (index, size, protocol, buffer); },
    uiExtensionData
};
} // namespace

extern "C"
{
    LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
    {
        return index == 0 ? &uiDescriptor : nullptr;
    }

    LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
    {
        switch (index)
        {
            case 0:
                return &descriptor<2>;
            case 1:
                return &descriptor<1>;
            default:
                return nullptr;
        }
    }
}
