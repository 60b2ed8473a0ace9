#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
/** The faceplate's look-and-feel: stock widget colours, dot-ringed knobs and
    lit push-buttons with lamps. */
class VarlinLook : public juce::LookAndFeel_V4
{
public:
    VarlinLook();
    ~VarlinLook() override;

    void drawToggleButton (juce::Graphics& g,
                           juce::ToggleButton& button,
                           bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    juce::Font getLabelFont (juce::Label& label) override;

    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPosProportional,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;

    // The slider that asked for the label takes ownership of it.
    juce::Label* createSliderTextBox (juce::Slider& slider) override;

    /** Where drawRotarySlider() puts the knob's artwork in the slider's area,
        and how it draws it there. */
    static juce::Rectangle<float> knobArtArea (juce::Rectangle<int> sliderArea);
    static void paintKnobArt (juce::Graphics& g, juce::Rectangle<float> area, bool enabled);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarlinLook)
};
} // namespace ui
