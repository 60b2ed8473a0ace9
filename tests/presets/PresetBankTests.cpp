/*
 * Checks how the plug-in's preset table behaves when driven as host programs: which parameters a
 * load sets, what the host and the state tree hear of it, and when the current values count as
 * edited. Most tests build a fresh processor, load by index through setCurrentProgram, and compare
 * raw parameter values with the defaults or with the bank's comparison snapshot. Two tests give a
 * bank a small table of their own, to reach values and tolerances that the plug-in's table and
 * parameters would not show. The last one loads presets while a second thread processes audio.
 */
#include "plugin/PluginProcessor.h"
#include "presets/PresetBank.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

using processor_test::moveEverything;
using processor_test::setParameter;

namespace
{
// The parameters a preset load writes. The order matters: HostSeesOneGesturePerChange expects the
// gestures in exactly this sequence, and the size is compared with that of the bank's snapshot.
// The comparison switches and the quality are left out because a load must not touch them.
const char* const trackedIds[] = { params::id::fetOn, params::id::fetInput, params::id::fetOutput, params::id::fetAttack, params::id::fetRelease, params::id::fetRatio, params::id::optoOn, params::id::optoPeak, params::id::optoGain, params::id::optoMode, params::id::routing, params::id::balance, params::id::mix, params::id::output, params::id::scHpf };

// Reads the value in the parameter's own units, not the 0 to 1 form that hosts use, so it can be
// compared directly with the numbers in a preset.
float raw (VarlinProcessor& processor, const juce::String& id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

// JUCE keeps defaults in the 0 to 1 form, so the default is converted to the parameter's own units
// before it is compared with raw().
float defaultOf (VarlinProcessor& processor, const juce::String& id)
{
    auto* parameter = processor.apvts.getParameter (id);
    return parameter->convertFrom0to1 (parameter->getDefaultValue());
}

/** Records what a host sees of every parameter: gestures and value changes, in order. */
struct HostLog : juce::AudioProcessorParameter::Listener
{
    // Listens from construction to destruction. Declare a log after its processor: locals are
    // destroyed in reverse order, so the log can still unregister from live parameters.
    explicit HostLog (VarlinProcessor& p)
        : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~HostLog() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    // Only the id is recorded, not the value, so a write that leaves the value unchanged still
    // shows up if the parameter notifies.
    void parameterValueChanged (int index, float) override { events.add ("set " + idOf (index)); }
    void parameterGestureChanged (int index, bool starting) override { events.add ((starting ? "begin " : "end ") + idOf (index)); }

    // The index is the position in the processor's parameter list. The cast result is used
    // unchecked, so every parameter that notifies must be a RangedAudioParameter.
    juce::String idOf (int index) const { return dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index])->paramID; }

    VarlinProcessor& processor;
    juce::StringArray events;
};
} // namespace

TEST (Programs, CountAndNames)
{
    VarlinProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 17);

    // Covers both ends of the table and the nearest indexes outside it: 16 is the last program,
    // while 17 and -1 must give an empty name. The int limits catch index arithmetic that would
    // overflow.
    const std::pair<int, const char*> names[] = {
        { 0, "Start: Default" },
        { 1, "Vocals: Lead Vocal Classic" },
        { 5, "BGV: Flat & Tucked" },
        { 16, "Mix Bus: Parallel Crush" },
        { 17, "" },
        { -1, "" },
        { std::numeric_limits<int>::max(), "" },
        { std::numeric_limits<int>::min(), "" },
    };

    for (const auto& [index, name] : names)
        EXPECT_EQ (processor.getProgramName (index), name) << index;

    // Program names are fixed: a rename from the host is accepted without error and changes
    // nothing.
    processor.changeProgramName (1, "Renamed");
    EXPECT_EQ (processor.getProgramName (1), "Vocals: Lead Vocal Classic");
}

TEST (Programs, NothingIsMarkedBeforeTheFirstLoad)
{
    VarlinProcessor processor;
    // The bank tells "nothing loaded" (-1) apart from "program 0 loaded", but the host is given 0
    // in both cases. Code that needs the difference has to ask the bank.
    EXPECT_EQ (processor.bank.current(), -1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.bank.currentPreset(), nullptr);
    EXPECT_TRUE (processor.bank.comparisonValues().empty());
    EXPECT_FALSE (processor.bank.isEdited());

    // Nothing is applied at start-up either.
    for (const auto* id : trackedIds)
        EXPECT_EQ (raw (processor, id), defaultOf (processor, id)) << id;
}

TEST (Programs, LoadingResetsEverythingElseAndKeepsTheComparisonAndTheQuality)
{
    VarlinProcessor processor;
    // Everything is moved first, so a parameter that the load forgets to reset keeps its moved
    // value and fails the comparison below.
    moveEverything (processor);

    processor.setCurrentProgram (3); // "Smooth Ballad"

    // The values this preset lists itself. Every other tracked parameter must come back to its
    // default, so a preset needs to name only what differs.
    const std::map<juce::String, float> listed { { params::id::fetOn, 0.0f }, { params::id::optoPeak, 50.0f }, { params::id::optoGain, 4.0f } };

    for (const auto* id : trackedIds)
    {
        const auto it = listed.find (id);
        EXPECT_FLOAT_EQ (raw (processor, id), it != listed.end() ? it->second : defaultOf (processor, id)) << id;
    }

    EXPECT_EQ (raw (processor, params::id::compare), 1.0f);
    EXPECT_EQ (raw (processor, params::id::gainMatch), 1.0f);
    EXPECT_EQ (raw (processor, params::id::quality), params::choiceValue (params::Quality::high)) << "a preset leaves the quality alone";
    EXPECT_EQ (processor.getCurrentProgram(), 3);
    EXPECT_EQ (processor.bank.currentPreset()->name, "Smooth Ballad");
    // Right after a load the snapshot equals the live values exactly, so it holds them as the
    // parameters took them.
    EXPECT_EQ (processor.bank.comparisonValues(), processor.bank.values());
    EXPECT_EQ (processor.bank.comparisonValues().size(), std::size (trackedIds));
    EXPECT_FALSE (processor.bank.isEdited());
}

TEST (Programs, DefaultReturnsEveryTrackedParameterToItsDefault)
{
    VarlinProcessor processor;
    // Two layers have to be undone: another preset's values, then moves made on top of them.
    processor.setCurrentProgram (16);
    moveEverything (processor);

    processor.setCurrentProgram (0);

    for (const auto* id : trackedIds)
        EXPECT_EQ (raw (processor, id), defaultOf (processor, id)) << id;

    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.bank.current(), 0);
}

TEST (Programs, IndexesOutsideTheTableAreIgnored)
{
    struct Listener : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++changes; }
        int changes = 0;
    };

    // Runs once with nothing loaded, where the snapshot is empty and the current index is -1, and
    // once after a real load, where both must survive the bad indexes.
    for (const auto loadFirst : { false, true })
    {
        VarlinProcessor processor;

        if (loadFirst)
            processor.setCurrentProgram (5);

        setParameter (processor, params::id::balance, 70.0f);
        const auto values = processor.bank.values();
        const auto snapshot = processor.bank.comparisonValues();
        const auto current = processor.bank.current();

        // Both listeners are attached after the set-up, so they hear only what the bad indexes
        // cause.
        Listener treeListener;
        processor.apvts.state.addListener (&treeListener);
        HostLog log (processor);

        for (const auto index : { 17, -1, 1000, std::numeric_limits<int>::min() })
            processor.setCurrentProgram (index);

        // The listener has to leave the tree before it goes out of scope, since the processor that
        // owns the tree outlives it.
        processor.apvts.state.removeListener (&treeListener);

        EXPECT_EQ (processor.bank.values(), values);
        EXPECT_EQ (processor.bank.comparisonValues(), snapshot);
        EXPECT_EQ (processor.bank.current(), current);
        // The "preset" property appears in the state with the first valid load; an ignored index
        // must neither add nor remove it.
        EXPECT_EQ (processor.apvts.state.hasProperty ("preset"), loadFirst);
        EXPECT_TRUE (log.events.isEmpty()) << log.events.joinIntoString (", ");
        EXPECT_EQ (treeListener.changes, 0);
    }
}

TEST (Programs, HostSeesOneGesturePerChange)
{
    VarlinProcessor processor;
    HostLog log (processor);

    processor.setCurrentProgram (3); // lists fet_on, opto_peak, opto_gain

    // A load makes two passes: every tracked parameter to its default, then the listed values.
    // With 15 tracked and 3 listed that is 18 gestures, or 54 events. The first pass notifies even
    // though a fresh processor is already at its defaults, and the listed parameters appear twice.
    juce::StringArray expected;
    auto touch = [&expected] (const juce::String& id)
    { expected.addArray (juce::StringArray { "begin " + id, "set " + id, "end " + id }); };

    for (const auto* id : trackedIds)
        touch (id);

    for (const auto* id : { params::id::fetOn, params::id::optoPeak, params::id::optoGain })
        touch (id);

    EXPECT_EQ (log.events, expected) << log.events.joinIntoString (", ");
}

TEST (Programs, TableValuesSnapToTheParameterGrid)
{
    VarlinProcessor processor;
    // The entries fall between steps or outside the range: 14.04 becomes 14.0, 42.26 becomes 42.3,
    // the ratio choice 2.6 becomes 3, and a mix of 150 stops at 100. The unknown id is skipped and
    // the load still completes. The tolerances below are smaller than each distance to the
    // unsnapped value, so an unsnapped one fails.
    presets::Bank bank (processor.apvts, { { "Test", "Between steps", { { params::id::fetInput, 14.04f }, { params::id::optoPeak, 42.26f }, { params::id::fetRelease, 300.4f }, { params::id::fetAttack, 0.1234f }, { params::id::fetRatio, 2.6f }, { params::id::mix, 150.0f }, { params::id::output, -99.0f }, { "no_such_parameter", 1.0f } } } });

    bank.load (0);

    EXPECT_NEAR (raw (processor, params::id::fetInput), 14.0f, 1.0e-4f);
    EXPECT_NEAR (raw (processor, params::id::optoPeak), 42.3f, 1.0e-4f);
    EXPECT_NEAR (raw (processor, params::id::fetRelease), 300.0f, 1.0e-3f);
    EXPECT_NEAR (raw (processor, params::id::fetAttack), 0.123f, 1.0e-6f);
    EXPECT_EQ (raw (processor, params::id::fetRatio), 3.0f);
    EXPECT_EQ (raw (processor, params::id::mix), 100.0f);
    EXPECT_EQ (raw (processor, params::id::output), -24.0f);
    EXPECT_EQ (bank.current(), 0);
}

TEST (Programs, EditedTracksMovesAwayFromTheLoadedPreset)
{
    VarlinProcessor processor;
    auto& bank = processor.bank;

    setParameter (processor, params::id::balance, 80.0f);
    EXPECT_FALSE (bank.isEdited()) << "nothing loaded yet";

    processor.setCurrentProgram (1);
    EXPECT_FALSE (bank.isEdited());

    setParameter (processor, params::id::compare, 1.0f);
    setParameter (processor, params::id::gainMatch, 1.0f);
    EXPECT_FALSE (bank.isEdited()) << "the comparison switches are not part of a preset";

    setParameter (processor, params::id::balance, 30.0f);
    EXPECT_TRUE (bank.isEdited());

    // Edited is worked out from the values, not kept as a flag that any move sets: this preset's
    // balance is 50, so returning there clears it.
    setParameter (processor, params::id::balance, 50.0f);
    EXPECT_FALSE (bank.isEdited()) << "back where the preset put it";

    setParameter (processor, params::id::routing, params::choiceValue (params::Routing::optoThenFet));
    EXPECT_TRUE (bank.isEdited());
}

TEST (Programs, AReopenedSessionComparesWithItsPresetsOwnValues)
{
    // A session saved at a preset, saved again after an edit, and a preset
    // whose values were reached by hand: reopened in a fresh instance (which
    // has loaded nothing), each is edited exactly when its values are not the
    // named preset's.
    struct Case
    {
        const char* what;
        bool editBeforeSaving;
        bool editAfterReopening;
        bool expectedEdited;
    };

    // Each edit toggles the balance between the preset's value and 20 above it, so the result is
    // edited when exactly one of the two edits happens.
    const Case cases[] = {
        { "saved at the preset", false, false, false },
        { "saved at the preset, edited after reopening", false, true, true },
        { "saved edited", true, false, true },
        { "saved edited, edited back after reopening", true, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VarlinProcessor saved;
        saved.setCurrentProgram (5);
        const auto presetBalance = saved.apvts.getRawParameterValue (params::id::balance)->load();

        if (c.editBeforeSaving)
            setParameter (saved, params::id::balance, presetBalance + 20.0f);

        juce::MemoryBlock state;
        saved.getStateInformation (state);

        VarlinProcessor reopened;
        reopened.setStateInformation (state.getData(), (int) state.getSize());
        // The preset index must travel with the state; without it the checks below would have no
        // preset to compare with.
        ASSERT_EQ (reopened.bank.current(), 5);

        // Moves to whichever of the two balances the saved session did not have, so a session
        // saved edited is brought back to the preset.
        if (c.editAfterReopening)
            setParameter (reopened, params::id::balance, c.editBeforeSaving ? presetBalance : presetBalance + 20.0f);

        EXPECT_EQ (reopened.bank.isEdited(), c.expectedEdited);
        // The reopened snapshot must match the one taken at the original load, even for a session
        // saved edited. Taking it from the restored values would make such a session look
        // unedited.
        EXPECT_EQ (reopened.bank.comparisonValues(), saved.bank.comparisonValues());
    }
}

TEST (Programs, EditedIgnoresMovesWithinOneTenThousandth)
{
    // Every parameter of the plug-in moves in steps coarser than the tolerance, so
    // a processor with one continuous parameter shows where the line is drawn.
    struct ContinuousProcessor : juce::AudioProcessor
    {
        // The range has no step, so values are not snapped, and it runs from 0 to 1, so the host's
        // form and the parameter's own units are the same number.
        ContinuousProcessor()
            : tree (*this, nullptr, "Continuous", { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "level", 1 }, "Level", juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f) })
        {
        }

        const juce::String getName() const override { return "Continuous"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        using juce::AudioProcessor::processBlock;
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}

        juce::AudioProcessorValueTreeState tree;
    };

    ContinuousProcessor processor;
    presets::Bank bank (processor.tree, { { "Test", "Half", { { "level", 0.5f } } } });
    auto* level = processor.tree.getParameter ("level");

    bank.load (0);

    // The moves straddle the tolerance of 0.0001: 0.00009 above the preset's 0.5 does not count
    // and 0.00011 below it does. Using both directions also shows that the size of the difference
    // matters, not its sign.
    level->setValueNotifyingHost (0.5f + 0.00009f);
    EXPECT_FALSE (bank.isEdited());

    level->setValueNotifyingHost (0.5f - 0.00011f);
    EXPECT_TRUE (bank.isEdited());
}

TEST (Programs, LoadingWhileAudioRunsStaysFinite)
{
    VarlinProcessor processor;
    processor_test::prepare (processor, 256);

    // The threads share these atomics besides the processor itself. Test assertions stay on the
    // main thread; the audio thread only records what it saw.
    std::atomic<bool> running { true };
    std::atomic<bool> allFinite { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 256);
                           juce::MidiBuffer midi;
                           double phase = 0.0;

                           while (running.load())
                           {
                               // The buffer is refilled for each block because processBlock writes
                               // its output over the input. The phase carries on between blocks,
                               // so the sine has no jumps of its own at their edges.
                               for (int i = 0; i < buffer.getNumSamples(); ++i)
                               {
                                   const auto sample = static_cast<float> (0.8 * std::sin (phase));
                                   phase += 2.0 * juce::MathConstants<double>::pi * 110.0 / 48000.0;
                                   buffer.setSample (0, i, sample);
                                   buffer.setSample (1, i, -sample);
                               }

                               processor.processBlock (buffer, midi);

                               for (int ch = 0; ch < 2; ++ch)
                                   for (int i = 0; i < buffer.getNumSamples(); ++i)
                                       if (! std::isfinite (buffer.getSample (ch, i)))
                                           allFinite = false;

                               ++blocks;
                           } });

    const auto end = juce::Time::getMillisecondCounter() + 600;

    // Goes on until 600 ms have passed and 50 blocks are done, so a slow machine still gets enough
    // overlap between loads and audio.
    for (int load = 0; juce::Time::getMillisecondCounter() < end || blocks.load() < 50; ++load)
    {
        processor.setCurrentProgram (load % processor.getNumPrograms());

        // Mixes single moves in with the loads. As 5 and 17 share no factor, these moves come to
        // follow each of the 17 programs in turn, with the balance kept within 0 to 100.
        if (load % 5 == 0)
            setParameter (processor, params::id::balance, static_cast<float> (load % 101));
    }

    // The flag must be cleared before the join, or the audio loop would never end. The join must
    // come before the locals the thread captured by reference are destroyed.
    running = false;
    audio.join();

    EXPECT_TRUE (allFinite.load());
    EXPECT_GE (blocks.load(), 50);
}
