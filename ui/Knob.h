#pragma once

#include "ui/LayerCache.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace ui
{
struct RackSkin;

/** The knob's rotary slider: vertical or horizontal drags turn it, Shift-drag
    and Shift-wheel at a tenth of the speed; Ctrl-click (or Alt-click) resets
    it to its default as a double-click does.

    With the keyboard focus: the arrow keys move a fiftieth of the knob's
    travel (Shift: one step of the parameter), Page Up/Down a tenth, Home/End
    to the ends, Enter opens the value box. When the value box closes, the
    keyboard focus comes back to the knob. */
class KnobSlider : public juce::Slider
{
public:
    KnobSlider();

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;

    /** How many times slower a drag or wheel turn moves with Shift held. */
    static constexpr double fineDivisor = 10.0;

    /** Shares of the knob's travel (normalised, so skewed knobs feel even)
        that an arrow key and Page Up/Down move. */
    static constexpr double arrowTravel = 1.0 / 50.0;
    static constexpr double pageTravel = 1.0 / 10.0;

    /** Called just after each wheel notch or key step, so that the undo
        history can group a burst of them into one step. */
    std::function<void()> onNudged;

    /** The knob's artwork, which only moves when the knob is resized; the
        look-and-feel draws it through this cache, shared by knobs of a size. */
    static constexpr const char* knobLayerName = "knob";
    LayerCache knobLayer { false, knobLayerName };

private:
    void childrenChanged() override;
    void valueBoxClosed();
    void stepByTravel (double travel);
    void stepByInterval (int direction);
    void nudge (const std::function<void()>& change);

    bool dragging = false;
    juce::Point<float> lastDragPosition;
    double dragProportion = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobSlider)
};

/** A captioned rotary control with its value read-out, bound to one parameter. */
class Knob : public juce::Component
{
public:
    /** An ID missing from the tree leaves the knob as a free, unbound slider. */
    Knob (juce::AudioProcessorValueTreeState& state,
          const juce::String& parameterId,
          const juce::String& caption,
          juce::Colour colour,
          bool bipolar);
    ~Knob() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Draws the layers an enabled knob of `size` captioned `caption` keeps
        under `skin` (its caption and its knob's artwork), as its paint would
        where g's transform is `toDevice`, and adds them to `layers` (see
        ui/Preparation.h). Any thread. */
    static void drawLayersAhead (std::vector<LayerCache::Drawn>& layers, juce::Point<int> size, const juce::String& caption, const RackSkin& skin, const juce::AffineTransform& toDevice);

    KnobSlider slider;
    juce::String caption;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;

private:
    static juce::Rectangle<float> captionArea (juce::Point<int> size);
    static juce::Colour captionColour (bool enabled, const RackSkin& skin);
    static juce::int64 captionKey (const juce::String& caption, juce::Colour colour);
    static void paintCaption (juce::Graphics& g, const juce::String& caption, juce::Rectangle<float> area, juce::Colour colour);

    static constexpr const char* captionLayerName = "knob caption";
    LayerCache captionLayer { false, captionLayerName };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
} // namespace ui
