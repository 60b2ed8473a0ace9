/*
 * Draws the current preset, turns clicks and keys into loads or a menu, and tells screen readers
 * what is shown. The bank holds the real state; the bar keeps only a copy of the edited flag and
 * the last index seen, which the timer compares with the bank so that changes made elsewhere reach
 * the display. The menu runs asynchronously: showMenu() sets menuOpen and returns, and
 * menuFinished() later clears it and loads the choice.
 */
#include "presets/PresetBar.h"

#include "art/ArtPainters.h"
#include "presets/PresetBank.h"
#include "ui/FontCompat.h"
#include "ui/Palette.h"
#include "ui/Surface.h"

#include <MoxenArt.h>

#include <cmath>

namespace presets
{
namespace
{
    constexpr int refreshIntervalMs = 166;

    const juce::Colour recessFill { 0xff0b0a09 };

    // The flat back stands 2.7 behind cx and the tip 3.6 ahead of it, so an arrow is 6.3 wide and
    // 9 high. Pointing left at cx = 17.5, it runs from 20.2 to a tip at 13.9.
    juce::Path arrow (float cx, float cy, bool pointsLeft)
    {
        const auto back = pointsLeft ? 2.7f : -2.7f;
        const auto tip = pointsLeft ? -3.6f : 3.6f;

        juce::Path path;
        path.addTriangle (cx + back, cy - 4.5f, cx + back, cy + 4.5f, cx + tip, cy);
        return path;
    }
} // namespace

PresetBar::PresetBar (Bank& presetBank, juce::Colour accentColour)
    : bank (&presetBank)
    , accent (accentColour)
{
    setTooltip ("Starting points for vocals, bass, guitar, drums and more. Click for the list, or use the arrows.");
    startTimer (refreshIntervalMs);
}

PresetBar::~PresetBar()
{
    // A menu left open would otherwise outlive the bar it belongs to.
    if (menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();

    stopTimer();
}

int PresetBar::currentInTable() const
{
    // The stored index can lie outside the table after a restore; folding that into -1 lets the
    // callers index the bank without a null check.
    const auto index = bank->current();
    return juce::isPositiveAndBelow (index, bank->size()) ? index : -1;
}

void PresetBar::mouseEnter (const juce::MouseEvent&)
{
    hovering = true;
    repaint();
}

void PresetBar::mouseExit (const juce::MouseEvent&)
{
    hovering = false;
    repaint();
}

void PresetBar::mouseDown (const juce::MouseEvent& event)
{
    // Only the left button steps or opens; a right-click must not load anything.
    if (bank->size() == 0 || ! event.mods.isLeftButtonDown())
        return;

    // In a bar 200 wide, x below 30 steps back, x above 170 steps on, and 30 to 170 opens the
    // menu.
    const auto x = event.getPosition().x;

    if (x < arrowZoneWidth)
        stepFromBar (-1);
    else if (x > getWidth() - arrowZoneWidth)
        stepFromBar (1);
    else
        showMenu();
}

bool PresetBar::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();

    // Returning false leaves the key to other components, so shortcuts with a modifier and an
    // empty bank do not swallow it.
    if (bank->size() == 0 || key.getModifiers().isAnyModifierKeyDown()
        || (code != juce::KeyPress::returnKey && code != juce::KeyPress::spaceKey))
        return false;

    // With the menu already open the key is still consumed, but no second menu is stacked on the
    // first.
    if (! menuOpen)
        showMenu();

    return true;
}

void PresetBar::loadFromBar (int index)
{
    bank->load (index);
    // Cleared here rather than at the next timer tick, or the new name could show the former
    // preset's edited mark for up to 166 ms.
    edited = false;
    repaint();
}

void PresetBar::stepFromBar (int direction)
{
    bank->step (direction);
    edited = false;
    repaint();
}

juce::PopupMenu PresetBar::createMenu() const
{
    const auto current = currentInTable();

    juce::PopupMenu menu;
    juce::String lastCategory;

    for (int index = 0; index < bank->size(); ++index)
    {
        const auto& preset = *bank->presetAt (index);

        // A header is added whenever the category differs from the previous item's, so a category
        // split into two runs would get two headers.
        if (preset.category != lastCategory)
        {
            menu.addSectionHeader (preset.category.toUpperCase());
            lastCategory = preset.category;
        }

        // IDs start at 1 because JUCE reports 0 for a menu closed without a choice; menuFinished()
        // takes the 1 off again.
        menu.addItem (index + 1, preset.name, true, index == current);
    }

    return menu;
}

void PresetBar::showMenu()
{
    // One column, scrolling when it is taller than the screen: split into
    // columns, a section's header could end one column and its items start the next.
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (1);

    // A menu without a parent window takes JUCE's default look unless given the bar's.
    auto menu = createMenu();
    menu.setLookAndFeel (&getLookAndFeel());

    menuOpen = true;
    // The bar can be deleted before the menu reports back, so the callback holds a SafePointer and
    // does nothing once the bar is gone.
    menu.showMenuAsync (options,
                        [safeThis = juce::Component::SafePointer<PresetBar> (this)] (int result)
                        {
                            if (auto* bar = safeThis.getComponent())
                                bar->menuFinished (result);
                        });
}

void PresetBar::menuFinished (int result)
{
    menuOpen = false;

    // Result 5 loads preset 4; 0 means the menu was dismissed and leaves the current preset alone.
    if (result > 0)
        loadFromBar (result - 1);
}

void PresetBar::timerCallback()
{
    // A bar that has been hidden must not leave its menu floating. The flag is cleared at once,
    // without waiting for the menu's callback.
    if (menuOpen && ! isShowing())
    {
        juce::PopupMenu::dismissAllActiveMenus();
        menuOpen = false;
    }

    const auto isEditedNow = bank->isEdited();
    const auto current = bank->current();

    // shownIndex starts at -2, while current() gives -1 when nothing is stored, so even then the
    // first tick repaints.
    if (isEditedNow != edited || current != shownIndex)
    {
        edited = isEditedNow;
        shownIndex = current;
        repaint();
    }
}

void PresetBar::paint (juce::Graphics& g)
{
    const auto w = (float) juce::jmax (getWidth() - 1, 0);
    const auto h = (float) juce::jmax (getHeight() - 1, 0);

    g.setColour (recessFill);
    g.fillRoundedRectangle ({ 2.5f, 2.5f, juce::jmax (w - 4.0f, 0.0f), juce::jmax (h - 4.0f, 0.0f) }, 6.0f);

    art::nine (g,
               art::image (MoxenArt::recess2_png, MoxenArt::recess2_pngSize),
               { 0.5f, 0.5f, w, h },
               28);

    if (hovering)
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0x80));
        g.drawRoundedRectangle ({ 3.0f, 3.0f, juce::jmax (w - 5.0f, 0.0f), juce::jmax (h - 5.0f, 0.0f) }, 6.0f, 1.0f);
    }

    // At width 200, w is 199 and inner 191: the left zone spans 4.5 to 30.5, the right one 169.5
    // to 195.5, and the text gets the 139 between. When space runs short the left zone is served
    // first: at width 40 the right one shrinks to 5 and the text area to 0.
    const auto inner = juce::jmax (w - 8.0f, 0.0f);
    const auto leftZone = juce::jmin (inner, 26.0f);
    const auto rightZone = juce::jmin (inner - leftZone, 26.0f);
    const auto leftStart = 4.5f;
    const auto rightEnd = 4.5f + inner;
    const auto rightStart = rightEnd - rightZone;
    const auto cy = 0.5f + h / 2.0f;

    g.setColour (ui::colours::dim);
    g.fillPath (arrow (leftStart + leftZone / 2.0f, cy, true));
    g.fillPath (arrow (rightStart + rightZone / 2.0f, cy, false));

    const auto current = currentInTable();
    juce::String bigText ("PRESETS");
    juce::String smallText;

    if (current >= 0)
    {
        const auto& preset = *bank->presetAt (current);
        bigText = preset.name.toUpperCase();
        smallText = preset.category.toUpperCase() + (edited ? "  -  EDITED" : "");
    }

    auto textArea = juce::Rectangle<float> (leftStart + leftZone, 0.5f, rightStart - (leftStart + leftZone), h);

    if (smallText.isNotEmpty())
    {
        // The small line ends where the name begins: at height 40, h is 39 and topHeight 16.38, so
        // the line covers 3.5 to 16.88 and the name starts at 0.5 + 16.38 = 16.88. Without a small
        // line the name has the full height.
        const auto topHeight = 0.42f * h;
        g.setFont (ui::engraved (9.0f, true, 0.12f));
        g.setColour (accent.withAlpha ((juce::uint8) 0xd9));
        g.drawText (smallText,
                    juce::Rectangle<float> (textArea.getX(), 3.5f, textArea.getWidth(), juce::jmax (topHeight - 3.0f, 0.0f)),
                    juce::Justification::centred,
                    true);
        textArea.removeFromTop (topHeight);
    }

    const juce::Rectangle<int> nameArea (juce::roundToInt (textArea.getX()),
                                         juce::roundToInt (textArea.getY()),
                                         juce::roundToInt (textArea.getWidth()),
                                         juce::roundToInt (textArea.getHeight()));

    g.setFont (ui::engraved (13.0f, true, 0.08f));
    g.setColour (current >= 0 ? ui::colours::text : ui::colours::dim);
    g.drawFittedText (bigText, nameArea, juce::Justification::centred, 1, 0.8f);
}

namespace
{
    /** Screen readers hear the preset shown in the display. */
    class ShownPreset : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit ShownPreset (const PresetBar& b, const Bank& presetBank)
            : bar (b), bank (presetBank) {}

        bool isReadOnly() const override { return true; }
        void setValueAsString (const juce::String&) override {}

        juce::String getCurrentValueAsString() const override
        {
            // The name is read from the bank on each call, but the edited state is the bar's copy,
            // so the spoken mark agrees with the painted one.
            const auto* preset = bank.currentPreset();
            return (preset != nullptr ? preset->name : juce::String ("No preset")) + (bar.isEdited() ? " (edited)" : "");
        }

    private:
        const PresetBar& bar;
        const Bank& bank;
    };
} // namespace

std::unique_ptr<juce::AccessibilityHandler> PresetBar::createAccessibilityHandler()
{
    // The component owns its handler, so the captured this and the references in ShownPreset are
    // not used after the bar has gone.
    return std::make_unique<juce::AccessibilityHandler> (*this,
                                                         juce::AccessibilityRole::comboBox,
                                                         juce::AccessibilityActions().addAction (juce::AccessibilityActionType::showMenu, [this]
                                                                                                 { showMenu(); }),
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<ShownPreset> (*this, *bank) });
}
} // namespace presets
