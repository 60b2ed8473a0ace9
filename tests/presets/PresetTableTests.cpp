/*
 * Checks the built-in preset table as data: its order and categories, the ids and values in its
 * records, and a few settings that mark out particular presets. A setting is a parameter id with a
 * plain value, and a preset may leave parameters out, down to Default, which lists none. One test
 * also builds a processor, because the real parameter ranges decide whether a value fits.
 */
#include "plugin/PluginProcessor.h"
#include "presets/PresetTable.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// The order in which a preset lists its settings.
const juce::StringArray columnOrder { params::id::fetOn, params::id::fetInput, params::id::fetRatio, params::id::fetAttack, params::id::fetRelease, params::id::fetOutput, params::id::optoOn, params::id::optoMode, params::id::optoPeak, params::id::optoGain, params::id::mix, params::id::scHpf };

// Compares floats exactly, so the value has to be the very one the table holds. A preset that
// omits the id is not found, even if the parameter's default equals the value.
std::set<juce::String> namesWhere (const std::vector<presets::Preset>& table, const juce::String& id, float value)
{
    std::set<juce::String> names;

    for (const auto& preset : table)
        for (const auto& setting : preset.values)
            if (setting.id == id && setting.value == value)
                names.insert (preset.name);

    return names;
}
} // namespace

TEST (FactoryPresets, SeventeenGroupedByCategory)
{
    const auto table = presets::factoryPresets();
    ASSERT_EQ (table.size(), 17u);

    EXPECT_EQ (table.front().category, "Start");
    EXPECT_EQ (table.front().name, "Default");
    EXPECT_TRUE (table.front().values.empty());
    EXPECT_EQ (table.back().category, "Mix Bus");
    EXPECT_EQ (table.back().name, "Parallel Crush");

    // Categories form contiguous runs, in this order; the preset menu depends on it.
    juce::StringArray runs;
    // Adds a category when it differs from the one before, so a category split into two runs would
    // be listed twice and fail the comparison below.
    for (const auto& preset : table)
        if (runs.isEmpty() || runs[runs.size() - 1] != preset.category)
            runs.add (preset.category);

    EXPECT_EQ (runs, (juce::StringArray { "Start", "Vocals", "BGV", "Bass", "Guitar", "Drums", "Keys", "Mix Bus" }));

    std::set<juce::String> names;
    for (const auto& preset : table)
        EXPECT_TRUE (names.insert (preset.name).second) << "duplicate name " << preset.name;
}

TEST (FactoryPresets, EverySettingNamesAParameterAndFitsItsRange)
{
    VarlinProcessor processor;

    for (const auto& preset : presets::factoryPresets())
    {
        // Starts again for each preset; -1 lets a preset begin with column 0.
        int lastColumn = -1;

        for (const auto& setting : preset.values)
        {
            const auto* parameter = processor.apvts.getParameter (setting.id);
            // Ends the test on an unknown id, because the range below is read through this
            // pointer.
            ASSERT_NE (parameter, nullptr) << preset.name << ": " << setting.id;

            const auto& range = parameter->getNormalisableRange();
            EXPECT_GE (setting.value, range.start) << preset.name << ": " << setting.id;
            EXPECT_LE (setting.value, range.end) << preset.name << ": " << setting.id;

            // Column order also rules out listing a parameter twice, and it leaves no
            // room for routing, balance, output, gain match or compare.
            const auto column = columnOrder.indexOf (setting.id);
            // indexOf gives -1 for an id outside the list, which can't exceed lastColumn, so such
            // an id fails here too. fetInput followed by mix gives 1 then 10 and passes; fetInput
            // twice gives 1 then 1 and fails.
            EXPECT_GT (column, lastColumn) << preset.name << ": " << setting.id << " out of order or not a preset column";
            lastColumn = column;
        }
    }
}

TEST (FactoryPresets, SettingsThatOnlyAFewPresetsMake)
{
    const auto table = presets::factoryPresets();

    // Collected by id alone, so a mix setting counts whatever its value; the check for 40 then
    // tells the two presets apart.
    std::set<juce::String> changeMix;
    for (const auto& preset : table)
        for (const auto& setting : preset.values)
            if (setting.id == params::id::mix)
                changeMix.insert (preset.name);

    EXPECT_EQ (changeMix, (std::set<juce::String> { "Room Smash", "Parallel Crush" }));
    EXPECT_EQ (namesWhere (table, params::id::mix, 40.0f), (std::set<juce::String> { "Room Smash" }));
    EXPECT_EQ (namesWhere (table, params::id::scHpf, 1.0f), (std::set<juce::String> { "Bus Glue" }));
    EXPECT_EQ (namesWhere (table, params::id::optoMode, params::choiceValue (params::OptoMode::limit)), (std::set<juce::String> { "Bass Limiter" }));
    EXPECT_EQ (namesWhere (table, params::id::fetOn, 0.0f), (std::set<juce::String> { "Smooth Ballad", "BGV Glue", "Acoustic Even", "Drum Bus Glue", "Piano Gentle" }));
}

TEST (FactoryPresets, OneFullRecord)
{
    const auto table = presets::factoryPresets();
    // Refers into table, which therefore has to stay in scope.
    const auto& lead = table[1];

    EXPECT_EQ (lead.category, "Vocals");
    EXPECT_EQ (lead.name, "Lead Vocal Classic");

    const std::pair<const char*, float> expected[] = { { params::id::fetInput, 14.0f }, { params::id::fetAttack, 0.4f }, { params::id::fetRelease, 200.0f }, { params::id::fetOutput, 2.0f }, { params::id::optoPeak, 40.0f }, { params::id::optoGain, 3.0f } };
    // Has to hold before the loop, which runs over lead.values and indexes expected with the same
    // i.
    ASSERT_EQ (lead.values.size(), std::size (expected));

    for (size_t i = 0; i < lead.values.size(); ++i)
    {
        EXPECT_EQ (lead.values[i].id, expected[i].first);
        EXPECT_EQ (lead.values[i].value, expected[i].second) << expected[i].first;
    }
}
