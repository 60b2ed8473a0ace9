// Loads the VST3 bundle this build produced, through JUCE's own VST3 hosting,
// and checks what a host sees: the shipped binary, not only the library.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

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
    ASSERT_GE (params.size(), 17);
    for (int i = 17; i < params.size(); ++i)
    {
        const auto isProgramList = params[i]->getName (100) == "Program" && params[i]->getNumSteps() == instance->getNumPrograms();
        EXPECT_TRUE (params[i] == instance->getBypassParameter() || isProgramList || params[i]->isMetaParameter())
            << "unexpected extra parameter " << params[i]->getName (100) << " with " << params[i]->getNumSteps() << " steps";
    }
    EXPECT_EQ (params[0]->getName (100), "FET On");
    EXPECT_EQ (params[11]->getName (100), "Balance");
    EXPECT_EQ (params[11]->getCurrentValueAsText(), "50/50");
    EXPECT_EQ (params[16]->getName (100), "Compare (Dry)");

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

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
