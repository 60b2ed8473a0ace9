// The quality has no control of its own on the faceplate: it is chosen from
// the background's right-click menu, and a small "HQ" in the Master panel's
// title row shows while it is High.

#include "params/Parameters.h"
#include "plugin/EditorSettings.h"
#include "plugin/EditorTestSupport.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/ImageCompare.h"
#include "support/MouseEvents.h"
#include "support/ProcessorHarness.h"
#include "support/RecordingContext.h"
#include "tests/ui/UiTestSupport.h"
#include "tools/offline/OfflineHost.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using processor_test::automateParameter;

bool isHigh (VarlinProcessor& processor)
{
    return processor.apvts.getRawParameterValue (params::id::quality)->load() > 0.5f;
}

/** A host's automation, as a host's audio thread may send it: no gesture, and off the message thread. */
void hostSetsQuality (VarlinProcessor& processor, params::Quality quality)
{
    auto* parameter = processor.apvts.getParameter (params::id::quality);
    const auto value = parameter->convertTo0to1 (params::choiceValue (quality));
    std::thread host ([parameter, value]
                      { parameter->setValueNotifyingHost (value); });
    host.join();
}

/** The smallest rectangle holding every pixel in which two images of one size differ. */
juce::Rectangle<int> whereTheyDiffer (const juce::Image& a, const juce::Image& b)
{
    juce::Rectangle<int> area;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                area = area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : area.getUnion ({ x, y, 1, 1 });

    return area;
}
} // namespace

TEST (EditorQuality, TheBackgroundMenuHasTheZoomThenTheQualityWithTheOneInForceTicked)
{
    struct Entry
    {
        bool header;
        int id;
        juce::String text;
        bool ticked;

        bool operator== (const Entry& other) const
        {
            return header == other.header && id == other.id && text == other.text && ticked == other.ticked;
        }
    };

    for (const auto quality : { params::Quality::standard, params::Quality::high })
    {
        const auto high = quality == params::Quality::high;
        SCOPED_TRACE (high ? "at High" : "at Standard");

        VarlinProcessor processor;
        automateParameter (processor, params::id::quality, params::choiceValue (quality));
        VarlinEditor editor (processor);

        std::vector<Entry> expected { { true, 0, "Zoom", false } };

        for (const auto percent : editorsettings::zoomSteps)
        {
            const auto fits = VarlinEditor::zoomFits (percent, editor.usableScreenArea());
            expected.push_back ({ false, percent, juce::String (percent) + " %" + (fits ? "" : " (larger than this screen)"), percent == editor.getZoomPercent() });
        }

        expected.push_back ({ true, 0, "Quality", false });
        expected.push_back ({ false, VarlinEditor::qualityItemId, "Standard", ! high });
        expected.push_back ({ false, VarlinEditor::qualityItemId + 1, "High (oversampled, adds latency)", high });

        std::vector<Entry> actual;
        const auto menu = editor.createBackgroundMenu();

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            EXPECT_EQ (item.subMenu, nullptr) << item.text;
            actual.push_back ({ item.isSectionHeader, item.itemID, item.text, item.isTicked });
        }

        ASSERT_EQ (actual.size(), expected.size());

        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE (actual[i] == expected[i]) << "entry " << i << ": " << actual[i].text << " (ID " << actual[i].id << ", ticked " << actual[i].ticked << ")";
    }
}

// Set from the menu, the quality is a user's edit: the host sees one gesture,
// the undo history one step; the badge shows the change at once.
TEST (DisplayOnlyQuality, PickingFromTheRightClickMenuIsOneHostGestureAndOneUndoStep)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "needs an X display";

    struct Case
    {
        const char* name;
        params::Quality before;
        bool onTheBadge; // right-clicked on the badge rather than on the bare plate
        params::Quality picked;
    };

    const Case cases[] = {
        { "Standard to High on the plate", params::Quality::standard, false, params::Quality::high },
        { "High to Standard on the badge", params::Quality::high, true, params::Quality::standard },
        { "High to High on the plate", params::Quality::high, false, params::Quality::high },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto changes = c.before != c.picked;

        VarlinProcessor processor;
        VarlinEditor editor (processor);
        editor.addToDesktop (0);
        editor.setVisible (true);

        hostSetsQuality (processor, c.before);
        editor.timerCallback();
        ASSERT_EQ (editor.qualityBadge.isVisible(), c.before == params::Quality::high);

        // Shown, it reads as a label, its tip as its description.
        if (editor.qualityBadge.isVisible())
        {
            auto* handler = editor.qualityBadge.getAccessibilityHandler();
            ASSERT_NE (handler, nullptr);
            EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::staticText);
            EXPECT_EQ (handler->getTitle(), "Quality: High");
            EXPECT_EQ (handler->getDescription(), editor.qualityBadge.getTooltip());
        }

        const auto* quality = processor.apvts.getParameter (params::id::quality);
        uitest::HostLog host (processor, quality->getParameterIndex());

        const auto rightButton = juce::ModifierKeys::rightButtonModifier;

        if (c.onTheBadge)
            editor.qualityBadge.mouseDown (testing_support::mouseEventAt (editor.qualityBadge, { 20.0f, 12.0f }, rightButton));
        else
            editor.faceplate.mouseDown (testing_support::mouseEventAt (editor.faceplate, { 660.0f, 630.0f }, rightButton));

        editortest::pumpMessages (100);
        auto* menu = juce::Component::getCurrentlyModalComponent();
        ASSERT_NE (menu, nullptr) << "no menu opened";

        menu->exitModalState (VarlinEditor::qualityItemId + static_cast<int> (c.picked));
        editortest::pumpMessages (100);
        ASSERT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

        EXPECT_EQ (isHigh (processor), c.picked == params::Quality::high);
        EXPECT_EQ (editor.qualityBadge.isVisible(), c.picked == params::Quality::high) << "before the next refresh";
        const auto gesture = changes ? std::vector<std::string> { "begin", "value", "end" } : std::vector<std::string> {};
        EXPECT_EQ (host.events, gesture);

        if (! changes)
        {
            EXPECT_FALSE (processor.history.canUndo()) << "an empty step";
            continue;
        }

        ASSERT_TRUE (processor.history.undo());
        EXPECT_EQ (isHigh (processor), c.before == params::Quality::high);
        EXPECT_FALSE (processor.history.canUndo()) << "more than one step";
        editor.timerCallback();
        EXPECT_EQ (editor.qualityBadge.isVisible(), c.before == params::Quality::high) << "after the undo";

        ASSERT_TRUE (processor.history.redo());
        EXPECT_EQ (isHigh (processor), c.picked == params::Quality::high);
    }
}

// Drawn over the plate, the badge changes the picture only at High and only
// where it stands, at every zoom; back at Standard the picture is the one
// the editor had before, pixel for pixel.
TEST (EditorQuality, TheBadgeShowsOnlyAtHighAndFollowsTheHost)
{
    for (const auto zoom : { 75, 100, 200 })
    {
        SCOPED_TRACE (juce::String (zoom) + " %");

        VarlinProcessor processor;
        VarlinEditor editor (processor);
        editor.setZoomPercent (zoom, false);

        const auto refreshAndRender = [&editor]
        {
            editor.timerCallback();
            return editor.createComponentSnapshot (editor.getLocalBounds());
        };

        const auto standard = refreshAndRender();
        EXPECT_FALSE (editor.qualityBadge.isVisible());

        hostSetsQuality (processor, params::Quality::high);
        const auto high = refreshAndRender();
        EXPECT_TRUE (editor.qualityBadge.isVisible());

        const auto badgeArea = editor.getLocalArea (&editor.qualityBadge, editor.qualityBadge.getLocalBounds()).expanded (1);
        const auto changed = whereTheyDiffer (standard, high);
        EXPECT_FALSE (changed.isEmpty()) << "nothing drawn at High";
        EXPECT_TRUE (badgeArea.contains (changed)) << changed.toString() << " reaches beyond the badge's " << badgeArea.toString();
        // Legible, not a speck: the two letters cover a fair part of its place.
        EXPECT_GT (testing_support::pixelsApart (standard, high, 40), changed.getWidth() * changed.getHeight() / 8);

        hostSetsQuality (processor, params::Quality::standard);
        EXPECT_EQ (testing_support::pixelsApart (standard, refreshAndRender(), 0), 0);
        EXPECT_FALSE (editor.qualityBadge.isVisible());
    }
}

// The badge is lettering cut into the Master panel's title row, in the product
// name's amber, clear of the panel's title and of every control.
TEST (EditorQuality, TheBadgeIsEngravedInTheMasterTitleRowClearOfEverythingElse)
{
    VarlinProcessor processor;
    automateParameter (processor, params::id::quality, params::choiceValue (params::Quality::high));
    VarlinEditor editor (processor);
    editor.setZoomPercent (100, false);
    ASSERT_TRUE (editor.qualityBadge.isVisible()) << "shown as the editor opens";

    testing_support::RecordingContext context { { 0, 0, 1320, 640 } };
    {
        juce::Graphics g (context);
        editor.paintEntireComponent (g, false);
    }

    const testing_support::TextRun* badge = nullptr;
    const testing_support::TextRun* title = nullptr;
    int shadows = 0;

    // Kept: the pointers below point into it.
    const auto runs = context.textRuns();

    for (const auto& run : runs)
    {
        if (run.text == "HQ" && run.fill.colour == juce::Colour (0x8c000000))
            ++shadows;
        else if (run.text == "HQ")
            badge = &run;
        else if (run.text.removeCharacters (" ") == "MASTER" && run.fill.colour != juce::Colour (0x8c000000))
            title = &run;
    }

    ASSERT_NE (badge, nullptr);
    ASSERT_NE (title, nullptr);
    EXPECT_EQ (badge->fill.colour, ui::skinStore().accent);
    EXPECT_EQ (shadows, 1) << "the engraved shadow";

    EXPECT_TRUE (editor.masterArea.toFloat().contains (badge->bounds));
    EXPECT_GT (badge->bounds.getX(), title->bounds.getRight() + 20.0f);
    EXPECT_LE (badge->bounds.getRight(), (float) editor.inMeter.getRight() + 0.5f);
    EXPECT_NEAR (badge->bounds.getCentreY(), title->bounds.getCentreY(), 2.0f);

    for (auto* child : editor.faceplate.getChildren())
    {
        if (child != &editor.qualityBadge)
        {
            EXPECT_FALSE (child->getBounds().intersects (editor.qualityBadge.getBounds())) << child->getTitle();
        }
    }
}

// The badge's tip, which is also its description, names what the host is
// told: the latency at the rate in force, none where nothing is oversampled.
TEST (EditorQuality, TheBadgesTipNamesTheLatencyAtTheRateInForce)
{
    struct Case
    {
        double sampleRate; // 0: not prepared yet
        int latency;
        const char* says;
    };

    const Case cases[] = {
        { 0.0, 33, "adds 33 samples of latency at 44.1 kHz" },
        { 44100.0, 33, "adds 33 samples of latency at 44.1 kHz" },
        { 48000.0, 19, "adds 19 samples of latency at 48 kHz" },
        { 96000.0, 5, "adds 5 samples of latency at 96 kHz" },
        { 192000.0, 0, "needs no oversampling and adds no latency" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);

        VarlinProcessor processor;
        automateParameter (processor, params::id::quality, params::choiceValue (params::Quality::high));

        if (c.sampleRate > 0.0)
            offline::prepare (processor, c.sampleRate, 512);

        processor.apvts.copyState(); // as the tree's timer would: the values reach its state, which the latency follows

        VarlinEditor editor (processor);
        editor.timerCallback();

        EXPECT_EQ (processor.getLatencySamples(), c.latency);
        const auto tip = editor.qualityBadge.getTooltip();
        EXPECT_TRUE (tip.startsWith ("Quality: High.")) << tip;
        EXPECT_TRUE (tip.contains (c.says)) << tip;
        EXPECT_TRUE (tip.contains ("Right-click")) << "where to change it: " << tip;
        EXPECT_EQ (editor.qualityBadge.getDescription(), tip);
    }

    // A rate the host sets while the editor is open reaches the tip on the next refresh.
    VarlinProcessor processor;
    automateParameter (processor, params::id::quality, params::choiceValue (params::Quality::high));
    VarlinEditor editor (processor);
    offline::prepare (processor, 48000.0, 512);
    editor.timerCallback();
    EXPECT_TRUE (editor.qualityBadge.getTooltip().contains ("19 samples of latency at 48 kHz")) << editor.qualityBadge.getTooltip();
}
