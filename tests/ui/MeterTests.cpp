/*
 * Checks the drawing of the gain reduction and level meters by recording their paint calls instead
 * of reading pixels. Each test sets the meter's public members, runs paint() into a recording
 * context and picks operations out by kind or exact colour, then compares geometry, text and
 * colours with worked-out numbers. Operations and text runs keep their drawing order, so checks by
 * index also fix the order in which things are painted. The expected positions hold for the
 * component sizes set here and have to change with them.
 */
#include "tests/ui/Recording.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/GrMeter.h"
#include "ui/LevelMeter.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

namespace
{
using uitest::near;
using uitest::Op;

// Colours serve as search keys for the recorded operations, so they must match the painter's
// exactly. This one finds the ticks, the scale arc and the brown labels.
const juce::Colour scaleInk { 0xff2a2016 };
const juce::Colour needleInk { 0xff1a1410 };

class GainReductionMeter : public ::testing::Test
{
protected:
    GainReductionMeter()
    {
        meter.title = "FET";
        meter.setSize (270, 122);
    }

    // Declared before the meter, so it is constructed first and destroyed last, and is in place
    // for the meter's whole life.
    uitest::ScopedEditorSkin skin;
    ui::GrMeter meter { ui::colours::fet };
    // The pivot is centred across the 270 px width but lies below the 122 px high component, so
    // only the upper part of the circle is in view.
    const juce::Point<float> pivot { 135.0f, 201.4f };
    const float radius = 147.68f;
};

TEST_F (GainReductionMeter, ScaleTicksAndNeedleSitOnTheArc)
{
    const auto recording = uitest::recordComponent (meter);

    std::vector<uitest::Stroke> ticks;

    // The arc shares the ticks' ink. lineIn() accepts only paths of four straight corners, so the
    // arc drops out and just the ticks remain, in drawing order.
    for (const auto& op : recording.pathsIn (scaleInk))
        if (const auto stroke = uitest::lineIn (op))
            ticks.push_back (*stroke);

    // 20, 10, 7, 5, 3, 1, 0: ticks reach 7 px out at 20, 10 and 0, 5 px elsewhere.
    const float scalePositions[] = { 0.0f, 0.24f, 0.37f, 0.49f, 0.62f, 0.8f, 0.9f };
    const float tickLengths[] = { 7.0f, 7.0f, 5.0f, 5.0f, 5.0f, 5.0f, 7.0f };
    ASSERT_EQ (ticks.size(), 7u);
    EXPECT_TRUE (near (ticks[0].start, { 49.77f, 82.02f }, 0.01f));
    EXPECT_TRUE (near (ticks[0].end, { 45.13f, 75.51f }, 0.01f));

    for (size_t i = 0; i < ticks.size(); ++i)
    {
        // Position 0 to 1 maps to -0.62 to 0.62 radians, measured clockwise from straight up. The
        // 0 dB tick at 0.9 gives -0.62 + 1.116 = 0.496. As y grows downwards, the direction is
        // (sin, -cos).
        const auto angle = -0.62f + 1.24f * scalePositions[i];
        const juce::Point<float> direction (std::sin (angle), -std::cos (angle));
        EXPECT_TRUE (near (ticks[i].start, pivot + direction * (radius - 1.0f), 0.01f)) << "tick " << i;
        EXPECT_TRUE (near (ticks[i].end, pivot + direction * (radius + tickLengths[i]), 0.01f)) << "tick " << i;
        EXPECT_NEAR (ticks[i].thickness, 1.2f, 1e-3f);
    }

    // The scale arc and the red zone above its last stretch.
    EXPECT_EQ (recording.pathsIn (scaleInk).size(), 8u);
    const auto redZone = recording.pathsIn (juce::Colour (0xffb0301e));
    ASSERT_EQ (redZone.size(), 1u);
    // 0.372 is the angle of the "1" tick, -0.62 + 1.24 * 0.8, so the red zone has to begin there.
    const auto zoneStart = pivot + juce::Point<float> (std::sin (0.372f), -std::cos (0.372f)) * (radius + 2.0f);
    EXPECT_TRUE (redZone[0].bounds.expanded (0.01f).contains (zoneStart));

    ASSERT_FALSE (recording.text.empty());
    const auto& twenty = recording.text[0];
    EXPECT_EQ (twenty.text, "20");
    // Centres are compared because the width of the text box depends on the font's metrics, while
    // centred text keeps its middle. The expected centre (39.90, 68.18) lies on the first tick's
    // ray, 16 px beyond the radius.
    EXPECT_TRUE (near (uitest::lineBox (twenty).getCentre(), juce::Rectangle<float> (26.90f, 62.18f, 26.0f, 12.0f).getCentre(), 0.01f));
    EXPECT_FLOAT_EQ (twenty.font.getHeight(), 12.0f);

    juce::StringArray red, brown;

    for (const auto& run : recording.text)
    {
        if (run.fill.colour == juce::Colour (0xffa22a18))
            red.add (run.text);
        else if (run.fill.colour == scaleInk)
            brown.add (run.text);
    }

    EXPECT_EQ (red, juce::StringArray ({ "1", "0" }));
    EXPECT_EQ (brown, juce::StringArray ({ "20", "10", "7", "5", "3" }));

    const auto title = recording.textIn (juce::Colour (0xd94a3a26));
    ASSERT_EQ (title.size(), 1u);
    EXPECT_EQ (title[0].text, "FET");
    EXPECT_NEAR (title[0].font.getHeight(), 22.88f, 1e-3f);
    // The row starts halfway down the face, at 9 + 104 / 2 = 61. Its height of 27.04 and the
    // font's 22.88 are 0.26 and 0.22 of the face's 104 px.
    EXPECT_TRUE (near (uitest::lineBox (title[0]).getCentre(), juce::Rectangle<float> (9.0f, 61.0f, 252.0f, 27.04f).getCentre(), 0.01f));

    const auto brand = recording.textIn (juce::Colour (0x994a3a26));
    ASSERT_EQ (brand.size(), 1u);
    EXPECT_EQ (brand[0].text, "MOXEN");
    EXPECT_FLOAT_EQ (brand[0].font.getHeight(), 9.0f);
    EXPECT_TRUE (near (uitest::lineBox (brand[0]).getCentre(), juce::Rectangle<float> (9.0f, 89.08f, 252.0f, 13.52f).getCentre(), 0.01f));

    // Glow and glass stretched over the face, then the bezel over everything.
    const auto images = recording.ofKind (Op::Kind::image);
    // Two images over the face and nine bezel cells. The cells' union has to be the full 270 by
    // 122 component, which shows that the bezel is drawn last and leaves no edge uncovered.
    ASSERT_EQ (images.size(), 11u);
    EXPECT_EQ (images[0].image.getWidth(), 512);
    EXPECT_TRUE (near (images[0].bounds, { 9.0f, 9.0f, 252.0f, 104.0f }));
    EXPECT_TRUE (near (images[1].bounds, { 9.0f, 9.0f, 252.0f, 104.0f }));
    EXPECT_FLOAT_EQ (images[0].fill.getOpacity(), 1.0f);
    EXPECT_FLOAT_EQ (images[1].fill.getOpacity(), 1.0f);
    EXPECT_TRUE (near (uitest::unionOf (images, 2, 9), { 0.0f, 0.0f, 270.0f, 122.0f }));
}

TEST_F (GainReductionMeter, NeedleFollowsTheExpandedScale)
{
    struct Case
    {
        float shownDb;
        float angle;
    };

    // Between ticks the angle is interpolated: 4 dB is midway between 5 (0.49) and 3 (0.62), so
    // position 0.555, and 6 dB is midway between 7 and 5, so 0.43 and -0.0868 radians. Values past
    // either end stop at the end tick: 35 reads as 20 and -3 as 0.
    const Case cases[] = {
        { 0.0f, 0.496f },
        { 4.0f, -0.62f + 1.24f * 0.555f },
        { 6.0f, -0.0868f },
        { 20.0f, -0.62f },
        { 35.0f, -0.62f },
        { -3.0f, 0.496f },
    };

    for (const auto& c : cases)
    {
        meter.shownDb = c.shownDb;
        const auto recording = uitest::recordComponent (meter);
        const auto needle = recording.pathsIn (needleInk);
        const auto shadow = recording.pathsIn (juce::Colour (0x40000000));
        ASSERT_EQ (needle.size(), 1u);
        ASSERT_EQ (shadow.size(), 1u);

        const auto stroke = uitest::strokeOf (needle[0]);
        const auto offset = uitest::strokeOf (shadow[0]);
        const juce::Point<float> direction (std::sin (c.angle), -std::cos (c.angle));

        EXPECT_NEAR (stroke.angle(), c.angle, 1e-3f) << c.shownDb << " dB";
        EXPECT_NEAR (stroke.thickness, 1.5f, 1e-3f);
        // The needle starts 0.62 * 147.68 = 91.56 px from the pivot. At 0 dB that is y = 120.9,
        // below the face's bottom edge at 113, so without the clip checked below it would show
        // outside the face.
        EXPECT_TRUE (near (stroke.start, pivot + direction * (0.62f * radius), 0.02f)) << c.shownDb << " dB";
        EXPECT_TRUE (near (stroke.end, pivot + direction * (radius + 6.0f), 0.02f)) << c.shownDb << " dB";
        EXPECT_TRUE (near (offset.start, stroke.start + juce::Point<float> (2.0f, 2.0f), 0.02f));
        EXPECT_NEAR (offset.thickness, 1.6f, 1e-3f);

        // The needle is cut off at the face: it is drawn inside the clip.
        EXPECT_TRUE (near (needle[0].clip, { 9.0f, 9.0f, 252.0f, 104.0f }));
    }
}

TEST_F (GainReductionMeter, PeakHoldMembersDoNotChangeThePicture)
{
    meter.shownDb = 5.0f;
    const auto before = uitest::recordComponent (meter);
    meter.peakDb = 17.0f;
    meter.holdTicks = 40;
    const auto after = uitest::recordComponent (meter);

    // A hard stop, because the loop indexes both recordings and would run past the end of a
    // shorter one.
    ASSERT_EQ (before.ops.size(), after.ops.size());

    for (size_t i = 0; i < before.ops.size(); ++i)
    {
        EXPECT_EQ (before.ops[i].bounds, after.ops[i].bounds) << i;
        EXPECT_EQ (before.ops[i].colour(), after.ops[i].colour()) << i;
    }
}

class LevelMeterFixture : public ::testing::Test
{
protected:
    // Sets the level and size, then paints. The only plain rectangle fills are the segments, so
    // the result holds them from left to right without the dark well behind them.
    std::vector<Op> segments (float levelDb, int width, int height = 16)
    {
        meter.levelDb = levelDb;
        meter.setSize (width, height);
        return uitest::recordComponent (meter).ofKind (Op::Kind::fillRect);
    }

    uitest::ScopedEditorSkin skin;
    ui::LevelMeter meter { "IN" };
};

TEST_F (LevelMeterFixture, LightsSegmentsUpToTheLevelInThreeBands)
{
    meter.levelDb = -12.0f;
    meter.setSize (188, 16);
    const auto recording = uitest::recordComponent (meter);

    ASSERT_FALSE (recording.ops.empty());
    EXPECT_EQ (recording.ops[0].colour().getARGB(), 0xff070707u);
    // The bar takes the 160 px from x = 28 to the right edge, and the well's bounds reach 1 px
    // past it on each side.
    EXPECT_TRUE (near (recording.ops[0].bounds, { 27.0f, 2.5f, 162.0f, 11.0f }));

    const auto bars = recording.ofKind (Op::Kind::fillRect);
    ASSERT_EQ (bars.size(), 26u);
    const auto pitch = 160.0f / 26.0f;

    for (size_t i = 0; i < bars.size(); ++i)
    {
        // 26 segments share 160 px, a pitch of about 6.15. Each is inset by 0.8 px on both sides,
        // which leaves 1.6 px between neighbours.
        EXPECT_TRUE (near (bars[i].bounds, { 28.0f + (float) i * pitch + 0.8f, 4.5f, pitch - 1.6f, 7.0f }, 1e-3f)) << "segment " << i;

        // A segment lights when the level reaches its centre, (i + 0.5) * 66 / 26 - 60 dB. Segment
        // 18 sits at -13.04 and is lit at -12, while segment 19 at -10.5 is not.
        const auto lit = i <= 18;
        // The bands hold 21, 2 and 3 segments. Unlit segments keep a dark, translucent shade of
        // their own band.
        const auto band = i <= 20 ? 0xff9be06au : (i <= 22 ? 0xffffb84du : 0xffff4b3au);
        const auto unlit = i <= 20 ? 0x8c26381au : (i <= 22 ? 0x8c3f2e13u : 0x8c3f120eu);
        EXPECT_EQ (bars[i].colour().getARGB(), lit ? band : unlit) << "segment " << i;
    }

    ASSERT_EQ (recording.text.size(), 2u);
    EXPECT_EQ (recording.text[1].text, "IN");
    EXPECT_EQ (recording.text[1].fill.colour, ui::plateInkDim());
    EXPECT_NEAR (recording.text[1].origin.x, 0.0f, 0.01f);
    EXPECT_FLOAT_EQ (recording.text[1].font.getHeight(), 9.5f);
}

TEST_F (LevelMeterFixture, LightsTheSegmentsAtOrBelowTheLevel)
{
    // Lit colours are opaque and unlit ones have alpha 0x8c, so opacity alone tells them apart in
    // all three bands.
    const auto countLit = [] (const std::vector<Op>& bars)
    {
        return std::count_if (bars.begin(), bars.end(), [] (const Op& op)
                              { return op.colour().isOpaque(); });
    };

    // At -60 dB even the first segment stays dark, as its centre is at -58.73. The last one's is
    // at 4.73, so 6 dB lights all 26.
    EXPECT_EQ (countLit (segments (-60.0f, 188)), 0);
    EXPECT_EQ (countLit (segments (6.0f, 188)), 26);
    EXPECT_EQ (countLit (segments (-12.0f, 188)), 19);
    EXPECT_EQ (countLit (segments (18.5f * 66.0f / 26.0f - 60.0f, 188)), 19); // exactly on segment 18's centre level lights it
}

TEST_F (LevelMeterFixture, KeepsEightSegmentsAndANineHighBar)
{
    // A width of 60 leaves 32 px after the 28 px label column, so eight segments get a pitch of 4
    // px each.
    const auto narrow = segments (6.0f, 60);
    ASSERT_EQ (narrow.size(), 8u);
    EXPECT_NEAR (narrow[0].bounds.getWidth(), 4.0f - 1.6f, 1e-3f);

    // Extra height does not thicken the bar. Nine pixels centred in 30 start at 10.5, and the
    // segments sit 1 px inside that, at 11.5.
    const auto tall = segments (6.0f, 188, 30);
    ASSERT_EQ (tall.size(), 26u);
    EXPECT_TRUE (near (tall[0].bounds, { 28.8f, 11.5f, 160.0f / 26.0f - 1.6f, 7.0f }, 1e-3f));
}
} // namespace
