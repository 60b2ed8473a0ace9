// Loads the VST3 bundle this build produced, through JUCE's own VST3 hosting,
// and checks what a host sees: the shipped binary, not only the library.
#include "params/Parameters.h"
#include "presets/PresetTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

namespace juce
{
// The message loop's own single step (JUCE's Linux event loop); modal loops are off.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// The binary sits in <bundle>/Contents/<architecture>/.
const juce::File bundle = juce::File (PLOVERN_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();

std::unique_ptr<juce::AudioPluginInstance> loadBuiltVst3 (juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "no plug-in found in " + bundle.getFullPathName();
        return {};
    }

    return format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
}

/** One pass of the message loop: everything queued now, and the host's and the
    wrapper's 60 Hz parameter timers once. */
void pumpMessageLoop()
{
    const auto end = juce::Time::getMillisecondCounter() + 40;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    // On a loaded machine the 40 ms can pass before a posted message is
    // handled: finish what is queued (bounded, should something keep posting).
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** Pumps until `done` holds or two seconds pass, for what arrives through the message loop. */
void pumpMessageLoopUntil (const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounter() + 2000;

    do
        pumpMessageLoop();
    while (! done() && juce::Time::getMillisecondCounter() < end);
}

/** The host's own copy of the plug-in's state, split into its parts. */
struct HostState
{
    juce::MemoryBlock whole;

    static HostState of (juce::AudioPluginInstance& instance)
    {
        HostState state;
        instance.getStateInformation (state.whole);
        return state;
    }

    /** The VST3 component's state: the plug-in's block followed by JUCE's trailer. */
    juce::MemoryBlock component() const
    {
        juce::MemoryBlock block;
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (whole.getData(), (int) whole.getSize()))
            if (auto* child = xml->getChildByName ("IComponent"))
                block.fromBase64Encoding (child->getAllSubText());
        return block;
    }

    HostState withComponent (const juce::MemoryBlock& component) const
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (whole.getData(), (int) whole.getSize());
        xml->getChildByName ("IComponent")->deleteAllTextElements();
        xml->getChildByName ("IComponent")->addTextElement (component.toBase64Encoding());

        HostState changed;
        juce::AudioProcessor::copyXmlToBinary (*xml, changed.whole);
        return changed;
    }

    /** The plug-in's own settings, parameter ID to plain value, as its processor holds them. */
    std::map<juce::String, float> pluginValues() const
    {
        std::map<juce::String, float> values;
        const auto block = component();

        if (auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
            for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                values[param->getStringAttribute ("id")] = (float) param->getDoubleAttribute ("value");

        return values;
    }
};

std::vector<float> hostValues (juce::AudioPluginInstance& instance)
{
    std::vector<float> values;
    for (size_t i = 0; i < params::allIds.size(); ++i)
        values.push_back (instance.getParameters()[(int) i]->getValue());
    return values;
}

/** The values a host sees after restoring the instance's state into a fresh
    instance: the state path, independent of the notifications under test. */
std::vector<float> hostValuesAfterRestore (juce::AudioPluginInstance& instance)
{
    juce::String error;
    auto reference = loadBuiltVst3 (error);
    if (reference == nullptr)
        return {};

    const auto state = HostState::of (instance);
    reference->setStateInformation (state.whole.getData(), (int) state.whole.getSize());
    pumpMessageLoop();
    return hostValues (*reference);
}

class Vst3Programs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        instance = loadBuiltVst3 (error);
        ASSERT_NE (instance, nullptr) << error;
        ASSERT_GE (instance->getParameters().size(), (int) params::allIds.size());
        defaults = HostState::of (*instance).pluginValues();
        ASSERT_EQ (defaults.size(), params::allIds.size());
    }

    juce::AudioProcessorParameter& hostParameter (const char* id) const
    {
        const auto it = std::find_if (params::allIds.begin(), params::allIds.end(), [id] (auto* each)
                                      { return juce::String (each) == id; });
        return *instance->getParameters()[(int) std::distance (params::allIds.begin(), it)];
    }

    /** Moves a parameter as a host's automation or generic editor would. */
    void editFromHost (const char* id, float normalisedValue)
    {
        auto& parameter = hostParameter (id);
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (normalisedValue);
        parameter.endChangeGesture();
        pumpMessageLoop();
    }

    /** Every parameter, in the plug-in and on the host's side, holds preset `index`. */
    void expectProgramLoaded (int index)
    {
        const auto table = presets::factoryPresets();
        ASSERT_TRUE (juce::isPositiveAndBelow (index, (int) table.size()));

        auto expected = defaults;
        for (const auto& setting : table[(size_t) index].values)
            expected[setting.id] = setting.value;

        const auto actual = HostState::of (*instance).pluginValues();
        for (const auto& [id, value] : expected)
            EXPECT_NEAR (actual.at (id), value, 1.0e-4f) << "plug-in value of " << id << " after " << table[(size_t) index].name;

        const auto host = hostValues (*instance);
        const auto truth = hostValuesAfterRestore (*instance);
        ASSERT_EQ (truth.size(), host.size());
        for (size_t i = 0; i < host.size(); ++i)
            EXPECT_NEAR (host[i], truth[i], 1.0e-5f) << "host value of " << params::allIds[i] << " after " << table[(size_t) index].name;
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::map<juce::String, float> defaults;
};
} // namespace

TEST (Vst3Bundle, LoadsWithItsNameAndParametersAndProcesses)
{
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();

    juce::String error;
    auto instance = loadBuiltVst3 (error);
    ASSERT_NE (instance, nullptr) << error;

    EXPECT_EQ (instance->getName(), "MOXEN Plovern");
    EXPECT_EQ (instance->getPluginDescription().manufacturerName, "MOXEN");

    // The VST3 wrapper appends its own bypass parameter behind ours and, with
    // several programs, a program-list parameter with one step per program.
    const auto& params = instance->getParameters();
    const auto numOurs = (int) params::definitions.size();
    ASSERT_GE (params.size(), numOurs);
    for (int i = numOurs; i < params.size(); ++i)
    {
        const auto isProgramList = params[i]->getName (100) == "Program" && params[i]->getNumSteps() == instance->getNumPrograms();
        EXPECT_TRUE (params[i] == instance->getBypassParameter() || isProgramList || params[i]->isMetaParameter())
            << "unexpected extra parameter " << params[i]->getName (100) << " with " << params[i]->getNumSteps() << " steps";
    }
    EXPECT_EQ (params[0]->getName (100), "FET On");
    EXPECT_EQ (params[11]->getName (100), "Balance");
    EXPECT_EQ (params[11]->getCurrentValueAsText(), "50/50");
    EXPECT_EQ (params[16]->getName (100), "Compare (Dry)");
    EXPECT_EQ (params[17]->getName (100), "Quality");

    EXPECT_EQ (instance->getNumPrograms(), 17);
    EXPECT_EQ (instance->getProgramName (0), "Start: Default");
    EXPECT_EQ (instance->getProgramName (16), "Mix Bus: Parallel Crush");

    instance->setPlayConfigDetails (2, 2, 48000.0, 512);
    instance->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (ch, i, 0.5f * std::sin ((float) i * 0.05f));

    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);

    float peak = 0.0f;
    bool finite = true;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
        {
            const auto s = buffer.getSample (ch, i);
            finite = finite && std::isfinite (s);
            peak = std::max (peak, std::abs (s));
        }

    EXPECT_TRUE (finite);
    EXPECT_GT (peak, 0.01f);
    instance->releaseResources();
}

TEST_F (Vst3Programs, HostLearnsEveryValueOfAChosenProgram)
{
    // Smooth Ballad turns FET off and moves Peak Reduction and Opto Gain.
    const auto before = hostValues (*instance);
    instance->setCurrentProgram (3);
    pumpMessageLoop();

    expectProgramLoaded (3);
    EXPECT_NE (hostValues (*instance), before);
    EXPECT_EQ (instance->getCurrentProgram(), 3);
}

TEST_F (Vst3Programs, ReChoosingTheCurrentProgramThrowsEditsAway)
{
    instance->setCurrentProgram (3);
    pumpMessageLoop();
    editFromHost (params::id::optoPeak, 0.9f);
    editFromHost (params::id::mix, 0.2f);
    ASSERT_NE (HostState::of (*instance).pluginValues().at (params::id::mix), 100.0f);

    instance->setCurrentProgram (3);
    pumpMessageLoop();

    expectProgramLoaded (3);
}

TEST_F (Vst3Programs, ProgramZeroResetsAFreshEditedInstance)
{
    editFromHost (params::id::fetInput, 0.8f);
    editFromHost (params::id::output, 0.1f);
    ASSERT_NE (HostState::of (*instance).pluginValues(), defaults);

    instance->setCurrentProgram (0);
    pumpMessageLoop();

    expectProgramLoaded (0);
}

TEST_F (Vst3Programs, RestoringAStateKeepsItsEditsOverItsProgram)
{
    // The state names program 3 but holds other values; a restore must never load the program over them.
    instance->setCurrentProgram (3);
    pumpMessageLoop();
    editFromHost (params::id::optoGain, 0.75f);
    const auto saved = HostState::of (*instance);
    const auto savedValues = saved.pluginValues();

    juce::String error;
    auto restored = loadBuiltVst3 (error);
    ASSERT_NE (restored, nullptr) << error;
    restored->setStateInformation (saved.whole.getData(), (int) saved.whole.getSize());

    // The host hears of the restored values through the message loop, which a
    // loaded machine can keep waiting well past one short pump.
    pumpMessageLoopUntil ([&]
                          { return HostState::of (*restored).pluginValues() == savedValues
                                   && std::abs (hostValues (*restored)[8] - 0.75f) <= 1.0e-5f; });

    EXPECT_EQ (HostState::of (*restored).pluginValues(), savedValues);
    EXPECT_NEAR (hostValues (*restored)[8], 0.75f, 1.0e-5f);
}

TEST_F (Vst3Programs, DamagedTrailerSizeRestoresTheSettingsWithoutACrash)
{
    editFromHost (params::id::mix, 0.35f);
    editFromHost (params::id::fetAttack, 0.6f);
    const auto saved = HostState::of (*instance);
    const auto savedValues = saved.pluginValues();
    const auto component = saved.component();

    // JUCE's trailer: ... int64 size, "JUCEPrivateData". Every value of every byte of the size field.
    const auto magic = juce::String ("JUCEPrivateData");
    ASSERT_GT (component.getSize(), (size_t) magic.length() + 16);
    ASSERT_EQ (juce::String::fromUTF8 (static_cast<const char*> (component.getData()) + component.getSize() - (size_t) magic.length(), magic.length()), magic);
    const auto sizeField = component.getSize() - (size_t) magic.length() - 8;

    instance->setCurrentProgram (5);
    pumpMessageLoop();
    ASSERT_NE (HostState::of (*instance).pluginValues(), savedValues);

    // The largest size that lies inside the block: everything before the trailer's
    // padding, size field and identifier.
    const auto largestFitting = (juce::uint64) (component.getSize() - (size_t) magic.length() - 16);
    int pointingOutside = 0, restoredIntact = 0;

    for (size_t byte = 0; byte < 8; ++byte)
    {
        for (int value = 0; value < 256; ++value)
        {
            auto mutated = component;
            auto* bytes = static_cast<juce::uint8*> (mutated.getData());
            bytes[sizeField + byte] = (juce::uint8) value;

            // Moved away from the saved value, so a restore that did not happen shows.
            // (Set as a host edit, not a program change: a program change posts an
            // announcement to the plug-in's own message thread, which in this test
            // process runs beside the thread making the restores.)
            hostParameter (params::id::mix).setValueNotifyingHost (0.9f);
            const auto state = saved.withComponent (mutated);
            instance->setStateInformation (state.whole.getData(), (int) state.whole.getSize());

            // A size that points outside the block is ignored, and the plug-in
            // gets its whole block. (A wrong size that still fits cuts the block
            // short; what survives then is up to the plug-in's own reader.)
            if (juce::ByteOrder::littleEndianInt64 (bytes + sizeField) > largestFitting)
            {
                ++pointingOutside;
                restoredIntact += HostState::of (*instance).pluginValues() == savedValues ? 1 : 0;
            }
        }
    }

    // Reaching this line is the main result: 2048 damaged trailers, no crash.
    EXPECT_GT (pointingOutside, 1000);
    // Not all: in this process the plug-in's JUCE runs its own message thread,
    // whose deferred work can race a restore made from the host's thread (about
    // 1 to 2 % of restores in a release build, with or without a damaged trailer;
    // up to 15 % in the sanitizer build, whose slower threads widen the window).
    // A wrapper that used the damaged size would crash or restore next to none.
    EXPECT_GT (restoredIntact, pointingOutside * 3 / 4);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
