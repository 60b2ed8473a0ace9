/*
 * Drives ui::Knob without a window: it paints into an image or a recording, sends made-up mouse
 * and key events to the inner slider, and compares layout, drawn text and values. The fixture ties
 * one knob to the release parameter of its own processor, so changes can be followed both ways
 * between slider and parameter. Tests that need other parameters build their own knobs. Where a
 * parameter is read straight after a slider change, the change is sent synchronously.
 */
#include "plugin/PluginProcessor.h"
#include "tests/ui/Recording.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Knob.h"
#include "ui/Palette.h"
#include "ui/Surface.h"
#include "ui/VarlinLook.h"

#include <gtest/gtest.h>

namespace
{
// Keeps what the knob hands the look-and-feel for its dial.
class DialSpy : public ui::VarlinLook
{
public:
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position, float startAngle, float endAngle, juce::Slider& slider) override
    {
        // Stored before the real drawing runs, so a test can read what the last paint was given.
        dialArea = { x, y, width, height };
        dialStart = startAngle;
        dialEnd = endAngle;
        // Passes the call on, so the knob is still painted as usual while being watched.
        VarlinLook::drawRotarySlider (g, x, y, width, height, position, startAngle, endAngle, slider);
    }

    juce::Rectangle<int> dialArea;
    float dialStart = 0.0f;
    float dialEnd = 0.0f;
};

// Googletest builds a new fixture for each test, so a value changed in one does not reach the
// next.
class KnobFixture : public ::testing::Test
{
protected:
    // Runs before the members are destroyed, so the knob drops the spy while both still exist. It
    // changes nothing for tests that never set one.
    ~KnobFixture() override { knob.setLookAndFeel (nullptr); }

    // Paints the knob and its children into a throwaway image, which makes the slider call the
    // look-and-feel. The size is at least 1 by 1, since an image needs a positive size even if the
    // knob has none.
    void paint()
    {
        juce::Image image (juce::Image::ARGB, juce::jmax (knob.getWidth(), 1), juce::jmax (knob.getHeight(), 1), true);
        juce::Graphics g (image);
        knob.paintEntireComponent (g, true);
    }

    // Reads the parameter's plain value, such as 250 ms, not its 0 to 1 position.
    float value (const char* id) const { return processor.apvts.getRawParameterValue (id)->load(); }

    VarlinProcessor processor;
    DialSpy look;
    // Last of the three, because its initialiser needs the processor, and so that it is destroyed
    // before both of the others.
    ui::Knob knob { processor.apvts, params::id::fetRelease, "Release", ui::colours::fet, false };
};

TEST_F (KnobFixture, LaysOutCaptionSliderAndValueBox)
{
    // Without this the knob would draw with the default look and the spy would record nothing.
    knob.setLookAndFeel (&look);
    knob.setSize (206, 149);
    paint();

    // The caption takes the top 18 pixels, leaving 149 - 18 = 131 for the slider; its value box
    // takes another 18, which leaves the dial the 113 checked below.
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 18, 206, 131));
    EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (knob.slider.isTextBoxEditable());
    EXPECT_EQ (knob.slider.getTextBoxWidth(), 206);
    EXPECT_EQ (knob.slider.getTextBoxHeight(), 18);
    EXPECT_EQ (look.dialArea.getWidth(), 206);
    EXPECT_EQ (look.dialArea.getHeight(), 113);
    // The angles are 1.25 and 2.75 times pi. JUCE counts clockwise from the top, so the dial runs
    // from lower left to lower right, a sweep of 270 degrees with the gap at the bottom.
    EXPECT_FLOAT_EQ (look.dialStart, 3.9269909f);
    EXPECT_FLOAT_EQ (look.dialEnd, 8.6393805f);
}

TEST_F (KnobFixture, CaptionIsEngravedInTheTopBandAndDimsWhenDisabled)
{
    uitest::ScopedEditorSkin skin;
    knob.setSize (206, 149);

    for (const auto enabled : { true, false })
    {
        knob.setEnabled (enabled);
        const auto recording = uitest::recordComponent (knob);

        // The caption is the second text drawn. The count is asserted first, since reading index 1
        // of a shorter list would be out of bounds.
        ASSERT_EQ (recording.text.size(), 2u);
        const auto& caption = recording.text[1];
        EXPECT_EQ (caption.text, "RELEASE");
        // The ink changes as well as its opacity: 0xe6 is about 90 percent and 0x80 about half.
        EXPECT_EQ (caption.fill.colour, enabled ? ui::plateInk().withAlpha ((juce::uint8) 0xe6) : ui::plateInkDim().withAlpha ((juce::uint8) 0x80));
        EXPECT_FLOAT_EQ (caption.font.getHeight(), 10.0f);
        EXPECT_FLOAT_EQ (caption.font.getExtraKerningFactor(), 0.2f);
        // Centred across the width, 206 / 2 = 103, and 8 pixels down, inside the 18 pixel caption
        // band.
        EXPECT_TRUE (uitest::near (uitest::lineBox (caption).getCentre(), { 103.0f, 8.0f }));
    }
}

TEST_F (KnobFixture, ShortKnobGetsAnEmptySlider)
{
    knob.setSize (80, 12);
    // At 12 pixels high the caption band takes all there is, so the slider starts at 12 with
    // height 0 rather than a negative height.
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 12, 80, 0));
}

TEST_F (KnobFixture, FollowsAndDrivesItsParameter)
{
    auto& release = *processor.apvts.getParameter (params::id::fetRelease);
    // First direction: the parameter changes and the slider has to follow, with 600 ms converted
    // to the 0 to 1 form the call expects.
    release.setValueNotifyingHost (release.convertTo0to1 (600.0f));
    EXPECT_NEAR (knob.slider.getValue(), 600.0, 1e-3);

    // Second direction. The synchronous notification makes sure the parameter has been written
    // before the next line reads it.
    knob.slider.setValue (100.0, juce::sendNotificationSync);
    EXPECT_NEAR (value (params::id::fetRelease), 100.0f, 1e-3f);
    // The value box has to use the parameter's own wording, so the knob and a host show the same
    // text.
    EXPECT_EQ (knob.slider.getTextFromValue (250.0), release.getText (release.convertTo0to1 (250.0f), 0));
}

TEST_F (KnobFixture, DragOf220PixelsCoversTheRange)
{
    knob.setSize (120, 150);
    auto& slider = knob.slider;
    // Starts at the very bottom, so the proportions below are exactly the share of travel the drag
    // has added.
    slider.setValue (slider.getMinimum());

    const juce::Point<float> start (60.0f, 60.0f);
    slider.mouseDown (uitest::mouseEventAt (slider, start, {}, start));
    slider.mouseDrag (uitest::mouseEventAt (slider, start.translated (0.0f, -110.0f), {}, start));
    EXPECT_NEAR (slider.valueToProportionOfLength (slider.getValue()), 0.5, 0.01) << "half the drag, half the range (up increases)";

    // Distances count from where the button went down, not from the previous drag event: 110 up
    // plus 110 right makes 220, the full range.
    slider.mouseDrag (uitest::mouseEventAt (slider, start.translated (110.0f, -110.0f), {}, start));
    EXPECT_NEAR (slider.valueToProportionOfLength (slider.getValue()), 1.0, 1e-6) << "right adds to up";
    slider.mouseUp (uitest::mouseEventAt (slider, start.translated (110.0f, -110.0f), {}, start));
}

TEST_F (KnobFixture, AltClickAndDoubleClickReturnToTheDefault)
{
    knob.setSize (120, 150);
    auto& slider = knob.slider;
    EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
    EXPECT_NEAR (slider.getDoubleClickReturnValue(), 250.0, 1e-3);

    slider.setValue (900.0, juce::sendNotificationSync);
    // The Alt click has to include the left button, as a real one would. The reset must reach the
    // parameter too, not only the slider.
    slider.mouseDown (uitest::mouseEventAt (slider, { 60.0f, 60.0f }, juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier)));
    slider.mouseUp (uitest::mouseEventAt (slider, { 60.0f, 60.0f }));
    EXPECT_NEAR (value (params::id::fetRelease), 250.0f, 1e-3f);

    // Moved away from the default again; otherwise the check after the double click would pass on
    // the result of the Alt click.
    slider.setValue (900.0, juce::sendNotificationSync);
    slider.mouseDoubleClick (uitest::mouseEventAt (slider, { 60.0f, 60.0f }));
    EXPECT_NEAR (value (params::id::fetRelease), 250.0f, 1e-3f);
}

TEST (KnobSettings, CarryColourBipolarFlagAndCursor)
{
    VarlinProcessor processor;
    ui::Knob balance (processor.apvts, params::id::balance, "Balance", ui::colours::master, true);
    ui::Knob mix (processor.apvts, params::id::mix, "Mix", ui::colours::master, false);

    // The flag travels as a named property on the slider, which is how drawing code that only
    // receives a juce::Slider can find it.
    EXPECT_TRUE ((bool) balance.slider.getProperties()["bipolar"]);
    EXPECT_FALSE ((bool) mix.slider.getProperties()["bipolar"]);
    EXPECT_EQ (balance.slider.findColour (juce::Slider::rotarySliderFillColourId), ui::colours::master);
    // This style adds sideways and upward movement together. With velocity mode off the same
    // distance gives the same change at any speed, and stopAtEnd keeps a drag past the top from
    // wrapping round to the bottom.
    EXPECT_EQ (balance.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_FALSE (balance.slider.getVelocityBasedMode());
    EXPECT_TRUE (balance.slider.getRotaryParameters().stopAtEnd);
}

TEST (KnobWithUnknownId, IsAFreeSlider)
{
    VarlinProcessor processor;
    // An id the processor does not know must not fail: the knob stays without an attachment, and
    // its slider keeps whatever value it is given.
    ui::Knob knob (processor.apvts, "no_such_parameter", "Nothing", ui::colours::fet, false);
    knob.setSize (120, 150);

    EXPECT_EQ (knob.attachment, nullptr);
    knob.slider.setValue (0.7);
    EXPECT_NEAR (knob.slider.getValue(), 0.7, 1e-9);
}
} // namespace

//==============================================================================
// Arrows move a fiftieth of the knob's travel, Page Up/Down a tenth, so a
// skewed knob (the FET attack: half its travel is under 0.22 ms) moves by small
// times where it is steep and by larger ones further up; Shift moves one step
// of the parameter; Ctrl and Alt combinations are left to the editor.
TEST (KnobKeys, StepByShareOfTravelFineStepOrToTheEnds)
{
    using juce::KeyPress;
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto ctrl = juce::ModifierKeys::ctrlModifier;

    struct Case
    {
        const char* id;
        double start;
        KeyPress key;
        double expected;
        // False means the key is passed on, so a parent component can still act on it.
        bool handled;
    };

    // Mix runs evenly from 0 to 100, so a fiftieth is 2, a tenth is 10, and 99 + 2 stops at 100.
    // The attack is skewed and rounds to 0.001 ms: from 0.05 an arrow moves about 0.006, while
    // Page Up adds 0.038 and Page Down takes off only 0.023.
    const Case cases[] = {
        { params::id::mix, 50.0, KeyPress (KeyPress::upKey), 52.0, true },
        { params::id::mix, 50.0, KeyPress (KeyPress::rightKey), 52.0, true },
        { params::id::mix, 50.0, KeyPress (KeyPress::downKey), 48.0, true },
        { params::id::mix, 50.0, KeyPress (KeyPress::leftKey), 48.0, true },
        { params::id::mix, 50.0, KeyPress (KeyPress::pageUpKey), 60.0, true },
        { params::id::mix, 50.0, KeyPress (KeyPress::pageDownKey), 40.0, true },
        { params::id::mix, 50.0, KeyPress (KeyPress::downKey, shift, 0), 49.9, true },
        { params::id::mix, 50.0, KeyPress (KeyPress::homeKey), 0.0, true },
        { params::id::mix, 50.0, KeyPress (KeyPress::endKey), 100.0, true },
        { params::id::mix, 99.0, KeyPress (KeyPress::upKey), 100.0, true },
        { params::id::mix, 50.0, KeyPress (KeyPress::upKey, ctrl, 0), 50.0, false },
        { params::id::mix, 50.0, KeyPress ('a'), 50.0, false },
        { params::id::fetAttack, 0.05, KeyPress (KeyPress::upKey), 0.056, true },
        { params::id::fetAttack, 0.05, KeyPress (KeyPress::downKey), 0.044, true },
        { params::id::fetAttack, 0.05, KeyPress (KeyPress::pageUpKey), 0.088, true },
        { params::id::fetAttack, 0.05, KeyPress (KeyPress::pageDownKey), 0.027, true },
        { params::id::fetAttack, 0.05, KeyPress (KeyPress::upKey, shift, 0), 0.051, true },
        { params::id::fetAttack, 0.05, KeyPress (KeyPress::endKey), 0.8, true },
        // A fiftieth of the travel from the very bottom rounds back to 0.020 ms: still one step.
        { params::id::fetAttack, 0.02, KeyPress (KeyPress::upKey), 0.021, true },
    };

    VarlinProcessor processor;

    for (const auto& c : cases)
    {
        ui::Knob knob (processor.apvts, c.id, "Knob", ui::colours::fet, false);
        // The processor is shared by all cases, so each one sets its own start value over whatever
        // the case before it left.
        knob.slider.setValue (c.start, juce::sendNotificationSync);
        const auto name = juce::String (c.id) + " from " + juce::String (c.start) + ", " + c.key.getTextDescription();

        EXPECT_EQ (knob.slider.keyPressed (c.key), c.handled) << name;
        // The tolerance is a tenth of the attack's 0.001 ms step, so landing one step off fails.
        // For unhandled keys it also proves that the value did not move.
        EXPECT_NEAR (knob.slider.getValue(), c.expected, 1.0e-4) << name;
    }
}
