// What a VST3 host reads of the built plug-in, asked through the VST3
// interfaces themselves: JUCE's hosting keeps the parameter flags to itself,
// and calls a session's restore in its own order, not in a given host's.
#include "params/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wunused-parameter", "-Wextra-semi", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <public.sdk/source/common/memorystream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace Steinberg;

/** A VST3 object released when the test is done with it. */
template <typename Interface>
struct Owned
{
    Owned() = default;
    Owned (const Owned&) = delete;
    Owned& operator= (const Owned&) = delete;
    ~Owned() { reset(); }

    void reset()
    {
        if (object != nullptr)
            object->release();

        object = nullptr;
    }

    Interface* operator->() const { return object; }
    void** out() { return reinterpret_cast<void**> (&object); }

    Interface* object = nullptr;
};

/** The built module's edit controller, connected to its component as a host
    connects them (the controller learns the parameters from the component). */
class Vst3Controller : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = ::dlopen (PLOVERN_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << ::dlerror();
        const auto moduleEntry = reinterpret_cast<bool (*) (void*)> (::dlsym (module, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (::dlsym (module, "GetPluginFactory"));
        ASSERT_TRUE (moduleEntry != nullptr && getFactory != nullptr);
        ASSERT_TRUE (moduleEntry (module));
        entered = true;

        factory.object = getFactory();
        ASSERT_NE (factory.object, nullptr);
        TUID componentId {}, controllerId {};

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            ASSERT_EQ (factory->getClassInfo (i, &info), kResultOk);

            if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
                std::memcpy (componentId, info.cid, sizeof (TUID));
            else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
                std::memcpy (controllerId, info.cid, sizeof (TUID));
        }

        ASSERT_EQ (factory->createInstance (componentId, Vst::IComponent::iid, component.out()), kResultOk);
        ASSERT_EQ (factory->createInstance (controllerId, Vst::IEditController::iid, controller.out()), kResultOk);
        ASSERT_EQ (component->initialize (nullptr), kResultOk);
        ASSERT_EQ (controller->initialize (nullptr), kResultOk);

        ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint::iid, componentPoint.out()), kResultOk);
        ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint::iid, controllerPoint.out()), kResultOk);
        componentPoint->connect (controllerPoint.object);
        controllerPoint->connect (componentPoint.object);
    }

    void TearDown() override
    {
        if (controllerPoint.object != nullptr && componentPoint.object != nullptr)
        {
            controllerPoint->disconnect (componentPoint.object);
            componentPoint->disconnect (controllerPoint.object);
        }

        if (controller.object != nullptr)
            controller->terminate();

        if (component.object != nullptr)
            component->terminate();

        // Released before the module goes.
        controllerPoint.reset();
        componentPoint.reset();
        controller.reset();
        component.reset();
        factory.reset();

        if (entered)
            if (const auto moduleExit = reinterpret_cast<bool (*)()> (::dlsym (module, "ModuleExit")))
                moduleExit();

        if (module != nullptr)
            ::dlclose (module);
    }

    static juce::String text (const Vst::String128 vstText)
    {
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (vstText)));
    }

    void* module = nullptr;
    bool entered = false;
    Owned<IPluginFactory> factory;
    Owned<Vst::IComponent> component;
    Owned<Vst::IEditController> controller;
    Owned<Vst::IConnectionPoint> componentPoint, controllerPoint;
};

// A host shows a list parameter as a menu of its value texts (Ardour builds it
// from the step count and the text of each step); every other parameter, the
// on/off switches among them, stays a slider or a switch.
TEST_F (Vst3Controller, ChoiceParametersAreListsOfTheirNamesAndNothingElseIs)
{
    const std::map<juce::String, juce::StringArray> lists {
        { "FET Ratio", params::fetRatioLabels() },
        { "Opto Mode", params::optoModeLabels() },
        { "Routing", params::routingLabels() },
        { "Quality", params::qualityLabels() },
    };

    std::map<juce::String, juce::StringArray> listsFound;
    int numSwitches = 0;
    const auto count = controller->getParameterCount();
    ASSERT_GE (count, (int32) params::allIds.size());

    for (int32 i = 0; i < count; ++i)
    {
        Vst::ParameterInfo info {};
        ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);
        const auto title = text (info.title);
        SCOPED_TRACE (title.toStdString());
        const auto isList = (info.flags & Vst::ParameterInfo::kIsList) != 0;
        EXPECT_EQ (isList, lists.count (title) == 1);
        numSwitches += info.stepCount == 1 && ! isList ? 1 : 0;

        if (! isList)
            continue;

        ASSERT_GT (info.stepCount, 0);

        for (int32 step = 0; step <= info.stepCount; ++step)
        {
            Vst::String128 valueText {};
            ASSERT_EQ (controller->getParamStringByValue (info.id, (Vst::ParamValue) step / info.stepCount, valueText), kResultOk);
            listsFound[title].add (text (valueText));
        }
    }

    EXPECT_EQ (listsFound, lists);
    // FET On, Opto On, Sidechain HPF, Gain Match, Compare and the host's bypass.
    EXPECT_GE (numSwitches, 6);
}

/** One process call's parameter changes: per parameter, the points in the order added. */
class ParameterChanges final : public Vst::IParameterChanges
{
public:
    struct Queue final : public Vst::IParamValueQueue
    {
        Vst::ParamID id = 0;
        std::vector<std::pair<int32, Vst::ParamValue>> points;

        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }

        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
        {
            if (index < 0 || index >= getPointCount())
                return kResultFalse;

            std::tie (sampleOffset, value) = points[(size_t) index];
            return kResultTrue;
        }

        tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
        {
            index = getPointCount();
            points.emplace_back (sampleOffset, value);
            return kResultTrue;
        }

        tresult PLUGIN_API queryInterface (const TUID, void** object) override
        {
            *object = nullptr;
            return kNoInterface;
        }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
    };

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? queues[(size_t) index].get() : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (index = 0; index < getParameterCount(); ++index)
            if (queues[(size_t) index]->id == id)
                return queues[(size_t) index].get();

        queues.push_back (std::make_unique<Queue>());
        queues.back()->id = id;
        return queues.back().get();
    }

    void add (Vst::ParamID id, Vst::ParamValue value)
    {
        int32 index = 0;
        addParameterData (id, index)->addPoint (0, value, index);
    }

    /** The last value of each parameter. */
    std::map<Vst::ParamID, Vst::ParamValue> lastValues() const
    {
        std::map<Vst::ParamID, Vst::ParamValue> values;

        for (const auto& queue : queues)
            if (! queue->points.empty())
                values[queue->id] = queue->points.back().second;

        return values;
    }

    tresult PLUGIN_API queryInterface (const TUID, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    std::vector<std::unique_ptr<Queue>> queues;
};

/** A host that keeps its own copy of every parameter's normalised value, the
    copy its generic editor, automation and saved session show, kept as Ardour 7
    keeps it: its own edits; the controller's values when the plug-in restarts
    the component with kParamValuesChanged, and after a state restore; the
    plug-in's performEdit calls; and the output parameter changes of each
    process call. Its edits and those restarts reach the processor as input
    changes of the next process call. The wrapper calls back from its own
    message thread too, so everything is under one lock. */
class Vst3Session : public Vst3Controller, public Vst::IComponentHandler
{
protected:
    static constexpr int blockSize = 512;

    void SetUp() override
    {
        Vst3Controller::SetUp();

        if (HasFatalFailure())
            return;

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);

            if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
            {
                programId = info.id;
                numPrograms = info.stepCount + 1;
            }
            else
            {
                idsByTitle[text (info.title)] = info.id;
                shown[info.id] = controller->getParamNormalized (info.id);
            }
        }

        ASSERT_GT (numPrograms, 1);
        ASSERT_EQ (controller->setComponentHandler (this), kResultOk);
        ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, processor.out()), kResultOk);

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        ASSERT_EQ (component->setActive (true), kResultOk);
        processor->setProcessing (true);
        active = true;
    }

    void TearDown() override
    {
        if (active)
        {
            processor->setProcessing (false);
            component->setActive (false);
        }

        if (controller.object != nullptr)
            controller->setComponentHandler (nullptr);

        processor.reset();
        Vst3Controller::TearDown();
    }

    // IComponentHandler
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        const std::scoped_lock lock (mutex);

        if (shown.count (id) != 0)
        {
            shown[id] = value;
            inputs.add (id, value);
        }

        return kResultOk;
    }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if ((flags & Vst::kParamValuesChanged) != 0)
            readControllerValues();

        return kResultOk;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *object = static_cast<Vst::IComponentHandler*> (this);
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    void readControllerValues()
    {
        const std::scoped_lock lock (mutex);

        for (auto& [id, value] : shown)
        {
            const auto now = controller->getParamNormalized (id);

            if (now != value)
                inputs.add (id, now);

            value = now;
        }
    }

    Vst::ParamID idOf (const juce::String& title) const { return idsByTitle.at (title); }

    /** The host moves a parameter (its generic editor, automation, a session's
        saved port values). */
    void setParameter (Vst::ParamID id, Vst::ParamValue value)
    {
        const std::scoped_lock lock (mutex);
        shown[id] = value;
        inputs.add (id, value);
    }

    Vst::ParamValue programValue (int index) const { return (Vst::ParamValue) index / (numPrograms - 1); }

    /** A program chosen from the host's preset menu: to the controller at once,
        to the processor with the next block. */
    void chooseProgram (int index)
    {
        controller->setParamNormalized (programId, programValue (index));
        const std::scoped_lock lock (mutex);
        inputs.add (programId, programValue (index));
    }

    /** The program a reopened session names as its last preset: Ardour 7 sets it on
        the controller alone, before the saved values. */
    void restoreProgram (int index) { controller->setParamNormalized (programId, programValue (index)); }

    juce::MemoryBlock saveState()
    {
        MemoryStream stream;
        EXPECT_EQ (component->getState (&stream), kResultOk);
        return { stream.getData(), (size_t) stream.getSize() };
    }

    /** The component's state, then the same to the controller, then the host's copy. */
    void restoreState (const juce::MemoryBlock& state)
    {
        MemoryStream stream (const_cast<void*> (state.getData()), (TSize) state.getSize());
        EXPECT_EQ (component->setState (&stream), kResultOk);
        stream.seek (0, IBStream::kIBSeekSet, nullptr);
        // JUCE's controller answers kNotImplemented after it has read the values, as hosts accept.
        EXPECT_NE (controller->setComponentState (&stream), kResultFalse);
        readControllerValues();
    }

    /** Lets the wrapper's message thread deliver what a call posted to it. */
    static void settle() { std::this_thread::sleep_for (std::chrono::milliseconds (200)); }

    /** One block of audio with the pending input changes; the output changes
        become the host's values. */
    void processBlock()
    {
        std::vector<float> left (blockSize, 0.1f), right (blockSize, 0.1f), outLeft (blockSize), outRight (blockSize);
        float* ins[] { left.data(), right.data() };
        float* outs[] { outLeft.data(), outRight.data() };
        Vst::AudioBusBuffers input {}, output {};
        input.numChannels = output.numChannels = 2;
        input.channelBuffers32 = ins;
        output.channelBuffers32 = outs;

        ParameterChanges sent, received;
        {
            const std::scoped_lock lock (mutex);
            std::swap (sent.queues, inputs.queues);
        }

        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        data.inputParameterChanges = &sent;
        data.outputParameterChanges = &received;
        ASSERT_EQ (processor->process (data), kResultOk);

        const std::scoped_lock lock (mutex);

        for (const auto& [id, value] : received.lastValues())
            if (shown.count (id) != 0)
                shown[id] = value;
    }

    std::map<Vst::ParamID, Vst::ParamValue> hostValues()
    {
        const std::scoped_lock lock (mutex);
        return shown;
    }

    /** What the processor plays: its own saved state, as a controller reads it. */
    std::map<Vst::ParamID, Vst::ParamValue> pluginValues()
    {
        const auto state = saveState();
        controller->setComponentHandler (nullptr); // the host's copy stays as it is
        MemoryStream stream (const_cast<void*> (state.getData()), (TSize) state.getSize());
        EXPECT_NE (controller->setComponentState (&stream), kResultFalse);
        std::map<Vst::ParamID, Vst::ParamValue> values;

        for (const auto& each : idsByTitle)
            values[each.second] = controller->getParamNormalized (each.second);

        controller->setComponentHandler (this);
        return values;
    }

    Owned<Vst::IAudioProcessor> processor;
    bool active = false;
    Vst::ParamID programId = Vst::kNoParamId;
    int32 numPrograms = 0;
    std::map<juce::String, Vst::ParamID> idsByTitle;

    std::mutex mutex;
    std::map<Vst::ParamID, Vst::ParamValue> shown;
    ParameterChanges inputs;
};

void expectSameValues (const std::map<Vst::ParamID, Vst::ParamValue>& actual,
                       const std::map<Vst::ParamID, Vst::ParamValue>& expected,
                       const std::map<juce::String, Vst::ParamID>& idsByTitle,
                       const char* what)
{
    ASSERT_EQ (actual.size(), expected.size()) << what;

    for (const auto& [title, id] : idsByTitle)
        EXPECT_NEAR (actual.at (id), expected.at (id), 1.0e-6) << what << ": " << title;
}

// A session saved with a factory program and then edits, reopened: whatever the
// order in which the host hands back the program and the state, the host's copy
// of every parameter ends equal to what the processor plays, and the later of
// the two wins. Ardour 7 sets the program first, then its copy of the values,
// then the state (its copy once kept the program's values while the saved
// edits played).
TEST_F (Vst3Session, ReopenedSessionShowsWhatThePluginPlays)
{
    constexpr int savedProgram = 7; // Bass: Bass Limiter
    const std::map<juce::String, Vst::ParamValue> edits { { "FET Input", 0.5 }, { "Mix", 0.7 }, { "Routing", 1.0 } };

    chooseProgram (savedProgram);
    processBlock();
    settle();
    const auto programValues = pluginValues();

    for (const auto& [title, value] : edits)
    {
        ASSERT_GT (std::abs (programValues.at (idOf (title)) - value), 0.01) << title << ": the edit must move it off the program";
        setParameter (idOf (title), value);
    }

    processBlock();
    settle();
    const auto savedValues = pluginValues();
    expectSameValues (hostValues(), savedValues, idsByTitle, "the session as saved");
    const auto saved = saveState();

    struct Order
    {
        const char* name;
        bool programFirst, hostCopy, programLast;
    };

    for (const auto& order : { Order { "program, host's copy, state (Ardour 7)", true, true, false },
                               Order { "state alone", false, false, false },
                               Order { "state, then program", false, false, true } })
    {
        SCOPED_TRACE (order.name);
        // Another program was loaded last, as in a fresh instance or after other work.
        chooseProgram (1);
        processBlock();
        settle();

        if (order.programFirst)
            restoreProgram (savedProgram);

        if (order.hostCopy)
            for (const auto& [id, value] : savedValues)
                setParameter (id, value);

        restoreState (saved);

        if (order.programLast)
            restoreProgram (savedProgram);

        settle();
        processBlock();
        processBlock();

        const auto played = pluginValues();
        expectSameValues (played, order.programLast ? programValues : savedValues, idsByTitle, "played");
        expectSameValues (hostValues(), played, idsByTitle, "shown by the host");
    }
}

// Hosts show and compare the version of the classes in the factory.
TEST_F (Vst3Controller, EveryClassCarriesTheProjectsVersion)
{
    Owned<IPluginFactory2> factory2;
    ASSERT_EQ (factory->queryInterface (IPluginFactory2::iid, factory2.out()), kResultOk);
    ASSERT_GE (factory2->countClasses(), 2);

    for (int32 i = 0; i < factory2->countClasses(); ++i)
    {
        PClassInfo2 info {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info), kResultOk);
        EXPECT_STREQ (info.version, PLOVERN_VERSION) << info.category;
    }
}
} // namespace
