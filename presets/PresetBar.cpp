#include "presets/PresetBar.h"

#include "art/ArtPainters.h"
#include "presets/PresetBank.h"
#include "ui/FontCompat.h"
#include "ui/Palette.h"

#include <MoxenArt.h>

#include <cmath>

namespace presets
{
namespace
{
    constexpr int refreshIntervalMs = 166;
    constexpr float editedTolerance = 0.0001f;

    const juce::Colour recessFill { 0xff0b0a09 };

    bool differsFromSnapshot (const std::vector<float>& values, const std::vector<float>& snapshot)
    {
        const auto count = std::min (values.size(), snapshot.size());

        for (size_t i = 0; i < count; ++i)
            if (std::abs (values[i] - snapshot[i]) > editedTolerance)
                return true;

        return false;
    }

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
    const auto index = bank->current();
    return juce::isPositiveAndBelow (index, (int) bank->table.size()) ? index : -1;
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
    const auto count = (int) bank->table.size();

    // Only the left button steps or opens; a right-click must not load anything.
    if (count == 0 || ! event.mods.isLeftButtonDown())
        return;

    // A damaged index beyond the table counts as "no preset", so the arrows
    // start from either end of the list instead of from a meaningless position.
    const auto current = currentInTable();
    const auto x = event.getPosition().x;

    if (x < arrowZoneWidth)
        loadFromBar (current < 0 ? count - 1 : (current + count - 1) % count);
    else if (x > getWidth() - arrowZoneWidth)
        loadFromBar (current < 0 ? 0 : (current + 1) % count);
    else
        showMenu();
}

void PresetBar::loadFromBar (int index)
{
    bank->load (index);
    edited = false;
    repaint();
}

juce::PopupMenu PresetBar::createMenu() const
{
    const auto current = currentInTable();

    juce::PopupMenu menu;
    juce::String lastCategory;

    for (int index = 0; index < (int) bank->table.size(); ++index)
    {
        const auto& preset = bank->table[(size_t) index];

        if (preset.category != lastCategory)
        {
            menu.addSectionHeader (preset.category.toUpperCase());
            lastCategory = preset.category;
        }

        menu.addItem (index + 1, preset.name, true, index == current);
    }

    return menu;
}

void PresetBar::showMenu()
{
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (2);

    menuOpen = true;
    createMenu().showMenuAsync (options,
                                [safeThis = juce::Component::SafePointer<PresetBar> (this)] (int result)
                                {
                                    if (auto* bar = safeThis.getComponent())
                                        bar->menuFinished (result);
                                });
}

void PresetBar::menuFinished (int result)
{
    menuOpen = false;

    if (result > 0)
        loadFromBar (result - 1);
}

void PresetBar::timerCallback()
{
    if (menuOpen && ! isShowing())
    {
        juce::PopupMenu::dismissAllActiveMenus();
        menuOpen = false;
    }

    const auto isEditedNow = bank->current() >= 0 && ! bank->snapshot.empty()
                             && differsFromSnapshot (bank->values(), bank->snapshot);
    const auto current = bank->current();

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
               juce::ImageCache::getFromMemory (MoxenArt::recess2_png, MoxenArt::recess2_pngSize),
               { 0.5f, 0.5f, w, h },
               28);

    if (hovering)
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0x80));
        g.drawRoundedRectangle ({ 3.0f, 3.0f, juce::jmax (w - 5.0f, 0.0f), juce::jmax (h - 5.0f, 0.0f) }, 6.0f, 1.0f);
    }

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
        const auto& preset = bank->table[(size_t) current];
        bigText = preset.name.toUpperCase();
        smallText = preset.category.toUpperCase() + (edited ? "  -  EDITED" : "");
    }

    auto textArea = juce::Rectangle<float> (leftStart + leftZone, 0.5f, rightStart - (leftStart + leftZone), h);

    if (smallText.isNotEmpty())
    {
        const auto topHeight = 0.42f * h;
        g.setFont (ui::makeFont (9.0f, true).withExtraKerningFactor (0.12f));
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

    g.setFont (ui::makeFont (13.0f, true).withExtraKerningFactor (0.08f));
    g.setColour (current >= 0 ? ui::colours::text : ui::colours::dim);
    g.drawFittedText (bigText, nameArea, juce::Justification::centred, 1, 0.8f);
}
} // namespace presets
