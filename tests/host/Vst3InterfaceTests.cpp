// What a VST3 host reads of the built plug-in, asked through the VST3
// interfaces themselves: JUCE's hosting keeps the parameter flags to itself.
#include "params/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wunused-parameter", "-Wextra-semi", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <map>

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
