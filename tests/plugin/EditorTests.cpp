/*
 * Checks a freshly built editor against its processor: where the controls sit, how they are
 * stacked, labelled and coloured, and how they follow the parameters. No test here puts the editor
 * on the desktop; bounds, children and values are read straight from its members, and mouse
 * presses are handed to the components as made-up events. Parameter changes enter through
 * automateParameter, and where a change may travel by message the test pumps the message loop
 * before it looks. The fixture serves the tests that start from an untouched pair; the others
 * build their own, because they prepare the processor first or need two of them.
 */
#include "plugin/EditorTestSupport.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorHarness.h"
#include "ui/Palette.h"
#include "ui/Surface.h"

#include <gtest/gtest.h>

#include <thread>

using processor_test::automateParameter;

namespace
{
// Both tips are compared word for word with the balance slider's tooltip, so a change of wording
// in the editor has to be made here too.
const juce::String parallelTip ("Parallel: crossfade between the FET and Opto paths, from all FET (left) through 50/50 to all Opto (right)");
const juce::String seriesTip ("Series: 50/50 = both stages fully in. Turn left to fade out the Opto stage, right to fade out the FET stage");

struct EditorTest : ::testing::Test
{
    // Declared before the editor, which is built on it. Members are destroyed in reverse order, so
    // the editor goes first.
    VarlinProcessor processor;
    VarlinEditor editor { processor };
};
} // namespace

// Bounds are relative to a control's parent, the faceplate, so a scale put on the faceplate would
// not show in them. The Opto column repeats the FET column 720 pixels further right: the meter
// moves from x = 165 to 885, the switch from 456 to 1176.
TEST_F (EditorTest, EveryControlSitsWhereTheLayoutPutsIt)
{
    struct Case
    {
        const char* name;
        juce::Rectangle<int> actual;
        juce::Rectangle<int> expected;
    };

    // The rectangles are copied when the table is built; the loop below does not ask the editor
    // again.
    const Case cases[] = {
        { "routing switch", editor.routing.getBounds(), { 930, 29, 320, 32 } },
        { "gainMatchButton", editor.gainMatchButton.getBounds(), { 766, 30, 150, 30 } },
        { "compareButton", editor.compareButton.getBounds(), { 630, 30, 128, 30 } },
        { "presetBar", editor.presetBar->getBounds(), { 408, 26, 210, 38 } },
        { "fetArea", editor.fetArea, { 60, 80, 480, 534 } },
        { "masterArea", editor.masterArea, { 552, 80, 216, 534 } },
        { "optoArea", editor.optoArea, { 780, 80, 480, 534 } },
        { "fetOn", editor.fetOn.getBounds(), { 456, 93, 66, 24 } },
        { "fetMeter", editor.fetMeter.getBounds(), { 165, 128, 270, 122 } },
        { "fetRatio", editor.fetRatio.getBounds(), { 78, 262, 444, 30 } },
        { "fetInput", editor.fetInput.getBounds(), { 86, 301, 206, 149 } },
        { "fetOutput", editor.fetOutput.getBounds(), { 308, 301, 206, 149 } },
        { "fetAttack", editor.fetAttack.getBounds(), { 86, 452, 206, 149 } },
        { "fetRelease", editor.fetRelease.getBounds(), { 308, 452, 206, 149 } },
        { "optoOn", editor.optoOn.getBounds(), { 1176, 93, 66, 24 } },
        { "optoMeter", editor.optoMeter.getBounds(), { 885, 128, 270, 122 } },
        { "optoMode", editor.optoMode.getBounds(), { 798, 262, 444, 30 } },
        { "optoPeak", editor.optoPeak.getBounds(), { 802, 337, 214, 232 } },
        { "optoGain", editor.optoGain.getBounds(), { 1024, 337, 214, 232 } },
        { "inMeter", editor.inMeter.getBounds(), { 566, 128, 188, 16 } },
        { "outMeter", editor.outMeter.getBounds(), { 566, 149, 188, 16 } },
        { "mix knob", editor.mix.getBounds(), { 564, 178, 192, 126 } },
        { "balance knob", editor.balance.getBounds(), { 564, 306, 192, 126 } },
        { "output knob", editor.output.getBounds(), { 564, 434, 192, 127 } },
        { "scHpf", editor.scHpf.getBounds(), { 566, 572, 188, 28 } },
    };

    // A new editor opens at the remembered zoom, so this size holds while 100 % is the saved step.
    // A test that saves another zoom has to put 100 back.
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 1320, 640));
    EXPECT_TRUE (editor.getTransform().isIdentity());
    EXPECT_TRUE (editor.faceplate.getTransform().isIdentity()) << "100 % draws the faceplate unscaled";

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name;
}

TEST_F (EditorTest, ChildrenAreStackedInOrderWithTheTooltipWindowOnTop)
{
    // This is the order in which the children are stacked, back to front. Tab takes another route,
    // in which compareButton comes second.
    const std::vector<juce::Component*> controls {
        editor.presetBar.get(), &editor.fetOn, &editor.fetMeter, &editor.fetRatio, &editor.fetInput, &editor.fetOutput, &editor.fetAttack, &editor.fetRelease, &editor.optoOn, &editor.optoMeter, &editor.optoMode, &editor.optoPeak, &editor.optoGain, &editor.routing, &editor.mix, &editor.balance, &editor.output, &editor.scHpf, &editor.inMeter, &editor.outMeter, &editor.compareButton, &editor.gainMatchButton
    };
    // The badge is added to a copy because it is the one child expected to be hidden: the order
    // loop runs over expected, the visibility loop over controls.
    auto expected = controls;
    expected.push_back (&editor.qualityBadge);

    // The controls live on the (scalable) faceplate; the tooltip window sits above it.
    ASSERT_EQ (editor.getNumChildComponents(), 2);
    EXPECT_EQ (editor.getChildComponent (0), &editor.faceplate);
    EXPECT_EQ (editor.getChildComponent (1), &editor.tooltipWindow);
    ASSERT_EQ (editor.faceplate.getNumChildComponents(), (int) expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (editor.faceplate.getChildComponent ((int) i), expected[i]) << "child " << i;

    for (size_t i = 0; i < controls.size(); ++i)
        EXPECT_TRUE (controls[i]->isVisible()) << "child " << i;

    EXPECT_FALSE (editor.qualityBadge.isVisible()) << "shown at High quality only";

    // The tooltip window shows itself only when a tip is due.
    EXPECT_FALSE (editor.tooltipWindow.isVisible());
    // Compares addresses: the tips have to be drawn by this editor's own look and feel, not by
    // JUCE's default one.
    EXPECT_EQ (&editor.tooltipWindow.getLookAndFeel(), &editor.look);
}

TEST_F (EditorTest, ControlsAreWiredAndLabelled)
{
    EXPECT_EQ (&editor.getLookAndFeel(), &editor.look);
    EXPECT_EQ (editor.fetMeter.title, "FET");
    EXPECT_EQ (editor.optoMeter.title, "OPTO");
    EXPECT_EQ (editor.fetOn.getButtonText(), "ON");
    EXPECT_EQ (editor.optoOn.getButtonText(), "ON");
    EXPECT_EQ (editor.scHpf.getButtonText(), "SC HPF");
    // findColour looks at the component's own colours first and then asks its look and feel, so
    // these checks hold whichever of the two supplies the accent.
    EXPECT_EQ (editor.fetOn.findColour (juce::ToggleButton::tickColourId), ui::colours::fet);
    EXPECT_EQ (editor.optoOn.findColour (juce::ToggleButton::tickColourId), ui::colours::opto);
    EXPECT_EQ (editor.scHpf.findColour (juce::ToggleButton::tickColourId), ui::colours::master);
    EXPECT_EQ (editor.compareButton.findColour (juce::ToggleButton::tickColourId), ui::colours::compare);
    EXPECT_EQ (editor.gainMatchButton.findColour (juce::ToggleButton::tickColourId), ui::colours::master);

    EXPECT_EQ (editor.fetRatio.labels, juce::StringArray ({ "4", "8", "12", "20", "ALL" }));
    EXPECT_EQ (editor.optoMode.labels, juce::StringArray ({ "COMPRESS", "LIMIT" }));
    EXPECT_EQ (editor.routing.labels, juce::StringArray ({ "FET > OPTO", "OPTO > FET", "PARALLEL" }));

    // The knob is held by reference and read live. Two cases share the caption "Output"; their
    // colours tell them apart.
    struct KnobCase
    {
        ui::Knob& knob;
        const char* caption;
        bool bipolar;
        juce::Colour colour;
    };

    const KnobCase knobs[] = {
        { editor.fetInput, "Input", false, ui::colours::fet },
        { editor.fetOutput, "Output", true, ui::colours::fet },
        { editor.fetAttack, "Attack", false, ui::colours::fet },
        { editor.fetRelease, "Release", false, ui::colours::fet },
        { editor.optoPeak, "Peak Reduction", false, ui::colours::opto },
        { editor.optoGain, "Gain", true, ui::colours::opto },
        { editor.mix, "Mix", false, ui::colours::master },
        { editor.balance, "Balance", true, ui::colours::master },
        { editor.output, "Output", true, ui::colours::master },
    };

    for (const auto& k : knobs)
    {
        EXPECT_EQ (k.knob.caption, k.caption);
        // A property that was not set reads as an empty var, which converts to false, so a knob
        // without the entry counts as not bipolar.
        EXPECT_EQ ((bool) k.knob.slider.getProperties()["bipolar"], k.bipolar) << k.caption;
        EXPECT_EQ (k.knob.slider.findColour (juce::Slider::rotarySliderFillColourId), k.colour) << k.caption;
    }

    // The header switches, the detector filter switch and the preset bar explain
    // themselves on hover, each with its own text.
    juce::StringArray tips;

    for (auto* control : std::initializer_list<juce::SettableTooltipClient*> { &editor.scHpf, &editor.compareButton, &editor.gainMatchButton, editor.presetBar.get() })
    {
        EXPECT_TRUE (control->getTooltip().trim().isNotEmpty());
        // Repeated texts are dropped, so two controls sharing one tip would leave three entries
        // and fail the count below.
        tips.addIfNotAlreadyThere (control->getTooltip());
    }

    EXPECT_EQ (tips.size(), 4);
}

TEST_F (EditorTest, ControlsFollowTheirParametersBothWays)
{
    // A spread of the bindings: knobs, power switches, choice switches, push-buttons.
    automateParameter (processor, params::id::fetInput, 20.0f);
    automateParameter (processor, params::id::optoOn, 0.0f);
    automateParameter (processor, params::id::fetRatio, params::choiceValue (params::FetRatio::all));
    automateParameter (processor, params::id::compare, 1.0f);
    editortest::pumpMessages (20);

    EXPECT_DOUBLE_EQ (editor.fetInput.slider.getValue(), 20.0);
    EXPECT_FALSE (editor.optoOn.getToggleState());
    // The last of the five ratio segments, "ALL", has index 4.
    EXPECT_EQ (editor.fetRatio.selected, 4);
    EXPECT_TRUE (editor.compareButton.getToggleState());

    // A synchronous notification runs the listeners before the call returns, so the parameters can
    // be read without pumping messages.
    editor.scHpf.setToggleState (true, juce::sendNotificationSync);
    editor.output.slider.setValue (-6.0, juce::sendNotificationSync);
    EXPECT_EQ (processor.apvts.getRawParameterValue (params::id::scHpf)->load(), 1.0f);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (params::id::output)->load(), -6.0f);
}

TEST (EditorTooltips, BalanceTooltipFollowsTheRouting)
{
    VarlinProcessor processor;
    // Set before the editor exists, so the first check shows that the constructor takes up the
    // current routing instead of waiting for a change.
    automateParameter (processor, params::id::routing, params::choiceValue (params::Routing::parallel));

    VarlinEditor editor (processor);
    EXPECT_EQ (editor.balance.slider.getTooltip(), parallelTip) << "opened while parallel";

    // By click on the routing switch: its segments are a third of 320 pixels each.
    editortest::pressAt (editor.routing, 20.0f, 16.0f);
    // A segment is about 106.7 pixels wide, so x = 20 falls in segment 0, 300 in segment 2 and 160
    // in segment 1. Nothing is pumped after a press: the tip has to be right as soon as mouseDown
    // returns.
    EXPECT_EQ (editor.balance.slider.getTooltip(), seriesTip) << "clicked FET > OPTO";
    editortest::pressAt (editor.routing, 300.0f, 16.0f);
    EXPECT_EQ (editor.balance.slider.getTooltip(), parallelTip) << "clicked PARALLEL";
    editortest::pressAt (editor.routing, 160.0f, 16.0f);
    EXPECT_EQ (editor.balance.slider.getTooltip(), seriesTip) << "clicked OPTO > FET";

    // By host automation from the host's own thread; the change reaches the
    // editor on the message thread.
    std::thread host ([&processor]
                      { automateParameter (processor, params::id::routing, params::choiceValue (params::Routing::parallel)); });
    // Once the thread has ended the parameter has its new value; the pump that follows gives the
    // editor the chance to hear of it.
    host.join();
    editortest::pumpMessages (50);
    EXPECT_EQ (editor.balance.slider.getTooltip(), parallelTip) << "automated to PARALLEL";

    // By preset recall: every load returns the routing to FET > OPTO.
    processor.setCurrentProgram (5);
    editortest::pumpMessages (20);
    EXPECT_EQ (editor.routing.selected, 0);
    EXPECT_EQ (editor.balance.slider.getTooltip(), seriesTip) << "preset recalled";
}

TEST (EditorSkin, ConstructionSwitchesTheSharedSkinToTheRackLook)
{
    VarlinProcessor processor;
    VarlinEditor editor (processor);

    // The shared painters now draw the editor's own faceplate: light ink on a
    // dark plate, readable against it.
    const auto& skin = ui::skinStore();
    // Comparing with faceplateSkin() instead of literal colours lets the palette change without
    // touching this test, as long as it keeps within the brightness limits at the end.
    const auto faceplate = VarlinEditor::faceplateSkin();
    EXPECT_TRUE (skin.enabled);
    EXPECT_FALSE (skin.lightPlate);
    EXPECT_EQ (ui::plateInk(), faceplate.ink);
    EXPECT_EQ (ui::plateInkDim(), faceplate.inkDim);
    EXPECT_EQ (skin.accent, faceplate.accent);
    EXPECT_EQ (skin.lampColour, faceplate.lampColour);
    EXPECT_EQ (skin.lampOn, faceplate.lampOn);
    // Perceived brightness runs from 0 to 1. These limits catch a palette that is taken over
    // correctly but cannot be read on the plate.
    EXPECT_GT (skin.ink.getPerceivedBrightness(), 0.8f);
    EXPECT_GT (skin.ink.getPerceivedBrightness(), skin.inkDim.getPerceivedBrightness());
    EXPECT_LT (skin.pointer.getPerceivedBrightness(), 0.2f);
}

TEST (EditorInstances, TwoEditorsOfTwoInstancesLiveSideBySide)
{
    VarlinProcessor first;
    VarlinProcessor second;

    // createEditorIfNeeded also records the editor as the processor's active one, which the
    // getActiveEditor() checks at the end rely on. The caller owns the result, and as the pointers
    // are declared after the processors, the editors are destroyed before them.
    auto firstEditor = std::unique_ptr<juce::AudioProcessorEditor> (first.createEditorIfNeeded());
    auto secondEditor = std::unique_ptr<juce::AudioProcessorEditor> (second.createEditorIfNeeded());
    // Checked with pointer casts first, because the reference casts below throw on a wrong type.
    ASSERT_NE (dynamic_cast<VarlinEditor*> (firstEditor.get()), nullptr);
    ASSERT_NE (dynamic_cast<VarlinEditor*> (secondEditor.get()), nullptr);

    // Each editor follows its own processor.
    auto& a = dynamic_cast<VarlinEditor&> (*firstEditor);
    auto& b = dynamic_cast<VarlinEditor&> (*secondEditor);
    automateParameter (first, params::id::mix, 25.0f);
    // The reading is written by hand and the timer callbacks are called directly, so the meter
    // moves without any audio or waiting.
    first.fetGainReductionDb = 12.0f;
    a.timerCallback();
    b.timerCallback();
    EXPECT_DOUBLE_EQ (a.mix.slider.getValue(), 25.0);
    EXPECT_DOUBLE_EQ (b.mix.slider.getValue(), 100.0);
    // Tests the direction only; one callback need not bring the meter all the way to 12 dB.
    EXPECT_GT (a.fetMeter.shownDb, 0.0f);
    EXPECT_EQ (b.fetMeter.shownDb, 0.0f);

    // Closing one leaves the other's faceplate exactly as it was.
    const auto before = b.createComponentSnapshot (b.getLocalBounds());
    // From here on a refers to a destroyed editor; b alone may be used.
    firstEditor.reset();
    const auto after = b.createComponentSnapshot (b.getLocalBounds());

    // The loops take their limits from the first picture and read the same positions in the
    // second, so the sizes have to agree.
    ASSERT_EQ (before.getBounds(), after.getBounds());
    const juce::Image::BitmapData beforePixels (before, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData afterPixels (after, juce::Image::BitmapData::readOnly);
    // Counting gives one figure on failure instead of up to 1320 x 640 = 844800 messages.
    int differing = 0;

    for (int y = 0; y < before.getHeight(); ++y)
        for (int x = 0; x < before.getWidth(); ++x)
            if (beforePixels.getPixelColour (x, y) != afterPixels.getPixelColour (x, y))
                ++differing;

    EXPECT_EQ (differing, 0);
    // Deleting an editor clears its processor's pointer to it and must leave the other processor's
    // alone.
    EXPECT_EQ (first.getActiveEditor(), nullptr);
    EXPECT_EQ (second.getActiveEditor(), secondEditor.get());
}
