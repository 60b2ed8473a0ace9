/*
 * Pins down what the drawing helpers in ui/Surface.h put on the surface, by colour, order,
 * position and font. The drawing tests pass a painter to uitest::record, which runs it against a
 * recording context and hands back the ops and text runs in drawing order, so checks by index are
 * also checks of what lies on top. Ink colours come from the global ui::skinStore(), which a test
 * has to set up before it paints or works out an expected colour.
 */
#include "tests/ui/Recording.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/FontCompat.h"
#include "ui/Palette.h"
#include "ui/Surface.h"

#include <gtest/gtest.h>

namespace
{
using uitest::near;
using uitest::Op;

// Black at alpha 0x8c, about 55%. It is expected under engraved text and also as the dark outline
// of a section.
const juce::Colour shadowInk { 0x8c000000 };

TEST (PlateInk, FollowsTheSkinOnlyWhileItIsEnabled)
{
    // A copy, not a reference: the lines below overwrite the global store, and later tests in the
    // process would see the change.
    const auto saved = ui::skinStore();
    ui::skinStore() = ui::RackSkin();

    EXPECT_EQ (ui::plateInk(), ui::colours::text);
    EXPECT_EQ (ui::plateInkDim(), ui::colours::dim);

    {
        uitest::ScopedEditorSkin skin;
        EXPECT_EQ (ui::plateInk().getARGB(), 0xffe8e6e0u);
        EXPECT_EQ (ui::plateInkDim().getARGB(), 0xffa9a69eu);

        // The skin is still loaded here, so this shows that the flag alone switches the ink back.
        ui::skinStore().enabled = false;
        EXPECT_EQ (ui::plateInk(), ui::colours::text);
    }

    // Comes after the inner scope has closed, so it has the last word over anything the scoped
    // skin does to the store when destroyed. The checks above are EXPECTs, which carry on after a
    // failure, so this line is still reached.
    ui::skinStore() = saved;
}

TEST (Fonts, CarryHeightStyleAndKerning)
{
    // JUCE takes extra kerning as a proportion of the font height: 0.3 at 14 px adds 4.2 px per
    // character.
    const auto title = ui::engraved (14.0f, true, 0.3f);
    EXPECT_FLOAT_EQ (title.getHeight(), 14.0f);
    EXPECT_TRUE (title.isBold());
    EXPECT_FLOAT_EQ (title.getExtraKerningFactor(), 0.3f);

    const auto label = ui::uiFont (12.5f, false);
    EXPECT_FLOAT_EQ (label.getHeight(), 12.5f);
    EXPECT_FALSE (label.isBold());
    EXPECT_FLOAT_EQ (label.getExtraKerningFactor(), 0.0f);

    // Letter spacing widens the measured text; the width is what the layout rules use.
    EXPECT_GT (ui::textWidth (title, "FET"), ui::textWidth (ui::engraved (14.0f, true, 0.0f), "FET"));
    EXPECT_FLOAT_EQ (ui::textWidth (title, ""), 0.0f);
}

TEST (PlateText, DrawsTheShadowOnePixelLowerThenTheText)
{
    const juce::Rectangle<float> area (10.0f, 20.0f, 200.0f, 30.0f);
    const auto ink = juce::Colour (0xff123456);
    const auto recording = uitest::record ([&] (juce::Graphics& g)
                                           { ui::plateText (g, "MOXEN", area, juce::Justification::centredLeft, ui::engraved (12.0f, true, 0.1f), ink); });

    // ASSERT rather than EXPECT, as the indexing below would read past the end if a run were
    // missing.
    ASSERT_EQ (recording.text.size(), 2u);
    const auto& shadow = recording.text[0];
    const auto& text = recording.text[1];

    EXPECT_EQ (shadow.fill.colour, shadowInk);
    EXPECT_EQ (text.fill.colour, ink);
    EXPECT_EQ (text.text, "MOXEN");
    EXPECT_TRUE (near (shadow.origin, text.origin.translated (0.0f, 1.0f)));
    EXPECT_NEAR (uitest::lineBox (text).getX(), 10.0f, 0.01f);
    EXPECT_NEAR (uitest::lineBox (text).getCentreY(), area.getCentreY(), 0.01f);
}

// The slot is 15 x 24 around (18, 30), so it spans x 10.5 to 25.5 and y 18 to 42. Its translucent
// shadow lies 1 px higher and is drawn first, so the slot covers all but the top row.
TEST (RackSlot, PlacesSlotLipAndScrewAroundItsCentre)
{
    const auto recording = uitest::record ([] (juce::Graphics& g)
                                           { ui::rackSlot (g, { 18.0f, 30.0f }); });
    const auto& ops = recording.ops;

    ASSERT_EQ (ops.size(), 4u);
    EXPECT_EQ (ops[0].colour().getARGB(), 0x80000000u);
    EXPECT_TRUE (near (ops[0].bounds, { 10.5f, 17.0f, 15.0f, 24.0f }));
    EXPECT_EQ (ops[1].colour().getARGB(), 0xff060607u);
    EXPECT_TRUE (near (ops[1].bounds, { 10.5f, 18.0f, 15.0f, 24.0f }));

    ASSERT_EQ (ops[2].kind, Op::Kind::line);
    EXPECT_EQ (ops[2].colour().getARGB(), 0x1fffffffu);
    // A line op keeps the coordinates it was drawn with, so its transform is applied before
    // comparing. The lip runs half a pixel below the slot's bottom edge (42) and stops 3 px short
    // of each side.
    EXPECT_TRUE (near (ops[2].line.getStart().transformedBy (ops[2].transform), { 13.5f, 42.5f }));
    EXPECT_TRUE (near (ops[2].line.getEnd().transformedBy (ops[2].transform), { 22.5f, 42.5f }));

    ASSERT_EQ (ops[3].kind, Op::Kind::image);
    EXPECT_EQ (ops[3].image.getWidth(), 56);
    EXPECT_FLOAT_EQ (ops[3].fill.getOpacity(), 1.0f);
    const auto side = 6.0f / 0.33f;
    // The screw's image is centred 2 px below the slot's centre, at y 32, with a side of 6 / 0.33,
    // about 18.2 px.
    EXPECT_TRUE (near (ops[3].bounds, { 18.0f - side / 2, 32.0f - side / 2, side, side }, 0.01f));
}

// The skin member lives for the whole test body, so the inks used in the expected values are
// resolved under the same skin as the painting.
class SectionPanel : public ::testing::Test
{
protected:
    static uitest::Recording paint (juce::Rectangle<int> area, const juce::String& title, const juce::String& subtitle)
    {
        return uitest::record ([&] (juce::Graphics& g)
                               { ui::paintSection (g, area, title, subtitle, ui::colours::fet, ui::skinStore()); });
    }

    uitest::ScopedEditorSkin skin;
};

TEST_F (SectionPanel, DrawsOutlinesAccentBarAndTitles)
{
    const auto recording = paint ({ 60, 80, 480, 534 }, "FET", "fast  /  aggressive");
    const auto& ops = recording.ops;

    // Outlines are 1-px strokes: their filled outlines reach half a pixel either side.
    ASSERT_GE (ops.size(), 3u);
    EXPECT_EQ (ops[0].colour().getARGB(), 0x1affffffu);
    // The light outline sits 1 px below the dark one and is drawn first, so only its offset edges
    // stay visible.
    EXPECT_TRUE (near (ops[0].bounds, juce::Rectangle<float> (60.5f, 81.5f, 479.0f, 533.0f).expanded (0.5f)));
    EXPECT_EQ (ops[1].colour(), shadowInk);
    EXPECT_TRUE (near (ops[1].bounds, juce::Rectangle<float> (60.5f, 80.5f, 479.0f, 533.0f).expanded (0.5f)));
    EXPECT_EQ (ops[2].colour(), ui::colours::fet.interpolatedWith (ui::plateInk(), 0.15f));
    EXPECT_TRUE (near (ops[2].bounds, { 78.0f, 97.5f, 4.0f, 13.0f }));

    // Each title is a shadow run followed by an ink run, so the ink runs are 1 and 3.
    ASSERT_EQ (recording.text.size(), 4u);
    const auto title = recording.text[1];
    const auto subtitle = recording.text[3];
    // The panel spans x 60 to 540: the text starts 30 px in and must end 18 px before the right
    // edge, at 522. The accent bar shares the box's centre line, y 104.
    const juce::Rectangle<float> titleBox (90.0f, 92.0f, 432.0f, 24.0f);

    EXPECT_EQ (recording.text[0].fill.colour, shadowInk);
    EXPECT_EQ (title.text, "FET");
    EXPECT_EQ (title.fill.colour, ui::plateInk());
    EXPECT_FLOAT_EQ (title.font.getExtraKerningFactor(), 0.3f);
    EXPECT_NEAR (uitest::lineBox (title).getX(), titleBox.getX(), 0.01f);
    EXPECT_NEAR (uitest::lineBox (title).getCentreY(), titleBox.getCentreY(), 0.01f);

    EXPECT_TRUE (subtitle.text.startsWith ("FAST")) << subtitle.text;
    EXPECT_EQ (subtitle.fill.colour, ui::plateInkDim());
    EXPECT_FLOAT_EQ (subtitle.font.getHeight(), 9.0f);
    EXPECT_FLOAT_EQ (subtitle.font.getExtraKerningFactor(), 0.22f);
    EXPECT_NEAR (subtitle.origin.x, 90.0f + std::ceil (ui::textWidth (title.font, "FET")) + 12.0f, 0.01f);
    EXPECT_LE (subtitle.bounds.getRight(), 522.0f);
}

TEST_F (SectionPanel, LongTitlesCloseUpAndSubtitlesThatDoNotFitAreDropped)
{
    struct Case
    {
        const char* title;
        const char* subtitle;
        // The expected spacing: 0.3 is loose, 0.08 tight. "Sidechain filter" needs about 190 + 14
        // = 204 px when loose, more than 180, so it closes up; "Sidechain bus" needs about 175 and
        // stays loose.
        float kerning;
        bool subtitleShown;
    };

    // A 216-px panel leaves 180 px for the title, of which 14 must stay free at the loose spacing.
    const Case cases[] = {
        { "Master", "", 0.3f, false },
        { "Master", "a subtitle far too long for this narrow panel", 0.3f, false },
        { "Bus", "in", 0.3f, true },
        { "Sidechain bus", "", 0.3f, false }, // about 161 px loose: still fits
        { "Sidechain filter", "", 0.08f, false }, // about 190 px loose, 140 px tight
    };

    for (const auto& c : cases)
    {
        const auto recording = paint ({ 552, 80, 216, 534 }, c.title, c.subtitle);
        ASSERT_EQ (recording.text.size(), c.subtitleShown ? 4u : 2u) << c.title << " / " << c.subtitle;

        const auto& title = recording.text[1];
        EXPECT_EQ (title.text, juce::String (c.title).toUpperCase());
        EXPECT_FLOAT_EQ (title.font.getExtraKerningFactor(), c.kerning) << c.title;
        EXPECT_NEAR (title.origin.x, 582.0f, 0.01f);
        EXPECT_NEAR (uitest::lineBox (title).getCentreY(), 104.0f, 0.01f);
        // The right limit is the panel's edge less 18 px: 552 + 216 - 18 = 750, with half a pixel
        // of tolerance.
        EXPECT_LE (title.bounds.getRight(), 582.0f + 168.0f + 0.5f) << c.title;
    }
}

// The subtitle passed here is not empty, yet it must vanish along with the accent bar when there
// is no title.
TEST_F (SectionPanel, WithoutATitleDrawsOnlyTheOutlines)
{
    const auto recording = paint ({ 10, 10, 100, 50 }, {}, "subtitle");
    EXPECT_EQ (recording.ops.size(), 2u);
    EXPECT_TRUE (recording.text.empty());
}
} // namespace
