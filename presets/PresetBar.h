#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace presets
{
class Bank;

/** The recessed display that shows the current factory preset and its edited
    state, steps through the presets with two arrows and offers them all in a
    sectioned menu. It drives the bank directly. With the keyboard focus,
    Enter or Space opens the menu. */
class PresetBar : public juce::Component, public juce::SettableTooltipClient, public juce::Timer
{
public:
    PresetBar (Bank& presetBank, juce::Colour accentColour);
    ~PresetBar() override;

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** The menu a press between the arrows shows: one section per category,
        item ID = preset index + 1, the current preset ticked. */
    juce::PopupMenu createMenu() const;

    bool isEdited() const noexcept { return edited; }
    bool isMenuOpen() const noexcept { return menuOpen; }

    static constexpr int arrowZoneWidth = 30;

private:
    /** The stored preset index if it names a preset of the table, else -1. */
    int currentInTable() const;
    void loadFromBar (int index);
    void stepFromBar (int direction);
    void showMenu();
    void menuFinished (int result);

    Bank* bank;
    juce::Colour accent;
    bool hovering = false;
    bool edited = false;
    bool menuOpen = false;
    int shownIndex = -2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBar)
};
} // namespace presets
