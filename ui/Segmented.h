#pragma once

#include "ui/LayerCache.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ui
{
/** A row of push-buttons of which exactly one is lit, bound to a choice
    parameter. It follows the parameter whoever changes it.

    With the keyboard focus, the arrow keys move to the neighbouring segment
    and Space or Enter to the next one, wrapping round; screen readers see a
    choice whose value is the lit segment's label. */
class Segmented : public juce::Component, public juce::SettableTooltipClient
{
public:
    Segmented (juce::RangedAudioParameter& parameter, const juce::StringArray& segmentLabels, juce::Colour switchColour);
    ~Segmented() override;

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** Selects a segment as one complete gesture; an index outside the row is ignored. */
    void select (int index);

    /** Called with the new index after every change of the parameter. */
    std::function<void (int)> onChange;
    juce::StringArray labels;
    juce::Colour colour;
    int selected = 0;
    int hover = -1;
    juce::ParameterAttachment attachment;

private:
    int segmentAt (int x) const;
    void paintSegments (juce::Graphics& g) const;

    // The row changes look only when the lit or hovered segment does.
    LayerCache segmentsLayer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Segmented)
};
} // namespace ui
