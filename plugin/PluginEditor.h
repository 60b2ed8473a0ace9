#pragma once

#include "plugin/PluginProcessor.h"
#include "presets/PresetBar.h"
#include "ui/GrMeter.h"
#include "ui/Knob.h"
#include "ui/LevelMeter.h"
#include "ui/Segmented.h"
#include "ui/Surface.h"
#include "ui/VarlinLook.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The plug-in's window: a fixed 1320 x 640 rack faceplate with every control
    bound to its parameter and live meters refreshed about 30 times a second. */
class VarlinEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit VarlinEditor (VarlinProcessor& p);
    ~VarlinEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    static constexpr int editorWidth = 1320;
    static constexpr int editorHeight = 640;

    /** The rack skin every editor writes into the shared store when it opens. */
    static ui::RackSkin faceplateSkin();

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // The controls are public so that tests and the snapshot renderer can
    // reach them; nothing else in the product touches them.
    VarlinProcessor& proc;
    ui::VarlinLook look;

    juce::ToggleButton fetOn;
    ButtonAttachment fetOnAttachment;
    ui::GrMeter fetMeter;
    ui::Segmented fetRatio;
    ui::Knob fetInput;
    ui::Knob fetOutput;
    ui::Knob fetAttack;
    ui::Knob fetRelease;

    juce::ToggleButton optoOn;
    ButtonAttachment optoOnAttachment;
    ui::GrMeter optoMeter;
    ui::Segmented optoMode;
    ui::Knob optoPeak;
    ui::Knob optoGain;

    ui::Segmented routing;
    ui::Knob mix;
    ui::Knob balance;
    ui::Knob output;
    juce::ToggleButton scHpf;
    ButtonAttachment scHpfAttachment;
    juce::ToggleButton compareButton;
    juce::ToggleButton gainMatchButton;
    ButtonAttachment compareAttachment;
    ButtonAttachment gainMatchAttachment;
    ui::LevelMeter inMeter;
    ui::LevelMeter outMeter;

    juce::Rectangle<int> fetArea;
    juce::Rectangle<int> optoArea;
    juce::Rectangle<int> masterArea;

    std::unique_ptr<presets::PresetBar> presetBar;

    // Shows the controls' tooltips on hover; a child of the editor, so it
    // works inside hosts that do not like extra desktop windows.
    juce::TooltipWindow tooltipWindow { nullptr, 700 };

private:
    void updateBalanceTooltip();
    void refreshGrMeter (ui::GrMeter& meter, const char* switchId, float publishedDb);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarlinEditor)
};
