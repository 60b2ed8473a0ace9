// Pop-up menus open real windows, so these tests need an X server. Without one
// they skip; EditorWindows.MenusUnderAnXServer runs them again under Xvfb.

#include "plugin/EditorTestSupport.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetBar.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
struct DisplayOnlyPresetMenu : ::testing::Test
{
    void SetUp() override
    {
        if (! editortest::hasDisplay())
            GTEST_SKIP() << "needs an X display";

        bar.setSize (210, 38);
        bar.addToDesktop (0);
        bar.setVisible (true);
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        editortest::pumpMessages (50);
    }

    static juce::Component* openMenu()
    {
        return juce::Component::getCurrentlyModalComponent();
    }

    VarlinProcessor processor;
    presets::PresetBar bar { processor.bank, ui::colours::fet };
};
} // namespace

TEST_F (DisplayOnlyPresetMenu, PressBetweenTheArrowsOpensTheMenuAndPickingLoads)
{
    struct Case
    {
        float x;
        int pickedId;
    };

    // x = 30 and x = 180 are the first and last pixels that open the menu on a 210-pixel bar.
    for (const auto& c : { Case { 30.0f, 4 }, Case { 180.0f, 17 }, Case { 105.0f, 1 } })
    {
        editortest::pressAt (bar, c.x, 19.0f);
        ASSERT_TRUE (bar.isMenuOpen()) << c.x;
        auto* menu = openMenu();
        ASSERT_NE (menu, nullptr) << c.x;

        menu->exitModalState (c.pickedId);
        editortest::pumpMessages (100);

        EXPECT_FALSE (bar.isMenuOpen());
        EXPECT_EQ (processor.bank.current(), c.pickedId - 1);
        EXPECT_EQ (openMenu(), nullptr);
    }
}

// With the keyboard focus, Enter or Space opens the list; it is one column,
// so that no section header can end a column with its presets in the next,
// even at 200 % where the list is taller than the screen.
TEST_F (DisplayOnlyPresetMenu, EnterOrSpaceOpensTheListInOneColumn)
{
    juce::Component zoomed;
    zoomed.setSize (420 + 40, 76 + 40);
    zoomed.addAndMakeVisible (bar);
    bar.setTopLeftPosition (10, 10);
    bar.setTransform (juce::AffineTransform::scale (2.0f));
    zoomed.addToDesktop (0);
    zoomed.setVisible (true);

    struct Case
    {
        juce::KeyPress key;
        bool opens;
    };

    const Case cases[] = {
        { juce::KeyPress (juce::KeyPress::returnKey), true },
        { juce::KeyPress (juce::KeyPress::spaceKey), true },
        { juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0), false },
        { juce::KeyPress ('a'), false },
    };

    for (const auto& c : cases)
    {
        const auto name = c.key.getTextDescription();
        EXPECT_EQ (bar.keyPressed (c.key), c.opens) << name;
        EXPECT_EQ (bar.isMenuOpen(), c.opens) << name;

        if (! c.opens)
            continue;

        auto* menu = openMenu();
        ASSERT_NE (menu, nullptr) << name;
        std::set<int> columnLefts;

        for (auto* item : menu->getChildren())
            if (item->isVisible())
                columnLefts.insert (item->getX());

        EXPECT_EQ (columnLefts.size(), 1u) << name;

        juce::PopupMenu::dismissAllActiveMenus();
        editortest::pumpMessages (100);
        EXPECT_FALSE (bar.isMenuOpen()) << name;
    }
}

TEST_F (DisplayOnlyPresetMenu, DismissingLoadsNothing)
{
    processor.bank.load (9);
    processor.apvts.getParameter (params::id::mix)->setValueNotifyingHost (0.3f);

    editortest::pressAt (bar, 100.0f, 19.0f);
    ASSERT_NE (openMenu(), nullptr);

    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    editortest::pumpMessages (100);

    EXPECT_FALSE (bar.isMenuOpen());
    EXPECT_EQ (processor.bank.current(), 9);
    EXPECT_FLOAT_EQ (processor.apvts.getParameter (params::id::mix)->getValue(), 0.3f);
}

TEST_F (DisplayOnlyPresetMenu, HidingTheBarClosesItsMenuOnTheNextRefresh)
{
    editortest::pressAt (bar, 100.0f, 19.0f);
    ASSERT_NE (openMenu(), nullptr);

    bar.setVisible (false);
    bar.timerCallback();
    editortest::pumpMessages (100);

    EXPECT_FALSE (bar.isMenuOpen());
    EXPECT_EQ (openMenu(), nullptr);
    EXPECT_EQ (processor.bank.current(), -1);
}

TEST (DisplayOnlyEditor, ClosingTheEditorWhileThePresetMenuIsOpenAppliesNothing)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "needs an X display";

    VarlinProcessor processor;
    const auto before = processor.bank.values();

    {
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded());
        editor->addToDesktop (0);
        editor->setVisible (true);

        auto& bar = *dynamic_cast<VarlinEditor&> (*editor).presetBar;
        editortest::pressAt (bar, 105.0f, 19.0f);
        ASSERT_NE (juce::Component::getCurrentlyModalComponent(), nullptr);
    }

    editortest::pumpMessages (300);

    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_EQ (processor.bank.current(), -1);
    EXPECT_EQ (processor.bank.values(), before);
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

TEST (DisplayOnlyEditor, PresetMenuTakesTheEditorsLook)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "needs an X display";

    VarlinProcessor processor;
    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded());
    editor->addToDesktop (0);
    editor->setVisible (true);

    auto& bar = *dynamic_cast<VarlinEditor&> (*editor).presetBar;
    editortest::pressAt (bar, 105.0f, 19.0f);

    // The menu is up once the press returns; it is read at once, as messages
    // could close it: JUCE dismisses a menu when another process takes the
    // foreground, as a test running beside this one on the same display may.
    auto* menu = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE (menu, nullptr);

    // The menu window is a desktop window with no parent, so only the look it was
    // given decides its colours; JUCE's default would paint it 0x323e44.
    const auto faceplateBackground = editor->getLookAndFeel().findColour (juce::PopupMenu::backgroundColourId);
    const auto defaultBackground = juce::LookAndFeel_V4().findColour (juce::PopupMenu::backgroundColourId);
    ASSERT_NE (faceplateBackground, defaultBackground);

    const auto image = menu->createComponentSnapshot (menu->getLocalBounds());
    const auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()) <= 12;
    };

    int faceplatePixels = 0, defaultPixels = 0, total = 0;

    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2, ++total)
        {
            const auto pixel = image.getPixelAt (x, y);
            faceplatePixels += near (pixel, faceplateBackground) ? 1 : 0;
            defaultPixels += near (pixel, defaultBackground) ? 1 : 0;
        }

    EXPECT_GT (faceplatePixels, total / 2);
    EXPECT_EQ (defaultPixels, 0);

    juce::PopupMenu::dismissAllActiveMenus();
    editortest::pumpMessages (50);
}
