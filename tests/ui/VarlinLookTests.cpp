/*
 * Draws knobs and buttons through the look-and-feel into a recorder and checks the geometry,
 * colours and order of what was painted. Two fixtures hold a skin, a look and one control; their
 * draw functions set the state and return the recording, and small helpers sort it into dots, face
 * cells and sheen. The order of painting matters to the helpers: the dot ring is read up to the
 * first other kind of operation, and the button face is taken from the first nine images.
 */
#include "tests/ui/Recording.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Palette.h"
#include "ui/Surface.h"
#include "ui/VarlinLook.h"

#include <MoxenArt.h>
#include <gtest/gtest.h>

namespace
{
using uitest::near;
using uitest::Op;

// Angles run clockwise from twelve o'clock: 1.25 pi is 225 degrees and 2.75 pi is 495, a sweep of
// 270 with its middle at 360, straight up.
constexpr float startAngle = juce::MathConstants<float>::pi * 1.25f;
constexpr float endAngle = juce::MathConstants<float>::pi * 2.75f;

juce::Colour lampMixed (juce::Colour c)
{
    return c.interpolatedWith (ui::colours::lamp, 0.55f);
}

class KnobDrawing : public ::testing::Test
{
protected:
    KnobDrawing()
    {
        slider.setColour (juce::Slider::rotarySliderFillColourId, ui::colours::fet);
    }

    uitest::Recording draw (int size, float position, bool bipolar)
    {
        slider.getProperties().set ("bipolar", bipolar);
        return uitest::record ([&] (juce::Graphics& g)
                               { look.drawRotarySlider (g, 0, 0, size, size, position, startAngle, endAngle, slider); });
    }

    // Dots come first, each unlit dot one fill and each lit dot a halo and a dot.
    struct Dots
    {
        std::vector<Op> lit, halos, unlit;
        size_t count() const { return lit.size() + unlit.size(); }
    };

    Dots dotsOf (const uitest::Recording& recording) const
    {
        Dots dots;
        const auto lit = lampMixed (ui::colours::fet);

        for (const auto& op : recording.ops)
        {
            // The ring ends at the first operation that is not a filled path; reading on could
            // take the pointer's paths for unlit dots.
            if (op.kind != Op::Kind::fillPath)
                break;

            if (op.colour() == lit)
                dots.lit.push_back (op);
            else if (op.colour() == lit.withAlpha ((juce::uint8) 0x59))
                dots.halos.push_back (op);
            else
                dots.unlit.push_back (op);
        }

        return dots;
    }

    // Turns a dot's position back into its place on the scale. Straight up gives atan2 = 0, raised
    // by one turn to 360 degrees; (360 - 225) / 270 * 20 = 10, the middle of 21 dots.
    static int indexOnRing (const Op& dot, juce::Point<float> centre, int count)
    {
        const auto p = dot.bounds.getCentre() - centre;
        auto angle = std::atan2 (p.x, -p.y);

        // atan2 ends at 180 degrees while the scale runs on to 495, so angles before the start are
        // moved on by whole turns. The slack keeps the first dot at index 0 when rounding puts it
        // a hair under 225.
        while (angle < startAngle - 0.01f)
            angle += juce::MathConstants<float>::twoPi;

        return juce::roundToInt ((angle - startAngle) / (endAngle - startAngle) * (float) (count - 1));
    }

    // Members are built in this order, so the skin is in place before the look and the slider
    // exist.
    uitest::ScopedEditorSkin skin;
    ui::VarlinLook look;
    juce::Slider slider;
};

TEST_F (KnobDrawing, DotRingIsLitUpToTheValue)
{
    const auto recording = draw (120, 0.5f, false);
    const auto dots = dotsOf (recording);
    const juce::Point<float> centre (60.0f, 60.0f);

    ASSERT_EQ (dots.count(), 21u);

    for (const auto& dot : dots.unlit)
    {
        EXPECT_NEAR (dot.bounds.getCentre().getDistanceFrom (centre), 55.5f, 0.01f);
        EXPECT_EQ (dot.colour(), ui::plateInk().withAlpha ((juce::uint8) 0x73));
    }

    for (const auto& dot : dots.lit)
        EXPECT_NEAR (dot.bounds.getCentre().getDistanceFrom (centre), 55.5f, 0.01f);

    // The scale's two ends and its middle carry larger dots.
    for (const auto* group : { &dots.lit, &dots.unlit })
        for (const auto& dot : *group)
        {
            const auto index = indexOnRing (dot, centre, 21);
            const auto major = index == 0 || index == 10 || index == 20;
            EXPECT_NEAR (dot.bounds.getWidth(), major ? 2.8f : 2.0f, 0.01f) << "dot " << index;
        }

    const auto images = recording.ofKind (Op::Kind::image);
    ASSERT_EQ (images.size(), 1u);
    EXPECT_EQ (images[0].image.getWidth(), 320);
    // 3.456 + 113.088 / 2 = 60: the image is centred on the knob, with a side of 3.2 times the
    // unit k used for the pointer below.
    EXPECT_TRUE (near (images[0].bounds, { 3.456f, 3.456f, 113.088f, 113.088f }, 0.01f));
    EXPECT_FLOAT_EQ (images[0].fill.getOpacity(), 1.0f);

    // At the middle of the scale the pointer stands straight up.
    const auto pointer = recording.pathsIn (juce::Colour (0xff1a1a1c));
    ASSERT_EQ (pointer.size(), 2u);
    const auto face = uitest::strokeOf (pointer[0]);
    const auto index = uitest::strokeOf (pointer[1]);
    // The pointer's measures are multiples of k. The first stroke runs from y = 60 - 0.14 * 35.34
    // = 55.05 up to 28.19, the second from 23.25 up to 16.18; the thicknesses are 0.07 k and
    // 0.0595 k.
    const auto k = 35.34f;
    EXPECT_NEAR (face.thickness, 2.4738f, 1e-3f);
    EXPECT_NEAR (index.thickness, 2.10273f, 1e-3f);
    EXPECT_TRUE (near (face.start, { 60.0f, 60.0f - 0.14f * k }, 1e-3f));
    EXPECT_TRUE (near (face.end, { 60.0f, 60.0f - 0.9f * k }, 1e-3f));
    EXPECT_TRUE (near (index.start, { 60.0f, 60.0f - 1.04f * k }, 1e-3f));
    EXPECT_TRUE (near (index.end, { 60.0f, 60.0f - 1.24f * k }, 1e-3f));
}

TEST_F (KnobDrawing, RingHas21DotsAboveRadius34And11Otherwise)
{
    const std::pair<int, size_t> cases[] = { { 120, 21u }, { 75, 21u }, { 74, 11u }, { 40, 11u } };

    for (const auto& [size, expected] : cases)
        EXPECT_EQ (dotsOf (draw (size, 0.0f, false)).count(), expected) << size << " px";
}

TEST_F (KnobDrawing, LightsDotsFromTheScaleOrigin)
{
    struct Case
    {
        float position;
        bool bipolar;
        int firstLit, lastLit; // -1: none
    };

    // There are 20 steps between 21 dots, so 0.25 reaches dot 0.25 * 20 = 5. A bipolar scale
    // starts at dot 10 and lights towards the value, 5 to 10 here. 0.003 is 0.06 of a step: too
    // small to light even the first dot.
    const Case cases[] = {
        { 0.25f, false, 0, 5 },
        { 0.25f, true, 5, 10 },
        { 0.75f, true, 10, 15 },
        { 1.0f, false, 0, 20 },
        { 0.0f, false, -1, -1 }, // at the start: nothing
        { 0.5f, true, -1, -1 }, // at the centre: nothing
        { 0.003f, false, -1, -1 },
    };

    for (const auto& c : cases)
    {
        const auto dots = dotsOf (draw (120, c.position, c.bipolar));
        std::vector<int> lit;

        for (const auto& dot : dots.lit)
            lit.push_back (indexOnRing (dot, { 60.0f, 60.0f }, 21));

        std::vector<int> expected;

        // A first index of -1 fails the condition at once and leaves the list empty.
        for (int i = c.firstLit; c.firstLit >= 0 && i <= c.lastLit; ++i)
            expected.push_back (i);

        EXPECT_EQ (lit, expected) << "position " << c.position << (c.bipolar ? " bipolar" : " unipolar");
        EXPECT_EQ (dots.halos.size(), dots.lit.size());
    }
}

TEST_F (KnobDrawing, DisabledKnobIsUnlitDimmedAndGreyPointered)
{
    juce::Component parent;
    parent.addAndMakeVisible (slider);
    // The slider's own flag stays on; JUCE reports a component as disabled when its parent is.
    parent.setEnabled (false);

    const auto recording = draw (120, 0.8f, false);
    EXPECT_TRUE (dotsOf (recording).lit.empty());

    const auto images = recording.ofKind (Op::Kind::image);
    ASSERT_EQ (images.size(), 1u);
    EXPECT_NEAR (images[0].fill.getOpacity(), 0.6f, 1e-3f);
    EXPECT_EQ (recording.pathsIn (ui::colours::dim).size(), 2u);
}

class LitButton : public ::testing::Test
{
protected:
    LitButton()
    {
        button.setColour (juce::ToggleButton::tickColourId, ui::colours::fet);
        button.setSize (66, 24);
    }

    uitest::Recording draw (bool on, bool highlighted, bool down)
    {
        button.setToggleState (on, juce::dontSendNotification);
        return uitest::record ([&] (juce::Graphics& g)
                               { look.drawToggleButton (g, button, highlighted, down); });
    }

    static bool hasSheen (const uitest::Recording& recording) { return ! recording.pathsIn (juce::Colour (0x0affffff)).empty(); }

    // The nine cells of the face come first, each a view into the cached art:
    // the middle cell's pixels tell which image it was cut from.
    static bool faceShows (const uitest::Recording& recording, const char* data, int size)
    {
        // The cache hands out one shared image for the same data, so a cell cut from it points
        // into the same pixels as the copy fetched here.
        auto art = juce::ImageCache::getFromMemory (data, size);
        auto images = recording.ofKind (Op::Kind::image);

        if (images.size() < 5 || ! art.isValid())
            return false;

        const juce::Image::BitmapData middle (images[4].image, juce::Image::BitmapData::readOnly);
        // Opens a one-pixel view at (22, 22), where the middle cell begins, so its data pointer is
        // that cell's first byte.
        const juce::Image::BitmapData source (art, 22, 22, 1, 1, juce::Image::BitmapData::readOnly);
        // Addresses are compared, not pixels: two images that look alike there cannot be mixed up.
        return middle.data == source.data;
    }

    uitest::ScopedEditorSkin skin;
    ui::VarlinLook look;
    juce::ToggleButton button { "On" };
};

TEST_F (LitButton, LitLampGlowsInTheWarmedColour)
{
    const auto recording = draw (true, false, false);
    const auto images = recording.ofKind (Op::Kind::image);

    ASSERT_EQ (images.size(), 10u); // nine face cells and the lens
    EXPECT_TRUE (near (uitest::unionOf (images, 0, 9), { -0.5f, -0.5f, 67.0f, 25.0f }, 0.01f));
    EXPECT_EQ (images[9].image.getWidth(), 48);
    // The lamp is 7.92 px across and the lens image 7.92 / 0.468 = 16.923; its centre is at x =
    // 4.638 + 8.4615 = 13.1 and y = 12.
    EXPECT_TRUE (near (images[9].bounds, { 4.638f, 3.538f, 16.923f, 16.923f }, 0.01f));
    EXPECT_FLOAT_EQ (images[9].fill.getOpacity(), 1.0f);

    // Lit lamp: the glow mask at 1.7 times the lens, then the lens itself, both filled with the warmed colour.
    const auto lit = lampMixed (ui::colours::fet);
    const auto masked = recording.ofKind (Op::Kind::fillRect);
    ASSERT_EQ (masked.size(), 2u);
    EXPECT_EQ (masked[0].colour(), lit.withAlpha ((juce::uint8) 0x73));
    EXPECT_EQ (masked[1].colour(), lit);

    for (size_t i = 0; i < 2; ++i)
    {
        const auto side = 16.923f * (i == 0 ? 1.7f : 1.0f);
        ASSERT_TRUE (masked[i].mask.isValid());
        EXPECT_EQ (masked[i].mask.getWidth(), 48);
        const auto maskArea = masked[i].mask.getBounds().toFloat().transformedBy (masked[i].maskTransform);
        EXPECT_TRUE (near (maskArea, juce::Rectangle<float> (side, side).withCentre ({ 13.1f, 12.0f }), 0.01f));
    }

    const auto specular = recording.pathsIn (juce::Colour (0xb2ffffff));
    ASSERT_EQ (specular.size(), 1u);
    EXPECT_TRUE (near (specular[0].bounds, juce::Rectangle<float> (0.28f * 7.92f, 0.28f * 7.92f).withCentre ({ 13.1f - 0.08f * 7.92f, 12.0f - 0.1f * 7.92f }), 0.01f));

    ASSERT_EQ (recording.text.size(), 2u);
    const auto shadow = recording.text[0];
    const auto label = recording.text[1];
    EXPECT_EQ (label.text, "ON");
    EXPECT_EQ (shadow.fill.colour.getARGB(), 0x8c000000u);
    EXPECT_EQ (label.fill.colour, ui::colours::text);
    EXPECT_FLOAT_EQ (label.font.getHeight(), 10.5f);
    // The label starts 4 px after the lamp's right edge, 13.1 + 3.96 + 4 = 21.06, and ends at 59,
    // 7 px before the button's edge. The shadow's box is one pixel lower.
    EXPECT_TRUE (near (uitest::lineBox (shadow).getCentre(), juce::Rectangle<float> (21.06f, 2.0f, 37.94f, 22.0f).getCentre(), 0.01f));
    EXPECT_TRUE (near (uitest::lineBox (label).getCentre(), juce::Rectangle<float> (21.06f, 1.0f, 37.94f, 22.0f).getCentre(), 0.01f));
}

TEST_F (LitButton, FaceSheenLampAndLabelFollowTheState)
{
    const auto upData = MoxenArt::button_up_png;
    const auto downData = MoxenArt::button_down_png;
    struct Case
    {
        bool on, hovered, down;
        bool pressedFace, sheen, lit;
    };

    // The face is pressed when the button is on or held down; the sheen needs hovering over a
    // raised face; the lamp and the bright label follow the on state alone.
    const Case cases[] = {
        { false, false, false, false, false, false },
        { false, true, false, false, true, false },
        { true, true, false, true, false, true },
        { false, false, true, true, false, false }, // pressed but not on: pressed face, unlit lamp, dim label
        { true, false, false, true, false, true },
    };

    for (const auto& c : cases)
    {
        const auto recording = draw (c.on, c.hovered, c.down);
        const auto pressed = faceShows (recording, downData, MoxenArt::button_down_pngSize);
        EXPECT_EQ (pressed, c.pressedFace) << c.on << c.hovered << c.down;
        // Exactly one of the two faces must match, so a face cut from neither image fails here.
        EXPECT_EQ (! pressed, faceShows (recording, upData, MoxenArt::button_up_pngSize));
        EXPECT_EQ (hasSheen (recording), c.sheen) << c.on << c.hovered << c.down;
        EXPECT_EQ (recording.ofKind (Op::Kind::fillRect).size(), c.lit ? 2u : 0u);
        ASSERT_EQ (recording.text.size(), 2u);
        EXPECT_EQ (recording.text[1].fill.colour, c.lit ? ui::colours::text : ui::colours::dim);
    }
}

TEST_F (LitButton, LampSizeIsClampedAndNarrowLabelsVanish)
{
    // The diameter is held between 7 and 11 px: buttons 12 and 21 px high both end at the lower
    // limit, 33 and 60 at the upper, and 24 falls between.
    const std::pair<int, float> heights[] = { { 12, 7.0f }, { 21, 7.0f }, { 24, 7.92f }, { 33, 11.0f }, { 60, 11.0f } };

    for (const auto& [height, diameter] : heights)
    {
        button.setSize (120, height);
        const auto images = draw (false, false, false).ofKind (Op::Kind::image);
        ASSERT_FALSE (images.empty());
        EXPECT_NEAR (images.back().bounds.getWidth(), diameter / 0.468f, 1e-3f) << height << " px high";
    }

    // With the label starting at 21.06 and 7 px kept on the right, a width of 25 leaves less than
    // nothing for the text.
    button.setSize (25, 24);
    EXPECT_TRUE (draw (true, false, false).text.empty());
}

TEST (VarlinLookFonts, LabelsAndValueBoxesUseTheFaceplateFonts)
{
    uitest::ScopedEditorSkin skin;
    ui::VarlinLook look;
    juce::Label label;
    // A large bold font that must not come through: the look decides the label font itself.
    label.setFont (ui::makeFont (30.0f, true));

    const auto font = look.getLabelFont (label);
    EXPECT_FLOAT_EQ (font.getHeight(), 12.5f);
    EXPECT_FALSE (font.isBold());

    juce::Slider slider;
    std::unique_ptr<juce::Label> box (look.createSliderTextBox (slider));
    EXPECT_EQ (box->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (box->findColour (juce::Label::textColourId).getARGB(), 0xd9e8e6e0u);
    EXPECT_FLOAT_EQ (box->getFont().getHeight(), 11.5f);
    EXPECT_FLOAT_EQ (box->getFont().getExtraKerningFactor(), 0.06f);

    EXPECT_EQ (look.findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0x4cc8925eu);
    EXPECT_EQ (look.findColour (juce::TooltipWindow::outlineColourId).getARGB(), 0x80c8925eu);
    EXPECT_EQ (look.findColour (juce::TextEditor::backgroundColourId), ui::colours::well);
}
} // namespace
