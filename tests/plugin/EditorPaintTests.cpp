/*
 * Checks what the editor itself draws by painting it once into a recording context and inspecting
 * the recorded operations and text, with no pixels compared. The fixture's constructor does the
 * painting, so each test starts from a finished recording: shapes and fills come from drawing(),
 * lettering from the stored runs. Shapes are found by their bounds and fill, in plate coordinates
 * of 1320 by 640. Only the plate background and the text order are checked by position in the
 * recording; ears and lamp parts are searched for, so they may move within it.
 */
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/RecordingContext.h"
#include "ui/FontCompat.h"
#include "ui/Palette.h"
#include "ui/Surface.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using testing_support::Op;

// Black at alpha 0x8c, about 55 %. This fill is all that tells an engraved shadow from the
// lettering it repeats, so it must match the colour the editor paints shadows with.
const juce::Colour shadowColour (0x8c000000);

struct EditorPaintTest : ::testing::Test
{
    // Calls paint() directly, which draws the editor's own content without its child components,
    // so knobs and meters add nothing to the recording.
    EditorPaintTest()
    {
        {
            juce::Graphics g (context);
            editor.paint (g);
        }
        runs = context.textRuns();
    }

    // Returns a new vector on each call. A test that keeps iterators or indexes repeatedly must
    // hold one copy in a local, since begin() and end() of two calls don't belong together.
    std::vector<Op> drawing() const { return context.drawingOps(); }

    /** The lettering itself, not its engraved shadow. */
    const testing_support::TextRun* findRun (const juce::String& text) const
    {
        // Spaces are dropped on both sides, so "FAST / AGGRESSIVE" also matches a run recorded as
        // "FAST/AGGRESSIVE". The pointer refers into runs and stays valid because runs is filled
        // once, in the constructor.
        for (const auto& run : runs)
            if (run.fill.colour != shadowColour && run.text.removeCharacters (" ") == text.removeCharacters (" "))
                return &run;

        return nullptr;
    }

    // Declared before the editor, which holds on to it: members are built in this order and
    // destroyed in reverse.
    VarlinProcessor processor;
    VarlinEditor editor { processor };
    testing_support::RecordingContext context { { 0, 0, 1320, 640 } };
    std::vector<testing_support::TextRun> runs;
};

// Position and size are each compared on their own, limits included, so a right or bottom edge may
// be off by up to twice the tolerance.
bool near (juce::Rectangle<float> actual, juce::Rectangle<float> expected, float tolerance = 0.05f)
{
    return std::abs (actual.getX() - expected.getX()) <= tolerance
           && std::abs (actual.getY() - expected.getY()) <= tolerance
           && std::abs (actual.getWidth() - expected.getWidth()) <= tolerance
           && std::abs (actual.getHeight() - expected.getHeight()) <= tolerance;
}

// Used where the exact number matters; a plain search would accept a shape painted twice.
int countOps (const std::vector<Op>& ops, const std::function<bool (const Op&)>& matches)
{
    return (int) std::count_if (ops.begin(), ops.end(), matches);
}
} // namespace

TEST_F (EditorPaintTest, PlateTextureThenShadingThenEdges)
{
    const auto ops = drawing();
    // Indexes 0 to 5 are read below: texture, shading and four edges at ops[2 + i]. The assertion
    // ends the test before a short recording is read past its end.
    ASSERT_GE (ops.size(), 6u);

    EXPECT_TRUE (ops[0].fill.isTiledImage());
    EXPECT_TRUE (near (ops[0].bounds, { 0, 0, 1320, 640 }));
    // The 1024-pixel plate art repeats every 512 units, whichever copy the fill draws.
    EXPECT_FLOAT_EQ ((float) ops[0].fill.image.getWidth() * ops[0].fill.transform.mat00, 512.0f);

    ASSERT_TRUE (ops[1].fill.isGradient());
    EXPECT_TRUE (near (ops[1].bounds, { 0, 0, 1320, 640 }));
    const auto& shading = *ops[1].fill.gradient;
    EXPECT_EQ (shading.getColour (0), juce::Colour (0x0dffffff));
    EXPECT_EQ (shading.getColour (1), juce::Colour (0x4c000000));
    EXPECT_NEAR (shading.point2.x, 396.0f, 0.001f);
    EXPECT_NEAR (shading.point2.y, 640.0f, 0.001f);

    // The strips lie flush inside the plate: 638 + 2 = 640 at the bottom and 1319 + 1 = 1320 at
    // the right.
    const struct
    {
        juce::Rectangle<float> area;
        juce::uint32 colour;
    } edges[] = {
        { { 0, 0, 1320, 1.5f }, 0x2effffff },
        { { 0, 638, 1320, 2 }, 0x8c000000 },
        { { 0, 0, 1, 640 }, 0x59000000 },
        { { 1319, 0, 1, 640 }, 0x59000000 },
    };

    for (size_t i = 0; i < std::size (edges); ++i)
    {
        EXPECT_TRUE (near (ops[2 + i].bounds, edges[i].area)) << "edge " << i << ": " << ops[2 + i].bounds.toString();
        EXPECT_EQ (ops[2 + i].colour(), juce::Colour (edges[i].colour)) << "edge " << i;
    }
}

TEST_F (EditorPaintTest, BothRackEarsHaveSlotsMountsAndADarkHandle)
{
    const auto ops = drawing();

    // Centre lines of the ears, mirrored about the plate: 1320 - 18 = 1302. The heights mirror
    // too: the handle runs from 66 to 574, leaving 66 below it.
    for (const auto x : { 18.0f, 1302.0f })
    {
        const auto handle = juce::Rectangle<float> (x - 6.0f, 66.0f, 12.0f, 508.0f);
        // Bar and sheen share the same bounds, so they can only be told apart by count here.
        const auto handleFills = countOps (ops, [&] (const Op& op)
                                           { return op.fill.isGradient() && near (op.bounds, handle); });
        EXPECT_EQ (handleFills, 2) << "bar and sheen at x = " << x;

        for (const auto mountTop : { 62.0f, 562.0f })
        {
            const auto mount = juce::Rectangle<float> (x - 10.0f, mountTop, 20.0f, 16.0f);
            EXPECT_EQ (countOps (ops, [&] (const Op& op)
                                 { return op.fill.isGradient() && near (op.bounds, mount); }),
                       1)
                << "mount at " << x << ", " << mountTop;
        }

        for (const auto slotY : { 30.0f, 610.0f })
        {
            const auto slot = juce::Rectangle<float> (x - 7.5f, slotY - 12.0f, 15.0f, 24.0f);
            EXPECT_EQ (countOps (ops, [&] (const Op& op)
                                 { return op.colour() == juce::Colour (0xff060607) && near (op.bounds, slot); }),
                       1)
                << "slot at " << x << ", " << slotY;
        }
    }

    // Takes the first match on the left ear (18 - 6 = 12), so the five-colour gradient must be
    // drawn before the other fill with these bounds.
    const auto handleGradient = std::find_if (ops.begin(), ops.end(), [] (const Op& op)
                                              { return op.fill.isGradient() && near (op.bounds, { 12, 66, 12, 508 }); });
    ASSERT_NE (handleGradient, ops.end());
    EXPECT_EQ (handleGradient->fill.gradient->getNumColours(), 5);
    EXPECT_EQ (handleGradient->fill.gradient->getColour (2), juce::Colour (0xff4a4c50));
}

TEST_F (EditorPaintTest, LetteringAndLampFollowTheMeasuredWordWidths)
{
    const auto* brand = findRun ("MOXEN");
    const auto* product = findRun ("PLOVERN");
    const auto* tagline = findRun ("FET + OPTO DUAL-STAGE COMPRESSOR");

    ASSERT_NE (brand, nullptr);
    ASSERT_NE (product, nullptr);
    ASSERT_NE (tagline, nullptr);

    EXPECT_EQ (brand->fill.colour, juce::Colour (0xffe8e6e0));
    EXPECT_EQ (product->fill.colour, juce::Colour (0xffeba550));
    EXPECT_EQ (tagline->fill.colour, juce::Colour (0xffa9a69e));

    // Widths are measured with the installed font rather than written down, and rounded up to
    // whole units. A brand 100.2 wide counts as 101, which puts the product name at 70 + 101 + 14
    // = 185.
    const auto brandWidth = std::ceil (ui::textWidth (ui::engraved (28.0f, true, 0.14f), "MOXEN"));
    const auto productWidth = std::ceil (ui::textWidth (ui::engraved (17.0f, true, 0.42f), "PLOVERN"));
    const auto productLeft = 70.0f + brandWidth + 14.0f;

    EXPECT_NEAR (brand->origin.x, 70.0f, 0.01f);
    EXPECT_NEAR (product->origin.x, productLeft, 0.01f);
    EXPECT_NEAR (tagline->origin.x, 70.0f, 0.01f);
    // The two upper words end above 42.5 and the tagline starts below 46, so the lines cannot
    // overlap.
    EXPECT_LE (brand->bounds.getBottom(), 42.5f);
    EXPECT_LE (product->bounds.getBottom(), 40.5f);
    EXPECT_GT (tagline->bounds.getY(), 46.0f);

    // Every engraved word also has its shadow one pixel lower.
    const auto shadows = std::count_if (runs.begin(), runs.end(), [&] (const testing_support::TextRun& run)
                                        { return run.text == product->text && run.fill.colour == shadowColour
                                                 && std::abs (run.origin.y - product->origin.y - 1.0f) < 0.01f; });
    EXPECT_EQ (shadows, 1);

    // The lamp: glow, socket and lens, all around the same centre.
    const auto centre = juce::Point<float> (productLeft + productWidth + 22.0f, 33.0f);
    const auto ops = drawing();

    // The glow reaches 16 units each way from the centre height of 33, hence 17 to 49. The wider
    // tolerance of 0.5 applies to all three lamp parts.
    const auto glow = std::find_if (ops.begin(), ops.end(), [&] (const Op& op)
                                    { return op.fill.isGradient() && op.fill.gradient->isRadial
                                             && near (op.bounds, { centre.x - 16.0f, 17.0f, 32.0f, 32.0f }, 0.5f); });
    ASSERT_NE (glow, ops.end()) << "no lamp glow around " << centre.toString();
    EXPECT_EQ (glow->fill.gradient->getColour (0), juce::Colour (0x8cff3b2a));
    EXPECT_EQ (glow->fill.gradient->getColour (1).getAlpha(), 0);

    EXPECT_EQ (countOps (ops, [&] (const Op& op)
                         { return op.colour() == juce::Colour (0x99000000)
                                  && near (op.bounds, { centre.x - 6.0f, 27.3f, 13.0f, 13.0f }, 0.5f); }),
               1);

    // The glow is a gradient around the same centre, but its width of 32 keeps it from matching
    // this 10-unit lens.
    const auto lens = std::find_if (ops.begin(), ops.end(), [&] (const Op& op)
                                    { return op.fill.isGradient() && near (op.bounds, { centre.x - 5.0f, 28.0f, 10.0f, 10.0f }, 0.5f); });
    ASSERT_NE (lens, ops.end());
    EXPECT_EQ (lens->fill.gradient->getColour (0), juce::Colour (0xffffd9cc));
    EXPECT_EQ (lens->fill.gradient->getColour (1), juce::Colour (0xffc42d20));
}

TEST_F (EditorPaintTest, SectionPanelsComeLastWithTheirTitles)
{
    for (const auto* title : { "FET", "OPTO", "MASTER" })
        EXPECT_NE (findRun (title), nullptr) << title;

    // The Master panel has no subtitle; the stage panels carry theirs when they fit.
    EXPECT_NE (findRun ("FAST / AGGRESSIVE"), nullptr);
    EXPECT_NE (findRun ("SMOOTH / MUSICAL"), nullptr);

    const auto titleOrder = [this] (const juce::String& text)
    {
        // Compares the text exactly and ignores the fill, so the index may be that of a word's
        // shadow. That is enough for comparing the order of different words.
        for (size_t i = 0; i < runs.size(); ++i)
            if (runs[i].text == text)
                return (int) i;
        return -1;
    };

    EXPECT_LT (titleOrder ("MOXEN"), titleOrder ("FET"));
    EXPECT_LT (titleOrder ("FET"), titleOrder ("OPTO"));
    EXPECT_LT (titleOrder ("OPTO"), titleOrder ("MASTER"));
    ASSERT_FALSE (runs.empty());
    EXPECT_EQ (runs.back().text, "MASTER");
}
