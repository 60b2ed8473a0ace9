/*
 * Types text into a knob's value box and reads the parameter behind it, to pin down which
 * spellings of a value are taken and which leave it alone. The text travels from the box through
 * the knob to the processor's parameter, so each row covers the whole path. A second test opens
 * the text editor and checks its colour, alignment and starting text.
 */
#include "params/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "support/ValueBox.h"
#include "ui/Knob.h"
#include "ui/Palette.h"
#include "ui/VarlinLook.h"

#include <gtest/gtest.h>

namespace
{
using testing_support::valueBoxOf;

/** A knob on the faceplate's look, bound to a fresh processor's parameter. */
struct BoundKnob
{
    BoundKnob (VarlinProcessor& processor, const char* id)
        : knob (processor.apvts, id, "Caption", ui::colours::fet, false)
    {
        knob.setLookAndFeel (&look);
        knob.setSize (80, 110);
    }

    // JUCE expects a look to be unset before it is destroyed; a component does not own it.
    ~BoundKnob() { knob.setLookAndFeel (nullptr); }

    ui::VarlinLook look;
    ui::Knob knob;
};
} // namespace

TEST (KnobValueBox, TypedTextReadsItsUnitsAndTextThatIsNoValueChangesNothing)
{
    struct Case
    {
        const char* id;
        float start;
        const char* typed;
        float expected;
    };

    using namespace params::id;

    // A bare number takes the unit usual for that knob: "400" for the attack is 400 us = 0.4 ms.
    // With a unit the number is converted, so "0.5 s" becomes 500 ms. For the balance an F share
    // counts from the other side: "F30" gives 100 - 30 = 70.
    const Case cases[] = {
        { mix, 100.0f, "50%", 50.0f },
        { mix, 100.0f, " 50 % ", 50.0f },
        { mix, 100.0f, "50", 50.0f },
        { mix, 100.0f, "abc", 100.0f },
        { mix, 100.0f, "", 100.0f },
        { mix, 100.0f, "12abc", 100.0f },
        { mix, 100.0f, "nan", 100.0f },
        { mix, 100.0f, "3 dB", 100.0f },
        { fetInput, 8.0f, "abc", 8.0f },
        { output, 0.0f, "-3 dB", -3.0f },
        { output, 0.0f, "-3dB", -3.0f },
        { output, 0.0f, "+2.5 db", 2.5f },
        { output, 0.0f, "1e3", 0.0f },
        { output, 0.0f, "-", 0.0f },
        { output, 0.0f, "99 dB", 0.0f }, // out of range: refused, never clamped
        { fetAttack, 0.25f, "250 us", 0.25f },
        { fetAttack, 0.25f, "400", 0.4f },
        { fetAttack, 0.25f, "0.1 ms", 0.1f },
        { fetAttack, 0.25f, "1.2 ms", 0.25f },
        { fetAttack, 0.25f, "5 %", 0.25f },
        { fetRelease, 250.0f, "1.2 ms", 250.0f },
        { fetRelease, 250.0f, "0.5 s", 500.0f },
        { fetRelease, 250.0f, "300", 300.0f },
        { optoPeak, 35.0f, "45", 45.0f },
        { optoPeak, 35.0f, "45 dB", 35.0f },
        { balance, 50.0f, "F30 O70", 70.0f },
        { balance, 50.0f, "F30", 70.0f },
        { balance, 40.0f, "50/50", 50.0f },
        { balance, 50.0f, "70", 70.0f },
        { balance, 50.0f, "F30 X", 50.0f },
        { balance, 50.0f, "30/70", 70.0f },
    };

    for (const auto& c : cases)
    {
        VarlinProcessor processor;
        auto* parameter = processor.apvts.getParameter (c.id);
        // The host-facing setter takes 0 to 1, so the start value is converted first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (c.start));

        BoundKnob bound (processor, c.id);
        auto* box = valueBoxOf (bound.knob.slider);
        ASSERT_NE (box, nullptr);

        // A synchronous notification runs the whole chain before the next line; an asynchronous
        // one would need a message loop.
        box->setText (c.typed, juce::sendNotificationSync);

        // The raw value is in the parameter's own units; the tolerance covers the trip through 0
        // to 1.
        EXPECT_NEAR (processor.apvts.getRawParameterValue (c.id)->load(), c.expected, 1.0e-4f)
            << c.id << " from " << c.start << ", typed \"" << c.typed << "\"";
    }
}

TEST (KnobValueBox, TypingOpensAnEditorOnTheWellWithTheValueCentred)
{
    VarlinProcessor processor;
    BoundKnob bound (processor, params::id::mix);

    bound.knob.slider.showTextBox();
    auto* box = valueBoxOf (bound.knob.slider);
    ASSERT_NE (box, nullptr);
    auto* editor = box->getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);

    EXPECT_EQ (editor->findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xff0a0a0a));
    EXPECT_EQ (editor->getJustificationType().getOnlyHorizontalFlags(), juce::Justification::horizontallyCentred);
    EXPECT_EQ (editor->getText(), bound.knob.slider.getTextFromValue (100.0));

    // What it paints behind the text is that colour, not the plate or black.
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
    }
    // The image started out transparent, so this colour can only come from the editor. One pixel
    // from the left edge is clear of the centred text.
    EXPECT_EQ (image.getPixelAt (1, editor->getHeight() / 2), juce::Colour (0xff0a0a0a));
}
