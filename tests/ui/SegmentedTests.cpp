#include "plugin/PluginProcessor.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Palette.h"
#include "ui/Segmented.h"

#include <gtest/gtest.h>

namespace
{
using Events = std::vector<std::string>;

class SegmentedSwitch : public ::testing::Test
{
protected:
    SegmentedSwitch()
    {
        ratio.setSize (444, 30);
        ratio.onChange = [this] (int index) { changes.push_back (index); };
    }

    void click (float x) { ratio.mouseDown (uitest::mouseEventAt (ratio, { x, 15.0f })); }

    int ratioIndex() const { return juce::roundToInt (parameter.convertFrom0to1 (parameter.getValue())); }

    VarlinProcessor processor;
    juce::RangedAudioParameter& parameter = *processor.apvts.getParameter ("fet_ratio");
    ui::Segmented ratio { parameter, { "4", "8", "12", "20", "ALL" }, ui::colours::fet };
    uitest::HostLog host { processor, parameter.getParameterIndex() };
    std::vector<int> changes;
};

TEST_F (SegmentedSwitch, StartsOnTheParameterValueWithoutCallingBack)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (3.0f));
    ui::Segmented fresh (parameter, { "4", "8", "12", "20", "ALL" }, ui::colours::fet);
    bool called = false;
    fresh.onChange = [&called] (int) { called = true; };

    EXPECT_EQ (fresh.selected, 3);
    EXPECT_EQ (fresh.hover, -1);
    EXPECT_FALSE (called);
}

TEST_F (SegmentedSwitch, PressPicksTheSegmentUnderThePointer)
{
    struct Case
    {
        float x;
        int segment;
    };

    // 444 px over five segments: boundaries at 88.8, 177.6, 266.4, 355.2.
    const Case cases[] = {
        { 88.0f, 0 }, { 89.0f, 1 }, { 177.0f, 1 }, { 178.0f, 2 }, { 355.0f, 3 }, { 356.0f, 4 }, { 443.0f, 4 }, // the last pixel column
        { 600.0f, 4 },  // beyond the right edge
        { -20.0f, 0 },  // beyond the left edge
        { 0.0f, 0 },
    };

    for (const auto& c : cases)
    {
        // Start from a segment that is not the target, so the press always sends a change.
        const auto start = c.segment == 2 ? 1 : 2;
        parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float) start));
        click (c.x);
        EXPECT_EQ (ratioIndex(), c.segment) << "x = " << c.x;
        EXPECT_EQ (ratio.selected, c.segment) << "x = " << c.x;
    }
}

TEST_F (SegmentedSwitch, ClickIsOneGestureAndCallsBackOnce)
{
    click (300.0f);

    EXPECT_EQ (host.events, (Events { "begin", "value", "end" }));
    EXPECT_EQ (changes, (std::vector<int> { 3 }));
    EXPECT_EQ (ratio.selected, 3);
    EXPECT_EQ (ratioIndex(), 3);
}

TEST_F (SegmentedSwitch, ClickOnTheSelectedSegmentSendsNothing)
{
    click (10.0f);

    EXPECT_TRUE (host.events.empty());
    EXPECT_TRUE (changes.empty());
    EXPECT_EQ (ratio.selected, 0);
}

TEST_F (SegmentedSwitch, HostChangesMoveTheSelectionAndCallBack)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (4.0f));

    EXPECT_EQ (ratio.selected, 4);
    EXPECT_EQ (changes, (std::vector<int> { 4 }));
}

TEST_F (SegmentedSwitch, HoverFollowsThePointerAndClearsOnExit)
{
    ratio.mouseMove (uitest::mouseEventAt (ratio, { 200.0f, 10.0f }));
    EXPECT_EQ (ratio.hover, 2);

    ratio.mouseExit (uitest::mouseEventAt (ratio, { 500.0f, 10.0f }));
    EXPECT_EQ (ratio.hover, -1);
}

TEST (SegmentedSwitchWithoutLabels, IgnoresPressesAndHover)
{
    VarlinProcessor processor;
    auto& parameter = *processor.apvts.getParameter ("fet_ratio");
    ui::Segmented empty (parameter, {}, ui::colours::fet);
    empty.setSize (200, 30);
    uitest::HostLog host (processor, parameter.getParameterIndex());

    empty.mouseMove (uitest::mouseEventAt (empty, { 150.0f, 10.0f }));
    empty.mouseDown (uitest::mouseEventAt (empty, { 150.0f, 10.0f }));

    EXPECT_EQ (empty.hover, -1);
    EXPECT_TRUE (host.events.empty());

    juce::Image image (juce::Image::ARGB, 200, 30, true);
    juce::Graphics g (image);
    empty.paintEntireComponent (g, true); // the well alone; must not divide by zero segments
}
} // namespace
