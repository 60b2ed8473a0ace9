/*
 * Tests ui::Segmented, a row of labelled segments bound to a plugin parameter, against a real
 * processor. Presses and hover are sent by calling the mouse handlers directly, and the results
 * are read from the parameter, the switch's public members, its onChange callback and a log of
 * what the host sees. Changes travel both ways: a press writes the parameter, and a parameter
 * change from elsewhere moves the selection. The drawing tests record paint() and compare faces,
 * lights and labels with worked-out positions.
 */
#include "plugin/PluginProcessor.h"
#include "tests/ui/Recording.h"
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
        ratio.onChange = [this] (int index)
        { changes.push_back (index); };
    }

    // Sends a press without a release, so the selection has to change on mouse down. The y of 15
    // is the middle of the 30 px height.
    void click (float x) { ratio.mouseDown (uitest::mouseEventAt (ratio, { x, 15.0f })); }

    // The parameter stores a normalised value. Converting it back can leave a small float error,
    // so the index is rounded, not truncated.
    int ratioIndex() const { return juce::roundToInt (parameter.convertFrom0to1 (parameter.getValue())); }

    // The order of these members matters: the parameter belongs to the processor, and the switch
    // and the log are built on both. Destruction runs in reverse, so they go before the processor
    // does.
    VarlinProcessor processor;
    juce::RangedAudioParameter& parameter = *processor.apvts.getParameter (params::id::fetRatio);
    ui::Segmented ratio { parameter, { "4", "8", "12", "20", "ALL" }, ui::colours::fet };
    uitest::HostLog host { processor, parameter.getParameterIndex() };
    std::vector<int> changes;
};

TEST_F (SegmentedSwitch, StartsOnTheParameterValueWithoutCallingBack)
{
    // Set before the new switch exists, so the switch has to read its starting selection from the
    // parameter. The fixture's own switch hears this change too, which is why the test watches a
    // separate flag.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (3.0f));
    ui::Segmented fresh (parameter, { "4", "8", "12", "20", "ALL" }, ui::colours::fet);
    bool called = false;
    fresh.onChange = [&called] (int)
    { called = true; };

    EXPECT_EQ (fresh.selected, 3);
    EXPECT_EQ (fresh.hover, -1);
    EXPECT_FALSE (called);
}

TEST_F (SegmentedSwitch, PressPicksTheSegmentUnderThePointer)
{
    // The segment is x / 88.8 rounded down and held to 0 to 4. So 177 gives 1.99 and segment 1,
    // 178 gives 2.005 and segment 2, and 600 gives 6.8, held at 4.
    struct Case
    {
        float x;
        int segment;
    };

    // 444 px over five segments: boundaries at 88.8, 177.6, 266.4, 355.2.
    const Case cases[] = {
        { 88.0f, 0 },
        { 89.0f, 1 },
        { 177.0f, 1 },
        { 178.0f, 2 },
        { 355.0f, 3 },
        { 356.0f, 4 },
        { 443.0f, 4 }, // the last pixel column
        { 600.0f, 4 }, // beyond the right edge
        { -20.0f, 0 }, // beyond the left edge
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

    // One begin and one end around a single value is what lets a host treat the press as one edit.
    EXPECT_EQ (host.events, (Events { "begin", "value", "end" }));
    // A press writes the parameter, and parameter changes also call back, so a single entry shows
    // that the press is not reported twice.
    EXPECT_EQ (changes, (std::vector<int> { 3 }));
    EXPECT_EQ (ratio.selected, 3);
    EXPECT_EQ (ratioIndex(), 3);
}

TEST_F (SegmentedSwitch, ClickOnTheSelectedSegmentSendsNothing)
{
    // Segment 0 is already selected because the parameter starts there. Not even an empty begin
    // and end pair may reach the host.
    click (10.0f);

    EXPECT_TRUE (host.events.empty());
    EXPECT_TRUE (changes.empty());
    EXPECT_EQ (ratio.selected, 0);
}

TEST_F (SegmentedSwitch, HostChangesMoveTheSelectionAndCallBack)
{
    // No message loop runs before the checks, so the switch has to follow within this call when it
    // is made on the test's thread.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (4.0f));

    EXPECT_EQ (ratio.selected, 4);
    EXPECT_EQ (changes, (std::vector<int> { 4 }));
}

// A screen reader's typed value reads as --set does: a bare number is a ratio.
TEST_F (SegmentedSwitch, TypedValueIsALabelOrAPositionWrittenAsSuch)
{
    // Made directly: the framework hands one out only to a component on the desktop.
    const auto handler = ratio.createAccessibilityHandler();
    // The handler owns this interface, so it has to stay alive for as long as the pointer is used.
    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);

    struct Case
    {
        const char* typed;
        int index;
    };

    // Labels win over positions: "4" is the first label, not index 4, and a position needs the #
    // sign. "3" matches no label and must not select index 3. It and "#9", which is past the end,
    // run while "all" has already set 4, so the order of the rows matters.
    const Case cases[] = { { "20", 3 }, { "4", 0 }, { "#2", 2 }, { "all", 4 }, { "3", 4 }, { "#9", 4 } };

    for (const auto& c : cases)
    {
        value->setValueAsString (c.typed);
        EXPECT_EQ (ratioIndex(), c.index) << c.typed;
    }
}

TEST_F (SegmentedSwitch, HoverFollowsThePointerAndClearsOnExit)
{
    ratio.mouseMove (uitest::mouseEventAt (ratio, { 200.0f, 10.0f }));
    EXPECT_EQ (ratio.hover, 2);

    // x = 500 is past the right edge, where a press would still pick the last segment. Leaving has
    // to clear the hover whatever the position.
    ratio.mouseExit (uitest::mouseEventAt (ratio, { 500.0f, 10.0f }));
    EXPECT_EQ (ratio.hover, -1);
}

TEST_F (SegmentedSwitch, LightsTheSelectedSegmentAndMarksTheHoveredOne)
{
    uitest::ScopedEditorSkin skin;
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (1.0f));
    // Set directly, so the hovered and selected segments differ and each one's marking can be told
    // apart.
    ratio.hover = 3;

    const auto recording = uitest::recordComponent (ratio);
    const auto lit = ui::colours::fet.interpolatedWith (ui::colours::lamp, 0.55f);

    const auto faces = recording.ofKind (uitest::Op::Kind::image);
    ASSERT_EQ (faces.size(), 45u); // five nine-sliced faces

    // Drawn faces are spaced 88.6 px apart, (444 - 1) / 5, and each is 1 px narrower than that.
    const float faceLefts[] = { 1.0f, 89.6f, 178.2f, 266.8f, 355.4f };

    for (size_t i = 0; i < 5; ++i)
        EXPECT_TRUE (uitest::near (uitest::unionOf (faces, 9 * i, 9), { faceLefts[i], 1.5f, 87.6f, 27.0f }, 0.01f)) << "segment " << i;

    const auto bar = recording.pathsIn (lit);
    ASSERT_EQ (bar.size(), 1u);
    // The bar is half as wide as the label box and centred in it: 91.1 + 84.6 / 4 = 112.25. The
    // halo below is the same bar grown by 1.5 px on every side.
    EXPECT_TRUE (uitest::near (bar[0].bounds, { 112.25f, 6.0f, 42.3f, 2.0f }, 0.01f));
    const auto halo = recording.pathsIn (lit.withAlpha ((juce::uint8) 0x66));
    ASSERT_EQ (halo.size(), 1u);
    EXPECT_TRUE (uitest::near (halo[0].bounds, { 110.75f, 4.5f, 45.3f, 5.0f }, 0.01f));
    EXPECT_EQ (recording.pathsIn (lit.withAlpha ((juce::uint8) 0x14)).size(), 1u);
    const auto sheen = recording.pathsIn (juce::Colour (0x0affffff));
    ASSERT_EQ (sheen.size(), 1u);
    // 3 * 88.6 + 2.5 = 268.3 is the label box of segment 3, so the sheen belongs to the hovered
    // segment and, with a count of one, to no other.
    EXPECT_TRUE (uitest::near (sheen[0].bounds, { 268.3f, 3.0f, 84.6f, 24.0f }, 0.01f));

    // Labels: a shadow and a coloured copy each; the pressed one sits 1.5 px lower.
    ASSERT_EQ (recording.text.size(), 10u);
    // The selected label takes the lamp colour and the hovered one the brighter text colour, while
    // the rest stay dim.
    const juce::Colour expectedColours[] = { ui::colours::dim, lit, ui::colours::dim, ui::colours::text, ui::colours::dim };
    const char* expectedText[] = { "4", "8", "12", "20", "ALL" };

    for (size_t i = 0; i < 5; ++i)
    {
        // Runs come in pairs for each segment, with the shadow first so that the label is drawn
        // over it.
        const auto& shadow = recording.text[2 * i];
        const auto& label = recording.text[2 * i + 1];
        const auto x = (float) i * 88.6f + 2.5f;
        const auto top = i == 1 ? 4.5f : 3.0f;

        EXPECT_EQ (label.text, expectedText[i]);
        EXPECT_EQ (label.fill.colour, expectedColours[i]) << "segment " << i;
        EXPECT_EQ (shadow.fill.colour.getARGB(), 0x8c000000u);
        EXPECT_FLOAT_EQ (label.font.getHeight(), 10.5f);
        EXPECT_TRUE (uitest::near (uitest::lineBox (label).getCentre(), juce::Rectangle<float> (x, top, 84.6f, 24.0f).getCentre(), 0.01f)) << "segment " << i;
        EXPECT_TRUE (uitest::near (shadow.origin, label.origin.translated (0.0f, 1.0f)));
    }
}

TEST_F (SegmentedSwitch, ShortSwitchesUseTheSmallerLabelFont)
{
    // These two heights sit on either side of the switch-over, so moving the limit by a pixel
    // fails one of them.
    const std::pair<int, float> cases[] = { { 27, 9.5f }, { 28, 10.5f } };

    for (const auto& [height, fontHeight] : cases)
    {
        ratio.setSize (444, height);
        const auto recording = uitest::recordComponent (ratio);
        ASSERT_FALSE (recording.text.empty());
        EXPECT_FLOAT_EQ (recording.text[0].font.getHeight(), fontHeight) << height << " px high";
    }
}

TEST (SegmentedSwitchWithoutLabels, IgnoresPressesAndHover)
{
    VarlinProcessor processor;
    auto& parameter = *processor.apvts.getParameter (params::id::fetRatio);
    ui::Segmented empty (parameter, {}, ui::colours::fet);
    empty.setSize (200, 30);
    uitest::HostLog host (processor, parameter.getParameterIndex());

    // x = 150 is well inside the 200 px width, so the events can only be ignored because there are
    // no segments.
    empty.mouseMove (uitest::mouseEventAt (empty, { 150.0f, 10.0f }));
    empty.mouseDown (uitest::mouseEventAt (empty, { 150.0f, 10.0f }));

    EXPECT_EQ (empty.hover, -1);
    EXPECT_TRUE (host.events.empty());

    // Nothing is asserted about the picture. The check is that a full paint into a real image gets
    // through with an empty label list.
    juce::Image image (juce::Image::ARGB, 200, 30, true);
    juce::Graphics g (image);
    empty.paintEntireComponent (g, true); // the well alone; must not divide by zero segments
}
} // namespace
