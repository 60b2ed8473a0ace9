/*
 * Drives a preset bar with synthetic mouse events and hand-called timer ticks, then checks what it
 * painted, which preset the bank holds and what its menu lists. The fixture joins a processor, a
 * bar built on that processor's bank and a recording graphics context, so colours, text and
 * positions are compared as data rather than as pixels. Tests that change the bank or a parameter
 * directly call timerCallback before they check the painted text or the edited flag. GoogleTest
 * builds a new fixture for each test, but a test that loops over cases has to reset the state
 * itself.
 */
#include "plugin/EditorTestSupport.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetBar.h"
#include "support/MouseEvents.h"
#include "support/ProcessorHarness.h"
#include "support/RecordingContext.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

namespace
{
using testing_support::Op;

// Index of the last entry: the table holds 17 presets counted from 0, so wrapping backwards lands
// on 16.
constexpr int lastPreset = 16;

struct PresetBarTest : ::testing::Test
{
    PresetBarTest()
    {
        // The pixel positions in the tests depend on this size: x = 29 still belongs to the left
        // arrow, x = 181 already to the right one, and y = 19 is half the height.
        bar.setSize (210, 38);
    }

    void setParameter (const char* id, float value) { processor_test::setParameter (processor, id, value); }

    // Calls paint directly on a context whose clip is the bar's full area, so no window or message
    // loop takes part.
    std::unique_ptr<testing_support::RecordingContext> paintBar()
    {
        auto context = std::make_unique<testing_support::RecordingContext> (juce::Rectangle<int> { 0, 0, 210, 38 });
        {
            // Graphics keeps a reference to the context, so the inner block ends it before
            // ownership passes to the caller.
            juce::Graphics g (*context);
            bar.paint (g);
        }
        return context;
    }

    // Paints afresh on each call. A result taken earlier keeps the old text, so a test asks again
    // after a change.
    std::vector<testing_support::TextRun> texts()
    {
        return paintBar()->textRuns();
    }

    // Has to stay above bar: the bar is constructed from processor.bank and, as the later member,
    // is destroyed first.
    VarlinProcessor processor;
    presets::PresetBar bar { processor.bank, ui::colours::fet };
};

// Splits at spaces, drops the empty pieces that neighbouring spaces leave and joins the rest with
// one space.
juce::String collapseSpaces (const juce::String& text)
{
    auto words = juce::StringArray::fromTokens (text, " ", {});
    words.removeEmptyStrings();
    return words.joinIntoString (" ");
}

// The recording restores the gap between words as one space, so runs of
// spaces are compared as one.
const testing_support::TextRun* findText (const std::vector<testing_support::TextRun>& runs, const juce::String& text)
{
    // The whole run has to match, so a search for the bare category does not hit a run that also
    // carries the edited mark. The result points into runs, so it is valid just as long as that
    // vector is.
    for (const auto& run : runs)
        if (collapseSpaces (run.text) == collapseSpaces (text))
            return &run;

    return nullptr;
}
} // namespace

TEST_F (PresetBarTest, ShowsPresetsInTheDimColourBeforeAnyLoad)
{
    bar.timerCallback();
    const auto runs = texts();

    // An ASSERT, because the lines below read runs[0], which does not exist in an empty list.
    ASSERT_EQ (runs.size(), 1u);
    EXPECT_EQ (runs[0].text, "PRESETS");
    EXPECT_EQ (runs[0].fill.colour, ui::colours::dim);
    EXPECT_FALSE (bar.isEdited());
    EXPECT_EQ (bar.getTooltip(), "Starting points for vocals, bass, guitar, drums and more. Click for the list, or use the arrows.");
}

TEST_F (PresetBarTest, ArrowsStepAndWrapBothWays)
{
    struct Case
    {
        int startIndex; // -1: nothing loaded yet
        float x;
        int expected;
    };

    const Case cases[] = {
        { -1, 0.0f, lastPreset }, // first press on the left arrow goes to the end of the list
        { -1, 209.0f, 0 }, // ... on the right arrow to the start
        { -1, 29.0f, lastPreset }, // the last pixel of the left arrow
        { -1, 181.0f, 0 }, // the first pixel of the right arrow
        { 0, 10.0f, lastPreset }, // wraps backwards from the first preset
        { lastPreset, 200.0f, 0 }, // wraps forwards from the last preset
        { 5, 10.0f, 4 },
        { 5, 200.0f, 6 },
    };

    for (const auto& c : cases)
    {
        // The previous case has left a preset loaded; removing the property brings back the state
        // with nothing loaded that the -1 cases start from.
        processor.apvts.state.removeProperty ("preset", nullptr);

        if (c.startIndex >= 0)
            processor.bank.load (c.startIndex);

        // No timer tick comes between load and press, so the step has to start from the bank's
        // present index, not from what the bar last showed.
        editortest::pressAt (bar, c.x, 19.0f);
        EXPECT_EQ (processor.bank.current(), c.expected) << "from " << c.startIndex << " at x = " << c.x;
        EXPECT_FALSE (bar.isMenuOpen());
    }
}

TEST_F (PresetBarTest, ShowsCategoryAndNameAndTheEditedMark)
{
    processor.bank.load (1);
    bar.timerCallback();

    auto runs = texts();
    ASSERT_NE (findText (runs, "VOCALS"), nullptr);
    ASSERT_NE (findText (runs, "LEAD VOCAL CLASSIC"), nullptr);
    // Alpha 0xd9 is 217 of 255, so the category is expected at about 85 percent opacity and the
    // name in the plain text colour.
    EXPECT_EQ (findText (runs, "VOCALS")->fill.colour, ui::colours::fet.withAlpha ((juce::uint8) 0xd9));
    EXPECT_EQ (findText (runs, "LEAD VOCAL CLASSIC")->fill.colour, ui::colours::text);

    // Balance is not among the settings that preset 1 lists, so this shows that a parameter the
    // preset leaves out still counts as an edit.
    setParameter (params::id::balance, 62.0f);
    bar.timerCallback();
    EXPECT_TRUE (bar.isEdited());
    EXPECT_NE (findText (texts(), "VOCALS  -  EDITED"), nullptr);

    // Putting the old value back clears the mark: edited means different from the loaded preset,
    // not touched since the load.
    setParameter (params::id::balance, 50.0f);
    bar.timerCallback();
    EXPECT_FALSE (bar.isEdited());
    runs = texts();
    EXPECT_NE (findText (runs, "VOCALS"), nullptr);
    EXPECT_EQ (findText (runs, "VOCALS  -  EDITED"), nullptr);
}

TEST_F (PresetBarTest, CompareAndGainMatchNeverMarkThePresetEdited)
{
    processor.bank.load (7);

    for (const auto* id : { params::id::compare, params::id::gainMatch })
    {
        // The switches are not turned off again, so the second pass runs with both on.
        setParameter (id, 1.0f);
        bar.timerCallback();
        EXPECT_FALSE (bar.isEdited()) << id;
    }
}

TEST_F (PresetBarTest, ArrowLoadClearsTheEditedMarkAtOnce)
{
    processor.bank.load (2);
    setParameter (params::id::fetInput, 30.0f);
    bar.timerCallback();
    // Without the mark in place first, the checks after the press would pass without proving
    // anything.
    ASSERT_TRUE (bar.isEdited());

    // No timer tick follows the press, so the bar has to bring its edited state up to date while
    // it handles the mouse.
    editortest::pressAt (bar, 200.0f, 19.0f);
    EXPECT_EQ (processor.bank.current(), 3);
    EXPECT_FALSE (bar.isEdited());
    EXPECT_EQ (findText (texts(), "VOCALS  -  EDITED"), nullptr);
}

TEST_F (PresetBarTest, OnlyTheLeftButtonStepsThePresets)
{
    struct Case
    {
        juce::ModifierKeys::Flags button;
        float x;
        int expected;
    };

    const auto left = juce::ModifierKeys::leftButtonModifier;
    const auto right = juce::ModifierKeys::rightButtonModifier;
    const auto middle = juce::ModifierKeys::middleButtonModifier;

    // Starting from preset 2, an ignored press leaves 2, the left arrow gives 1 and the right
    // arrow gives 3. The press at x = 105 falls between the arrows, where the right button must
    // not open the menu.
    for (const auto& c : { Case { right, 5.0f, 2 }, Case { right, 200.0f, 2 }, Case { middle, 200.0f, 2 }, Case { right, 105.0f, 2 }, Case { left, 5.0f, 1 }, Case { left, 200.0f, 3 } })
    {
        processor.bank.load (2);
        bar.mouseDown (testing_support::mouseEventAt (bar, { c.x, 19.0f }, c.button, { c.x, 19.0f }));
        EXPECT_EQ (processor.bank.current(), c.expected) << "button flag " << (int) c.button << " at x = " << c.x;
        EXPECT_FALSE (bar.isMenuOpen()) << "button flag " << (int) c.button << " at x = " << c.x;
    }
}

TEST_F (PresetBarTest, DamagedPresetIndexIsNeverUsedToIndexTheTable)
{
    // 17 is the first index past the last preset, 99 lies far beyond it and -5 lies below zero.
    for (const auto damaged : { 17, 99, -5 })
    {
        // Written straight into the state, bypassing bank.load, so the bad value reaches the bar
        // as it stands.
        processor.apvts.state.setProperty ("preset", damaged, nullptr);
        bar.timerCallback();

        const auto runs = texts();
        ASSERT_EQ (runs.size(), 1u) << damaged;
        EXPECT_EQ (runs[0].text, "PRESETS") << damaged;

        // Kept in a named variable because the iterator walks the items that this menu owns.
        const auto menu = bar.createMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            EXPECT_FALSE (it.getItem().isTicked) << damaged;

        editortest::pressAt (bar, 200.0f, 19.0f);
        EXPECT_EQ (processor.bank.current(), 0) << "the right arrow starts from the first preset";

        // The press above has loaded preset 0 and so replaced the damaged value; it is written
        // again before the other arrow is tried.
        processor.apvts.state.setProperty ("preset", damaged, nullptr);
        editortest::pressAt (bar, 5.0f, 19.0f);
        EXPECT_EQ (processor.bank.current(), lastPreset) << "the left arrow starts from the last preset";
    }
}

TEST_F (PresetBarTest, MenuHasOneSectionPerCategoryAndTicksTheCurrentPreset)
{
    processor.bank.load (5);

    juce::StringArray headers;
    juce::StringArray names;
    std::vector<int> ids;
    std::vector<int> ticked;

    const auto menu = bar.createMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        // Headers stand for no preset, so they are kept out of the name, id and tick checks.
        if (item.isSectionHeader)
        {
            headers.add (item.text);
            continue;
        }

        names.add (item.text);
        ids.push_back (item.itemID);
        EXPECT_TRUE (item.isEnabled);

        if (item.isTicked)
            ticked.push_back (item.itemID);
    }

    EXPECT_EQ (headers, juce::StringArray ({ "START", "VOCALS", "BGV", "BASS", "GUITAR", "DRUMS", "KEYS", "MIX BUS" }));
    ASSERT_EQ (names.size(), 17);
    EXPECT_EQ (names[0], "Default");
    EXPECT_EQ (names[1], "Lead Vocal Classic");
    EXPECT_EQ (names[16], "Parallel Crush");

    // Item ids are the preset index plus one, since JUCE uses 0 for a menu closed without a
    // choice. Preset 5 is therefore ticked as id 6.
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ (ids[(size_t) i], i + 1);

    EXPECT_EQ (ticked, std::vector<int> { 6 });
}

TEST_F (PresetBarTest, PaintsTheRecessArrowsAndTextBoxesWhereTheyBelong)
{
    processor.bank.load (1);
    bar.timerCallback();

    auto context = paintBar();
    const auto paths = context->opsOfKind (Op::Kind::fillPath);

    // The dark background, then the two arrows in the dim colour.
    ASSERT_GE (paths.size(), 3u);
    EXPECT_EQ (paths[0].colour(), juce::Colour (0xff0b0a09));
    // The background is inset by 2.5 at the sides: 210 - 2 * 2.5 = 205. Its height is 38 - 5 = 33.
    EXPECT_NEAR (paths[0].bounds.getX(), 2.5f, 0.01f);
    EXPECT_NEAR (paths[0].bounds.getWidth(), 205.0f, 0.01f);
    EXPECT_NEAR (paths[0].bounds.getHeight(), 33.0f, 0.01f);

    // Left arrow centred on (17.5, 19) pointing left, right arrow on (192.5, 19) pointing right.
    std::vector<juce::Rectangle<float>> arrows;
    // Picks the arrows by colour rather than by position in the list, so a further path in another
    // colour does not disturb the check. The left arrow is expected first.
    for (const auto& op : paths)
        if (op.colour() == ui::colours::dim)
            arrows.push_back (op.bounds);

    ASSERT_EQ (arrows.size(), 2u);
    // The tip lies 3.6 from the centre and the back 2.7, so the left arrow spans 13.9 to 20.2 and
    // the mirrored right one 189.8 to 196.1.
    EXPECT_NEAR (arrows[0].getX(), 17.5f - 3.6f, 0.01f);
    EXPECT_NEAR (arrows[0].getRight(), 17.5f + 2.7f, 0.01f);
    EXPECT_NEAR (arrows[1].getX(), 192.5f - 2.7f, 0.01f);
    EXPECT_NEAR (arrows[1].getRight(), 192.5f + 3.6f, 0.01f);

    for (const auto& arrow : arrows)
    {
        EXPECT_NEAR (arrow.getY(), 19.0f - 4.5f, 0.01f);
        EXPECT_NEAR (arrow.getBottom(), 19.0f + 4.5f, 0.01f);
    }

    // The recess artwork as a nine-slice over the whole bar.
    EXPECT_FALSE (context->opsOfKind (Op::Kind::image).empty());

    // Stored in a variable because category and name point into it.
    const auto runs = context->textRuns();
    const auto* category = findText (runs, "VOCALS");
    const auto* name = findText (runs, "LEAD VOCAL CLASSIC");
    ASSERT_NE (category, nullptr);
    ASSERT_NE (name, nullptr);

    // Category centred in (30.5, 3.5, 149, 12.54), the name below y = 16.04.
    EXPECT_NEAR (category->bounds.getCentreX(), 105.0f, 1.5f);
    // The box ends at 3.5 + 12.54 = 16.04. The limits leave about half a pixel of slack, as run
    // bounds are built from font metrics, not from the inked shape.
    EXPECT_GE (category->bounds.getY(), 3.0f);
    EXPECT_LE (category->bounds.getBottom(), 16.5f);
    EXPECT_NEAR (name->bounds.getCentreX(), 105.0f, 1.5f);
    EXPECT_GE (name->bounds.getY(), 16.0f);
    EXPECT_LE (name->bounds.getBottom(), 37.5f);
    // A long name is squeezed into the box between the arrows.
    EXPECT_GE (name->bounds.getX(), 30.0f);
    // The right edge of the text box: 30.5 + 149 = 179.5.
    EXPECT_LE (name->bounds.getRight(), 179.5f);
}

TEST_F (PresetBarTest, HoverOutlineFollowsTheMouse)
{
    const auto outlines = [this]
    {
        int count = 0;
        // opsOfKind returns by value, so the loop keeps its vector after the temporary context is
        // gone. The outline is recorded as a filled path, told apart by its half-transparent
        // accent colour.
        for (const auto& op : paintBar()->opsOfKind (Op::Kind::fillPath))
            if (op.colour() == ui::colours::fet.withAlpha ((juce::uint8) 0x80))
                ++count;
        return count;
    };

    EXPECT_EQ (outlines(), 0);
    bar.mouseEnter (editortest::mouseEventAt (bar, 100.0f, 19.0f));
    EXPECT_EQ (outlines(), 1);
    // x = 300 lies outside the 210 wide bar, as it would when the mouse has left.
    bar.mouseExit (editortest::mouseEventAt (bar, 300.0f, 19.0f));
    EXPECT_EQ (outlines(), 0);
}
