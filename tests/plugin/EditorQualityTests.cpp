// The quality has no control of its own on the faceplate: it is chosen from
// the background's right-click menu.

#include "params/Parameters.h"
#include "plugin/EditorSettings.h"
#include "plugin/EditorTestSupport.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/MouseEvents.h"
#include "support/ProcessorHarness.h"
#include "tests/ui/UiTestSupport.h"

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
// the undo history one step.
TEST (DisplayOnlyQuality, PickingFromTheRightClickMenuIsOneHostGestureAndOneUndoStep)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "needs an X display";

    struct Case
    {
        const char* name;
        params::Quality before;
        params::Quality picked;
    };

    const Case cases[] = {
        { "Standard to High", params::Quality::standard, params::Quality::high },
        { "High to Standard", params::Quality::high, params::Quality::standard },
        { "High to High", params::Quality::high, params::Quality::high },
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
        const auto* quality = processor.apvts.getParameter (params::id::quality);
        uitest::HostLog host (processor, quality->getParameterIndex());

        editor.faceplate.mouseDown (testing_support::mouseEventAt (editor.faceplate, { 660.0f, 630.0f }, juce::ModifierKeys::rightButtonModifier));
        editortest::pumpMessages (100);
        auto* menu = juce::Component::getCurrentlyModalComponent();
        ASSERT_NE (menu, nullptr) << "no menu opened";

        menu->exitModalState (VarlinEditor::qualityItemId + static_cast<int> (c.picked));
        editortest::pumpMessages (100);
        ASSERT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

        EXPECT_EQ (isHigh (processor), c.picked == params::Quality::high);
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

        ASSERT_TRUE (processor.history.redo());
        EXPECT_EQ (isHigh (processor), c.picked == params::Quality::high);
    }
}
