#pragma once

#include "params/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetBar.h"
#include "ui/GrMeter.h"
#include "ui/Knob.h"
#include "ui/LayerCache.h"
#include "ui/LevelMeter.h"
#include "ui/Preparation.h"
#include "ui/Segmented.h"
#include "ui/Surface.h"
#include "ui/Switch.h"
#include "ui/VarlinLook.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

/** The plug-in's window: a 1320 x 640 rack faceplate with every control bound
    to its parameter and live meters refreshed about 30 times a second.

    The faceplate is laid out once at its design size and scaled as a whole, so
    any zoom (or a size the host or window manager forces on the window) shows
    the same faceplate, letterboxed when the window's shape differs. */
class VarlinEditor : public juce::AudioProcessorEditor, public juce::Timer, private juce::FocusChangeListener
{
public:
    explicit VarlinEditor (VarlinProcessor& p);
    ~VarlinEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& event) override;

    static constexpr int editorWidth = 1320;
    static constexpr int editorHeight = 640;

    /** Resizes the editor to a zoom step, whatever the screen; `remember` stores
        it in the user's settings. */
    void setZoomPercent (int percent, bool remember);
    int getZoomPercent() const noexcept { return zoomPercent; }

    /** The zoom steps (item ID = percent); steps larger than the screen are
        shown disabled. */
    juce::PopupMenu createZoomMenu() const;

    /** What the faceplate's background offers on a right-click: the zoom steps,
        then the quality, with the one in force ticked (item ID = qualityItemId
        + the choice's index). */
    juce::PopupMenu createBackgroundMenu() const;
    static constexpr int qualityItemId = 1000;

    /** Sets the quality as an edit made in the editor: one gesture, which the
        host records and the undo history takes. */
    void chooseQuality (params::Quality quality);

    /** Room kept around the editor for its window's frame: the title bar and
        borders, and a host's own bars around a plug-in's editor. */
    static constexpr int windowFrameWidth = 40;
    static constexpr int windowFrameHeight = 120;

    /** Whether the editor at a zoom step, with room for its window's frame, fits
        in `usableArea` (a display less its panels). An empty area (no display
        known) limits nothing. */
    static bool zoomFits (int percent, juce::Rectangle<int> usableArea);

    /** The largest zoom step up to `percent` that fits in `usableArea`; the
        smallest step when none does. */
    static int largestZoomThatFits (int percent, juce::Rectangle<int> usableArea);

    /** The usable area of the display the editor is on (the main display's
        before the editor shows), or an empty one when no display is known. */
    juce::Rectangle<int> usableScreenArea() const;

    /** The interactive controls in Tab order: the header left to right, then the
        FET, Master and Opto sections, each top to bottom. */
    std::vector<juce::Component*> focusOrder() const;

    /** The control the focus ring is drawn around, or nullptr when the ring is hidden. */
    juce::Component* focusRingTarget() const;

    /** Holds every control at the design size; scaled to the editor's size. */
    class Faceplate : public juce::Component
    {
    public:
        explicit Faceplate (VarlinEditor& e)
            : editor (e) {}
        void paintOverChildren (juce::Graphics& g) override;
        std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
        void mouseDown (const juce::MouseEvent& event) override;

    private:
        VarlinEditor& editor;
    };

    /** The rack skin every editor writes into the shared store when it opens. */
    static ui::RackSkin faceplateSkin();

    /** Draws the layers the first editor's first paint on `device` would
        draw and share (faceplate, meters, knobs), as the plug-in does ahead
        when it loads (ui/Preparation.h): for the editor's layout and the
        product's skin, at the zoom the user's settings hold. Any thread. */
    static std::vector<ui::LayerCache::Drawn> drawLayersAhead (const ui::preparation::Device& device, const std::atomic<bool>& cancelled);

    /** What faceplateTransform() is for an editor of this size. */
    static juce::AffineTransform faceplateTransformFor (int width, int height);

    /** The plate's mark that the saturation runs oversampled: lettering in the
        product name's amber, shown only while Quality is High. It is no
        control: a click on it is a click on the plate. */
    class QualityBadge : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        QualityBadge();
        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& event) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        static constexpr const char* text = "HQ";
    };

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // First, before any font or image is touched: see ui/Preparation.h.
    ui::preparation::Wait preparation;

    // The controls are public so that tests and the snapshot renderer can
    // reach them; nothing else in the product touches them.
    VarlinProcessor& proc;
    ui::VarlinLook look;
    Faceplate faceplate { *this };

    ui::Switch fetOn;
    ButtonAttachment fetOnAttachment;
    ui::GrMeter fetMeter;
    ui::Segmented fetRatio;
    ui::Knob fetInput;
    ui::Knob fetOutput;
    ui::Knob fetAttack;
    ui::Knob fetRelease;

    ui::Switch optoOn;
    ButtonAttachment optoOnAttachment;
    ui::GrMeter optoMeter;
    ui::Segmented optoMode;
    ui::Knob optoPeak;
    ui::Knob optoGain;

    ui::Segmented routing;
    ui::Knob mix;
    ui::Knob balance;
    ui::Knob output;
    ui::Switch scHpf;
    ButtonAttachment scHpfAttachment;
    ui::Switch compareButton;
    ui::Switch gainMatchButton;
    ButtonAttachment compareAttachment;
    ButtonAttachment gainMatchAttachment;
    ui::LevelMeter inMeter;
    ui::LevelMeter outMeter;
    QualityBadge qualityBadge;

    juce::Rectangle<int> fetArea;
    juce::Rectangle<int> optoArea;
    juce::Rectangle<int> masterArea;

    std::unique_ptr<presets::PresetBar> presetBar;

    // Shows the controls' tooltips on hover; a child of the editor, so it
    // works inside hosts that do not like extra desktop windows.
    juce::TooltipWindow tooltipWindow { nullptr, 700 };

    /** Maps the faceplate's design coordinates into the editor: a uniform scale,
        centred when the editor's shape differs from the faceplate's. */
    juce::AffineTransform faceplateTransform() const;

private:
    void globalFocusChanged (juce::Component* focused) override;
    void setUpAccessibility();
    void showBackgroundMenu();
    void followQuality();
    void updateBalanceTooltip();
    void layoutFaceplate();
    static void paintPlate (juce::Graphics& g, const ui::RackSkin& skin, juce::Rectangle<int> fetArea, juce::Rectangle<int> optoArea, juce::Rectangle<int> masterArea);
    void refreshGrMeter (ui::GrMeter& meter, const char* switchId, float publishedDb);

    // Everything paint() draws depends only on the layout, so it is drawn once per scale.
    static constexpr const char* plateLayerName = "faceplate";
    ui::LayerCache plateLayer { true, plateLayerName };

    static constexpr const char* fetMeterTitle = "FET";
    static constexpr const char* optoMeterTitle = "OPTO";

    int zoomPercent = 100;
    double qualityTipRate = 0.0; // the sample rate the quality badge's tooltip names
    bool keyboardNavigation = false; // the focus ring shows only after a key moved the focus
    bool tookFocusInStandalone = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarlinEditor)
};
